// End-to-end runs of the solvers under a limit on their address space, as
// batch schedulers set it (`ulimit -v`): whatever the limit, a run ends in
// bounded time, either complete or with exit code 1 and "Out of memory or
// swap space" on standard error; never a hang, an abort or an exit with
// another code or without a word. Each solver is run on a small block of
// hexahedra at limits from the lowest at which its libraries can be loaded
// up to above the lowest at which it completes, with the BLAS told to use
// one thread and with no thread setting at all. Every run that completes
// under a limit gives the unlimited run's results.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <ostream>
#include <set>
#include <tuple>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport/model_builder.h"
#include "testsupport/results.h"
#include "testsupport/run.h"
#include "testsupport/temp_dir.h"

namespace {

using testsupport::RunResult;
using testsupport::TempDir;

constexpr std::uint64_t kMiB = 1024 * 1024;
// A run that takes longer than this has hung: the model takes well under a
// second.
constexpr int kRunSeconds = 20;
// The results of a limited run and of the unlimited one differ by no more
// than this against the largest: the limit may choose another method (the
// loops in place of the whole factor), each converged to its tolerance.
constexpr double kSameResults = 1e-5;

enum class Analysis { Statics, Frequency, Thermal };

struct SolverCase {
    const char* name;
    const char* program;
    Analysis analysis;
};

struct BlasThreads {
    const char* name;
    std::vector<std::string> env;
    bool fine;  // also the close sweep below the lowest limit that completes
};

// A block of n x n x n unit hexahedra standing on z = 0: clamped there and
// pulled down at its top corners (statics), clamped there with two modes
// asked for (frequency), or held at 0 there and at 100 on its top (thermal).
void write_block(const TempDir& dir, Analysis analysis, int n) {
    testsupport::ModelBuilder b(dir.path());
    testsupport::build_hexahedron_block(b, n);
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) {
            const std::uint32_t bottom = testsupport::block_node(n, i, j, 0), top = testsupport::block_node(n, i, j, n);
            if (analysis == Analysis::Thermal) {
                b.temperature(bottom, 0.0);
                b.temperature(top, 100.0);
            } else {
                b.support(bottom, 111);
            }
        }
    if (analysis == Analysis::Statics)
        for (int j : {0, n})
            for (int i : {0, n}) b.force(testsupport::block_node(n, i, j, n), {0.0, 0.0, -1000.0});
    if (analysis == Analysis::Frequency) b.frequency_options({.modes = 2});
    if (analysis == Analysis::Thermal) b.thermal_options({});
    b.group(1, 45);
    b.material(1, {.young = 2.0e5, .poisson = 0.3, .density = 7.8e-9, .conductivity = 50.0});
    ASSERT_TRUE(b.write());
}

enum class Ending { NotLoaded, Completed, OutOfMemory, Wrong };

struct LimitedRun {
    std::uint64_t limit = 0;
    RunResult result;
    Ending ending = Ending::Wrong;
    // What a completed run found: every node's displacements (statics), the
    // frequencies (frequency) or every node's temperature at the last step
    // (thermal), in node order; and the report's caption of the memory left.
    std::vector<double> results;
    std::string memory_caption;
};

// The results a completed run wrote into `dir`, as LimitedRun::results.
std::vector<double> results_in(const TempDir& dir, Analysis analysis) {
    std::vector<double> v;
    if (analysis == Analysis::Statics) {
        for (const auto& [node, r] : testsupport::read_lcd_case(dir.file("m.LCD"), 1))
            v.insert(v.end(), r.displacement, r.displacement + 3);
    } else if (analysis == Analysis::Frequency) {
        for (const testsupport::LcmSlot& slot : testsupport::read_lcm(dir.file("m.LCM")).slots)
            v.push_back(slot.frequency);
    } else {
        const formats::HtoHeader h = testsupport::read_hto_header(dir.file("m.HTO"));
        for (const auto& [node, t] : testsupport::read_hto_step(dir.file("m.HTO"), h.node_count, h.highest_node,
                                                                h.element_count, h.last_step))
            v.push_back(t);
    }
    return v;
}

// The caption of the memory line of the report's header ("<caption> = n KB").
std::string memory_caption_in(const TempDir& dir) {
    const std::string report = testsupport::read_text(dir.file("m.OUT"));
    for (const char* caption : {"Physical memory available", "Memory available to the run"})
        if (report.find(std::string(caption) + " ") != std::string::npos) return caption;
    return "";
}

// The largest difference between a limited run's results and the unlimited
// run's, against the largest of the latter; 1 when they differ in count.
double relative_difference(const std::vector<double>& got, const std::vector<double>& want) {
    if (got.size() != want.size() || want.empty()) return 1.0;
    double largest = 0.0, difference = 0.0;
    for (std::size_t i = 0; i < want.size(); ++i) {
        largest = std::max(largest, std::fabs(want[i]));
        difference = std::max(difference, std::fabs(got[i] - want[i]));
    }
    return largest > 0.0 ? difference / largest : difference;
}

bool has(const std::string& text, const char* what) { return text.find(what) != std::string::npos; }

Ending ending_of(const RunResult& r) {
    if (r.timed_out || r.signal != 0) return Ending::Wrong;
    // Below what the dynamic loader needs no code of the program runs: the
    // loader says why and ends with 127, which the programs never use.
    if (r.exit_code == 127) return Ending::NotLoaded;
    if (r.exit_code == 0 && has(r.err, "Problem solved")) return Ending::Completed;
    if (r.exit_code == 1 && has(r.err, "Out of memory or swap space")) return Ending::OutOfMemory;
    return Ending::Wrong;
}

std::string describe(const LimitedRun& run) {
    std::ostringstream s;
    s << "limit " << run.limit / 1024 << " KB: ";
    if (run.result.timed_out)
        s << "still running after " << kRunSeconds << " s";
    else if (run.result.signal != 0)
        s << "ended by signal " << run.result.signal;
    else
        s << "exit code " << run.result.exit_code;
    s << "; standard error ends: ";
    const std::string& err = run.result.err;
    s << (err.size() > 300 ? err.substr(err.size() - 300) : err);
    return s.str();
}

void PrintTo(const SolverCase& c, std::ostream* os) { *os << c.program; }
void PrintTo(const BlasThreads& t, std::ostream* os) { *os << t.name; }

class MemoryLimit : public ::testing::TestWithParam<std::tuple<SolverCase, BlasThreads>> {
protected:
    void SetUp() override {
#if defined(__SANITIZE_ADDRESS__)
        GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space at start: no address-space limit "
                        "leaves it room to run";
#endif
        write_block(dir_, std::get<0>(GetParam()).analysis, 8);
    }

    LimitedRun run_at(std::uint64_t limit) {
        LimitedRun run;
        run.limit = limit;
        std::vector<std::string> env = {"XDG_CONFIG_HOME=" + dir_.path() + "/config"};
        const auto& threads = std::get<1>(GetParam()).env;
        env.insert(env.end(), threads.begin(), threads.end());
        run.result = testsupport::run_program(testsupport::program_path(std::get<0>(GetParam()).program), {"m"}, "",
                                              dir_.path(), env, kRunSeconds, {}, limit);
        run.ending = ending_of(run.result);
        if (run.ending == Ending::Completed) {
            run.results = results_in(dir_, std::get<0>(GetParam()).analysis);
            run.memory_caption = memory_caption_in(dir_);
        }
        runs_.push_back(run);
        return run;
    }

    // The lowest limit (to `resolution`) between `low` (where `reached` is
    // false) and `high` (where it is true) at which `reached` holds. Stops
    // at a run that hangs (each costs the whole time bound).
    template <class Reached>
    std::uint64_t lowest(std::uint64_t low, std::uint64_t high, std::uint64_t resolution, Reached reached) {
        while (high - low > resolution && !hung()) {
            const std::uint64_t mid = (low + (high - low) / 2) / resolution * resolution;
            if (reached(run_at(mid)))
                high = mid;
            else
                low = mid;
        }
        return high;
    }

    bool hung() const { return !runs_.empty() && runs_.back().result.timed_out; }

    TempDir dir_;
    std::vector<LimitedRun> runs_;
};

TEST_P(MemoryLimit, EveryRunCompletesOrEndsOutOfMemory) {
    constexpr std::uint64_t kPage = 4096;
    const LimitedRun unlimited = run_at(0);
    ASSERT_EQ(unlimited.ending, Ending::Completed) << describe(unlimited);
    ASSERT_FALSE(unlimited.results.empty());
    runs_.clear();

    // Where the program's libraries can just be loaded (to the page: just
    // above it their initialisers run short), and where the run can just
    // complete (with one BLAS thread, far below 1 GiB more).
    const std::uint64_t loaded =
        lowest(16 * kMiB, 1024 * kMiB, kPage, [](const LimitedRun& r) { return r.ending != Ending::NotLoaded; });
    const std::uint64_t completes = lowest(loaded, loaded + 1024 * kMiB, kMiB,
                                           [](const LimitedRun& r) { return r.ending == Ending::Completed; });

    // Just above the first, evenly between the two, and closely below the
    // second, where the start-up, the worker and the run itself run short
    // in turn.
    std::set<std::uint64_t> limits;
    for (std::uint64_t above : {1, 4, 16, 64}) limits.insert(loaded + above * kPage);
    for (int i = 1; i < 8; ++i) limits.insert((loaded + (completes - loaded) * i / 8) / kMiB * kMiB);
    for (std::uint64_t below : {1, 2, 4, 8, 12, 16, 24})
        if (completes - below * kMiB > loaded) limits.insert(completes - below * kMiB);
    // With one BLAS thread, in half-MiB steps just below the second, where
    // the run itself and then its fatal-error path run short.
    if (std::get<1>(GetParam()).fine)
        for (std::uint64_t below = kMiB / 2; below <= 12 * kMiB; below += kMiB / 2)
            if (completes - below > loaded) limits.insert(completes - below);
    limits.insert(completes + 64 * kMiB);
    for (std::uint64_t limit : limits) {
        if (hung()) break;
        run_at(limit);
    }

    int completed = 0;
    for (const LimitedRun& run : runs_) {
        EXPECT_TRUE(run.ending != Ending::Wrong) << describe(run);
        // Just above the loader's floor the process ends before its libraries
        // start, with the same one line as a later failed allocation.
        if (run.limit <= loaded + 64 * kPage && run.ending == Ending::OutOfMemory) {
            EXPECT_EQ(run.result.err, "Out of memory or swap space\n") << describe(run);
        }
        if (run.ending != Ending::Completed) continue;
        ++completed;
        // A run under a limit finds what the unlimited run found, and its
        // report names the memory it had for what it is: the room the limit
        // left, far below the machine's memory.
        EXPECT_LE(relative_difference(run.results, unlimited.results), kSameResults) << describe(run);
        EXPECT_EQ(run.memory_caption, "Memory available to the run") << describe(run);
    }
    EXPECT_GT(completed, 0) << "no run under a limit completed";
}

const SolverCase kSolvers[] = {
    {"Statsolve", "statsolve", Analysis::Statics},
    {"Freqsolve", "freqsolve", Analysis::Frequency},
    {"Heatsolve", "heatsolve", Analysis::Thermal},
};

// The BLAS reads its thread count from these when it is loaded; without any
// it starts one thread per processor.
const BlasThreads kBlasThreads[] = {
    {"OneBlasThread", {"OPENBLAS_NUM_THREADS=1"}, true},
    {"NoThreadSetting", {"OPENBLAS_NUM_THREADS", "GOTO_NUM_THREADS", "OMP_NUM_THREADS"}, false},
};

INSTANTIATE_TEST_SUITE_P(Solvers, MemoryLimit, ::testing::Combine(::testing::ValuesIn(kSolvers), ::testing::ValuesIn(kBlasThreads)),
                         [](const ::testing::TestParamInfo<MemoryLimit::ParamType>& info) {
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

// A limit on the data segment (`ulimit -d`: the heap, private writable
// mappings and thread stacks) that leaves room for the libraries and the
// worker's stack but not for the worker's first steps: there the run cannot
// even copy its command line, and it still says why it ends. The stretch is
// a few pages wide, just below the lowest limit at which the worker names the
// problem (the title then carries the problem's name); each of the
// `kPagesBelow` pages below that limit is run.
constexpr std::uint64_t kPagesBelow = 24;
class DataLimitAtStart : public ::testing::TestWithParam<SolverCase> {};

TEST_P(DataLimitAtStart, EveryRunBeforeTheProblemIsNamedSaysWhyItEnds) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's shadow memory is private writable memory: no data limit leaves it room to run";
#endif
    constexpr std::uint64_t kPage = 4096;
    TempDir dir;
    write_block(dir, GetParam().analysis, 2);
    auto run_at = [&](std::uint64_t limit) {
        LimitedRun run;
        run.limit = limit;
        run.result = testsupport::run_program(testsupport::program_path(GetParam().program), {"m"}, "", dir.path(),
                                              {"XDG_CONFIG_HOME=" + dir.path() + "/config", "OPENBLAS_NUM_THREADS=1"},
                                              kRunSeconds, {}, 0, -1, limit);
        run.ending = ending_of(run.result);
        return run;
    };
    auto named = [](const LimitedRun& r) { return has(r.result.err, " - m"); };
    const LimitedRun unlimited = run_at(0);
    ASSERT_EQ(unlimited.ending, Ending::Completed) << describe(unlimited);
    std::uint64_t low = kMiB, high = 1024 * kMiB;
    ASSERT_FALSE(named(run_at(low)));
    ASSERT_TRUE(named(run_at(high)));
    while (high - low > kPage) {
        const std::uint64_t mid = (low + (high - low) / 2) / kPage * kPage;
        const LimitedRun run = run_at(mid);
        EXPECT_TRUE(run.ending != Ending::Wrong) << describe(run);
        (named(run) ? high : low) = mid;
    }
    for (std::uint64_t below = 1; below <= kPagesBelow; ++below) {
        const LimitedRun run = run_at(high - below * kPage);
        EXPECT_TRUE(run.ending != Ending::Wrong) << describe(run);
    }
}

INSTANTIATE_TEST_SUITE_P(Solvers, DataLimitAtStart,
                         ::testing::ValuesIn(kSolvers),
                         [](const ::testing::TestParamInfo<SolverCase>& info) { return std::string(info.param.name); });

}  // namespace
