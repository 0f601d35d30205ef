#pragma once

#include <filesystem>
#include <string>

namespace tambo::base {

// Our texts carry Windows error codes (callers and support know them); errno maps onto them:
// missing -> 2, busy or refused -> 5, device gone -> 31, anything else 1000 + errno.
int WindowsErrorCode(int err);

// Move that also works across file systems (copy, then delete), as a Windows file move does.
bool MoveFileReplacing(const std::filesystem::path& from, const std::filesystem::path& to, std::string& error);

// Folder of the running executable.
std::filesystem::path ExecutableFolder();

}  // namespace tambo::base
