// Tests of the problem lock: what stands under the lock file's name (nothing,
// a file with content, a symbolic link, a folder, a missing folder), a
// problem another holder has, and the lock of a process that was killed.
#include "platform/problem_lock.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using platform::ProblemHold;

struct Folder {
    fs::path path;
    Folder() {
        char name[] = "/tmp/problem_lock_XXXXXX";
        path = ::mkdtemp(name);
    }
    ~Folder() { fs::remove_all(path); }
    std::string file(const std::string& name) const { return (path / name).string(); }
};

std::string text_of(const std::string& path) {
    std::ifstream f(path);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

void write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// What stands under the lock file's name before the run takes problem "m".
struct Standing {
    const char* name;
    void (*make)(const Folder& f);
    ProblemHold hold;
    int error;
    // What the folder holds afterwards, checked by the case.
    void (*check)(const Folder& f);
};
void PrintTo(const Standing& c, std::ostream* os) { *os << c.name; }

const Standing kStanding[] = {
    {"Nothing", [](const Folder&) {}, ProblemHold::Taken, 0,
     [](const Folder& f) {
         EXPECT_TRUE(fs::is_regular_file(f.file("m.lock")));
         EXPECT_EQ(fs::file_size(f.file("m.lock")), 0u);
     }},
    {"FileWithContent", [](const Folder& f) { write(f.file("m.lock"), "kept"); }, ProblemHold::Taken, 0,
     [](const Folder& f) { EXPECT_EQ(text_of(f.file("m.lock")), "kept"); }},
    {"LinkToNothing", [](const Folder& f) { fs::create_symlink(f.file("target"), f.file("m.lock")); },
     ProblemHold::Failed, ELOOP, [](const Folder& f) { EXPECT_FALSE(fs::exists(f.file("target"))); }},
    {"LinkToAFile",
     [](const Folder& f) {
         write(f.file("target"), "other");
         fs::create_symlink(f.file("target"), f.file("m.lock"));
     },
     ProblemHold::Failed, ELOOP, [](const Folder& f) { EXPECT_EQ(text_of(f.file("target")), "other"); }},
    {"Folder", [](const Folder& f) { fs::create_directory(f.file("m.lock")); }, ProblemHold::Failed, EISDIR,
     [](const Folder& f) { EXPECT_TRUE(fs::is_empty(f.file("m.lock"))); }},
};

class ProblemLockStanding : public ::testing::TestWithParam<Standing> {};

TEST_P(ProblemLockStanding, TakesOnlyARegularFileAndChangesNothingInIt) {
    const Standing& c = GetParam();
    Folder f;
    c.make(f);
    const platform::ProblemLock lock = platform::take_problem(f.file("m"));
    EXPECT_EQ(lock.path, f.file("m.lock"));
    EXPECT_EQ(lock.hold, c.hold);
    if (c.hold == ProblemHold::Failed) {
        EXPECT_EQ(lock.error, c.error);
    }
    c.check(f);
}

INSTANTIATE_TEST_SUITE_P(Cases, ProblemLockStanding, ::testing::ValuesIn(kStanding),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ProblemLock, AFolderThatIsNotThereTakesNoLockFileAndRefusesNothing) {
    Folder f;
    const platform::ProblemLock lock = platform::take_problem(f.file("missing/m"));
    EXPECT_EQ(lock.hold, ProblemHold::Unlockable);
    EXPECT_FALSE(fs::exists(f.file("missing")));
}

TEST(ProblemLock, AProblemHeldIsInUseUntilItsHolderIsKilled) {
    Folder f;
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        const bool taken = platform::take_problem(f.file("m")).hold == ProblemHold::Taken;
        const char said = taken ? 'y' : 'n';
        if (::write(ready[1], &said, 1) != 1) ::_exit(2);
        for (;;) ::pause();
    }
    char said = 0;
    ASSERT_EQ(::read(ready[0], &said, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);
    EXPECT_EQ(said, 'y');
    // Another problem in the same folder is free; this one is not, and its
    // lock file stays as it was.
    EXPECT_EQ(platform::take_problem(f.file("n")).hold, ProblemHold::Taken);
    const platform::ProblemLock second = platform::take_problem(f.file("m"));
    EXPECT_EQ(second.hold, ProblemHold::InUse);
    EXPECT_EQ(platform::problem_in_use_message(f.file("m")), "Problem " + f.file("m") + " is in use by another run");
    // A kill runs no clean-up: the lock goes with the process all the same.
    ::kill(holder, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(holder, &status, 0), holder);
    EXPECT_EQ(platform::take_problem(f.file("m")).hold, ProblemHold::Taken);
}

}  // namespace
