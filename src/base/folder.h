#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tambo::base {

// Which file (device and inode) in which state (size and modification time, nanoseconds).
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t mtimeNs = 0;

    bool operator==(const FileIdentity&) const = default;
    bool SameFile(const FileIdentity& other) const { return device == other.device && inode == other.inode; }
};

// The identity of a regular file; false for a symbolic link (never followed), a folder, a
// device, a fifo or a missing file.
bool RegularFileIdentity(const std::filesystem::path& path, FileIdentity& identity);

// An open regular file; closed when the object goes.
class File {
  public:
    File() = default;
    ~File();
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    bool IsOpen() const { return m_handle >= 0; }
    bool Writable() const { return m_writable; }
    bool Identity(FileIdentity& identity) const;
    // The whole file, at most maxBytes; tooLarge tells a file refused for its size.
    bool ReadAll(std::size_t maxBytes, std::string& bytes, bool& tooLarge, std::string& error) const;
    bool Append(std::string_view bytes, std::string& error) const;
    // The whole content replaced in place (the file keeps its name, owner and mode).
    bool Replace(std::string_view bytes, std::string& error) const;

  private:
    friend class Folder;
    int m_handle = -1;
    bool m_writable = false;
};

// A folder held open: every name below is looked up in it, so a folder renamed or replaced
// meanwhile never redirects a write, and no name given to it is followed through a link.
class Folder {
  public:
    Folder() = default;
    ~Folder();
    Folder(Folder&& other) noexcept;
    Folder& operator=(Folder&& other) noexcept;
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    // The folder at path, which may itself be reached through a link.
    static bool Open(const std::filesystem::path& path, Folder& folder, std::string& error);

    bool IsOpen() const { return m_handle >= 0; }
    const std::filesystem::path& Path() const { return m_path; }
    bool Identity(FileIdentity& identity) const;

    // The folder `name` in this one, made (with `mode`) when missing. A link, a file or anything
    // else in its place is refused: error names it.
    bool OpenSub(const std::string& name, bool create, unsigned mode, Folder& sub, std::string& error) const;
    // Only for a folder owned by this program's user: others may neither read nor change it.
    bool MakePrivate(std::string& error) const;
    bool OwnedByThisUser() const;

    // A regular file of this folder, never through a link; writable asks for reading and
    // writing and falls back to reading when writing is not allowed.
    bool OpenFile(const std::string& name, bool writable, File& file, std::string& error) const;
    bool Identity(const std::string& name, FileIdentity& identity) const;
    std::vector<std::string> Names() const;

    // Moves `name` to `to`/`newName`, replacing a file there.
    bool Rename(const std::string& name, const Folder& to, const std::string& newName,
                std::string& error) const;
    bool Remove(const std::string& name, std::string& error) const;
    bool RemoveFolder(const std::string& name, std::string& error) const;
    // Through a temporary file and a rename, synced; a link in its place is replaced, not followed.
    bool WriteFileAtomic(const std::string& name, std::string_view bytes, std::string& error) const;
    // Makes renames and removals in this folder durable.
    void Sync() const;

  private:
    int m_handle = -1;
    std::filesystem::path m_path;
};

}  // namespace tambo::base
