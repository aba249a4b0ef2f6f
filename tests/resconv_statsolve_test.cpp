// Round trip of translated thermal results: the ".HTO" that resconv writes
// from a thermal result file is read by statsolve as the nodal temperatures
// of a load case, and the stresses match the closed form of a restrained,
// uniformly heated bar (-E alpha T) for the step the load case names.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "testsupport/ansys_result_writer.h"
#include "testsupport/model_builder.h"
#include "testsupport/results.h"
#include "testsupport/run.h"
#include "testsupport/temp_dir.h"

namespace {

using testsupport::TempDir;

struct StepCase {
    const char* name;
    int step;        // step of .HTO the load case takes
    double heating;  // temperature above the reference in that step
};
void PrintTo(const StepCase& c, std::ostream* os) { *os << c.name; }

class ResconvHtoThroughStatsolve : public ::testing::TestWithParam<StepCase> {};

// Two hexahedra along x (nodes 1..12 on a 3 x 2 x 2 grid), held against axial
// movement at both ends, free to expand sideways.
TEST_P(ResconvHtoThroughStatsolve, HeatedBarFixedAtBothEndsTakesTheStepsTemperatures) {
    const StepCase& c = GetParam();
    const double E = 2.0e5, nu = 0.3, alpha = 1.2e-5, ref = 20.0;
    const double heating[2] = {40.0, 100.0};  // sets 1 and 2
    TempDir dir;
    auto id = [](int i, int j, int k) { return 1 + 4 * i + 2 * k + j; };

    // The thermal result file: DOF code 20, one temperature per node and set.
    testsupport::RstFileDescription rth;
    rth.dof_codes = {20};
    for (int n = 1; n <= 12; ++n) rth.node_numbers.push_back(n);
    rth.types = {{1, 70, 8, 8}};
    for (int i = 0; i < 2; ++i)
        rth.elements.push_back({i + 1,
                                1,
                                {id(i, 0, 0), id(i + 1, 0, 0), id(i + 1, 1, 0), id(i, 1, 0), id(i, 0, 1),
                                 id(i + 1, 0, 1), id(i + 1, 1, 1), id(i, 1, 1)}});
    for (double t : heating) {
        testsupport::RstSetDescription set;
        set.nodal.assign(12, ref + t);
        rth.sets.push_back(set);
    }
    ASSERT_TRUE(testsupport::rst_result_image(rth).write(dir.file("m.rth")));
    auto r = testsupport::run_program(testsupport::program_path("resconv"), {"m", "-batch"}, "", dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.err;

    // The same model as a problem database, thermal loads from .HTO.
    testsupport::ModelBuilder b(dir.path());
    b.thermal_loads(ref);
    b.thermal_step(1, c.step);
    for (int i = 0; i <= 2; ++i)
        for (int k = 0; k < 2; ++k)
            for (int j = 0; j < 2; ++j) b.node(static_cast<std::uint32_t>(id(i, j, k)), i, j, k);
    b.group(1, 45);
    b.material(1, {.young = E, .poisson = nu, .expansion = alpha});
    for (std::size_t e = 0; e < 2; ++e)
        b.element(static_cast<std::uint32_t>(e + 1), 1, testsupport::kHexahedronClass,
                  std::vector<int>(rth.elements[e].nodes.begin(), rth.elements[e].nodes.begin() + 8), 1, 1);
    for (int i : {0, 2})
        for (int k = 0; k < 2; ++k)
            for (int j = 0; j < 2; ++j) b.support(static_cast<std::uint32_t>(id(i, j, k)), 1);
    b.support(static_cast<std::uint32_t>(id(0, 0, 0)), 111);
    b.support(static_cast<std::uint32_t>(id(0, 1, 0)), 101);
    ASSERT_TRUE(b.write());
    r = testsupport::run_program(testsupport::program_path("statsolve"), {"m"}, "", dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.err;

    const double s = -E * alpha * c.heating, lateral = (1 + nu) * alpha * c.heating;
    const auto nodes = testsupport::read_lcd_case(dir.file("m.LCD"), 1);
    ASSERT_EQ(nodes.size(), 12u);
    EXPECT_NEAR(nodes.at(static_cast<std::uint32_t>(id(1, 1, 1))).displacement[1], lateral, 1e-10);
    EXPECT_NEAR(nodes.at(static_cast<std::uint32_t>(id(1, 1, 1))).displacement[2], lateral, 1e-10);
    for (std::int32_t e : {1, 2}) {
        const auto w = testsupport::read_ste_record(dir.file("m.STE"), 1, e);
        ASSERT_EQ(w.size(), 29u + 8u * 8u) << e;
        EXPECT_NEAR(w[14], s, 1e-4 * std::fabs(s)) << e;
        for (int k = 1; k < 6; ++k) EXPECT_NEAR(w[static_cast<std::size_t>(14 + k)], 0.0, 1e-4 * std::fabs(s)) << e;
    }
}

INSTANTIATE_TEST_SUITE_P(Steps, ResconvHtoThroughStatsolve,
                         ::testing::Values(StepCase{"FirstSet", 1, 40.0}, StepCase{"SecondSet", 2, 100.0}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
