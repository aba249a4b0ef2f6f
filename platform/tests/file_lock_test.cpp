// Tests of the lock routine behind every lock file: a lock file another user
// left, which this user may read but not write, is locked through a
// descriptor open for reading, whether the holder keeps the file or removes
// it, and a lock another process holds on it still refuses the take.
#include "platform/file_lock.h"

#include <gtest/gtest.h>

#include "scratch_folder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ostream>
#include <string>

namespace {

using platform::FileLockHold;
using platform::LockFileLife;
using platformtest::Folder;

struct ForeignCase {
    const char* name;
    LockFileLife life;
    bool held;  // the file's owner holds the lock
    FileLockHold hold;
};
void PrintTo(const ForeignCase& c, std::ostream* os) { *os << c.name; }

const ForeignCase kForeign[] = {
    {"StaysFree", LockFileLife::Stays, false, FileLockHold::Taken},
    {"StaysHeld", LockFileLife::Stays, true, FileLockHold::InUse},
    {"RemovedFree", LockFileLife::Removed, false, FileLockHold::Taken},
    {"RemovedHeld", LockFileLife::Removed, true, FileLockHold::InUse},
};

class AnotherUsersLockFile : public ::testing::TestWithParam<ForeignCase> {};

TEST_P(AnotherUsersLockFile, IsLockedThroughADescriptorOpenForReading) {
    const ForeignCase& c = GetParam();
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to leave a lock file another user may not write";
    constexpr uid_t kNobody = 65534;
    Folder f;
    ASSERT_EQ(::chmod(f.path.c_str(), 0777), 0);
    const std::string lock = f.file("q%.lock");
    const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::fchmod(fd, 0644), 0);
    if (c.held) {
        ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    }
    // The take is made by "nobody" in a child process, whose exit code is
    // what it got (100 + the hold; 1 when it could not become nobody).
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(1);
        const platform::FileLock got = platform::lock_file(lock, c.life);
        ::_exit(100 + static_cast<int>(got.hold));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::close(fd);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 100 + static_cast<int>(c.hold));
}

INSTANTIATE_TEST_SUITE_P(Cases, AnotherUsersLockFile, ::testing::ValuesIn(kForeign),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
