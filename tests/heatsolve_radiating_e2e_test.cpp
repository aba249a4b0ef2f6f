// End-to-end tests of heatsolve on steady nonlinear models that hold a
// temperature: a thin foil radiating to deep space from both faces against
// ccx on the same mesh, a slender needle radiating at its end (the field is
// linear, its end temperature the root of the end's heat balance) or cooled
// there by a film on a temperature curve, and plates heated uniformly that
// radiate at their edge's temperature (the answer is that temperature
// everywhere). The first Newton-Raphson iterate of such a run is far from
// its answer; the run is judged on the field it converges to.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "formats/db_schema.h"
#include "testsupport/ccx_writer.h"
#include "testsupport/heat_model.h"
#include "testsupport/results.h"
#include "testsupport/run.h"
#include "testsupport/temp_dir.h"

namespace {

using testsupport::HeatModel;
using testsupport::TempDir;

constexpr double kSigma = 5.67032e-08;

testsupport::RunResult heatsolve(const TempDir& dir) {
    return testsupport::run_program(testsupport::program_path("heatsolve"), {"h"}, "", dir.path());
}

// A box of nx x ny x nz eight-node bricks, lx x ly x lz, written to the
// model and to the peer's model alike. Faces (0-based) of the model's brick:
// 0 y = 0, 1 x high, 2 y high, 3 x = 0, 4 z = 0, 5 z high; the peer's S3,
// S4, S5, S6, S1, S2.
struct Box {
    int nx, ny, nz;
    std::map<int, std::array<double, 3>> at;  // node -> position (as the database holds it)
    int elements = 0;
    int id(int i, int j, int l) const { return 1 + i + (nx + 1) * (j + (ny + 1) * l); }
    int element(int i, int j, int l) const { return 1 + i + nx * (j + ny * l); }
};
constexpr int kPeerFace[6] = {3, 4, 5, 6, 1, 2};

Box build_box(HeatModel& m, testsupport::CcxHeatModel& cm, int nx, int ny, int nz, double lx, double ly, double lz) {
    Box b{nx, ny, nz, {}, 0};
    m.group(1, 45);
    for (int l = 0; l <= nz; ++l)
        for (int j = 0; j <= ny; ++j)
            for (int i = 0; i <= nx; ++i) {
                const double x = static_cast<float>(lx * i / nx), y = static_cast<float>(ly * j / ny),
                             z = static_cast<float>(lz * l / nz);
                m.node(static_cast<std::uint32_t>(b.id(i, j, l)), x, y, z);
                cm.nodes.push_back({b.id(i, j, l), x, y, z});
                b.at[b.id(i, j, l)] = {x, y, z};
            }
    for (int l = 0; l < nz; ++l)
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i) {
                const std::vector<int> v = {
                    b.id(i, j, l),     b.id(i + 1, j, l),     b.id(i + 1, j + 1, l),     b.id(i, j + 1, l),
                    b.id(i, j, l + 1), b.id(i + 1, j, l + 1), b.id(i + 1, j + 1, l + 1), b.id(i, j + 1, l + 1)};
                m.element(static_cast<std::uint32_t>(b.element(i, j, l)), v);
                cm.hexas.push_back({b.element(i, j, l), v});
                ++b.elements;
            }
    return b;
}

void radiate(HeatModel& m, testsupport::CcxHeatModel& cm, int e, int face, double emissivity, double ambient) {
    m.radiation(static_cast<std::uint32_t>(e), face, emissivity, ambient);
    cm.radiation.push_back({e, kPeerFace[face], static_cast<float>(emissivity), static_cast<float>(ambient)});
}

void hold(HeatModel& m, testsupport::CcxHeatModel& cm, int node, double t) {
    m.fixed(static_cast<std::uint32_t>(node), t);
    cm.fixed.push_back({node, t});
}

std::map<int, double> solved_field(const HeatModel& m, const Box& b) {
    const int nodes = static_cast<int>(b.at.size());
    const auto t = testsupport::read_hto_step(m.path(".HTO"), nodes, nodes, b.elements, 1);
    std::map<int, double> out;
    for (const auto& [n, v] : t) out[static_cast<int>(n)] = v;
    return out;
}

// ---------------------------------------------------------------------------
// An aluminium foil 1 m square (k = 237), 0.02 or 0.03 mm thick, in 10 x 10
// x 1 bricks of 5,000:1 or 3,333:1, its edge x = 0 held at 400 K, both faces
// radiating to 4 K: the first iterate is nearly uniform at 400 K, the
// converged field falls to about 110 K across the foil. Against ccx on the
// same mesh, to 1e-5 of the range.
class HeatFoil : public ::testing::TestWithParam<double> {};

TEST_P(HeatFoil, MatchesCcx) {
    TESTSUPPORT_REQUIRE_PEER("ccx");
    const double thickness = GetParam();
    TempDir dir;
    HeatModel m(dir);
    testsupport::CcxHeatModel cm;
    m.material(237.0);
    cm.k = 237.0;
    m.steady(0, 1e-9);
    const Box b = build_box(m, cm, 10, 10, 1, 1.0, 1.0, thickness);
    for (int l = 0; l <= 1; ++l)
        for (int j = 0; j <= 10; ++j) hold(m, cm, b.id(0, j, l), 400.0);
    for (int j = 0; j < 10; ++j)
        for (int i = 0; i < 10; ++i)
            for (int face : {4, 5}) radiate(m, cm, b.element(i, j, 0), face, 0.9, 4.0);
    ASSERT_TRUE(m.write());
    const auto r = heatsolve(dir);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto t = solved_field(m, b);
    ASSERT_TRUE(testsupport::write_text(dir.file("peer.inp"), testsupport::ccx_heat_deck(cm)));
    const auto pr = testsupport::run_program(testsupport::find_on_path("ccx"), {"peer"}, "", dir.path());
    ASSERT_EQ(pr.exit_code, 0) << pr.out << pr.err;
    const auto peer = testsupport::ccx_read_temperatures(testsupport::read_text(dir.file("peer.dat")));
    ASSERT_EQ(peer.size(), b.at.size());
    double lo = HUGE_VAL, hi = -HUGE_VAL;
    for (const auto& [n, v] : peer) lo = std::min(lo, v), hi = std::max(hi, v);
    ASSERT_GT(hi - lo, 100.0);
    for (const auto& [n, v] : peer) EXPECT_NEAR(t.at(n), v, 1e-5 * (hi - lo)) << "node " << n;
}

INSTANTIATE_TEST_SUITE_P(Thicknesses, HeatFoil, ::testing::Values(2e-5, 3e-5), [](const auto& info) {
    return info.param < 2.5e-5 ? std::string("TwoHundredthsOfAMillimetre")
                               : std::string("ThreeHundredthsOfAMillimetre");
});

// ---------------------------------------------------------------------------
// A needle 1 m long of 6 bricks, 1/32,768 m square, held at 800 K at x = 0,
// its end x = 1 radiating to 300 K, k set so that the end's balance
// k (800 - T_L) = eps sigma (T_L^4 - 300^4) has T_L = 700: T = 800 - 100 x
// on any mesh (computed from the values as the database holds them).
TEST(HeatNeedle, RadiatingEndMeetsTheLinearField) {
    const double eps = 0.8, Ta = 300.0, T0 = 800.0;
    const double k = static_cast<float>(eps * kSigma * (std::pow(700.0, 4) - std::pow(Ta, 4)) / 100.0);
    const double a = 1.0 / 32768.0;
    TempDir dir;
    HeatModel m(dir);
    testsupport::CcxHeatModel cm;
    m.material(k);
    m.steady(0, 1e-7);
    const Box b = build_box(m, cm, 6, 1, 1, 1.0, a, a);
    for (int l = 0; l <= 1; ++l)
        for (int j = 0; j <= 1; ++j) hold(m, cm, b.id(0, j, l), T0);
    radiate(m, cm, b.element(5, 0, 0), 1, eps, Ta);
    ASSERT_TRUE(m.write());
    const auto r = heatsolve(dir);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const double e = static_cast<float>(eps), area = static_cast<double>(static_cast<float>(a)) * static_cast<float>(a);
    double TL = 700.0;
    for (int i = 0; i < 50; ++i) {
        const double f = k * area * (T0 - TL) - e * kSigma * area * (std::pow(TL, 4) - std::pow(Ta, 4));
        const double df = -k * area - 4.0 * e * kSigma * area * std::pow(TL, 3);
        TL -= f / df;
    }
    ASSERT_NEAR(TL, 700.0, 1e-3);
    const auto t = solved_field(m, b);
    for (const auto& [n, p] : b.at)
        EXPECT_NEAR(t.at(n), T0 + (TL - T0) * p[0], 1e-5 * (T0 - TL)) << "node " << n << " at x = " << p[0];
}

// The same needle with a film at its end in place of radiation, whose
// coefficient follows a temperature curve: a millionth of it below 400 K,
// all of it (k / 4, so that T = 800 - 100 x) from 400 K on, the curve read
// at the mean of the face and the ambient. The first iterate, solved with
// the face at 0, has the film's millionth: nearly uniform at 800 K, a
// range of some 1e-4 K, which the rounding of the needle's conductances
// times its level would move by more than that range. The answer is judged,
// not that iterate.
TEST(HeatNeedle, FilmOnATemperatureCurveIsJudgedOnItsAnswer) {
    const double k = 50.0, a = 1.0 / 32768.0, T0 = 800.0, Ta = 300.0;
    TempDir dir;
    HeatModel m(dir);
    testsupport::CcxHeatModel cm;
    m.material(k);
    m.steady(0, 1e-7);
    const Box b = build_box(m, cm, 6, 1, 1, 1.0, a, a);
    for (int l = 0; l <= 1; ++l)
        for (int j = 0; j <= 1; ++j) hold(m, cm, b.id(0, j, l), T0);
    m.convection(static_cast<std::uint32_t>(b.element(5, 0, 0)), 1, k / 4.0, Ta);
    m.table(formats::db::kEpr)
        .set_i32(static_cast<std::uint32_t>(b.element(5, 0, 0)), formats::db::epr::kFilmCurve + 1, 1);
    m.temperature_curve(1, {{0.0, 1e-6}, {399.0, 1e-6}, {400.0, 1.0}, {5000.0, 1.0}});
    ASSERT_TRUE(m.write());
    const auto r = heatsolve(dir);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto t = solved_field(m, b);
    for (const auto& [n, p] : b.at)
        EXPECT_NEAR(t.at(n), T0 - 100.0 * p[0], 1e-5 * 100.0) << "node " << n << " at x = " << p[0];
}

// ---------------------------------------------------------------------------
// A plate 1 m square (k = 20) of 4 x 4 x 1 bricks with uniform generation,
// both faces radiating to 300 K, its edge held at the temperature at which
// the generation equals what the faces radiate: q t = 2 eps sigma (T^4 -
// 300^4). The answer is that temperature everywhere. The system at T = 0
// holds nearly nothing by radiation: its field, the conduction's alone, is
// some 1e5 to 1e6 K at the middle.
struct PlateCase {
    std::string name;
    double thickness;
    double held;  // kelvin
    double emissivity;
};
void PrintTo(const PlateCase& c, std::ostream* os) { *os << c.name; }
class HeatedRadiatingPlate : public ::testing::TestWithParam<PlateCase> {};

TEST_P(HeatedRadiatingPlate, ConvergesToTheEdgeTemperature) {
    const PlateCase& c = GetParam();
    const double Ta = 300.0;
    TempDir dir;
    HeatModel m(dir);
    testsupport::CcxHeatModel cm;
    m.material(20.0);
    m.steady(0, 1e-6);
    const int n = 4;
    const Box b = build_box(m, cm, n, n, 1, 1.0, 1.0, c.thickness);
    // The balance of the values as the database holds them.
    const double t = static_cast<float>(c.thickness), eps = static_cast<float>(c.emissivity);
    const double q = static_cast<float>(2.0 * eps * kSigma * (std::pow(c.held, 4) - std::pow(Ta, 4)) / t);
    const double T = std::pow(q * t / (2.0 * eps * kSigma) + std::pow(Ta, 4), 0.25);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            m.generation(static_cast<std::uint32_t>(b.element(i, j, 0)), q);
            for (int face : {4, 5}) radiate(m, cm, b.element(i, j, 0), face, eps, Ta);
        }
    for (int l = 0; l <= 1; ++l)
        for (int j = 0; j <= n; ++j)
            for (int i = 0; i <= n; ++i)
                if (i == 0 || j == 0 || i == n || j == n) hold(m, cm, b.id(i, j, l), T);
    ASSERT_TRUE(m.write());
    const auto r = heatsolve(dir);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto field = solved_field(m, b);
    for (const auto& [node, v] : field) EXPECT_NEAR(v, T, 1e-6 * T) << "node " << node;
}

INSTANTIATE_TEST_SUITE_P(Plates, HeatedRadiatingPlate,
                         ::testing::Values(PlateCase{"TwoMillimetresAt1500K", 2e-3, 1500.0, 0.8},
                                           PlateCase{"TwoMillimetresAt600K", 2e-3, 600.0, 0.8},
                                           PlateCase{"TwoMillimetresAt1500KDull", 2e-3, 1500.0, 0.1},
                                           PlateCase{"HalfAMillimetreAt1500K", 5e-4, 1500.0, 0.8},
                                           PlateCase{"TenthOfAMillimetreAt1000K", 1e-4, 1000.0, 0.5},
                                           PlateCase{"FiveMillimetresAt400K", 5e-3, 400.0, 0.3}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
