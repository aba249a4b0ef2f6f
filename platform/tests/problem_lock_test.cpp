// Tests of the problem lock: what stands under the lock file's name (nothing,
// a file with content, a symbolic link, a folder, a FIFO, a missing folder),
// a problem without its master file, a problem another holder has, the lock
// of a process that was killed, and a folder that takes no lock file, where
// the master file's lock holds the problem.
#include "platform/problem_lock.h"

#include <gtest/gtest.h>

#include "scratch_folder.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using platform::MasterFile;
using platform::ProblemHold;

using platformtest::Folder;
using platformtest::text_of;
using platformtest::write;

// Takes problem "m" of the folder, whose master file is "m.MAS".
platform::ProblemLock take(const Folder& f, MasterFile master = MasterFile::IfThere, const char* problem = "m") {
    return platform::take_problem(f.file(problem), f.file(std::string(problem) + ".MAS"), master);
}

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
    // Opened without waiting for a writer, and refused: a FIFO takes no lock
    // that another run would find.
    {"Fifo", [](const Folder& f) { ASSERT_EQ(::mkfifo(f.file("m.lock").c_str(), 0644), 0); }, ProblemHold::Failed, 0,
     [](const Folder& f) { EXPECT_TRUE(fs::is_fifo(f.file("m.lock"))); }},
};

class ProblemLockStanding : public ::testing::TestWithParam<Standing> {};

TEST_P(ProblemLockStanding, TakesOnlyARegularFileAndChangesNothingInIt) {
    const Standing& c = GetParam();
    Folder f;
    c.make(f);
    const platform::ProblemLock lock = take(f);
    EXPECT_EQ(lock.path, f.file("m.lock"));
    EXPECT_EQ(lock.hold, c.hold);
    if (c.hold == ProblemHold::Failed) {
        EXPECT_EQ(lock.error, c.error);
        EXPECT_EQ(lock.reason, c.error ? std::strerror(c.error) : "Not a regular file");
    }
    c.check(f);
}

INSTANTIATE_TEST_SUITE_P(Cases, ProblemLockStanding, ::testing::ValuesIn(kStanding),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ProblemLock, AFolderThatIsNotThereTakesNoLockFileAndRefusesNothing) {
    Folder f;
    const platform::ProblemLock lock = take(f, MasterFile::IfThere, "missing/m");
    EXPECT_EQ(lock.hold, ProblemHold::Unlockable);
    EXPECT_FALSE(fs::exists(f.file("missing")));
}

// A run that needs the master file takes nothing for a problem without one
// (a missing file, a folder in its place): no lock file is left behind.
TEST(ProblemLock, AProblemWithoutItsMasterFileMakesNoLockFile) {
    Folder f;
    EXPECT_EQ(take(f, MasterFile::Needed).hold, ProblemHold::Absent);
    fs::create_directory(f.file("m.MAS"));
    EXPECT_EQ(take(f, MasterFile::Needed).hold, ProblemHold::Absent);
    EXPECT_FALSE(fs::exists(f.file("m.lock")));
    // A lock file that another holder has (a run that needs no master file)
    // still says that the problem is in use.
    fs::remove(f.file("m.MAS"));
    EXPECT_EQ(take(f, MasterFile::IfThere).hold, ProblemHold::Taken);
    EXPECT_EQ(take(f, MasterFile::Needed).hold, ProblemHold::InUse);
}

TEST(ProblemLock, AProblemHeldIsInUseUntilItsHolderIsKilled) {
    Folder f;
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        const bool taken = take(f).hold == ProblemHold::Taken;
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
    EXPECT_EQ(take(f, MasterFile::IfThere, "n").hold, ProblemHold::Taken);
    const platform::ProblemLock second = take(f);
    EXPECT_EQ(second.hold, ProblemHold::InUse);
    EXPECT_EQ(platform::problem_in_use_message(f.file("m")), "Problem " + f.file("m") + " is in use by another run");
    // A kill runs no clean-up: the lock goes with the process all the same.
    ::kill(holder, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(holder, &status, 0), holder);
    EXPECT_EQ(take(f).hold, ProblemHold::Taken);
}

// In a folder where this user can make no file (another user's, mode 0755,
// modelled by running as "nobody" when the test runs as root) but whose
// master file is there, the master file's lock holds the problem: a second
// run there is refused, as is a run that can make the lock file (the
// folder's owner) while the first holds the master file; another problem of
// the folder is free. Once the holder is gone the problem is free again.
TEST(ProblemLock, WithoutALockFileTheMasterFileHoldsTheProblem) {
    Folder f;
    write(f.file("m.MAS"), "master");
    write(f.file("n.MAS"), "master");
    const bool root = ::geteuid() == 0;
    ASSERT_EQ(::chmod(f.path.c_str(), root ? 0755 : 0555), 0);
    ASSERT_EQ(::chmod(f.file("m.MAS").c_str(), 0644), 0);
    ASSERT_EQ(::chmod(f.file("n.MAS").c_str(), 0644), 0);
    // Runs `what` in a child without the right to make a file in the folder;
    // its answer comes back through `out` and it stays until killed.
    const auto child = [&](int out, const char* problem) {
        const pid_t pid = ::fork();
        if (pid != 0) return pid;
        if (root && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
        const char said = static_cast<char>('0' + static_cast<int>(take(f, MasterFile::Needed, problem).hold));
        if (::write(out, &said, 1) != 1) ::_exit(2);
        for (;;) ::pause();
    };
    const auto answer = [](int in) {
        char said = 0;
        return ::read(in, &said, 1) == 1 ? static_cast<ProblemHold>(said - '0') : ProblemHold::Failed;
    };
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const pid_t holder = child(pipe_fds[1], "m");
    ASSERT_GT(holder, 0);
    EXPECT_EQ(answer(pipe_fds[0]), ProblemHold::Taken);
    EXPECT_FALSE(fs::exists(f.file("m.lock")));
    const pid_t second = child(pipe_fds[1], "m");
    EXPECT_EQ(answer(pipe_fds[0]), ProblemHold::InUse);
    const pid_t other = child(pipe_fds[1], "n");
    EXPECT_EQ(answer(pipe_fds[0]), ProblemHold::Taken);
    if (root) {
        EXPECT_EQ(take(f, MasterFile::Needed).hold, ProblemHold::InUse);
    }
    for (const pid_t pid : {holder, second, other}) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    ASSERT_EQ(::chmod(f.path.c_str(), 0755), 0);
    EXPECT_EQ(take(f, MasterFile::Needed).hold, ProblemHold::Taken);
}

}  // namespace
