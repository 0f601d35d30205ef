/*
 * File helpers for folders that other programs also write to. Reading checks the type of what was
 * actually opened. Writing is split into steps that a caller can chain: WriteSyncedTempFile puts
 * the complete bytes on disk under a temporary name, MoveWithoutReplacing gives the file its final
 * name, and SyncFolder then makes that name durable. The functions share no state and report
 * failures through results and error texts, except SyncFolder, which is silent.
 */
#include "httpapi/job_files.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/helpers.h"

namespace tambo::httpapi {

namespace fs = std::filesystem;

namespace {

// write may take only part of the bytes, so the loop drops what was written and goes on: if 4 of
// 10 bytes are taken, 6 remain. A result of 0 sets no errno and is reported as a full disk, which
// also keeps the loop from spinning.
bool WriteAll(int fd, std::string_view bytes, std::string& error) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            error = std::strerror(n < 0 ? errno : ENOSPC);
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

bool IsPlainFile(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool ReadPlainFile(const fs::path& path, std::string& bytes, std::string& error) {
    bytes.clear();
    // O_NOFOLLOW makes the open fail when the last part of the path is a link.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = "Cannot open " + path.string() + ": " + std::strerror(errno);
        return false;
    }
    struct stat info {};
    // The check is on the open descriptor, not the path, so the file tested is the one read even
    // if the name is replaced meanwhile.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        error = "Cannot read " + path.string() + ": not a plain file";
        ::close(fd);
        return false;
    }
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // On this path bytes may already hold the first part of the file, so callers must not use
        // it after false.
        if (n < 0) {
            error = "Cannot read " + path.string() + ": " + std::strerror(errno);
            ::close(fd);
            return false;
        }
        if (n == 0) {
            break;
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return true;
}

std::vector<std::string> PlainFilesMatching(const fs::path& folder, std::string_view mask) {
    std::vector<std::string> names;
    std::error_code ec;
    // The error code overloads do not throw: a folder that cannot be opened gives an empty list,
    // and an error midway ends the list with the names found so far. The order is whatever the
    // file system returns.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code typeError;
        const std::string name = it->path().filename().string();
        // symlink_status: the entry itself, never what a link points at.
        if (it->symlink_status(typeError).type() == fs::file_type::regular && base::MatchesMask(name, mask)) {
            names.push_back(name);
        }
    }
    return names;
}

bool WriteSyncedTempFile(const fs::path& folder, std::string_view prefix, std::string_view bytes,
                         fs::path& temp, std::string& error) {
    std::string pattern = (folder / (std::string(prefix) + "XXXXXX.tmp")).string();
    // The 4 is the length of ".tmp", which has to stay behind the six replaced letters. The call
    // writes the chosen name back into pattern.
    const int fd = ::mkostemps(pattern.data(), 4, O_CLOEXEC);
    if (fd < 0) {
        error = "Cannot create file \"" + pattern + "\". " + std::strerror(errno);
        return false;
    }
    temp = pattern;
    std::string failure;
    bool ok = WriteAll(fd, bytes, failure);
    if (ok && ::fsync(fd) != 0) {
        failure = std::strerror(errno);
        ok = false;
    }
    // Readable like any file a caller drops into the folder (mkstemp makes it private).
    ::fchmod(fd, 0644);
    // close comes first in the condition so that it runs even after a failed write, while the
    // first failure text is kept.
    if (::close(fd) != 0 && ok) {
        failure = std::strerror(errno);
        ok = false;
    }
    if (!ok) {
        error = "Cannot write file \"" + temp.string() + "\". " + failure;
        ::unlink(temp.c_str());
    }
    return ok;
}

void SyncFolder(const fs::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Judge the outcome by the result alone: errnoValue is also set when the target exists, and it
// stays set when the fallback succeeds.
MoveResult MoveWithoutReplacing(const fs::path& from, const fs::path& to, int& errnoValue) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return MoveResult::kMoved;
    }
    errnoValue = errno;
    if (errnoValue == EEXIST) {
        return MoveResult::kTargetExists;
    }
    // EINVAL and ENOSYS mean that the flag or the call is not supported, so only these two lead to
    // the fallback.
    if (errnoValue != EINVAL && errnoValue != ENOSYS) {
        return MoveResult::kFailed;
    }
    // File systems without the flag: a hard link fails as well when the name is taken.
    if (::link(from.c_str(), to.c_str()) != 0) {
        errnoValue = errno;
        return errnoValue == EEXIST ? MoveResult::kTargetExists : MoveResult::kFailed;
    }
    ::unlink(from.c_str());
    return MoveResult::kMoved;
}

}  // namespace tambo::httpapi
