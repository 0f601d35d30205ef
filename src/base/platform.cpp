/*
 * Wraps the POSIX file calls used to move, write and publish files, and picks the folders the
 * program works in. Failures come back as return values with an error text. Exclusive creation
 * ties several helpers together: it writes and syncs a temporary file beside the target, links it
 * to the final name, removes the temporary name and syncs the folder. That order keeps incomplete
 * content from appearing under the final name.
 */
#include "platform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <system_error>

namespace tambo::base {

// Each thread has its own generator, so no lock is needed. Names may repeat; it is the exclusive
// open in CreateUniqueTempFile that settles a collision.
std::string RandomTempName() {
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 rng{std::random_device{}()};
    std::string name = ".tmp-";
    for (int i = 0; i < 12; ++i) {
        name += kAlphabet[rng() % (sizeof kAlphabet - 1)];
    }
    return name;
}

namespace {

// A bare file name has an empty parent path, which cannot be opened as a folder, so "." stands for
// it.
std::filesystem::path FolderOf(const std::filesystem::path& path) {
    const auto folder = path.parent_path();
    return folder.empty() ? std::filesystem::path(".") : folder;
}

}  // namespace

int WindowsErrorCode(int err) {
    switch (err) {
        case ENOENT:
        case ENODEV:
            return 2;
        case EBUSY:
        case EAGAIN:
        case EACCES:
        case EPERM:
            return 5;
        case EIO:
        case ENXIO:
            return 31;
        default:
            // The offset keeps unmapped errors apart from the Windows codes above: ENOSPC, 28 on
            // Linux, becomes 1028.
            return 1000 + err;
    }
}

bool MoveFileReplacing(const std::filesystem::path& from, const std::filesystem::path& to,
                       std::string& error) {
    std::error_code ec;
    std::filesystem::rename(from, to, ec);
    if (!ec) {
        return true;
    }
    // Only a move between file systems goes on to the copy; after any other failure the error is
    // returned and nothing is copied.
    if (ec != std::errc::cross_device_link) {
        error = ec.message();
        return false;
    }
    // Overwrites because rename would have replaced the target too. Unlike rename, a copy is not
    // atomic, so a reader may see the target partly written.
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) {
        error = ec.message();
        return false;
    }
    // The target is complete by now, so a source that cannot be removed still counts as a success.
    std::filesystem::remove(from, ec);
    return true;
}

int CreateUniqueTempFile(const std::filesystem::path& folder, unsigned mode, std::filesystem::path& tempPath,
                         std::string& error, const TempNameSource& names) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::filesystem::path candidate = folder / (names ? names() : RandomTempName());
        // With O_EXCL an existing name, even a dangling link, fails with EEXIST instead of being
        // opened. The process umask still applies to mode.
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0) {
            tempPath = candidate;
            return fd;
        }
        // A taken name or an interrupted call uses up one attempt and the loop tries again. Other
        // errors, such as a missing folder, would not be cured by a new name.
        if (errno != EEXIST && errno != EINTR) {
            error = "Cannot create a temporary file in " + folder.string() + ": " + std::strerror(errno);
            return -1;
        }
    }
    error = "Cannot create a temporary file in " + folder.string() + ": every name tried exists";
    return -1;
}

bool WriteAll(int fd, std::string_view bytes, std::string& error) {
    size_t done = 0;
    while (done < bytes.size()) {
        // write may take fewer bytes than asked, so each round resumes at the first unwritten one:
        // if 4 of 10 were taken, the next call passes the remaining 6.
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            error = std::strerror(errno);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool SyncFolder(const std::filesystem::path& folder, std::string& error) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        error = "Cannot open " + folder.string() + ": " + std::strerror(errno);
        return false;
    }
    const bool ok = ::fsync(fd) == 0;
    if (!ok) {
        // The text is built before close, which could change errno.
        error = "Cannot sync " + folder.string() + ": " + std::strerror(errno);
    }
    ::close(fd);
    return ok;
}

bool CreateFileExclusive(const std::filesystem::path& path, std::string_view bytes, unsigned mode,
                         bool& existed, std::string& error) {
    existed = false;
    const std::filesystem::path folder = FolderOf(path);
    std::filesystem::path temp;
    // The temporary file must be in the target's own folder, since a hard link cannot cross file
    // systems.
    const int fd = CreateUniqueTempFile(folder, mode, temp, error);
    if (fd < 0) {
        return false;
    }
    bool ok = WriteAll(fd, bytes, error);
    // Synced before the link, so that after a power cut the final name does not lead to content
    // that never reached the disk.
    if (ok && ::fsync(fd) != 0) {
        error = std::strerror(errno);
        ok = false;
    }
    // The descriptor is closed even after a failed write, but the first error is the one kept.
    // close itself can report a delayed write error.
    if (::close(fd) != 0 && ok) {
        error = std::strerror(errno);
        ok = false;
    }
    // link() never replaces: of two processes creating at once, one wins and the other reads it.
    if (ok && ::link(temp.c_str(), path.c_str()) != 0) {
        // errno is read first, before building the message can change it.
        existed = errno == EEXIST;
        error = "Cannot create " + path.string() + ": " + std::strerror(errno);
        ok = false;
    }
    ::unlink(temp.c_str());
    // If this last sync fails the result is false with existed also false, although the file is
    // already under its final name.
    return ok && SyncFolder(folder, error);
}

std::filesystem::path ExecutableFolder() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
        return std::filesystem::current_path(ec);
    }
    return exe.parent_path();
}

std::filesystem::path DefaultAppFolder(const std::filesystem::path& programFolder) {
    // A program under /usr was installed by the system: its folder is never a place for data,
    // even for root, who may write there.
    const std::string folder = programFolder.lexically_normal().string();
    // The slash in the prefix keeps a folder such as "/usrdata" from counting as /usr. The path
    // was normalized as text only, so "/opt/../usr/bin" is recognized but symbolic links are not
    // followed.
    const bool systemFolder = folder == "/usr" || folder.rfind("/usr/", 0) == 0;
    if (!systemFolder && ::access(programFolder.c_str(), W_OK) == 0) {
        return programFolder;
    }
    std::filesystem::path data;
    // A relative XDG_DATA_HOME is ignored and HOME is tried next.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') {
        data = xdg;
    } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
        data = std::filesystem::path(home) / ".local" / "share";
    } else {
        return programFolder;  // nowhere better: the start fails there with a clear error
    }
    // Only the path is worked out here; the folder is not created.
    return data / "tambo-daisy";
}

}  // namespace tambo::base
