// The store's lock (see store_lock.h): flock on `<store base>.lock`, taken
// without waiting and held by a descriptor that is never closed.
#include "translate/shell/store_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace shell {

namespace {

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The file system keeps no locks.
bool no_locks_here(int error) { return error == ENOLCK || error == EOPNOTSUPP || error == ENOTSUP; }

StoreLock ended(StoreHold hold, int error, int fd) {
    if (fd >= 0) ::close(fd);
    StoreLock lock;
    lock.hold = hold;
    lock.error = error;
    return lock;
}

}  // namespace

std::string store_lock_path(const std::string& store_base) { return store_base + ".lock"; }

StoreLock take_store(const std::string& lock_path) {
    // A few rounds at most: each one is lost only to a run that removed the
    // file between this run's open and its lock, that is, to a run ending.
    for (int round = 0; round < 100; ++round) {
        // O_NONBLOCK: a FIFO of the name must not hold the run up; O_NOCTTY:
        // a terminal of the name must not become the process's.
        const int fd =
            ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
        if (fd < 0) {
            const int error = errno;
            if (error == EINTR) continue;
            struct stat st {};
            // A link (ELOOP), a folder (EISDIR) or a socket (ENXIO) under the name.
            if (::lstat(lock_path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
                return ended(StoreHold::NotRegular, 0, -1);
            return ended(StoreHold::Failed, error, -1);
        }
        struct stat held {};
        if (::fstat(fd, &held) != 0) return ended(StoreHold::Failed, errno, fd);
        if (!S_ISREG(held.st_mode)) return ended(StoreHold::NotRegular, 0, fd);
        int error = 0;
        while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            error = errno;
            if (error != EINTR) break;
            error = 0;
        }
        if (error == EWOULDBLOCK) return ended(StoreHold::InUse, error, fd);
        if (error != 0 && !no_locks_here(error)) return ended(StoreHold::Failed, error, fd);
        // The lock counts only on the file the name still holds.
        struct stat named {};
        if (::lstat(lock_path.c_str(), &named) != 0 || !same_file(named, held)) {
            ::close(fd);
            continue;
        }
        StoreLock lock;
        lock.hold = StoreHold::Taken;
        lock.fd = fd;
        return lock;
    }
    return ended(StoreHold::InUse, EWOULDBLOCK, -1);
}

void release_store_file(const std::string& lock_path, const StoreLock& lock) {
    if (lock.hold != StoreHold::Taken || lock.fd < 0) return;
    struct stat held {};
    struct stat named {};
    if (::fstat(lock.fd, &held) == 0 && ::lstat(lock_path.c_str(), &named) == 0 && same_file(held, named))
        ::unlink(lock_path.c_str());
}

}  // namespace shell
