// The same-file check (see same_file.h).
#include "platform/same_file.h"

namespace platform {

bool name_holds_file(const std::string& path, const struct stat& held) {
    struct stat named {};
    // A symbolic link to the held file gives false, since lstat reports the link's own inode.
    return ::lstat(path.c_str(), &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino;
}

bool name_holds_file(const std::string& path, int fd) {
    struct stat held {};
    // A failed fstat stops here, before the zeroed `held` is compared.
    return fd >= 0 && ::fstat(fd, &held) == 0 && name_holds_file(path, held);
}

}  // namespace platform
