// End-to-end tests of freqsolve on what double precision resolves, each run
// held to the dense solution of the same lumped model. Bodies held only by
// springs to ground far softer than the bodies themselves: a stocky block
// of 10-node tetrahedra, a plate of 20-node bricks 50 times thinner than
// wide and a plate of 15-node wedges 200 times thinner than wide (regular,
// and with their interior nodes moved), each on springs at its four bottom
// corners whose lowest mounting frequency lies 1e-2 to 1e-12 of the body's
// first elastic one, and a braced tower of bars on one-node springs 1e-10
// and 4e-12 as stiff as its bars. Each row names its outcome: solved, every
// stored frequency within 1e-4 (the stiffness product taken apart at the
// body's rigid motions, and the factors grounded and balanced on a mounting
// they cannot read, resolve the mounting's modes far below the rounding of
// the body's stiffness: every body down to 1e-8), or refused with a message
// that says why, leaving no mode file (the plates at 1e-12, whose mounting
// lies within the rounding of the product taken apart). Clamped,
// corner-held and free plates of tetrahedra, wedges and bricks 5500 to
// 30,000 times thinner than long, solved against the dense solution in
// quadruple precision.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "freqsolve_block_beams.h"
#include "freqsolve_dense_eigen.h"
#include "freqsolve_order2_models.h"
#include "testsupport/model_builder.h"

namespace {

using freqtest::Matrix;
using freqtest::Order2Kind;
using freqtest::Order2Model;
using testsupport::ModelBuilder;

constexpr double kTolerance = 1e-4;
constexpr const char* kTooSoft = "too soft against the rounding of its stiffness";

// The body's four bottom corners (z = 0 at the ends of x and y).
std::vector<int> bottom_corners(const Order2Model& m) {
    double hx = 0.0, hy = 0.0;
    for (const auto& p : m.nodes) {
        hx = std::max(hx, p[0]);
        hy = std::max(hy, p[1]);
    }
    std::vector<int> out;
    for (std::size_t i = 0; i < m.nodes.size(); ++i) {
        const auto& p = m.nodes[i];
        if (p[2] == 0.0 && (p[0] == 0.0 || p[0] == hx) && (p[1] == 0.0 || p[1] == hy))
            out.push_back(static_cast<int>(i + 1));
    }
    return out;
}

enum class Body {
    stocky_tetra_block,
    brick_plate_50,
    wedge_plate_200,
    moved_tetra_block,
    moved_brick_plate_50,
    moved_wedge_plate_200
};

const char* body_name(Body b) {
    switch (b) {
    case Body::stocky_tetra_block: return "StockyTetraBlock";
    case Body::brick_plate_50: return "BrickPlate50";
    case Body::wedge_plate_200: return "WedgePlate200";
    case Body::moved_tetra_block: return "MovedTetraBlock";
    case Body::moved_brick_plate_50: return "MovedBrickPlate50";
    case Body::moved_wedge_plate_200: return "MovedWedgePlate200";
    }
    return "?";
}

// The moved bodies: 2 x 2 x 2 cells of the block and 3 x 3 cells of the
// plates, their interior corner nodes moved in the plane by up to 0.3 and
// 0.35 of a cell.
Order2Model free_body(Body b) {
    Order2Model m;
    std::mt19937 rng(7u + static_cast<unsigned>(b));
    switch (b) {
    case Body::stocky_tetra_block:
        m = freqtest::order2_block(Order2Kind::tetra10, 1, 1, 1, 1.0, 0.8, 0.6);
        break;
    case Body::brick_plate_50: m = freqtest::order2_block(Order2Kind::hexa20, 2, 2, 1, 1.0, 0.8, 0.016); break;
    case Body::wedge_plate_200: m = freqtest::order2_block(Order2Kind::wedge15, 2, 2, 1, 1.0, 0.8, 0.004); break;
    case Body::moved_tetra_block:
        m = freqtest::order2_block(Order2Kind::tetra10, 2, 2, 2, 1.0, 0.8, 0.6);
        freqtest::order2_perturb_plate(m, rng, 0.3, 0.5, 0.4);
        break;
    case Body::moved_brick_plate_50:
        m = freqtest::order2_block(Order2Kind::hexa20, 3, 3, 1, 1.0, 0.8, 0.016);
        freqtest::order2_perturb_plate(m, rng, 0.35, 1.0 / 3, 0.8 / 3);
        break;
    case Body::moved_wedge_plate_200:
        m = freqtest::order2_block(Order2Kind::wedge15, 3, 3, 1, 1.0, 0.8, 0.004);
        freqtest::order2_perturb_plate(m, rng, 0.35, 1.0 / 3, 0.8 / 3);
        break;
    }
    m.poisson = 0.3;
    m.modes = 8;
    return m;
}

// The body on springs along x, y and z at its bottom corners, their
// stiffness putting the lowest mounting frequency `share` of the first
// elastic one; the exact frequencies in `want` (the six mounting modes
// first). The elastic modes and a mounting at 1e-3 and above are the dense
// solution of the whole model in extended precision; a softer mounting is
// the rigid body's on its springs (the body's stiffness moves it by some
// share^2).
Order2Model mounted_body(Body b, double share, std::vector<double>& want) {
    Order2Model m = free_body(b);
    m.rigid_modes = 0;
    const std::vector<int> corners = bottom_corners(m);
    for (int node : corners)
        for (int axis = 0; axis < 3; ++axis) m.springs.push_back({node, axis, 1.0});
    Order2Model free = free_body(b);
    free.rigid_modes = 6;
    const double first_elastic = freqtest::order2_frequencies_extended(free).at(6);
    const double unit_low = freqtest::rigid_mounting_frequencies(m).at(0);
    const double k = std::pow(share * first_elastic / unit_low, 2);
    for (freqtest::Order2Spring& sp : m.springs) sp.k = k;
    want = freqtest::order2_frequencies_extended(m);
    if (share < 1e-3) {
        const std::vector<double> rigid = freqtest::rigid_mounting_frequencies(m);
        std::copy(rigid.begin(), rigid.end(), want.begin());
    }
    return m;
}

std::string listed(const std::vector<double>& f, std::size_t n) {
    std::ostringstream s;
    s.precision(10);
    for (std::size_t k = 0; k < std::min(n, f.size()); ++k) s << " " << f[k];
    return s.str();
}

// Empty when the run gave `want` (its first modes) to the tolerance.
std::string wrong_modes(const freqtest::ModesRun& r, const std::vector<double>& want, std::size_t wanted) {
    std::ostringstream s;
    if (r.frequencies.size() != wanted) s << "stored " << r.frequencies.size() << " modes of " << wanted << "; ";
    for (std::size_t k = 0; k < std::min(wanted, r.frequencies.size()); ++k)
        if (!(std::fabs(r.frequencies[k] - want[k]) <= kTolerance * want[k]))
            s << "mode " << k + 1 << " " << r.frequencies[k] << " Hz, exact " << want[k] << "; ";
    if (s.str().empty()) return "";
    return s.str() + "\n  stored:" + listed(r.frequencies, wanted) + "\n  exact: " + listed(want, wanted);
}

// A refusal of a mounting that rounding hides says why: the springs are
// too soft for the stiffness's rounding, or the modes lie beyond the
// precision the run can resolve.
bool says_why(const std::string& err) {
    return err.find(kTooSoft) != std::string::npos ||
           err.find("beyond the precision the run can resolve") != std::string::npos;
}

enum class Outcome { solved, refused };

struct MountCase {
    Body body;
    double share;
    Outcome outcome;
};

void PrintTo(const MountCase& c, std::ostream* os) {
    *os << body_name(c.body) << " share " << c.share << (c.outcome == Outcome::solved ? " solved" : " refused");
}

class FreqsolveSoftMounting : public ::testing::TestWithParam<MountCase> {};

TEST_P(FreqsolveSoftMounting, SolvedRightOrRefusedSayingWhy) {
    const MountCase& c = GetParam();
    std::vector<double> want;
    const Order2Model m = mounted_body(c.body, c.share, want);
    ASSERT_GE(want.size(), static_cast<std::size_t>(m.modes));
    // The mounting lies where it was put.
    ASSERT_NEAR(want[0], c.share * want[6], 1e-3 * c.share * want[6]);
    const freqtest::ModesRun r = freqtest::run_modes([&](ModelBuilder& b) { freqtest::order2_write(m, b); });
    if (c.outcome == Outcome::solved) {
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.rigid, 0);
        EXPECT_EQ(wrong_modes(r, want, static_cast<std::size_t>(m.modes)), "");
        return;
    }
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_NE(r.err.find(kTooSoft), std::string::npos) << r.err;
    for (const std::string& f : r.files) EXPECT_EQ(f.find(".LCM"), std::string::npos) << f;
}

std::vector<MountCase> mount_cases() {
    // Solved where the product of the whole stiffness refused them (the
    // block below 3e-6, the brick plate below 1e-3, the wedge plate below
    // 1e-2) or, before its mounting check, stored them up to 2e-2 off
    // with exit 0, down to 1e-8 (some 1e-16 of the elastic eigenvalues);
    // refused at 1e-12, where the rounding of the product taken apart
    // reaches the mounting's eigenvalues.
    const Outcome S = Outcome::solved, R = Outcome::refused;
    return {
        {Body::stocky_tetra_block, 1e-2, S},    {Body::stocky_tetra_block, 1e-4, S},
        {Body::stocky_tetra_block, 1e-6, S},    {Body::stocky_tetra_block, 1e-8, S},
        {Body::brick_plate_50, 1e-2, S},        {Body::brick_plate_50, 1e-3, S},
        {Body::brick_plate_50, 1e-4, S},        {Body::brick_plate_50, 1e-8, S},
        {Body::brick_plate_50, 1e-12, R},       {Body::wedge_plate_200, 1e-2, S},
        {Body::wedge_plate_200, 1e-3, S},       {Body::wedge_plate_200, 1e-6, S},
        {Body::wedge_plate_200, 1e-12, R},      {Body::moved_tetra_block, 1e-6, S},
        {Body::moved_brick_plate_50, 1e-4, S},  {Body::moved_brick_plate_50, 1e-8, S},
        {Body::moved_wedge_plate_200, 1e-3, S}, {Body::moved_wedge_plate_200, 1e-6, S},
        {Body::moved_wedge_plate_200, 1e-12, R},
    };
}

INSTANTIATE_TEST_SUITE_P(Freqsolve, FreqsolveSoftMounting, ::testing::ValuesIn(mount_cases()),
                         [](const ::testing::TestParamInfo<MountCase>& i) {
                             const int e = static_cast<int>(std::ceil(-std::log10(i.param.share) - 1e-9));
                             const int lead = static_cast<int>(std::lround(i.param.share * std::pow(10.0, e)));
                             return std::string(body_name(i.param.body)) + "Share" + std::to_string(lead) + "em" +
                                    std::to_string(e);
                         });

// A body held by springs along z alone: its three rigid motions in the
// plane stay free and are stored as rigid-body modes, and its factor is
// grounded on them and holds a diagonal increment. The stocky block at 1e-8
// and 1e-10 of its first elastic frequency is solved right (three
// rigid-body modes, then the rigid body's modes on its springs); the wedge
// plate at 1e-12, whose mounting lies within the rounding of the product
// taken apart at its rigid motions, is refused, saying why, and leaves no
// mode file that would read as its answer (its rigid-body modes were stored
// before the refusal).
struct AlongZCase {
    Body body;
    double share;
    Outcome outcome;
};

void PrintTo(const AlongZCase& c, std::ostream* os) {
    *os << body_name(c.body) << " share " << c.share << (c.outcome == Outcome::solved ? " solved" : " refused");
}

class FreqsolveSoftMountingAlongZ : public ::testing::TestWithParam<AlongZCase> {};

TEST_P(FreqsolveSoftMountingAlongZ, SolvedRightOrRefusedLeavingNoModeFile) {
    const AlongZCase& c = GetParam();
    Order2Model m = free_body(c.body);
    m.rigid_modes = 3;
    for (int node : bottom_corners(m)) m.springs.push_back({node, 2, 1.0});
    Order2Model free = free_body(c.body);
    free.rigid_modes = 6;
    const double first_elastic = freqtest::order2_frequencies_extended(free).at(6);
    // The rigid body's modes on its springs: three free, three on the springs.
    const double unit_low = freqtest::rigid_mounting_frequencies(m).at(3);
    const double k = std::pow(c.share * first_elastic / unit_low, 2);
    for (freqtest::Order2Spring& sp : m.springs) sp.k = k;
    std::vector<double> want = freqtest::order2_frequencies_extended(m);
    const std::vector<double> rigid = freqtest::rigid_mounting_frequencies(m);
    // The three rigid-body modes, then the wanted modes.
    const std::size_t wanted = 3 + static_cast<std::size_t>(m.modes);
    ASSERT_GE(want.size(), wanted);
    for (std::size_t q = 0; q < 6; ++q) want[q] = q < 3 ? 0.0 : rigid[q];
    const freqtest::ModesRun r = freqtest::run_modes([&](ModelBuilder& b) { freqtest::order2_write(m, b); });
    if (c.outcome == Outcome::solved) {
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.rigid, 3);
        ASSERT_EQ(r.frequencies.size(), wanted);
        for (std::size_t q = 3; q < wanted; ++q)
            EXPECT_NEAR(r.frequencies[q], want[q], kTolerance * want[q]) << "mode " << q + 1;
        return;
    }
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_NE(r.err.find(kTooSoft), std::string::npos) << r.err;
    for (const std::string& f : r.files) EXPECT_EQ(f.find(".LCM"), std::string::npos) << f;
}

INSTANTIATE_TEST_SUITE_P(Freqsolve, FreqsolveSoftMountingAlongZ,
                         ::testing::Values(AlongZCase{Body::stocky_tetra_block, 1e-8, Outcome::solved},
                                           AlongZCase{Body::stocky_tetra_block, 1e-10, Outcome::solved},
                                           AlongZCase{Body::wedge_plate_200, 1e-12, Outcome::refused}),
                         [](const ::testing::TestParamInfo<AlongZCase>& i) {
                             return std::string(body_name(i.param.body)) + "Share1em" +
                                    std::to_string(static_cast<int>(std::lround(-std::log10(i.param.share))));
                         });

// ---------------------------------------------------------------------------
// A braced tower of bars (E A = 1e6, massless, point masses at its nodes):
// four storeys on a square, each face and each level braced by a diagonal,
// standing on one-node springs along x, y and z at its four feet,
// `softness` times as stiff as a bar of length 2 (E A / 2). Its six
// mounting modes lie some 1e-5 of its elastic ones in frequency. Dense
// solution: the bars and springs in global axes, in extended precision.

constexpr int kTrussType = 8, kMassType = 21, kSpringType = 18;

struct TowerCase {
    const char* name;
    double softness;
    bool must_solve;
    double turn[3];  // the whole tower turned by these angles (about z, y, x)
};

void PrintTo(const TowerCase& c, std::ostream* os) { *os << c.name; }

class FreqsolveSpringTower : public ::testing::TestWithParam<TowerCase> {};

TEST_P(FreqsolveSpringTower, MountingAndElasticModesSolved) {
    const TowerCase& c = GetParam();
    constexpr double kEA = 1e6;
    constexpr int kLevels = 5;
    const std::array<freqtest::Vec3, 3> axes = freqtest::order2_turned_axes(c.turn[0], c.turn[1], c.turn[2]);
    std::vector<freqtest::Vec3> at;
    const double plan[4][2] = {{0, 0}, {2, 0}, {2, 2}, {0, 2}};
    for (int l = 0; l < kLevels; ++l)
        for (const auto& p : plan) {
            const double x[3] = {p[0], p[1], 1.5 * l};
            freqtest::Vec3 g{};
            for (std::size_t k = 0; k < 3; ++k)
                g[k] = static_cast<float>(axes[0][k] * x[0] + axes[1][k] * x[1] + axes[2][k] * x[2]);
            at.push_back(g);
        }
    auto id = [](int level, int corner) { return 4 * level + (corner % 4); };
    std::vector<std::array<int, 2>> bars;
    for (int l = 0; l < kLevels; ++l) {
        for (int k = 0; k < 4; ++k) bars.push_back({id(l, k), id(l, k + 1)});
        bars.push_back({id(l, l % 2), id(l, l % 2 + 2)});
        if (l + 1 == kLevels) break;
        for (int k = 0; k < 4; ++k) {
            bars.push_back({id(l, k), id(l + 1, k)});
            bars.push_back({id(l, k), id(l + 1, k + 1)});
        }
    }
    const std::size_t N = 3 * at.size();
    std::vector<std::vector<long double>> K(N, std::vector<long double>(N, 0.0L)), M = K;
    const double spring = c.softness * kEA / 2.0;
    std::vector<double> mass(at.size());
    for (std::size_t i = 0; i < at.size(); ++i) mass[i] = 1.0 + 0.125 * static_cast<double>(i % 7);
    for (const auto& bar : bars) {
        long double d[3], len2 = 0.0L;
        for (std::size_t k = 0; k < 3; ++k) {
            d[k] = static_cast<long double>(at[static_cast<std::size_t>(bar[1])][k]) -
                   static_cast<long double>(at[static_cast<std::size_t>(bar[0])][k]);
            len2 += d[k] * d[k];
        }
        const long double len = std::sqrt(len2);
        const std::size_t n[2] = {3 * static_cast<std::size_t>(bar[0]), 3 * static_cast<std::size_t>(bar[1])};
        for (int u = 0; u < 2; ++u)
            for (int v = 0; v < 2; ++v)
                for (std::size_t p = 0; p < 3; ++p)
                    for (std::size_t q = 0; q < 3; ++q)
                        K[n[u] + p][n[v] + q] += (u == v ? 1.0L : -1.0L) * kEA / len * (d[p] / len) * (d[q] / len);
    }
    for (int corner = 0; corner < 4; ++corner)
        for (std::size_t a = 0; a < 3; ++a) K[3 * static_cast<std::size_t>(id(0, corner)) + a][3 * static_cast<std::size_t>(id(0, corner)) + a] += spring;
    for (std::size_t r = 0; r < N; ++r) M[r][r] = mass[r / 3];
    const std::vector<double> want = freqtest::frequencies_extended(K, M);
    constexpr std::size_t kWanted = 10;
    ASSERT_GE(want.size(), kWanted);
    // The mounting lies far below the bars' modes.
    ASSERT_LT(want[5], 1e-3 * want[6]);
    const freqtest::ModesRun r = freqtest::run_modes([&](ModelBuilder& b) {
        b.group(1, kTrussType).group(2, kMassType);
        for (int a = 0; a < 3; ++a) b.group(3 + a, kSpringType, 1 + a);
        b.material(1, {.young = kEA, .poisson = 0.3, .density = 0.0});
        b.real_constants(1, {1.0});
        b.real_constants(2, {spring});
        std::uint32_t e = 1;
        for (std::size_t i = 0; i < at.size(); ++i) {
            b.node(static_cast<std::uint32_t>(i + 1), at[i][0], at[i][1], at[i][2]);
            b.real_constants(10 + static_cast<int>(i), {mass[i]});
            b.mass(e++, 2, static_cast<int>(i + 1), 10 + static_cast<int>(i));
        }
        for (const auto& bar : bars) b.element(e++, 1, testsupport::kLineClass, {bar[0] + 1, bar[1] + 1}, 1, 1);
        for (int corner = 0; corner < 4; ++corner)
            for (int a = 0; a < 3; ++a) b.element(e++, 3 + a, testsupport::kPointClass, {id(0, corner) + 1}, 1, 2);
        b.frequency_options({.modes = static_cast<int>(kWanted)});
    });
    if (!c.must_solve && r.exit_code != 0) {
        EXPECT_EQ(r.exit_code, 1) << r.err;
        EXPECT_TRUE(says_why(r.err)) << r.err;
        return;
    }
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.rigid, 0);
    EXPECT_EQ(wrong_modes(r, want, kWanted), "");
}

INSTANTIATE_TEST_SUITE_P(
    Freqsolve, FreqsolveSpringTower,
    ::testing::Values(TowerCase{"SpringsTenOrdersSofter", 1e-10, true, {0, 0, 0}},
                      TowerCase{"SpringsTenOrdersSofterTurned", 1e-10, true, {0.4, -0.7, 1.1}},
                      TowerCase{"SpringsTwelveOrdersSofter", 4e-12, true, {0, 0, 0}},
                      TowerCase{"SpringsTwelveOrdersSofterTurned", 4e-12, true, {2.53, -2.85, 1.67}}),
    [](const ::testing::TestParamInfo<TowerCase>& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------
// A cantilever plate of 10-node tetrahedra, 4 x 4 cells of 1 x 0.25, one
// element thick, its interior corner nodes moved in the plane by up to 0.35
// of a cell, clamped along x = 0, against the dense solution of the same
// lumped model in quadruple precision. 3000 times thinner than long it is
// solved; 10,000 times thinner an older build stored its lowest mode
// (0.1006 Hz) as 0 Hz, exit 0, with no rigid-body mode in the file, and the
// build before refused it. A run solves it right or refuses it saying that
// its modes lie beyond the precision the run can resolve; it never stores a
// mode as 0 Hz (the plate has no rigid-body mode).

Order2Model cantilever_tetra_plate(double slenderness) {
    Order2Model m = freqtest::order2_block(Order2Kind::tetra10, 4, 4, 1, 1.0, 0.25, 1.0 / slenderness);
    std::mt19937 rng(3u);
    freqtest::order2_perturb_plate(m, rng, 0.35, 0.25, 0.0625);
    freqtest::order2_clamp_root(m);
    m.poisson = 0.3;
    m.rigid_modes = 0;
    m.modes = 4;
    return m;
}

struct ThinCase {
    double slenderness;
    bool must_solve;
};

void PrintTo(const ThinCase& c, std::ostream* os) { *os << "L/t " << c.slenderness; }

class FreqsolveThinCantilever : public ::testing::TestWithParam<ThinCase> {};

TEST_P(FreqsolveThinCantilever, SolvedOrRefusedNeverZero) {
    const ThinCase& c = GetParam();
    const Order2Model m = cantilever_tetra_plate(c.slenderness);
    // Long double resolves the plate 3000 times thinner to some 4e-6.
    const std::vector<double> want = c.slenderness > 5000.0 ? freqtest::order2_frequencies_quad(m)
                                                            : freqtest::order2_frequencies_extended(m);
    ASSERT_GE(want.size(), static_cast<std::size_t>(m.modes));
    ASSERT_GT(want[0], 0.0);
    const freqtest::ModesRun r = freqtest::run_modes([&](ModelBuilder& b) { freqtest::order2_write(m, b); });
    if (r.exit_code == 0) {
        EXPECT_EQ(r.rigid, 0);
        for (double f : r.frequencies) EXPECT_GT(f, 0.0);
        EXPECT_EQ(wrong_modes(r, want, static_cast<std::size_t>(m.modes)), "");
        return;
    }
    EXPECT_FALSE(c.must_solve) << r.err;
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_NE(r.err.find("beyond the precision the run can resolve"), std::string::npos) << r.err;
    for (const std::string& f : r.files) EXPECT_EQ(f.find(".LCM"), std::string::npos) << f;
}

INSTANTIATE_TEST_SUITE_P(Freqsolve, FreqsolveThinCantilever,
                         ::testing::Values(ThinCase{3000.0, true}, ThinCase{10000.0, true}),
                         [](const ::testing::TestParamInfo<ThinCase>& i) {
                             return "Slenderness" + std::to_string(static_cast<int>(i.param.slenderness));
                         });


// ---------------------------------------------------------------------------
// Clamped, corner-held and free plates of 10-node tetrahedra, 15-node wedges
// and 20-node bricks, one element thick, 5500 to 30,000 times thinner than
// their longer side, against the dense solution of the same lumped model in
// quadruple precision (the rounding of long double's sums moves their
// lowest modes by up to some 1e-3). The assembled double-precision
// stiffness rounds their lowest modes' energies by 1e-4 and more, beyond
// 20,000 by more than the energies themselves. Each row is solved, every
// stored frequency within 1e-4. The build before stored the frequencies of
// the rows marked so up to 136 % off (modes missed), 0 Hz for a mode of a
// plate with no rigid-body mode, both with exit 0, or refused the others
// ("the iteration could not continue", or for the free plates "The modes
// found could not be checked for a missed lower mode", their modes right).

enum class Held { clamped, corners, free };

struct ThinPlate {
    const char* name;
    Order2Kind kind;
    int nx, ny;
    double lx, ly;
    double slenderness;  // the longer side over the thickness
    unsigned seed;       // interior corners moved in the plane (0: none)
    Held held;           // clamped at x = 0, held at three bottom corners, or free
    int modes;           // elastic modes wanted
};

Order2Model thin_plate(const ThinPlate& c) {
    Order2Model m = freqtest::order2_block(c.kind, c.nx, c.ny, 1, c.lx, c.ly, std::max(c.lx, c.ly) / c.slenderness);
    if (c.seed != 0) {
        std::mt19937 rng(c.seed);
        freqtest::order2_perturb_plate(m, rng, 0.35, c.lx / c.nx, c.ly / c.ny);
    }
    if (c.held == Held::clamped) {
        freqtest::order2_clamp_root(m);
    } else if (c.held == Held::corners) {
        const std::array<std::array<float, 2>, 3> at = {
            {{0.0f, 0.0f}, {static_cast<float>(c.lx), 0.0f}, {0.0f, static_cast<float>(c.ly)}}};
        for (const std::array<float, 2>& a : at)
            for (std::size_t n = 0; n < m.nodes.size(); ++n)
                if (m.nodes[n][0] == a[0] && m.nodes[n][1] == a[1] && m.nodes[n][2] == 0.0)
                    m.held.push_back({static_cast<int>(n + 1), 111, 0});
    }
    m.rigid_modes = c.held == Held::free ? 6 : 0;
    m.poisson = 0.3;
    m.modes = c.modes;
    return m;
}

void PrintTo(const ThinPlate& c, std::ostream* os) { *os << c.name; }

class FreqsolveThinPlate : public ::testing::TestWithParam<ThinPlate> {};

TEST_P(FreqsolveThinPlate, SolvedToTheQuadruplePrecisionSolution) {
    const Order2Model m = thin_plate(GetParam());
    const std::vector<double> want = freqtest::order2_frequencies_quad(m);
    const std::size_t rigid = static_cast<std::size_t>(m.rigid_modes);
    const std::size_t wanted = rigid + static_cast<std::size_t>(m.modes);
    ASSERT_GE(want.size(), wanted);
    ASSERT_GT(want[rigid], 0.0);
    const freqtest::ModesRun r = freqtest::run_modes([&](ModelBuilder& b) { freqtest::order2_write(m, b); });
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.rigid, m.rigid_modes);
    for (std::size_t k = rigid; k < r.frequencies.size(); ++k) EXPECT_GT(r.frequencies[k], 0.0) << "mode " << k + 1;
    EXPECT_EQ(wrong_modes(r, want, wanted), "");
}

INSTANTIATE_TEST_SUITE_P(
    Freqsolve, FreqsolveThinPlate,
    ::testing::Values(
        // Stored up to 136 % off with exit 0 (modes missed).
        ThinPlate{"TetraHeldAtCorners9000", Order2Kind::tetra10, 1, 2, 1.7, 1.8, 9000.0, 2u, Held::corners, 5},
        // Stored 3.1e-4 and 1.8e-4 off with exit 0.
        ThinPlate{"TetraClamped5500", Order2Kind::tetra10, 3, 2, 1.0, 0.6, 5500.0, 2u, Held::clamped, 5},
        ThinPlate{"BrickClamped9000", Order2Kind::hexa20, 3, 2, 0.8, 1.3, 9000.0, 1u, Held::clamped, 5},
        // Stored 1.1e-4 off with exit 0.
        ThinPlate{"WedgeHeldAtCorners5500", Order2Kind::wedge15, 3, 1, 0.83, 0.78, 5500.0, 2u, Held::corners, 5},
        // Refused, the iteration could not continue.
        ThinPlate{"RegularTetraClamped7000", Order2Kind::tetra10, 3, 2, 1.0, 0.6, 7000.0, 0u, Held::clamped, 4},
        ThinPlate{"RegularWedgeClamped10000", Order2Kind::wedge15, 3, 2, 1.0, 0.6, 10000.0, 0u, Held::clamped, 4},
        // The lowest mode stored as 0 Hz with exit 0.
        ThinPlate{"TetraClamped20000", Order2Kind::tetra10, 2, 2, 1.0, 0.25, 20000.0, 5u, Held::clamped, 4},
        // Refused, the iteration could not continue.
        ThinPlate{"TetraClamped30000", Order2Kind::tetra10, 3, 3, 1.0, 0.25, 30000.0, 3u, Held::clamped, 4},
        // Refused, the modes found not checked for a missed lower mode: the
        // search for the tenth elastic mode, in-plane at 874 Hz above nine
        // bending modes below 2.3 Hz, stalled at a residual of 1.4e-3.
        ThinPlate{"WedgeFree9002", Order2Kind::wedge15, 3, 2, 1.0, 0.6, 9002.0, 9u, Held::free, 6},
        ThinPlate{"WedgeFreeWide9002", Order2Kind::wedge15, 3, 2, 1.2, 1.5, 9002.0, 5u, Held::free, 6}),
    [](const ::testing::TestParamInfo<ThinPlate>& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------
// Thin plates of 20-node bricks, 15-node wedges and 10-node tetrahedra, one
// element thick, 3399 to 18,000 times thinner than long, that carry more
// than solids: beams along their edge at y = 0 millions of times softer
// in bending than the plate, or one spring to ground across the
// plate at its far corner; clamped at x = 0, held at three bottom corners,
// or free. Against the dense solution of the same lumped model wholly in
// quadruple precision (the beams' rotations tied to the plate's as the
// rotation-continuity rows tie them). Each run stores every frequency
// within 1e-4, or refuses saying that its modes lie beyond the precision
// the run can resolve; it never stores a real mode as 0 Hz. The clamped and
// held plates and the free plate with beams are solved (their modes refined
// on products summed element by element, the beams' and springs' from their
// own deformation); the free plate on one spring, a mounting that the run
// grounds, is refused. The build before stored each as marked with exit 0.

enum class Part { beam, spring };

struct PlateWithPart {
    const char* name;
    Order2Kind kind;
    int nx, ny;
    double lx, ly;
    double slenderness;  // the longer side over the thickness
    unsigned seed;       // interior corners moved in the plane (0: none)
    Held held;
    Part part;
    int modes;
    bool must_solve;  // else the run may refuse it as beyond its precision
};

void PrintTo(const PlateWithPart& c, std::ostream* os) { *os << c.name; }

freqtest::BlockWithBeams plate_with_part(const PlateWithPart& c) {
    ThinPlate base{c.name, c.kind, c.nx, c.ny, c.lx, c.ly, c.slenderness, c.seed, c.held, c.modes};
    freqtest::BlockWithBeams m;
    m.block = thin_plate(base);
    const double t = std::max(c.lx, c.ly) / c.slenderness;
    if (c.part == Part::beam) {
        // Beams between the corner nodes of the edge y = 0, z = 0, in order of x.
        std::vector<std::pair<double, int>> edge;
        for (int n : freqtest::order2_corner_nodes(m.block)) {
            const freqtest::Vec3& p = m.block.nodes[static_cast<std::size_t>(n - 1)];
            if (p[1] == 0.0 && p[2] == 0.0) edge.push_back({p[0], n});
        }
        std::sort(edge.begin(), edge.end());
        for (std::size_t k = 0; k + 1 < edge.size(); ++k)
            m.beams.push_back({edge[k].second, edge[k + 1].second, 0, 0.1, 1e-4, 1e-8, 1e-8, 2e-8});
    } else {
        // Across the plate at its corner (lx, ly, 0), about as stiff as the
        // plate's bending there.
        for (std::size_t n = 0; n < m.block.nodes.size(); ++n) {
            const freqtest::Vec3& p = m.block.nodes[n];
            if (static_cast<float>(p[0]) == static_cast<float>(c.lx) &&
                static_cast<float>(p[1]) == static_cast<float>(c.ly) && p[2] == 0.0)
                m.block.springs.push_back({static_cast<int>(n + 1), 2, m.block.young * t * t * t / (c.lx * c.ly)});
        }
    }
    return m;
}

int rigid_modes_of(const PlateWithPart& c) {
    if (c.held != Held::free) return 0;
    return c.part == Part::spring ? 5 : 6;
}

class FreqsolveThinPlateWithPart : public ::testing::TestWithParam<PlateWithPart> {};

TEST_P(FreqsolveThinPlateWithPart, RightOrRefusedNeverZero) {
    const PlateWithPart& c = GetParam();
    const freqtest::BlockWithBeams m = plate_with_part(c);
    const int rigid = rigid_modes_of(c);
    std::vector<double> want = freqtest::dense_frequencies_quad(m);
    const std::size_t wanted = static_cast<std::size_t>(rigid + c.modes);
    ASSERT_GE(want.size(), wanted);
    for (int k = 0; k < rigid; ++k) want[static_cast<std::size_t>(k)] = 0.0;
    ASSERT_GT(want[static_cast<std::size_t>(rigid)], 0.0);
    const freqtest::Turn same{freqtest::Vec3{1, 0, 0}, freqtest::Vec3{0, 1, 0}, freqtest::Vec3{0, 0, 1}};
    const freqtest::ModesRun r =
        freqtest::run_modes([&](ModelBuilder& b) { freqtest::write_model(m, same, c.modes, b); });
    if (r.exit_code == 0) {
        EXPECT_EQ(r.rigid, rigid);
        for (std::size_t k = static_cast<std::size_t>(rigid); k < r.frequencies.size(); ++k)
            EXPECT_GT(r.frequencies[k], 0.0) << "mode " << k + 1;
        EXPECT_EQ(wrong_modes(r, want, wanted), "");
        return;
    }
    EXPECT_FALSE(c.must_solve) << r.err;
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_NE(r.err.find("beyond the precision the run can resolve"), std::string::npos) << r.err;
    for (const std::string& f : r.files) EXPECT_EQ(f.find(".LCM"), std::string::npos) << f;
}

INSTANTIATE_TEST_SUITE_P(
    Freqsolve, FreqsolveThinPlateWithPart,
    ::testing::Values(
        // Stored 0, 0, 0.5895 and 0.6366 Hz for 0.09709, 0.1407, 0.5954 and
        // 0.6360 with exit 0.
        PlateWithPart{"BrickClampedBeam18000", Order2Kind::hexa20, 3, 2, 0.8, 1.3, 18000.0, 0u, Held::clamped,
                      Part::beam, 4, true},
        // Stored 0 and 0.5113 Hz for 0.09756 and 0.5380 with exit 0.
        PlateWithPart{"TetraClampedBeam9000", Order2Kind::tetra10, 3, 2, 1.0, 0.6, 9000.0, 3u, Held::clamped,
                      Part::beam, 2, true},
        // Stored 1.1e-2 off with exit 0.
        PlateWithPart{"TetraClampedBeam3399", Order2Kind::tetra10, 2, 2, 1.0, 0.25, 3399.0, 1u, Held::clamped,
                      Part::beam, 3, true},
        // Stored up to 3.4e-3 off with exit 0.
        PlateWithPart{"WedgeFreeBeam7000", Order2Kind::wedge15, 3, 2, 1.0, 0.6, 7000.0, 2u, Held::free, Part::beam,
                      3, true},
        // Stored 0.0717, 0.2230 and 0.2976 Hz for 0.0533, 0.0998 and 0.2290
        // with exit 0.
        PlateWithPart{"TetraFreeSpring11927", Order2Kind::tetra10, 1, 2, 1.7, 1.8, 11927.0, 1u, Held::free,
                      Part::spring, 3, false},
        // Stored 2.9e-4 off with exit 0.
        PlateWithPart{"BrickClampedSpring6256", Order2Kind::hexa20, 3, 2, 0.8, 1.3, 6256.0, 1u, Held::clamped,
                      Part::spring, 4, true},
        // Stored up to 6.8e-3 off with exit 0.
        PlateWithPart{"TetraHeldSpring7899", Order2Kind::tetra10, 3, 2, 1.0, 0.6, 7899.0, 1u, Held::corners,
                      Part::spring, 4, true},
        // Stored 4 % off with exit 0.
        PlateWithPart{"TetraClampedSpring15386", Order2Kind::tetra10, 2, 2, 1.0, 0.25, 15386.0, 5u, Held::clamped,
                      Part::spring, 3, true}),
    [](const ::testing::TestParamInfo<PlateWithPart>& i) { return std::string(i.param.name); });

}  // namespace
