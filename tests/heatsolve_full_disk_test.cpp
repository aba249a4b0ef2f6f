// End-to-end tests of heatsolve on a full disk: a transient run whose result
// file can grow only to a given size (a file-size limit in the child) ends
// with the write error and leaves either no result file, when no step was
// complete, or one that the result reader reads with every step its header
// holds and that a restart continues from.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "formats/hto.h"
#include "testsupport/case_name.h"
#include "testsupport/model_builder.h"
#include "testsupport/results.h"
#include "testsupport/run.h"
#include "testsupport/temp_dir.h"

namespace {

using testsupport::ModelBuilder;
using testsupport::TempDir;

constexpr int kElements = 30;
constexpr int kNodes = 2 * (kElements + 1);
constexpr int kSteps = 10;
// A transient run of fewer than 6000 steps has 6000 directory slots.
constexpr std::uint64_t kSlots = 6000;
const std::int64_t kDirectoryEnd = formats::hto_record_offset(formats::hto_first_node_record(kSlots));
constexpr std::int64_t kBlock = std::int64_t{kNodes} * formats::kHtoRecordSize;

// A plane-strain strip along x from 0 to 1, held at 100 at x = 0 and cooled
// by convection at x = 1, from 20, for kSteps steps; `final_time` below 1
// stops it early, `restart` continues from the saved steps.
void build_strip(ModelBuilder& b, double final_time, bool restart) {
    b.group(1, 42, 2);
    for (int i = 0; i <= kElements; ++i) {
        const double x = static_cast<double>(i) / kElements;
        b.node(static_cast<std::uint32_t>(2 * i + 1), x, 0.0, 0.0).node(static_cast<std::uint32_t>(2 * i + 2), x, 0.1, 0.0);
    }
    for (int i = 0; i < kElements; ++i)
        b.element(static_cast<std::uint32_t>(i + 1), 1, testsupport::kQuadrilateralClass,
                  {2 * i + 1, 2 * i + 3, 2 * i + 4, 2 * i + 2});
    b.material(1, {.density = 1.0, .specific_heat = 1.0, .conductivity = 0.2});
    b.temperature(1, 100.0).temperature(2, 100.0);
    b.convection(kElements, 1, 5.0, 0.0);
    b.thermal_options({.transient = true,
                       .start_time = 0.0,
                       .final_time = final_time,
                       .time_increment = 1.0 / kSteps,
                       .initial_temperature = 20.0,
                       .print_interval = 1,
                       .save_interval = 1,
                       .restart = restart});
}

// heatsolve in a child whose files may grow to `limit` bytes: writing past it
// fails as on a full disk (the program does not let the limit's signal end it).
testsupport::RunResult heatsolve_limited(const TempDir& dir, std::int64_t limit) {
    return testsupport::run_program(testsupport::program_path("heatsolve"), {"m"}, "", dir.path(), {}, 120, {}, 0,
                                    limit);
}

testsupport::RunResult heatsolve(const TempDir& dir) {
    return testsupport::run_program(testsupport::program_path("heatsolve"), {"m"}, "", dir.path());
}

// Step `step` of the result file through the project's reader; the status
// and, when it is ok, the temperature per node number.
formats::HtoStatus read_step(const std::string& path, int step, std::map<int, double>* out = nullptr) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return formats::HtoStatus::read_error;
    std::vector<float> t;
    std::vector<std::uint8_t> present;
    const auto st = formats::hto_read_step(f, {kNodes, kNodes, kElements}, step, t, present);
    std::fclose(f);
    if (out && st == formats::HtoStatus::ok)
        for (std::size_t i = 0; i < t.size(); ++i)
            if (present[i]) (*out)[static_cast<int>(i) + 1] = t[i];
    return st;
}

struct FullDiskCase {
    const char* name;
    std::int64_t limit;   // bytes the result file may reach
    int complete_steps;   // steps that fit below the limit
};

void PrintTo(const FullDiskCase& c, std::ostream* os) { *os << c.name; }

class HeatsolveFullDisk : public ::testing::TestWithParam<FullDiskCase> {};

TEST_P(HeatsolveFullDisk, LeavesOnlyCompleteStepsOrNoFile) {
    const FullDiskCase& c = GetParam();
    TempDir whole_dir, dir;
    ModelBuilder whole(whole_dir.path());
    build_strip(whole, 1.0, false);
    ASSERT_TRUE(whole.write());
    const auto w = heatsolve(whole_dir);
    ASSERT_EQ(w.exit_code, 0) << w.err;
    const std::string whole_hto = whole_dir.file("m.HTO");
    ASSERT_EQ(testsupport::read_hto_header(whole_hto).saved_steps, kSteps);

    ModelBuilder b(dir.path());
    build_strip(b, 1.0, false);
    ASSERT_TRUE(b.write());
    const auto r = heatsolve_limited(dir, c.limit);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_NE(r.err.find("Error while writing to file"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("m.HTO"), std::string::npos) << r.err;
    const std::string hto = dir.file("m.HTO");
    if (c.complete_steps == 0) {
        EXPECT_FALSE(testsupport::file_exists(hto));
        return;
    }
    const formats::HtoHeader h = testsupport::read_hto_header(hto);
    ASSERT_EQ(h.record_size, 48);
    EXPECT_EQ(h.saved_steps, c.complete_steps);
    ASSERT_EQ(h.last_step, c.complete_steps);
    for (int s = 1; s <= h.last_step; ++s) {
        std::map<int, double> got, want;
        ASSERT_EQ(read_step(hto, s, &got), formats::HtoStatus::ok) << "step " << s;
        ASSERT_EQ(read_step(whole_hto, s, &want), formats::HtoStatus::ok) << "step " << s;
        EXPECT_EQ(got, want) << "step " << s;
    }
    EXPECT_EQ(read_step(hto, h.last_step + 1), formats::HtoStatus::no_step);

    // A restart goes on from the last complete step to the end of the run.
    build_strip(b, 1.0, true);
    ASSERT_TRUE(b.write());
    const auto again = heatsolve(dir);
    ASSERT_EQ(again.exit_code, 0) << again.err;
    EXPECT_EQ(testsupport::read_hto_header(hto).last_step, kSteps);
    for (int s = 1; s <= kSteps; ++s) {
        std::map<int, double> got, want;
        ASSERT_EQ(read_step(hto, s, &got), formats::HtoStatus::ok) << "step " << s;
        ASSERT_EQ(read_step(whole_hto, s, &want), formats::HtoStatus::ok) << "step " << s;
        ASSERT_EQ(got.size(), want.size()) << "step " << s;
        for (const auto& [id, v] : want) EXPECT_NEAR(got[id], v, 1e-4) << "step " << s << " node " << id;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Heatsolve, HeatsolveFullDisk,
    ::testing::Values(FullDiskCase{"InsideTheDirectory", kDirectoryEnd / 2, 0},
                      FullDiskCase{"InsideTheFirstStep", kDirectoryEnd + kBlock / 2, 0},
                      FullDiskCase{"InsideTheFourthStep", kDirectoryEnd + 3 * kBlock + kBlock / 2, 3}),
    testsupport::NamedCase());

}  // namespace
