// End-to-end tests of heatsolve restarts that are refused: after a complete
// transient run of 10 steps, a restart from t = 0.5 that the program refuses
// (results that a float cannot hold, or times the saved steps do not allow,
// or a directory whose slots name another step's records) ends with its
// message and exit code 1 and leaves the temperature result file byte for
// byte as it was.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "formats/hto.h"
#include "testsupport/case_name.h"
#include "testsupport/heat_model.h"
#include "testsupport/run.h"
#include "testsupport/temp_dir.h"

namespace {

using testsupport::HeatModel;
using testsupport::TempDir;

constexpr double kFloatMax = 3.4028234663852886e38;

using Bytes = std::vector<std::uint8_t>;

struct RefusedRestart {
    const char* name;
    std::function<void(HeatModel&)> change;  // what the restart changes
    const char* message;
    std::function<void(Bytes&)> damage = {};  // what is changed in the file before the restart
};

// Makes the slot of step `step` name the block of step `named`.
void point_slot(Bytes& file, int step, int named) {
    formats::HtoSlot slot, other;
    formats::hto_decode_slot(file.data() + formats::hto_slot_offset(static_cast<std::uint64_t>(step)), slot);
    formats::hto_decode_slot(file.data() + formats::hto_slot_offset(static_cast<std::uint64_t>(named)), other);
    slot.first_record = other.first_record;
    formats::hto_encode_slot(slot, file.data() + formats::hto_slot_offset(static_cast<std::uint64_t>(step)));
}

// A bar of 3 hexahedra, conductivity 2, held at 100 degrees at x = 0, from 20
// degrees over 0 to 1 in 10 steps, every step saved.
void build_bar(HeatModel& m) {
    m.material(2.0, 1.5, 1.0);
    m.transient(0.0, 1.0, 0.1, 20.0, false);
    const testsupport::Bar bar = testsupport::build_bar(m, 3, 1.0, false);
    testsupport::fix_station(m, bar, 0.0, 100.0);
}

const RefusedRestart kRefusals[] = {
    {"temperatures_beyond_a_float",
     [](HeatModel& m) {
         // Generation near the largest float in a poor conductor of little
         // capacity: the next step's temperatures are finite doubles that no
         // float holds.
         m.material(0.001, 1e-3, 1e-3);
         for (std::uint32_t e = 1; e <= 3; ++e) m.generation(e, kFloatMax);
     },
     "Improper mesh, properties, or boundary conditions"},
    {"heat_flux_beyond_a_float",
     [](HeatModel& m) {
         // Temperatures stay within the bar's, but conductivity near the
         // largest float makes the saved flux overflow.
         m.flux_output();
         m.material(kFloatMax / 4, 1.5, 1.0);
     },
     "Improper mesh, properties, or boundary conditions"},
    {"start_before_the_first_saved_step", [](HeatModel& m) { m.start_time(0.05); },
     "Cannot restart without results for the starting point"},
    {"final_time_at_the_start", [](HeatModel& m) { m.final_time(0.5); }, "Invalid time interval for the analysis"},
    // The start step's slot names step 1's records: the run would start from
    // step 1's temperatures and write over steps 2 to 4, which it keeps.
    {"start_slot_naming_an_earlier_step", [](HeatModel&) {}, "Cannot restart because previous results are not compatible",
     [](Bytes& f) { point_slot(f, 5, 1); }},
    // A kept step's slot names the next step's records: two steps would name
    // one block.
    {"kept_slot_naming_a_later_step", [](HeatModel&) {}, "Cannot restart because previous results are not compatible",
     [](Bytes& f) { point_slot(f, 3, 4); }},
};

void PrintTo(const RefusedRestart& c, std::ostream* os) { *os << c.name; }

class HeatsolveRefusedRestart : public ::testing::TestWithParam<RefusedRestart> {};

TEST_P(HeatsolveRefusedRestart, LeavesTheResultFileAsItWas) {
    TempDir dir;
    HeatModel m(dir, "m");
    build_bar(m);
    ASSERT_TRUE(m.write());
    const auto whole = testsupport::run_program(testsupport::program_path("heatsolve"), {"m"}, "", dir.path());
    ASSERT_EQ(whole.exit_code, 0) << whole.err;
    Bytes before = testsupport::read_file(dir.file("m.HTO"));
    ASSERT_FALSE(before.empty());
    if (GetParam().damage) {
        GetParam().damage(before);
        ASSERT_TRUE(testsupport::write_file(dir.file("m.HTO"), before));
    }

    m.restart(true);
    m.start_time(0.5);
    GetParam().change(m);
    ASSERT_TRUE(m.write());
    const auto r = testsupport::run_program(testsupport::program_path("heatsolve"), {"m"}, "", dir.path());
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_NE(r.err.find(GetParam().message), std::string::npos) << r.err;
    EXPECT_EQ(testsupport::read_file(dir.file("m.HTO")), before);
}

INSTANTIATE_TEST_SUITE_P(Heatsolve, HeatsolveRefusedRestart, ::testing::ValuesIn(kRefusals), testsupport::NamedCase());

}  // namespace
