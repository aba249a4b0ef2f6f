// Tests of the files a run writes under a fixed name: what stands under the
// name (nothing, a file of the run's own, a file with another name, a
// symbolic link, a FIFO, a folder) decides whether the file is made, emptied,
// replaced or refused, and a refused name leaves what it holds (and what a
// link leads to) as it was, without waiting on a FIFO.
#include "platform/own_file.h"

#include <gtest/gtest.h>

#include "scratch_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using platform::NameHolds;

using platformtest::Folder;
using platformtest::text_of;
using platformtest::write;

struct Standing {
    const char* name;
    void (*make)(const Folder& f);  // what stands under "m.tmp"; "other" holds "kept"
    bool refused;
};
void PrintTo(const Standing& c, std::ostream* os) { *os << c.name; }

const Standing kStanding[] = {
    {"Nothing", [](const Folder&) {}, false},
    {"StaleFile", [](const Folder& f) { write(f.file("m.tmp"), "stale bytes"); }, false},
    {"HardLink", [](const Folder& f) { ASSERT_EQ(::link(f.file("other").c_str(), f.file("m.tmp").c_str()), 0); },
     false},
    {"LinkToAFile", [](const Folder& f) { fs::create_symlink(f.file("other"), f.file("m.tmp")); }, true},
    {"LinkToNothing", [](const Folder& f) { fs::create_symlink(f.file("gone"), f.file("m.tmp")); }, true},
    {"Fifo", [](const Folder& f) { ASSERT_EQ(::mkfifo(f.file("m.tmp").c_str(), 0644), 0); }, true},
    {"Folder", [](const Folder& f) { fs::create_directory(f.file("m.tmp")); }, true},
};

class OwnFile : public ::testing::TestWithParam<Standing> {};

TEST_P(OwnFile, IsMadeEmptiedReplacedOrRefused) {
    const Standing& c = GetParam();
    Folder f;
    write(f.file("other"), "kept");
    c.make(f);
    if (HasFatalFailure()) return;
    const NameHolds before = platform::name_holds(f.file("m.tmp"));
    bool not_regular = false;
    const auto start = std::chrono::steady_clock::now();
    std::FILE* s = platform::open_own_file(f.file("m.tmp"), "w+b", &not_regular);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(not_regular, c.refused);
    EXPECT_EQ(s == nullptr, c.refused);
    if (s) {
        // Emptied (or new), then written: it holds what the run wrote alone.
        EXPECT_GE(std::fputs("new", s), 0);
        std::fclose(s);
        EXPECT_EQ(text_of(f.file("m.tmp")), "new");
        struct stat st {};
        ASSERT_EQ(::lstat(f.file("m.tmp").c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_nlink, 1u);
    } else {
        EXPECT_EQ(platform::name_holds(f.file("m.tmp")), before);
    }
    EXPECT_EQ(text_of(f.file("other")), "kept");
    EXPECT_FALSE(fs::exists(f.file("gone")));
}

INSTANTIATE_TEST_SUITE_P(Standing, OwnFile, ::testing::ValuesIn(kStanding),
                         [](const auto& info) { return std::string(info.param.name); });

// The same-file check and the removal by name: after the file open at a
// descriptor is moved aside and something else put at its name, the name no
// longer holds it and its removal leaves what stands there.
struct Moved {
    const char* name;
    void (*after)(const Folder& f);  // done to "m.LCD" once the run holds it open
    bool holds;
};
void PrintTo(const Moved& c, std::ostream* os) { *os << c.name; }

const Moved kMoved[] = {
    {"Untouched", [](const Folder&) {}, true},
    {"SecondName", [](const Folder& f) { ASSERT_EQ(::link(f.file("m.LCD").c_str(), f.file("bak").c_str()), 0); },
     true},
    {"MovedAside", [](const Folder& f) { fs::rename(f.file("m.LCD"), f.file("aside")); }, false},
    {"LinkToIt",
     [](const Folder& f) {
         fs::rename(f.file("m.LCD"), f.file("aside"));
         fs::create_symlink(f.file("aside"), f.file("m.LCD"));
     },
     false},
    {"AnotherFile",
     [](const Folder& f) {
         fs::rename(f.file("m.LCD"), f.file("aside"));
         write(f.file("m.LCD"), "another");
     },
     false},
};

class NameOfAnOpenFile : public ::testing::TestWithParam<Moved> {};

TEST_P(NameOfAnOpenFile, HoldsItUntilMovedAndGoesOnlyWhileItDoes) {
    const Moved& c = GetParam();
    Folder f;
    write(f.file("m.LCD"), "results");
    const int fd = ::open(f.file("m.LCD").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    c.after(f);
    const NameHolds standing = platform::name_holds(f.file("m.LCD"));
    EXPECT_EQ(platform::name_holds(f.file("m.LCD"), fd), c.holds);
    EXPECT_EQ(platform::remove_own_name(f.file("m.LCD"), fd), c.holds);
    EXPECT_EQ(platform::name_holds(f.file("m.LCD")), c.holds ? NameHolds::Nothing : standing);
    ::close(fd);
    EXPECT_FALSE(platform::name_holds(f.file("m.LCD"), -1));
}

INSTANTIATE_TEST_SUITE_P(Moves, NameOfAnOpenFile, ::testing::ValuesIn(kMoved),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
