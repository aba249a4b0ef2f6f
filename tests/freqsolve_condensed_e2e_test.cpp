// End-to-end tests of freqsolve on models whose stiffness lives partly in
// massless unknowns (massless trusses and beams carrying a tip mass, rotations
// without inertia): their exact frequencies are those of the small problem
// condensed onto the unknowns that carry mass, solved here independently.
// Also: second-order shell meshes, runs that keep no mode, the status words
// of the three solvers, result files of a failed run, temporary-file
// messages and the diagnostic log's iteration lines.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "formats/db_schema.h"
#include "freqsolve_dense_eigen.h"
#include "solver/frame/diaglog.h"
#include "testsupport/model_builder.h"
#include "testsupport/results.h"
#include "testsupport/run.h"
#include "testsupport/temp_dir.h"

namespace {

using testsupport::ModelBuilder;
using testsupport::TempDir;
using testsupport::Vec3d;
namespace mas = formats::db::mas;

constexpr double kPi = 3.14159265358979323846;
constexpr int kTrussType = 8, kBeamType = 4, kMassType = 21, kSpringType = 18, kShellType = 64;

using freqtest::Matrix;
using freqtest::frequencies;

struct FreqRun {
    testsupport::RunResult run;
    testsupport::LcmFile lcm;
    std::vector<double> freqs;
    std::string report;
};

FreqRun run_freqsolve(const TempDir& dir, const ModelBuilder& b, const std::vector<std::string>& extra = {}) {
    EXPECT_TRUE(b.write());
    FreqRun r;
    std::vector<std::string> args = extra;
    args.push_back("m");
    r.run = testsupport::run_program(testsupport::program_path("freqsolve"), args, "", dir.path());
    r.lcm = testsupport::read_lcm(dir.file("m.LCM"));
    for (const auto& s : r.lcm.slots) r.freqs.push_back(s.frequency);
    r.report = testsupport::read_text(dir.file("m.OUT"));
    return r;
}

// ---------------------------------------------------------------------------
// Stiffness in massless unknowns.

// Four massless trusses (E A / L = 1e4 each) in a chain along X, fixed at
// node 1, mass 2 at the tip; every node moves along X only. Condensed onto
// the tip: k = 1e4 / 4 against m = 2 (5.626977 Hz).
struct Condensed {
    Matrix K, M;
};

Condensed build_truss_chain(ModelBuilder& b) {
    b.group(1, kTrussType).group(2, kMassType);
    b.material(1, {.young = 1e4, .poisson = 0.3});
    b.real_constants(1, {1.0});
    b.real_constants(2, {2.0});
    for (int i = 0; i <= 4; ++i) {
        b.node(static_cast<std::uint32_t>(i + 1), i, 0, 0);
        b.support(static_cast<std::uint32_t>(i + 1), i == 0 ? 111 : 110);
    }
    for (int i = 0; i < 4; ++i) b.element(static_cast<std::uint32_t>(i + 1), 1, testsupport::kLineClass, {i + 1, i + 2}, 1, 1);
    b.mass(5, 2, 5, 2);
    b.frequency_options({.modes = 1});
    return {{{1e4 / 4}}, {{2.0}}};
}

// A massless cantilever of 4 beams (L = 2 in all, E = 1e7, nu = 0.3,
// A = 0.02, I1 = 2e-5, I2 = 5e-5, J = 3e-5) along X, clamped at node 1, with
// a one-node mass at the tip (m = 10, inertias 0.5, 0.2, 0.3 about the axes
// of its coordinate system, turned by `degrees` about `axis`). Condensed onto
// the tip's six unknowns (u, v, w, theta_x, theta_y, theta_z): the end block
// of one Euler-Bernoulli beam of length L, against the mass and the inertia
// block R diag(J) R^T.
Condensed build_tip_inertia_cantilever(ModelBuilder& b, int axis, double degrees) {
    const double E = 1e7, nu = 0.3, A = 0.02, I1 = 2e-5, I2 = 5e-5, J = 3e-5, L = 2.0, m = 10.0;
    const double Jl[3] = {0.5, 0.2, 0.3};
    b.group(1, kBeamType).group(2, kMassType);
    b.material(1, {.young = E, .poisson = nu});
    // 13 constants: an unequal section needs its orientation angle (constant 12).
    b.real_constants(1, {A, I1, I2, 0, 0, 0, 0, J, 0, 0, 0, 0, 0});
    b.real_constants(2, {m, 0, 0, Jl[0], Jl[1], Jl[2]});
    for (int i = 0; i <= 4; ++i) b.node(static_cast<std::uint32_t>(i + 1), L * i / 4, 0, 0);
    for (int i = 0; i < 4; ++i) b.element(static_cast<std::uint32_t>(i + 1), 1, testsupport::kLineClass, {i + 1, i + 2}, 1, 1);
    b.support(1, 111111);
    // Local axes of the mass: the global ones turned about `axis`.
    const double a = degrees * kPi / 180.0, c = std::cos(a), s = std::sin(a);
    std::array<Vec3d, 3> axes = {Vec3d{1, 0, 0}, Vec3d{0, 1, 0}, Vec3d{0, 0, 1}};
    const int p = (axis + 1) % 3, q = (axis + 2) % 3;
    axes[static_cast<std::size_t>(p)] = {0, 0, 0};
    axes[static_cast<std::size_t>(q)] = {0, 0, 0};
    axes[static_cast<std::size_t>(p)][static_cast<std::size_t>(p)] = c;
    axes[static_cast<std::size_t>(p)][static_cast<std::size_t>(q)] = s;
    axes[static_cast<std::size_t>(q)][static_cast<std::size_t>(p)] = -s;
    axes[static_cast<std::size_t>(q)][static_cast<std::size_t>(q)] = c;
    b.csys(1, 1, axes);
    b.element(5, 2, testsupport::kPointClass, {5}, 1, 2, 1);
    b.frequency_options({.modes = 6});

    Condensed k{Matrix(6, std::vector<double>(6, 0.0)), Matrix(6, std::vector<double>(6, 0.0))};
    const double G = E / (2 * (1 + nu)), EI1 = E * I1, EI2 = E * I2;
    k.K[0][0] = E * A / L;
    k.K[3][3] = G * J / L;
    // x-y plane (v, theta_z) with I2; x-z plane (w, theta_y) with I1.
    k.K[1][1] = 12 * EI2 / (L * L * L);
    k.K[1][5] = k.K[5][1] = -6 * EI2 / (L * L);
    k.K[5][5] = 4 * EI2 / L;
    k.K[2][2] = 12 * EI1 / (L * L * L);
    k.K[2][4] = k.K[4][2] = 6 * EI1 / (L * L);
    k.K[4][4] = 4 * EI1 / L;
    for (int i = 0; i < 3; ++i) k.M[static_cast<std::size_t>(i)][static_cast<std::size_t>(i)] = m;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int t = 0; t < 3; ++t)
                k.M[static_cast<std::size_t>(3 + i)][static_cast<std::size_t>(3 + j)] +=
                    Jl[t] * axes[static_cast<std::size_t>(t)][static_cast<std::size_t>(i)] *
                    axes[static_cast<std::size_t>(t)][static_cast<std::size_t>(j)];
    return k;
}

struct CondensedCase {
    const char* name;
    std::function<Condensed(ModelBuilder&)> build;
};

void PrintTo(const CondensedCase& c, std::ostream* os) { *os << c.name; }

class FreqsolveCondensed : public ::testing::TestWithParam<CondensedCase> {};

TEST_P(FreqsolveCondensed, EveryModeOfTheCondensedProblemInOrder) {
    TempDir dir;
    ModelBuilder b(dir.path());
    const Condensed c = GetParam().build(b);
    const std::vector<double> want = frequencies(c.K, c.M);
    const FreqRun r = run_freqsolve(dir, b);
    ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
    ASSERT_EQ(r.freqs.size(), want.size()) << r.run.err << r.report;
    for (std::size_t j = 0; j < want.size(); ++j) EXPECT_NEAR(r.freqs[j], want[j], 2e-5 * want[j]) << "mode " << j + 1;
    EXPECT_EQ(r.report.find("no further mode"), std::string::npos) << r.report;
}

INSTANTIATE_TEST_SUITE_P(
    Freqsolve, FreqsolveCondensed,
    ::testing::Values(CondensedCase{"MasslessTrussChain", build_truss_chain},
                      CondensedCase{"TipInertiaCantilever",
                                    [](ModelBuilder& b) { return build_tip_inertia_cantilever(b, 0, 0.0); }},
                      CondensedCase{"TipInertiaTurnedAboutX",
                                    [](ModelBuilder& b) { return build_tip_inertia_cantilever(b, 0, 1.0); }},
                      CondensedCase{"TipInertiaTurnedAboutZ",
                                    [](ModelBuilder& b) { return build_tip_inertia_cantilever(b, 2, 1.0); }}),
    [](const ::testing::TestParamInfo<CondensedCase>& i) { return std::string(i.param.name); });

// The closed forms of the models, worked independently of the dense solver:
// the truss chain's sqrt(2500 / 2) / 2 pi; the cantilever's torsion
// sqrt(G J / (L Jxx)) / 2 pi and axial sqrt(E A / (L m)) / 2 pi, and its two
// bending planes, each the 2 x 2 problem of the tip's deflection and slope
// against diag(m, J): m J lambda^2 - (k11 J + k22 m) lambda + k11 k22 - k12^2 = 0.
TEST(FreqsolveCondensed, ClosedFormsOfTheModels) {
    TempDir dir;
    ModelBuilder b1(dir.path()), b2(dir.path());
    const Condensed chain = build_truss_chain(b1), beam = build_tip_inertia_cantilever(b2, 0, 0.0);
    EXPECT_NEAR(frequencies(chain.K, chain.M)[0], std::sqrt(1e4 / 4 / 2.0) / (2 * kPi), 1e-9);
    const double E = 1e7, G = E / 2.6, L = 2.0, m = 10.0;
    auto bending = [&](double EI, double J) {
        const double k11 = 12 * EI / (L * L * L), k12 = 6 * EI / (L * L), k22 = 4 * EI / L;
        const double a = m * J, b = k11 * J + k22 * m, c = k11 * k22 - k12 * k12;
        const double root = std::sqrt(b * b - 4 * a * c);
        return std::array<double, 2>{(b - root) / (2 * a), (b + root) / (2 * a)};
    };
    const std::array<double, 2> xy = bending(E * 5e-5, 0.3), xz = bending(E * 2e-5, 0.2);
    std::vector<double> want = {xy[0], xy[1], xz[0], xz[1], G * 3e-5 / L / 0.5, E * 0.02 / L / m};
    for (double& w : want) w = std::sqrt(w) / (2 * kPi);
    std::sort(want.begin(), want.end());
    const std::vector<double> f = frequencies(beam.K, beam.M);
    ASSERT_EQ(f.size(), want.size());
    for (std::size_t j = 0; j < want.size(); ++j) EXPECT_NEAR(f[j], want[j], 1e-9 * want[j]) << j;
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------
// Second-order shell meshes.

// A simply supported square plate (a = 1, t = 0.01, E = 2e11, nu = 0.3,
// rho = 7800) of 4 x 4 shell quadrilaterals; with `midsides` every element
// record has the four midside nodes of its edges as well. Shells stay first
// order, so the midside nodes of a second-order run take no part: the mesh
// of 8-node records, in a second-order run or forced to first order, has the
// frequencies of the 4-node mesh, near the thin-plate closed form
// f_mn = (pi / 2) ((m / a)^2 + (n / a)^2) sqrt(D / (rho t)).
constexpr int kPlateN = 4;
constexpr double kPlateA = 1.0, kPlateT = 0.01, kPlateE = 2e11, kPlateNu = 0.3, kPlateRho = 7800.0;

void build_plate(ModelBuilder& b, bool midsides, int order) {
    b.group(1, kShellType);
    b.material(1, {.young = kPlateE, .poisson = kPlateNu, .density = kPlateRho});
    b.real_constants(1, {kPlateT});
    // Grid of half steps: corners at even (i, j), midsides at one odd index.
    const int g = 2 * kPlateN;
    auto id = [&](int i, int j) { return 1 + i + (g + 1) * j; };
    for (int j = 0; j <= g; ++j)
        for (int i = 0; i <= g; ++i) {
            if (i % 2 == 1 && j % 2 == 1) continue;
            if (!midsides && (i % 2 == 1 || j % 2 == 1)) continue;
            b.node(static_cast<std::uint32_t>(id(i, j)), kPlateA * i / g, kPlateA * j / g, 0.0);
            if (i == 0 || j == 0 || i == g || j == g) b.support(static_cast<std::uint32_t>(id(i, j)), 111);
        }
    std::uint32_t e = 1;
    for (int j = 0; j < g; j += 2)
        for (int i = 0; i < g; i += 2) {
            std::vector<int> nodes = {id(i, j), id(i + 2, j), id(i + 2, j + 2), id(i, j + 2)};
            if (midsides)
                for (int n : {id(i + 1, j), id(i + 2, j + 1), id(i + 1, j + 2), id(i, j + 1)}) nodes.push_back(n);
            b.element(e++, 1, testsupport::kQuadrilateralClass, nodes, 1, 1);
        }
    b.frequency_options({.modes = 3, .element_order = order});
}

TEST(FreqsolveShells, EightNodeRecordsGiveTheFourNodePlate) {
    std::vector<double> four;
    {
        TempDir dir;
        ModelBuilder b(dir.path());
        build_plate(b, false, 0);
        const FreqRun r = run_freqsolve(dir, b);
        ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
        four = r.freqs;
    }
    ASSERT_EQ(four.size(), 3u);
    const double D = kPlateE * kPlateT * kPlateT * kPlateT / (12 * (1 - kPlateNu * kPlateNu));
    const double c = kPi / 2 * std::sqrt(D / (kPlateRho * kPlateT)) / (kPlateA * kPlateA);
    EXPECT_NEAR(four[0], 2 * c, 0.1 * 2 * c);
    EXPECT_NEAR(four[1], 5 * c, 0.15 * 5 * c);
    EXPECT_NEAR(four[1], four[2], 1e-4 * four[1]);
    for (int order : {0, 1}) {
        TempDir dir;
        ModelBuilder b(dir.path());
        build_plate(b, true, order);
        const FreqRun r = run_freqsolve(dir, b);
        ASSERT_EQ(r.run.exit_code, 0) << "order " << order << ": " << r.run.err;
        ASSERT_EQ(r.freqs.size(), 3u) << r.report;
        for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(r.freqs[k], four[k], 1e-4 * four[k]) << "order " << order;
    }
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------
// Runs that keep no elastic mode end normally on every model.

// A chain of 2 masses (m = 1) on 2 massless trusses (k = 100) along X: two
// unknowns, modes 0.984 and 2.576 Hz.
void build_two_chain(ModelBuilder& b) {
    b.group(1, kTrussType).group(2, kMassType);
    b.material(1, {.young = 100.0, .poisson = 0.3});
    b.real_constants(1, {1.0});
    b.real_constants(2, {1.0});
    for (int i = 0; i <= 2; ++i) {
        b.node(static_cast<std::uint32_t>(i + 1), i, 0, 0);
        b.support(static_cast<std::uint32_t>(i + 1), i == 0 ? 111 : 110);
    }
    for (int i = 0; i < 2; ++i) b.element(static_cast<std::uint32_t>(i + 1), 1, testsupport::kLineClass, {i + 1, i + 2}, 1, 1);
    b.mass(3, 2, 2, 2);
    b.mass(4, 2, 3, 2);
}

// A bar of 20 lumped trusses (21 nodes, E = 2e5, rho = 7.8e-3, h = 10),
// fixed at node 1: lowest mode (1 / h) sqrt(E / rho) sin(pi / 80) / pi.
void build_long_bar(ModelBuilder& b) {
    b.group(1, kTrussType);
    b.material(1, {.young = 2e5, .poisson = 0.3, .density = 7.8e-3});
    b.real_constants(1, {3.0});
    for (int i = 0; i <= 20; ++i) {
        b.node(static_cast<std::uint32_t>(i + 1), 10.0 * i, 0, 0);
        b.support(static_cast<std::uint32_t>(i + 1), i == 0 ? 111 : 110);
    }
    for (int i = 0; i < 20; ++i) b.element(static_cast<std::uint32_t>(i + 1), 1, testsupport::kLineClass, {i + 1, i + 2}, 1, 1);
}

struct NoModeCase {
    const char* name;
    void (*build)(ModelBuilder&);
    testsupport::FrequencyOptions options;
    const char* said;  // in the report and on stderr
};

void PrintTo(const NoModeCase& c, std::ostream* os) { *os << c.name; }

class FreqsolveNoMode : public ::testing::TestWithParam<NoModeCase> {};

TEST_P(FreqsolveNoMode, EndsNormallySayingWhy) {
    const NoModeCase& c = GetParam();
    TempDir dir;
    ModelBuilder b(dir.path());
    c.build(b);
    b.frequency_options(c.options);
    const FreqRun r = run_freqsolve(dir, b);
    EXPECT_EQ(r.run.exit_code, 0) << r.run.err;
    EXPECT_EQ(r.run.err.find("supports hold every mass"), std::string::npos) << r.run.err;
    EXPECT_NE(r.run.err.find(c.said), std::string::npos) << r.run.err;
    EXPECT_NE(r.report.find(c.said), std::string::npos) << r.report;
    EXPECT_TRUE(r.freqs.empty());
    EXPECT_TRUE(testsupport::read_dd3(dir.file("m.DD3")).read);
}

// Lowest modes: chain 0.984 Hz, bar sqrt(2e5 / 7.8e-3) / 10 sin(pi / 80) / pi = 6.3 Hz.
INSTANTIATE_TEST_SUITE_P(
    Freqsolve, FreqsolveNoMode,
    ::testing::Values(NoModeCase{"ChainLimitBelowLowest", build_two_chain, {.modes = 0, .upper_limit = 0.5},
                                 "no mode lies below the upper frequency limit"},
                      NoModeCase{"BarLimitBelowLowest", build_long_bar, {.modes = 0, .upper_limit = 0.5},
                                 "no mode lies below the upper frequency limit"},
                      NoModeCase{"ChainNoneRequested", build_two_chain, {.modes = -1}, "no mode was requested"},
                      NoModeCase{"BarNoneRequested", build_long_bar, {.modes = -1}, "no mode was requested"}),
    [](const ::testing::TestParamInfo<NoModeCase>& i) { return std::string(i.param.name); });

// The supports message stays for a model whose every mass is held.
TEST(FreqsolveNoMode, EveryMassHeldIsRefused) {
    TempDir dir;
    ModelBuilder b(dir.path());
    build_two_chain(b);
    for (int n = 1; n <= 3; ++n) b.support(static_cast<std::uint32_t>(n), 111);
    b.frequency_options({.modes = 1});
    const FreqRun r = run_freqsolve(dir, b);
    EXPECT_EQ(r.run.exit_code, 1);
    EXPECT_NE(r.run.err.find("No mode could be found: the supports hold every mass of the model"), std::string::npos)
        << r.run.err;
}

// ---------------------------------------------------------------------------
// Status words of the three solvers, result files of a failed run, and the
// other small points of a run.

// A block of one hexahedron (1 x 1 x 1) fixed at x = 0: a model every solver loads.
void build_block(ModelBuilder& b) {
    b.group(1, 45);
    b.material(1, {.young = 2e5, .poisson = 0.3, .density = 7.8e-3, .specific_heat = 500.0, .conductivity = 50.0});
    int n = 1;
    for (int k = 0; k <= 1; ++k)
        for (int j = 0; j <= 1; ++j)
            for (int i = 0; i <= 1; ++i) {
                b.node(static_cast<std::uint32_t>(n), i, j, k);
                if (i == 0) b.support(static_cast<std::uint32_t>(n), 111);
                ++n;
            }
    b.element(1, 1, testsupport::kHexahedronClass, {1, 2, 4, 3, 5, 6, 8, 7}, 1, 0);
    b.force(2, {0, 0, -1});
    b.frequency_options({.modes = 1});
    b.thermal_options({});
    b.temperature(1, 100.0);
}

struct ProgramCase {
    const char* program;
    formats::db::MasField own;
};

const ProgramCase kPrograms[] = {{"statsolve", mas::kRunStatus}, {"freqsolve", mas::kFreqRunStatus},
                                 {"heatsolve", {18, 21}}};

TEST(SolverStatusWords, EachProgramWritesOnlyItsOwn) {
    for (const ProgramCase& p : kPrograms) {
        for (bool fail : {false, true}) {
            TempDir dir;
            ModelBuilder b(dir.path());
            build_block(b);
            if (fail) b.element(2, 1, testsupport::kHexahedronClass, {1, 2, 4, 3, 5, 6, 8, 99}, 1, 0);
            ASSERT_TRUE(b.write());
            const auto r = testsupport::run_program(testsupport::program_path(p.program), {"m"}, "", dir.path());
            EXPECT_EQ(r.exit_code, fail ? 1 : 0) << p.program << ": " << r.err;
            for (const ProgramCase& q : kPrograms) {
                const std::int32_t want = &q == &p ? (fail ? 2 : 0) : 0;
                EXPECT_EQ(testsupport::read_mas_word(dir.file("m.MAS"), q.own), want)
                    << p.program << (fail ? " failed" : " solved") << ", word of " << q.program;
            }
        }
    }
}

// A run that fails after loading removes the mode file and the node masses
// of the run before, together; folders of those names are never removed.
TEST(FreqsolveFiles, FailedRunLeavesNoOldResultFiles) {
    TempDir dir;
    ModelBuilder b(dir.path());
    build_two_chain(b);
    b.frequency_options({.modes = 1});
    ASSERT_EQ(run_freqsolve(dir, b).run.exit_code, 0);
    ASSERT_TRUE(testsupport::read_dd3(dir.file("m.DD3")).read);
    for (int n = 1; n <= 3; ++n) b.support(static_cast<std::uint32_t>(n), 111);
    const FreqRun r = run_freqsolve(dir, b);
    ASSERT_EQ(r.run.exit_code, 1);
    EXPECT_FALSE(r.lcm.read);
    EXPECT_FALSE(testsupport::read_dd3(dir.file("m.DD3")).read);
}

TEST(FreqsolveFiles, FolderNamedLikeTheModeFileStays) {
    TempDir dir;
    ASSERT_EQ(::mkdir(dir.file("m.LCM").c_str(), 0755), 0);
    ModelBuilder b(dir.path());
    build_two_chain(b);
    b.frequency_options({.modes = 1});
    ASSERT_TRUE(b.write());
    testsupport::run_program(testsupport::program_path("freqsolve"), {"m"}, "", dir.path());
    struct stat st;
    ASSERT_EQ(::stat(dir.file("m.LCM").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

// Springs and masses only (no model kind): 3 degrees of freedom a node.
TEST(FreqsolveReport, SpringsAndMassesCountThreeFreedomsANode) {
    TempDir dir;
    ModelBuilder b(dir.path());
    b.node(1, 0, 0, 0);
    b.material(1, {.young = 1.0, .poisson = 0.3});
    b.group(1, kSpringType, 1).group(2, kMassType);
    b.real_constants(1, {1000.0});
    b.real_constants(2, {2.5});
    b.element(1, 1, testsupport::kPointClass, {1}, 1, 1);
    b.mass(2, 2, 1, 2);
    b.support(1, 110);
    b.frequency_options({.modes = 1});
    const FreqRun r = run_freqsolve(dir, b);
    ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
    EXPECT_NE(r.report.find("Number of degrees of freedom                    =      3"), std::string::npos) << r.report;
}

// Temporary-file messages: statsolve names the file and gives the system's
// text; freqsolve and heatsolve give their fixed reasons only. A write that
// fails on a full disk is a write error. A name that holds no regular file
// (here a folder) is refused by every program with the name, before the run
// writes anything: there is no report.
struct TmpCase {
    const char* program;
    bool full_disk;  // else "m.tmp" is a folder
    const char* message;
};

TEST(SolverTemporaryFile, MessagesOfCreateAndWriteFailures) {
    const TmpCase cases[] = {
        {"statsolve", false, "Unable to create a temporary file: m.tmp - Not a regular file"},
        {"freqsolve", false, "Unable to create a temporary file: m.tmp - Not a regular file"},
        {"heatsolve", false, "Unable to create a temporary file: m.tmp - Not a regular file"},
        {"statsolve", true, "Error while writing to a temporary file: m.tmp disk full.\n"},
        {"freqsolve", true, "Error while writing to a temporary file - disk full.\n"},
        {"heatsolve", true, "Error while writing to a temporary file - disk full.\n"},
    };
    for (const TmpCase& c : cases) {
        TempDir dir;
        ModelBuilder b(dir.path());
        build_block(b);
        ASSERT_TRUE(b.write());
        std::vector<std::string> env;
        if (c.full_disk) {
#ifndef FAIL_CALL_SHIM
            continue;  // no call-failing library in a sanitizer build
#else
            env = {std::string("LD_PRELOAD=") + FAIL_CALL_SHIM, "FAIL_CALL_OPS=write", "FAIL_CALL_FILES=m.tmp",
                   "FAIL_CALL_AT=1", "FAIL_CALL_ERRNO=" + std::to_string(ENOSPC)};
#endif
        } else {
            ASSERT_EQ(::mkdir(dir.file("m.tmp").c_str(), 0755), 0);
        }
        const auto r = testsupport::run_program(testsupport::program_path(c.program), {"m"}, "", dir.path(), env);
        EXPECT_EQ(r.exit_code, 1) << c.program;
        if (c.full_disk) {
            const std::string report = testsupport::read_text(dir.file("m.OUT"));
            EXPECT_NE(report.find(c.message), std::string::npos) << c.program << "\n" << report << r.err;
        } else {
            EXPECT_NE(r.err.find(c.message), std::string::npos) << c.program << "\n" << r.err;
            EXPECT_FALSE(testsupport::file_exists(dir.file("m.OUT"))) << c.program;
        }
    }
}

}  // namespace

namespace {

// The diagnostic log of -info: the first-order loop logs " lambda =" once,
// the second-order loop " rnr0 =" and " using Precond_2a" at every cycle;
// every iteration logs the Polak-Ribiere beta of its direction (0 on the
// first iteration only).
TEST(FreqsolveLog, IterationLinesOfBothLoops) {
    for (int order : {1, 2}) {
        TempDir dir;
        ModelBuilder b(dir.path());
        build_block(b);
        b.frequency_options({.modes = 2, .element_order = order});
        const FreqRun r = run_freqsolve(dir, b, {"-info"});
        ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
        std::string log;
        ASSERT_TRUE(frame::diag_log_decode(testsupport::read_text(dir.file("m.bbx")),
                                           reinterpret_cast<const unsigned char*>(frame::kDefaultLogKey), log));
        EXPECT_EQ(log.find(" rnr0 = ") != std::string::npos, order == 2) << log;
        EXPECT_EQ(log.find(" using Precond_2a\n") != std::string::npos, order == 2) << log;
        EXPECT_EQ(log.find("\n lambda = ") != std::string::npos, order == 1) << log;
        // beta of each iteration: 0 at the first, some non-zero later.
        int nonzero = 0;
        std::istringstream in(log);
        std::string line;
        int iteration = 0;
        while (std::getline(in, line)) {
            if (line.size() > 4 && line[3] == ':' && line.find("rnr =") != std::string::npos)
                iteration = std::atoi(line.c_str());
            const std::size_t at = line.find("beta =");
            if (at == std::string::npos) continue;
            const double beta = std::atof(line.c_str() + at + 6);
            if (iteration == 1) {
                EXPECT_EQ(beta, 0.0) << line;
            }
            if (beta != 0.0) ++nonzero;
        }
        EXPECT_GT(nonzero, 0) << log;
    }
}

}  // namespace
