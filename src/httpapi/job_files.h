#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tambo::httpapi {

// The job folders are shared with other programs: an entry that is a symbolic link, a folder, a
// device or a pipe is never read or reported, whatever its name.
bool IsPlainFile(const std::filesystem::path& path);
// Opens without following a link (and without blocking on a pipe) and reads only a plain file.
bool ReadPlainFile(const std::filesystem::path& path, std::string& bytes, std::string& error);
// Names of the plain files in the folder that match the mask.
std::vector<std::string> PlainFilesMatching(const std::filesystem::path& folder, std::string_view mask);

// A new file in the folder named prefix + random letters + ".tmp", written and synced to disk.
// The name stays short whatever the final name will be.
bool WriteSyncedTempFile(const std::filesystem::path& folder, std::string_view prefix, std::string_view bytes,
                         std::filesystem::path& temp, std::string& error);
// Makes a rename or removal in the folder itself durable.
void SyncFolder(const std::filesystem::path& folder);

enum class MoveResult { kMoved, kTargetExists, kFailed };
// Renames without ever replacing an existing file; errnoValue is set on kFailed.
MoveResult MoveWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to,
                                int& errnoValue);

}  // namespace tambo::httpapi
