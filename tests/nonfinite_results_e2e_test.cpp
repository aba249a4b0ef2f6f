// Finite input that no solver can turn into finite results: a load near the
// largest single-precision value, two nodes that nearly coincide, a thickness
// or an area negligible against its element. Every solver ends such a run with
// its message on standard error and exit code 1, and leaves no result file
// that holds an infinity or a NaN.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "formats/hto.h"
#include "formats/lcd.h"
#include "formats/ste.h"
#include "testsupport/heat_model.h"
#include "testsupport/model_builder.h"
#include "testsupport/results.h"
#include "testsupport/run.h"
#include "testsupport/temp_dir.h"

namespace {

using testsupport::HeatModel;
using testsupport::ModelBuilder;
using testsupport::TempDir;

// The largest single-precision value, as a load, and the smallest positive
// one, as an offset or a thickness, and the smallest normal one, as a
// thickness (all exact in the tables' floats).
constexpr double kFloatMax = 3.4028234663852886e38;
constexpr double kFloatTiny = 1.401298464324817e-45;
constexpr double kFloatTinyNormal = 1.1754943508222875e-38;

// ---- result files read back with the project's readers; every value finite

// Every node record of every stored case of ".LCD".
std::string lcd_non_finite(const std::string& path) {
    if (!testsupport::file_exists(path)) return "";
    formats::LcdHeader h;
    testsupport::read_lcd_case(path, 1, &h);
    for (int c = 1; c <= formats::kLcdSlots; ++c) {
        if (h.slot[c - 1].count == 0) continue;
        for (const auto& [node, r] : testsupport::read_lcd_case(path, c)) {
            for (double d : r.displacement)
                if (!std::isfinite(d)) return "displacement of node " + std::to_string(node);
            for (float f : r.force)
                if (!std::isfinite(f)) return "reaction of node " + std::to_string(node);
        }
    }
    return "";
}

// Every element record of every stored case of ".STE".
std::string ste_non_finite(const std::string& path) {
    if (!testsupport::file_exists(path)) return "";
    formats::SteHeader h;
    testsupport::read_ste_record(path, 1, 1, &h);
    for (int c = 1; c <= formats::kSteCaseSlots; ++c)
        for (std::int32_t e = 1; e <= h.w[formats::kSteWordElementTable]; ++e)
            for (float w : testsupport::read_ste_record(path, c, e, &h))
                if (!std::isfinite(w)) return "case " + std::to_string(c) + ", element " + std::to_string(e);
    return "";
}

// Every node record of ".HTO" after its directory.
std::string hto_non_finite(const std::string& path) {
    if (!testsupport::file_exists(path)) return "";
    const std::vector<std::uint8_t> b = testsupport::read_file(path);
    if (b.size() < formats::kHtoRecordSize) return "";
    formats::HtoHeader h;
    formats::hto_decode_header(b.data(), h);
    const std::uint64_t first = formats::hto_first_node_record(static_cast<std::uint64_t>(h.slots));
    for (std::uint64_t at = formats::hto_record_offset(first); at + formats::kHtoRecordSize <= b.size();
         at += formats::kHtoRecordSize) {
        formats::HtoNodeRecord n;
        formats::hto_decode_node(b.data() + at, n);
        const float values[] = {n.flux_x,      n.temperature, n.flux_y, n.gradient[0],
                                n.gradient[1], n.gradient[2], n.flux_z, n.second_value};
        for (float v : values)
            if (!std::isfinite(v)) return "node " + std::to_string(n.node);
    }
    return "";
}

// Every mode's node records of ".LCM".
std::string lcm_non_finite(const std::string& path) {
    if (!testsupport::file_exists(path)) return "";
    const testsupport::LcmFile f = testsupport::read_lcm(path);
    for (const testsupport::LcmSlot& s : f.slots)
        if (!std::isfinite(s.frequency)) return "a frequency";
    for (const auto& mode : f.modes)
        for (const auto& [node, r] : mode)
            for (double v : r.value)
                if (!std::isfinite(v)) return "mode shape at node " + std::to_string(node);
    return "";
}

// Every node's mass and inertia of ".DD3".
std::string dd3_non_finite(const std::string& path) {
    if (!testsupport::file_exists(path)) return "";
    for (const auto& [node, values] : testsupport::read_dd3(path).values)
        for (float v : values)
            if (!std::isfinite(v)) return "mass of node " + std::to_string(node);
    return "";
}

// ---- models

// A unit hexahedron clamped on z = 0, pulled along z at its top nodes by `load`.
void cube(ModelBuilder& b, double load) {
    testsupport::build_unit_cube(b);
    for (std::uint32_t n = 5; n <= 8; ++n) b.force(n, {0, 0, load});
}

// A square plate of 2 x 2 shell quadrilaterals of thickness t, clamped along
// x = 0, loaded across at the far corners.
void plate(ModelBuilder& b, double t) {
    b.group(1, 64);
    b.material(1, {.young = 2.0e5, .poisson = 0.3});
    b.real_constants(1, {t});
    auto id = [](int i, int j) { return static_cast<std::uint32_t>(1 + i + 3 * j); };
    for (int j = 0; j <= 2; ++j)
        for (int i = 0; i <= 2; ++i) {
            b.node(id(i, j), 0.5 * i, 0.5 * j, 0.0);
            if (i == 0) b.support(id(i, j), 111111);
        }
    std::uint32_t e = 1;
    for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 2; ++i)
            b.element(e++, 1, testsupport::kQuadrilateralClass,
                      {static_cast<int>(id(i, j)), static_cast<int>(id(i + 1, j)), static_cast<int>(id(i + 1, j + 1)),
                       static_cast<int>(id(i, j + 1))},
                      1, 1);
    b.force(id(2, 0), {0, 0, 1});
    b.force(id(2, 2), {0, 0, 1});
}

// A square of 2 x 2 plane-stress quadrilaterals of thickness t, held along
// x = 0 and pulled along x at the far edge.
void membrane(ModelBuilder& b, double t) {
    b.group(1, 42, 0);
    b.material(1, {.young = 2.0e5, .poisson = 0.3});
    b.real_constants(1, {t});
    auto id = [](int i, int j) { return static_cast<std::uint32_t>(1 + i + 3 * j); };
    for (int j = 0; j <= 2; ++j)
        for (int i = 0; i <= 2; ++i) {
            b.node(id(i, j), 0.5 * i, 0.5 * j, 0.0);
            if (i == 0) b.support(id(i, j), 11);
            if (i == 2) b.force(id(i, j), {1, 0, 0});
        }
    std::uint32_t e = 1;
    for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 2; ++i)
            b.element(e++, 1, testsupport::kQuadrilateralClass,
                      {static_cast<int>(id(i, j)), static_cast<int>(id(i + 1, j)), static_cast<int>(id(i + 1, j + 1)),
                       static_cast<int>(id(i, j + 1))},
                      1, 1);
}

// Frequency run of the unit cube with a density.
void cube_modes(ModelBuilder& b) {
    testsupport::build_unit_cube(b);
    b.frequency_options({.modes = 1});
}

// A bar of 3 hexahedra with its ends held at 0 and 100 degrees; the fluxes
// are saved with the temperatures.
void heat_bar(HeatModel& m) {
    m.flux_output();
    const testsupport::Bar bar = testsupport::build_bar(m, 3, 3.0, false);
    testsupport::fix_station(m, bar, 0.0, 0.0);
    testsupport::fix_station(m, bar, 3.0, 100.0);
}

// ---- cases

struct NonFiniteCase {
    const char* name;
    const char* program;
    std::function<void(const TempDir&)> build;  // writes the problem "m"
    const char* message;
};

void PrintTo(const NonFiniteCase& c, std::ostream* os) { *os << c.name; }

void statics(const TempDir& dir, const std::function<void(ModelBuilder&)>& f) {
    ModelBuilder b(dir.path());
    f(b);
    ASSERT_TRUE(b.write());
}

const NonFiniteCase kCases[] = {
    {"load_near_the_largest_float", "statsolve",
     [](const TempDir& d) { statics(d, [](ModelBuilder& b) { cube(b, kFloatMax); }); },
     "Improper mesh, properties, or boundary conditions"},
    {"nodes_coinciding_but_for_the_smallest_float", "statsolve",
     [](const TempDir& d) {
         // Node 5 sits on node 1 but for the smallest offset a float holds.
         statics(d, [](ModelBuilder& b) {
             cube(b, 1.0);
             b.node(5, 1, 0, kFloatTiny);
         });
     },
     "Degenerate element 1"},
    {"hexahedron_flattened_to_a_billionth", "statsolve",
     [](const TempDir& d) {
         statics(d, [](ModelBuilder& b) {
             cube(b, 1.0);
             for (std::uint32_t n = 5; n <= 8; ++n) b.node(n, n % 2, (n - 1) / 2 % 2, 1e-13);
         });
     },
     "Degenerate element 1"},
    // The smallest float lies below the normal numbers: the loader refuses
    // it with its set; the smallest normal one reaches the element.
    {"shell_thickness_of_the_smallest_float", "statsolve",
     [](const TempDir& d) { statics(d, [](ModelBuilder& b) { plate(b, kFloatTiny); }); },
     "Invalid value (1.4013e-45) in real constant set 1"},
    {"plane_stress_thickness_of_the_smallest_float", "statsolve",
     [](const TempDir& d) { statics(d, [](ModelBuilder& b) { membrane(b, kFloatTiny); }); },
     "Invalid value (1.4013e-45) in real constant set 1"},
    {"shell_thickness_of_the_smallest_normal_float", "statsolve",
     [](const TempDir& d) { statics(d, [](ModelBuilder& b) { plate(b, kFloatTinyNormal); }); },
     "Zero or negative thickness for element 1"},
    {"plane_stress_thickness_of_the_smallest_normal_float", "statsolve",
     [](const TempDir& d) { statics(d, [](ModelBuilder& b) { membrane(b, kFloatTinyNormal); }); },
     "Zero or negative thickness for element 1"},
    {"shell_corner_coinciding_but_for_the_smallest_float", "statsolve",
     [](const TempDir& d) {
         statics(d, [](ModelBuilder& b) {
             plate(b, 0.01);
             b.node(2, 0, kFloatTiny, 0);  // on node 1
         });
     },
     "Degenerate element 1"},
    {"hexahedron_flattened_to_the_smallest_float_in_a_frequency_run", "freqsolve",
     [](const TempDir& d) {
         statics(d, [](ModelBuilder& b) {
             cube_modes(b);
             for (std::uint32_t n = 5; n <= 8; ++n) b.node(n, n % 2, (n - 1) / 2 % 2, kFloatTiny);
         });
     },
     "Degenerate element 1"},
    {"nodes_coinciding_in_a_thermal_run", "heatsolve",
     [](const TempDir& d) {
         HeatModel m(d, "m");
         heat_bar(m);
         m.node(8, 1.0, 0.0, kFloatTiny);  // node 8 (x = 1, y = 0, z = 1) onto node 5 (x = 1, y = z = 0)
         ASSERT_TRUE(m.write());
     },
     "Degenerate element 1"},
    {"heat_generation_near_the_largest_float", "heatsolve",
     [](const TempDir& d) {
         HeatModel m(d, "m");
         m.material(0.001);
         heat_bar(m);
         for (std::uint32_t e = 1; e <= 3; ++e) m.generation(e, kFloatMax);
         ASSERT_TRUE(m.write());
     },
     "Improper mesh, properties, or boundary conditions"},
};

class NonFiniteResults : public ::testing::TestWithParam<NonFiniteCase> {};

TEST_P(NonFiniteResults, RunIsRefusedAndNoResultHoldsAnInfinityOrANaN) {
    const NonFiniteCase& c = GetParam();
    TempDir dir;
    c.build(dir);
    if (HasFatalFailure()) return;
    const auto r = testsupport::run_program(testsupport::program_path(c.program), {"m"}, "", dir.path());
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Problem solved"), std::string::npos) << r.err;
    EXPECT_EQ(lcd_non_finite(dir.file("m.LCD")), "");
    EXPECT_EQ(ste_non_finite(dir.file("m.STE")), "");
    EXPECT_EQ(hto_non_finite(dir.file("m.HTO")), "");
    EXPECT_EQ(lcm_non_finite(dir.file("m.LCM")), "");
    EXPECT_EQ(dd3_non_finite(dir.file("m.DD3")), "");
}

INSTANTIATE_TEST_SUITE_P(Runs, NonFiniteResults, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<NonFiniteCase>& i) { return std::string(i.param.name); });

// Thin elements of real models are far above the rules' bounds: they solve,
// with finite results.
struct ThinCase {
    const char* name;
    std::function<void(ModelBuilder&)> build;
};

void PrintTo(const ThinCase& c, std::ostream* os) { *os << c.name; }

const ThinCase kThinCases[] = {
    {"hexahedron_a_millionth_thick",
     [](ModelBuilder& b) {
         cube(b, 1.0);
         for (std::uint32_t n = 5; n <= 8; ++n) b.node(n, n % 2, (n - 1) / 2 % 2, 1e-6);
     }},
    {"shell_a_millionth_of_its_size_thick", [](ModelBuilder& b) { plate(b, 5e-7); }},
    {"plane_stress_a_millionth_of_its_size_thick", [](ModelBuilder& b) { membrane(b, 5e-7); }},
};

class ThinElements : public ::testing::TestWithParam<ThinCase> {};

TEST_P(ThinElements, Solve) {
    TempDir dir;
    ModelBuilder b(dir.path());
    GetParam().build(b);
    ASSERT_TRUE(b.write());
    const auto r = testsupport::run_program(testsupport::program_path("statsolve"), {"m"}, "", dir.path());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(testsupport::read_lcd_case(dir.file("m.LCD"), 1).empty(), false);
    EXPECT_EQ(lcd_non_finite(dir.file("m.LCD")), "");
    EXPECT_EQ(ste_non_finite(dir.file("m.STE")), "");
}

INSTANTIATE_TEST_SUITE_P(Runs, ThinElements, ::testing::ValuesIn(kThinCases),
                         [](const ::testing::TestParamInfo<ThinCase>& i) { return std::string(i.param.name); });

}  // namespace
