// Files of the run's own under a fixed name (see own_file.h): opened without
// following a link and without waiting (O_NONBLOCK, so that a FIFO holds
// nothing up), checked to be a regular file before anything is emptied.
#include "platform/own_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

int open_retrying(const std::string& path, int flags) { return open_retrying(path, flags, 0666); }

int open_retrying(const std::string& path, int flags, unsigned mode) {
    for (;;) {
        const int fd = ::open(path.c_str(), flags, static_cast<mode_t>(mode));
        if (fd >= 0 || errno != EINTR) return fd;
    }
}

bool name_holds(const std::string& path, const struct stat& held) {
    struct stat named {};
    return ::lstat(path.c_str(), &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino;
}

bool name_holds(const std::string& path, int fd) {
    struct stat opened {};
    return fd >= 0 && ::fstat(fd, &opened) == 0 && name_holds(path, opened);
}

bool remove_own_name(const std::string& path, int fd) {
    const int error = errno;
    const bool removed = name_holds(path, fd) && ::unlink(path.c_str()) == 0;
    errno = error;
    return removed;
}

bool link_may_be_followed(const std::string& path) {
    struct stat link {}, folder {};
    if (::lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return true;
    const std::size_t slash = path.find_last_of('/');
    const std::string where = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    if (::stat(where.c_str(), &folder) != 0) return false;
    if ((folder.st_mode & S_IWOTH) == 0) return true;
    return link.st_uid == ::geteuid() || link.st_uid == folder.st_uid;
}

namespace {

NameHolds holds(const struct stat& st) {
    if (S_ISREG(st.st_mode)) return NameHolds::RegularFile;
    if (S_ISLNK(st.st_mode)) return NameHolds::Link;
    return NameHolds::Other;
}

// The open refused the name for what it holds: null with `*not_regular`.
std::FILE* refused(bool* not_regular) {
    *not_regular = true;
    errno = 0;
    return nullptr;
}

std::FILE* failed(int fd) {
    const int error = errno;
    if (fd >= 0) ::close(fd);
    errno = error;
    return nullptr;
}

}  // namespace

NameHolds name_holds(const std::string& path) {
    struct stat st {};
    // A name that cannot be looked at is taken as free: the open says why.
    if (::lstat(path.c_str(), &st) != 0) return NameHolds::Nothing;
    return holds(st);
}

NameHolds link_leads_to(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return NameHolds::Nothing;
    return holds(st);
}

std::FILE* open_own_file(const std::string& path, const char* mode, bool* not_regular) {
    *not_regular = false;
    int flags = O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    // Twice at most: a file with other names is replaced once by a new one.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int fd = open_retrying(path, flags);
        if (fd < 0) {
            // A link (ELOOP), a folder (EISDIR), a socket (ENXIO), or a FIFO
            // or device the user may not open: refused for what it is.
            const int error = errno;
            const NameHolds h = name_holds(path);
            if (h == NameHolds::Link || h == NameHolds::Other) return refused(not_regular);
            errno = error;
            return nullptr;
        }
        struct stat st {};
        if (::fstat(fd, &st) != 0) return failed(fd);
        if (!S_ISREG(st.st_mode)) {
            ::close(fd);
            return refused(not_regular);
        }
        if (st.st_nlink > 1) {
            // Emptying it would empty the file of its other names. Its name
            // is removed while it holds that file; whatever stands there
            // since is judged by the exclusive open.
            if (name_holds(path, fd) && ::unlink(path.c_str()) != 0 && errno != ENOENT) return failed(fd);
            ::close(fd);
            flags |= O_EXCL;
            continue;
        }
        if (::ftruncate(fd, 0) != 0) return failed(fd);
        const int status = ::fcntl(fd, F_GETFL);
        if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) return failed(fd);
        std::FILE* f = ::fdopen(fd, mode);
        if (!f) return failed(fd);
        return f;
    }
    errno = EEXIST;
    return nullptr;
}

}  // namespace platform
