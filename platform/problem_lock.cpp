// The problem lock (see problem_lock.h): the lock of the lock file
// (file_lock.h), which stays, and flock on the master file, taken without
// waiting and held by descriptors that are never closed.
#include "platform/problem_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/sysmacros.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/file_lock.h"
#include "platform/own_file.h"

namespace platform {

namespace {

// O_NONBLOCK: a FIFO of the name must not hold the run up; O_NOCTTY: a
// terminal of the name must not become the process's.
constexpr int kOpenFlags = O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

bool regular(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

// The master file, opened for reading and writing where the run may write
// it, else for reading: where flock is made of byte-range locks (NFS), an
// exclusive lock needs a descriptor open for writing. -1 when it cannot be
// opened or is not a regular file.
int open_master(const std::string& path) {
    int fd = open_retrying(path, O_RDWR | kOpenFlags);
    if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS || errno == ETXTBSY))
        fd = open_retrying(path, O_RDONLY | kOpenFlags);
    if (fd >= 0 && !regular(fd)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Whether a process holds a lock on the file open as `fd`, looked up in the
// kernel's table of locks without taking one: a lock taken only to look
// would refuse, while it is held, another run that starts on the problem.
// False where the table cannot be read.
bool held_by_another(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    std::FILE* table = std::fopen("/proc/locks", "re");
    if (!table) return false;
    // "<n>: FLOCK  ADVISORY  WRITE <pid> <major>:<minor>:<inode> <start> <end>";
    // a process waiting for the lock has "->" before the kind.
    char line[512];
    bool held = false;
    while (!held && std::fgets(line, sizeof line, table)) {
        if (std::strstr(line, "->")) continue;
        unsigned major_id = 0, minor_id = 0;
        unsigned long long inode = 0;
        char kind[16], mode[16], access[16];
        long pid = 0;
        if (std::sscanf(line, "%*[^:]: %15s %15s %15s %ld %x:%x:%llu", kind, mode, access, &pid, &major_id, &minor_id,
                        &inode) == 7)
            held = major_id == major(st.st_dev) && minor_id == minor(st.st_dev) && inode == st.st_ino;
    }
    std::fclose(table);
    return held;
}

void close_open(int fd) {
    if (fd >= 0) ::close(fd);
}

ProblemLock ended(ProblemLock lock, ProblemHold hold, int error, int lock_fd, int master_fd) {
    close_open(lock_fd);
    close_open(master_fd);
    lock.hold = hold;
    lock.error = error;
    if (hold == ProblemHold::Failed) lock.reason = error ? std::strerror(error) : "Not a regular file";
    return lock;
}

}  // namespace

std::string problem_lock_path(std::string_view problem_path) { return std::string(problem_path) + ".lock"; }

ProblemLock take_problem(std::string_view problem_path, const std::string& master_path, MasterFile master) {
    ProblemLock lock;
    lock.path = problem_lock_path(problem_path);
    // A problem without its master file is no problem: no lock file is made
    // for it and no lock taken. One that is there still says whether another
    // run holds the problem (resconv's, which needs no master file), looked
    // at without taking it.
    const int master_fd = open_master(master_path);
    if (master_fd < 0 && master == MasterFile::Needed) {
        const int fd = open_retrying(lock.path, O_RDONLY | O_NOFOLLOW | kOpenFlags);
        const bool held = fd >= 0 && regular(fd) && held_by_another(fd);
        return ended(lock, held ? ProblemHold::InUse : ProblemHold::Absent, 0, fd, -1);
    }

    // The lock file first: a run it refuses locks nothing else.
    const FileLock file = lock_file(lock.path, LockFileLife::Stays);
    switch (file.hold) {
    case FileLockHold::InUse: return ended(lock, ProblemHold::InUse, file.error, -1, master_fd);
    case FileLockHold::Failed:
        lock.lock_failed = file.lock_failed;
        return ended(lock, ProblemHold::Failed, file.error, -1, master_fd);
    case FileLockHold::NoLocks:
        ::close(file.fd);  // no lock here: the file holds nothing
        lock.error = file.error;
        break;
    case FileLockHold::NoFile: lock.error = file.error; break;
    case FileLockHold::Taken: break;
    }
    const int fd = file.fd;
    bool held = file.hold == FileLockHold::Taken;
    // Then the master file, which every run of the problem locks too, so
    // that a run without the lock file is refused all the same.
    if (master_fd >= 0) {
        const int error = lock_now(master_fd);
        if (error == EWOULDBLOCK) return ended(lock, ProblemHold::InUse, error, held ? fd : -1, master_fd);
        if (error == 0) {
            held = true;
        } else if (no_locks_here(error)) {
            ::close(master_fd);  // no lock here: the lock file's alone holds the problem
            if (!lock.error) lock.error = error;
        } else {
            // The lock cannot be had for another reason: said, not dropped.
            lock.path = master_path;
            lock.lock_failed = true;
            return ended(lock, ProblemHold::Failed, error, held ? fd : -1, master_fd);
        }
    }
    // The descriptors stay open: the locks last as long as the process.
    lock.hold = held ? ProblemHold::Taken : ProblemHold::Unlockable;
    if (held) lock.error = 0;
    return lock;
}

std::string problem_in_use_message(std::string_view problem) {
    return "Problem " + std::string(problem) + " is in use by another run";
}

}  // namespace platform
