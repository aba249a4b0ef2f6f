// The problem lock (see problem_lock.h): flock on `<problem>.lock`, taken
// without waiting and held by a descriptor that is never closed.
#include "platform/problem_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

namespace {

int open_lock_file(const std::string& path, int access) {
    // O_NONBLOCK: a FIFO of the lock file's name must not hold the run up.
    const int flags = access | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    for (;;) {
        const int fd = access == O_RDONLY ? ::open(path.c_str(), flags) : ::open(path.c_str(), flags | O_CREAT, 0666);
        if (fd >= 0 || errno != EINTR) return fd;
    }
}

// The open fails because the folder takes no new file (or is not there).
bool folder_refuses(int error) { return error == EACCES || error == EPERM || error == EROFS || error == ENOENT; }

}  // namespace

std::string problem_lock_path(std::string_view problem_path) { return std::string(problem_path) + ".lock"; }

ProblemLock take_problem(std::string_view problem_path) {
    ProblemLock lock;
    lock.path = problem_lock_path(problem_path);
    int fd = open_lock_file(lock.path, O_RDWR);
    if (fd < 0 && folder_refuses(errno)) {
        // A lock file this run may not write (another user's, a read-only
        // file system) still takes a lock: flock needs no write access.
        const int create_error = errno;
        fd = open_lock_file(lock.path, O_RDONLY);
        if (fd < 0 && errno == ENOENT) {
            lock.hold = ProblemHold::Unlockable;
            lock.error = create_error;
            return lock;
        }
    }
    if (fd < 0) {
        lock.error = errno;
        return lock;
    }
    int locked;
    do {
        locked = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        lock.error = errno;
        lock.hold = errno == EWOULDBLOCK ? ProblemHold::InUse : ProblemHold::Failed;
        ::close(fd);
        return lock;
    }
    // The descriptor stays open: the lock lasts as long as the process.
    lock.hold = ProblemHold::Taken;
    return lock;
}

std::string problem_in_use_message(std::string_view problem) {
    return "Problem " + std::string(problem) + " is in use by another run";
}

}  // namespace platform
