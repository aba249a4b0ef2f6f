// End-to-end tests of heatsolve against closed forms: 1-D conduction with
// generation, a convection end and a radiation end (first and second order),
// second-order runs of meshes without midside nodes (edges as unknowns),
// lumped cooling against the exact backward-Euler sequence, a semi-infinite
// slab against erfc, an axisymmetric cylinder with generation, conductivity
// varying with temperature against the Kirchhoff transform, loads on an
// axisymmetric edge on the axis; the report's Newton-Raphson lines, the
// progress time lines, restart, the .HTO file read back (nodes without a
// temperature of their own) and used by statsolve, real-constant set 0, and
// bad input. Problems are built with testsupport's builder.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "formats/db_schema.h"
#include "formats/hto.h"
#include "solver/sparse/state.h"
#include "testsupport/ccx_writer.h"
#include "testsupport/db_builder.h"
#include "testsupport/heat_model.h"
#include "testsupport/results.h"
#include "testsupport/run.h"
#include "testsupport/temp_dir.h"

namespace {

using testsupport::Bar;
using testsupport::build_bar;
using testsupport::fix_station;
using testsupport::HeatModel;
using testsupport::kFaceHigh;
using testsupport::kFaceLow;
using testsupport::ProblemBuilder;
using testsupport::TableBuilder;
using testsupport::TempDir;
namespace db = formats::db;

constexpr double kSigma = 5.67032e-08;

testsupport::RunResult heatsolve(const TempDir& dir, const std::string& name = "h",
                                 std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {name};
    args.insert(args.end(), extra.begin(), extra.end());
    return testsupport::run_program(testsupport::program_path("heatsolve"), args, "", dir.path());
}

// heatsolve in a child whose address space is limited to 1 GB, so that an
// allocation sized by the input fails instead of taking the machine's memory.
// Sanitizer builds reserve far more address space at start: there the run
// goes without the limit.
testsupport::RunResult heatsolve_limited(const TempDir& dir) {
#if defined(__SANITIZE_ADDRESS__)
    return heatsolve(dir);
#else
    const std::string command = "ulimit -v 1048576 && exec '" + testsupport::program_path("heatsolve") + "' h";
    return testsupport::run_program("/bin/sh", {"-c", command}, "", dir.path(), {"OPENBLAS_NUM_THREADS=1"});
#endif
}

// Step `step` of the .HTO file: temperature per node number.
std::map<int, double> hto_step(const std::string& path, int nodes, int highest, int elements, int step) {
    return testsupport::read_hto_step(path, nodes, highest, elements, step);
}

struct OrderCase {
    const char* name;
    bool second;
};
void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }
class HeatBar : public ::testing::TestWithParam<OrderCase> {};

// -k T'' = q, T(0) = T(L) = 0: T = q x (L - x) / 2k, exact at the nodes.
TEST_P(HeatBar, SteadyConductionWithGeneration) {
    TempDir dir;
    HeatModel m(dir);
    const double k = 2.5, q = 40.0, L = 2.0;
    m.material(k);
    const Bar b = build_bar(m, 6, L, GetParam().second);
    for (int e = 1; e <= b.n; ++e) m.generation(static_cast<std::uint32_t>(e), q);
    fix_station(m, b, 0.0, 0.0);
    fix_station(m, b, L, 0.0);
    ASSERT_TRUE(m.write());
    auto r = heatsolve(dir);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    auto t = hto_step(m.path(".HTO"), b.nodes, b.nodes, b.n, 1);
    ASSERT_EQ(static_cast<int>(t.size()), b.nodes);
    for (const auto& [id, x] : b.x_of) EXPECT_NEAR(t[id], q * x * (L - x) / (2 * k), 1e-4) << "node " << id;
}

// T(0) = T0, convection h to Ta at x = L: a linear profile with the Biot number hL/k.
TEST_P(HeatBar, ConvectionEnd) {
    TempDir dir;
    HeatModel m(dir);
    const double k = 3.0, L = 1.5, h = 4.0, T0 = 100.0, Ta = 20.0;
    m.material(k);
    const Bar b = build_bar(m, 5, L, GetParam().second);
    fix_station(m, b, 0.0, T0);
    m.convection(static_cast<std::uint32_t>(b.n), kFaceHigh, h, Ta);
    ASSERT_TRUE(m.write());
    auto r = heatsolve(dir);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const double Bi = h * L / k;
    const double TL = Ta + (T0 - Ta) / (1 + Bi);
    auto t = hto_step(m.path(".HTO"), b.nodes, b.nodes, b.n, 1);
    for (const auto& [id, x] : b.x_of) EXPECT_NEAR(t[id], T0 + (TL - T0) * x / L, 1e-3) << "node " << id;
}

// A bar held by films alone: h to 100 at x = 0 and to 140 at x = L. The heat
// q = 40 / (2 / h + L / k) flows through it, T = 100 + q / h + q x / k. Films
// far weaker than the conduction (h L / k down to 1e-11) leave a system that
// is a conduction matrix, singular on a constant field, plus terms below its
// single-precision rounding; every size solves alike. The loops stop at a
// residual of 1e-5 of the load, which the weakest holds amplify to about
// 1e-4 of the temperatures.
struct FilmCase {
    const char* name;
    double L, k, h;
    bool second;
    double tolerance;
};
void PrintTo(const FilmCase& c, std::ostream* os) { *os << c.name; }
class HeatFilmsAlone : public ::testing::TestWithParam<FilmCase> {};

// A bar of four hexahedra, L long and L square, of conductivity k, cooled by
// h to 100 at x = 0 and to 140 at x = L; written.
Bar films_alone_bar(HeatModel& m, double L, double k, double h, bool second) {
    m.material(k);
    const Bar b = build_bar(m, 4, 1.0, second);
    for (const auto& [id, p] : std::map<std::uint32_t, std::array<double, 3>>(m.xyz))
        m.node(id, p[0] * L, p[1] * L, p[2] * L);
    m.convection(1, kFaceLow, h, 100.0);
    m.convection(static_cast<std::uint32_t>(b.n), kFaceHigh, h, 140.0);
    EXPECT_TRUE(m.write());
    return b;
}

TEST_P(HeatFilmsAlone, MeetTheClosedForm) {
    const FilmCase& c = GetParam();
    TempDir dir;
    HeatModel m(dir);
    const Bar b = films_alone_bar(m, c.L, c.k, c.h, c.second);
    auto r = heatsolve(dir);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const double q = 40.0 / (2.0 / c.h + c.L / c.k);
    auto t = hto_step(m.path(".HTO"), b.nodes, b.nodes, b.n, 1);
    ASSERT_EQ(static_cast<int>(t.size()), b.nodes);
    for (const auto& [id, x] : b.x_of)
        EXPECT_NEAR(t[id], 100.0 + q / c.h + q * x * c.L / c.k, c.tolerance) << "node " << id;
}

INSTANTIATE_TEST_SUITE_P(Sizes, HeatFilmsAlone,
                         ::testing::Values(FilmCase{"Metre", 1.0, 50.0, 10.0, false, 1e-3},
                                           FilmCase{"MicrometreInStillAir", 1e-6, 1.0, 10.0, false, 1e-3},
                                           FilmCase{"HundredNanometres", 1e-7, 100.0, 1.0, false, 1e-3},
                                           FilmCase{"HundredNanometresSecondOrder", 1e-7, 100.0, 1.0, true, 0.02},
                                           FilmCase{"Nanometre", 1e-9, 1.0, 1e-2, false, 0.01},
                                           // h L / k of 1e-11 at second order: below what the
                                           // single-precision coupling resolves in the row sums,
                                           // but the energy balance fixes the level.
                                           FilmCase{"NanometreSecondOrder", 1e-9, 1.0, 1e-2, true, 1e-3}),
                         [](const auto& info) { return std::string(info.param.name); });

// T(0) = T0, radiation to Ta at x = L: k (T0 - TL) / L = sigma eps ((TL+A)^4 - (Ta+A)^4).
TEST_P(HeatBar, RadiationEndMeetsTheHeatBalance) {
    TempDir dir;
    HeatModel m(dir);
    const double k = 5.0, L = 1.0, eps = 0.8, T0 = 500.0, Ta = 20.0, A = 273.15;
    m.material(k);
    m.offset(A);
    m.steady(0, 1e-7);
    const Bar b = build_bar(m, 4, L, GetParam().second);
    fix_station(m, b, 0.0, T0);
    m.radiation(static_cast<std::uint32_t>(b.n), kFaceHigh, eps, Ta);
    ASSERT_TRUE(m.write());
    auto r = heatsolve(dir);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // Root of the heat balance by Newton.
    double TL = T0;
    for (int i = 0; i < 100; ++i) {
        const double f = k * (T0 - TL) / L - kSigma * eps * (std::pow(TL + A, 4) - std::pow(Ta + A, 4));
        const double df = -k / L - 4 * kSigma * eps * std::pow(TL + A, 3);
        TL -= f / df;
    }
    auto t = hto_step(m.path(".HTO"), b.nodes, b.nodes, b.n, 1);
    for (const auto& [id, x] : b.x_of) EXPECT_NEAR(t[id], T0 + (TL - T0) * x / L, 2e-3) << "node " << id;
    // The report shows the tolerance and the iterations of the steady step.
    const std::string out = testsupport::read_text(m.path(".OUT"));
    EXPECT_NE(out.find("Convergence tolerance"), std::string::npos);
    const auto at = out.find("Newton-Raphson iterations");
    ASSERT_NE(at, std::string::npos);
    const int iterations = std::atoi(out.c_str() + out.find('=', at) + 1);
    EXPECT_GE(iterations, 3);
    EXPECT_LE(iterations, 12);
}

// k(T) = k0 (1 + beta T): Kirchhoff's transform k0 (T + beta T^2 / 2) is linear in x.
TEST_P(HeatBar, TemperatureDependentConductivityFollowsKirchhoff) {
    TempDir dir;
    HeatModel m(dir);
    const double k0 = 2.0, beta = 0.01, L = 1.0, T0 = 0.0, T1 = 200.0;
    m.temperature_curve(1, {{-100.0, 1.0 + beta * -100.0}, {400.0, 1.0 + beta * 400.0}});
    m.material(k0, 0.0, 0.0, 1);
    m.steady(0, 1e-6);
    const Bar b = build_bar(m, 8, L, GetParam().second);
    fix_station(m, b, 0.0, T0);
    fix_station(m, b, L, T1);
    ASSERT_TRUE(m.write());
    auto r = heatsolve(dir);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    auto theta = [&](double T) { return T + beta * T * T / 2; };
    // Linear elements meet the transform exactly at the nodes; quadratic ones
    // carry a small discretisation error (the transform of a quadratic field
    // is quartic).
    const double tol = GetParam().second ? 5e-3 : 1e-4;
    auto t = hto_step(m.path(".HTO"), b.nodes, b.nodes, b.n, 1);
    for (const auto& [id, x] : b.x_of) {
        const double th = theta(T0) + (theta(T1) - theta(T0)) * x / L;
        const double exact = (-1 + std::sqrt(1 + 2 * beta * th)) / beta;
        EXPECT_NEAR(t[id], exact, tol) << "node " << id;
    }
    EXPECT_NE(testsupport::read_text(m.path(".OUT")).find("Newton-Raphson iterations"), std::string::npos);
}

// A second-order run of a mesh of 8-node hexahedra: the elements' edges
// become hierarchical unknowns, shared by the elements that meet there.
struct EdgeBarCase {
    const char* name;
    int elements;
    double generation;
};
void PrintTo(const EdgeBarCase& c, std::ostream* os) { *os << c.name; }
class HeatEdgeUnknownBar : public ::testing::TestWithParam<EdgeBarCase> {};

// -k T'' = q, T(0) = T0, T(L) = T1: T = T0 + (T1 - T0) x / L + q x (L - x) / 2k,
// a quadratic that the second-order space holds exactly.
TEST_P(HeatEdgeUnknownBar, SteadyRunMeetsTheClosedForm) {
    TempDir dir;
    HeatModel m(dir);
    const double k = 2.0, L = 3.0, T0 = 0.0, T1 = 10.0, q = GetParam().generation;
    m.material(k);
    m.steady(2);
    const Bar b = build_bar(m, GetParam().elements, L, false);
    for (int e = 1; e <= b.n; ++e) m.generation(static_cast<std::uint32_t>(e), q);
    fix_station(m, b, 0.0, T0);
    fix_station(m, b, L, T1);
    ASSERT_TRUE(m.write());
    auto r = heatsolve(dir);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    auto t = hto_step(m.path(".HTO"), b.nodes, b.nodes, b.n, 1);
    ASSERT_EQ(static_cast<int>(t.size()), b.nodes);
    for (const auto& [id, x] : b.x_of)
        EXPECT_NEAR(t[id], T0 + (T1 - T0) * x / L + q * x * (L - x) / (2 * k), 1e-4) << "node " << id << " x " << x;
}

INSTANTIATE_TEST_SUITE_P(
    Bars, HeatEdgeUnknownBar,
    ::testing::Values(EdgeBarCase{"ThreeElementsLinear", 3, 0.0}, EdgeBarCase{"ThreeElementsWithGeneration", 3, 8.0},
                      EdgeBarCase{"FourElementsLinear", 4, 0.0}, EdgeBarCase{"FourElementsWithGeneration", 4, 8.0},
                      EdgeBarCase{"SevenElementsLinear", 7, 0.0}, EdgeBarCase{"SevenElementsWithGeneration", 7, 8.0}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Transient runs.

// The times and increments of the step rule: regular steps of dt, the last
// step stretched or shortened to end at the final time (within 0.2 dt).
std::vector<std::pair<double, double>> step_times(double start, double final, double dt) {
    std::vector<std::pair<double, double>> out;
    double t = start;
    while (final > t) {
        t += dt;
        double d = dt;
        if (t >= final - 0.2 * dt) {
            d = final - t + dt;
            t = final;
        }
        out.push_back({t, d});
    }
    return out;
}

struct CoolingCase {
    const char* name;
    double final;  // the last step is shortened or stretched by the step rule
    bool lumped;
};
void PrintTo(const CoolingCase& c, std::ostream* os) { *os << c.name; }
class LumpedCooling : public ::testing::TestWithParam<CoolingCase> {};

// A block with convection on all six faces keeps a uniform temperature; each
// backward-Euler step gives (T' - Ta) = (T - Ta) / (1 + h A dt / (rho c V)).
TEST_P(LumpedCooling, FollowsTheExactBackwardEulerSequence) {
    TempDir dir;
    HeatModel m(dir);
    const double k = 7.0, c = 3.0, rho = 2.0, h = 5.0, Ta = 20.0, T0 = 300.0;
    const float dt = 0.1f, fin = static_cast<float>(GetParam().final);
    m.material(k, c, rho);
    m.transient(0.0, fin, dt, T0, GetParam().lumped);
    m.group(1, 45);
    const double a = 0.5, b = 0.4, d = 0.3;
    const double corner[8][3] = {{0, 0, 0}, {a, 0, 0}, {a, b, 0}, {0, b, 0},
                                 {0, 0, d}, {a, 0, d}, {a, b, d}, {0, b, d}};
    for (int i = 0; i < 8; ++i) m.node(static_cast<std::uint32_t>(i + 1), corner[i][0], corner[i][1], corner[i][2]);
    m.element(1, {1, 2, 3, 4, 5, 6, 7, 8});
    for (int f = 0; f < 6; ++f) m.convection(1, f, h, Ta);
    ASSERT_TRUE(m.write());
    auto r = heatsolve(dir);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const double A = 2 * (a * b + b * d + a * d), V = a * b * d;
    double T = T0;
    const auto steps = step_times(0.0, fin, dt);
    ASSERT_EQ(testsupport::read_hto_header(m.path(".HTO")).saved_steps, static_cast<int>(steps.size()));
    for (std::size_t s = 0; s < steps.size(); ++s) {
        T = Ta + (T - Ta) / (1 + h * A * steps[s].second / (rho * c * V));
        auto t = hto_step(m.path(".HTO"), 8, 8, 1, static_cast<int>(s) + 1);
        ASSERT_EQ(t.size(), 8u) << s;
        for (const auto& [id, v] : t) EXPECT_NEAR(v, T, 1e-4 * T0) << "step " << s + 1 << " node " << id;
    }
}

INSTANTIATE_TEST_SUITE_P(Steps, LumpedCooling,
                         ::testing::Values(CoolingCase{"LastStepShortened", 1.05, true},
                                           CoolingCase{"LastStepStretched", 1.11, true},
                                           CoolingCase{"WholeSteps", 0.5, true},
                                           CoolingCase{"ConsistentCapacity", 1.05, false}),
                         [](const auto& info) { return std::string(info.param.name); });

class HeldFromAStart : public ::testing::TestWithParam<bool> {};

// One insulated brick, L x b x b, at 0 from the start, its face x = 0 held
// at 100. Backward Euler takes a held node's last temperature as it stands,
// its start value in the first step, not the held value: with a = k / L
// and c = rho c_p L / dt per unit area of the cross-section, the free face
// follows (a + c/3) u' = (c/3) u + (c/6) h + (a - c/6) 100 with consistent
// capacity, (a + c/2) u' = (c/2) u + a 100 lumped, where h is the held face's
// last temperature (0 in the first step, 100 after it). Taking h = 100 in
// the first step too (the held value as the start) would put the first step
// at 23.1 in place of -15.4 here.
TEST_P(HeldFromAStart, FirstStepStartsFromTheHeldNodesStartValues) {
    const bool lumped = GetParam();
    TempDir dir;
    HeatModel m(dir);
    const double k = 1.0, cp = 1.0, rho = 1.0, held = 100.0;
    const float dt = 0.1f, fin = 0.4f;
    const double L = 1.0, b = 0.5;
    m.material(k, cp, rho);
    m.transient(0.0, fin, dt, 0.0, lumped);
    m.group(1, 45);
    const double corner[8][3] = {{0, 0, 0}, {L, 0, 0}, {L, b, 0}, {0, b, 0},
                                 {0, 0, b}, {L, 0, b}, {L, b, b}, {0, b, b}};
    for (int i = 0; i < 8; ++i) {
        const auto n = static_cast<std::uint32_t>(i + 1);
        m.node(n, corner[i][0], corner[i][1], corner[i][2]);
        if (corner[i][0] == 0.0) m.fixed(n, held);
    }
    m.element(1, {1, 2, 3, 4, 5, 6, 7, 8});
    ASSERT_TRUE(m.write());
    auto r = heatsolve(dir);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto steps = step_times(0.0, fin, dt);
    ASSERT_EQ(testsupport::read_hto_header(m.path(".HTO")).saved_steps, static_cast<int>(steps.size()));
    double u = 0.0, h = 0.0;
    for (std::size_t s = 0; s < steps.size(); ++s) {
        const double a = k / L, c = rho * cp * L / steps[s].second;
        u = lumped ? (c / 2 * u + a * held) / (a + c / 2) : (c / 3 * u + c / 6 * h + (a - c / 6) * held) / (a + c / 3);
        h = held;
        auto t = hto_step(m.path(".HTO"), 8, 8, 1, static_cast<int>(s) + 1);
        ASSERT_EQ(t.size(), 8u) << s;
        for (const auto& [id, v] : t)
            EXPECT_NEAR(v, corner[id - 1][0] == 0.0 ? held : u, 1e-5 * held) << "step " << s + 1 << " node " << id;
    }
}

INSTANTIATE_TEST_SUITE_P(Capacity, HeldFromAStart, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "Lumped" : "Consistent"); });

// A long bar at 0 whose end x = 0 is held at T0 from time 0: T = T0 erfc(x / 2 sqrt(alpha t)).
TEST(HeatTransient, SemiInfiniteSlabFollowsErfc) {
    TempDir dir;
    HeatModel m(dir);
    const double k = 1.0, c = 1.0, rho = 1.0, T0 = 100.0, t_end = 1.0;
    m.material(k, c, rho);
    m.transient(0.0, t_end, 0.005, 0.0, false);
    m.intervals(1, 200);  // save only the last step
    const Bar b = build_bar(m, 60, 6.0, false);
    fix_station(m, b, 0.0, T0);
    ASSERT_TRUE(m.write());
    auto r = heatsolve(dir);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto h = testsupport::read_hto_header(m.path(".HTO"));
    ASSERT_EQ(h.saved_steps, 1);
    auto t = hto_step(m.path(".HTO"), b.nodes, b.nodes, b.n, h.last_step);
    ASSERT_EQ(static_cast<int>(t.size()), b.nodes);
    for (const auto& [id, x] : b.x_of) {
        if (x > 4.0) continue;
        EXPECT_NEAR(t[id], T0 * std::erfc(x / (2 * std::sqrt(k / (rho * c) * t_end))), 0.01 * T0) << x;
    }
}

// Axisymmetric solid cylinder of radius R (x is the radius, y the axis).
void build_cylinder(HeatModel& m, int n, double R, bool second, std::map<int, double>& radius) {
    m.group(1, 42, 1);
    int next = 0;
    std::vector<std::array<int, 2>> c(static_cast<std::size_t>(n) + 1);
    for (int i = 0; i <= n; ++i)
        for (int j = 0; j < 2; ++j) {
            const int id = ++next;
            c[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)] = id;
            m.node(static_cast<std::uint32_t>(id), R * i / n, j * 0.5, 0.0);
            radius[id] = R * i / n;
        }
    // Second order: one midside node on each station's vertical edge, shared
    // by the two elements there, and two on each element's horizontal edges.
    std::vector<int> vertical(static_cast<std::size_t>(n) + 1, 0);
    if (second)
        for (int i = 0; i <= n; ++i) {
            vertical[static_cast<std::size_t>(i)] = ++next;
            m.node(static_cast<std::uint32_t>(next), R * i / n, 0.25, 0.0);
            radius[next] = R * i / n;
        }
    for (int i = 0; i < n; ++i) {
        const auto& c0 = c[static_cast<std::size_t>(i)];
        const auto& c1 = c[static_cast<std::size_t>(i) + 1];
        std::vector<int> e = {c0[0], c1[0], c1[1], c0[1]};
        if (second) {
            const double rm = R * (i + 0.5) / n;
            const int m01 = ++next, m23 = ++next;
            m.node(static_cast<std::uint32_t>(m01), rm, 0.0, 0.0);
            m.node(static_cast<std::uint32_t>(m23), rm, 0.5, 0.0);
            radius[m01] = rm, radius[m23] = rm;
            for (int v : {m01, vertical[static_cast<std::size_t>(i) + 1], m23, vertical[static_cast<std::size_t>(i)]})
                e.push_back(v);
        }
        m.element(static_cast<std::uint32_t>(i + 1), e);
    }
}

// A load on the edge of element 1 that lies on the axis (face 3: corners 3 and 0).
enum class AxisLoad { kNone, kConvection, kHeatFlux, kRadiation };

// Steady: T = Ts + q (R^2 - r^2) / 4k (exact in the quadratic space). An edge
// on the axis has no area: a load there adds nothing.
void check_cylinder_with_generation(bool second, AxisLoad load) {
    TempDir dir;
    HeatModel m(dir);
    const double k = 1.5, q = 30.0, R = 0.8, Ts = 10.0;
    m.material(k);
    std::map<int, double> radius;
    build_cylinder(m, 8, R, second, radius);
    for (int e = 1; e <= 8; ++e) m.generation(static_cast<std::uint32_t>(e), q);
    for (const auto& [id, r] : radius)
        if (std::fabs(r - R) < 1e-12) m.fixed(static_cast<std::uint32_t>(id), Ts);
    if (load == AxisLoad::kConvection) m.convection(1, 3, 50.0, 500.0);
    if (load == AxisLoad::kHeatFlux) m.heat_flux(1, 3, 1000.0);
    if (load == AxisLoad::kRadiation) m.radiation(1, 3, 0.9, 500.0);
    ASSERT_TRUE(m.write());
    auto run = heatsolve(dir);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const int nodes = static_cast<int>(radius.size());
    auto t = hto_step(m.path(".HTO"), nodes, nodes, 8, 1);
    ASSERT_EQ(static_cast<int>(t.size()), nodes);
    const double tol = second ? 1e-4 : 0.02 * q * R * R / (4 * k);
    for (const auto& [id, r] : radius) EXPECT_NEAR(t[id], Ts + q * (R * R - r * r) / (4 * k), tol) << "r " << r;
}

TEST_P(HeatBar, AxisymmetricCylinderWithGeneration) {
    check_cylinder_with_generation(GetParam().second, AxisLoad::kNone);
}

// Convection, heat flux and radiation on the edge on the axis: the model runs
// and gives the temperatures of the closed form.
TEST_P(HeatBar, AxisymmetricLoadOnTheAxisAddsNothing) {
    for (AxisLoad load : {AxisLoad::kConvection, AxisLoad::kHeatFlux, AxisLoad::kRadiation}) {
        SCOPED_TRACE(static_cast<int>(load));
        check_cylinder_with_generation(GetParam().second, load);
    }
}

// Transient, insulated, consistent capacity: a uniform generation raises the
// whole cylinder by q dt / (rho c) per step.
TEST(HeatTransient, AxisymmetricCylinderHeatsUniformly) {
    TempDir dir;
    HeatModel m(dir);
    const double k = 1.5, c = 2.0, rho = 3.0, q = 12.0, T0 = 5.0;
    m.material(k, c, rho);
    m.transient(0.0, 0.5, 0.1, T0, false);
    std::map<int, double> radius;
    build_cylinder(m, 6, 1.0, false, radius);
    for (int e = 1; e <= 6; ++e) m.generation(static_cast<std::uint32_t>(e), q);
    ASSERT_TRUE(m.write());
    auto run = heatsolve(dir);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const int nodes = static_cast<int>(radius.size());
    for (int s = 1; s <= 5; ++s) {
        auto t = hto_step(m.path(".HTO"), nodes, nodes, 6, s);
        ASSERT_EQ(static_cast<int>(t.size()), nodes);
        for (const auto& [id, v] : t) EXPECT_NEAR(v, T0 + q * 0.1 * s / (rho * c), 1e-4) << s << " " << id;
    }
}

// A second-order transient run of a mesh of 8-node hexahedra solves the same
// discrete problem as the 20-node mesh of the same geometry: held end, a
// convection end and generation give the same corner temperatures at every step.
TEST(HeatTransient, EdgeUnknownsFollowTheMidsideNodeMesh) {
    auto make = [](const TempDir& dir, bool midside_nodes) {
        HeatModel m(dir);
        m.material(2.0, 1.5, 1.0);
        m.transient(0.0, 0.6, 0.1, 20.0, false, 2);
        const Bar b = build_bar(m, 5, 1.0, midside_nodes);
        for (int e = 1; e <= b.n; ++e) m.generation(static_cast<std::uint32_t>(e), 30.0);
        fix_station(m, b, 0.0, 200.0);
        m.convection(static_cast<std::uint32_t>(b.n), kFaceHigh, 3.0, 10.0);
        EXPECT_TRUE(m.write());
        return std::make_pair(b, m.path(".HTO"));
    };
    TempDir edges_dir, nodes_dir;
    const auto [edges_bar, edges_hto] = make(edges_dir, false);
    const auto [nodes_bar, nodes_hto] = make(nodes_dir, true);
    auto r = heatsolve(edges_dir);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    r = heatsolve(nodes_dir);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    ASSERT_EQ(testsupport::read_hto_header(edges_hto).saved_steps, 6);
    ASSERT_EQ(testsupport::read_hto_header(nodes_hto).saved_steps, 6);
    for (int s = 1; s <= 6; ++s) {
        auto a = hto_step(edges_hto, edges_bar.nodes, edges_bar.nodes, edges_bar.n, s);
        auto c = hto_step(nodes_hto, nodes_bar.nodes, nodes_bar.nodes, nodes_bar.n, s);
        ASSERT_EQ(static_cast<int>(a.size()), edges_bar.corner_nodes()) << s;
        for (const auto& [id, v] : a) EXPECT_NEAR(v, c[id], 1e-3) << "step " << s << " node " << id;
    }
}

// A run restarted from a saved step gives the later steps of the uninterrupted run.
TEST(HeatTransient, RestartGivesTheSameLaterSteps) {
    auto make = [](HeatModel& m, double final) {
        m.material(2.0, 1.5, 1.0);
        m.transient(0.0, final, 0.1, 50.0, false);
        const Bar b = build_bar(m, 6, 1.0, false);
        fix_station(m, b, 0.0, 200.0);
        m.convection(6, kFaceHigh, 3.0, 10.0);
        return b;
    };
    TempDir whole_dir, part_dir;
    HeatModel whole(whole_dir);
    const Bar b = make(whole, 1.0);
    ASSERT_TRUE(whole.write());
    ASSERT_EQ(heatsolve(whole_dir).exit_code, 0);

    HeatModel part(part_dir);
    make(part, 0.5);
    ASSERT_TRUE(part.write());
    ASSERT_EQ(heatsolve(part_dir).exit_code, 0);
    part.final_time(1.0);
    part.restart(true);
    ASSERT_TRUE(part.write());
    auto r = heatsolve(part_dir);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto h = testsupport::read_hto_header(part.path(".HTO"));
    EXPECT_EQ(h.last_step, 10);
    EXPECT_EQ(h.saved_steps, 10);
    for (int s = 1; s <= 10; ++s) {
        auto a = hto_step(whole.path(".HTO"), b.nodes, b.nodes, b.n, s);
        auto c = hto_step(part.path(".HTO"), b.nodes, b.nodes, b.n, s);
        ASSERT_EQ(a.size(), c.size()) << s;
        for (const auto& [id, v] : a) EXPECT_NEAR(c[id], v, 1e-4) << "step " << s << " node " << id;
    }
}

// The progress lines of a run (its transcript on standard error without a
// terminal): a transient run shows its start and final times once, then the
// time of each step with its share of the interval; a steady run shows neither.
struct TimeLinesCase {
    const char* name;
    bool transient;
    double start, final, dt;
    std::vector<std::string> lines;  // in this order, each once
};
void PrintTo(const TimeLinesCase& c, std::ostream* os) { *os << c.name; }
class HeatProgressTimes : public ::testing::TestWithParam<TimeLinesCase> {};

TEST_P(HeatProgressTimes, ShowsTheTimeLines) {
    const TimeLinesCase& c = GetParam();
    TempDir dir;
    HeatModel m(dir);
    m.material(2.0, 1.5, 1.0);
    if (c.transient) m.transient(c.start, c.final, c.dt, 20.0, true);
    const Bar b = build_bar(m, 2, 1.0, false);
    fix_station(m, b, 0.0, 100.0);
    ASSERT_TRUE(m.write());
    auto r = heatsolve(dir);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::vector<std::string> shown;
    for (std::size_t at = 0; at < r.err.size();) {
        std::size_t end = r.err.find('\n', at);
        if (end == std::string::npos) end = r.err.size();
        const std::string line = r.err.substr(at, end - at);
        if (line.find("Time =") != std::string::npos || line.find("Time of Current Step") != std::string::npos)
            shown.push_back(line);
        at = end + 1;
    }
    EXPECT_EQ(shown, c.lines) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Runs, HeatProgressTimes,
                         ::testing::Values(TimeLinesCase{"Steady", false, 0, 0, 0, {}},
                                           TimeLinesCase{"TransientFromZero",
                                                         true,
                                                         0.0,
                                                         0.3,
                                                         0.1,
                                                         {"Starting Time = 0,  Final Time = 0.3",
                                                          "Time of Current Step = 0.1        (33%)",
                                                          "Time of Current Step = 0.2        (67%)",
                                                          "Time of Current Step = 0.3        (100%)"}},
                                           TimeLinesCase{"TransientFromALaterStart",
                                                         true,
                                                         0.25,
                                                         1.25,
                                                         0.5,
                                                         {"Starting Time = 0.25,  Final Time = 1.25",
                                                          "Time of Current Step = 0.75       (50%)",
                                                          "Time of Current Step = 1.25       (100%)"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// The .HTO layout read back: header counts, directory and node records.
TEST(HeatResults, SteadyFileLayout) {
    TempDir dir;
    HeatModel m(dir);
    m.material(1.0);
    const Bar b = build_bar(m, 2, 1.0, false);
    fix_station(m, b, 0.0, 0.0);
    fix_station(m, b, 1.0, 10.0);
    m.node(50, 9, 9, 9);  // a node of no element
    ASSERT_TRUE(m.write());
    ASSERT_EQ(heatsolve(dir).exit_code, 0);
    const auto h = testsupport::read_hto_header(m.path(".HTO"));
    EXPECT_EQ(h.record_size, 48);
    EXPECT_EQ(h.slots, 6);
    EXPECT_EQ(h.last_step, 1);
    EXPECT_EQ(h.saved_steps, 1);
    EXPECT_EQ(h.node_count, b.nodes + 1);
    EXPECT_EQ(h.highest_node, 50);
    EXPECT_EQ(h.element_count, 2);
    EXPECT_EQ(h.steady_state, 1);
    const auto bytes = testsupport::read_file(m.path(".HTO"));
    // Step 1 from record 3; one record per node in ascending number.
    ASSERT_EQ(bytes.size(), 48u * (2 + static_cast<std::size_t>(b.nodes) + 1));
    auto t = hto_step(m.path(".HTO"), b.nodes + 1, 50, 2, 1);
    for (const auto& [id, x] : b.x_of) EXPECT_NEAR(t[id], 10.0 * x, 1e-4);
    EXPECT_EQ(t[50], 0.0);
}

// Nodes that carry no temperature of their own are written with the first
// equation's temperature, that of the first element's first corner (node 1,
// held at 100), while the others follow the linear field 100 + 50 x.
struct UncarriedCase {
    const char* name;
    std::function<void(HeatModel&)> build;  // nodes and elements
    int nodes, highest, elements;
    int uncarried;                      // the node without a temperature
    std::map<int, double> temperature;  // other nodes checked
};
void PrintTo(const UncarriedCase& c, std::ostream* os) { *os << c.name; }
class HeatUncarriedNode : public ::testing::TestWithParam<UncarriedCase> {};

TEST_P(HeatUncarriedNode, GetsTheFirstEquationsTemperature) {
    const UncarriedCase& c = GetParam();
    TempDir dir;
    HeatModel m(dir);
    c.build(m);
    for (const auto& [id, xyz] : m.xyz) {
        if (static_cast<int>(id) == c.uncarried) continue;
        if (xyz[0] == 0.0) m.fixed(id, 100.0);
        if (xyz[0] == 1.0) m.fixed(id, 150.0);
    }
    ASSERT_TRUE(m.write());
    auto r = heatsolve(dir);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    auto t = hto_step(m.path(".HTO"), c.nodes, c.highest, c.elements, 1);
    ASSERT_EQ(static_cast<int>(t.size()), c.nodes);
    EXPECT_NEAR(t[c.uncarried], 100.0, 1e-4);
    for (const auto& [id, v] : c.temperature) EXPECT_NEAR(t[id], v, 1e-3) << "node " << id;
}

INSTANTIATE_TEST_SUITE_P(Cases, HeatUncarriedNode,
                         ::testing::Values(UncarriedCase{"NodeOfNoElement",
                                                         [](HeatModel& m) {
                                                             build_bar(m, 2, 1.0, false);
                                                             m.node(50, 0.5, 9, 9);
                                                         },
                                                         13,
                                                         50,
                                                         2,
                                                         50,
                                                         {{1, 100.0}, {5, 125.0}, {9, 150.0}}},
                                           UncarriedCase{"NinthNodeOfAShell",
                                                         [](HeatModel& m) {
                                                             m.group(1, 44);
                                                             m.real_constant(1, 0.1);
                                                             const double xy[9][2] = {{0, 0},   {1, 0},   {1, 1},
                                                                                      {0, 1},   {0.5, 0}, {1, 0.5},
                                                                                      {0.5, 1}, {0, 0.5}, {0.5, 0.5}};
                                                             for (std::uint32_t n = 1; n <= 9; ++n)
                                                                 m.node(n, xy[n - 1][0], xy[n - 1][1], 0.0);
                                                             m.element(1, {1, 2, 3, 4, 5, 6, 7, 8, 9});
                                                         },
                                                         9,
                                                         9,
                                                         1,
                                                         9,
                                                         {{1, 100.0}, {2, 150.0}, {5, 125.0}, {7, 125.0}, {8, 100.0}}}),
                         [](const auto& info) { return std::string(info.param.name); });

// Real-constant set 0 is no set: its constants read as 0. An element that
// needs its constant (thickness, area, radiation factor) stops with its
// message, where set 1 (holding a positive constant) runs; an element that
// needs none runs with set 0 as well.
struct RealSetCase {
    const char* name;
    int type;
    int planar;
    std::vector<int> nodes;  // of the unit square (0,0), (1,0), (1,1), (0,1)
    const char* message;     // nullptr: runs without a constant
};
void PrintTo(const RealSetCase& c, std::ostream* os) { *os << c.name; }
class HeatRealSetZero : public ::testing::TestWithParam<RealSetCase> {};

TEST_P(HeatRealSetZero, IsNoSet) {
    const RealSetCase& c = GetParam();
    for (int set : {1, 0}) {
        SCOPED_TRACE(set);
        TempDir dir;
        HeatModel m(dir);
        m.group(1, c.type, c.planar);
        m.material_triplet(1, db::mat::kLinkConductance, 1.0);
        m.offset(273.15);  // the radiation link's tangent at 0 degrees
        m.real_constant(1, {0.1, 1.0, 1.0, 1.0}, 1);  // the value, then the radiation link's other factors
        const double xy[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        for (std::uint32_t n = 1; n <= 4; ++n) m.node(n, xy[n - 1][0], xy[n - 1][1], 0.0);
        m.element(1, c.nodes, 1, set);
        for (int n : c.nodes) m.fixed(static_cast<std::uint32_t>(n), xy[n - 1][0] == 0.0 ? 100.0 : 150.0);
        ASSERT_TRUE(m.write());
        auto r = heatsolve(dir);
        if (set == 1 || !c.message) {
            EXPECT_EQ(r.exit_code, 0) << r.err;
            continue;
        }
        EXPECT_EQ(r.exit_code, 1) << r.err;
        EXPECT_EQ(r.signal, 0);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_NE(testsupport::read_text(m.path(".OUT")).find(std::string(c.message) + ".\n"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, HeatRealSetZero,
    ::testing::Values(
        RealSetCase{"PlaneStressTriangle", 2, 0, {1, 2, 3}, "Zero or negative thickness for element 1"},
        RealSetCase{"PlaneStressQuadrilateral", 42, 0, {1, 2, 3, 4}, "Zero or negative thickness for element 1"},
        RealSetCase{"ShellTriangle", 43, 0, {1, 2, 3}, "Zero or negative thickness for element 1"},
        RealSetCase{"ShellQuadrilateral", 44, 0, {1, 2, 3, 4}, "Zero or negative thickness for element 1"},
        RealSetCase{"Bar", 1, 0, {1, 2}, "Zero or negative cross section area for element 1"},
        RealSetCase{"ConductionLink", 34, 0, {1, 2}, "Zero or negative cross section area for element 1"},
        RealSetCase{"RadiationLink", 31, 0, {1, 2}, "Zero or negative real constant for radiation link element 1"},
        RealSetCase{"PlaneStrainQuadrilateral", 42, 2, {1, 2, 3, 4}, nullptr},
        RealSetCase{"AxisymmetricQuadrilateral", 42, 1, {1, 2, 3, 4}, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// A ribbon of four shell quadrilaterals, 5 um x 50 nm each and 0.34 nm
// thick, held at 100 at x = 0 and at 0 at x = 20 um: T = 100 (1 - x / L), the
// same whether its lengths are given in metres or in micrometres. Its
// elements are a hundred times longer than wide, and its answer is as close
// as the loops' residual allows on such a conduction matrix.
struct RibbonCase {
    const char* name;
    double unit;  // one micrometre in the model's unit of length
};
void PrintTo(const RibbonCase& c, std::ostream* os) { *os << c.name; }
class HeatThinShell : public ::testing::TestWithParam<RibbonCase> {};

TEST_P(HeatThinShell, RibbonConductsAlongItsLength) {
    const double um = GetParam().unit, L = 20.0 * um;
    TempDir dir;
    HeatModel m(dir);
    m.group(1, 44);
    m.material(150.0 * 1e-6 / um);  // W / (m K) in the model's units of length
    m.real_constant(1, 0.34e-3 * um);
    for (int i = 0; i <= 4; ++i)
        for (int j = 0; j <= 1; ++j)
            m.node(static_cast<std::uint32_t>(1 + 2 * i + j), 5.0 * um * i, 0.05 * um * j, 0.0);
    for (int i = 0; i < 4; ++i)
        m.element(static_cast<std::uint32_t>(i + 1), {1 + 2 * i, 3 + 2 * i, 4 + 2 * i, 2 + 2 * i});
    for (std::uint32_t n : {1u, 2u}) m.fixed(n, 100.0);
    for (std::uint32_t n : {9u, 10u}) m.fixed(n, 0.0);
    ASSERT_TRUE(m.write());
    auto r = heatsolve(dir);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    auto t = hto_step(m.path(".HTO"), 10, 10, 4, 1);
    ASSERT_EQ(t.size(), 10u);
    for (int i = 0; i <= 4; ++i)
        for (int j = 0; j <= 1; ++j)
            EXPECT_NEAR(t[1 + 2 * i + j], 100.0 * (1.0 - 5.0 * um * i / L), 0.1) << "node " << 1 + 2 * i + j;
}

INSTANTIATE_TEST_SUITE_P(Units, HeatThinShell,
                         ::testing::Values(RibbonCase{"Metres", 1e-6}, RibbonCase{"Micrometres", 1.0}),
                         [](const auto& info) { return std::string(info.param.name); });

// statsolve takes the temperatures of a saved step: a freely heated bar has no
// stress, a bar held at both ends -E alpha dT along its axis.
TEST(HeatResults, StatsolveTakesTheTemperatures) {
    for (bool restrained : {false, true}) {
        TempDir dir;
        HeatModel m(dir);
        m.active(1);
        m.thermal_loads(20.0);
        m.thermal_step(1, 1);  // case 1 takes step 1
        const double E = 2.0e5, nu = 0.3, alpha = 1.2e-5, T = 120.0;
        m.material(45.0);
        m.material_triplet(1, db::mat::kYoung, E);
        m.material_triplet(1, db::mat::kPoisson, nu);
        m.material_triplet(1, db::mat::kExpansion, alpha);
        const Bar b = build_bar(m, 2, 2.0, false);
        for (int e = 1; e <= 2; ++e)
            m.table(db::kEle)
                .set_i32(static_cast<std::uint32_t>(e), db::ele::kClass, testsupport::kHexahedronClass.element_class)
                .set_i32(static_cast<std::uint32_t>(e), db::ele::kCornerClass,
                         testsupport::kHexahedronClass.corner_class);
        for (const auto& [id, x] : b.x_of) m.fixed(static_cast<std::uint32_t>(id), T);
        auto support = [&](int n, int code) { m.support(static_cast<std::uint32_t>(n), code); };
        support(1, 111);
        support(2, 101);
        support(3, 1);
        support(4, 11);
        if (restrained)
            for (int n = 9; n <= 12; ++n) support(n, 1);
        ASSERT_TRUE(m.write());
        auto r = heatsolve(dir);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        auto s = testsupport::run_program(testsupport::program_path("statsolve"), {"h"}, "", dir.path());
        ASSERT_EQ(s.exit_code, 0) << s.err;
        const double want = restrained ? -E * alpha * (T - 20.0) : 0.0;
        for (std::int32_t e : {1, 2}) {
            const auto w = testsupport::read_ste_record(dir.file("h.STE"), 1, e);
            ASSERT_GE(w.size(), 20u);
            EXPECT_NEAR(w[14], want, 1e-3 + 1e-4 * std::fabs(want)) << restrained;
            for (int k = 1; k < 6; ++k) EXPECT_NEAR(w[14 + k], 0.0, 1e-3 + 1e-4 * std::fabs(want)) << restrained << k;
        }
    }
}

// ---------------------------------------------------------------------------
// Bad input: the system's message on stderr, exit code 1, nothing half done.

struct BadCase {
    const char* name;
    std::function<void(HeatModel&, const TempDir&)> build;  // builds and writes the model (and files)
    const char* message;
};
void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }
class HeatBadInput : public ::testing::TestWithParam<BadCase> {};

// A transient bar that has run to 0.5 with its results saved.
void saved_transient(HeatModel& m, const TempDir& dir) {
    m.material(2.0, 1.5, 1.0);
    m.transient(0.0, 0.5, 0.1, 50.0, false);
    const Bar b = build_bar(m, 3, 1.0, false);
    fix_station(m, b, 0.0, 200.0);
    ASSERT_TRUE(m.write());
    ASSERT_EQ(heatsolve(dir).exit_code, 0);
    m.final_time(1.0);
    m.restart(true);
    ASSERT_TRUE(m.write());
}

// A transient bar held at 100 at x = 0, cooled at x = 1, load set 1.
void transient_held_bar(HeatModel& m) {
    m.material(2.0, 1.5, 1.0);
    m.transient(0.0, 0.3, 0.1, 0.0, false);
    const Bar b = build_bar(m, 3, 1.0, false);
    fix_station(m, b, 0.0, 100.0);
    m.convection(3, kFaceHigh, 3.0, 0.0);
}

// A bar of n hexahedra, all of whose coordinates are those of a unit bar
// times `scale`, of conductivity k, held at 100 at x = 0 and cooled by a
// film coefficient h to 0 at the far end.
void scaled_cooled_bar(HeatModel& m, double scale, double k, double h, int n, bool second) {
    m.material(k);
    const Bar b = build_bar(m, n, 1.0, second);
    for (const auto& [id, p] : std::map<std::uint32_t, std::array<double, 3>>(m.xyz))
        m.node(id, p[0] * scale, p[1] * scale, p[2] * scale);
    fix_station(m, b, 0.0, 100.0);
    m.convection(static_cast<std::uint32_t>(b.n), kFaceHigh, h, 0.0);
    ASSERT_TRUE(m.write());
}

// The same bar held at 100 at x = 0 and at 0 at x = 1, its far end's film
// still in its diagonal: the held temperatures differ by 100 from their
// middle, from which the loads are taken.
void scaled_held_bar(HeatModel& m, double scale, double k, double h, int n) {
    m.material(k);
    const Bar b = build_bar(m, n, 1.0, false);
    for (const auto& [id, p] : std::map<std::uint32_t, std::array<double, 3>>(m.xyz))
        m.node(id, p[0] * scale, p[1] * scale, p[2] * scale);
    fix_station(m, b, 0.0, 100.0);
    fix_station(m, b, 1.0, 0.0);
    m.convection(static_cast<std::uint32_t>(b.n), kFaceHigh, h, 0.0);
    ASSERT_TRUE(m.write());
}

// A bar of two hexahedra held at 1 at x = 0, with one load more; written.
void held_bar_with(HeatModel& m, void (*load)(HeatModel&)) {
    const Bar b = build_bar(m, 2, 1.0, false);
    fix_station(m, b, 0.0, 1.0);
    load(m);
    ASSERT_TRUE(m.write());
}

void damage(const std::string& path, std::size_t offset, std::uint32_t word, std::size_t truncate = 0) {
    auto bytes = testsupport::read_file(path);
    if (truncate) bytes.resize(truncate);
    if (offset + 4 <= bytes.size()) std::memcpy(&bytes[offset], &word, 4);
    testsupport::write_file(path, bytes);
}

TEST_P(HeatBadInput, RefusedWithTheSystemsMessage) {
    TempDir dir;
    HeatModel m(dir);
    GetParam().build(m, dir);
    if (::testing::Test::HasFatalFailure()) return;
    auto r = heatsolve(dir);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(r.signal, 0);
    EXPECT_NE(r.err.find(GetParam().message), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Cases, HeatBadInput,
                         ::testing::Values(BadCase{"RestartWithoutResults",
                                                   [](HeatModel& m, const TempDir& dir) {
                                                       saved_transient(m, dir);
                                                       std::remove(m.path(".HTO").c_str());
                                                   },
                                                   "Cannot restart without previous results"},
                                           BadCase{"RestartFromTruncatedFile",
                                                   [](HeatModel& m, const TempDir& dir) {
                                                       saved_transient(m, dir);
                                                       damage(m.path(".HTO"), 0, 48, 48 * 1000 + 20);
                                                   },
                                                   "Cannot restart because previous results are not compatible"},
                                           BadCase{"RestartWithWrongRecordSize",
                                                   [](HeatModel& m, const TempDir& dir) {
                                                       saved_transient(m, dir);
                                                       damage(m.path(".HTO"), 0, 40);
                                                   },
                                                   "Cannot restart because previous results are not compatible"},
                                           BadCase{"RestartWithSlotOutsideTheFile",
                                                   [](HeatModel& m, const TempDir& dir) {
                                                       saved_transient(m, dir);
                                                       damage(m.path(".HTO"), 48 + 8 * 4, 0x7FFFFFF0u);
                                                   },
                                                   "Cannot restart because previous results are not compatible"},
                                           BadCase{"RestartWithForeignNodeNumbers",
                                                   [](HeatModel& m, const TempDir& dir) {
                                                       saved_transient(m, dir);
                                                       const std::uint32_t first =
                                                           6000 / 6 + 2 + 4 * 16;  // step 5's first record
                                                       damage(m.path(".HTO"), 48 * (first - 1), 999);
                                                   },
                                                   "Cannot restart because previous results are not compatible"},
                                           BadCase{"RestartFromSteadyStateFile",
                                                   [](HeatModel& m, const TempDir& dir) {
                                                       saved_transient(m, dir);
                                                       damage(m.path(".HTO"), 40, 1);
                                                   },
                                                   "Cannot restart because previous results are not compatible"},
                                           BadCase{"RestartBeforeTheFirstSavedStep",
                                                   [](HeatModel& m, const TempDir& dir) {
                                                       saved_transient(m, dir);
                                                       m.start_time(0.05);
                                                       ASSERT_TRUE(m.write());
                                                   },
                                                   "Cannot restart without results for the starting point"},
                                           BadCase{"RestartWithReservedHeaderWord",
                                                   [](HeatModel& m, const TempDir& dir) {
                                                       saved_transient(m, dir);
                                                       damage(m.path(".HTO"), 16, 7);
                                                   },
                                                   "Cannot restart because previous results are not compatible"},
                                           BadCase{"RestartWithNaNInAnEarlierStep",
                                                   [](HeatModel& m, const TempDir& dir) {
                                                       saved_transient(m, dir);
                                                       // Step 2's first node record, its temperature.
                                                       damage(m.path(".HTO"), 48 * (6000 / 6 + 2 + 16 - 1) + 8,
                                                              0x7FC00000u);
                                                   },
                                                   "Cannot restart because previous results are not compatible"},
                                           BadCase{"RestartWithNaNFluxInTheStartStep",
                                                   [](HeatModel& m, const TempDir& dir) {
                                                       saved_transient(m, dir);
                                                       // Step 5's last node record, its x flux.
                                                       damage(m.path(".HTO"), 48 * (6000 / 6 + 2 + 5 * 16 - 2) + 4,
                                                              0x7FC00000u);
                                                   },
                                                   "Cannot restart because previous results are not compatible"},
                                           BadCase{"RestartWithInfiniteLastTime",
                                                   [](HeatModel& m, const TempDir& dir) {
                                                       saved_transient(m, dir);
                                                       damage(m.path(".HTO"), 44, 0x7F800000u);
                                                   },
                                                   "Cannot restart because previous results are not compatible"},
                                           BadCase{"LoadSetBeyondTheStoredSets",
                                                   [](HeatModel& m, const TempDir&) {
                                                       transient_held_bar(m);
                                                       m.load_set(100);
                                                       ASSERT_TRUE(m.write());
                                                   },
                                                   "File h.LOD has invalid format"},
                                           BadCase{"LoadSetOfTheSmallestInteger",
                                                   [](HeatModel& m, const TempDir&) {
                                                       transient_held_bar(m);
                                                       m.load_set(INT32_MIN);
                                                       ASSERT_TRUE(m.write());
                                                   },
                                                   "File h.LOD has invalid format"},
                                           BadCase{"TimeCurveOfTheSmallestInteger",
                                                   [](HeatModel& m, const TempDir&) {
                                                       transient_held_bar(m);
                                                       m.temperature_time_curve(1, INT32_MIN);
                                                       ASSERT_TRUE(m.write());
                                                   },
                                                   "Time curve -2147483648 is not defined"},
                                           BadCase{"NegativeConductivityCurve",
                                                   [](HeatModel& m, const TempDir&) {
                                                       transient_held_bar(m);
                                                       m.material(2.0, 1.5, 1.0, -1);
                                                       ASSERT_TRUE(m.write());
                                                   },
                                                   "Temperature curve -1 is not defined"},
                                           BadCase{"AxisymmetricElementAtRadiusZero",
                                                   [](HeatModel& m, const TempDir&) {
                                                       m.group(1, 42, 1);
                                                       // Wholly on the far side of the axis: every radius at or below 0.
                                                       m.node(1, 0, 0, 0), m.node(2, -1, 0, 0), m.node(3, -1, 1, 0),
                                                           m.node(4, 0, 1, 0);
                                                       m.element(1, {1, 2, 3, 4});
                                                       m.fixed(1, 0.0);
                                                       ASSERT_TRUE(m.write());
                                                   },
                                                   "Improper axisymmetric model"},
                                           BadCase{"SteadyStateWithoutBoundaryConditions",
                                                   [](HeatModel& m, const TempDir&) {
                                                       build_bar(m, 2, 1.0, false);
                                                       m.heat_flux(1, kFaceLow, 10.0);
                                                       ASSERT_TRUE(m.write());
                                                   },
                                                   "Not enough boundary conditions"},
                                           BadCase{"ZeroTimeIncrement",
                                                   [](HeatModel& m, const TempDir&) {
                                                       m.transient(0.0, 1.0, 0.0, 0.0, true);
                                                       build_bar(m, 2, 1.0, false);
                                                       ASSERT_TRUE(m.write());
                                                   },
                                                   "Zero or negative time increment"},
                                           BadCase{"FinalTimeBeforeStart",
                                                   [](HeatModel& m, const TempDir&) {
                                                       m.transient(2.0, 1.0, 0.1, 0.0, true);
                                                       build_bar(m, 2, 1.0, false);
                                                       ASSERT_TRUE(m.write());
                                                   },
                                                   "Invalid time interval for the analysis (2, 1)"},
                                           BadCase{"ZeroConductivity",
                                                   [](HeatModel& m, const TempDir&) {
                                                       m.material(0.0);
                                                       const Bar b = build_bar(m, 2, 1.0, false);
                                                       fix_station(m, b, 0.0, 1.0);
                                                       ASSERT_TRUE(m.write());
                                                   },
                                                   "Zero or negative heat conductivity for element 1"},
                                           // Property values that single precision holds only below
                                           // its normal numbers: refused with their set.
                                           BadCase{"ConductivityBelowTheNormalSingleNumbers",
                                                   [](HeatModel& m, const TempDir&) {
                                                       m.material(1e-40);
                                                       const Bar b = build_bar(m, 2, 1.0, false);
                                                       fix_station(m, b, 0.0, 1.0);
                                                       ASSERT_TRUE(m.write());
                                                   },
                                                   "Invalid value (9.9999e-41) in material set 1"},
                                           BadCase{"BarAreaBelowTheNormalSingleNumbers",
                                                   [](HeatModel& m, const TempDir&) {
                                                       m.group(1, 1);
                                                       m.real_constant(1, 1e-40);
                                                       m.node(1, 0, 0, 0), m.node(2, 1, 0, 0);
                                                       m.element(1, {1, 2});
                                                       m.fixed(1, 0.0);
                                                       ASSERT_TRUE(m.write());
                                                   },
                                                   "Invalid value (9.9999e-41) in real constant set 1"},
                                           // Systems that single precision cannot hold. A unit bar
                                           // in units of 1e-19 (or 1e-20) m: the film conductances
                                           // h A exceed 3.4e38, and with one element held at both
                                           // ends so does the held temperatures' difference from
                                           // their middle times the fixed diagonal.
                                           BadCase{"FilmConductanceBeyondTheSingleRange",
                                                   [](HeatModel& m, const TempDir&) {
                                                       scaled_cooled_bar(m, 1e19, 1.0, 500.0, 4, false);
                                                   },
                                                   "Improper mesh, properties, or boundary conditions"},
                                           BadCase{"FilmConductanceOfTinyUnitsBeyondTheSingleRange",
                                                   [](HeatModel& m, const TempDir&) {
                                                       scaled_cooled_bar(m, 1e20, 1.0, 5.0, 4, false);
                                                   },
                                                   "Improper mesh, properties, or boundary conditions"},
                                           BadCase{"HeldLoadBeyondTheSingleRange",
                                                   [](HeatModel& m, const TempDir&) {
                                                       scaled_held_bar(m, 1e19, 1.0, 20.0, 1);
                                                   },
                                                   "Improper mesh, properties, or boundary conditions"},
                                           // A bar 1e-30 long of conductivity 1e-14: conductances
                                           // of 1e-44, below the normal numbers, in the held loads
                                           // (first order, held at both ends) and the hierarchical
                                           // diagonal (second).
                                           BadCase{"HeldLoadBelowTheNormalSingleNumbers",
                                                   [](HeatModel& m, const TempDir&) {
                                                       scaled_held_bar(m, 1e-30, 1e-14, 1e16, 4);
                                                   },
                                                   "Improper mesh, properties, or boundary conditions"},
                                           BadCase{"EdgeConductanceBelowTheNormalSingleNumbers",
                                                   [](HeatModel& m, const TempDir&) {
                                                       scaled_cooled_bar(m, 1e-30, 1e-14, 1e16, 4, true);
                                                   },
                                                   "Improper mesh, properties, or boundary conditions"},
                                           // A transient run with a negative heat capacity.
                                           BadCase{"NegativeDensityInATransientRun",
                                                   [](HeatModel& m, const TempDir&) {
                                                       transient_held_bar(m);
                                                       m.material(2.0, 1.5, -7800.0);
                                                       ASSERT_TRUE(m.write());
                                                   },
                                                   "Invalid value (-7800) in material set 1"},
                                           BadCase{"NegativeSpecificHeatInATransientRun",
                                                   [](HeatModel& m, const TempDir&) {
                                                       transient_held_bar(m);
                                                       m.material(2.0, -1.5, 1.0);
                                                       ASSERT_TRUE(m.write());
                                                   },
                                                   "Invalid value (-1.5) in material set 1"},
                                           // Loads that single precision holds only below its
                                           // normal numbers, or whose share at a node it cannot
                                           // hold: refused with their element or node.
                                           BadCase{"FilmCoefficientBelowTheNormalSingleNumbers",
                                                   [](HeatModel& m, const TempDir&) {
                                                       held_bar_with(m, [](auto& h) {
                                                           h.convection(2, kFaceHigh, 1e-39, 0.0);
                                                       });
                                                   },
                                                   "Invalid load (1e-39) on element 2"},
                                           BadCase{"FluxBelowTheNormalSingleNumbers",
                                                   [](HeatModel& m, const TempDir&) {
                                                       held_bar_with(m, [](auto& h) {
                                                           h.heat_flux(2, kFaceHigh, -1e-39);
                                                       });
                                                   },
                                                   "Invalid load (-1e-39) on element 2"},
                                           BadCase{"RadiationBelowTheNormalSingleNumbers",
                                                   [](HeatModel& m, const TempDir&) {
                                                       held_bar_with(m, [](auto& h) {
                                                           h.radiation(2, kFaceHigh, 1e-39, 0.0);
                                                       });
                                                   },
                                                   "Invalid load (1e-39) on element 2"},
                                           BadCase{"GenerationBelowTheNormalSingleNumbers",
                                                   [](HeatModel& m, const TempDir&) {
                                                       held_bar_with(m, [](auto& h) { h.generation(1, 1e-39); });
                                                   },
                                                   "Invalid load (1e-39) on element 1"},
                                           BadCase{"NodalSourceBelowTheNormalSingleNumbers",
                                                   [](HeatModel& m, const TempDir&) {
                                                       held_bar_with(m, [](auto& h) { h.heat_source(3, 1e-39); });
                                                   },
                                                   "Invalid load (1e-39) at node 3"},
                                           // A normal flux of 1e-30 on an end face 1e-5 square:
                                           // a quarter of 1e-40 at each of its corners.
                                           BadCase{"FluxShareBelowTheNormalSingleNumbers",
                                                   [](HeatModel& m, const TempDir&) {
                                                       scaled_cooled_bar(m, 1e-5, 1.0, 1.0, 2, false);
                                                       m.heat_flux(2, kFaceHigh, 1e-30);
                                                       ASSERT_TRUE(m.write());
                                                   },
                                                   "Invalid load (2.5e-41) on element 2"},
                                           // Films too weak against the conduction for the
                                           // precision the system is solved in (h L / k of 1e-14):
                                           // refused for that precision, not as a model without
                                           // boundary conditions.
                                           BadCase{"FilmsTooWeakForTheConduction",
                                                   [](HeatModel& m, const TempDir&) {
                                                       films_alone_bar(m, 1e-12, 1.0, 1e-2, false);
                                                   },
                                                   "Improper mesh, properties, or boundary conditions: convection and "
                                                   "radiation hold the temperatures' level more weakly than the "
                                                   "rounding of the conductances resolves"},
                                           BadCase{"FaceLoadOnABar",
                                                   [](HeatModel& m, const TempDir&) {
                                                       m.group(1, 1);
                                                       m.real_constant(1, 1.0);
                                                       m.node(1, 0, 0, 0), m.node(2, 1, 0, 0);
                                                       m.element(1, {1, 2});
                                                       m.fixed(1, 0.0);
                                                       m.convection(1, 0, 1.0, 1.0);
                                                       ASSERT_TRUE(m.write());
                                                   },
                                                   "Wrong combination of boundary condition and element type"},
                                           BadCase{"UnsupportedElementType",
                                                   [](HeatModel& m, const TempDir&) {
                                                       m.group(1, 99);
                                                       m.node(1, 0, 0, 0), m.node(2, 1, 0, 0);
                                                       m.element(1, {1, 2});
                                                       ASSERT_TRUE(m.write());
                                                   },
                                                   "Element 1 has unsupported type"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A system held at one temperature is solved relative to it: its held loads
// are zero however large or small its conductances, and the bars that
// single precision could not hold as the held temperature times the fixed
// diagonal (1e19 m long, and 1e-30 m long with conductances of 1e-44) are
// right. A unit bar scaled by s: conduction k s in series with a film h s^2
// at the far end, T = 100 (1 - x H / (K + H)) at x of the length.
TEST(HeatScaledBar, HeldAtOneTemperatureIsSolvedRelativeToIt) {
    struct Scaled {
        double scale, k, h;
        int n;
    };
    for (const Scaled& c : {Scaled{1e19, 1.0, 5.0, 1}, Scaled{1e-30, 1e-14, 1e16, 4}}) {
        SCOPED_TRACE(c.scale);
        TempDir dir;
        HeatModel m(dir);
        scaled_cooled_bar(m, c.scale, c.k, c.h, c.n, false);
        if (::testing::Test::HasFatalFailure()) return;
        const auto r = heatsolve(dir);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const double s = static_cast<float>(c.scale), K = static_cast<float>(c.k) * s,
                     H = static_cast<float>(c.h) * s * s;
        const int nodes = 4 * (c.n + 1);
        auto t = hto_step(m.path(".HTO"), nodes, nodes, c.n, 1);
        for (int id = 1; id <= nodes; ++id) {
            const double x = static_cast<double>((id - 1) / 4) / c.n;
            EXPECT_NEAR(t[id], 100.0 * (1.0 - x * H / (K + H)), 1e-5 * 100.0) << "node " << id;
        }
    }
}

// A restart that fails before its first new step is saved leaves the result
// file exactly as it was: every saved step, header and directory unchanged.
TEST(HeatBadInputRun, FailedRestartLeavesTheResultFileAsItWas) {
    struct Case {
        const char* name;
        float start;  // start time of the restart
    };
    for (const Case& c : {Case{"from the last saved step", 0.0f}, Case{"from an earlier step", 0.3f}}) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        HeatModel m(dir);
        saved_transient(m, dir);
        if (::testing::Test::HasFatalFailure()) return;
        const auto before = testsupport::read_file(m.path(".HTO"));
        ASSERT_EQ(testsupport::read_hto_header(m.path(".HTO")).saved_steps, 5);
        m.start_time(c.start);
        m.material(0.0, 1.5, 1.0);  // found while the first new step is built
        ASSERT_TRUE(m.write());
        auto r = heatsolve(dir);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_NE(r.err.find("Zero or negative heat conductivity for element 1"), std::string::npos) << r.err;
        EXPECT_TRUE(testsupport::read_file(m.path(".HTO")) == before);
    }
}

// A restart file with the largest directory (2147483646 slots, a sparse file
// of 17 GB) is read a piece at a time: the restart needs no memory for the
// directory, and when it then fails the file is left as it was.
TEST(HeatBadInputRun, RestartReadsALargestDirectoryInPieces) {
    TempDir dir;
    HeatModel m(dir);
    saved_transient(m, dir);
    if (::testing::Test::HasFatalFailure()) return;
    constexpr int kNodes = 16;
    const auto small = testsupport::read_file(m.path(".HTO"));
    ASSERT_GE(small.size(), 48u * (6000 / 6 + 1 + 2 * kNodes));
    formats::HtoHeader h = testsupport::read_hto_header(m.path(".HTO"));
    h.slots = 2147483646;
    h.last_step = 2;
    h.saved_steps = 2;
    h.last_time = 0.2f;
    const std::uint64_t first = h.slots / 6 + 2;
    std::FILE* f = std::fopen(m.path(".HTO").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::uint8_t rec[48];
    formats::hto_encode_header(h, rec);
    std::fwrite(rec, 1, 48, f);
    for (int s = 0; s < 2; ++s) {
        std::uint8_t slot[8];
        formats::hto_encode_slot({static_cast<std::int32_t>(first + static_cast<std::uint64_t>(s) * kNodes),
                                  s == 0 ? 0.1f : 0.2f},
                                 slot);
        std::fwrite(slot, 1, 8, f);
    }
    // Steps 1 and 2 of the real run, far out in the file.
    ASSERT_EQ(fseeko(f, static_cast<off_t>(formats::hto_record_offset(first)), SEEK_SET), 0);
    std::fwrite(&small[48 * (6000 / 6 + 1)], 1, 48 * 2 * kNodes, f);
    ASSERT_EQ(std::fclose(f), 0);
    const auto size = std::filesystem::file_size(m.path(".HTO"));

    m.start_time(0.1);  // restart from step 1
    m.material(0.0, 1.5, 1.0);     // found while the first new step is built
    ASSERT_TRUE(m.write());
    auto r = heatsolve_limited(dir);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.signal, 0);
    EXPECT_NE(r.err.find("Zero or negative heat conductivity for element 1"), std::string::npos) << r.err;
    EXPECT_EQ(std::filesystem::file_size(m.path(".HTO")), size);
    const auto after = testsupport::read_hto_header(m.path(".HTO"));
    EXPECT_EQ(after.last_step, 2);
    EXPECT_EQ(after.saved_steps, 2);
    auto t = hto_step(m.path(".HTO"), kNodes, kNodes, 3, 2);
    EXPECT_EQ(static_cast<int>(t.size()), kNodes);
}

// The directory holds every step of the run even when the last step, whose
// increment is up to 1.2 dt, is the first one saved: 6500 steps of dt =
// 1 / 6500.1 (the last one 1.1 dt) need 6504 slots, not the 6000 that the
// last increment alone would give.
TEST(HeatResults, LongerLastStepStillHasItsSlot) {
    TempDir dir;
    HeatModel m(dir);
    m.material(2.0, 1.5, 1.0);
    m.transient(0.0, 1.0, 1.0 / 6500.1, 0.0, false);
    m.intervals(1000000, 1000000);  // only the last step is printed and saved
    const Bar b = build_bar(m, 1, 1.0, false);
    fix_station(m, b, 0.0, 100.0);
    ASSERT_TRUE(m.write());
    auto r = heatsolve(dir);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto h = testsupport::read_hto_header(m.path(".HTO"));
    EXPECT_EQ(h.slots, 6504);
    EXPECT_EQ(h.last_step, 6500);
    EXPECT_EQ(h.saved_steps, 1);
    auto t = hto_step(m.path(".HTO"), b.nodes, b.nodes, b.n, 6500);
    ASSERT_EQ(static_cast<int>(t.size()), b.nodes);
    for (const auto& [id, x] : b.x_of) {
        if (x == 0.0) {
            EXPECT_NEAR(t[id], 100.0, 1e-4) << id;
        }
    }
}

// A time step count that the result file cannot hold is refused before the
// run allocates or writes anything: no .HTO and no temporary file are left.
TEST(HeatBadInputRun, StepCountBeyondTheResultFileIsRefusedFirst) {
    struct Case {
        const char* name;
        double start, final, dt;
        const char* message;
        int interval = 1;  // of saved and printed steps
    };
    // One single-precision step above 1e20: about 1.1e9 increments of 8000
    // would span it, yet 8000 is below half the spacing of doubles there, so
    // the summed time would never move.
    const double far_end = std::nextafter(1e20f, 2e20f);
    const Case cases[] = {
        {"tiny increment", 0.0, 1.0, 1e-30, "Too many time steps (2147483647)"},
        // About 1e9 steps of one saved block of 16 node records each.
        {"start far before the end", -1e6, 1.0, 1e-3, "Too many time steps (1000000"},
        {"time that the increment cannot move", 1e20, far_end, 8000.0, "Too many time steps (1099511628)",
         2000000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        HeatModel m(dir);
        m.material(2.0, 1.5, 1.0);
        m.transient(c.start, c.final, c.dt, 0.0, false);
        m.intervals(c.interval, c.interval);
        const Bar b = build_bar(m, 3, 1.0, false);
        fix_station(m, b, 0.0, 100.0);
        ASSERT_TRUE(m.write());
        auto r = heatsolve_limited(dir);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.signal, 0);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        for (const std::string& f : r.files) {
            EXPECT_EQ(f.find(".HTO"), std::string::npos) << f;
            EXPECT_EQ(f.find(".tmp"), std::string::npos) << f;
        }
    }
}

// A run whose Newton-Raphson iterations never settle stops with a message,
// exit code 1, and the last converged step saved in .HTO.
TEST(HeatBadInputRun, DivergingRunKeepsTheLastConvergedStep) {
    TempDir dir;
    HeatModel m(dir);
    // Generation in an insulated bar with a conductivity that grows as T^2:
    // each iterate overshoots the last, so the corrections keep growing.
    std::vector<std::pair<double, double>> k_of_t;
    for (double t : {-1.0, 1.0, 2.0, 5.0, 10.0, 20.0, 35.0, 50.0, 70.0, 100.0, 200.0, 500.0, 1000.0, 1e4, 1e6})
        k_of_t.push_back({t, std::max(0.01, t * t / 100.0)});
    m.temperature_curve(1, k_of_t);
    m.material(1.0, 1e-3, 1.0, 1);
    m.transient(0.0, 0.5, 0.1, 0.0, false, 0, 1e-6);
    m.time_curve(1, {{0.0, 0.0}, {0.15, 0.0}, {0.2, 1.0}, {1.0, 1.0}});
    const Bar b = build_bar(m, 2, 1.0, false);
    fix_station(m, b, 0.0, 0.0);
    for (std::uint32_t e = 1; e <= 2; ++e)
        m.generation(e, 2500.0), m.table(db::kEpr).set_i32(e, db::epr::kGenerationTimeCurve, 1);
    ASSERT_TRUE(m.write());
    auto r = heatsolve(dir);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("Convergence of Newton-Raphson iterations cannot be achieved"), std::string::npos) << r.err;
    const auto h = testsupport::read_hto_header(m.path(".HTO"));
    ASSERT_GE(h.last_step, 1);
    auto t = hto_step(m.path(".HTO"), b.nodes, b.nodes, b.n, h.last_step);
    ASSERT_EQ(static_cast<int>(t.size()), b.nodes);
    for (const auto& [id, v] : t) EXPECT_NEAR(v, 0.0, 1e-6) << id;
}

// ---------------------------------------------------------------------------
// Peer check: the same solid block solved by ccx (*HEAT TRANSFER), steady and
// transient: a held face, a film face, a heat flux and generation.

struct PeerCase {
    const char* name;
    bool transient;
};
void PrintTo(const PeerCase& c, std::ostream* os) { *os << c.name; }
class HeatPeer : public ::testing::TestWithParam<PeerCase> {};

TEST_P(HeatPeer, MatchesCcxOnASolidBlock) {
    TESTSUPPORT_REQUIRE_PEER("ccx");
    const bool transient = GetParam().transient;
    TempDir dir;
    HeatModel m(dir);
    testsupport::CcxHeatModel cm;
    const double k = 4.0, c = 2.0, rho = 3.0, T0 = 15.0;
    cm.k = k, cm.c = c, cm.rho = rho, cm.initial = T0;
    m.material(k, c, rho);
    if (transient) {
        m.transient(0.0, 2.0, 0.1, T0, false);
        cm.transient = true, cm.dt = 0.1, cm.total = 2.0;
    }
    m.group(1, 45);
    const int nx = 6, ny = 3, nz = 2;
    const double dx = 0.5, dy = 0.4, dz = 0.3;
    auto id = [&](int i, int j, int l) { return 1 + i + (nx + 1) * (j + (ny + 1) * l); };
    for (int l = 0; l <= nz; ++l)
        for (int j = 0; j <= ny; ++j)
            for (int i = 0; i <= nx; ++i) {
                const double x = i * dx, y = j * dy + 0.05 * i * dx, z = l * dz;
                m.node(static_cast<std::uint32_t>(id(i, j, l)), x, y, z);
                cm.nodes.push_back({id(i, j, l), x, y, z});
            }
    int e = 0;
    for (int l = 0; l < nz; ++l)
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i) {
                ++e;
                std::vector<int> v = {
                    id(i, j, l),     id(i + 1, j, l),     id(i + 1, j + 1, l),     id(i, j + 1, l),
                    id(i, j, l + 1), id(i + 1, j, l + 1), id(i + 1, j + 1, l + 1), id(i, j + 1, l + 1)};
                m.element(static_cast<std::uint32_t>(e), v);
                cm.hexas.push_back({e, v});
                // Our faces 0..5 are ccx's S3, S4, S5, S6, S1, S2.
                if (i == nx - 1) {
                    m.convection(static_cast<std::uint32_t>(e), 1, 8.0, 20.0);
                    cm.films.push_back({e, 4, 8.0, 20.0});
                }
                if (j == 0 && i < 3) {
                    m.heat_flux(static_cast<std::uint32_t>(e), 0, 50.0);
                    cm.fluxes.push_back({e, 3, 50.0, 0.0});
                }
                if (i == 2) {
                    m.generation(static_cast<std::uint32_t>(e), 30.0);
                    cm.generation.push_back({e, 30.0});
                }
            }
    for (int l = 0; l <= nz; ++l)
        for (int j = 0; j <= ny; ++j) {
            m.fixed(static_cast<std::uint32_t>(id(0, j, l)), 100.0);
            cm.fixed.push_back({id(0, j, l), 100.0});
            // The held face starts at its held value in both programs.
            m.initial_temperature(static_cast<std::uint32_t>(id(0, j, l)), 100.0);
            cm.initial_at.push_back({id(0, j, l), 100.0});
        }
    ASSERT_TRUE(m.write());
    auto r = heatsolve(dir);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    ASSERT_TRUE(testsupport::write_text(dir.file("peer.inp"), testsupport::ccx_heat_deck(cm)));
    const auto pr = testsupport::run_program(testsupport::find_on_path("ccx"), {"peer"}, "", dir.path());
    ASSERT_EQ(pr.exit_code, 0) << pr.out << pr.err;
    const auto peer = testsupport::ccx_read_temperatures(testsupport::read_text(dir.file("peer.dat")));
    const int nodes = (nx + 1) * (ny + 1) * (nz + 1);
    ASSERT_EQ(static_cast<int>(peer.size()), nodes);
    const auto h = testsupport::read_hto_header(m.path(".HTO"));
    auto t = hto_step(m.path(".HTO"), nodes, nodes, e, h.last_step);
    ASSERT_EQ(static_cast<int>(t.size()), nodes);
    // The same discrete problem: backward Euler with consistent capacity.
    const double tol = 1e-4 * 100.0;
    for (const auto& [n, v] : peer) EXPECT_NEAR(t[n], v, tol) << "node " << n;
}

INSTANTIATE_TEST_SUITE_P(Analyses, HeatPeer,
                         ::testing::Values(PeerCase{"SteadyState", false}, PeerCase{"Transient", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The bundled example: a thin fin with a held base and convection on its broad
// faces and tip follows the fin equation, theta(L) / theta_b =
// 1 / (cosh mL + (h / mk) sinh mL) with m^2 = 2h / (k t).
TEST(HeatExample, FinFollowsTheFinEquation) {
    TempDir dir;
    for (const char* ext : {".MAS", ".NOD", ".ELE", ".EGR", ".MAT", ".LOD", ".EPR"}) {
        const std::string name = std::string("fin") + ext;
        ASSERT_TRUE(testsupport::write_file(
            dir.file(name), testsupport::read_file(std::string(SUITE_SOURCE_DIR) + "/examples/fin/" + name)));
    }
    auto r = heatsolve(dir, "fin");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const double h = 25.0, k = 200.0, t = 0.002, L = 0.1, Tb = 100.0, Ta = 20.0;
    const double mm = std::sqrt(2 * h / (k * t));
    const double tip = Ta + (Tb - Ta) / (std::cosh(mm * L) + h / (mm * k) * std::sinh(mm * L));
    auto T = hto_step(dir.file("fin.HTO"), 84, 84, 20, 1);
    for (int n = 81; n <= 84; ++n) EXPECT_NEAR(T[n], tip, 0.002 * (Tb - Ta)) << n;
}

// ---------------------------------------------------------------------------
// The choice of method.

std::vector<std::string> report_lines_from(const std::string& text, const std::string& first, int count) {
    std::vector<std::string> lines;
    std::size_t at = text.find(first);
    while (at != std::string::npos && static_cast<int>(lines.size()) < count) {
        const std::size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        at = end == std::string::npos ? end : end + 1;
    }
    return lines;
}

// The box of the two-block tests: nx x ns x ns first-order cells, L long,
// conductivity k, generating q throughout, both ends held at 0. Returns the
// nodes' x.
auto write_generating_box(HeatModel& m, double k, double q, double L, int nx, int ns) {
    m.material(k);
    const auto x_of = testsupport::build_heat_box(m, nx, ns, ns, L);
    for (int e = 1; e <= nx * ns * ns; ++e) m.generation(static_cast<std::uint32_t>(e), q);
    for (const auto& [id, x] : x_of)
        if (x == 0.0 || x == L) m.fixed(static_cast<std::uint32_t>(id), 0.0);
    return x_of;
}

// A first-order box whose complete factor would hold more than 600,000
// entries is solved by the two-block iterative method even with ample
// memory, and meets the closed form of 1-D conduction with generation,
// -k T'' = q, T(0) = T(L) = 0, at every node as the direct method does.
TEST(HeatMethod, LargeFirstOrderFactorIsSolvedIteratively) {
    TempDir dir;
    HeatModel m(dir, "h", 20000);
    const double k = 2.0, q = 10.0, L = 4.0;
    const int nx = 30, ns = 12;
    const auto x_of = write_generating_box(m, k, q, L, nx, ns);
    ASSERT_TRUE(m.write());
    auto r = heatsolve(dir, "h", {"-info"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string out = testsupport::read_text(m.path(".OUT"));
    const auto lines = report_lines_from(out, "Number of elements in factorized matrix for ND", 7);
    ASSERT_EQ(lines.size(), 7u) << out;
    EXPECT_TRUE(lines[1].rfind("Number of elements in factorized matrix for QMD: ", 0) == 0) << lines[1];
    EXPECT_TRUE(lines[2].rfind("Number of elements in factorized matrices for two blocks QMD: ", 0) == 0) << lines[2];
    EXPECT_TRUE(lines[3].rfind("Available RAM = ", 0) == 0) << lines[3];
    EXPECT_TRUE(lines[4].rfind("Memory required = ", 0) == 0 &&
                lines[4].find(" KB for direct, ") != std::string::npos &&
                lines[4].find(" KB for iterative") != std::string::npos)
        << lines[4];
    EXPECT_EQ(lines[5], "Elements order: 1");
    EXPECT_TRUE(lines[6] == "Direct method is rejected because it is ineffective for this size problem" ||
                lines[6] == "Direct method is rejected because it requires too much memory")
        << lines[6];
    // The smaller one-block fill is above the limit; the structure used has two blocks.
    const int nd = std::atoi(lines[0].c_str() + lines[0].find(':') + 1);
    const int qmd = std::atoi(lines[1].c_str() + lines[1].find(':') + 1);
    EXPECT_GT(std::min(nd, qmd), sparse::kDirectFactorLimit);
    EXPECT_GT(std::atoi(out.c_str() + out.find(" b1.n = ") + 8), 0);
    // Block 1 eliminated, then the loop on the Schur complement.
    EXPECT_NE(out.find("1a:\n"), std::string::npos);
    const int nodes = static_cast<int>(x_of.size());
    auto t = hto_step(m.path(".HTO"), nodes, nodes, nx * ns * ns, 1);
    ASSERT_EQ(static_cast<int>(t.size()), nodes);
    const double peak = q * L * L / (8 * k);
    for (const auto& [id, x] : x_of) EXPECT_NEAR(t[id], q * x * (L - x) / (2 * k), 2e-5 * peak) << "node " << id;
}

// A run without -info makes only the two-block structure of a first-order
// box whose matrix alone puts any one-block factor past the direct
// method's limit (its report's figures of those orderings are not made):
// it solves with the same structure as the run that reports them, to the
// same temperatures bit for bit.
TEST(HeatMethod, LargeFirstOrderBoxSolvesAlikeWithAndWithoutTheFigures) {
    TempDir dir;
    HeatModel m(dir, "h", 20000);
    const double k = 2.0, q = 10.0, L = 4.0;
    const int nx = 30, ns = 12;
    const auto x_of = write_generating_box(m, k, q, L, nx, ns);
    ASSERT_TRUE(m.write());
    const int nodes = static_cast<int>(x_of.size());
    std::map<int, double> runs[2];
    for (int info = 0; info < 2; ++info) {
        auto r = heatsolve(dir, "h", info ? std::vector<std::string>{"-info"} : std::vector<std::string>{});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        runs[info] = hto_step(m.path(".HTO"), nodes, nodes, nx * ns * ns, 1);
        ASSERT_EQ(static_cast<int>(runs[info].size()), nodes);
    }
    for (const auto& [id, t] : runs[0]) EXPECT_EQ(t, runs[1].at(id)) << "node " << id;
    const double peak = q * L * L / (8 * k);
    for (const auto& [id, x] : x_of)
        EXPECT_NEAR(runs[0].at(id), q * x * (L - x) / (2 * k), 2e-5 * peak) << "node " << id;
}

// The same box stretched along its axis to elements 1,600 times longer than
// wide, held at 1000 at both ends: the two-block loop's operator
// (the coupling of its blocks and block 2's matrix) must be as accurate as
// the system, or its refinement stalls and the model is refused, although
// its answer (the closed form, 1000 + q x (L - x) / 2k) is right.
TEST(HeatMethod, SlenderFirstOrderBoxIsSolvedIteratively) {
    const double L = 4000.0;
    TempDir dir;
    HeatModel m(dir, "h", 20000);
    const double k = 2.0, q = 10.0, held = 1000.0;
    const int nx = 30, ns = 12;
    m.material(k);
    const auto x_of = testsupport::build_heat_box(m, nx, ns, ns, L);
    for (int e = 1; e <= nx * ns * ns; ++e) m.generation(static_cast<std::uint32_t>(e), q);
    for (const auto& [id, x] : x_of)
        if (x == 0.0 || x == L) m.fixed(static_cast<std::uint32_t>(id), held);
    ASSERT_TRUE(m.write());
    auto r = heatsolve(dir, "h", {"-info"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string out = testsupport::read_text(m.path(".OUT"));
    EXPECT_GT(std::atoi(out.c_str() + out.find(" b1.n = ") + 8), 0);
    const int nodes = static_cast<int>(x_of.size());
    auto t = hto_step(m.path(".HTO"), nodes, nodes, nx * ns * ns, 1);
    ASSERT_EQ(static_cast<int>(t.size()), nodes);
    const double peak = q * L * L / (8 * k);
    for (const auto& [id, x] : x_of)
        EXPECT_NEAR(t[id], held + q * x * (L - x) / (2 * k), 1e-5 * peak) << "node " << id;
}

// The iterations of each two-block loop ("1a:") of a report, in order.
std::vector<int> two_block_loop_steps(const std::string& out) {
    std::vector<int> steps;
    for (const std::string& line : report_lines_from(out, "1a:", 1 << 20)) {
        if (line == "1a:")
            steps.push_back(0);
        else if (!steps.empty() && line.find(": rnr = ") != std::string::npos)
            ++steps.back();
    }
    return steps;
}

// A box 120 cells long and 8 x 8 across, its ends held at the values of the
// linear field T = 20 + 0.5 x + 30 y - 20 z and its sides loaded by that
// field's fluxes (k grad T . n into the body): the exact answer is that
// field at every node. One-way dissection cuts it into about 60 separators
// in a chain, which block 2's factor alone resolves only one at a time (75
// steps to the loop's first solution); the coarse space takes the chain and
// the parts of each separator at once (21 steps).
TEST(HeatMethod, TwoBlockLoopTakesTheChainOfSeparatorsAtOnce) {
    TempDir dir;
    HeatModel m(dir, "h", 20000);
    const double k = 3.0, L = 24.0, b = 0.5, c = 30.0, d = -20.0;
    const int nx = 120, ns = 8;
    m.material(k);
    const auto x_of = testsupport::build_heat_box(m, nx, ns, ns, L);
    auto field = [&](std::uint32_t id) {
        const auto& p = m.xyz.at(id);
        return 20.0 + b * p[0] + c * p[1] + d * p[2];
    };
    for (const auto& [id, x] : x_of)
        if (x == 0.0 || x == L) m.fixed(static_cast<std::uint32_t>(id), field(static_cast<std::uint32_t>(id)));
    // Faces of the brick: 0 y = 0, 2 y = 1, 4 z = 0, 5 z = 1.
    int e = 0;
    for (int l = 0; l < ns; ++l)
        for (int j = 0; j < ns; ++j)
            for (int i = 0; i < nx; ++i) {
                ++e;
                if (j == 0) m.heat_flux(static_cast<std::uint32_t>(e), 0, -k * c);
                if (j == ns - 1) m.heat_flux(static_cast<std::uint32_t>(e), 2, k * c);
                if (l == 0) m.heat_flux(static_cast<std::uint32_t>(e), 4, -k * d);
                if (l == ns - 1) m.heat_flux(static_cast<std::uint32_t>(e), 5, k * d);
            }
    ASSERT_TRUE(m.write());
    auto r = heatsolve(dir, "h", {"-info"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string out = testsupport::read_text(m.path(".OUT"));
    EXPECT_GT(std::atoi(out.c_str() + out.find(" b1.n = ") + 8), 0);
    EXPECT_NE(out.find("Coarse space: "), std::string::npos) << out;
    const std::vector<int> steps = two_block_loop_steps(out);
    ASSERT_FALSE(steps.empty()) << out;
    EXPECT_LE(steps[0], 35) << out.substr(out.find("1a:"), 400);
    const int nodes = static_cast<int>(x_of.size());
    auto t = hto_step(m.path(".HTO"), nodes, nodes, nx * ns * ns, 1);
    ASSERT_EQ(static_cast<int>(t.size()), nodes);
    const double range = b * L + c + std::fabs(d);
    for (const auto& [id, x] : x_of)
        EXPECT_NEAR(t[id], field(static_cast<std::uint32_t>(id)), 1e-5 * range) << "node " << id;
}

// The rounding check of a two-block run: the same box far more slender, a
// unit section 500 km long (elements 200,000 times longer than wide), held
// at 0 and 100 at its ends. The rounding of its transverse conductances
// moves the field by more than 1e-5 of its range; the check's estimate,
// solved by the two-block loop from the projection on the first solution's
// directions, says so, and the run is refused as an improper model by that
// check (after the estimate, with the refinement done). The same box 4 km
// long, whose field is right, is solved above.
TEST(HeatMethod, TwoBlockRoundingCheckRefusesASlenderBoxThatIsOff) {
    const double length = 5e5;
    TempDir dir;
    HeatModel m(dir, "h", 20000);
    const int nx = 30, ns = 12;
    m.material(2.0);
    const auto x_of = testsupport::build_heat_box(m, nx, ns, ns, length);
    const double L = static_cast<float>(length);
    for (const auto& [id, x] : x_of) {
        if (x == 0.0) m.fixed(static_cast<std::uint32_t>(id), 0.0);
        if (x == L) m.fixed(static_cast<std::uint32_t>(id), 100.0);
    }
    ASSERT_TRUE(m.write());
    auto r = heatsolve(dir, "h", {"-info"});
    const std::string out = testsupport::read_text(m.path(".OUT"));
    EXPECT_GT(std::atoi(out.c_str() + out.find(" b1.n = ") + 8), 0);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    // Refused by the check, which says why: its estimate is beyond 1e-5 of
    // the range (the check refuses from a third of that, its margin).
    const std::size_t at = out.find("Rounding of the conductances: about ");
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_GT(std::atof(out.c_str() + at + 36), 1e-5) << out.substr(at, 80);
    EXPECT_NE(r.err.find("Improper mesh, properties, or boundary conditions: the rounding of the conductances may "
                         "move the temperatures by more than 1e-5 of their range"),
              std::string::npos)
        << r.err;
}

// A model too small for one-way dissection to find a separator keeps the
// direct method: the two-block variant is the minimum-degree one, so both
// counts agree, and no memory estimate is made.
TEST(HeatMethod, NoSeparatorLeavesTheDirectMethodAsTheOnlyOne) {
    TempDir dir;
    HeatModel m(dir);
    m.material(1.0);
    const Bar b = build_bar(m, 2, 1.0, false);
    fix_station(m, b, 0.0, 10.0);
    ASSERT_TRUE(m.write());
    auto r = heatsolve(dir, "h", {"-info"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string out = testsupport::read_text(m.path(".OUT"));
    const auto lines = report_lines_from(out, "Number of elements in factorized matrix for QMD", 3);
    ASSERT_EQ(lines.size(), 3u) << out;
    EXPECT_EQ(lines[1].substr(lines[1].find(':')), lines[0].substr(lines[0].find(':')));
    EXPECT_EQ(lines[2], "Direct method is the only suitable");
    EXPECT_EQ(out.find("Memory required"), std::string::npos);
    EXPECT_NE(out.find(" b1.n = 0\n"), std::string::npos);
    auto t = hto_step(m.path(".HTO"), b.nodes, b.nodes, b.n, 1);
    for (const auto& [id, x] : b.x_of) EXPECT_NEAR(t[id], 10.0, 1e-5) << "node " << id;
}

INSTANTIATE_TEST_SUITE_P(Orders, HeatBar,
                         ::testing::Values(OrderCase{"FirstOrder", false}, OrderCase{"SecondOrder", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
