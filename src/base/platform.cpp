#include "platform.h"

#include <cerrno>
#include <cstring>
#include <system_error>

namespace tambo::base {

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
            return 1000 + err;
    }
}

bool MoveFileReplacing(const std::filesystem::path& from, const std::filesystem::path& to, std::string& error) {
    std::error_code ec;
    std::filesystem::rename(from, to, ec);
    if (!ec) {
        return true;
    }
    if (ec != std::errc::cross_device_link) {
        error = ec.message();
        return false;
    }
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) {
        error = ec.message();
        return false;
    }
    std::filesystem::remove(from, ec);
    return true;
}

std::filesystem::path ExecutableFolder() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
        return std::filesystem::current_path(ec);
    }
    return exe.parent_path();
}

}  // namespace tambo::base
