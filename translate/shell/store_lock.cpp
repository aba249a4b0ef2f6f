// The store's lock (see store_lock.h): the lock of `<store base>.lock`
// (platform/file_lock.h), a file its holder removes at its end.
#include "translate/shell/store_lock.h"

#include <unistd.h>

#include "platform/file_lock.h"
#include "platform/own_file.h"

namespace shell {

std::string store_lock_path(const std::string& store_base) { return store_base + ".lock"; }

StoreLock take_store(const std::string& lock_path) {
    const platform::FileLock file = platform::lock_file(lock_path, platform::LockFileLife::Removed);
    StoreLock lock;
    lock.error = file.error;
    switch (file.hold) {
    case platform::FileLockHold::Taken:
    case platform::FileLockHold::NoLocks:  // a file system that keeps no locks refuses nothing
        lock.hold = StoreHold::Taken;
        lock.fd = file.fd;
        lock.error = 0;
        break;
    case platform::FileLockHold::InUse: lock.hold = StoreHold::InUse; break;
    case platform::FileLockHold::NoFile: lock.hold = StoreHold::Failed; break;
    case platform::FileLockHold::Failed:
        lock.hold = file.not_regular ? StoreHold::NotRegular : StoreHold::Failed;
        break;
    }
    return lock;
}

void release_store_file(const std::string& lock_path, const StoreLock& lock) {
    if (lock.hold != StoreHold::Taken || lock.fd < 0) return;
    platform::remove_own_name(lock_path, lock.fd);
}

}  // namespace shell
