// End-to-end runs of the translators under a limit on their address space
// (`ulimit -v`): from the lowest limit at which the program can be loaded up
// to limits at which it runs as it does without one, every run ends in
// bounded time, either as the unlimited run ends or with exit code 1 and
// "Out of memory or swap space" on standard error; never a hang (a worker
// thread that cannot be made must not leave the window waiting for ever), an
// abort or an exit without a word.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "plate_deck.h"
#include "testsupport/run.h"
#include "testsupport/temp_dir.h"

namespace {

using testsupport::RunResult;
using testsupport::TempDir;

constexpr std::uint64_t kKiB = 1024;
constexpr std::uint64_t kMiB = 1024 * kKiB;
// A run that takes longer than this has hung: each takes well under a second.
constexpr int kRunSeconds = 10;
// The exit code of the system's loader when the libraries do not fit.
constexpr int kLoaderRefused = 127;

using testdecks::kPlateDeck;

struct TranslatorCase {
    const char* name;
    const char* program;
    std::vector<std::string> args;
    bool write_deck;
};

void PrintTo(const TranslatorCase& c, std::ostream* os) { *os << c.name; }

class TranslatorMemoryLimit : public ::testing::TestWithParam<TranslatorCase> {
protected:
    RunResult run(const TempDir& dir, std::uint64_t limit) const {
        const TranslatorCase& c = GetParam();
        return testsupport::run_program(testsupport::program_path(c.program), c.args, "", dir.path(), {}, kRunSeconds,
                                        {}, limit);
    }
};

TEST_P(TranslatorMemoryLimit, EveryRunEndsAsUnlimitedOrOutOfMemory) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space at start: no address-space limit "
                    "leaves it room to run";
#endif
    const TranslatorCase& c = GetParam();
    TempDir dir;
    if (c.write_deck) {
        ASSERT_TRUE(testsupport::write_text(dir.file("plate.cdb"), kPlateDeck));
    }
    const RunResult free_run = run(dir, 0);
    ASSERT_FALSE(free_run.timed_out);
    ASSERT_GE(free_run.exit_code, 0) << free_run.err;

    // The lowest limit at which the libraries load, to 64 KiB.
    // (Below some 2 MiB the loader itself may crash instead.)
    std::uint64_t lo = 3 * kMiB, hi = 256 * kMiB;
    ASSERT_EQ(run(dir, lo).exit_code, kLoaderRefused);
    while (hi - lo > 64 * kKiB) {
        const std::uint64_t mid = (lo + hi) / 2;
        if (run(dir, mid).exit_code == kLoaderRefused)
            lo = mid;
        else
            hi = mid;
    }
    // Upwards from there until three limits in a row run as the unlimited run.
    int alike = 0;
    for (std::uint64_t limit = hi; alike < 3; limit += kMiB / 2) {
        ASSERT_LT(limit, hi + 256 * kMiB) << "the run never ends as it does without a limit";
        const RunResult r = run(dir, limit);
        SCOPED_TRACE("limit " + std::to_string(limit / kKiB) + " KiB");
        ASSERT_FALSE(r.timed_out) << "hung; stderr: " << r.err;
        ASSERT_EQ(r.signal, 0) << r.err;
        if (r.exit_code == free_run.exit_code && r.err.find("Out of memory") == std::string::npos) {
            ++alike;
            continue;
        }
        alike = 0;
        EXPECT_EQ(r.exit_code, 1) << r.err;
        EXPECT_NE(r.err.find("Out of memory or swap space"), std::string::npos) << r.err;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Translators, TranslatorMemoryLimit,
    ::testing::Values(TranslatorCase{"modconv_plate", "modconv", {"plate.cdb", "-batch"}, true},
                      TranslatorCase{"resconv_missing_results", "resconv", {"m", "-batch"}, false}),
    [](const ::testing::TestParamInfo<TranslatorCase>& i) { return std::string(i.param.name); });

}  // namespace
