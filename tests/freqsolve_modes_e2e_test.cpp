// End-to-end tests of the mode search of freqsolve: every mode found once,
// none invented, each to its accuracy, on lumped models whose exact answers
// are worked here: point masses on ground springs (sqrt(k / m) / 2 pi with
// its multiplicity), small trusses with a roller or a skew roller (a dense
// solution of the same lumped model), a free cube of second-order solids
// (its cubic symmetry), and runs with an upper frequency limit: the lowest
// wanted modes at or below it whatever the order the search finds them in
// (point masses, identical tetrahedra against a dense solution, a free plate
// of shells against its run without the limit), and a note on why the search
// ended only when it ended short of the wanted count.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "freqsolve_dense_eigen.h"
#include "freqsolve_order2_models.h"
#include "testsupport/model_builder.h"
#include "testsupport/results.h"
#include "testsupport/run.h"
#include "testsupport/temp_dir.h"

namespace {

using freqtest::Matrix;
using testsupport::ModelBuilder;
using testsupport::TempDir;
using testsupport::Vec3d;

constexpr double kPi = 3.14159265358979323846;
constexpr int kTrussType = 8, kMassType = 21, kSpringType = 18, kHexaType = 45, kTetraType = 92, kShellQuadType = 64;

struct FreqRun {
    testsupport::RunResult run;
    testsupport::LcmFile lcm;
    std::vector<double> freqs;  // ascending, rigid-body modes (0 Hz) included
    std::string report;
};

FreqRun run_freqsolve(const TempDir& dir, const ModelBuilder& b) {
    EXPECT_TRUE(b.write());
    FreqRun r;
    r.run = testsupport::run_program(testsupport::program_path("freqsolve"), {"m"}, "", dir.path());
    r.lcm = testsupport::read_lcm(dir.file("m.LCM"));
    for (const auto& s : r.lcm.slots) r.freqs.push_back(s.frequency);
    r.report = testsupport::read_text(dir.file("m.OUT"));
    return r;
}

// ---------------------------------------------------------------------------
// Point masses on ground springs (testsupport::build_point_masses).
using testsupport::PointMass;

std::vector<double> point_mass_frequencies(const std::vector<PointMass>& nodes) {
    std::vector<double> f;
    for (const PointMass& p : nodes)
        for (double k : p.k) f.push_back(std::sqrt(k / p.mass) / (2 * kPi));
    std::sort(f.begin(), f.end());
    return f;
}

struct PointMassCase {
    const char* name;
    std::vector<PointMass> nodes;
    int modes;
};

void PrintTo(const PointMassCase& c, std::ostream* os) { *os << c.name; }

class FreqsolvePointMasses : public ::testing::TestWithParam<PointMassCase> {};

// All the modes asked for, each once, the lowest of the model, in order.
TEST_P(FreqsolvePointMasses, EveryModeOnceWithItsMultiplicity) {
    const PointMassCase& c = GetParam();
    TempDir dir;
    ModelBuilder b(dir.path());
    testsupport::build_point_masses(b, c.nodes);
    b.frequency_options({.modes = c.modes});
    const FreqRun r = run_freqsolve(dir, b);
    ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
    std::vector<double> want = point_mass_frequencies(c.nodes);
    want.resize(static_cast<std::size_t>(c.modes));
    ASSERT_EQ(r.freqs.size(), want.size()) << r.run.err << r.report;
    for (std::size_t j = 0; j < want.size(); ++j) EXPECT_NEAR(r.freqs[j], want[j], 1e-4 * want[j]) << "mode " << j + 1;
    EXPECT_EQ(r.report.find("requested modes were found"), std::string::npos) << r.report;
}

INSTANTIATE_TEST_SUITE_P(
    Freqsolve, FreqsolvePointMasses,
    ::testing::Values(PointMassCase{"OneMassThreeEqualSprings", {{1.0, {100, 100, 100}}}, 3},
                      PointMassCase{
                          "TwoMassesEachWithEqualSprings", {{1.0, {100, 100, 100}}, {1.0, {400, 400, 400}}}, 6},
                      PointMassCase{"TwoMassesLowestFourOfSix", {{1.0, {400, 400, 400}}, {1.0, {100, 100, 100}}}, 4},
                      PointMassCase{"NearEqualSprings", {{1.0, {400, 401, 402}}}, 3},
                      PointMassCase{"ThreeMassesNineDistinctModes",
                                    {{1.0, {100, 500, 900}}, {2.0, {300, 1300, 1700}}, {3.0, {700, 2000, 2600}}},
                                    9},
                      PointMassCase{"TwoMassesSixDistinctModes", {{1.0, {100, 200, 300}}, {2.0, {400, 500, 600}}}, 6}),
    [](const ::testing::TestParamInfo<PointMassCase>& i) { return std::string(i.param.name); });

// Asking for more modes than the model has keeps every mode and says that
// no further mode with mass exists.
TEST(FreqsolvePointMasses, MoreModesThanFreedomsKeepsAllAndSaysSo) {
    const std::vector<PointMass> nodes = {{1.0, {100, 100, 100}}, {1.0, {400, 400, 400}}};
    TempDir dir;
    ModelBuilder b(dir.path());
    testsupport::build_point_masses(b, nodes);
    b.frequency_options({.modes = 8});
    const FreqRun r = run_freqsolve(dir, b);
    ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
    const std::vector<double> want = point_mass_frequencies(nodes);
    ASSERT_EQ(r.freqs.size(), want.size()) << r.report;
    for (std::size_t j = 0; j < want.size(); ++j) EXPECT_NEAR(r.freqs[j], want[j], 1e-4 * want[j]) << "mode " << j + 1;
    EXPECT_NE(r.report.find("Only 6 of the 8 requested modes were found: no further mode with mass exists"),
              std::string::npos)
        << r.report;
}

// Masses held by springs in some directions only: each mass is a body of its
// own, free along its other directions, so that each free direction of each
// mass is a rigid-body mode (the rotations about a point mass move no mass).
// The elastic modes, sqrt(k / m), follow the zeros.
struct FreeDirectionsCase {
    const char* name;
    std::vector<PointMass> nodes;
    int rigid;
};

void PrintTo(const FreeDirectionsCase& c, std::ostream* os) { *os << c.name; }

class FreqsolveFreeDirections : public ::testing::TestWithParam<FreeDirectionsCase> {};

TEST_P(FreqsolveFreeDirections, EachMassMovesOnItsOwn) {
    const FreeDirectionsCase& c = GetParam();
    std::vector<double> elastic;
    for (double f : point_mass_frequencies(c.nodes))
        if (f > 0.0) elastic.push_back(f);
    TempDir dir;
    ModelBuilder b(dir.path());
    testsupport::build_point_masses(b, c.nodes);
    b.frequency_options({.modes = static_cast<int>(elastic.size())});
    const FreqRun r = run_freqsolve(dir, b);
    ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
    EXPECT_EQ(r.lcm.header.rigid_modes, c.rigid);
    ASSERT_EQ(r.freqs.size(), static_cast<std::size_t>(c.rigid) + elastic.size()) << r.run.err << r.report;
    for (std::size_t j = 0; j < r.freqs.size(); ++j) {
        if (j < static_cast<std::size_t>(c.rigid))
            EXPECT_EQ(r.freqs[j], 0.0) << "mode " << j + 1;
        else
            EXPECT_NEAR(r.freqs[j], elastic[j - static_cast<std::size_t>(c.rigid)], 1e-4 * r.freqs[j])
                << "mode " << j + 1;
    }
    EXPECT_EQ(r.report.find("requested modes were found"), std::string::npos) << r.report;
}

INSTANTIATE_TEST_SUITE_P(
    Freqsolve, FreqsolveFreeDirections,
    ::testing::Values(FreeDirectionsCase{"TwoMassesOnEqualSpringsAlongY", {{1.0, {0, 1, 0}}, {1.0, {0, 1, 0}}}, 4},
                      FreeDirectionsCase{"TwoMassesOnUnequalSpringsAlongY", {{1.0, {0, 1, 0}}, {1.0, {0, 4, 0}}}, 4},
                      FreeDirectionsCase{"OneFreeMassBesideHeldOnes",
                                         {{1.0, {0, 1, 0}}, {2.0, {3, 0, 5}}, {1.5, {0, 0, 0}}, {1.0, {2, 2, 2}}},
                                         6},
                      FreeDirectionsCase{"ThreeMassesAlongDifferentAxes",
                                         {{1.0, {1, 0, 0}}, {2.0, {0, 8, 0}}, {0.5, {0, 0, 2}}},
                                         6}),
    [](const ::testing::TestParamInfo<FreeDirectionsCase>& i) { return std::string(i.param.name); });

// Random models of point masses joined by massless bars into bodies that do
// not touch (a lone mass, a pair joined by one bar, a triangle of three
// bars), some masses on grounded springs along some axes, against the dense
// solution of the same lumped model: the stored modes are its lowest, the
// zero ones as many as its zero-energy motions and counted as rigid-body
// modes. The free ones (no spring) are run again turned rigidly: their
// frequencies do not change.
struct MassBodies {
    std::vector<Vec3d> at;
    std::vector<double> mass;
    std::vector<std::array<int, 2>> bars;
    std::vector<double> bar_ea;                   // E A of each bar (A = 1)
    std::vector<std::array<double, 3>> springs;  // per mass, along x, y, z (0: none)
    int modes = 4;
};

MassBodies random_mass_bodies(std::mt19937& rng, bool free) {
    std::uniform_int_distribution<int> bodies(2, 4), shape(0, 2), modes(2, 6);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    MassBodies m;
    const int count = bodies(rng);
    for (int b = 0; b < count; ++b) {
        const int first = static_cast<int>(m.at.size());
        // A free model has one body with a bar at least: a model of free
        // lone masses has no elastic mode at all.
        const int nodes = free && b == 0 ? std::max(shape(rng) + 1, 2) : shape(rng) + 1;
        for (int k = 0; k < nodes; ++k) {
            m.at.push_back({3.0 * b + unit(rng), unit(rng), unit(rng)});
            m.mass.push_back(0.5 + 2.5 * unit(rng));
            std::array<double, 3> k3{};
            if (!free)
                for (double& v : k3) v = unit(rng) < 0.3 ? 1.0 + 99.0 * unit(rng) : 0.0;
            m.springs.push_back(k3);
        }
        for (int i = 0; i < nodes; ++i)
            for (int j = i + 1; j < nodes; ++j) {
                m.bars.push_back({first + i, first + j});
                m.bar_ea.push_back(10.0 + 990.0 * unit(rng));
            }
    }
    m.modes = modes(rng);
    return m;
}

// The dense frequencies, ascending, the zero-energy ones exactly 0.
std::vector<double> mass_bodies_frequencies(const MassBodies& m) {
    const std::size_t N = 3 * m.at.size();
    Matrix K(N, std::vector<double>(N, 0.0)), M(N, std::vector<double>(N, 0.0));
    for (std::size_t i = 0; i < m.at.size(); ++i)
        for (std::size_t a = 0; a < 3; ++a) {
            M[3 * i + a][3 * i + a] = m.mass[i];
            K[3 * i + a][3 * i + a] += m.springs[i][a];
        }
    for (std::size_t b = 0; b < m.bars.size(); ++b) {
        const std::size_t i = static_cast<std::size_t>(m.bars[b][0]), j = static_cast<std::size_t>(m.bars[b][1]);
        // The bar between the single-precision positions the database holds.
        Vec3d e;
        for (std::size_t a = 0; a < 3; ++a)
            e[a] = static_cast<double>(static_cast<float>(m.at[j][a])) - static_cast<float>(m.at[i][a]);
        const double L = std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2]);
        for (double& v : e) v /= L;
        const double k = m.bar_ea[b] / L;
        for (std::size_t a = 0; a < 3; ++a)
            for (std::size_t c = 0; c < 3; ++c) {
                const double v = k * e[a] * e[c];
                K[3 * i + a][3 * i + c] += v;
                K[3 * j + a][3 * j + c] += v;
                K[3 * i + a][3 * j + c] -= v;
                K[3 * j + a][3 * i + c] -= v;
            }
    }
    std::vector<double> f = freqtest::frequencies(K, M);
    const double top = f.empty() ? 0.0 : f.back();
    for (double& v : f)
        if (v < 1e-6 * top) v = 0.0;
    return f;
}

FreqRun run_mass_bodies(const MassBodies& m, const std::array<Vec3d, 3>& turn) {
    TempDir dir;
    ModelBuilder b(dir.path());
    for (int a = 0; a < 3; ++a) b.group(1 + a, kSpringType, 1 + a);
    b.group(4, kMassType);
    b.group(5, kTrussType);
    b.material(1, {.young = 1.0, .poisson = 0.3});
    int set = 1;
    std::uint32_t e = 1;
    for (std::size_t i = 0; i < m.at.size(); ++i) {
        const int n = static_cast<int>(i) + 1;
        Vec3d p{};
        for (std::size_t r = 0; r < 3; ++r)
            for (std::size_t c = 0; c < 3; ++c) p[r] += turn[c][r] * m.at[i][c];
        b.node(static_cast<std::uint32_t>(n), p[0], p[1], p[2]);
        b.real_constants(set, {m.mass[i]});
        b.mass(e++, 4, n, set++);
        for (int a = 0; a < 3; ++a) {
            if (m.springs[i][static_cast<std::size_t>(a)] == 0.0) continue;
            b.real_constants(set, {m.springs[i][static_cast<std::size_t>(a)]});
            b.element(e++, 1 + a, testsupport::kPointClass, {n}, 1, set++);
        }
    }
    for (std::size_t k = 0; k < m.bars.size(); ++k) {
        const int mat = static_cast<int>(k) + 2;
        b.material(mat, {.young = m.bar_ea[k], .poisson = 0.3, .density = 0.0});
        b.real_constants(set, {1.0});
        b.element(e++, 5, testsupport::kLineClass, {m.bars[k][0] + 1, m.bars[k][1] + 1}, mat, set++);
    }
    b.frequency_options({.modes = m.modes});
    FreqRun r = run_freqsolve(dir, b);
    return r;
}

// Every model is run, or every fourth under the sanitizers, whose runs are
// slower; the models are drawn alike either way.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kMassBodiesStride = 4;
#else
constexpr int kMassBodiesStride = 1;
#endif

TEST(FreqsolveMassBodies, RandomBodiesOfMassesAndBarsHaveTheDenseModes) {
    std::mt19937 rng(20261216u);
    const std::array<Vec3d, 3> identity = {Vec3d{1, 0, 0}, Vec3d{0, 1, 0}, Vec3d{0, 0, 1}};
    std::uniform_real_distribution<double> angle(-3.14159, 3.14159);
    int wrong = 0;
    for (int k = 0; k < 24; ++k) {
        const bool free = k % 3 == 0;
        const MassBodies m = random_mass_bodies(rng, free);
        const double az = angle(rng), ay = angle(rng), ax = angle(rng);
        if (k % kMassBodiesStride != 0) continue;
        const std::vector<double> want = mass_bodies_frequencies(m);
        int zeros = 0;
        while (static_cast<std::size_t>(zeros) < want.size() && want[static_cast<std::size_t>(zeros)] == 0.0) ++zeros;
        const std::size_t wanted = std::min(want.size(), static_cast<std::size_t>(zeros + m.modes));
        const FreqRun r = run_mass_bodies(m, identity);
        std::ostringstream why;
        if (r.run.exit_code != 0) why << "exit " << r.run.exit_code << ": " << r.run.err;
        else if (r.lcm.header.rigid_modes != zeros) why << "rigid count " << r.lcm.header.rigid_modes << " for " << zeros;
        else if (r.freqs.size() != wanted) why << r.freqs.size() << " modes for " << wanted;
        else
            for (std::size_t j = 0; j < wanted; ++j)
                if (!(std::fabs(r.freqs[j] - want[j]) <= 1e-4 * want[j])) why << " mode " << j + 1 << " " << r.freqs[j] << " for " << want[j];
        if (why.str().empty() && free) {
            // The same model turned rigidly.
            const FreqRun t = run_mass_bodies(m, freqtest::order2_turned_axes(az, ay, ax));
            if (t.run.exit_code != 0 || t.freqs.size() != r.freqs.size()) why << "turned: exit " << t.run.exit_code << ", " << t.freqs.size() << " modes";
            else
                for (std::size_t j = 0; j < wanted; ++j)
                    if (!(std::fabs(t.freqs[j] - r.freqs[j]) <= 1e-4 * r.freqs[j])) why << " turned mode " << j + 1 << " " << t.freqs[j] << " for " << r.freqs[j];
        }
        if (!why.str().empty()) {
            ++wrong;
            ADD_FAILURE() << "model " << k << ": " << why.str();
        }
    }
    EXPECT_EQ(wrong, 0);
}

// ---------------------------------------------------------------------------
// A small plane truss in the x-y plane (z held everywhere): a square of side
// 2 x 1.5 with one diagonal, massless bars (E A = 1e5), point masses at the
// nodes; node 1 pinned, node 2 on a roller. The roller holds y, or (skew)
// the y axis of a system turned by 30 degrees about z. Dense solution: the
// bars' stiffness in global axes and the lumped masses, reduced to the free
// directions of every node.

struct TrussCase {
    const char* name;
    double roller_degrees;  // 0: the roller holds global y
    bool pinned;            // node 1 held in x and y, else free in the plane (two rigid-body modes)
};

void PrintTo(const TrussCase& c, std::ostream* os) { *os << c.name; }

constexpr double kTrussEA = 1e5;
const std::array<Vec3d, 4> kTrussNodes = {Vec3d{0, 0, 0}, Vec3d{2, 0, 0}, Vec3d{2, 1.5, 0}, Vec3d{0, 1.5, 0}};
const std::array<double, 4> kTrussMasses = {0.5, 1.0, 2.0, 1.5};
const std::array<std::array<int, 2>, 5> kTrussBars = {{{0, 1}, {1, 2}, {2, 3}, {3, 0}, {0, 2}}};

struct Dense {
    Matrix K, M;
};

Dense build_roller_truss(ModelBuilder& b, double degrees, bool pinned) {
    b.group(1, kTrussType).group(2, kMassType);
    b.material(1, {.young = kTrussEA, .poisson = 0.3});
    b.real_constants(1, {1.0});
    const double a = degrees * kPi / 180.0, c = std::cos(a), s = std::sin(a);
    // The roller's system: local x along (c, s, 0), local y along (-s, c, 0).
    const Vec3d along = {c, s, 0};
    if (degrees != 0.0) b.csys(1, 1, {Vec3d{c, s, 0}, Vec3d{-s, c, 0}, Vec3d{0, 0, 1}});
    for (int i = 0; i < 4; ++i) {
        const Vec3d& p = kTrussNodes[static_cast<std::size_t>(i)];
        const auto n = static_cast<std::uint32_t>(i + 1);
        b.node(n, p[0], p[1], p[2]);
        b.real_constants(2 + i, {kTrussMasses[static_cast<std::size_t>(i)]});
        b.mass(static_cast<std::uint32_t>(10 + i), 2, i + 1, 2 + i);
    }
    b.support(1, pinned ? 111 : 100);
    b.support(2, 110, {0, 0, 0}, degrees != 0.0 ? 1 : 0);
    b.support(3, 100);
    b.support(4, 100);
    std::uint32_t e = 1;
    for (const auto& bar : kTrussBars) b.element(e++, 1, testsupport::kLineClass, {bar[0] + 1, bar[1] + 1}, 1, 1);
    b.frequency_options({.modes = 5});

    // Global 12 x 12 stiffness and mass.
    Matrix K(12, std::vector<double>(12, 0.0)), M(12, std::vector<double>(12, 0.0));
    for (const auto& bar : kTrussBars) {
        const Vec3d& p = kTrussNodes[static_cast<std::size_t>(bar[0])];
        const Vec3d& q = kTrussNodes[static_cast<std::size_t>(bar[1])];
        double d[3], len = 0.0;
        for (int k = 0; k < 3; ++k) {
            d[k] = q[static_cast<std::size_t>(k)] - p[static_cast<std::size_t>(k)];
            len += d[k] * d[k];
        }
        len = std::sqrt(len);
        for (int u = 0; u < 2; ++u)
            for (int v = 0; v < 2; ++v)
                for (int i = 0; i < 3; ++i)
                    for (int j = 0; j < 3; ++j)
                        K[static_cast<std::size_t>(3 * bar[u] + i)][static_cast<std::size_t>(3 * bar[v] + j)] +=
                            (u == v ? 1.0 : -1.0) * kTrussEA / len * (d[i] / len) * (d[j] / len);
    }
    for (int i = 0; i < 12; ++i)
        M[static_cast<std::size_t>(i)][static_cast<std::size_t>(i)] = kTrussMasses[static_cast<std::size_t>(i / 3)];
    // Free directions: node 2 along the roller, nodes 3 and 4 (and 1 when
    // not pinned) along x and y.
    std::vector<std::array<double, 12>> T;
    auto free_dir = [&](int node, const Vec3d& dir) {
        std::array<double, 12> t{};
        for (int k = 0; k < 3; ++k) t[static_cast<std::size_t>(3 * node + k)] = dir[static_cast<std::size_t>(k)];
        T.push_back(t);
    };
    if (!pinned) {
        free_dir(0, {1, 0, 0});
        free_dir(0, {0, 1, 0});
    }
    free_dir(1, along);
    for (int node : {2, 3}) {
        free_dir(node, {1, 0, 0});
        free_dir(node, {0, 1, 0});
    }
    Dense r{Matrix(T.size(), std::vector<double>(T.size(), 0.0)), Matrix(T.size(), std::vector<double>(T.size(), 0.0))};
    for (std::size_t a1 = 0; a1 < T.size(); ++a1)
        for (std::size_t a2 = 0; a2 < T.size(); ++a2)
            for (std::size_t i = 0; i < 12; ++i)
                for (std::size_t j = 0; j < 12; ++j) {
                    r.K[a1][a2] += T[a1][i] * K[i][j] * T[a2][j];
                    r.M[a1][a2] += T[a1][i] * M[i][j] * T[a2][j];
                }
    return r;
}

class FreqsolveRoller : public ::testing::TestWithParam<TrussCase> {};

// The frequencies of the dense solution, and no mode moves the held
// direction of the roller.
TEST_P(FreqsolveRoller, ModesOfTheReducedModelOnly) {
    const TrussCase& c = GetParam();
    TempDir dir;
    ModelBuilder b(dir.path());
    const Dense d = build_roller_truss(b, c.roller_degrees, c.pinned);
    const std::vector<double> want = freqtest::frequencies(d.K, d.M);
    const FreqRun r = run_freqsolve(dir, b);
    ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
    ASSERT_EQ(r.freqs.size(), want.size()) << r.run.err << r.report;
    // Rigid-body modes: 0 Hz, which the dense solution gives to rounding.
    for (std::size_t j = 0; j < want.size(); ++j)
        EXPECT_NEAR(r.freqs[j], want[j], 1e-4 * want[j] + 1e-6) << "mode " << j + 1;
    const double a = c.roller_degrees * kPi / 180.0;
    const double held[3] = {-std::sin(a), std::cos(a), 0.0};
    ASSERT_EQ(r.lcm.modes.size(), want.size());
    for (std::size_t j = 0; j < r.lcm.modes.size(); ++j) {
        double largest = 0.0;
        for (const auto& [node, rec] : r.lcm.modes[j])
            for (int k = 0; k < 3; ++k) largest = std::max(largest, std::fabs(double(rec.value[k])));
        const auto at = r.lcm.modes[j].find(2);
        ASSERT_NE(at, r.lcm.modes[j].end());
        double along_held = 0.0;
        for (int k = 0; k < 3; ++k) along_held += held[k] * at->second.value[k];
        EXPECT_LE(std::fabs(along_held), 1e-6 * largest) << "mode " << j + 1;
    }
}

INSTANTIATE_TEST_SUITE_P(Freqsolve, FreqsolveRoller,
                         ::testing::Values(TrussCase{"RollerAlongY", 0.0, true}, TrussCase{"SkewRoller", 30.0, true},
                                           TrussCase{"SkewRollerWithRigidModes", 30.0, false}),
                         [](const ::testing::TestParamInfo<TrussCase>& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------
// A stiff tetrahedron of massless bars (E A = 1e6) with point masses, held at
// node 1 in a turned system, its turning about node 1 resisted only by soft
// springs to ground (k = 1e-4): modes some 1e-10 of the stiff ones in the
// quotient, real modes all the same, stored with their frequencies and not
// as zeros. Where the springs leave a turning free, that one mode alone has
// zero energy and is a rigid-body mode. Dense solution: the bars and springs in global
// axes, the masses lumped, reduced to the free directions of nodes 2 to 4,
// in extended precision.

struct SoftTurnCase {
    const char* name;
    std::vector<std::array<int, 2>> springs;  // (node 1..4, axis 0..2)
    int zeros;                                // zero-energy modes of the model
    double soft = 1e-4;                       // the springs' stiffness (the bars': 1e6)
    // Springs so soft that the bars' rounding sets the soft modes: the run
    // may refuse the model instead.
    bool may_refuse = false;
};

void PrintTo(const SoftTurnCase& c, std::ostream* os) { *os << c.name; }

class FreqsolveSoftTurn : public ::testing::TestWithParam<SoftTurnCase> {};

TEST_P(FreqsolveSoftTurn, SmallModesAreNotZeros) {
    const SoftTurnCase& c = GetParam();
    constexpr double kEA = 1e6;
    const double kSoft = c.soft;
    const std::array<Vec3d, 4> at = {Vec3d{0, 0, 0}, Vec3d{2, 0, 0}, Vec3d{0, 1.5, 0}, Vec3d{0.5, 0.5, 1.2}};
    const std::array<double, 4> mass = {1.0, 1.5, 0.75, 2.0};
    TempDir dir;
    ModelBuilder b(dir.path());
    b.group(1, kTrussType).group(2, kMassType);
    for (int a = 0; a < 3; ++a) b.group(3 + a, kSpringType, 1 + a);
    b.material(1, {.young = kEA, .poisson = 0.3, .density = 0.0});
    b.real_constants(1, {1.0});
    b.real_constants(2, {kSoft});
    b.csys(1, 1, freqtest::order2_turned_axes(0.4, -0.7, 1.1));
    std::uint32_t e = 1;
    for (int i = 0; i < 4; ++i) {
        const Vec3d& p = at[static_cast<std::size_t>(i)];
        b.node(static_cast<std::uint32_t>(i + 1), p[0], p[1], p[2]);
        b.real_constants(10 + i, {mass[static_cast<std::size_t>(i)]});
        b.mass(e++, 2, i + 1, 10 + i);
    }
    b.support(1, 111, {0, 0, 0}, 1);
    // Summed in extended precision: the soft modes lie some 1e-12 of the
    // stiff ones in the quotient, where double precision's rounding of the
    // bars' terms moves them by some 1e-4 of themselves.
    using Wide = std::vector<std::vector<long double>>;
    Wide K(12, std::vector<long double>(12, 0.0L)), M(12, std::vector<long double>(12, 0.0L));
    for (int i = 0; i < 4; ++i)
        for (int j = i + 1; j < 4; ++j) {
            b.element(e++, 1, testsupport::kLineClass, {i + 1, j + 1}, 1, 1);
            // The bar between the single-precision positions the database holds.
            long double d[3], len = 0.0L;
            for (std::size_t k = 0; k < 3; ++k) {
                d[k] = static_cast<long double>(static_cast<float>(at[static_cast<std::size_t>(j)][k])) -
                       static_cast<float>(at[static_cast<std::size_t>(i)][k]);
                len += d[k] * d[k];
            }
            len = std::sqrt(len);
            const std::size_t n[2] = {3 * static_cast<std::size_t>(i), 3 * static_cast<std::size_t>(j)};
            for (int u = 0; u < 2; ++u)
                for (int v = 0; v < 2; ++v)
                    for (std::size_t p = 0; p < 3; ++p)
                        for (std::size_t q = 0; q < 3; ++q)
                            K[n[u] + p][n[v] + q] += (u == v ? 1.0L : -1.0L) * kEA / len * (d[p] / len) * (d[q] / len);
        }
    for (const auto& sp : c.springs) {
        b.element(e++, 3 + sp[1], testsupport::kPointClass, {sp[0]}, 1, 2);
        K[3 * static_cast<std::size_t>(sp[0] - 1) + static_cast<std::size_t>(sp[1])]
         [3 * static_cast<std::size_t>(sp[0] - 1) + static_cast<std::size_t>(sp[1])] += kSoft;
    }
    for (std::size_t k = 0; k < 12; ++k) M[k][k] = mass[k / 3];
    b.frequency_options({.modes = 4});
    // Node 1 is held in all three directions: the free unknowns are those of
    // nodes 2 to 4, whatever the system's turning.
    Wide Kf(9, std::vector<long double>(9, 0.0L)), Mf(9, std::vector<long double>(9, 0.0L));
    for (std::size_t r = 0; r < 9; ++r)
        for (std::size_t q = 0; q < 9; ++q) {
            Kf[r][q] = K[3 + r][3 + q];
            Mf[r][q] = M[3 + r][3 + q];
        }
    std::vector<double> want = freqtest::frequencies_extended(Kf, Mf);
    for (int k = 0; k < c.zeros; ++k) want[static_cast<std::size_t>(k)] = 0.0;
    ASSERT_GT(want[static_cast<std::size_t>(c.zeros)], 0.0);
    // The soft modes lie some 1e-5 or more below the stiff ones in frequency.
    ASSERT_LT(want[static_cast<std::size_t>(c.zeros)], 1e-4 * want.back());

    const FreqRun r = run_freqsolve(dir, b);
    if (c.may_refuse && r.run.exit_code == 1) {
        EXPECT_NE(r.run.err.find("Improper mesh, properties, or boundary conditions"), std::string::npos) << r.run.err;
        return;
    }
    ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
    const std::size_t wanted = static_cast<std::size_t>(c.zeros) + 4;
    ASSERT_EQ(r.freqs.size(), wanted) << r.run.err << r.report;
    EXPECT_EQ(r.lcm.header.rigid_modes, c.zeros);
    for (std::size_t j = 0; j < wanted; ++j)
        if (want[j] == 0.0)
            EXPECT_EQ(r.freqs[j], 0.0) << "mode " << j + 1;
        else
            EXPECT_NEAR(r.freqs[j], want[j], 1e-4 * want[j]) << "mode " << j + 1;
}

INSTANTIATE_TEST_SUITE_P(
    Freqsolve, FreqsolveSoftTurn,
    ::testing::Values(SoftTurnCase{"EveryTurningOnSoftSprings", {{2, 1}, {2, 2}, {3, 0}, {3, 2}}, 0},
                      SoftTurnCase{"TurningAboutZFree", {{2, 2}, {3, 2}}, 1},
                      SoftTurnCase{"EveryTurningOnSofterSprings", {{2, 1}, {2, 2}, {3, 0}, {3, 2}}, 0, 1e-5},
                      SoftTurnCase{"TurningAboutZFreeSofter", {{2, 2}, {3, 2}}, 1, 1e-5},
                      SoftTurnCase{"EveryTurningOnSoftestSprings", {{2, 1}, {2, 2}, {3, 0}, {3, 2}}, 0, 1e-6, true},
                      SoftTurnCase{"TurningAboutZFreeSoftest", {{2, 2}, {3, 2}}, 1, 1e-6, true},
                      // Springs far below the factor's diagonal increment,
                      // two soft modes close together.
                      SoftTurnCase{"OneTurningFreeOnSpringsAtNode2", {{2, 0}, {2, 1}, {2, 2}}, 1, 4e-6, true},
                      SoftTurnCase{"OneTurningFreeOnSpringsAtNodes23", {{2, 0}, {2, 2}, {3, 0}}, 1, 5e-6, true},
                      // Two soft modes that the factor's own residual, and its
                      // bound, read as converged while mixed (1e-2 and 3e-3 off):
                      // each mode is checked with the stiffness itself.
                      SoftTurnCase{"OneTurningFreeOnZSprings", {{2, 2}, {3, 2}, {4, 2}}, 1, 1e-5},
                      SoftTurnCase{"OneTurningFreeOnSpringsAtNodes24", {{2, 1}, {2, 2}, {4, 0}}, 1, 1e-5}),
    [](const ::testing::TestParamInfo<SoftTurnCase>& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------
// A free cube of 3 x 3 x 3 solids of second order (midside nodes numbered
// from the element edges): the cube's symmetry makes its modes come in
// groups of one, two or three equal frequencies. Every member of a group is
// the same discrete eigenvalue, and every quotient lies above the eigenvalue
// it approaches: members 1e-3 apart or more show a mode stopped short of the
// second-order accuracy of 1e-3. Six rigid-body modes come first.
TEST(FreqsolveCube, SecondOrderGroupsOfEqualFrequencies) {
    TempDir dir;
    ModelBuilder b(dir.path());
    constexpr int kN = 3;
    b.group(1, kHexaType);
    b.material(1, {.young = 2e5, .poisson = 0.3, .density = 7.8e-3});
    auto id = [](int i, int j, int k) { return 1 + i + (kN + 1) * (j + (kN + 1) * k); };
    for (int k = 0; k <= kN; ++k)
        for (int j = 0; j <= kN; ++j)
            for (int i = 0; i <= kN; ++i) b.node(static_cast<std::uint32_t>(id(i, j, k)), 10.0 * i, 10.0 * j, 10.0 * k);
    std::uint32_t e = 1;
    for (int k = 0; k < kN; ++k)
        for (int j = 0; j < kN; ++j)
            for (int i = 0; i < kN; ++i)
                b.element(e++, 1, testsupport::kHexahedronClass,
                          {id(i, j, k), id(i + 1, j, k), id(i + 1, j + 1, k), id(i, j + 1, k), id(i, j, k + 1),
                           id(i + 1, j, k + 1), id(i + 1, j + 1, k + 1), id(i, j + 1, k + 1)},
                          1, 0);
    b.frequency_options({.modes = 14, .element_order = 2});
    const FreqRun r = run_freqsolve(dir, b);
    ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
    ASSERT_EQ(r.freqs.size(), 20u) << r.report;
    for (int j = 0; j < 6; ++j) EXPECT_EQ(r.freqs[static_cast<std::size_t>(j)], 0.0);
    std::string all;
    for (double f : r.freqs) all += std::to_string(f) + " ";
    // Groups: runs of frequencies within 0.3 % of the group's first (distinct
    // groups lie further apart); the last group may be cut by the mode
    // count, so it is not judged.
    std::size_t first = 6;
    while (first < r.freqs.size()) {
        std::size_t end = first + 1;
        while (end < r.freqs.size() && r.freqs[end] < 1.003 * r.freqs[first]) ++end;
        if (end == r.freqs.size()) break;
        EXPECT_LE(end - first, 3u) << all;
        EXPECT_NEAR(r.freqs[end - 1], r.freqs[first], 1e-3 * r.freqs[first])
            << "group at mode " << first + 1 << ": " << all;
        first = end;
    }
}

// ---------------------------------------------------------------------------
// A run with an upper frequency limit whose search ends below the limit, for
// want of further modes, says so in the report and on standard error.
TEST(FreqsolveLimit, SearchEndingBelowTheLimitSaysWhy) {
    const std::vector<PointMass> nodes = {{1.0, {100, 200, 300}}, {2.0, {400, 500, 600}}};
    TempDir dir;
    ModelBuilder b(dir.path());
    testsupport::build_point_masses(b, nodes);
    b.frequency_options({.modes = 0, .upper_limit = 100.0});
    const FreqRun r = run_freqsolve(dir, b);
    ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
    const std::vector<double> want = point_mass_frequencies(nodes);
    ASSERT_EQ(r.freqs.size(), want.size()) << r.report;
    for (std::size_t j = 0; j < want.size(); ++j) EXPECT_NEAR(r.freqs[j], want[j], 1e-4 * want[j]) << "mode " << j + 1;
    EXPECT_NE(r.report.find("The mode search ended after 6 modes, before the upper frequency limit of 100 Hz: no "
                            "further mode with mass exists."),
              std::string::npos)
        << r.report;
    EXPECT_NE(r.run.err.find("Only 6 modes found below 100 Hz: no further mode with mass exists"), std::string::npos)
        << r.run.err;
}

// ---------------------------------------------------------------------------
// Runs with an upper frequency limit. The search may meet the modes out of
// order (the second member of a cluster from a later fresh vector, a mode
// above the limit before a lower one); whatever the order, a run stores the
// lowest wanted modes that lie at or below the limit, each member of a
// repeated frequency once, and its report tells why the search ended only
// when it ended short of the wanted count for want of further modes.

// Five identical tetrahedra side by side (30 apart along x), each held at
// its first two corners and its third along z (no turning about the edge
// between the first two): every frequency of one tetrahedron five times over.
constexpr double kTetraE = 2e5, kTetraNu = 0.3, kTetraRho = 7.8e-9;
const std::array<Vec3d, 4> kTetraCorners = {Vec3d{0, 0, 0}, Vec3d{10, 0, 0}, Vec3d{2, 9, 0}, Vec3d{3, 4, 8}};
constexpr int kTetraCount = 5;

Vec3d sub(const Vec3d& a, const Vec3d& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec3d cross(const Vec3d& a, const Vec3d& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double dot3(const Vec3d& a, const Vec3d& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Dense solution: the linear tetrahedron's stiffness V B^T D B from its
// constant corner-function gradients (N_i vanishes on the opposite face and
// is 1 at corner i: grad N_i = f / (f . (x_i - x_j)) with f the face's
// normal), a quarter of the mass at each corner, reduced to the free corners.
std::vector<double> build_tetrahedra(ModelBuilder& b) {
    b.group(1, kTetraType);
    b.material(1, {.young = kTetraE, .poisson = kTetraNu, .density = kTetraRho});
    const auto& x = kTetraCorners;
    const double V = std::fabs(dot3(sub(x[1], x[0]), cross(sub(x[2], x[0]), sub(x[3], x[0])))) / 6.0;
    std::array<Vec3d, 4> grad;
    for (int i = 0; i < 4; ++i) {
        const Vec3d& xj = x[static_cast<std::size_t>((i + 1) % 4)];
        const Vec3d f =
            cross(sub(x[static_cast<std::size_t>((i + 2) % 4)], xj), sub(x[static_cast<std::size_t>((i + 3) % 4)], xj));
        const double d = dot3(f, sub(x[static_cast<std::size_t>(i)], xj));
        for (int c = 0; c < 3; ++c)
            grad[static_cast<std::size_t>(i)][static_cast<std::size_t>(c)] = f[static_cast<std::size_t>(c)] / d;
    }
    const double G = kTetraE / (2 * (1 + kTetraNu));
    const double lam = kTetraNu * kTetraE / ((1 + kTetraNu) * (1 - 2 * kTetraNu));
    // Block (i, j) of B^T D B for isotropic D: G (g_i . g_j) I + lam g_i g_j^T + G g_j g_i^T.
    auto block = [&](int i, int j, int r, int c) {
        const Vec3d& gi = grad[static_cast<std::size_t>(i)];
        const Vec3d& gj = grad[static_cast<std::size_t>(j)];
        return V * ((r == c ? G * dot3(gi, gj) : 0.0) +
                    lam * gi[static_cast<std::size_t>(r)] * gj[static_cast<std::size_t>(c)] +
                    G * gj[static_cast<std::size_t>(r)] * gi[static_cast<std::size_t>(c)]);
    };
    // The free directions of one tetrahedron: x and y of the third corner, all of the fourth.
    constexpr int kFree[5][2] = {{2, 0}, {2, 1}, {3, 0}, {3, 1}, {3, 2}};
    const std::size_t n = 5 * kTetraCount;
    Matrix K(n, std::vector<double>(n, 0.0)), M(n, std::vector<double>(n, 0.0));
    for (int t = 0; t < kTetraCount; ++t) {
        std::vector<int> ids;
        for (int i = 0; i < 4; ++i) {
            const int id = 4 * t + i + 1;
            ids.push_back(id);
            const Vec3d& p = x[static_cast<std::size_t>(i)];
            b.node(static_cast<std::uint32_t>(id), p[0] + 30.0 * t, p[1], p[2]);
            if (i < 3) b.support(static_cast<std::uint32_t>(id), i < 2 ? 111 : 100);
        }
        b.element(static_cast<std::uint32_t>(t + 1), 1, testsupport::kTetrahedronClass, ids, 1, 0);
        for (int a = 0; a < 5; ++a) {
            const std::size_t row = static_cast<std::size_t>(5 * t + a);
            for (int c = 0; c < 5; ++c)
                K[row][static_cast<std::size_t>(5 * t + c)] = block(kFree[a][0], kFree[c][0], kFree[a][1], kFree[c][1]);
            M[row][row] = kTetraRho * V / 4;
        }
    }
    return freqtest::frequencies(K, M);
}

// A free square plate of 4 x 4 shell quadrilaterals (side 100, thickness
// 1): six rigid-body modes, then bending modes, among them a pair of equal
// frequencies from the square's symmetry. Its reference is the same model's
// run without the limit (empty: no frequencies worked here).
std::vector<double> build_free_plate(ModelBuilder& b) {
    constexpr int kN = 4;
    b.group(1, kShellQuadType);
    b.material(1, {.young = 2e5, .poisson = 0.3, .density = 7.8e-9});
    b.real_constants(1, {1.0});
    auto id = [](int i, int j) { return 1 + i + (kN + 1) * j; };
    for (int j = 0; j <= kN; ++j)
        for (int i = 0; i <= kN; ++i) b.node(static_cast<std::uint32_t>(id(i, j)), 25.0 * i, 25.0 * j, 0.0);
    std::uint32_t e = 1;
    for (int j = 0; j < kN; ++j)
        for (int i = 0; i < kN; ++i)
            b.element(e++, 1, testsupport::kQuadrilateralClass,
                      {id(i, j), id(i + 1, j), id(i + 1, j + 1), id(i, j + 1)}, 1, 1);
    return {};
}

struct LimitCase {
    const char* name;
    // Writes the model (all but the frequency options); returns the
    // frequencies of all its modes, ascending, or none when the reference is
    // the same model's run without the limit.
    std::function<std::vector<double>(ModelBuilder&)> build;
    int modes;
    double limit;
    const char* note;  // the report's note on the end of the search, or none
};

void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

std::function<std::vector<double>(ModelBuilder&)> point_masses(std::vector<PointMass> nodes) {
    return [nodes](ModelBuilder& b) {
        testsupport::build_point_masses(b, nodes);
        return point_mass_frequencies(nodes);
    };
}

class FreqsolveLimitTable : public ::testing::TestWithParam<LimitCase> {};

TEST_P(FreqsolveLimitTable, LowestWantedModesAtOrBelowTheLimit) {
    const LimitCase& c = GetParam();
    TempDir dir;
    ModelBuilder b(dir.path());
    std::vector<double> all = c.build(b);
    int rigid = 0;
    if (all.empty()) {
        // The same model without the limit, asked for more modes than lie below it.
        TempDir ref_dir;
        ModelBuilder ref(ref_dir.path());
        c.build(ref);
        ref.frequency_options({.modes = c.modes + 6});
        const FreqRun r = run_freqsolve(ref_dir, ref);
        ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
        rigid = r.lcm.header.rigid_modes;
        all = r.freqs;
        ASSERT_GT(all.back(), c.limit) << "the reference run does not reach the limit";
    }
    b.frequency_options({.modes = c.modes, .upper_limit = c.limit});
    const FreqRun r = run_freqsolve(dir, b);
    ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
    std::vector<double> want;
    for (double f : all)
        if (f <= c.limit && static_cast<int>(want.size()) < c.modes + rigid) want.push_back(f);
    std::string got;
    for (double f : r.freqs) got += std::to_string(f) + " ";
    ASSERT_EQ(r.freqs.size(), want.size()) << got << "\n" << r.report;
    for (std::size_t j = 0; j < want.size(); ++j)
        EXPECT_NEAR(r.freqs[j], want[j], 1e-4 * want[j] + 1e-6) << "mode " << j + 1 << ": " << got;
    if (c.note) {
        EXPECT_NE(r.report.find(c.note), std::string::npos) << r.report;
    } else {
        EXPECT_EQ(r.report.find("The mode search ended"), std::string::npos) << r.report;
        EXPECT_EQ(r.run.err.find("modes found below"), std::string::npos) << r.run.err;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Freqsolve, FreqsolveLimitTable,
    ::testing::Values(
        // The pair at sqrt(100) / 2 pi = 1.59155 Hz, both members below the limit.
        LimitCase{"PairOfTwoWantedJustBelowTheLimit", point_masses({{1.0, {100, 400, 900}}, {1.0, {100, 400, 900}}}), 2,
                  1.671, nullptr},
        // Six wanted, the sixth a member of the pair at 3.376 Hz.
        LimitCase{"SixWantedOfThreeMassesTheSixthInAPair",
                  point_masses({{1.0, {2500, 400, 900}}, {2.0, {100, 900, 400}}, {2.0, {100, 2500, 900}}}), 6, 3.4437,
                  nullptr},
        LimitCase{"FourWantedTheFourthAboveATriple",
                  point_masses({{2.0, {1600, 2500, 900}}, {1.0, {2500, 100, 2500}}, {1.0, {100, 100, 900}}}), 4, 3.4437,
                  nullptr},
        // More wanted than lie below the limit: all of those, and no note
        // (the search went past the limit).
        LimitCase{"MoreWantedThanBelowTheLimit", point_masses({{1.0, {100, 400, 900}}, {1.0, {100, 400, 900}}}), 5, 3.3,
                  nullptr},
        // The wanted count met with more modes below the limit: no note.
        LimitCase{"OneWantedAllBelowTheLimit", point_masses({{1.0, {100, 200, 300}}}), 1, 10.0, nullptr},
        LimitCase{"TwoWantedAllBelowTheLimit", point_masses({{1.0, {100, 200, 300}}, {2.0, {400, 500, 600}}}), 2, 10.0,
                  nullptr},
        // Fewer modes in the model than wanted, all below the limit: the note.
        LimitCase{"EightWantedOfSixAllBelowTheLimit", point_masses({{1.0, {100, 200, 300}}, {2.0, {400, 500, 600}}}), 8,
                  10.0,
                  "The mode search ended after 6 modes, before the upper frequency limit of 10 Hz: no further mode "
                  "with mass exists."},
        // Each frequency of the tetrahedra five times: 92611 Hz, 115985 Hz, ...
        LimitCase{"TetrahedraFiveWantedTheLowestFiveFold", build_tetrahedra, 5, 95000.0, nullptr},
        LimitCase{"TetrahedraSevenWantedTwoOfTheSecondFiveFold", build_tetrahedra, 7, 120000.0, nullptr},
        // Bending modes 300, 398, 507, 704 (pair), 1155 (pair), 1206 Hz, ...:
        // seven wanted, the last two the pair just below the limit.
        LimitCase{"FreePlateSevenWantedThePairBelowTheLimit", build_free_plate, 7, 1160.0, nullptr}),
    [](const ::testing::TestParamInfo<LimitCase>& i) { return std::string(i.param.name); });

}  // namespace
