// End-to-end tests of coordinate systems whose axes the file holds: axes
// orthonormal up to single-precision rounding are taken orthonormalised, so
// that statsolve and freqsolve give the answers of the exact system; scaled,
// zero and skewed axes, along which a hold would not hold, refuse the run
// with a message naming the system.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "freqsolve_order2_models.h"
#include "freqsolve_run_outcome.h"
#include "testsupport/model_builder.h"
#include "testsupport/results.h"
#include "testsupport/run.h"
#include "testsupport/temp_dir.h"

namespace {

using testsupport::ModelBuilder;
using testsupport::TempDir;
using Vec3 = std::array<double, 3>;
using Axes = std::array<Vec3, 3>;

constexpr int kN = 2;  // a block of 2 x 2 x 2 unit hexahedra
constexpr int kHexType = 45;

const Axes kTurn = freqtest::order2_turned_axes(0.4, -1.1, 2.3);

// R^T v: a vector of the block as built, turned.
Vec3 turn(const Vec3& v) {
    Vec3 w{0, 0, 0};
    for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t j = 0; j < 3; ++j) w[j] += kTurn[i][j] * v[i];
    return w;
}

// The block turned by kTurn, standing in system 1 of type `type` (axes
// `axes`, origin the turned centre of its base): every base node held
// axially (along the system's z), one base corner in all three directions
// and two more along y as well, the top corners pulled (statics) or four
// modes asked for.
void write_block(ModelBuilder& b, int type, const Axes& axes, bool frequency) {
    testsupport::build_hexahedron_block(b, kN);
    for (int k = 0; k <= kN; ++k)
        for (int j = 0; j <= kN; ++j)
            for (int i = 0; i <= kN; ++i) {
                const Vec3 p = turn({double(i), double(j), double(k)});
                b.node(testsupport::block_node(kN, i, j, k), p[0], p[1], p[2]);
            }
    b.group(1, kHexType);
    b.material(1, {.young = 2.0e5, .poisson = 0.3, .density = 7.8e-9});
    b.csys(1, type, axes, turn({1.0, 1.0, 0.0}));
    for (int j = 0; j <= kN; ++j)
        for (int i = 0; i <= kN; ++i) {
            const bool first = i == 0 && j == 0;
            const bool corner = (i == kN && j == kN) || (i == kN && j == 0);
            b.support(testsupport::block_node(kN, i, j, 0), first ? 111 : (corner ? 110 : 100), {0, 0, 0}, 1);
        }
    if (frequency) {
        b.frequency_options({.modes = 4});
        return;
    }
    for (int j : {0, kN})
        for (int i : {0, kN}) b.force(testsupport::block_node(kN, i, j, kN), turn({30.0 * (i + 1), -20.0, -100.0}));
}

Axes scaled(const Axes& a, const Vec3& s) {
    Axes out = a;
    for (std::size_t i = 0; i < 3; ++i)
        for (double& v : out[i]) v *= s[i];
    return out;
}

Axes rounded(const Axes& a) {
    Axes out = a;
    for (Vec3& row : out)
        for (double& v : row) v = freqtest::single_precision(v);
    return out;
}

// Statics: every node's displacements, in node order.
std::vector<double> displacements(int type, const Axes& axes, testsupport::RunResult& run) {
    TempDir dir;
    ModelBuilder b(dir.path());
    write_block(b, type, axes, false);
    if (!b.write()) return {};
    run = testsupport::run_program(testsupport::program_path("statsolve"), {"m"}, "", dir.path());
    std::vector<double> u;
    for (const auto& [node, rec] : testsupport::read_lcd_case(dir.file("m.LCD"), 1))
        u.insert(u.end(), rec.displacement, rec.displacement + 3);
    return u;
}

freqtest::RunOutcome modes(int type, const Axes& axes) {
    TempDir dir;
    ModelBuilder b(dir.path());
    write_block(b, type, axes, true);
    return freqtest::run_outcome(b, dir);
}

struct SystemKind {
    const char* name;
    int type;
};
void PrintTo(const SystemKind& k, std::ostream* os) { *os << k.name; }
const SystemKind kKinds[] = {{"Cartesian", 1}, {"Spherical", 2}, {"Cylindrical", 3}};

class CsysAxes : public ::testing::TestWithParam<SystemKind> {};

// Axes rounded to single precision (off orthonormal by about 1e-7): the
// answers of the exact system.
TEST_P(CsysAxes, AxesRoundedToSinglePrecisionGiveTheExactSystemsAnswers) {
    const int type = GetParam().type;
    testsupport::RunResult exact_run, rounded_run;
    const std::vector<double> exact = displacements(type, kTurn, exact_run);
    const std::vector<double> near = displacements(type, rounded(kTurn), rounded_run);
    ASSERT_EQ(exact_run.exit_code, 0) << exact_run.err;
    ASSERT_EQ(rounded_run.exit_code, 0) << rounded_run.err;
    ASSERT_EQ(near.size(), exact.size());
    double top = 0.0;
    for (double v : exact) top = std::max(top, std::fabs(v));
    ASSERT_GT(top, 0.0);
    for (std::size_t i = 0; i < exact.size(); ++i) EXPECT_NEAR(near[i], exact[i], 1e-5 * top) << "entry " << i;

    const freqtest::RunOutcome f_exact = modes(type, kTurn), f_near = modes(type, rounded(kTurn));
    ASSERT_EQ(f_exact.exit_code, 0) << freqtest::listing(f_exact);
    ASSERT_EQ(f_near.exit_code, 0) << freqtest::listing(f_near);
    ASSERT_EQ(f_near.frequencies.size(), f_exact.frequencies.size());
    for (std::size_t j = 0; j < f_exact.frequencies.size(); ++j)
        EXPECT_NEAR(f_near.frequencies[j], f_exact.frequencies[j], 1e-5 * f_exact.frequencies[j]) << "mode " << j + 1;
}

// Axes that no rounding explains: refused by both programs, naming system 1.
TEST_P(CsysAxes, ScaledZeroAndSkewedAxesAreRefusedNamingTheSystem) {
    const int type = GetParam().type;
    Axes skewed = kTurn;
    for (std::size_t k = 0; k < 3; ++k) skewed[1][k] += 0.01 * kTurn[0][k];
    const struct {
        const char* name;
        Axes axes;
    } cases[] = {{"twice the identity", scaled({{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}, {2, 2, 2})},
                 {"one axis scaled", scaled(kTurn, {1, 1, 1.001})},
                 {"a zero axis", scaled(kTurn, {1, 0, 1})},
                 {"skewed", skewed}};
    const std::string message = "Coordinate system 1 is referenced but its axes are not orthonormal";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::RunResult run;
        displacements(type, c.axes, run);
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
        const freqtest::RunOutcome f = modes(type, c.axes);
        EXPECT_EQ(f.exit_code, 1);
        EXPECT_NE(f.err.find(message), std::string::npos) << freqtest::listing(f);
    }
}

INSTANTIATE_TEST_SUITE_P(Systems, CsysAxes, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<SystemKind>& i) { return std::string(i.param.name); });

}  // namespace
