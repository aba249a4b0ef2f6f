// A NaN or an infinity in the problem database is a damaged table: the built
// statsolve ends with "File <table> has invalid format" and exit code 1, never
// with "Problem solved" and zero or NaN results. One case per kind of real
// field that the solver reads as data.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "formats/db_schema.h"
#include "testsupport/model_builder.h"
#include "testsupport/run.h"
#include "testsupport/temp_dir.h"

namespace {

using testsupport::ModelBuilder;
namespace db = formats::db;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct BadValue {
    const char* name;
    std::function<void(ModelBuilder&)> damage;
    const char* table;  // extension named in the message
};
void PrintTo(const BadValue& c, std::ostream* os) { *os << c.name; }

class NonFiniteInput : public ::testing::TestWithParam<BadValue> {};

TEST_P(NonFiniteInput, IsAnInvalidTable) {
    const BadValue& c = GetParam();
    testsupport::TempDir dir;
    ModelBuilder b(dir.path());
    testsupport::build_unit_cube(b);
    c.damage(b);
    ASSERT_TRUE(b.write());
    const auto r = testsupport::run_program(testsupport::program_path("statsolve"), {"m"}, "", dir.path());
    EXPECT_EQ(r.exit_code, 1) << r.err;
    const std::string message = std::string("File m") + c.table + " has invalid format";
    EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Problem solved"), std::string::npos) << r.err;
    EXPECT_NE(testsupport::read_text(dir.file("m.OUT")).find(message), std::string::npos);
}

const BadValue kBadValues[] = {
    {"node_coordinate_nan", [](ModelBuilder& b) { b.node(6, 1, kNaN, 1); }, ".NOD"},
    {"node_coordinate_infinite", [](ModelBuilder& b) { b.node(6, -kInf, 0, 1); }, ".NOD"},
    {"prescribed_displacement_nan",
     [](ModelBuilder& b) {
         b.support(2, 111, {0, kNaN, 0});
     },
     ".DSP"},
    {"prescribed_rotation_infinite",
     [](ModelBuilder& b) {
         // A beam node carries rotations: a clamped beam end prescribed with an infinite rotation.
         b.node(9, 0, 0, -1).group(2, 4).real_constants(1, {1.0, 1.0, 1.0, 1.0, 1.0});
         b.element(2, 2, testsupport::kLineClass, {9, 1}, 1, 1);
         b.support(9, 111111, {0, 0, 0}, 0, {0, kInf, 0});
     },
     ".DSP"},
    {"csys_axis_nan",
     [](ModelBuilder& b) {
         b.csys(1, 1, {{{1, 0, 0}, {0, kNaN, 0}, {0, 0, 1}}});
     },
     ".CSY"},
    {"csys_origin_infinite",
     [](ModelBuilder& b) {
         b.csys(1, 3, {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}, {kInf, 0, 0});
     },
     ".CSY"},
    {"gravity_component_nan",
     [](ModelBuilder& b) {
         b.gravity_allowed();
         b.gravity(1, {0, 0, kNaN});
     },
     ".ILC"},
    {"rotation_vector_infinite",
     [](ModelBuilder& b) {
         b.rotation_allowed();
         b.rotation_vector(1, 1, {0, 0, kInf});
     },
     ".ILC"},
    {"material_young_nan", [](ModelBuilder& b) { b.material(1, {.young = kNaN, .poisson = 0.3}); }, ".MAT"},
    {"material_poisson_infinite", [](ModelBuilder& b) { b.material(1, {.young = 2e5, .poisson = kInf}); }, ".MAT"},
    {"real_constant_nan",
     [](ModelBuilder& b) {
         b.real_constants(1, {1.0, kNaN});
     },
     ".RLC"},
    {"nodal_force_nan",
     [](ModelBuilder& b) {
         b.force(7, {0, 0, kNaN});
     },
     ".LOD"},
    {"nodal_moment_infinite",
     [](ModelBuilder& b) {
         b.node(9, 0, 0, -1).group(2, 4).real_constants(1, {1.0, 1.0, 1.0, 1.0, 1.0});
         b.element(2, 2, testsupport::kLineClass, {9, 1}, 1, 1);
         b.moment(9, {kInf, 0, 0});
     },
     ".LOD"},
    {"nodal_temperature_nan",
     [](ModelBuilder& b) {
         b.thermal_loads(0.0);
         b.temperature(6, kNaN);
     },
     ".LOD"},
    {"reference_temperature_infinite",
     [](ModelBuilder& b) {
         b.thermal_loads(kInf);
         b.temperature(6, 20.0);
     },
     ".MAS"},
    {"face_pressure_nan", [](ModelBuilder& b) { b.pressure(1, 5, 4, kNaN); }, ".PSR"},
    {"temperature_curve_point_nan",
     [](ModelBuilder& b) {
         b.temperature_curve(1, {{0, 1}, {10, kNaN}});
         b.material_triplet(1, db::mat::kYoung, 2e5, 1);
     },
     ".ITC"},
};

INSTANTIATE_TEST_SUITE_P(Tables, NonFiniteInput, ::testing::ValuesIn(kBadValues),
                         [](const ::testing::TestParamInfo<BadValue>& i) { return std::string(i.param.name); });

// The same fields unused are not data: an infinite gravity component with
// gravity not allowed, and an infinite reference temperature without thermal
// loads, leave the run as it was: the result files are those of the same
// model without them.
TEST(NonFiniteInput, UnusedFieldsDoNotStopTheRun) {
    auto run = [](bool unused_fields) {
        testsupport::TempDir dir;
        ModelBuilder b(dir.path());
        testsupport::build_unit_cube(b);
        if (unused_fields) {
            b.gravity(1, {0, 0, kInf});
            b.mas_f32(db::mas::kReferenceTemperature, kInf);
        }
        EXPECT_TRUE(b.write());
        const auto r = testsupport::run_program(testsupport::program_path("statsolve"), {"m"}, "", dir.path());
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_NE(r.err.find("Problem solved"), std::string::npos) << r.err;
        return std::vector<std::vector<std::uint8_t>>{testsupport::read_file(dir.file("m.LCD")),
                                                      testsupport::read_file(dir.file("m.STE"))};
    };
    const auto plain = run(false);
    const auto with_unused = run(true);
    ASSERT_FALSE(plain[0].empty());
    ASSERT_FALSE(plain[1].empty());
    EXPECT_EQ(with_unused[0], plain[0]) << "m.LCD";
    EXPECT_EQ(with_unused[1], plain[1]) << "m.STE";
}

}  // namespace
