#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>

namespace tambo::testing {

// What stat says of a path itself (a symbolic link is not followed).
struct FileInfo {
    unsigned mode = 0;  // permission bits only
    uid_t uid = 0;
    gid_t gid = 0;
    bool isLink = false;
    bool isFile = false;
};

inline FileInfo InfoOf(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        throw std::runtime_error("cannot stat " + path.string());
    }
    return {static_cast<unsigned>(st.st_mode & 07777), st.st_uid, st.st_gid, S_ISLNK(st.st_mode) != 0,
            S_ISREG(st.st_mode) != 0};
}

// Changing the owner of a file to another user needs root (CI runs as root).
inline bool CanChangeOwners() {
    return ::geteuid() == 0;
}

}  // namespace tambo::testing
