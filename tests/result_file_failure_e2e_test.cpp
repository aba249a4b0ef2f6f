// statsolve's ".LCD" and ".STE" after a run that fails inside one case's
// block: run 1 solves load cases 1 to 10, run 2 solves case k (each of the
// last three) alone and ends (write error, file-size limit, terminating
// signal) part-way through case k's block of one of the two files or at the
// commit that names it, run 3 solves another of the three alone. The
// blocks are longer than one stdio buffer, so that the failing run leaves
// the block half rewritten. After runs 2 and 3 both files name the same
// cases; every case that no later run solved holds run 1's values in both,
// the case of run 3 holds its values, and case k is named in neither or in
// both with one run's values.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "formats/endian.h"
#include "formats/lcd.h"
#include "formats/ste.h"
#include "formats/db_schema.h"
#include "testsupport/model_builder.h"
#include "testsupport/results.h"
#include "testsupport/run.h"
#include "testsupport/temp_dir.h"

namespace {

using testsupport::ModelBuilder;
using testsupport::RunResult;
using testsupport::TempDir;
using Bytes = std::vector<std::uint8_t>;

// A bar of kBar x 1 x 1 hexahedra clamped at x = 0: 4 (kBar + 1) nodes,
// whose ".LCD" block (80 bytes a node) and ".STE" block (372 bytes an
// element) both exceed a stdio buffer (4,096 bytes; 8,192 for the streams
// of the write-signalling library).
constexpr int kBar = 30;
constexpr std::int64_t kStdioBuffer = 8192;
// Run 1 solves kCases cases; the failures come in the last kFailing blocks,
// which lie beyond what the solution's temporary file takes (a file-size
// limit inside them lets the solution through).
constexpr int kCases = 10, kFailing = 3;

// Load case c (1-based) of `run` pulls the free end in a direction of its
// own; only the cases in `active` are solved.
void build_bar(const TempDir& dir, int run, const std::vector<int>& active) {
    ModelBuilder b(dir.path());
    auto node = [](int i, int j, int k) { return static_cast<std::uint32_t>(1 + i + (kBar + 1) * (j + 2 * k)); };
    for (int k = 0; k <= 1; ++k)
        for (int j = 0; j <= 1; ++j)
            for (int i = 0; i <= kBar; ++i) b.node(node(i, j, k), i, j, k);
    b.group(1, 45);
    b.material(1, {.young = 2.0e5, .poisson = 0.3});
    for (int i = 0; i < kBar; ++i)
        b.element(static_cast<std::uint32_t>(i + 1), 1, testsupport::kHexahedronClass,
                  {static_cast<int>(node(i, 0, 0)), static_cast<int>(node(i + 1, 0, 0)),
                   static_cast<int>(node(i + 1, 1, 0)), static_cast<int>(node(i, 1, 0)),
                   static_cast<int>(node(i, 0, 1)), static_cast<int>(node(i + 1, 0, 1)),
                   static_cast<int>(node(i + 1, 1, 1)), static_cast<int>(node(i, 1, 1))});
    for (int k = 0; k <= 1; ++k)
        for (int j = 0; j <= 1; ++j) b.support(node(0, j, k), 111);
    for (int c = 1; c <= kCases; ++c) {
        b.case_word(c, 0);
        const double s = 1.0 + run;
        for (int k = 0; k <= 1; ++k)
            for (int j = 0; j <= 1; ++j) b.force(node(kBar, j, k), {s, 0.3 * c * s, -s / (c + run)}, c);
    }
    for (int c : active) b.active(c);
    ASSERT_TRUE(b.write());
}

std::vector<int> all_cases() {
    std::vector<int> c;
    for (int k = 1; k <= kCases; ++k) c.push_back(k);
    return c;
}

RunResult statsolve(const TempDir& dir, const std::vector<std::string>& env = {}, std::int64_t limit = -1) {
    return testsupport::run_program(testsupport::program_path("statsolve"), {"m"}, "", dir.path(), env, 120, {}, 0,
                                    limit);
}

void copy_results(const TempDir& from, const TempDir& to) {
    for (const char* f : {"m.LCD", "m.STE"})
        ASSERT_TRUE(testsupport::write_file(to.file(f), testsupport::read_file(from.file(f))));
}

// Byte range of case c's (0-based) block in a file, {0, 0} when the file
// does not name the case.
struct Range {
    std::int64_t at = 0, size = 0;
};

Range lcd_range(const Bytes& file, int c) {
    if (file.size() < formats::kLcdHeaderBytes) return {};
    formats::LcdHeader h;
    formats::lcd_decode_header(file.data(), h);
    if (h.slot[c].count == 0) return {};
    return {formats::lcd_record_offset(h.slot[c].first), std::int64_t{h.slot[c].count} * formats::kLcdRecordSize};
}

Range ste_range(const Bytes& file, int c) {
    if (static_cast<std::int64_t>(file.size()) < formats::ste_slot_offset(formats::kSteCaseSlots)) return {};
    formats::SteHeader h;
    formats::ste_decode_header(file.data(), h);
    const std::int32_t at = formats::le_get_i32(file.data() + formats::ste_slot_offset(c));
    if (at == 0) return {};
    return {at, 4 * std::int64_t{h.w[formats::kSteWordBlockWords]}};
}

Range range_of(const std::string& ext, const Bytes& file, int c) {
    return ext == "LCD" ? lcd_range(file, c) : ste_range(file, c);
}

// Case c's block bytes, empty when not named or past the end of the file.
Bytes block(const std::string& ext, const Bytes& file, int c) {
    const Range r = range_of(ext, file, c);
    if (r.size == 0 || r.at + r.size > static_cast<std::int64_t>(file.size())) return {};
    return Bytes(file.begin() + r.at, file.begin() + r.at + r.size);
}

// The two files of a folder.
struct Files {
    Bytes lcd, ste;
    explicit Files(const TempDir& d)
        : lcd(testsupport::read_file(d.file("m.LCD"))), ste(testsupport::read_file(d.file("m.STE"))) {}
    const Bytes& of(const std::string& ext) const { return ext == "LCD" ? lcd : ste; }
};

// What is wrong with `got`: both files name the same cases; each case
// (0-based) in `first` holds the values of `first_run`, case `solved` (-1:
// none) the values of `solved_run`, and case `failed` is named in neither or
// in both with the values of `first_run` or `failed_run`.
std::string check(const Files& got, const Files& first_run, const Files& solved_run, int solved,
                  const Files& failed_run, int failed) {
    for (int c = 0; c < formats::kLcdSlots; ++c) {
        const bool in_lcd = lcd_range(got.lcd, c).size != 0, in_ste = ste_range(got.ste, c).size != 0;
        const std::string which = "case " + std::to_string(c + 1);
        if (in_lcd != in_ste) return which + (in_lcd ? " named in m.LCD alone" : " named in m.STE alone");
        if (c >= kCases && c != solved) {
            if (in_lcd) return which + " named but never solved";
            continue;
        }
        for (const char* ext : {"LCD", "STE"}) {
            const Bytes b = block(ext, got.of(ext), c);
            const std::string where = which + " of m." + ext;
            if (c == solved) {
                if (b.empty() || b != block(ext, solved_run.of(ext), c)) return where + " is not the last run's";
            } else if (c == failed) {
                if (in_lcd && (b.empty() || (b != block(ext, first_run.of(ext), c) &&
                                             b != block(ext, failed_run.of(ext), c))))
                    return where + " is not one run's";
            } else if (b.empty() || b != block(ext, first_run.of(ext), c)) {
                return where + " lost its first values";
            }
        }
    }
    return "";
}

// The writes (file, first byte, length) of a run traced by the
// write-signalling library.
struct Write {
    std::string ext;
    std::int64_t at = 0, size = 0;
};

std::vector<Write> read_trace(const std::string& path) {
    std::vector<Write> writes;
    std::ifstream in(path);
    Write w;
    while (in >> w.ext >> w.at >> w.size) writes.push_back(w);
    return writes;
}

enum class Ending { kWriteError, kFileSizeLimit, kSignal };

struct Failure {
    const char* name;
    Ending ending;
};

void PrintTo(const Failure& f, std::ostream* os) { *os << f.name; }

class FailedRerun : public ::testing::TestWithParam<Failure> {};

TEST_P(FailedRerun, KeepsTheCasesItDoesNotSolveInBothFiles) {
    const Failure& failure = GetParam();
#ifndef SIGNAL_WRITE_SHIM
    if (failure.ending != Ending::kFileSizeLimit)
        GTEST_SKIP() << "no write-signalling library in a sanitizer build (its run-time must be loaded first)";
    const std::string shim;
#else
    const std::string shim = SIGNAL_WRITE_SHIM;
#endif
    TempDir first_dir;
    build_bar(first_dir, 0, all_cases());
    ASSERT_EQ(statsolve(first_dir).exit_code, 0);
    const Files first(first_dir);
    for (int c = 0; c < kCases; ++c)
        for (const char* ext : {"LCD", "STE"})
            ASSERT_GT(range_of(ext, first.of(ext), c).size, kStdioBuffer) << ext << ": a block within one stdio buffer";
    std::set<std::string> failed_in;  // the files whose writes failed
    for (int k = kCases - kFailing; k < kCases; ++k) {
        const int other = k + 1 < kCases ? k + 1 : kCases - kFailing;
        // The complete runs 2 and 3, for the values they write.
        TempDir whole2, whole3;
        copy_results(first_dir, whole2);
        build_bar(whole2, 1, {k + 1});
        std::vector<Write> writes;
        {
            std::vector<std::string> env;
            if (!shim.empty())
                env = {"LD_PRELOAD=" + shim, "SIGNAL_WRITE_FILES=.LCD,.STE", "SIGNAL_WRITE_TRACE=" + whole2.file("t")};
            ASSERT_EQ(statsolve(whole2, env).exit_code, 0);
            writes = read_trace(whole2.file("t"));
        }
        build_bar(whole3, 2, {other + 1});
        ASSERT_EQ(statsolve(whole3).exit_code, 0);
        const Files second_run(whole2), third_run(whole3);
        // Inside case k's block of each file, and (but for a file-size
        // limit, which no write at the start of a file meets) at each
        // file's write of the commit that names the case in both: a signal
        // at the first (".LCD"), which the ending waits to see the second
        // follow, a write error at either.
        struct Target {
            std::string ext;
            bool commit;
        };
        std::vector<Target> targets = {{"LCD", false}, {"STE", false}};
        if (failure.ending != Ending::kFileSizeLimit) targets.push_back({"LCD", true});
        if (failure.ending == Ending::kWriteError) targets.push_back({"STE", true});
        for (const Target& target : targets) {
            const std::string& ext = target.ext;
            const Range r = range_of(ext, first.of(ext), k);
            SCOPED_TRACE(std::string(failure.name) + (target.commit ? " at the commit that names case " : " inside case ") +
                         std::to_string(k + 1) + (target.commit ? " in m." : "'s block of m.") + ext);
            TempDir dir;
            copy_results(first_dir, dir);
            build_bar(dir, 1, {k + 1});
            RunResult run;
            if (failure.ending == Ending::kFileSizeLimit) {
                run = statsolve(dir, {}, r.at + r.size / 2);
            } else {
                // The last write that begins inside the block (what comes
                // before it of the block is written again, what follows
                // not), or the file's last write at its start.
                int n = 0;
                for (std::size_t i = 0; i < writes.size(); ++i)
                    if (writes[i].ext == ext &&
                        (target.commit ? writes[i].at == 0 : writes[i].at > r.at && writes[i].at < r.at + r.size))
                        n = static_cast<int>(i) + 1;
                ASSERT_GT(n, 0) << "no such write";
                std::vector<std::string> env = {"LD_PRELOAD=" + shim, "SIGNAL_WRITE_FILES=.LCD,.STE",
                                                "SIGNAL_WRITE_AT=" + std::to_string(n)};
                if (failure.ending == Ending::kWriteError)
                    env.push_back("SIGNAL_WRITE_ERROR=once");
                else
                    env.push_back("SIGNAL_WRITE_PAUSE_MS=2500");
                run = statsolve(dir, env);
            }
            ASSERT_EQ(run.exit_code, 1) << run.err;
            if (failure.ending == Ending::kSignal) {
                EXPECT_NE(run.err.find("Terminated by user"), std::string::npos) << run.err;
            } else if (failure.ending == Ending::kFileSizeLimit &&
                       run.err.find("Error while writing to a temporary file") != std::string::npos) {
                // The limit is below what the solution's temporary file
                // needs: the run ends before any result file is opened.
                continue;
            } else {
                // The write that failed is one of the two files'.
                const std::size_t at = run.err.find("Error while writing to file m.");
                ASSERT_NE(at, std::string::npos) << run.err;
                const std::string named = run.err.substr(at + 30, 3);
                EXPECT_TRUE(named == "LCD" || named == "STE") << run.err;
                failed_in.insert(named);
            }
            EXPECT_EQ(check(Files(dir), first, second_run, -1, second_run, k), "") << "after the failed run";
            build_bar(dir, 2, {other + 1});
            const RunResult again = statsolve(dir);
            ASSERT_EQ(again.exit_code, 0) << again.err;
            EXPECT_EQ(check(Files(dir), first, third_run, other, second_run, k), "") << "after the next run";
        }
    }
    // A file-size limit inside a case's ".LCD" block stops the ".STE"
    // block written before it, whose offsets are higher.
    if (failure.ending == Ending::kWriteError) {
        EXPECT_TRUE(failed_in.count("LCD")) << "no write of m.LCD failed";
    }
    if (failure.ending != Ending::kSignal) {
        EXPECT_TRUE(failed_in.count("STE")) << "no write of m.STE failed";
    }
}

INSTANTIATE_TEST_SUITE_P(Statsolve, FailedRerun,
                         ::testing::Values(Failure{"write_error", Ending::kWriteError},
                                           Failure{"file_size_limit", Ending::kFileSizeLimit},
                                           Failure{"signal", Ending::kSignal}),
                         [](const ::testing::TestParamInfo<Failure>& i) { return std::string(i.param.name); });

// Every write failing from the second file's write of the commit that names
// the case on: the first file's write is put back and fails too. The run
// says so, and the next run finds the two files naming different cases and
// names in each only the cases both name.
TEST(FailedPutBack, IsSaidAndTheNextRunNamesTheSameCasesInBoth) {
#ifndef SIGNAL_WRITE_SHIM
    GTEST_SKIP() << "no write-signalling library in a sanitizer build (its run-time must be loaded first)";
#else
    TempDir first_dir, whole2, whole3, dir;
    build_bar(first_dir, 0, all_cases());
    ASSERT_EQ(statsolve(first_dir).exit_code, 0);
    const Files first(first_dir);
    copy_results(first_dir, whole2);
    build_bar(whole2, 1, {2});
    const std::string shim = SIGNAL_WRITE_SHIM;
    ASSERT_EQ(statsolve(whole2, {"LD_PRELOAD=" + shim, "SIGNAL_WRITE_FILES=.LCD,.STE",
                                 "SIGNAL_WRITE_TRACE=" + whole2.file("t")})
                  .exit_code,
              0);
    const std::vector<Write> writes = read_trace(whole2.file("t"));
    int n = 0;
    for (std::size_t i = 0; i < writes.size(); ++i)
        if (writes[i].ext == "STE" && writes[i].at == 0) n = static_cast<int>(i) + 1;
    ASSERT_GT(n, 1);
    ASSERT_EQ(writes[static_cast<std::size_t>(n) - 2].ext, "LCD") << "the commit writes m.LCD first";
    copy_results(first_dir, dir);
    build_bar(dir, 1, {2});
    const RunResult run = statsolve(dir, {"LD_PRELOAD=" + shim, "SIGNAL_WRITE_FILES=.LCD,.STE",
                                          "SIGNAL_WRITE_AT=" + std::to_string(n), "SIGNAL_WRITE_ERROR=all"});
    ASSERT_EQ(run.exit_code, 1) << run.err;
    EXPECT_NE(run.err.find("Error while writing to file m.STE - Input/output error; m.LCD could not be put back as it was"),
              std::string::npos)
        << run.err;
    build_bar(whole3, 2, {3});
    ASSERT_EQ(statsolve(whole3).exit_code, 0);
    build_bar(dir, 2, {3});
    const RunResult again = statsolve(dir);
    ASSERT_EQ(again.exit_code, 0) << again.err;
    EXPECT_EQ(check(Files(dir), first, Files(whole3), 2, Files(whole2), 1), "");
#endif
}

// A terminating signal at the write of the status word that says the run
// completed: the exit status, the status word and the standard error tell
// one story, completed (0, "Problem solved") or ended (1, "Terminated by
// user", the status word not 0).
struct Completing {
    const char* name;
    const char* program;
    void (*build)(const TempDir&);
    formats::db::MasField status;
};

void PrintTo(const Completing& c, std::ostream* os) { *os << c.name; }

class SignalAtTheLastStatusWord : public ::testing::TestWithParam<Completing> {};

TEST_P(SignalAtTheLastStatusWord, EndsWithOneStory) {
#ifndef SIGNAL_WRITE_SHIM
    GTEST_SKIP() << "no write-signalling library in a sanitizer build (its run-time must be loaded first)";
#else
    const Completing& c = GetParam();
    const std::string shim = SIGNAL_WRITE_SHIM;
    TempDir traced, dir;
    c.build(traced);
    c.build(dir);
    if (HasFatalFailure()) return;
    const RunResult whole = testsupport::run_program(
        testsupport::program_path(c.program), {"m"}, "", traced.path(),
        {"LD_PRELOAD=" + shim, "SIGNAL_WRITE_FILES=.MAS", "SIGNAL_WRITE_TRACE=" + traced.file("t")});
    ASSERT_EQ(whole.exit_code, 0) << whole.err;
    const std::size_t writes = read_trace(traced.file("t")).size();
    ASSERT_GT(writes, 0u);
    const RunResult run = testsupport::run_program(
        testsupport::program_path(c.program), {"m"}, "", dir.path(),
        {"LD_PRELOAD=" + shim, "SIGNAL_WRITE_FILES=.MAS", "SIGNAL_WRITE_AT=" + std::to_string(writes),
         "SIGNAL_WRITE_PAUSE_MS=2500"});
    const std::int32_t status = testsupport::read_mas_word(dir.file("m.MAS"), c.status);
    if (run.exit_code == 0) {
        EXPECT_NE(run.err.find("Problem solved"), std::string::npos) << run.err;
        EXPECT_EQ(status, 0);
    } else {
        EXPECT_EQ(run.exit_code, 1) << run.err;
        EXPECT_NE(run.err.find("Terminated by user"), std::string::npos) << run.err;
        EXPECT_NE(status, 0) << run.err;
    }
#endif
}

void build_three_cases(const TempDir& dir) { build_bar(dir, 0, {1, 2, 3}); }

void build_masses(const TempDir& dir) {
    ModelBuilder b(dir.path());
    testsupport::build_point_masses(b, {{1.0, {100, 200, 300}}, {2.0, {400, 500, 600}}});
    b.frequency_options({.modes = 3});
    ASSERT_TRUE(b.write());
}

INSTANTIATE_TEST_SUITE_P(Solvers, SignalAtTheLastStatusWord,
                         ::testing::Values(Completing{"statsolve", "statsolve", build_three_cases,
                                                      formats::db::mas::kRunStatus},
                                           Completing{"freqsolve", "freqsolve", build_masses,
                                                      formats::db::mas::kFreqRunStatus}),
                         [](const ::testing::TestParamInfo<Completing>& i) { return std::string(i.param.name); });

}  // namespace
