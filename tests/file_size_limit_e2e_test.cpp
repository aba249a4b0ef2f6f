// End-to-end runs of the solvers under a limit on the size of every file they
// write, as batch schedulers set it (`ulimit -f`), swept from a limit that
// lets nothing be written to one that lets the whole run through. Whatever
// the limit, a run ends either exactly as the run without a limit, or with
// "Error while writing to ..." on standard error and exit code 1: never by a
// signal, never leaving a temporary file, with the master table's status
// word at 2 (a run that did not finish), and with only result files that hold
// complete data: a whole number of the load cases, modes or steps that the
// run without a limit wrote, named by a header that names nothing more, and
// nothing after them. A file that could hold none of them is not left.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "formats/db_schema.h"
#include "formats/endian.h"
#include "formats/hto.h"
#include "formats/lcd.h"
#include "formats/lcm.h"
#include "formats/ste.h"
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

// ---- models

constexpr int kLoadCases = 12;

// Two hexahedra in a row (12 nodes), clamped at x = 0, with kLoadCases
// active load cases pulling the free end in other directions. The second
// element is number 600, so that the element stress file starts with a long
// element table but grows more slowly per case than the nodal results file:
// under a low limit the stress file reaches it first, under a high one the
// nodal file, and both faster than the report.
void build_statics(const TempDir& dir) {
    ModelBuilder b(dir.path());
    for (std::uint32_t n = 1; n <= 12; ++n) b.node(n, (n - 1) / 4, (n - 1) % 2, (n - 1) / 2 % 2);
    b.group(1, 45);
    b.material(1, {.young = 2.0e5, .poisson = 0.3});
    b.element(1, 1, testsupport::kHexahedronClass, {1, 5, 7, 3, 2, 6, 8, 4});
    b.element(600, 1, testsupport::kHexahedronClass, {5, 9, 11, 7, 6, 10, 12, 8});
    for (std::uint32_t n = 1; n <= 4; ++n) b.support(n, 111);
    for (int c = 1; c <= kLoadCases; ++c) {
        b.active(c);
        for (std::uint32_t n = 9; n <= 12; ++n) b.force(n, {1.0, 0.1 * c, -1.0 / c}, c);
    }
    ASSERT_TRUE(b.write());
}

// A hexahedron of 1 x 2 x 4 clamped at z = 0, its six lowest modes: 8 nodes.
void build_frequency(const TempDir& dir) {
    ModelBuilder b(dir.path());
    for (std::uint32_t n = 1; n <= 8; ++n) b.node(n, n % 2, 2.0 * ((n - 1) / 2 % 2), 4.0 * ((n - 1) / 4));
    b.group(1, 45);
    b.material(1, {.young = 2.0e5, .poisson = 0.3, .density = 7.8e-9});
    b.element(1, 1, testsupport::kHexahedronClass, {1, 2, 4, 3, 5, 6, 8, 7});
    for (std::uint32_t n = 1; n <= 4; ++n) b.support(n, 111);
    b.frequency_options({.modes = 6});
    ASSERT_TRUE(b.write());
}

constexpr int kHeatSteps = 5;

// A bar of 3 hexahedra held at 100 degrees at one end, from 20 degrees, for
// kHeatSteps saved steps: 16 nodes.
void build_thermal(const TempDir& dir) {
    testsupport::HeatModel m(dir, "m");
    m.material(2.0, 1.5, 1.0);
    m.transient(0.0, 0.5, 0.5 / kHeatSteps, 20.0, false);
    const testsupport::Bar bar = testsupport::build_bar(m, 3, 1.0, false);
    testsupport::fix_station(m, bar, 0.0, 100.0);
    ASSERT_TRUE(m.write());
}

// ---- result files: each one left by a limited run must be the whole-run
// file cut after its first k cases, modes or steps (k >= 1), with a header
// that names those alone. Each check returns what is wrong, or "".

std::string describe_size(const char* file, std::size_t got, std::int64_t want) {
    std::ostringstream s;
    s << file << " holds " << got << " bytes, its header names " << want;
    return s.str();
}

// .LCD: the load cases 1..k of the whole run, the file ending with case k.
std::string check_lcd(const Bytes& got, const Bytes& whole) {
    if (got.size() < formats::kLcdHeaderBytes || whole.size() < formats::kLcdHeaderBytes) return "m.LCD too short";
    formats::LcdHeader h, w;
    formats::lcd_decode_header(got.data(), h);
    formats::lcd_decode_header(whole.data(), w);
    if (!formats::lcd_file_reusable(got.data(), w.node_count, w.highest_node, static_cast<std::int64_t>(got.size())))
        return "m.LCD is not a file the solver reads back";
    const int k = h.cases_stored;
    if (k < 1) return "m.LCD holds no load case";
    for (int c = 0; c < formats::kLcdSlots; ++c) {
        const formats::LcdSlot want = c < k ? w.slot[c] : formats::LcdSlot{};
        if (h.slot[c].first != want.first || h.slot[c].count != want.count)
            return "m.LCD slot " + std::to_string(c + 1) + " differs";
    }
    const auto end = static_cast<std::size_t>(formats::lcd_record_offset(w.slot[k - 1].first + w.slot[k - 1].count));
    if (got.size() != end) return describe_size("m.LCD", got.size(), static_cast<std::int64_t>(end));
    if (!std::equal(got.begin() + formats::kLcdHeaderBytes, got.end(), whole.begin() + formats::kLcdHeaderBytes))
        return "m.LCD node records differ";
    return "";
}

// .STE: the blocks of load cases 1..k, the element table of the whole run.
std::string check_ste(const Bytes& got, const Bytes& whole) {
    constexpr std::size_t kHead = 4 * formats::kSteHeaderWords;
    if (got.size() < kHead || whole.size() < kHead) return "m.STE too short";
    formats::SteHeader h, w;
    formats::ste_decode_header(got.data(), h);
    formats::ste_decode_header(whole.data(), w);
    const std::int32_t k = h.w[formats::kSteWordCasesStored];
    if (k < 1 || k > w.w[formats::kSteWordCasesStored]) return "m.STE holds " + std::to_string(k) + " load cases";
    // The whole file cut after block k, its header and case table naming k cases.
    const std::int64_t end = formats::ste_data_offset(w) + 4 * std::int64_t{k} * w.w[formats::kSteWordBlockWords];
    if (static_cast<std::int64_t>(got.size()) != end) return describe_size("m.STE", got.size(), end);
    Bytes want(whole.begin(), whole.begin() + end);
    formats::le_put_i32(want.data() + 4 * formats::kSteWordCasesStored, k);
    for (int c = k; c < formats::kSteCaseSlots; ++c) formats::le_put_i32(want.data() + formats::ste_slot_offset(c), 0);
    return got == want ? "" : "m.STE differs from the whole run's first cases";
}

// .LCM: k modes of the whole run, each with its frequency, participation and
// node records, the table sorted by frequency, nothing after the last block.
std::string check_lcm(const std::string& path, const Bytes& got, const std::string& whole_path) {
    const testsupport::LcmFile f = testsupport::read_lcm(path), w = testsupport::read_lcm(whole_path);
    if (!f.read || !w.read) return "m.LCM cannot be read";
    const int k = f.header.modes_stored;
    if (k < 1 || static_cast<std::size_t>(k) != f.slots.size()) return "m.LCM holds no mode";
    const std::int32_t nodes = w.header.node_count;
    if (f.header.node_count != nodes || f.header.highest_node != w.header.highest_node ||
        f.header.rigid_modes != w.header.rigid_modes || f.header.total_mass != w.header.total_mass ||
        f.header.last_record != 81 + k * nodes)
        return "m.LCM header differs";
    const std::int64_t end = formats::lcm_record_offset(82 + k * nodes);
    if (static_cast<std::int64_t>(got.size()) != end) return describe_size("m.LCM", got.size(), end);
    for (int i = 0; i < k; ++i) {
        const testsupport::LcmSlot& s = f.slots[static_cast<std::size_t>(i)];
        if (i > 0 && s.frequency < f.slots[static_cast<std::size_t>(i) - 1].frequency)
            return "m.LCM table out of order";
        auto same = [&](std::size_t j) {
            const testsupport::LcmSlot& o = w.slots[j];
            if (o.frequency != s.frequency || std::memcmp(o.participation, s.participation, sizeof s.participation))
                return false;
            const auto& a = f.modes[static_cast<std::size_t>(i)];
            const auto& b = w.modes[j];
            if (a.size() != b.size() || a.size() != static_cast<std::size_t>(nodes)) return false;
            for (const auto& [n, rec] : a)
                if (!b.count(n) || std::memcmp(rec.value, b.at(n).value, sizeof rec.value)) return false;
            return true;
        };
        bool found = false;
        for (std::size_t j = 0; j < w.slots.size() && !found; ++j) found = same(j);
        if (!found) return "m.LCM mode " + std::to_string(i + 1) + " is not one of the whole run's";
    }
    return "";
}

// .HTO: steps 1..k of the whole run, the file ending with step k.
std::string check_hto(const std::string& path, const Bytes& got, const std::string& whole_path) {
    if (got.size() < formats::kHtoRecordSize) return "m.HTO too short";
    formats::HtoHeader h;
    formats::hto_decode_header(got.data(), h);
    const int k = h.saved_steps;
    if (k < 1 || h.last_step != k) return "m.HTO holds " + std::to_string(k) + " steps";
    const std::uint64_t end =
        formats::hto_record_offset(formats::hto_first_node_record(static_cast<std::uint64_t>(h.slots))) +
        static_cast<std::uint64_t>(k) * static_cast<std::uint64_t>(h.node_count) * formats::kHtoRecordSize;
    if (got.size() != end) return describe_size("m.HTO", got.size(), static_cast<std::int64_t>(end));
    const formats::HtoModelCounts counts{h.node_count, h.highest_node, h.element_count};
    auto step = [&](const std::string& p, int s, std::vector<float>& t) {
        std::FILE* f = std::fopen(p.c_str(), "rb");
        if (!f) return formats::HtoStatus::read_error;
        std::vector<std::uint8_t> present;
        const formats::HtoStatus st = formats::hto_read_step(f, counts, s, t, present);
        std::fclose(f);
        return st;
    };
    for (int s = 1; s <= k; ++s) {
        std::vector<float> a, b;
        if (step(path, s, a) != formats::HtoStatus::ok || step(whole_path, s, b) != formats::HtoStatus::ok || a != b)
            return "m.HTO step " + std::to_string(s) + " differs";
    }
    std::vector<float> none;
    if (step(path, k + 1, none) != formats::HtoStatus::no_step) return "m.HTO names a step it does not hold";
    return "";
}

// ---- the sweep

struct LimitRange {
    std::int64_t first, last, step;  // bytes
};

struct SolverCase {
    const char* name;
    const char* program;
    void (*build)(const TempDir&);
    formats::db::MasField status;
    std::vector<const char*> result_files;
    // The result files whose writing the sweep must see fail. (The nodal
    // masses are written last and are smaller than the temporary file, so
    // a size limit never stops them first.)
    std::vector<const char*> failing_files;
    std::vector<LimitRange> limits;
};

void PrintTo(const SolverCase& c, std::ostream* os) { *os << c.name; }

bool has(const std::string& text, const char* what) { return text.find(what) != std::string::npos; }

// What is wrong with result file `name` of a limited run, or "".
std::string check_result_file(const std::string& name, const TempDir& dir, const TempDir& whole) {
    const std::string path = dir.file(name), whole_path = whole.file(name);
    if (!testsupport::file_exists(path)) return "";
    if (!testsupport::file_exists(whole_path)) return name + " left, but the whole run writes none";
    const Bytes got = testsupport::read_file(path), want = testsupport::read_file(whole_path);
    if (name == "m.LCD") return check_lcd(got, want);
    if (name == "m.STE") return check_ste(got, want);
    if (name == "m.LCM") return check_lcm(path, got, whole_path);
    if (name == "m.HTO") return check_hto(path, got, whole_path);
    // Written in one piece at the end of the run: whole or not at all.
    return got == want ? "" : name + " differs from the whole run's";
}

class FileSizeLimit : public ::testing::TestWithParam<SolverCase> {};

TEST_P(FileSizeLimit, EndsWholeOrWithTheWriteErrorLeavingCompleteFiles) {
    const SolverCase& c = GetParam();
    TempDir whole;
    c.build(whole);
    if (HasFatalFailure()) return;
    const RunResult w = testsupport::run_program(testsupport::program_path(c.program), {"m"}, "", whole.path());
    ASSERT_EQ(w.exit_code, 0) << w.err;

    int complete = 0, failed = 0;
    std::vector<std::string> written_files;  // named by the write errors
    for (const LimitRange& range : c.limits)
        for (std::int64_t limit = range.first; limit <= range.last; limit += range.step) {
            SCOPED_TRACE(std::string(c.program) + " with files limited to " + std::to_string(limit) + " bytes");
            TempDir dir;
            c.build(dir);
            if (HasFatalFailure()) return;
            const RunResult r = testsupport::run_program(testsupport::program_path(c.program), {"m"}, "", dir.path(),
                                                         {}, 120, {}, 0, limit);
            ASSERT_FALSE(r.timed_out);
            ASSERT_EQ(r.signal, 0) << r.err;
            for (const std::string& f : r.files) {
                EXPECT_EQ(f.find(".tmp"), std::string::npos) << f;
            }
            const std::int32_t status = testsupport::read_mas_word(dir.file("m.MAS"), c.status);
            if (r.exit_code == 0) {
                ++complete;
                EXPECT_TRUE(has(r.err, "Problem solved")) << r.err;
                EXPECT_EQ(status, 0);
                for (const char* f : c.result_files)
                    EXPECT_EQ(testsupport::read_file(dir.file(f)), testsupport::read_file(whole.file(f))) << f;
                continue;
            }
            ++failed;
            ASSERT_EQ(r.exit_code, 1) << r.err;
            const std::size_t at = r.err.find("Error while writing to ");
            ASSERT_NE(at, std::string::npos) << r.err;
            const std::string line = r.err.substr(at, r.err.find('\n', at) - at);
            written_files.push_back(line);
            // The status word is a failed run's, unless the master table itself
            // could not take it.
            if (!has(line, "m.MAS")) {
                EXPECT_EQ(status, 2) << line;
            }
            for (const char* f : c.result_files) EXPECT_EQ(check_result_file(f, dir, whole), "") << line;
        }
    // The sweep reaches from runs that fail to runs that complete.
    EXPECT_GT(failed, 0);
    EXPECT_GT(complete, 0);
    // Each result file was among the files whose writing failed.
    for (const char* f : c.failing_files) {
        bool named = false;
        for (const std::string& line : written_files) named = named || has(line, f);
        EXPECT_TRUE(named) << f << " never reached the limit";
    }
}

// Limits: coarse up to the region where the result files grow beyond every
// other file, fine through it.
const SolverCase kSolvers[] = {
    {"statsolve",
     "statsolve",
     build_statics,
     formats::db::mas::kRunStatus,
     {"m.LCD", "m.STE"},
     {"m.LCD", "m.STE"},
     {{1, 7001, 1000}, {7200, 13600, 320}}},
    {"freqsolve",
     "freqsolve",
     build_frequency,
     formats::db::mas::kFreqRunStatus,
     {"m.LCM", "m.DD3"},
     {"m.LCM"},
     {{1, 4001, 1000}, {4400, 8000, 240}}},
    {"heatsolve", "heatsolve", build_thermal, {18, 21}, {"m.HTO"}, {"m.HTO"}, {{1, 48001, 6000}, {48048, 52368, 288}}},
};

INSTANTIATE_TEST_SUITE_P(Solvers, FileSizeLimit, ::testing::ValuesIn(kSolvers),
                         [](const ::testing::TestParamInfo<SolverCase>& i) { return std::string(i.param.name); });

}  // namespace
