// An advisory lock (flock) on a lock file beside the files it guards, taken
// without waiting and held by a descriptor the caller keeps open until the
// process ends; the kernel releases it whatever ends the process.
//
// The lock file is opened (or made, cutting nothing away) never through a
// symbolic link, never waiting on a FIFO and never making a terminal the
// process's; a name that holds no regular file is refused. A lock needs no
// write access: a lock file this run may not write (another user's, one on
// a read-only file system) is opened for reading and locked all the same.
//
// Where the holder removes the lock file at its end, a run that opened the
// file just before it went may hold a lock on a file that no longer has the
// name: the lock then counts only on the file the name still holds after
// locking, else the name is opened again.
#pragma once

#include <string>

namespace platform {

// Whether the lock file stays when its holder ends, or is removed by it.
enum class LockFileLife { Stays, Removed };

enum class FileLockHold {
    Taken,     // locked: `fd` holds the lock
    InUse,     // another process holds the lock
    NoLocks,   // the file system keeps no locks (ENOLCK, EOPNOTSUPP): `fd` is open, nothing locked
    NoFile,    // no lock file can be made here and none is there: `error` says why it cannot be made
    Failed,    // the file cannot be opened (`error`), is no regular file (`not_regular`), or a lock on it is
               // refused for another reason (`lock_failed`, `error`)
};

struct FileLock {
    FileLockHold hold = FileLockHold::Failed;
    int fd = -1;               // open when Taken or NoLocks
    int error = 0;             // the system's error number (0 for a name that holds no regular file)
    bool not_regular = false;  // the name holds a link, a folder, a FIFO or another file that is not a regular one
    bool lock_failed = false;  // the file was opened, its lock refused
};

// Takes the lock on `path` as described above.
FileLock lock_file(const std::string& path, LockFileLife life);

// flock(LOCK_EX | LOCK_NB) made again while a signal interrupts it: 0 when
// taken, else the error number (EWOULDBLOCK: another process holds it).
int lock_now(int fd);

// The file system keeps no locks.
bool no_locks_here(int error);

}  // namespace platform
