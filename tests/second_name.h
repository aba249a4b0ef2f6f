// A second name for a file of a test's folder, as a backup that snapshots a
// folder by hard links gives one, or as a user who keeps the file elsewhere
// and links to it does.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <string>

namespace testsupport {

// With `symbolic`, moves the file at `name` to `other` and puts a symbolic
// link to it at `name`; else makes `other` a hard link to it. True when done.
inline bool give_second_name(const std::string& name, const std::string& other, bool symbolic) {
    if (symbolic) return std::rename(name.c_str(), other.c_str()) == 0 && ::symlink(other.c_str(), name.c_str()) == 0;
    return ::link(name.c_str(), other.c_str()) == 0;
}

}  // namespace testsupport
