// End-to-end tests of freqsolve: exact discrete answers (spring and mass,
// chains of masses and springs, lumped truss bars), rigid-body modes of free
// models, converging closed forms (beam and solid cantilevers, a simply
// supported plate), a peer check against ccx, the result files read back,
// repeated runs and refused input. Problems are built with testsupport's
// builder; frequencies and shapes are read back from ".LCM" and ".DD3".
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "formats/dd3.h"
#include "formats/endian.h"
#include "formats/lcm.h"
#include "testsupport/ccx_writer.h"
#include "testsupport/db_builder.h"
#include "testsupport/model_builder.h"
#include "testsupport/results.h"
#include "testsupport/run.h"
#include "testsupport/temp_dir.h"

namespace {

using testsupport::ProblemBuilder;
using testsupport::TableBuilder;
using testsupport::TempDir;

constexpr double kPi = 3.14159265358979323846;

// Element type codes of the database and their element and corner classes.
struct ElementType {
    int type, cls, corner_cls;
};
constexpr ElementType kTruss{8, 2, 2};
constexpr ElementType kBeam{4, 2, 2};
constexpr ElementType kSpring{18, 1, 0};
constexpr ElementType kMass{21, 1, 0};
constexpr ElementType kHexa{45, 4, 8};
constexpr ElementType kPlaneQuad{42, 3, 4};
constexpr ElementType kShellQuad{64, 3, 4};

// A frequency model in database form: several groups, materials and
// real-constant sets, nodes, elements, supports and the frequency options.
struct FreqModel {
    explicit FreqModel(const TempDir& dir, const std::string& name = "m") : pb(dir.path(), name) {
        testsupport::add_present_master_records(mas());
        modes(1);
    }
    TableBuilder& mas() { return pb.table(formats::db::kMas.ext, formats::db::kMas.words(), 40); }
    TableBuilder& nod() { return pb.table(".NOD", 32, 100000); }
    TableBuilder& ele() { return pb.table(".ELE", 64, 100000); }
    TableBuilder& dsp() { return pb.table(".DSP", 128, 100000); }
    // Modes wanted (record 26 word 22) and the upper frequency (word 24).
    void modes(int n, double upper = 0.0) { mas().set_i32(26, 22, n).set_f32(26, 24, static_cast<float>(upper)); }
    void node(std::uint32_t n, double x, double y, double z) {
        nod()
            .set_f32(n, 5, static_cast<float>(x))
            .set_f32(n, 6, static_cast<float>(y))
            .set_f32(n, 7, static_cast<float>(z));
    }
    // Group g of type t with option word 3 (planar kind, or a spring's axis 1..3).
    void group(std::uint32_t g, const ElementType& t, int option3 = 0) {
        pb.table(".EGR", 32, 10).set_i32(g, 1, t.type).set_i32(g, 4, option3);
        types[g] = t;
    }
    void material(std::uint32_t k, double E, double nu, double rho) {
        pb.table(".MAT", 576, 10)
            .set_f32(k, 1, static_cast<float>(E))
            .set_f32(k, 10, static_cast<float>(nu))
            .set_f32(k, 37, static_cast<float>(rho));
    }
    void real_constants(std::uint32_t k, const std::vector<float>& v) {
        auto& t = pb.table(".RLC", 160, 10);
        t.set_i32(k, 1, static_cast<std::int32_t>(v.size()));
        t.set_reals(k, 4, v);
    }
    void element(std::uint32_t e, std::uint32_t g, std::uint32_t mat, std::uint32_t real,
                 const std::vector<int>& nodes) {
        const ElementType t = types.at(g);
        ele()
            .set_i32(e, 1, static_cast<std::int32_t>(g))
            .set_i32(e, 2, static_cast<std::int32_t>(mat))
            .set_i32(e, 3, static_cast<std::int32_t>(real))
            .set_i32(e, 4, static_cast<std::int32_t>(nodes.size()));
        for (std::size_t i = 0; i < nodes.size(); ++i) ele().set_i32(e, 5 + static_cast<std::uint32_t>(i), nodes[i]);
        ele().set_i32(e, 31, t.cls).set_i32(e, 33, t.corner_cls);
    }
    // code: decimal digits (units first) of the restrained x, y, z translations and rotations.
    void support(std::uint32_t n, int code) { dsp().set_i32(n, 2, code); }
    bool write() { return pb.write(); }

    ProblemBuilder pb;
    std::map<std::uint32_t, ElementType> types;
};

struct FreqRun {
    testsupport::RunResult run;
    testsupport::LcmFile lcm;
    std::vector<double> freqs;  // mode table order (ascending)
    std::string report;
};

std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

FreqRun solve(const TempDir& dir, FreqModel& m, const std::string& name = "m") {
    EXPECT_TRUE(m.write());
    FreqRun r;
    r.run = testsupport::run_program(testsupport::program_path("freqsolve"), {name}, "", dir.path());
    r.lcm = testsupport::read_lcm(dir.file(name + ".LCM"));
    for (const auto& s : r.lcm.slots) r.freqs.push_back(s.frequency);
    r.report = slurp(dir.file(name + ".OUT"));
    return r;
}

// Relative closeness for frequencies stored as f32 after an iteration to 2e-5
// in the eigenvalue.
void expect_close(double got, double want, double rel, const std::string& what) {
    EXPECT_NEAR(got, want, rel * std::fabs(want)) << what;
}

// ---------------------------------------------------------------------------
// Exact discrete answers: lumped systems whose eigenvalues are known in closed
// form for any number of masses.

struct DiscreteCase {
    const char* name;
    void (*build)(FreqModel&);
    std::vector<double> (*expected)();
    int modes;
};
void PrintTo(const DiscreteCase& c, std::ostream* os) { *os << c.name; }

// One mass m = 2.5 on a grounded spring k = 1000 along X; Y and Z held.
void build_spring_mass(FreqModel& m) {
    m.node(1, 0, 0, 0);
    m.material(1, 1.0, 0.3, 0.0);
    m.group(1, kSpring, 1);
    m.group(2, kMass);
    m.real_constants(1, {1000.0f});
    m.real_constants(2, {2.5f});
    m.element(1, 1, 1, 1, {1});
    m.element(2, 2, 1, 2, {1});
    m.support(1, 110);
}
std::vector<double> spring_mass_expected() { return {std::sqrt(1000.0 / 2.5) / (2 * kPi)}; }

// A fixed-free chain of n = 5 masses m = 2 joined by massless bars of
// stiffness k = EA/L = 800 along X: lambda_j = 4 k/m sin^2((2j-1) pi / (2(2n+1))).
constexpr int kChain = 5;
// A steel cantilever of four beams (SI units), clamped at node 1, with a unit
// tip mass at node 5 of the given rotary inertias about x, y and z; two modes.
void build_tip_mass_cantilever(FreqModel& m, std::initializer_list<float> inertia) {
    m.group(1, kBeam);
    m.group(2, kMass);
    m.material(1, 2e11, 0.3, 7800.0);
    m.real_constants(1, {1e-4f, 1e-8f, 1e-8f});
    std::vector<float> mass = {1.0f, 0.0f, 0.0f};
    mass.insert(mass.end(), inertia.begin(), inertia.end());
    m.real_constants(2, mass);
    for (int i = 0; i <= 4; ++i) m.node(static_cast<std::uint32_t>(i + 1), 0.25 * i, 0, 0);
    for (int i = 0; i < 4; ++i) m.element(static_cast<std::uint32_t>(i + 1), 1, 1, 1, {i + 1, i + 2});
    m.element(5, 2, 1, 2, {5});
    m.support(1, 111111);
    m.modes(2);
}

void build_chain(FreqModel& m) {
    m.group(1, kTruss);
    m.group(2, kMass);
    m.material(1, 800.0, 0.3, 0.0);
    m.real_constants(1, {1.0f});
    m.real_constants(2, {2.0f});
    for (int i = 0; i <= kChain; ++i) {
        m.node(static_cast<std::uint32_t>(i + 1), i, 0, 0);
        m.support(static_cast<std::uint32_t>(i + 1), i == 0 ? 111 : 110);
    }
    for (int i = 0; i < kChain; ++i) {
        m.element(static_cast<std::uint32_t>(i + 1), 1, 1, 1, {i + 1, i + 2});
        m.element(static_cast<std::uint32_t>(kChain + i + 1), 2, 1, 2, {i + 2});
    }
    m.modes(kChain);
}
std::vector<double> chain_expected() {
    std::vector<double> f;
    for (int j = 1; j <= kChain; ++j) {
        const double s = std::sin((2 * j - 1) * kPi / (2.0 * (2 * kChain + 1)));
        f.push_back(std::sqrt(4 * 800.0 / 2.0 * s * s) / (2 * kPi));
    }
    return f;
}

// A bar of n = 8 lumped truss elements (E = 2e5, rho = 7.8e-3, h = 10):
// fixed-free omega_j = (2/h) sqrt(E/rho) sin((2j-1) pi / (4n)); fixed-fixed
// omega_j = (2/h) sqrt(E/rho) sin(j pi / (2n)).
constexpr int kBar = 8;
struct BarData {
    double E = 2e5, rho = 7.8e-3, h = 10.0;
    float A = 3.0f;
};
void build_bar(FreqModel& m, bool fixed_fixed, BarData d = {}) {
    m.group(1, kTruss);
    m.material(1, d.E, 0.3, d.rho);
    m.real_constants(1, {d.A});
    for (int i = 0; i <= kBar; ++i) {
        m.node(static_cast<std::uint32_t>(i + 1), i * d.h, 0, 0);
        const bool fixed = i == 0 || (fixed_fixed && i == kBar);
        m.support(static_cast<std::uint32_t>(i + 1), fixed ? 111 : 110);
    }
    for (int i = 0; i < kBar; ++i) m.element(static_cast<std::uint32_t>(i + 1), 1, 1, 1, {i + 1, i + 2});
    m.modes(4);
}
std::vector<double> bar_expected(bool fixed_fixed, BarData d = {}) {
    std::vector<double> f;
    for (int j = 1; j <= 4; ++j) {
        const double arg = fixed_fixed ? j * kPi / (2.0 * kBar) : (2 * j - 1) * kPi / (4.0 * kBar);
        f.push_back(2.0 / d.h * std::sqrt(d.E / d.rho) * std::sin(arg) / (2 * kPi));
    }
    return f;
}
// A unit bar at the top of the single range: E A / h = 3e38, its diagonal
// beyond it.
constexpr BarData kStiffestBar = {3e38, 1.0, 1.0, 1.0f};

class ExactDiscrete : public ::testing::TestWithParam<DiscreteCase> {};

TEST_P(ExactDiscrete, FrequenciesEqualTheDiscreteAnswer) {
    TempDir dir;
    FreqModel m(dir);
    GetParam().build(m);
    const FreqRun r = solve(dir, m);
    ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
    const std::vector<double> want = GetParam().expected();
    ASSERT_EQ(r.freqs.size(), want.size()) << r.run.err << r.report;
    for (std::size_t j = 0; j < want.size(); ++j)
        expect_close(r.freqs[j], want[j], 2e-5, "mode " + std::to_string(j + 1));
    EXPECT_EQ(r.lcm.header.rigid_modes, 0);
}

INSTANTIATE_TEST_SUITE_P(Freqsolve, ExactDiscrete,
                         ::testing::Values(DiscreteCase{"OneSpringOneMass", build_spring_mass, spring_mass_expected, 1},
                                           DiscreteCase{"FixedFreeChain", build_chain, chain_expected, kChain},
                                           DiscreteCase{"LumpedBarFixedFree", [](FreqModel& m) { build_bar(m, false); },
                                                        [] { return bar_expected(false); }, 4},
                                           DiscreteCase{"LumpedBarFixedFixed", [](FreqModel& m) { build_bar(m, true); },
                                                        [] { return bar_expected(true); }, 4},
                                           DiscreteCase{"BarStifferThanTheSingleRange",
                                                        [](FreqModel& m) { build_bar(m, false, kStiffestBar); },
                                                        [] { return bar_expected(false, kStiffestBar); }, 4}),
                         [](const ::testing::TestParamInfo<DiscreteCase>& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------
// Grids of elements.

// A block of nx x ny x nz hexahedra of size lx x ly x lz from the origin;
// returns the node number of grid point (i, j, k).
struct HexGrid {
    int nx, ny, nz;
    double lx, ly, lz;
    int node(int i, int j, int k) const { return 1 + i + (nx + 1) * (j + (ny + 1) * k); }
    void build(FreqModel& m, std::uint32_t group = 1) const {
        for (int k = 0; k <= nz; ++k)
            for (int j = 0; j <= ny; ++j)
                for (int i = 0; i <= nx; ++i)
                    m.node(static_cast<std::uint32_t>(node(i, j, k)), lx * i / nx, ly * j / ny, lz * k / nz);
        std::uint32_t e = 1;
        for (int k = 0; k < nz; ++k)
            for (int j = 0; j < ny; ++j)
                for (int i = 0; i < nx; ++i)
                    m.element(
                        e++, group, 1, 1,
                        {node(i, j, k), node(i + 1, j, k), node(i + 1, j + 1, k), node(i, j + 1, k), node(i, j, k + 1),
                         node(i + 1, j, k + 1), node(i + 1, j + 1, k + 1), node(i, j + 1, k + 1)});
    }
    int node_count() const { return (nx + 1) * (ny + 1) * (nz + 1); }
};

// ---------------------------------------------------------------------------
// Rigid-body modes of models without supports.

TEST(FreqsolveRigidModes, FreeSolidHasSixRigidModesTranslationsFirst) {
    TempDir dir;
    FreqModel m(dir);
    const double rho = 7.8e-3;
    const HexGrid g{2, 1, 1, 20.0, 10.0, 10.0};
    m.group(1, kHexa);
    m.material(1, 2e5, 0.3, rho);
    g.build(m);
    m.modes(1);
    const FreqRun r = solve(dir, m);
    ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
    ASSERT_EQ(r.lcm.header.rigid_modes, 6);
    ASSERT_EQ(r.freqs.size(), 7u) << r.report;
    const double M = rho * 20 * 10 * 10;
    EXPECT_NEAR(r.lcm.header.total_mass, M, 1e-6 * M);
    for (int k = 0; k < 6; ++k) EXPECT_EQ(r.freqs[static_cast<std::size_t>(k)], 0.0) << k;
    EXPECT_GT(r.freqs[6], 0.0);
    // Translations X, Y, Z: a third of the mass in their own direction each,
    // nothing in the others, every node moving by 1 / sqrt(M).
    for (int d = 0; d < 3; ++d) {
        const testsupport::LcmSlot& s = r.lcm.slots[static_cast<std::size_t>(d)];
        for (int c = 0; c < 3; ++c) {
            const double f = double(s.participation[c]) * s.participation[c] / (3 * M);
            EXPECT_NEAR(f, c == d ? 1.0 / 3.0 : 0.0, 1e-6) << "mode " << d + 1 << " direction " << c;
        }
        for (const auto& [node, rec] : r.lcm.modes[static_cast<std::size_t>(d)])
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(rec.value[c], c == d ? 1.0 / std::sqrt(M) : 0.0, 1e-6 / std::sqrt(M)) << "node " << node;
    }
    // Rotations and the elastic mode carry no translational participation.
    for (std::size_t k = 3; k < r.freqs.size(); ++k)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(double(r.lcm.slots[k].participation[c]) * r.lcm.slots[k].participation[c] / (3 * M), 0.0, 1e-6);
    EXPECT_NE(r.report.find("Total:  1.00000    0.33333    0.33333    0.33333"), std::string::npos) << r.report;
}

TEST(FreqsolveRigidModes, FreePlaneModelHasThreeRigidModes) {
    TempDir dir;
    FreqModel m(dir);
    m.group(1, kPlaneQuad, 0);
    m.material(1, 2e5, 0.3, 7.8e-3);
    m.real_constants(1, {2.0f});
    int n = 1;
    for (int j = 0; j <= 1; ++j)
        for (int i = 0; i <= 3; ++i) m.node(static_cast<std::uint32_t>(n++), 10.0 * i, 10.0 * j, 0.0);
    for (int i = 0; i < 3; ++i) m.element(static_cast<std::uint32_t>(i + 1), 1, 1, 1, {i + 1, i + 2, i + 6, i + 5});
    m.modes(2);
    const FreqRun r = solve(dir, m);
    ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
    EXPECT_EQ(r.lcm.header.rigid_modes, 3);
    ASSERT_EQ(r.freqs.size(), 5u) << r.report;
    for (int k = 0; k < 3; ++k) EXPECT_EQ(r.freqs[static_cast<std::size_t>(k)], 0.0);
    EXPECT_GT(r.freqs[3], 0.0);
    // No mode moves out of the plane.
    for (const auto& mode : r.lcm.modes)
        for (const auto& [node, rec] : mode) EXPECT_EQ(rec.value[2], 0.0) << node;
}

// ---------------------------------------------------------------------------
// Supports by springs alone, and refused or short runs.

// One mass m = 2 at (1, 2, 3) on three grounded springs 200, 800 and 1800:
// the springs hold it, so no rigid-body mode is reported (the rotations about
// the node move no mass and are dropped), and the modes are sqrt(k / m).
TEST(FreqsolveSupports, SpringsAloneHoldTheModel) {
    TempDir dir;
    FreqModel m(dir);
    m.node(1, 1, 2, 3);
    m.material(1, 1.0, 0.3, 0.0);
    const float k[3] = {200.0f, 800.0f, 1800.0f};
    for (int a = 0; a < 3; ++a) {
        m.group(static_cast<std::uint32_t>(a + 1), kSpring, a + 1);
        m.real_constants(static_cast<std::uint32_t>(a + 1), {k[a]});
        m.element(static_cast<std::uint32_t>(a + 1), static_cast<std::uint32_t>(a + 1), 1,
                  static_cast<std::uint32_t>(a + 1), {1});
    }
    m.group(4, kMass);
    m.real_constants(4, {2.0f});
    m.element(4, 4, 1, 4, {1});
    m.modes(3);
    const FreqRun r = solve(dir, m);
    ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
    EXPECT_EQ(r.lcm.header.rigid_modes, 0);
    ASSERT_EQ(r.freqs.size(), 3u) << r.report;
    for (int a = 0; a < 3; ++a)
        expect_close(r.freqs[static_cast<std::size_t>(a)], std::sqrt(k[a] / 2.0) / (2 * kPi), 2e-5, "spring");
}

struct BadInputCase {
    const char* name;
    void (*build)(FreqModel&);
    int exit_code;
    const char* message;  // in stderr
};
void PrintTo(const BadInputCase& c, std::ostream* os) { *os << c.name; }

class FreqsolveBadInput : public ::testing::TestWithParam<BadInputCase> {};

TEST_P(FreqsolveBadInput, ClearMessageAndExitCode) {
    TempDir dir;
    FreqModel m(dir);
    GetParam().build(m);
    const FreqRun r = solve(dir, m);
    EXPECT_EQ(r.run.exit_code, GetParam().exit_code) << r.run.err;
    EXPECT_NE(r.run.err.find(GetParam().message), std::string::npos) << r.run.err;
    EXPECT_FALSE(r.run.timed_out);
    // The temporary file never stays behind.
    for (const std::string& f : r.run.files) EXPECT_EQ(f.find(".tmp"), std::string::npos) << f;
}

INSTANTIATE_TEST_SUITE_P(
    Freqsolve, FreqsolveBadInput,
    ::testing::Values(BadInputCase{"SpringsWithoutMass",
                                   [](FreqModel& m) {
                                       m.node(1, 0, 0, 0);
                                       m.material(1, 1.0, 0.3, 0.0);
                                       m.group(1, kSpring, 1);
                                       m.real_constants(1, {100.0f});
                                       m.element(1, 1, 1, 1, {1});
                                   },
                                   1, "No mass was defined for the structure"},
                      BadInputCase{"EveryMassRestrained",
                                   [](FreqModel& m) {
                                       build_bar(m, true);
                                       for (int i = 0; i <= kBar; ++i)
                                           m.support(static_cast<std::uint32_t>(i + 1), 111);
                                   },
                                   1, "No mode could be found"},
                      // Masses that single precision cannot hold: refused as other
                      // input whose results cannot be finite, not blamed on the supports.
                      BadInputCase{"DensityBeyondTheSingleRange",
                                   [](FreqModel& m) {
                                       // Eight corners of 3e38 each: a total past 3.4e38.
                                       const HexGrid g{1, 1, 1, 2.0, 2.0, 2.0};
                                       m.group(1, kHexa);
                                       m.material(1, 2e5, 0.3, 3e38);
                                       g.build(m);
                                       for (int j = 0; j <= 1; ++j)
                                           for (int i = 0; i <= 1; ++i)
                                               m.support(static_cast<std::uint32_t>(g.node(i, j, 0)), 111);
                                   },
                                   1, "Improper mesh, properties, or boundary conditions"},
                      BadInputCase{"RotaryInertiaBeyondTheSingleRange",
                                   [](FreqModel& m) {
                                       // A steel cantilever of four beams (SI units) whose tip
                                       // mass has a rotary inertia of 3e38 (times the rotation
                                       // scale squared as the solver holds it).
                                       build_tip_mass_cantilever(m, {3e38f, 3e38f, 3e38f});
                                   },
                                   1, "Improper mesh, properties, or boundary conditions"},
                      // A negative node mass or rotary inertia, even with a positive
                      // total, leaves the eigenproblem without a mass metric.
                      BadInputCase{"NegativeNodeMassWithAPositiveTotal",
                                   [](FreqModel& m) {
                                       build_chain(m);
                                       m.real_constants(3, {-1.0f});
                                       m.element(kChain + 2, 2, 1, 3, {3});  // node 3: -1, the others 2
                                   },
                                   1, "Negative mass at node 3"},
                      BadInputCase{"NegativeRotaryInertia",
                                   [](FreqModel& m) {
                                       // A steel cantilever of four beams whose tip mass has a
                                       // rotary inertia of -0.5 about x.
                                       build_tip_mass_cantilever(m, {-0.5f, 1.0f, 1.0f});
                                   },
                                   1, "Negative rotary inertia at node 5"},
                      // Property values that single precision holds only below its
                      // normal numbers, with few or no digits: refused with the set.
                      BadInputCase{"DensityBelowTheNormalSingleNumbers",
                                   [](FreqModel& m) {
                                       const HexGrid g{1, 1, 1, 2.0, 2.0, 2.0};
                                       m.group(1, kHexa);
                                       m.material(1, 2e5, 0.3, 7.8e-45);  // held as 8.4e-45
                                       g.build(m);
                                       for (int j = 0; j <= 1; ++j)
                                           for (int i = 0; i <= 1; ++i)
                                               m.support(static_cast<std::uint32_t>(g.node(i, j, 0)), 111);
                                   },
                                   1, "Invalid value (8.4078e-45) in material set 1"},
                      BadInputCase{"BeamInertiaBelowTheNormalSingleNumbers",
                                   [](FreqModel& m) {
                                       // A frame of 0.1 nm members in SI units: I = 8.3e-46 m^4.
                                       m.group(1, kBeam);
                                       m.material(1, 2e11, 0.3, 7800.0);
                                       m.real_constants(1, {1e-20f, 8.3e-46f, 8.3e-46f});
                                       for (int i = 0; i <= 4; ++i)
                                           m.node(static_cast<std::uint32_t>(i + 1), 2.5e-11 * i, 0, 0);
                                       for (int i = 0; i < 4; ++i)
                                           m.element(static_cast<std::uint32_t>(i + 1), 1, 1, 1, {i + 1, i + 2});
                                       m.support(1, 111111);
                                       m.modes(2);
                                   },
                                   1, "Invalid value (1.4013e-45) in real constant set 1"},
                      // A steel plate of 2 x 2 shells, 10 nm square and 0.2 nm thick
                      // (SI units), clamped along one edge: rotary inertias of about
                      // 1e-45, which the mass file's single precision does not hold.
                      BadInputCase{
                          "RotaryInertiaTheMassFileCannotHold",
                          [](FreqModel& m) {
                              m.group(1, kShellQuad);
                              m.material(1, 2e11, 0.3, 7800.0);
                              m.real_constants(1, {2e-10f});
                              auto id = [](int i, int j) { return 1 + i + 3 * j; };
                              for (int j = 0; j <= 2; ++j)
                                  for (int i = 0; i <= 2; ++i) {
                                      m.node(static_cast<std::uint32_t>(id(i, j)), 5e-9 * i, 5e-9 * j, 0);
                                      if (i == 0) m.support(static_cast<std::uint32_t>(id(i, j)), 111111);
                                  }
                              std::uint32_t e = 1;
                              for (int j = 0; j < 2; ++j)
                                  for (int i = 0; i < 2; ++i)
                                      m.element(e++, 1, 1, 1, {id(i, j), id(i + 1, j), id(i + 1, j + 1), id(i, j + 1)});
                              m.modes(1);
                          },
                          1, "Improper mesh, properties, or boundary conditions"},
                      BadInputCase{"MoreModesThanUnknowns",
                                   [](FreqModel& m) {
                                       build_chain(m);
                                       m.modes(8);
                                   },
                                   0, "Only 5 of 8 modes found"}),
    [](const ::testing::TestParamInfo<BadInputCase>& i) { return std::string(i.param.name); });

TEST(FreqsolveBadInput, MoreModesThanUnknownsKeepsTheExactOnesAndSaysSo) {
    TempDir dir;
    FreqModel m(dir);
    build_chain(m);
    m.modes(8);
    const FreqRun r = solve(dir, m);
    ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
    const std::vector<double> want = chain_expected();
    ASSERT_EQ(r.freqs.size(), want.size());
    for (std::size_t j = 0; j < want.size(); ++j) expect_close(r.freqs[j], want[j], 2e-5, "mode");
    EXPECT_NE(r.report.find("Only 5 of the 8 requested modes were found"), std::string::npos) << r.report;
}

// ---------------------------------------------------------------------------
// Result files.

TEST(FreqsolveFiles, ModeFileAndMassFileReadBack) {
    TempDir dir;
    FreqModel m(dir);
    const double rho = 2.0e-3;
    const HexGrid g{3, 1, 1, 30.0, 10.0, 10.0};
    m.group(1, kHexa);
    m.material(1, 7e4, 0.3, rho);
    g.build(m);
    for (int k = 0; k <= 1; ++k)
        for (int j = 0; j <= 1; ++j) m.support(static_cast<std::uint32_t>(g.node(0, j, k)), 111);
    m.modes(3);
    const FreqRun r = solve(dir, m);
    ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
    const testsupport::LcmFreqHeader& h = r.lcm.header;
    const int N = g.node_count();
    EXPECT_EQ(h.record_size, 60);
    EXPECT_EQ(h.slot_count, 200);
    EXPECT_EQ(h.highest_node, N);
    EXPECT_EQ(h.node_count, N);
    EXPECT_EQ(h.analysis, 2);
    EXPECT_EQ(h.modes_stored, 3);
    EXPECT_EQ(h.last_record, 81 + 3 * N);
    EXPECT_EQ(h.rigid_modes, 0);
    ASSERT_EQ(r.lcm.slots.size(), 3u);
    // Ascending frequencies; blocks in the order found, each complete.
    std::vector<std::int32_t> firsts;
    for (std::size_t k = 0; k < 3; ++k) {
        if (k > 0) {
            EXPECT_LE(r.lcm.slots[k - 1].frequency, r.lcm.slots[k].frequency);
        }
        firsts.push_back(r.lcm.slots[k].first);
        EXPECT_EQ(r.lcm.modes[k].size(), static_cast<std::size_t>(N));
    }
    std::sort(firsts.begin(), firsts.end());
    EXPECT_EQ(firsts, (std::vector<std::int32_t>{82, 82 + N, 82 + 2 * N}));
    // Supported nodes do not move; each mode is mass-normalised: with the
    // node masses of .DD3, sum m_i |x_i|^2 = 1.
    const testsupport::Dd3File d = testsupport::read_dd3(dir.file("m.DD3"));
    ASSERT_TRUE(d.read);
    EXPECT_EQ(d.header.table_offset, 40);
    EXPECT_EQ(d.header.highest_node, N);
    EXPECT_EQ(d.header.corner_count, N);
    double total = 0.0;
    for (const auto& [node, kind] : d.kind) {
        EXPECT_EQ(kind, 1) << node;
        total += d.values.at(node)[0];
    }
    EXPECT_EQ(d.kind.size(), static_cast<std::size_t>(N));
    EXPECT_NEAR(total, rho * 3000.0, 1e-5 * rho * 3000.0);
    // A corner of the block belongs to one element: rho V_e / 8.
    EXPECT_NEAR(d.values.at(g.node(3, 1, 1))[0], rho * 1000.0 / 8.0, 1e-6);
    for (const auto& mode : r.lcm.modes) {
        double mm = 0.0;
        for (const auto& [node, rec] : mode) {
            double s2 = 0.0;
            for (int c = 0; c < 3; ++c) s2 += rec.value[c] * rec.value[c];
            mm += d.values.at(node)[0] * s2;
        }
        EXPECT_NEAR(mm, 1.0, 1e-5);
        EXPECT_EQ(mode.at(g.node(0, 0, 0)).value[0], 0.0);
    }
}

TEST(FreqsolveFiles, SecondRunReplacesTheModeFile) {
    TempDir dir;
    FreqModel m(dir);
    build_chain(m);
    const FreqRun first = solve(dir, m);
    ASSERT_EQ(first.run.exit_code, 0) << first.run.err;
    const auto size1 = testsupport::read_file(dir.file("m.LCM")).size();
    const FreqRun second = solve(dir, m);
    ASSERT_EQ(second.run.exit_code, 0) << second.run.err;
    EXPECT_EQ(second.lcm.header.modes_stored, first.lcm.header.modes_stored);
    EXPECT_EQ(testsupport::read_file(dir.file("m.LCM")).size(), size1);
    EXPECT_EQ(second.freqs, first.freqs);
}

TEST(FreqsolveFiles, OldModeFileOfAnotherModelNeverSurvives) {
    TempDir dir;
    {
        std::ofstream f(dir.file("m.LCM"), std::ios::binary);
        f << std::string(10000, 'x');
    }
    FreqModel m(dir);
    build_spring_mass(m);
    const FreqRun r = solve(dir, m);
    ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
    ASSERT_TRUE(r.lcm.read);
    EXPECT_EQ(r.lcm.header.modes_stored, 1);
    EXPECT_EQ(testsupport::read_file(dir.file("m.LCM")).size(),
              static_cast<std::size_t>(formats::lcm_record_offset(82 + 1)));
}

// ---------------------------------------------------------------------------
// Converging closed forms and the peer solver.

// A cantilever of 20 beam elements (L = 1000, square section A = 400,
// I = 13333.3) clamped at x = 0: f = (beta L)^2 / (2 pi L^2) sqrt(E I / (rho A))
// with beta L = 1.8751, 4.6941, 7.8548. Bending in both planes gives equal
// pairs; every pair is found.
TEST(FreqsolveClosedForms, BeamCantileverBendingPairs) {
    TempDir dir;
    FreqModel m(dir);
    const double E = 2e5, rho = 7.8e-9, L = 1000.0, A = 400.0, I = 400.0 * 400.0 / 12.0;
    const int n = 20;
    m.group(1, kBeam);
    m.material(1, E, 0.3, rho);
    m.real_constants(1, {static_cast<float>(A), static_cast<float>(I), static_cast<float>(I)});
    for (int i = 0; i <= n; ++i) m.node(static_cast<std::uint32_t>(i + 1), L * i / n, 0, 0);
    for (int i = 0; i < n; ++i) m.element(static_cast<std::uint32_t>(i + 1), 1, 1, 1, {i + 1, i + 2});
    m.support(1, 111111);
    m.modes(6);
    const FreqRun r = solve(dir, m);
    ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
    ASSERT_GE(r.freqs.size(), 6u) << r.report;
    const double base = std::sqrt(E * I / (rho * A)) / (2 * kPi * L * L);
    const double beta[3] = {1.8751, 4.6941, 7.8548};
    for (int k = 0; k < 3; ++k) {
        const double want = beta[k] * beta[k] * base;
        for (int j = 0; j < 2; ++j) {
            const double got = r.freqs[static_cast<std::size_t>(2 * k + j)];
            EXPECT_NEAR(got, want, 0.015 * want) << "bending mode " << k + 1;
        }
        EXPECT_NEAR(r.freqs[static_cast<std::size_t>(2 * k)], r.freqs[static_cast<std::size_t>(2 * k + 1)], 1e-4 * want)
            << "pair " << k + 1;
    }
}

// A simply supported square plate of 12 x 12 shell quadrilaterals (a = 1000,
// t = 10): f_mn = (pi / 2) ((m/a)^2 + (n/a)^2) sqrt(D / (rho t)); modes (1,2)
// and (2,1) form a pair.
TEST(FreqsolveClosedForms, SimplySupportedPlateOfShells) {
    TempDir dir;
    FreqModel m(dir);
    const double E = 2e5, nu = 0.3, rho = 7.8e-9, a = 1000.0, t = 10.0;
    const int n = 12;
    m.group(1, kShellQuad);
    m.material(1, E, nu, rho);
    m.real_constants(1, {static_cast<float>(t)});
    auto id = [&](int i, int j) { return 1 + i + (n + 1) * j; };
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) {
            m.node(static_cast<std::uint32_t>(id(i, j)), a * i / n, a * j / n, 0);
            if (i == 0 || j == 0 || i == n || j == n) m.support(static_cast<std::uint32_t>(id(i, j)), 111);
        }
    std::uint32_t e = 1;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) m.element(e++, 1, 1, 1, {id(i, j), id(i + 1, j), id(i + 1, j + 1), id(i, j + 1)});
    m.modes(3);
    const FreqRun r = solve(dir, m);
    ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
    ASSERT_EQ(r.freqs.size(), 3u) << r.report;
    const double D = E * t * t * t / (12 * (1 - nu * nu));
    const double c = kPi / 2 * std::sqrt(D / (rho * t)) / (a * a);
    EXPECT_NEAR(r.freqs[0], 2 * c, 0.03 * 2 * c);
    EXPECT_NEAR(r.freqs[1], 5 * c, 0.03 * 5 * c);
    EXPECT_NEAR(r.freqs[2], 5 * c, 0.03 * 5 * c);
    EXPECT_NEAR(r.freqs[1], r.freqs[2], 1e-4 * 5 * c);
    // Shell corners carry rotary inertia: kind 7 entries in the mass file.
    const testsupport::Dd3File d = testsupport::read_dd3(dir.file("m.DD3"));
    ASSERT_TRUE(d.read);
    EXPECT_EQ(d.kind.at(static_cast<std::int32_t>(id(5, 5))), 7);
    EXPECT_EQ(d.values.at(static_cast<std::int32_t>(id(5, 5))).size(), 7u);
}

// A solid cantilever of 20 x 2 x 2 hexahedra (200 x 20 x 20) clamped at x = 0:
// the same model through freqsolve and through ccx (consistent masses) gives
// the same lowest modes, two equal bending pairs, near the beam's closed form.
TEST(FreqsolvePeer, SolidCantileverAgreesWithCcx) {
    TESTSUPPORT_REQUIRE_PEER("ccx");
    TempDir dir;
    FreqModel m(dir);
    const double E = 2e5, nu = 0.3, rho = 7.8e-9;
    const HexGrid g{20, 2, 2, 200.0, 20.0, 20.0};
    m.group(1, kHexa);
    m.material(1, E, nu, rho);
    g.build(m);
    testsupport::CcxModel c;
    c.E = E;
    c.nu = nu;
    c.density = rho;
    c.modes = 4;
    for (int k = 0; k <= g.nz; ++k)
        for (int j = 0; j <= g.ny; ++j)
            for (int i = 0; i <= g.nx; ++i) {
                const int id = g.node(i, j, k);
                c.nodes.push_back({id, g.lx * i / g.nx, g.ly * j / g.ny, g.lz * k / g.nz});
                if (i == 0) {
                    m.support(static_cast<std::uint32_t>(id), 111);
                    c.fixed.push_back({id, 111});
                }
            }
    int e = 1;
    for (int k = 0; k < g.nz; ++k)
        for (int j = 0; j < g.ny; ++j)
            for (int i = 0; i < g.nx; ++i)
                c.hexas.push_back({e++,
                                   {g.node(i, j, k), g.node(i + 1, j, k), g.node(i + 1, j + 1, k), g.node(i, j + 1, k),
                                    g.node(i, j, k + 1), g.node(i + 1, j, k + 1), g.node(i + 1, j + 1, k + 1),
                                    g.node(i, j + 1, k + 1)}});
    m.modes(4);
    const FreqRun r = solve(dir, m);
    ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
    ASSERT_EQ(r.freqs.size(), 4u) << r.report;
    {
        std::ofstream f(dir.file("peer.inp"));
        f << testsupport::ccx_deck(c);
    }
    const auto peer = testsupport::run_program(testsupport::find_on_path("ccx"), {"peer"}, "", dir.path());
    ASSERT_EQ(peer.exit_code, 0) << peer.out;
    const std::vector<double> want = testsupport::ccx_read_frequencies(slurp(dir.file("peer.dat")));
    ASSERT_EQ(want.size(), 4u);
    for (std::size_t k = 0; k < 4; ++k) EXPECT_NEAR(r.freqs[k], want[k], 0.03 * want[k]) << "mode " << k + 1;
    EXPECT_NEAR(r.freqs[0], r.freqs[1], 1e-4 * r.freqs[0]);
    EXPECT_NEAR(r.freqs[2], r.freqs[3], 1e-4 * r.freqs[2]);
    // The first pair near the slender-beam value 1.8751^2 / (2 pi L^2) sqrt(E I / (rho A)),
    // from above: two linear bricks across the depth are stiff in bending.
    const double beam = 1.8751 * 1.8751 / (2 * kPi * 200.0 * 200.0) * std::sqrt(E * 20.0 * 20.0 / 12.0 / rho);
    EXPECT_GT(r.freqs[0], beam);
    EXPECT_NEAR(r.freqs[0], beam, 0.08 * beam);
}

// The same solid cantilever run with second-order elements (midside nodes
// numbered from the element edges): the hierarchical elements bend freely, so
// the first pair lies close to the beam's closed form (with the small
// shear and rotary-inertia lowering of a beam of L / h = 10) and below the
// first-order answer.
TEST(FreqsolveClosedForms, SecondOrderSolidCantilever) {
    TempDir dir;
    FreqModel m(dir);
    const double E = 2e5, nu = 0.3, rho = 7.8e-9;
    const HexGrid g{10, 1, 1, 200.0, 20.0, 20.0};
    m.group(1, kHexa);
    m.material(1, E, nu, rho);
    g.build(m);
    for (int k = 0; k <= 1; ++k)
        for (int j = 0; j <= 1; ++j) m.support(static_cast<std::uint32_t>(g.node(0, j, k)), 111);
    m.mas().set_i32(26, 21, 2);  // element order 2
    m.modes(2);
    const FreqRun r = solve(dir, m);
    ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
    ASSERT_EQ(r.freqs.size(), 2u) << r.report;
    EXPECT_NE(r.report.find("Second order elements"), std::string::npos);
    const double beam = 1.8751 * 1.8751 / (2 * kPi * 200.0 * 200.0) * std::sqrt(E * 20.0 * 20.0 / 12.0 / rho);
    EXPECT_NEAR(r.freqs[0], beam, 0.03 * beam);
    EXPECT_NEAR(r.freqs[0], r.freqs[1], 2e-3 * r.freqs[0]);
}

// A mode loop that never runs (a negative count of modes wanted) still ends
// normally and writes the node masses from the reloaded model.
TEST(FreqsolveFiles, MassFileWrittenWhenNoModeIsWanted) {
    TempDir dir;
    FreqModel m(dir);
    build_chain(m);
    m.modes(-1);
    const FreqRun r = solve(dir, m);
    ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
    EXPECT_FALSE(r.lcm.read);
    const testsupport::Dd3File d = testsupport::read_dd3(dir.file("m.DD3"));
    ASSERT_TRUE(d.read);
    ASSERT_EQ(d.kind.size(), static_cast<std::size_t>(kChain + 1));
    EXPECT_EQ(d.values.at(1)[0], 0.0f);
    for (int n = 2; n <= kChain + 1; ++n) EXPECT_EQ(d.values.at(n)[0], 2.0f) << n;
}

// A one-node mass with rotary inertias carries rotations: its node has a
// kind 7 entry with the mass and the inertia block as given, and its free
// rotations are rigid-body modes.
TEST(FreqsolveFiles, RotaryInertiaOfAMassElement) {
    TempDir dir;
    FreqModel m(dir);
    m.node(1, 1, 2, 3);
    m.material(1, 1.0, 0.3, 0.0);
    for (int a = 0; a < 3; ++a) {
        m.group(static_cast<std::uint32_t>(a + 1), kSpring, a + 1);
        m.real_constants(static_cast<std::uint32_t>(a + 1), {500.0f});
        m.element(static_cast<std::uint32_t>(a + 1), static_cast<std::uint32_t>(a + 1), 1,
                  static_cast<std::uint32_t>(a + 1), {1});
    }
    m.group(4, kMass);
    m.real_constants(4, {2.0f, 0.0f, 0.0f, 0.5f, 0.25f, 0.125f});
    m.element(4, 4, 1, 4, {1});
    m.modes(1);
    const FreqRun r = solve(dir, m);
    ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
    const testsupport::Dd3File d = testsupport::read_dd3(dir.file("m.DD3"));
    ASSERT_TRUE(d.read);
    ASSERT_EQ(d.kind.at(1), 7);
    EXPECT_EQ(d.values.at(1), (std::vector<float>{2.0f, 0.5f, 0.0f, 0.0f, 0.25f, 0.0f, 0.125f}));
    // Nothing holds the rotations: the three rotations about the node are
    // rigid-body modes that move the rotary inertia; then the translation.
    EXPECT_EQ(r.lcm.header.rigid_modes, 3);
    ASSERT_EQ(r.freqs.size(), 4u) << r.report;
    for (int k = 0; k < 3; ++k) EXPECT_EQ(r.freqs[static_cast<std::size_t>(k)], 0.0);
    expect_close(r.freqs[3], std::sqrt(500.0 / 2.0) / (2 * kPi), 2e-5, "translation");
}

}  // namespace
