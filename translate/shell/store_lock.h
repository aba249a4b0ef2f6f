// One run per store at a time. The store's files and the command file have
// fixed names made from the output name, so a run takes them for itself
// before it touches any of them: an advisory lock (flock) on the file
// `<store base name>.lock` beside them, taken without waiting and held until
// the process ends. The kernel releases it whatever ends the process.
//
// The lock file is removed at the end of the run while the lock is still
// held, so that a folder keeps nothing of a run but its command file. A run
// that opened the file just before it went may then hold a lock on a file
// that no longer has the name; a lock is therefore taken only on the file
// the name still holds after locking (same device and inode), else the name
// is opened again.
#pragma once

#include <string>

namespace shell {

enum class StoreHold {
    Taken,       // the store is this run's until the process ends
    InUse,       // another run holds it: this run must touch none of its files
    NotRegular,  // the name holds a link, a folder, a FIFO or another file that is not a regular file
    Failed,      // the file cannot be made or opened, or locked for another reason: `error` says why
};

struct StoreLock {
    StoreHold hold = StoreHold::Failed;
    int fd = -1;    // open while held
    int error = 0;  // the system's error number (Failed)
};

// The lock file of a store whose base name (ending in '%') is `store_base`:
// "<output path without extension>%.lock", beside the store's tables.
std::string store_lock_path(const std::string& store_base);

// Opens (or makes, cutting nothing away) the lock file, never through a
// symbolic link and never waiting on a FIFO, and locks it without waiting
// (platform::lock_file); one this run may not write (another user's) is
// locked through a descriptor open for reading. A file system that keeps no
// locks (ENOLCK, EOPNOTSUPP) refuses nothing: the store is then taken
// without a lock.
StoreLock take_store(const std::string& lock_path);

// Removes the lock file of a store this run holds, when the name still holds
// the file it locked; the lock itself is released when the process ends.
void release_store_file(const std::string& lock_path, const StoreLock& lock);

}  // namespace shell
