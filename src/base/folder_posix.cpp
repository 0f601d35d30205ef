/*
 * Implements files and folders as owners of POSIX descriptors. A Folder is opened by path once;
 * subfolders, files, renames and removals then go through the *at calls relative to its
 * descriptor, and the stored path serves messages and Path(). OpenSub and OpenFile hand out new
 * objects that own their own descriptors and stay usable after the parent is closed. A handle of
 * -1 means nothing is open, and moving an object passes the descriptor on.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/folder.h"
#include "base/platform.h"

namespace tambo::base {
namespace {

// Reads errno, so it has to run before another library call can change it.
std::string Reason() {
    return std::strerror(errno);
}

// Resets the caller's handle, so closing twice does nothing the second time; a number closed twice
// could by then belong to another file.
void Close(int& handle) {
    if (handle >= 0) {
        ::close(handle);
        handle = -1;
    }
}

FileIdentity IdentityOf(const struct stat& st) {
    FileIdentity identity;
    identity.device = static_cast<std::uint64_t>(st.st_dev);
    identity.inode = static_cast<std::uint64_t>(st.st_ino);
    identity.size = static_cast<std::int64_t>(st.st_size);
    // Seconds and nanoseconds in one number: 2 s and 5 ns give 2000000005.
    identity.mtimeNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return identity;
}

// Repeats pwrite until all bytes are out, since one call may write fewer. With 10 bytes for offset
// 100, a first write of 4 is followed by one of 6 at offset 104. Empty input succeeds without a
// call.
bool WriteAt(int handle, std::string_view bytes, off_t offset, std::string& error) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n =
            ::pwrite(handle, bytes.data() + done, bytes.size() - done, offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            error = Reason();
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

bool RegularFileIdentity(const std::filesystem::path& path, FileIdentity& identity) {
    struct stat st {};
    // lstat describes a link itself, not its target, so a link fails the regular file test.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return false;
    }
    identity = IdentityOf(st);
    return true;
}

File::~File() {
    Close(m_handle);
}

File::File(File&& other) noexcept : m_handle(other.m_handle), m_writable(other.m_writable) {
    // Without this the destructor of the moved-from object would close the descriptor that now
    // belongs to this one.
    other.m_handle = -1;
}

File& File::operator=(File&& other) noexcept {
    // On self-assignment Close would drop the very descriptor about to be kept.
    if (this != &other) {
        Close(m_handle);
        m_handle = other.m_handle;
        m_writable = other.m_writable;
        other.m_handle = -1;
    }
    return *this;
}

bool File::Identity(FileIdentity& identity) const {
    struct stat st {};
    if (m_handle < 0 || ::fstat(m_handle, &st) != 0) {
        return false;
    }
    identity = IdentityOf(st);
    return true;
}

// Reads by explicit offset from 0, so repeated calls each see the whole file whatever was read
// before. An empty file gives true and no bytes.
bool File::ReadAll(std::size_t maxBytes, std::string& bytes, bool& tooLarge, std::string& error) const {
    bytes.clear();
    tooLarge = false;
    char buffer[65536];
    for (off_t offset = 0;;) {
        const ssize_t n = ::pread(m_handle, buffer, sizeof buffer, offset);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            error = Reason();
            return false;
        }
        if (n == 0) {
            return true;
        }
        offset += n;
        // Counts the bytes really read instead of trusting a size asked for earlier, so a file
        // that grows during the read is still held to the limit. With maxBytes 100000, chunks of
        // 65536 and 34464 bytes pass; one byte more is refused and what was read is dropped.
        if (bytes.size() + static_cast<size_t>(n) > maxBytes) {
            bytes.clear();
            tooLarge = true;
            error = "larger than " + std::to_string(maxBytes) + " bytes";
            return false;
        }
        bytes.append(buffer, static_cast<size_t>(n));
    }
}

bool File::Append(std::string_view bytes, std::string& error) const {
    // The size is asked anew on each call, so the text lands behind whatever was added since the
    // file was opened.
    struct stat st {};
    if (::fstat(m_handle, &st) != 0) {
        error = Reason();
        return false;
    }
    return WriteAt(m_handle, bytes, st.st_size, error);
}

// Needs a file for which Writable() is true; ftruncate fails on a descriptor opened for reading.
// Truncating first leaves no tail of longer old content. The inode stays the same, whereas
// WriteFileAtomic puts a new one under the name.
bool File::Replace(std::string_view bytes, std::string& error) const {
    if (::ftruncate(m_handle, 0) != 0) {
        error = Reason();
        return false;
    }
    return WriteAt(m_handle, bytes, 0, error);
}

Folder::~Folder() {
    Close(m_handle);
}

Folder::Folder(Folder&& other) noexcept : m_handle(other.m_handle), m_path(std::move(other.m_path)) {
    other.m_handle = -1;
}

Folder& Folder::operator=(Folder&& other) noexcept {
    if (this != &other) {
        Close(m_handle);
        m_handle = other.m_handle;
        m_path = std::move(other.m_path);
        other.m_handle = -1;
    }
    return *this;
}

bool Folder::Open(const std::filesystem::path& path, Folder& folder, std::string& error) {
    const int handle = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (handle < 0) {
        error = path.string() + ": " + Reason();
        return false;
    }
    // Assigned only once the open has worked: this closes what the caller's object held before,
    // while a failed call leaves that object as it was.
    folder = Folder();
    folder.m_handle = handle;
    folder.m_path = path;
    return true;
}

bool Folder::Identity(FileIdentity& identity) const {
    struct stat st {};
    if (::fstat(m_handle, &st) != 0) {
        return false;
    }
    identity = IdentityOf(st);
    return true;
}

bool Folder::OpenSub(const std::string& name, bool create, unsigned mode, Folder& sub,
                     std::string& error) const {
    const std::filesystem::path path = m_path / name;
    // A folder already there is fine and keeps its mode; mode counts only for a new one and is
    // reduced by the umask.
    if (create && ::mkdirat(m_handle, name.c_str(), mode) != 0 && errno != EEXIST) {
        error = path.string() + ": " + Reason();
        return false;
    }
    struct stat st {};
    // This look serves to name what is in the way. The flags of the openat below enforce the same
    // rule again, should the entry be exchanged in between.
    if (::fstatat(m_handle, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        error = path.string() + ": " + Reason();
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        error = path.string() +
                (S_ISLNK(st.st_mode) ? " este o legatura (link), nu un folder" : " nu este un folder");
        return false;
    }
    const int handle = ::openat(m_handle, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (handle < 0) {
        error = path.string() + ": " + Reason();
        return false;
    }
    sub = Folder();
    sub.m_handle = handle;
    sub.m_path = path;
    return true;
}

bool Folder::OwnedByThisUser() const {
    struct stat st {};
    return ::fstat(m_handle, &st) == 0 && st.st_uid == ::geteuid();
}

bool Folder::MakePrivate(std::string& error) const {
    struct stat st {};
    if (::fstat(m_handle, &st) != 0) {
        error = m_path.string() + ": " + Reason();
        return false;
    }
    if (st.st_uid != ::geteuid()) {
        error = m_path.string() + " apartine altui utilizator";
        return false;
    }
    // Clears the group and other bits and keeps the owner's: 0755 & 077 is 055, so the mode
    // becomes 0700. A folder already at 0700 is not touched.
    if ((st.st_mode & 077) != 0 && ::fchmod(m_handle, st.st_mode & 0700) != 0) {
        error = m_path.string() + ": " + Reason();
        return false;
    }
    return true;
}

bool Folder::OpenFile(const std::string& name, bool writable, File& file, std::string& error) const {
    // O_NONBLOCK keeps the open from waiting on a fifo, which the regular file check further down
    // then refuses.
    const int flags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    int handle = ::openat(m_handle, name.c_str(), (writable ? O_RDWR : O_RDONLY) | flags);
    // Taken before the second attempt, so a file reopened for reading reports Writable() as false.
    bool canWrite = writable && handle >= 0;
    // Only refusals of write access are retried; a missing file or a link would fail the same way
    // again.
    if (handle < 0 && writable && (errno == EACCES || errno == EPERM || errno == EROFS)) {
        handle = ::openat(m_handle, name.c_str(), O_RDONLY | flags);
    }
    const std::filesystem::path path = m_path / name;
    if (handle < 0) {
        error = errno == ELOOP ? path.string() + " is a symbolic link, not a job file"
                               : "Cannot open " + path.string() + ": " + Reason();
        return false;
    }
    struct stat st {};
    if (::fstat(handle, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = path.string() + " is not a regular file";
        ::close(handle);
        return false;
    }
    file = File();
    file.m_handle = handle;
    file.m_writable = canWrite;
    return true;
}

bool Folder::Identity(const std::string& name, FileIdentity& identity) const {
    struct stat st {};
    if (::fstatat(m_handle, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
        return false;
    }
    identity = IdentityOf(st);
    return true;
}

// Lists files, subfolders and links alike, in the order the system returns them, unsorted. A
// folder that cannot be listed gives an empty result.
std::vector<std::string> Folder::Names() const {
    std::vector<std::string> names;
    // fdopendir takes over its descriptor and closedir closes it, so m_handle itself cannot be
    // handed in. Opening "." anew also starts at the first entry each time, where a duplicate
    // would share the read position.
    const int handle = ::openat(m_handle, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (handle < 0) {
        return names;
    }
    DIR* dir = ::fdopendir(handle);
    if (dir == nullptr) {
        ::close(handle);
        return names;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    ::closedir(dir);
    return names;
}

// A link called name is moved itself, not its target. Nothing is synced here; for a durable move
// call Sync on both folders.
bool Folder::Rename(const std::string& name, const Folder& to, const std::string& newName,
                    std::string& error) const {
    if (::renameat(m_handle, name.c_str(), to.m_handle, newName.c_str()) != 0) {
        error = Reason();
        return false;
    }
    return true;
}

bool Folder::Remove(const std::string& name, std::string& error) const {
    // Without AT_REMOVEDIR unlinkat refuses folders, and a link is removed without touching its
    // target.
    if (::unlinkat(m_handle, name.c_str(), 0) != 0) {
        error = Reason();
        return false;
    }
    return true;
}

bool Folder::RemoveFolder(const std::string& name, std::string& error) const {
    // Works only on an empty folder; its contents have to be removed first.
    if (::unlinkat(m_handle, name.c_str(), AT_REMOVEDIR) != 0) {
        error = Reason();
        return false;
    }
    return true;
}

bool Folder::WriteFileAtomic(const std::string& name, std::string_view bytes, std::string& error) const {
    std::string temp;
    int handle = -1;
    // Only a taken name or an interrupted call is worth another try; other errors end the loop at
    // once with errno intact for the message.
    for (int attempt = 0; attempt < 100 && handle < 0; ++attempt) {
        temp = RandomTempName();
        // The new file takes the place of the old one, so the result has this mode, less the
        // umask, and not the mode of the file replaced.
        handle = ::openat(m_handle, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (handle < 0 && errno != EEXIST && errno != EINTR) {
            break;
        }
    }
    if (handle < 0) {
        error = "Cannot create a temporary file in " + m_path.string() + ": " + Reason();
        return false;
    }
    bool ok = WriteAll(handle, bytes, error);
    // The content must be on disk before the rename; otherwise a crash could leave the final name
    // pointing at incomplete data.
    if (ok && ::fsync(handle) != 0) {
        error = Reason();
        ok = false;
    }
    ::close(handle);
    if (ok && ::renameat(m_handle, temp.c_str(), m_handle, name.c_str()) != 0) {
        error = Reason();
        ok = false;
    }
    // Up to the rename the old file is untouched, so a failure costs only the temporary file.
    if (!ok) {
        ::unlinkat(m_handle, temp.c_str(), 0);
        return false;
    }
    Sync();
    return true;
}

// A name is stored in its folder, not in the file, so syncing a file alone does not secure its
// rename.
void Folder::Sync() const {
    ::fsync(m_handle);
}

}  // namespace tambo::base
