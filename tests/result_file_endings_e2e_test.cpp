// End-to-end runs of the solvers ended part-way through the result files they
// update: reruns of statsolve over the complete results of an earlier run of
// the same mesh with other loads (each load case's block written again in
// place) and heatsolve restarts whose new steps overwrite the later steps of
// the earlier run, under a limit on the size of the files they write swept
// through the region they write again; the heatsolve restarts, and freqsolve
// runs that meet their modes out of order, sent a terminating signal at each of
// their result-file writes in place in turn by a preloaded library, which
// holds the writer just after that write; freqsolve's first run and the
// heatsolve restart with every result-file write failing from each of those
// writes on. However a run ends, every load case, mode or step that a result
// file names is wholly one run's (the earlier run's or this run's records,
// never a mix) and lies inside the records its header covers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "formats/endian.h"
#include "formats/hto.h"
#include "formats/lcd.h"
#include "formats/lcm.h"
#include "formats/ste.h"
#include "freqsolve_order2_models.h"
#include "testsupport/heat_model.h"
#include "testsupport/model_builder.h"
#include "testsupport/results.h"
#include "testsupport/run.h"
#include "testsupport/temp_dir.h"

namespace {

using testsupport::ModelBuilder;
using testsupport::RunResult;
using testsupport::TempDir;
using Bytes = std::vector<std::uint8_t>;

bool has(const std::string& text, const char* what) { return text.find(what) != std::string::npos; }

// `n` bytes at `at` of `b`; empty when they are not all in it.
Bytes slice(const Bytes& b, std::int64_t at, std::int64_t n) {
    if (at < 0 || n < 0 || at + n > static_cast<std::int64_t>(b.size())) return {};
    return Bytes(b.begin() + at, b.begin() + at + n);
}

void copy_files(const TempDir& from, const TempDir& to, const std::vector<const char*>& names) {
    for (const char* n : names) ASSERT_TRUE(testsupport::write_file(to.file(n), testsupport::read_file(from.file(n))));
}

// ---- statsolve: a bar of kBar x 1 x 1 hexahedra clamped at x = 0 with
// kCases load cases on its free end; `loads` 0 and 1 pull it in other
// directions. Its results grow faster per case than its report, and beyond
// every other file it writes.

constexpr int kBar = 2, kCases = 12;

void build_statics(const TempDir& dir, int loads, int cases = kCases) {
    ModelBuilder b(dir.path());
    auto node = [](int i, int j, int k) { return 1 + i + (kBar + 1) * (j + 2 * k); };
    for (int k = 0; k <= 1; ++k)
        for (int j = 0; j <= 1; ++j)
            for (int i = 0; i <= kBar; ++i) b.node(static_cast<std::uint32_t>(node(i, j, k)), i, j, k);
    b.group(1, 45);
    b.material(1, {.young = 2.0e5, .poisson = 0.3});
    // The last element is number 600: the element stress file's long
    // element table puts its blocks behind the nodal file's for the first
    // cases and ahead of them for the last, so that a limit stops each.
    for (int i = 0; i < kBar; ++i)
        b.element(static_cast<std::uint32_t>(i + 1 < kBar ? i + 1 : 600), 1, testsupport::kHexahedronClass,
                  {node(i, 0, 0), node(i + 1, 0, 0), node(i + 1, 1, 0), node(i, 1, 0), node(i, 0, 1),
                   node(i + 1, 0, 1), node(i + 1, 1, 1), node(i, 1, 1)});
    for (int k = 0; k <= 1; ++k)
        for (int j = 0; j <= 1; ++j) b.support(static_cast<std::uint32_t>(node(0, j, k)), 111);
    const double s = loads == 0 ? 1.0 : -2.5;
    for (int c = 1; c <= cases; ++c) {
        b.active(c);
        for (int k = 0; k <= 1; ++k)
            for (int j = 0; j <= 1; ++j)
                b.force(static_cast<std::uint32_t>(node(kBar, j, k)), {s, 0.1 * c * s, -s / c}, c);
    }
    ASSERT_TRUE(b.write());
}

// The block of load case c (0-based) of a .LCD, or empty.
Bytes lcd_block(const Bytes& file, int c) {
    if (file.size() < formats::kLcdHeaderBytes) return {};
    formats::LcdHeader h;
    formats::lcd_decode_header(file.data(), h);
    const formats::LcdSlot s = h.slot[c];
    if (s.count <= 0) return {};
    return slice(file, formats::lcd_record_offset(s.first), std::int64_t{s.count} * formats::kLcdRecordSize);
}

// What is wrong with the .LCD `got`: each case it names must be the earlier
// run's (`older`) or this run's (`newer`) records of that case, lie inside
// the records its header covers, and be counted by it.
std::string check_lcd(const Bytes& got, const Bytes& older, const Bytes& newer) {
    if (got.size() < formats::kLcdHeaderBytes) return "m.LCD holds no whole header";
    formats::LcdHeader h, want;
    formats::lcd_decode_header(got.data(), h);
    formats::lcd_decode_header(newer.data(), want);
    if (h.record_size != formats::kLcdRecordSize || h.slot_count != formats::kLcdSlots ||
        h.node_count != want.node_count || h.highest_node != want.highest_node || h.format != formats::kLcdFormat)
        return "m.LCD header words differ";
    int named = 0;
    for (int c = 0; c < formats::kLcdSlots; ++c) {
        const formats::LcdSlot s = h.slot[c];
        if (s.count == 0) {
            if (s.first != 0) return "m.LCD slot " + std::to_string(c + 1) + " names a record but no count";
            continue;
        }
        ++named;
        const std::string which = "m.LCD case " + std::to_string(c + 1);
        if (s.count != h.node_count || s.first < formats::kLcdFirstRecord ||
            std::int64_t{s.first} + s.count > std::int64_t{h.next_record} - 1)
            return which + " lies outside the records its header covers";
        const Bytes block = lcd_block(got, c);
        if (block.empty()) return which + " runs past the end of the file";
        if (block != lcd_block(older, c) && block != lcd_block(newer, c)) return which + " is not one run's";
    }
    if (named != h.cases_stored) return "m.LCD counts " + std::to_string(h.cases_stored) + " cases, names " +
                                        std::to_string(named);
    return "";
}

// The block of load case c (0-based) of a .STE, or empty.
Bytes ste_block(const Bytes& file, int c) {
    constexpr std::int64_t kHead = 4 * formats::kSteHeaderWords;
    if (static_cast<std::int64_t>(file.size()) < formats::ste_slot_offset(formats::kSteCaseSlots)) return {};
    formats::SteHeader h;
    formats::ste_decode_header(file.data(), h);
    const std::int32_t at = formats::le_get_i32(file.data() + formats::ste_slot_offset(c));
    if (at < kHead) return {};
    return slice(file, at, 4 * std::int64_t{h.w[formats::kSteWordBlockWords]});
}

// What is wrong with the .STE `got`: the header and element table of this
// run's model, and each case it names one of its stored blocks holding the
// earlier run's or this run's records of that case.
std::string check_ste(const Bytes& got, const Bytes& older, const Bytes& newer) {
    formats::SteHeader h, want;
    if (got.size() < 4 * formats::kSteHeaderWords) return "m.STE holds no whole header";
    formats::ste_decode_header(got.data(), h);
    formats::ste_decode_header(newer.data(), want);
    for (int k = 0; k < formats::kSteHeaderWords; ++k)
        if (k != formats::kSteWordCasesStored && h.w[k] != want.w[k])
            return "m.STE header word " + std::to_string(k) + " differs";
    const std::int64_t data = formats::ste_data_offset(want);
    if (slice(got, formats::ste_slot_offset(formats::kSteCaseSlots), data - formats::ste_slot_offset(formats::kSteCaseSlots)) !=
        slice(newer, formats::ste_slot_offset(formats::kSteCaseSlots), data - formats::ste_slot_offset(formats::kSteCaseSlots)))
        return "m.STE element table differs";
    const std::int64_t block = 4 * std::int64_t{want.w[formats::kSteWordBlockWords]};
    int named = 0;
    for (int c = 0; c < formats::kSteCaseSlots; ++c) {
        const std::int32_t at = formats::le_get_i32(got.data() + formats::ste_slot_offset(c));
        if (at == 0) continue;
        ++named;
        const std::string which = "m.STE case " + std::to_string(c + 1);
        if (at < data || (at - data) % block != 0 || (at - data) / block >= h.w[formats::kSteWordCasesStored])
            return which + " is not one of the blocks its header counts";
        const Bytes b = ste_block(got, c);
        if (b.empty()) return which + " runs past the end of the file";
        if (b != ste_block(older, c) && b != ste_block(newer, c)) return which + " is not one run's";
    }
    if (named > h.w[formats::kSteWordCasesStored])
        return "m.STE counts " + std::to_string(h.w[formats::kSteWordCasesStored]) + " blocks, names " +
               std::to_string(named) + " cases";
    return "";
}


// ---- heatsolve: a bar of 3 hexahedra (16 nodes) held at one end, 10 steps
// from 0 to 1, every step saved; the restart from t = 0.5 holds the end at
// another temperature, so that its steps 6 to 10 differ from the earlier ones.

void build_thermal(const TempDir& dir, bool restart) {
    testsupport::HeatModel m(dir, "m");
    m.material(2.0, 1.5, 1.0);
    m.transient(0.0, 1.0, 0.1, 20.0, false);
    const testsupport::Bar bar = testsupport::build_bar(m, 3, 1.0, false);
    testsupport::fix_station(m, bar, 0.0, restart ? 250.0 : 100.0);
    if (restart) {
        m.restart(true);
        m.start_time(0.5);
    }
    ASSERT_TRUE(m.write());
}

// The node records of step s (1-based) of a .HTO, or empty.
Bytes hto_step(const Bytes& file, int s) {
    if (file.size() < formats::kHtoRecordSize) return {};
    formats::HtoHeader h;
    formats::hto_decode_header(file.data(), h);
    if (s < 1 || s > h.slots) return {};
    const Bytes slot =
        slice(file, static_cast<std::int64_t>(formats::hto_slot_offset(static_cast<std::uint64_t>(s))),
              static_cast<std::int64_t>(formats::kHtoSlotBytes));
    if (slot.empty()) return {};
    const std::int32_t first = formats::le_get_i32(slot.data());
    if (first <= 0) return {};
    return slice(file, static_cast<std::int64_t>(formats::hto_record_offset(static_cast<std::uint64_t>(first))),
                 std::int64_t{h.node_count} * static_cast<std::int64_t>(formats::kHtoRecordSize));
}

// What is wrong with the .HTO `got`: each step it names is the earlier run's
// or the restart's records of that step. The header names the steps up to
// its last whose slots are filled (a reader takes no step past the last): a
// run that ended between a step's slot and the header that counts it leaves
// a filled slot past the last step, which names nothing.
std::string check_hto(const Bytes& got, const Bytes& older, const Bytes& newer) {
    if (got.size() < formats::kHtoRecordSize) return "m.HTO holds no whole header";
    formats::HtoHeader h, want;
    formats::hto_decode_header(got.data(), h);
    formats::hto_decode_header(newer.data(), want);
    if (h.slots != want.slots || h.node_count != want.node_count) return "m.HTO header differs";
    int named = 0, last = 0;
    for (int s = 1; s <= h.slots; ++s) {
        const Bytes slot =
            slice(got, static_cast<std::int64_t>(formats::hto_slot_offset(static_cast<std::uint64_t>(s))),
                  static_cast<std::int64_t>(formats::kHtoSlotBytes));
        if (slot.empty()) return "m.HTO directory cut short";
        if (formats::le_get_i32(slot.data()) == 0 || s > h.last_step) continue;
        ++named;
        last = s;
        const Bytes step = hto_step(got, s);
        const std::string which = "m.HTO step " + std::to_string(s);
        if (step.empty()) return which + " runs past the end of the file";
        if (step != hto_step(older, s) && step != hto_step(newer, s)) return which + " is not one run's";
    }
    // The header counts the steps the directory names and ends with the last.
    if (named != h.saved_steps || last != h.last_step)
        return "m.HTO header counts " + std::to_string(h.saved_steps) + " steps up to " + std::to_string(h.last_step) +
               ", its directory names " + std::to_string(named) + " up to " + std::to_string(last);
    return "";
}

// ---- reruns over earlier results

// A run that updates the result files of an earlier run of the same mesh:
// `build` writes the earlier run's model (again = false) or the rerun's,
// which writes `blocks` load cases or steps again.
struct Rerun {
    const char* name;
    const char* program;
    void (*build)(const TempDir&, bool again);
    int blocks;
    std::vector<const char*> files;
    // What is wrong with result file `file` (`got`), against the earlier
    // run's and the complete rerun's.
    std::string (*check)(const std::string& file, const Bytes& got, const Bytes& older, const Bytes& newer);
};

void PrintTo(const Rerun& r, std::ostream* os) { *os << r.name; }

std::string check_static_file(const std::string& file, const Bytes& got, const Bytes& older, const Bytes& newer) {
    return file == "m.LCD" ? check_lcd(got, older, newer) : check_ste(got, older, newer);
}

std::string check_thermal_file(const std::string&, const Bytes& got, const Bytes& older, const Bytes& newer) {
    return check_hto(got, older, newer);
}

void build_static_rerun(const TempDir& dir, bool again) { build_statics(dir, again ? 1 : 0); }

const Rerun kStatsolveRerun{"statsolve", "statsolve", build_static_rerun, kCases, {"m.LCD", "m.STE"},
                            check_static_file};
const Rerun kHeatsolveRestart{"heatsolve", "heatsolve", build_thermal, 5, {"m.HTO"}, check_thermal_file};

// The earlier run into `older`, and the rerun over a copy of its results
// into `newer`, both complete; every block the rerun writes again differs
// from the earlier one.
void complete_runs(const Rerun& r, const TempDir& older, const TempDir& newer) {
    r.build(older, false);
    const RunResult a = testsupport::run_program(testsupport::program_path(r.program), {"m"}, "", older.path());
    ASSERT_EQ(a.exit_code, 0) << a.err;
    copy_files(older, newer, r.files);
    r.build(newer, true);
    const RunResult b = testsupport::run_program(testsupport::program_path(r.program), {"m"}, "", newer.path());
    ASSERT_EQ(b.exit_code, 0) << b.err;
    for (const char* f : r.files) {
        const Bytes x = testsupport::read_file(older.file(f)), y = testsupport::read_file(newer.file(f));
        ASSERT_EQ(x.size(), y.size()) << f << ": the rerun writes its blocks in place";
        const std::string name = f;
        for (int c = 0; c < r.blocks; ++c) {
            if (name == "m.LCD") {
                ASSERT_NE(lcd_block(x, c), lcd_block(y, c)) << f;
            }
            if (name == "m.STE") {
                ASSERT_NE(ste_block(x, c), ste_block(y, c)) << f;
            }
            if (name == "m.HTO") {
                ASSERT_NE(hto_step(x, 10 - c), hto_step(y, 10 - c)) << f;
            }
        }
    }
}

// A folder with the earlier run's results and the rerun's model.
void prepare_rerun(const Rerun& r, const TempDir& older, const TempDir& dir) {
    copy_files(older, dir, r.files);
    r.build(dir, true);
}

// The result files a rerun that ended early left in `dir`: every one still
// there and holding only whole cases or steps of one run.
void expect_one_run_each(const Rerun& r, const TempDir& dir, const TempDir& older, const TempDir& newer,
                         const std::string& err) {
    for (const char* f : r.files) {
        ASSERT_TRUE(testsupport::file_exists(dir.file(f))) << f << " " << err;
        EXPECT_EQ(r.check(f, testsupport::read_file(dir.file(f)), testsupport::read_file(older.file(f)),
                          testsupport::read_file(newer.file(f))),
                  "")
            << err;
    }
}

struct LimitSweep {
    Rerun rerun;
    std::int64_t first, last, step;  // file-size limits, bytes
};

// Every limit of a sweep, or every third under the sanitizers, whose runs
// are slower.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kLimitStride = 3;
#else
constexpr int kLimitStride = 1;
#endif

void PrintTo(const LimitSweep& s, std::ostream* os) { *os << s.rerun.name; }

class RerunUnderFileSizeLimit : public ::testing::TestWithParam<LimitSweep> {};

// Whatever the limit, the rerun ends as it does without one or with the
// write error, and each result file names only whole cases or steps of one
// run. The sweep sees the rewrite of every result file cut short.
TEST_P(RerunUnderFileSizeLimit, LeavesEachCaseOrStepWhollyOneRuns) {
    const LimitSweep& sweep = GetParam();
    const Rerun& r = sweep.rerun;
    TempDir older, newer;
    complete_runs(r, older, newer);
    if (HasFatalFailure()) return;
    std::set<std::string> cut_short;
    int complete = 0;
    for (std::int64_t limit = sweep.first; limit <= sweep.last; limit += kLimitStride * sweep.step) {
        SCOPED_TRACE(std::string(r.program) + " with files limited to " + std::to_string(limit) + " bytes");
        TempDir dir;
        prepare_rerun(r, older, dir);
        if (HasFatalFailure()) return;
        const RunResult run = testsupport::run_program(testsupport::program_path(r.program), {"m"}, "", dir.path(),
                                                       {}, 120, {}, 0, limit);
        ASSERT_FALSE(run.timed_out);
        ASSERT_EQ(run.signal, 0) << run.err;
        if (run.exit_code == 0) {
            ++complete;
            for (const char* f : r.files)
                EXPECT_EQ(testsupport::read_file(dir.file(f)), testsupport::read_file(newer.file(f))) << f;
            continue;
        }
        ASSERT_EQ(run.exit_code, 1) << run.err;
        ASSERT_TRUE(has(run.err, "Error while writing to ")) << run.err;
        for (const char* f : r.files)
            if (has(run.err, f)) cut_short.insert(f);
        expect_one_run_each(r, dir, older, newer, run.err);
    }
    EXPECT_GT(complete, 0);
    for (const char* f : r.files) EXPECT_TRUE(cut_short.count(f)) << f << " never reached the limit";
}

INSTANTIATE_TEST_SUITE_P(Reruns, RerunUnderFileSizeLimit,
                         ::testing::Values(LimitSweep{kStatsolveRerun, 7000, 13600, 97},
                                           LimitSweep{kHeatsolveRestart, 50000, 56000, 97}),
                         [](const ::testing::TestParamInfo<LimitSweep>& i) { return std::string(i.param.rerun.name); });

// ---- runs interrupted at result-file writes
//
// The signal comes at one write; the library then holds the writing thread
// just after that write for longer than the ending waits for the streams, so
// that the files are left as that write made them, except where the ending
// waits for the writer to finish what it has begun. A write that only adds to
// the end of a file changes nothing that the file names already, and what it
// leaves behind is what the next write in place finds: only the writes that
// begin inside a file's present bytes (tables, headers, blocks written again)
// are signalled, each in its own run.

#ifdef SIGNAL_WRITE_SHIM
// The ending waits about two seconds for the streams to be flushed and up
// to three for a result-file commit under way: the pause outlasts the first
// and ends within the second.
constexpr const char* kSignalPauseMs = "2500";

// Runs `program` in `dir` under the write-signalling library for the result
// files named by their suffixes `files` (",": "m.LCD,m.STE"): with a
// terminating signal at its `n`-th write to them, or with none for `n` = 0,
// when the kind of each write is logged to `log` instead.
// `more` adds to the library's settings (a write error in place of the
// signal, a stream buffer).
RunResult run_signalled_at(const char* program, const TempDir& dir, const std::string& files, int n,
                           const std::string& log = "", const std::vector<std::string>& more = {}) {
    std::vector<std::string> env = {std::string("LD_PRELOAD=") + SIGNAL_WRITE_SHIM, "SIGNAL_WRITE_FILES=" + files,
                                    "SIGNAL_WRITE_AT=" + std::to_string(n),
                                    std::string("SIGNAL_WRITE_PAUSE_MS=") + kSignalPauseMs};
    if (!log.empty()) env.push_back("SIGNAL_WRITE_LOG=" + log);
    env.insert(env.end(), more.begin(), more.end());
    return testsupport::run_program(testsupport::program_path(program), {"m"}, "", dir.path(), env, 120);
}

// The numbers (from 1) of the writes in place of a complete, unsignalled run
// of `program` in `dir` (with the library's settings `more`), which must end
// as `whole` did: each of `compared` the same.
std::vector<int> writes_in_place(const char* program, const TempDir& dir, const std::string& files,
                                 const TempDir& whole, const std::vector<const char*>& compared,
                                 const std::vector<std::string>& more = {}) {
    const std::string log = dir.file("writes.log");
    const RunResult run = run_signalled_at(program, dir, files, 0, log, more);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    for (const char* f : compared)
        EXPECT_EQ(testsupport::read_file(dir.file(f)), testsupport::read_file(whole.file(f))) << f;
    const Bytes kinds = testsupport::read_file(log);
    std::vector<int> in_place;
    for (std::size_t k = 0; k < kinds.size(); ++k)
        if (kinds[k] == 'p') in_place.push_back(static_cast<int>(k) + 1);
    EXPECT_FALSE(in_place.empty()) << program << " writes nothing in place";
    return in_place;
}

std::string suffixes(const std::vector<const char*>& files) {
    std::string list;
    for (const char* f : files) list += (list.empty() ? "" : ",") + std::string(f);
    return list;
}
#endif

class RerunInterrupted : public ::testing::TestWithParam<Rerun> {};

// Whichever write in place the interrupt comes at, the rerun ends with
// "Terminated by user" and each result file names only whole cases or steps
// of one run.
TEST_P(RerunInterrupted, AtEachWriteLeavesEachCaseOrStepWhollyOneRuns) {
#ifndef SIGNAL_WRITE_SHIM
    GTEST_SKIP() << "no write-signalling library in a sanitizer build (its run-time must be loaded first)";
#else
    const Rerun& r = GetParam();
    TempDir older, newer;
    complete_runs(r, older, newer);
    if (HasFatalFailure()) return;
    std::vector<int> points;
    {
        TempDir dir;
        prepare_rerun(r, older, dir);
        if (HasFatalFailure()) return;
        points = writes_in_place(r.program, dir, suffixes(r.files), newer, r.files);
    }
    for (const int n : points) {
        SCOPED_TRACE(std::string(r.program) + " signalled at result-file write " + std::to_string(n));
        TempDir dir;
        prepare_rerun(r, older, dir);
        if (HasFatalFailure()) return;
        const RunResult run = run_signalled_at(r.program, dir, suffixes(r.files), n);
        ASSERT_FALSE(run.timed_out);
        ASSERT_EQ(run.signal, 0) << run.err;
        ASSERT_EQ(run.exit_code, 1) << run.err;
        EXPECT_TRUE(has(run.err, "Terminated by user")) << run.err;
        expect_one_run_each(r, dir, older, newer, run.err);
    }
#endif
}

// statsolve's interrupted reruns, with blocks longer than a stdio buffer,
// are in result_file_failure_e2e_test.cpp.
INSTANTIATE_TEST_SUITE_P(Reruns, RerunInterrupted, ::testing::Values(kHeatsolveRestart),
                         [](const ::testing::TestParamInfo<Rerun>& i) { return std::string(i.param.name); });

// ---- freqsolve: point masses on ground springs, each direction of each
// node its own motion at sqrt(k / m) / 2 pi, several of them at equal
// frequencies, more of them than the run keeps: the search meets the modes
// out of order, and lower ones found late take the places (and the blocks)
// of higher ones.

// Each node's mass and squared circular frequencies along x, y, z.
struct PointMassModes {
    double mass;
    double w2[3];
};

const std::vector<PointMassModes> kPointMasses = {{0.5, {1300, 900, 250}},
                                                  {1.0, {400, 400, 100}},
                                                  {1.5, {900, 250, 900}},
                                                  {0.5, {1300, 900, 180}},
                                                  {1.0, {400, 400, 2000}}};
constexpr int kKeptModes = 7;

[[maybe_unused]] void build_point_masses(const TempDir& dir) {
    ModelBuilder b(dir.path());
    std::vector<testsupport::PointMass> nodes;
    for (const PointMassModes& p : kPointMasses)
        nodes.push_back({p.mass, {p.mass * p.w2[0], p.mass * p.w2[1], p.mass * p.w2[2]}});
    testsupport::build_point_masses(b, nodes);
    b.frequency_options({.modes = kKeptModes});
    ASSERT_TRUE(b.write());
}

double point_mass_frequency(int node, int axis) {
    constexpr double kPi = 3.14159265358979323846;
    return std::sqrt(kPointMasses[static_cast<std::size_t>(node)].w2[axis]) / (2 * kPi);
}

// What is wrong with the .LCM `got`: every mode its table names lies inside
// the records its header covers, in ascending frequency, and is a true mode
// of the point masses: it moves only along directions of its frequency, and
// two modes of one frequency are orthogonal in the masses.
[[maybe_unused]] std::string check_point_mass_modes(const Bytes& got) {
    const std::int64_t tables = formats::lcm_record_offset(82);
    if (static_cast<std::int64_t>(got.size()) < tables) return "m.LCM holds no whole tables";
    formats::LcmHeader h;
    formats::lcm_decode_header(got.data(), h);
    const std::int32_t nodes = h.w[formats::kLcmWordNodeCount], last = h.w[formats::kLcmWordRecords];
    const std::int32_t stored = h.w[formats::kLcmWordModesStored];
    if (nodes != static_cast<std::int32_t>(kPointMasses.size()) || stored < 0 || stored > kKeptModes)
        return "m.LCM header differs";
    std::vector<std::vector<double>> shapes;  // 3 per node
    std::vector<float> frequencies;
    std::set<std::int32_t> firsts;
    for (std::int32_t m = 0; m < stored; ++m) {
        formats::LcmModeEntry e;
        formats::lcm_decode_mode_entry(got.data() + formats::lcm_mode_entry_offset(m), e);
        const std::string which = "m.LCM mode " + std::to_string(m + 1);
        if (e.first < 82 || e.first + nodes - 1 > last) return which + " lies outside the records its header covers";
        if (!firsts.insert(e.first).second) return which + " shares its block";
        if (m > 0 && e.frequency < frequencies.back()) return which + " is out of order";
        const Bytes block =
            slice(got, formats::lcm_record_offset(e.first), std::int64_t{nodes} * formats::kLcmRecordSize);
        if (block.empty()) return which + " runs past the end of the file";
        std::vector<double> x;
        double largest = 0.0;
        for (std::int32_t r = 0; r < nodes; ++r) {
            formats::LcmNodeRecord rec;
            formats::lcm_decode_node(block.data() + static_cast<std::size_t>(r) * formats::kLcmRecordSize, rec);
            if (rec.node != r + 1) return which + " holds node " + std::to_string(rec.node) + " in its record " +
                                          std::to_string(r + 1);
            for (int a = 0; a < 3; ++a) {
                x.push_back(rec.value[a]);
                largest = std::max(largest, std::fabs(rec.value[a]));
            }
        }
        bool at_its_frequency = false;
        for (int d = 0; d < 3 * nodes; ++d) {
            const double f = point_mass_frequency(d / 3, d % 3);
            if (std::fabs(e.frequency - f) <= 1e-4 * f) {
                at_its_frequency = at_its_frequency || std::fabs(x[static_cast<std::size_t>(d)]) > 0.1 * largest;
            } else if (std::fabs(x[static_cast<std::size_t>(d)]) > 1e-2 * largest) {
                return which + " moves along a direction of another frequency";
            }
        }
        if (!at_its_frequency) return which + " does not move along a direction of its frequency";
        for (std::size_t o = 0; o < shapes.size(); ++o) {
            if (std::fabs(frequencies[o] - e.frequency) > 1e-4 * e.frequency) continue;
            double xy = 0, xx = 0, yy = 0;
            for (int d = 0; d < 3 * nodes; ++d) {
                const double mass = kPointMasses[static_cast<std::size_t>(d / 3)].mass;
                const double a = x[static_cast<std::size_t>(d)], b = shapes[o][static_cast<std::size_t>(d)];
                xy += mass * a * b;
                xx += mass * a * a;
                yy += mass * b * b;
            }
            if (std::fabs(xy) > 1e-2 * std::sqrt(xx * yy)) return which + " repeats mode " + std::to_string(o + 1);
        }
        shapes.push_back(x);
        frequencies.push_back(e.frequency);
    }
    return "";
}

// Whichever write in place the interrupt comes at, freqsolve ends with
// "Terminated by user" and its mode file, when it leaves one, names only true
// modes inside its records; the nodal masses are whole or not there.
TEST(FreqsolveInterrupted, AtEachWriteLeavesOnlyWholeTrueModes) {
#ifndef SIGNAL_WRITE_SHIM
    GTEST_SKIP() << "no write-signalling library in a sanitizer build (its run-time must be loaded first)";
#else
    TempDir whole;
    build_point_masses(whole);
    if (HasFatalFailure()) return;
    const RunResult w = testsupport::run_program(testsupport::program_path("freqsolve"), {"m"}, "", whole.path());
    ASSERT_EQ(w.exit_code, 0) << w.err;
    ASSERT_EQ(check_point_mass_modes(testsupport::read_file(whole.file("m.LCM"))), "");
    std::vector<int> points;
    {
        TempDir dir;
        build_point_masses(dir);
        if (HasFatalFailure()) return;
        points = writes_in_place("freqsolve", dir, ".LCM,.DD3", whole, {"m.LCM", "m.DD3"});
    }
    for (const int n : points) {
        SCOPED_TRACE("freqsolve signalled at result-file write " + std::to_string(n));
        TempDir dir;
        build_point_masses(dir);
        if (HasFatalFailure()) return;
        const RunResult run = run_signalled_at("freqsolve", dir, ".LCM,.DD3", n);
        ASSERT_FALSE(run.timed_out);
        ASSERT_EQ(run.signal, 0) << run.err;
        ASSERT_EQ(run.exit_code, 1) << run.err;
        EXPECT_TRUE(has(run.err, "Terminated by user")) << run.err;
        if (testsupport::file_exists(dir.file("m.LCM"))) {
            EXPECT_EQ(check_point_mass_modes(testsupport::read_file(dir.file("m.LCM"))), "") << run.err;
        }
        if (testsupport::file_exists(dir.file("m.DD3"))) {
            EXPECT_EQ(testsupport::read_file(dir.file("m.DD3")), testsupport::read_file(whole.file("m.DD3")));
        }
    }
#endif
}

// ---- freqsolve: a cantilever of nearly square section, whose bending modes
// come in pairs closer together than the search tells apart: the run
// resolves each pair in its span after the search, and the pair's two
// shapes change together. Whichever of the last writes to the mode file the
// interrupt comes at, every two modes it names are orthogonal in the
// masses (a pair named half resolved and half as found is not: its
// mass-weighted cosine was 0.70).

// The mass-weighted cosine of the largest among the modes of `lcm`, with
// the nodal masses `dd3`.
[[maybe_unused]] double largest_mass_cosine(const testsupport::LcmFile& lcm, const testsupport::Dd3File& dd3) {
    double worst = 0.0;
    for (std::size_t a = 0; a < lcm.modes.size(); ++a)
        for (std::size_t b = a + 1; b < lcm.modes.size(); ++b) {
            double ab = 0, aa = 0, bb = 0;
            for (const auto& [node, values] : dd3.values) {
                const auto ra = lcm.modes[a].find(node), rb = lcm.modes[b].find(node);
                if (ra == lcm.modes[a].end() || rb == lcm.modes[b].end() || values.empty()) continue;
                for (int k = 0; k < 3; ++k) {
                    ab += values[0] * ra->second.value[k] * rb->second.value[k];
                    aa += values[0] * ra->second.value[k] * ra->second.value[k];
                    bb += values[0] * rb->second.value[k] * rb->second.value[k];
                }
            }
            worst = std::max(worst, std::fabs(ab) / std::sqrt(aa * bb));
        }
    return worst;
}

TEST(FreqsolveInterrupted, WhileResolvingClosePairsLeavesOnlyOrthogonalModes) {
#ifndef SIGNAL_WRITE_SHIM
    GTEST_SKIP() << "no write-signalling library in a sanitizer build (its run-time must be loaded first)";
#else
    const freqtest::Order2Model m = freqtest::order2_square_cantilever(freqtest::Order2Kind::hexa20, 1, 1e-4);
    auto build = [&](const TempDir& dir) {
        ModelBuilder b(dir.path());
        freqtest::order2_write(m, b);
        ASSERT_TRUE(b.write());
    };
    TempDir whole;
    build(whole);
    if (HasFatalFailure()) return;
    const std::string log = whole.file("writes.log");
    const RunResult w = run_signalled_at("freqsolve", whole, ".LCM", 0, log);
    ASSERT_EQ(w.exit_code, 0) << w.err;
    const testsupport::Dd3File dd3 = testsupport::read_dd3(whole.file("m.DD3"));
    ASSERT_TRUE(dd3.read);
    const testsupport::LcmFile all = testsupport::read_lcm(whole.file("m.LCM"));
    ASSERT_EQ(all.modes.size(), 6u);
    ASSERT_LT(largest_mass_cosine(all, dd3), 1e-2);
    // The pairs are resolved after the search, with the mode file's last
    // writes: those in place among them, where the file's named modes change.
    const Bytes kinds = testsupport::read_file(log);
    for (std::size_t k = kinds.size() > 8 ? kinds.size() - 8 : 0; k < kinds.size(); ++k) {
        if (kinds[k] != 'p') continue;
        SCOPED_TRACE("freqsolve signalled at mode-file write " + std::to_string(k + 1));
        TempDir dir;
        build(dir);
        if (HasFatalFailure()) return;
        const RunResult run = run_signalled_at("freqsolve", dir, ".LCM", static_cast<int>(k) + 1);
        ASSERT_FALSE(run.timed_out);
        ASSERT_EQ(run.exit_code, 1) << run.err;
        if (!testsupport::file_exists(dir.file("m.LCM"))) continue;
        EXPECT_LT(largest_mass_cosine(testsupport::read_lcm(dir.file("m.LCM")), dd3), 1e-2);
    }
#endif
}

// ---- a device that stays broken: every result-file write from one on fails
// (with the streams' buffers of a disk of 4,096-byte blocks, which split a
// longer range of bytes in two writes), so that whatever a failed commit
// wrote cannot be put back either. freqsolve's first run over its modes
// (each commit of its tables 4,860 bytes) and heatsolve's restart (whose
// first commit stops the directory naming the later steps), at each of their
// writes in place in turn: the run says the error, and what it leaves reads
// whole, every mode or step it names inside the file and one run's, the
// header counting what the directory names.

struct BrokenDevice {
    const char* name;
    const char* program;
    // The complete runs: the earlier one into `older` (none for a first
    // run) and this one into `whole`.
    void (*complete)(const TempDir& older, const TempDir& whole);
    void (*prepare)(const TempDir& older, const TempDir& dir);  // the run's model (and earlier results)
    const char* files;                                          // the result files' suffixes, ","
    int error;                                                  // the error number of the failing writes
    // What is wrong with the results left in `dir`, against the earlier
    // run's (`older`) and the complete run's (`whole`).
    std::string (*check)(const TempDir& dir, const TempDir& older, const TempDir& whole);
};

void PrintTo(const BrokenDevice& b, std::ostream* os) { *os << b.name; }

void prepare_modes(const TempDir&, const TempDir& dir) { build_point_masses(dir); }

void complete_modes(const TempDir&, const TempDir& whole) {
    build_point_masses(whole);
    if (::testing::Test::HasFatalFailure()) return;
    const RunResult w = testsupport::run_program(testsupport::program_path("freqsolve"), {"m"}, "", whole.path());
    ASSERT_EQ(w.exit_code, 0) << w.err;
}

std::string check_modes(const TempDir& dir, const TempDir&, const TempDir&) {
    if (!testsupport::file_exists(dir.file("m.LCM"))) return "";
    return check_point_mass_modes(testsupport::read_file(dir.file("m.LCM")));
}

void complete_restart(const TempDir& older, const TempDir& whole) { complete_runs(kHeatsolveRestart, older, whole); }

void prepare_restart(const TempDir& older, const TempDir& dir) { prepare_rerun(kHeatsolveRestart, older, dir); }

std::string check_restart(const TempDir& dir, const TempDir& older, const TempDir& whole) {
    if (!testsupport::file_exists(dir.file("m.HTO"))) return "m.HTO is gone";
    return check_hto(testsupport::read_file(dir.file("m.HTO")), testsupport::read_file(older.file("m.HTO")),
                     testsupport::read_file(whole.file("m.HTO")));
}

class WritesFailingFromOneOn : public ::testing::TestWithParam<BrokenDevice> {};

TEST_P(WritesFailingFromOneOn, LeaveResultsThatReadWhole) {
#ifndef SIGNAL_WRITE_SHIM
    GTEST_SKIP() << "no write-signalling library in a sanitizer build (its run-time must be loaded first)";
#else
    const BrokenDevice& b = GetParam();
    TempDir older, whole;
    b.complete(older, whole);
    if (HasFatalFailure()) return;
    ASSERT_EQ(b.check(whole, older, whole), "");
    const std::vector<std::string> buffer = {"SIGNAL_WRITE_BUFFER=4096"};
    std::vector<int> points;
    {
        TempDir dir;
        b.prepare(older, dir);
        if (HasFatalFailure()) return;
        points = writes_in_place(b.program, dir, b.files, whole, {}, buffer);
    }
    const std::string said = std::string("Error while writing to file m.") + (b.files + 1);
    int left = 0;  // the failing runs that leave the result file
    for (const int n : points) {
        SCOPED_TRACE(std::string(b.program) + " failing from result-file write " + std::to_string(n) + " on");
        TempDir dir;
        b.prepare(older, dir);
        if (HasFatalFailure()) return;
        const RunResult run =
            run_signalled_at(b.program, dir, b.files, n, "",
                             {buffer[0], "SIGNAL_WRITE_ERROR=all", "SIGNAL_WRITE_ERRNO=" + std::to_string(b.error)});
        ASSERT_FALSE(run.timed_out);
        ASSERT_EQ(run.signal, 0) << run.err;
        ASSERT_EQ(run.exit_code, 1) << run.err;
        EXPECT_TRUE(has(run.err, said.c_str())) << run.err;
        EXPECT_EQ(b.check(dir, older, whole), "") << run.err;
        if (testsupport::file_exists(dir.file(std::string("m") + b.files))) ++left;
    }
    EXPECT_GT(left, 0) << "no failing run leaves m" << b.files;
#endif
}

INSTANTIATE_TEST_SUITE_P(Solvers, WritesFailingFromOneOn,
                         ::testing::Values(BrokenDevice{"freqsolve_modes", "freqsolve", complete_modes, prepare_modes,
                                                        ".LCM", EIO, check_modes},
                                           BrokenDevice{"heatsolve_restart", "heatsolve", complete_restart,
                                                        prepare_restart, ".HTO", ENOSPC, check_restart}),
                         [](const ::testing::TestParamInfo<BrokenDevice>& i) { return std::string(i.param.name); });

}  // namespace
