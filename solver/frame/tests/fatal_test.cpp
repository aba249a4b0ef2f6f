// Tests of the fatal-error path (box text, report entry, exit code 1, quiet
// flag, the once-guard under a failing report and under two threads) and of
// the run-wide utilities: memory estimate, elapsed clock, min_double, zeroing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>

#include "platform/platform.h"
#include "solver/frame/database.h"
#include "solver/frame/diaglog.h"
#include "solver/frame/fatal.h"
#include "solver/frame/model.h"
#include "solver/frame/report.h"
#include "testsupport/temp_dir.h"

namespace {

using namespace frame;
using testsupport::TempDir;

const std::string kBanner = "\n\n        *** ERROR ***\n\n";

// Sets a problem path in `dir` without opening any table, as after the name
// was resolved.
void set_problem(const TempDir& dir) {
    db_state.problem_path = dir.file("beam");
    db_state.base_offset = db_base_name_offset(db_state.problem_path);
    db_state.path_set = true;
}

// The report text after the error banner of page 1, or the whole text when
// the banner is missing.
std::string error_entry(const std::string& report) {
    std::size_t at = report.find(kBanner);
    return at == std::string::npos ? report : report.substr(at);
}

class Fatal : public ::testing::Test {
protected:
    void SetUp() override {
        set_problem(dir);
        fatal_state.quiet = false;
    }
    void TearDown() override {
        db_state.path_set = false;
        db_state.problem_path.clear();
    }
    TempDir dir;
};

struct FatalCase {
    const char* what;
    void (*raise)();
    const char* text;
};

TEST_F(Fatal, MessagesBoxAndReportEntry) {
    const FatalCase cases[] = {
        {"internal error", [] { internal_error(kInternalK22GraphRoom); }, "Internal error #7"},
        {"out of memory", [] { out_of_memory(); }, "Out of memory or swap space"},
        {"improper model", [] { error_improper_model(); }, "Improper mesh, properties, or boundary conditions"},
        {"printf form", [] { fatal_error("Element %d refers to nonexistent node %d", 12, 40); },
         "Element 12 refers to nonexistent node 40"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::remove(dir.file("beam.OUT").c_str());
        EXPECT_EXIT(c.raise(), ::testing::ExitedWithCode(1), c.text);
        std::string report = testsupport::read_text(dir.file("beam.OUT"));
        EXPECT_EQ(error_entry(report), kBanner + c.text + ".\n");
        // The entry starts a page of its own: the report holds one page header.
        EXPECT_EQ(report.find("Page   1\n"), report.rfind("Page"));
    }
}

// Every named check prints the number that the program has always given it,
// so a report or a log keeps its meaning across versions.
TEST_F(Fatal, NamedInternalErrorsKeepTheirFixedNumbers) {
    const struct {
        InternalError check;
        int number;
    } fixed[] = {
        {kInternalNotAPermutation, 1},    {kInternalBlockGraphRoom, 2}, {kInternalCouplingGraphRoom, 3},
        {kInternalSymbolicFactorRoom, 4}, {kInternalK11GraphRoom, 5},   {kInternalK12GraphRoom, 6},
        {kInternalK22GraphRoom, 7},       {kInternalMissingColumn, 8},  {kInternalMissingFactorBlock, 9},
        {kInternalIterationLimit, 10},    {kInternalShapePoint, 11},    {kInternalElementSetup, 12},
        {kInternalMasField, 13},
    };
    for (const auto& f : fixed) EXPECT_EQ(static_cast<int>(f.check), f.number);
    fatal_state.quiet = true;
    EXPECT_EXIT(internal_error(kInternalMissingColumn), ::testing::ExitedWithCode(1), "^Internal error #8\n$");
}

// A check that fails on the values it was given, at a line the test knows.
constexpr unsigned kCheckLine = __LINE__ + 1;
[[noreturn]] void fail_a_column_check() { internal_error(kInternalMissingColumn, {{"row", 5}, {"rows", -4}}); }

// With -info the diagnostic log says where the check failed and what it saw;
// what the user is shown stays the number alone. Without -info, or before the
// problem's name is known, nothing is logged and the message is the same.
TEST_F(Fatal, InternalErrorLogsItsPlaceAndValuesUnderInfo) {
    fatal_state.quiet = true;
    const std::uint32_t saved = model.options;
    model.options = kOptionInfo;
    EXPECT_EXIT(fail_a_column_check(), ::testing::ExitedWithCode(1), "^Internal error #8\n$");
    std::string log;
    ASSERT_TRUE(diag_log_decode(testsupport::read_text(dir.file("beam.bbx")), diag_log_key(), log));
    const std::string head = "Internal error #8 at solver/frame/tests/fatal_test.cpp:" + std::to_string(kCheckLine) + " in ";
    const std::string tail = ": row = 5, rows = -4\n";
    EXPECT_EQ(log.rfind(head, 0), 0u) << log;
    EXPECT_NE(log.find("fail_a_column_check"), std::string::npos) << log;
    ASSERT_GE(log.size(), tail.size());
    EXPECT_EQ(log.substr(log.size() - tail.size()), tail) << log;
    EXPECT_EQ(error_entry(testsupport::read_text(dir.file("beam.OUT"))), kBanner + "Internal error #8.\n");

    std::remove(dir.file("beam.bbx").c_str());
    db_state.path_set = false;
    EXPECT_EXIT(fail_a_column_check(), ::testing::ExitedWithCode(1), "^Internal error #8\n$");
    db_state.path_set = true;
    model.options = 0;
    EXPECT_EXIT(fail_a_column_check(), ::testing::ExitedWithCode(1), "^Internal error #8\n$");
    EXPECT_FALSE(testsupport::file_exists(dir.file("beam.bbx")));
    model.options = saved;
}

// Quiet keeps the box away, not the reason: the message alone, one line.
TEST_F(Fatal, QuietFlagWritesTheReportAndOneLineWithoutABox) {
    fatal_state.quiet = true;
    EXPECT_EXIT(internal_error(kInternalCouplingGraphRoom), ::testing::ExitedWithCode(1), "^Internal error #3\n$");
    EXPECT_EQ(error_entry(testsupport::read_text(dir.file("beam.OUT"))), kBanner + "Internal error #3.\n");
}

TEST_F(Fatal, LongMessageIsNotCut) {
    std::string path(5000, 'p');
    path += "/end";
    EXPECT_EXIT(fatal_error("Unable to open file %s%s", path.c_str(), " - permission denied"),
                ::testing::ExitedWithCode(1), "/end - permission denied");
    std::string entry = error_entry(testsupport::read_text(dir.file("beam.OUT")));
    EXPECT_EQ(entry, kBanner + "Unable to open file " + path + " - permission denied.\n");
}

TEST_F(Fatal, BeforeTheProblemNameNoReportIsWritten) {
    db_state.path_set = false;
    EXPECT_EXIT(fatal_error("Unable to open problem data base"), ::testing::ExitedWithCode(1),
                "Unable to open problem data base");
    EXPECT_TRUE(testsupport::list_files(dir.path()).empty());
}

TEST_F(Fatal, ErrorWhileReportingEndsAtOnceWithoutASecondBox) {
    // The report cannot be created: that second error ends the process under
    // the guard, showing only the first box.
    db_state.problem_path = dir.file("missing/beam");
    EXPECT_EXIT(fatal_error("First failure"), ::testing::ExitedWithCode(1),
                ::testing::AllOf(::testing::HasSubstr("First failure"),
                                 ::testing::Not(::testing::HasSubstr("Unable to create"))));
}

TEST_F(Fatal, TwoThreadsFailingTogetherLeaveOneEntry) {
    auto both = [] {
        std::thread other([] { internal_error(kInternalMissingFactorBlock); });
        internal_error(kInternalIterationLimit);
    };
    EXPECT_EXIT(both(), ::testing::ExitedWithCode(1), "Internal error #");
    std::string report = testsupport::read_text(dir.file("beam.OUT"));
    std::size_t first = report.find("*** ERROR ***");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(report.find("*** ERROR ***", first + 1), std::string::npos);
}

TEST_F(Fatal, OtherThreadFailingWhileHoldingTheReportDoesNotHang) {
    // The other thread is in the middle of a report write when this thread's
    // error takes the guard; it then fails too and waits for the end while
    // still holding the report. The entry is written all the same.
    auto run = [] {
        std::atomic<bool> holding{false};
        std::thread other([&] {
            report_state.mutex.lock();
            holding = true;
            while (!fatal_state.guard.load()) std::this_thread::yield();
            internal_error(kInternalBlockGraphRoom);
        });
        while (!holding.load()) std::this_thread::yield();
        internal_error(kInternalNotAPermutation);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(1), "Internal error #1");
    EXPECT_EQ(error_entry(testsupport::read_text(dir.file("beam.OUT"))), kBanner + "Internal error #1.\n");
}

TEST_F(Fatal, ClaimedGuardMakesAFatalErrorEndAtOnce) {
    auto run = [] {
        ASSERT_TRUE(fatal_claim_guard());
        ASSERT_FALSE(fatal_claim_guard());
        fatal_error("Never shown");
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(1), "^$");
    EXPECT_FALSE(testsupport::file_exists(dir.file("beam.OUT")));
}

TEST(MinDouble, SmallerOrFirst) {
    EXPECT_EQ(min_double(3.0, 1.0), 1.0);
    EXPECT_EQ(min_double(1.0, 3.0), 1.0);
    EXPECT_EQ(min_double(-2.0, -2.0), -2.0);
    // Equal values: the first argument comes back (told apart by the sign of zero).
    EXPECT_FALSE(std::signbit(min_double(0.0, -0.0)));
    EXPECT_TRUE(std::signbit(min_double(-0.0, 0.0)));
}

constexpr std::uint64_t MB = 1048576;

struct MemoryCase {
    const char* what;
    bool known;
    std::uint64_t total, available, swap;
    std::uint64_t usable, available_plus_swap;
};

TEST(MemoryStatus, UsableMemoryTable) {
    const std::uint64_t unknown = kMemoryUnknown;
    const MemoryCase cases[] = {
        // 64 MB less the 13 MB reserve, below available + swap.
        {"reserve taken off the total", true, 64 * MB, 40 * MB, 100 * MB, 51 * MB, 140 * MB},
        // Available physical + swap smaller than total - reserve: limited to it.
        {"limited by available memory", true, 64 * MB, 10 * MB, 20 * MB, 30 * MB, 30 * MB},
        // Reserve larger than the total: index 0 takes index 3's value.
        {"reserve above the total", true, 8 * MB, 4 * MB, 1 * MB, 5 * MB, 5 * MB},
        {"no memory figures", false, 0, 0, 0, unknown, unknown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryStatus s = mem_status_from(c.known, c.total, c.available, c.swap);
        EXPECT_EQ(s.figure[0], c.usable);
        EXPECT_EQ(s.figure[3], c.available_plus_swap);
        for (int i : {1, 2, 4, 5, 6, 7, 8}) EXPECT_EQ(s.figure[i], unknown) << i;
    }
}

TEST(MemoryStatus, ReserveByProcessorArchitecture) {
    struct Case {
        const char* architecture;  // nullptr: the variable is not set
        std::uint64_t reserve;
    };
    const Case cases[] = {
        {"x86", 13 * MB},   {"MIPS", 20 * MB}, {"ALPHA", 23 * MB}, {"alpha", 13 * MB},  // names are compared exactly
        {"AMD64", 13 * MB}, {"", 13 * MB},     {nullptr, 13 * MB},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.architecture ? c.architecture : "(not set)");
        EXPECT_EQ(mem_reserve(c.architecture), c.reserve);
    }
    // 64 MB on an ALPHA: 41 MB usable, unless available memory and swap are less.
    EXPECT_EQ(mem_status_from(true, 64 * MB, 60 * MB, 100 * MB, mem_reserve("ALPHA")).figure[0], 41 * MB);
    EXPECT_EQ(mem_status_from(true, 64 * MB, 30 * MB, 5 * MB, mem_reserve("ALPHA")).figure[0], 35 * MB);
    // A reserve equal to the total leaves nothing usable.
    EXPECT_EQ(mem_status_from(true, 23 * MB, 60 * MB, 0, mem_reserve("ALPHA")).figure[0], 0u);
}

TEST(MemoryStatus, UsableMemoryIsAtMostWhatTheLimitsLeave) {
    struct Case {
        const char* what;
        bool known;
        std::uint64_t limit_left;
        std::uint64_t usable;
        const char* caption;  // the report's name for the figure
    };
    const char* physical = "Physical memory available";
    const char* limited = "Memory available to the run";
    const Case cases[] = {
        {"a limit below the physical figure", true, 20 * MB, 20 * MB, limited},
        {"a limit above it changes nothing", true, 200 * MB, 51 * MB, physical},
        {"a limit equal to it changes nothing", true, 51 * MB, 51 * MB, physical},
        {"no limit", true, kMemoryUnknown, 51 * MB, physical},
        {"a limit without the physical figures", false, 20 * MB, 20 * MB, limited},
        {"no room left", true, 0, 0, limited},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const MemoryStatus s = mem_status_from(c.known, 64 * MB, 40 * MB, 100 * MB, kMemoryReserve, c.limit_left);
        EXPECT_EQ(s.figure[0], c.usable);
        EXPECT_EQ(s.figure[3], c.known ? 140 * MB : kMemoryUnknown);
        EXPECT_STREQ(memory_available_caption(s), c.caption);
    }
}

TEST(MemoryStatus, ProcessRecordIsFilledWhenNoneIsPassed) {
    MemoryStatus* s = mem_status(nullptr);
    EXPECT_EQ(s, &fatal_state.memory);
    MemoryStatus mine;
    EXPECT_EQ(mem_status(&mine), &mine);
    EXPECT_LE(mine.figure[0], mine.figure[3]);
}

std::int64_t fake_now = 0;
std::int64_t fake_clock() { return fake_now; }

TEST(ElapsedSeconds, ZeroFirstThenWholeSeconds) {
    platform::set_clock(fake_clock);
    fatal_state.clock_started = false;
    fake_now = 1000;
    EXPECT_EQ(elapsed_seconds(), 0.0);
    fake_now = 1007;
    EXPECT_EQ(elapsed_seconds(), 7.0);
    fake_now = 1010;
    EXPECT_EQ(elapsed_seconds(), 10.0);
    platform::set_clock(nullptr);
    fatal_state.clock_started = false;
}

TEST(Zeroing, EachRoutineClearsExactlyItsRecords) {
    struct Case {
        std::size_t size;
        void (*zero)(void*, std::size_t);
    };
    const Case cases[] = {
        {4, [](void* p, std::size_t n) { EXPECT_EQ(zero_recs4(p, n), 0); }},
        {12, zero_recs12},
        {24, zero_recs24},
        {36, zero_recs36},
        {48, zero_recs48},
        {72, zero_recs72},
        {288, zero_recs288},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        std::vector<unsigned char> buf(c.size * 5, 0xFF);
        c.zero(buf.data() + c.size, 3);  // records 1 to 3 of 0 to 4
        for (std::size_t i = 0; i < buf.size(); ++i) {
            bool inside = i >= c.size && i < 4 * c.size;
            ASSERT_EQ(buf[i], inside ? 0 : 0xFF) << i;
        }
    }
}

}  // namespace
