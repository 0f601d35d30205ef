#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace tambo::base {

// Our texts carry Windows error codes (callers and support know them); errno maps onto them:
// missing -> 2, busy or refused -> 5, device gone -> 31, anything else 1000 + errno.
int WindowsErrorCode(int err);

// Move that also works across file systems (copy, then delete), as a Windows file move does.
bool MoveFileReplacing(const std::filesystem::path& from, const std::filesystem::path& to,
                       std::string& error);

// Folder of the running executable.
std::filesystem::path ExecutableFolder();

// The application folder when none is given: the program's own folder, or the user's data folder
// ($XDG_DATA_HOME/tambo-daisy, else ~/.local/share/tambo-daisy) when the program's folder cannot
// be written or lies under /usr (installed from the package).
std::filesystem::path DefaultAppFolder(const std::filesystem::path& programFolder);

// Names tried for temporary files; the default gives ".tmp-" and twelve random characters, short
// enough beside any file name the folder can hold.
using TempNameSource = std::function<std::string()>;
std::string RandomTempName();

// Opens a new file for writing in `folder` under a fresh temporary name. It is created
// exclusively and never through a symbolic link, so nothing planted under that name is written
// through. Returns the descriptor (close-on-exec) or -1 with the error text.
int CreateUniqueTempFile(const std::filesystem::path& folder, unsigned mode, std::filesystem::path& tempPath,
                         std::string& error, const TempNameSource& names = {});

bool WriteAll(int fd, std::string_view bytes, std::string& error);

// Makes a rename or link inside the folder survive a power cut.
bool SyncFolder(const std::filesystem::path& folder, std::string& error);

// Publishes a complete file under `path` only when nothing is there yet (`existed` then tells
// why it was not written); a reader never sees it half-written.
bool CreateFileExclusive(const std::filesystem::path& path, std::string_view bytes, unsigned mode,
                         bool& existed, std::string& error);

}  // namespace tambo::base
