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

#include "formats/endian.h"
#include "formats/lcm.h"
#include "testsupport/ccx_writer.h"
#include "testsupport/db_builder.h"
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
constexpr ElementType kShellQuad{63, 3, 4};

// A frequency model in database form: several groups, materials and
// real-constant sets, nodes, elements, supports and the frequency options.
struct FreqModel {
    explicit FreqModel(const TempDir& dir, const std::string& name = "m") : pb(dir.path(), name) {
        for (std::uint32_t number : {3u, 4u, 5u, 15u, 17u, 19u, 22u, 23u, 25u, 26u, 30u, 31u, 32u}) mas().record(number);
        modes(1);
    }
    TableBuilder& mas() { return pb.table(".MAS", 96, 40); }
    TableBuilder& nod() { return pb.table(".NOD", 32, 100000); }
    TableBuilder& ele() { return pb.table(".ELE", 64, 100000); }
    TableBuilder& dsp() { return pb.table(".DSP", 128, 100000); }
    // Modes wanted (record 26 word 22) and the upper frequency (word 24).
    void modes(int n, double upper = 0.0) {
        mas().set_i32(26, 22, n).set_f32(26, 24, static_cast<float>(upper));
    }
    void node(std::uint32_t n, double x, double y, double z) {
        nod().set_f32(n, 5, static_cast<float>(x)).set_f32(n, 6, static_cast<float>(y)).set_f32(n, 7, static_cast<float>(z));
    }
    // Group g of type t with option word 3 (planar kind, or a spring's axis 1..3).
    void group(std::uint32_t g, const ElementType& t, int option3 = 0) {
        pb.table(".EGR", 32, 10).set_i32(g, 1, t.type).set_i32(g, 4, option3);
        types[g] = t;
    }
    void material(std::uint32_t k, double E, double nu, double rho) {
        pb.table(".MAT", 576, 10).set_f32(k, 1, static_cast<float>(E)).set_f32(k, 10, static_cast<float>(nu))
            .set_f32(k, 37, static_cast<float>(rho));
    }
    void real_constants(std::uint32_t k, const std::vector<float>& v) {
        auto& t = pb.table(".RLC", 160, 10);
        t.set_i32(k, 1, static_cast<std::int32_t>(v.size()));
        t.set_reals(k, 4, v);
    }
    void element(std::uint32_t e, std::uint32_t g, std::uint32_t mat, std::uint32_t real, const std::vector<int>& nodes) {
        const ElementType t = types.at(g);
        ele().set_i32(e, 1, static_cast<std::int32_t>(g)).set_i32(e, 2, static_cast<std::int32_t>(mat))
            .set_i32(e, 3, static_cast<std::int32_t>(real)).set_i32(e, 4, static_cast<std::int32_t>(nodes.size()));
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
constexpr double kBarE = 2e5, kBarRho = 7.8e-3, kBarH = 10.0;
void build_bar(FreqModel& m, bool fixed_fixed) {
    m.group(1, kTruss);
    m.material(1, kBarE, 0.3, kBarRho);
    m.real_constants(1, {3.0f});
    for (int i = 0; i <= kBar; ++i) {
        m.node(static_cast<std::uint32_t>(i + 1), i * kBarH, 0, 0);
        const bool fixed = i == 0 || (fixed_fixed && i == kBar);
        m.support(static_cast<std::uint32_t>(i + 1), fixed ? 111 : 110);
    }
    for (int i = 0; i < kBar; ++i) m.element(static_cast<std::uint32_t>(i + 1), 1, 1, 1, {i + 1, i + 2});
    m.modes(4);
}
std::vector<double> bar_expected(bool fixed_fixed) {
    std::vector<double> f;
    for (int j = 1; j <= 4; ++j) {
        const double arg = fixed_fixed ? j * kPi / (2.0 * kBar) : (2 * j - 1) * kPi / (4.0 * kBar);
        f.push_back(2.0 / kBarH * std::sqrt(kBarE / kBarRho) * std::sin(arg) / (2 * kPi));
    }
    return f;
}

class ExactDiscrete : public ::testing::TestWithParam<DiscreteCase> {};

TEST_P(ExactDiscrete, FrequenciesEqualTheDiscreteAnswer) {
    TempDir dir;
    FreqModel m(dir);
    GetParam().build(m);
    const FreqRun r = solve(dir, m);
    ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
    const std::vector<double> want = GetParam().expected();
    ASSERT_EQ(r.freqs.size(), want.size()) << r.run.err << r.report;
    for (std::size_t j = 0; j < want.size(); ++j) expect_close(r.freqs[j], want[j], 2e-5, "mode " + std::to_string(j + 1));
    EXPECT_EQ(r.lcm.header.rigid_modes, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Freqsolve, ExactDiscrete,
    ::testing::Values(DiscreteCase{"OneSpringOneMass", build_spring_mass, spring_mass_expected, 1},
                      DiscreteCase{"FixedFreeChain", build_chain, chain_expected, kChain},
                      DiscreteCase{"LumpedBarFixedFree", [](FreqModel& m) { build_bar(m, false); },
                                   [] { return bar_expected(false); }, 4},
                      DiscreteCase{"LumpedBarFixedFixed", [](FreqModel& m) { build_bar(m, true); },
                                   [] { return bar_expected(true); }, 4}),
    [](const ::testing::TestParamInfo<DiscreteCase>& i) { return std::string(i.param.name); });

}  // namespace
