// Whether a name still holds the file a run made or opened under it: the
// same device and inode, the name's link not followed. A run checks it
// before it renames, removes or reads back by name a file of its own, so
// that a file another process put at the name meanwhile is left alone.
#pragma once

#include <sys/stat.h>

#include <string>

namespace platform {

// Whether `path` (a link not followed) names the file whose status is
// `held`: the same device and inode.
bool name_holds_file(const std::string& path, const struct stat& held);
// The same for the file open as `fd`; false when either cannot be looked at.
bool name_holds_file(const std::string& path, int fd);

}  // namespace platform
