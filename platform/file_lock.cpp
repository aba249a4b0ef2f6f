// The lock of a lock file (see file_lock.h).
#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/own_file.h"

namespace platform {

namespace {

// O_NONBLOCK: a FIFO of the name must not hold the run up; O_NOCTTY: a
// terminal of the name must not become the process's.
constexpr int kLockOpenFlags = O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

// The open fails because the folder takes no new file (or is not there),
// or the file may not be written.
bool write_refused(int error) { return error == EACCES || error == EPERM || error == EROFS || error == ENOENT; }

FileLock ended(FileLockHold hold, int error, int fd, bool not_regular = false, bool lock_failed = false) {
    if (fd >= 0) ::close(fd);
    FileLock lock;
    lock.hold = hold;
    lock.error = error;
    lock.not_regular = not_regular;
    lock.lock_failed = lock_failed;
    return lock;
}

}  // namespace

int lock_now(int fd) {
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
        if (errno != EINTR) return errno;
    }
}

bool no_locks_here(int error) { return error == ENOLCK || error == EOPNOTSUPP || error == ENOTSUP; }

FileLock lock_file(const std::string& path, LockFileLife life) {
    // A few rounds at most where the holder removes the file: each one is
    // lost only to a run that removed it between this run's open and its
    // lock, that is, to a run ending.
    for (int round = 0; round < 100; ++round) {
        int fd = open_retrying(path, O_RDWR | O_CREAT | kLockOpenFlags);
        if (fd < 0 && write_refused(errno)) {
            const int create_error = errno;
            fd = open_retrying(path, O_RDONLY | kLockOpenFlags);
            if (fd < 0 && errno == ENOENT) return ended(FileLockHold::NoFile, create_error, -1);
        }
        if (fd < 0) {
            // A link (ELOOP), a folder (EISDIR) or a socket (ENXIO) under the name.
            const int error = errno;
            const NameHolds holds = name_holds(path);
            return ended(FileLockHold::Failed, error, -1, holds == NameHolds::Link || holds == NameHolds::Other);
        }
        struct stat held {};
        if (::fstat(fd, &held) != 0) return ended(FileLockHold::Failed, errno, fd);
        if (!S_ISREG(held.st_mode)) return ended(FileLockHold::Failed, 0, fd, true);
        const int error = lock_now(fd);
        if (error == EWOULDBLOCK) return ended(FileLockHold::InUse, error, fd);
        if (error != 0 && !no_locks_here(error)) return ended(FileLockHold::Failed, error, fd, false, true);
        // The lock counts only on the file the name still holds.
        if (life == LockFileLife::Removed && error == 0 && !name_holds(path, held)) {
            ::close(fd);
            continue;
        }
        FileLock lock;
        lock.hold = error == 0 ? FileLockHold::Taken : FileLockHold::NoLocks;
        lock.fd = fd;
        lock.error = error;
        return lock;
    }
    return ended(FileLockHold::InUse, EWOULDBLOCK, -1);
}

}  // namespace platform
