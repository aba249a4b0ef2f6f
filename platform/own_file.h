// Files that a run writes under a fixed name of its problem (the temporary
// file, the report, the diagnostic log): made where nothing stands and
// emptied where a regular file of that name stands, but never written
// through a symbolic link and never opened when the name holds anything
// else (a FIFO, a folder, a device, a socket), so that no file the run did
// not make is emptied and no open waits for a reader.
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <string>

namespace platform {

// What a name holds, by lstat (a link is not followed).
enum class NameHolds {
    Nothing,      // no such name
    RegularFile,  // a regular file
    Link,         // a symbolic link (to anything, or to nothing)
    Other,        // a FIFO, a folder, a device or a socket
};
NameHolds name_holds(const std::string& path);
// What the file a link leads to is: Nothing when it leads nowhere,
// RegularFile, or Other (a link's chain is followed to its end).
NameHolds link_leads_to(const std::string& path);

// ::open(path, flags, 0666) made again while a signal interrupts it.
int open_retrying(const std::string& path, int flags);
// The same with the permission bits `mode` for a file it makes.
int open_retrying(const std::string& path, int flags, unsigned mode);

// True when the name `path` (a link not followed) holds the file open at
// `fd`: the same device and inode. The one check of every program that a
// name still holds the file it made or opened there.
bool name_holds(const std::string& path, int fd);
// The same for the file whose status is `held` (a file the run has closed,
// or one it looked at before a rename moved it).
bool name_holds(const std::string& path, const struct stat& held);
// Removes the name `path` while it holds the file open at `fd` (name_holds);
// whatever else stands there now stays. True when the name was removed.
bool remove_own_name(const std::string& path, int fd);

// Whether the symbolic link at `path` may be followed (true for a name that
// holds no link): a link in a folder that other users may write (the
// world's write bit, sticky or not) is followed only when it belongs to
// this process's user or to the folder's owner, as the system's protected
// links do in a sticky folder; a folder that cannot be looked at refuses.
bool link_may_be_followed(const std::string& path);

// The reason said for a name that holds no regular file.
inline constexpr const char* kNotARegularFile = "Not a regular file";

// Opens `path` as a file of the run's own, for reading and writing, with
// stdio mode `mode` ("w+b" or "w"): made (mode 0666 less the umask) when
// the name holds nothing, else emptied when it is a regular file with no
// other name; one with other names (a hard link) is not emptied: its name
// is removed and a new file made in its place. A symbolic link, a FIFO, a
// folder, a device or a socket under the name is refused without being
// followed or waited on: null with `*not_regular` set (errno 0). Any other
// failure: null with errno set and `*not_regular` clear.
std::FILE* open_own_file(const std::string& path, const char* mode, bool* not_regular);

}  // namespace platform
