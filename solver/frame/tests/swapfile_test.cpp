// Cursor protocol of the temporary file: offsets returned by writes, space
// reserved without data, seeks clamped at 0, 64-bit offsets, fatal short reads
// and removal of the file at process exit, also while another thread uses it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "solver/frame/swapfile.h"

namespace {

std::string scratch_problem(const char* name) {
    return std::string(::testing::TempDir()) + name + "_" + std::to_string(::getpid());
}

bool file_exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

class SwapFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        problem_ = scratch_problem("swap");
        frame::tmp_create(problem_.c_str());
    }
    void TearDown() override { frame::g_swap.reset(); }
    std::string problem_;
};

TEST_F(SwapFileTest, ConsecutiveWritesReturnRunningOffsetsWithoutSeeking) {
    const char a[7] = "abcdef";
    const char b[5] = "wxyz";
    std::int64_t seeks = frame::g_swap.seeks;
    EXPECT_EQ(frame::tmp_write(a, 1, 6), 0);
    EXPECT_EQ(frame::tmp_write(b, 2, 2), 6);
    EXPECT_EQ(frame::g_swap.seeks, seeks);
    EXPECT_EQ(frame::tmp_tell(), 10);

    char back[10];
    frame::tmp_seek(0, 0);
    frame::tmp_read(back, 1, 10);
    EXPECT_EQ(std::string(back, 10), "abcdefwxyz");
}

TEST_F(SwapFileTest, ReservationIsFilledLaterInPlace) {
    EXPECT_EQ(frame::tmp_write(nullptr, 1000, 1), 0);
    const char ten[11] = "0123456789";
    EXPECT_EQ(frame::tmp_write(ten, 1, 10), 1000);
    std::vector<char> fill(1000, 'r');
    frame::tmp_seek(0, 0);
    EXPECT_EQ(frame::tmp_write(fill.data(), 1, 1000), 0);

    frame::tmp_seek(0, 2);
    EXPECT_EQ(frame::tmp_tell(), 1010);
    std::vector<char> back(1010);
    frame::tmp_seek(0, 0);
    frame::tmp_read(back.data(), 1, 1010);
    EXPECT_EQ(std::string(back.begin(), back.begin() + 1000), std::string(1000, 'r'));
    EXPECT_EQ(std::string(back.begin() + 1000, back.end()), "0123456789");
}

TEST_F(SwapFileTest, SeekOriginsAndClamping) {
    frame::tmp_write(nullptr, 100, 1);
    struct Case {
        std::int64_t start, offset;
        int origin;
        std::int64_t expected;
    };
    const Case cases[] = {
        {50, 20, 0, 20},   // absolute
        {50, 20, 1, 70},   // relative
        {50, -80, 1, 0},   // relative past the start is clamped
        {50, -10, 2, 90},  // from the end of the used space
        {50, -500, 2, 0},  // from the end, clamped
        {50, 0, 2, 100},   // size of the used space
    };
    for (const Case& c : cases) {
        frame::tmp_seek(c.start, 0);
        frame::tmp_seek(c.offset, c.origin);
        EXPECT_EQ(frame::tmp_tell(), c.expected) << c.offset << " origin " << c.origin;
    }
}

TEST_F(SwapFileTest, ZeroSizeTransfersChangeNothing) {
    frame::tmp_write("abc", 1, 3);
    EXPECT_EQ(frame::tmp_write(nullptr, 0, 0), 3);
    EXPECT_EQ(frame::tmp_write("x", 0, 0), 3);
    frame::tmp_read(nullptr, 0, 0);
    EXPECT_EQ(frame::tmp_tell(), 3);
}

TEST_F(SwapFileTest, OffsetsBeyondFourGigabytes) {
    const std::int64_t far = (std::int64_t{1} << 32) + 12345;
    EXPECT_EQ(frame::tmp_write(nullptr, 1, static_cast<std::size_t>(far)), 0);
    const std::int32_t v[3] = {7, -8, 9};
    EXPECT_EQ(frame::tmp_write(v, 4, 3), far);
    frame::tmp_write(v, 4, 1);
    std::int32_t back[3] = {};
    frame::tmp_seek(far, 0);
    frame::tmp_read(back, 4, 3);
    EXPECT_EQ(back[0], 7);
    EXPECT_EQ(back[1], -8);
    EXPECT_EQ(back[2], 9);
}

// Every block of a run that writes many keeps its checksum only while the
// table has room: the table's size is bounded whatever the run writes, and
// a block it keeps is still checked.
TEST_F(SwapFileTest, ChecksumsAreKeptForABoundedNumberOfBlocks) {
    for (std::int64_t k = 0; k < 10000; ++k) frame::tmp_write(&k, sizeof k, 1);
    EXPECT_LE(frame::g_swap.written.size(), 4096u);
    EXPECT_GT(frame::g_swap.written.size(), 0u);
    // Written over in place: the block's new bytes are what is checked.
    const std::int64_t again = -1;
    frame::tmp_seek(8, 0);
    frame::tmp_write(&again, sizeof again, 1);
    std::int64_t back = 0;
    frame::tmp_seek(8, 0);
    frame::tmp_read(&back, sizeof back, 1);
    EXPECT_EQ(back, -1);
}

// Writes two blocks larger than the stream's buffer (so that reading one
// back reads the file), changes the first in the file as another process
// would, and reads it back.
void read_changed_block(const std::string& problem) {
    frame::tmp_create(problem.c_str());
    const std::vector<char> a(4 * frame::kSwapBufferSize, 'a');
    const std::vector<char> b(4 * frame::kSwapBufferSize, 'b');
    frame::tmp_write(a.data(), 1, a.size());
    frame::tmp_write(b.data(), 1, b.size());
    std::vector<char> buf(a.size());
    frame::tmp_seek(0, 0);
    frame::tmp_read(buf.data(), 1, buf.size());
    std::FILE* other = std::fopen((problem + ".tmp").c_str(), "r+b");
    std::fputs("X", other);
    std::fclose(other);
    frame::tmp_read(buf.data(), 1, buf.size());  // block b
    frame::tmp_seek(0, 0);
    frame::tmp_read(buf.data(), 1, buf.size());
}

TEST(SwapFileDeathTest, BlockChangedByAnotherProcessIsFatal) {
    const std::string problem = scratch_problem("swapchanged");
    EXPECT_EXIT(read_changed_block(problem), ::testing::ExitedWithCode(1),
                "Error while reading from a temporary file: .* - changed by another process");
}

// A name that holds a symbolic link is refused without the link being
// followed: the file it leads to keeps its bytes.
TEST(SwapFileDeathTest, LinkUnderTheNameIsRefused) {
    std::string problem = scratch_problem("swaplink");
    const std::string target = problem + ".kept";
    {
        std::FILE* f = std::fopen(target.c_str(), "wb");
        std::fputs("kept", f);
        std::fclose(f);
    }
    ASSERT_EQ(::symlink(target.c_str(), (problem + ".tmp").c_str()), 0);
    EXPECT_EXIT(frame::tmp_create(problem.c_str()), ::testing::ExitedWithCode(1),
                "Unable to create a temporary file: .*swaplink.*\\.tmp - Not a regular file");
    std::FILE* f = std::fopen(target.c_str(), "rb");
    char got[8] = {};
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(std::fread(got, 1, sizeof got, f), 4u);
    std::fclose(f);
    EXPECT_STREQ(got, "kept");
    std::remove((problem + ".tmp").c_str());
    std::remove(target.c_str());
}

TEST(SwapFileDeathTest, ReadingPastTheEndIsFatal) {
    std::string problem = scratch_problem("swapeof");
    EXPECT_EXIT(
        {
            frame::tmp_create(problem.c_str());
            frame::tmp_write("abcd", 1, 4);
            char buf[8];
            frame::tmp_seek(0, 0);
            frame::tmp_read(buf, 1, 8);
        },
        ::testing::ExitedWithCode(1), "Error while reading from a temporary file: .* - unexpected end of file");
    EXPECT_FALSE(file_exists(problem + ".tmp"));
}

TEST(SwapFileDeathTest, FileIsRemovedAtNormalExit) {
    std::string problem = scratch_problem("swapexit");
    EXPECT_EXIT(
        {
            frame::tmp_create(problem.c_str());
            frame::tmp_write("abcd", 1, 4);
            if (::access((problem + ".tmp").c_str(), F_OK) != 0) std::_Exit(3);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_FALSE(file_exists(problem + ".tmp"));
}

// The exit path closes the file while another thread streams blocks into
// it: the writer's next call fails cleanly, nothing crashes, no file is left.
TEST(SwapFileDeathTest, ExitDuringWritesOfAnotherThreadLeavesNoFile) {
    std::string problem = scratch_problem("swaprace");
    EXPECT_EXIT(
        {
            frame::tmp_create(problem.c_str());
            std::thread writer([] {
                const std::vector<char> block(512, 'x');
                for (long i = 0;; ++i) {
                    if (i % 256 == 0) frame::tmp_seek(0, 0);
                    frame::tmp_write(block.data(), 1, block.size());
                    char back[16];
                    frame::tmp_seek(-16, 1);
                    frame::tmp_read(back, 1, sizeof back);
                }
            });
            writer.detach();
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            platform::exit_process(1);
        },
        ::testing::ExitedWithCode(1), "");
    EXPECT_FALSE(file_exists(problem + ".tmp"));
}

// Once the exit path has run, no temporary file is created any more: the
// caller waits for the end that is under way.
TEST(SwapFileDeathTest, NoFileIsCreatedAfterTheExitCleanUp) {
    std::string problem = scratch_problem("swaplate");
    EXPECT_EXIT(
        {
            frame::tmp_exit_cleanup();
            frame::tmp_create(problem.c_str());
            std::_Exit(3);
        },
        ::testing::ExitedWithCode(1), "");
    EXPECT_FALSE(file_exists(problem + ".tmp"));
}

// The exit path may run before the worker first creates the file (a signal
// in the first moments of a run): its clean-up is in place from the start of
// the process, so the file is still never made. The child starts afresh, as
// a process does, and finds the parent's path in its environment.
TEST(SwapFileDeathTest, NoFileIsMadeWhenTheExitBeganBeforeTheFirstCreation) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    if (!std::getenv("SWAP_EARLY_PROBLEM")) ::setenv("SWAP_EARLY_PROBLEM", scratch_problem("swapearly").c_str(), 1);
    const std::string problem = std::getenv("SWAP_EARLY_PROBLEM");
    EXPECT_EXIT(
        {
            platform::run_exit_cleanups();
            frame::tmp_create(problem.c_str());
            std::_Exit(3);
        },
        ::testing::ExitedWithCode(1), "");
    EXPECT_FALSE(file_exists(problem + ".tmp"));
}

TEST(SwapFileDeathTest, UncreatableFileIsFatal) {
    EXPECT_EXIT(frame::tmp_create("/nonexistent-dir/x/problem"), ::testing::ExitedWithCode(1),
                "Unable to create a temporary file: /nonexistent-dir/x/problem.tmp No such file");
}

}  // namespace
