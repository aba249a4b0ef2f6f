// End-to-end runs of the translators under limits that the system sets on a
// process, swept over each translator and input:
// - a limit on their address space (`ulimit -v`), from the lowest limit at
//   which the program can be loaded up to limits at which it runs as it does
//   without one, finely over the last stretch below those, where the memory
//   runs out late in the run: every run ends in bounded time, either as the
//   unlimited run ends or with exit code 1, "Out of memory or swap space" on
//   standard error and no file left but the inputs; never a hang (a worker
//   thread that cannot be made must not leave the window waiting for ever),
//   an abort (a message built with memory that is no longer there) or an exit
//   without a word;
// - a limit on the size of the files they write (`ulimit -f`), from none at
//   all up to one that every file fits: every run ends as the unlimited run
//   ends, or with exit code 1 and the write error on standard error, never by
//   the signal of the limit; the command file and the record store leave no
//   file behind, and a result file left beside its input is whole (as the
//   unlimited run writes it).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "plate_deck.h"
#include "result_inputs.h"
#include "testsupport/ansys_result_writer.h"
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

// Nodes along each edge of the brick block: 15,625 nodes in all. Under the
// address sanitizer every run is several times slower: a smaller block, and
// the file-size sweep takes larger steps (a limit twice the last one, four
// even steps over the stretch below the limits that run as the unlimited run;
// else half as much again and sixteen).
#if defined(__SANITIZE_ADDRESS__)
constexpr int kBlockNodes = 12;
constexpr int kFileSizeGrowthDivisor = 1;
constexpr int kFileSizeFineSteps = 4;
#else
constexpr int kBlockNodes = 25;
constexpr int kFileSizeGrowthDivisor = 2;
constexpr int kFileSizeFineSteps = 16;
#endif

// A block of n x n x n nodes at unit spacing and (n - 1)^3 eight-node bricks
// in the block layout.
std::string brick_block_deck(int n) {
    std::string deck = "/PREP7\nET,1,45\nNBLOCK,6\n(3i8,6e16.9)\n";
    const auto node = [n](int i, int j, int k) { return 1 + i + n * (j + n * k); };
    char line[160];
    for (int k = 0; k < n; ++k)
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) {
                std::snprintf(line, sizeof line, "%8d%8d%8d%16.9E%16.9E%16.9E\n", node(i, j, k), 0, 0, 1.0 * i, 1.0 * j,
                              1.0 * k);
                deck += line;
            }
    deck += "N,R5.3,LOC,-1,\nEBLOCK,19\n(19i7)\n";
    int element = 0;
    for (int k = 0; k + 1 < n; ++k)
        for (int j = 0; j + 1 < n; ++j)
            for (int i = 0; i + 1 < n; ++i) {
                // Material, type, real set, five zeros, the node count, a
                // zero and the element's number, then its nodes.
                std::snprintf(line, sizeof line, "%7d%7d%7d%7d%7d%7d%7d%7d%7d%7d%7d", 1, 1, 1, 0, 0, 0, 0, 0, 8, 0,
                              ++element);
                deck += line;
                const int nodes[8] = {
                    node(i, j, k),     node(i + 1, j, k),     node(i + 1, j + 1, k),     node(i, j + 1, k),
                    node(i, j, k + 1), node(i + 1, j, k + 1), node(i + 1, j + 1, k + 1), node(i, j + 1, k + 1)};
                for (int n8 : nodes) {
                    std::snprintf(line, sizeof line, "%7d", n8);
                    deck += line;
                }
                deck += "\n";
            }
    deck += "     -1\nFINISH\n";
    return deck;
}

// The three result files of problem "m".
bool write_result_files(const TempDir& dir) {
    return testsupport::rst_result_image(testresults::element_results()).write(dir.file("m.rst")) &&
           testsupport::rst_mode_image(testresults::modal_results()).write(dir.file("m.mode")) &&
           testsupport::rst_result_image(testresults::thermal_results()).write(dir.file("m.rth"));
}

struct TranslatorCase {
    const char* name;
    const char* program;
    std::vector<std::string> args;
    std::function<bool(const TempDir&)> inputs;  // writes the inputs into the folder
    // Address-space sweep: the step up from the lowest limit that loads, and
    // the fine step over the last stretch below the limits that run as the
    // unlimited run does.
    std::uint64_t coarse_step, fine_step;
    // A failed run may leave outputs, whole ones: the result translator
    // converts each input on its own.
    bool whole_outputs_may_stay;
};

void PrintTo(const TranslatorCase& c, std::ostream* os) { *os << c.name; }

bool write_plate(const TempDir& dir) { return testsupport::write_text(dir.file("plate.cdb"), testdecks::kPlateDeck); }

const TranslatorCase kCases[] = {
    {"modconv_plate", "modconv", {"plate.cdb", "-batch"}, write_plate, kMiB / 2, 16 * kKiB, false},
    {"modconv_brick_block",
     "modconv",
     {"block.cdb", "-batch"},
     [](const TempDir& dir) { return testsupport::write_text(dir.file("block.cdb"), brick_block_deck(kBlockNodes)); },
     kMiB,
     128 * kKiB,
     false},
    {"resconv_all_three_results", "resconv", {"m", "-batch"}, write_result_files, kMiB / 2, 16 * kKiB, true},
    {"resconv_missing_results",
     "resconv",
     {"m", "-batch"},
     [](const TempDir&) { return true; },
     kMiB / 2,
     64 * kKiB,
     true},
};

using Content = std::map<std::string, std::vector<std::uint8_t>>;

// Whether an output is as the unlimited run wrote it. The command file's
// second line holds the time of the run: of it only the length must agree.
bool same_output(const std::string& name, const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".GEO") == 0) return a.size() == b.size();
    return a == b;
}

// Each case runs in a folder that holds its inputs; every run starts from
// them alone.
class TranslatorLimits : public ::testing::TestWithParam<TranslatorCase> {
protected:
    void SetUp() override {
        ASSERT_TRUE(GetParam().inputs(dir_));
        inputs_ = testsupport::list_files(dir_.path());
        free_run_ = run(0, -1);
        ASSERT_FALSE(free_run_.timed_out);
        ASSERT_GE(free_run_.exit_code, 0) << free_run_.err;
        free_outputs_ = outputs_;
    }

    // A run under the limits (0 and -1: none). What it leaves besides the
    // inputs is kept in outputs_ and taken out of the folder.
    RunResult run(std::uint64_t address_space, std::int64_t file_size) {
        const TranslatorCase& c = GetParam();
        RunResult r = testsupport::run_program(testsupport::program_path(c.program), c.args, "", dir_.path(), {},
                                               kRunSeconds, {}, address_space, file_size);
        outputs_.clear();
        for (const std::string& f : r.files) {
            if (std::binary_search(inputs_.begin(), inputs_.end(), f)) continue;
            outputs_[f] = testsupport::read_file(dir_.file(f));
            std::remove(dir_.file(f).c_str());
        }
        return r;
    }

    // Whether the last run ended as the unlimited run did: its exit code, its
    // files and their bytes.
    bool as_free_run(const RunResult& r) const {
        if (r.exit_code != free_run_.exit_code || r.files != free_run_.files) return false;
        for (const auto& [name, bytes] : outputs_)
            if (!same_output(name, bytes, free_outputs_.at(name))) return false;
        return true;
    }

    // A failed run left no output, or (where the case allows) only whole ones.
    void expect_no_partial_output(const RunResult& r) const {
        if (!GetParam().whole_outputs_may_stay) {
            EXPECT_EQ(r.files, inputs_) << r.err;
            return;
        }
        for (const auto& [name, bytes] : outputs_) {
            const auto whole = free_outputs_.find(name);
            EXPECT_TRUE(whole != free_outputs_.end() && same_output(name, bytes, whole->second))
                << name << " is left, not as the unlimited run writes it; stderr: " << r.err;
        }
    }

    TempDir dir_;
    std::vector<std::string> inputs_;
    RunResult free_run_;
    Content free_outputs_, outputs_;
};

TEST_P(TranslatorLimits, AddressSpaceEndsAsUnlimitedOrOutOfMemory) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space at start: no address-space limit "
                    "leaves it room to run";
#endif
    const TranslatorCase& c = GetParam();
    // The lowest limit at which the libraries load, to 64 KiB.
    // (Below some 2 MiB the loader itself may crash instead.)
    std::uint64_t lo = 3 * kMiB, hi = 256 * kMiB;
    ASSERT_EQ(run(lo, -1).exit_code, kLoaderRefused);
    while (hi - lo > 64 * kKiB) {
        const std::uint64_t mid = (lo + hi) / 2;
        if (run(mid, -1).exit_code == kLoaderRefused)
            lo = mid;
        else
            hi = mid;
    }
    // Returns whether the run under the limit ended as the unlimited one.
    const auto check = [&](std::uint64_t limit) {
        const RunResult r = run(limit, -1);
        SCOPED_TRACE("limit " + std::to_string(limit / kKiB) + " KiB");
        EXPECT_FALSE(r.timed_out) << "hung; stderr: " << r.err;
        EXPECT_EQ(r.signal, 0) << r.err;
        if (as_free_run(r) && r.err.find("Out of memory") == std::string::npos) return true;
        EXPECT_EQ(r.exit_code, 1) << r.err;
        EXPECT_NE(r.err.find("Out of memory or swap space"), std::string::npos) << r.err;
        // No output, whole or not, when the run ended early (the problem's
        // lock file, taken first, stays).
        std::vector<std::string> left = r.files;
        std::erase_if(left, [](const std::string& f) { return f.ends_with(".lock"); });
        EXPECT_EQ(left, inputs_) << r.err;
        return false;
    };
    // Upwards from there until three limits in a row run as the unlimited run.
    std::uint64_t first_alike = 0;
    int alike = 0;
    for (std::uint64_t limit = hi; alike < 3; limit += c.coarse_step) {
        ASSERT_LT(limit, hi + 256 * kMiB) << "the run never ends as it does without a limit";
        if (check(limit)) {
            if (alike++ == 0) first_alike = limit;
        } else {
            alike = 0;
        }
        if (HasFailure()) return;
    }
    // The last stretch below, where the memory runs out late in the run,
    // limit by limit.
    const std::uint64_t from = std::max(hi, first_alike - std::min(first_alike, 2 * kMiB));
    for (std::uint64_t limit = from; limit < first_alike && !HasFailure(); limit += c.fine_step) check(limit);
}

TEST_P(TranslatorLimits, FileSizeEndsAsUnlimitedOrWriteError) {
    const auto check = [&](std::int64_t limit) {
        const RunResult r = run(0, limit);
        SCOPED_TRACE("file-size limit " + std::to_string(limit) + " bytes");
        EXPECT_FALSE(r.timed_out) << "hung; stderr: " << r.err;
        EXPECT_EQ(r.signal, 0) << "ended by a signal; stderr: " << r.err;
        if (as_free_run(r)) return true;
        EXPECT_EQ(r.exit_code, 1) << r.err;
        EXPECT_NE(r.err.find("Error writing file"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("Translation completed"), std::string::npos) << r.err;
        expect_no_partial_output(r);
        return false;
    };
    // From no room at all, growing each time, until three limits in a row run
    // as the unlimited run; then evenly over the stretch below.
    std::int64_t last_failed = 0, first_alike = 0;
    int alike = 0;
    for (std::int64_t limit = 0; alike < 3; limit = limit < 4 ? limit + 1 : limit + limit / kFileSizeGrowthDivisor) {
        ASSERT_LT(limit, std::int64_t{1} << 32) << "the run never ends as it does without a limit";
        if (check(limit)) {
            if (alike++ == 0) first_alike = limit;
        } else {
            alike = 0;
            last_failed = limit;
        }
        if (HasFailure()) return;
    }
    const std::int64_t step = std::max<std::int64_t>(1, (first_alike - last_failed) / kFileSizeFineSteps);
    for (std::int64_t limit = last_failed + step; limit < first_alike && !HasFailure(); limit += step) check(limit);
}

INSTANTIATE_TEST_SUITE_P(Translators, TranslatorLimits, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<TranslatorCase>& i) { return std::string(i.param.name); });

}  // namespace
