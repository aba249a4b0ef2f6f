// End-to-end tests of heatsolve on models whose temperatures lie far above
// their range: transients whose exact answer, run again with the initial
// field and the ambients shifted by a level, is the first answer shifted by
// that level, so that the runs at 0 and at higher levels check one another;
// needles held by weak films alone, whose level the energy balance fixes;
// and transients of four-node tetrahedra in stiff and soft bands far above
// their range, step by step against a dense solution of the same system.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "formats/db_schema.h"
#include "testsupport/heat_model.h"
#include "testsupport/results.h"
#include "testsupport/run.h"
#include "testsupport/temp_dir.h"

namespace {

using testsupport::HeatModel;
using testsupport::TempDir;

testsupport::RunResult heatsolve(const TempDir& dir) {
    return testsupport::run_program(testsupport::program_path("heatsolve"), {"h"}, "", dir.path());
}

// A quarter of a tube of 8-node bricks, radii 1 to 1.5, 2 long: nr x nt x nz
// cells, the axial layers in bands of conductivity 1 and 1e9 (rho c = 1),
// films of Biot 0.01 over the wall (h = 0.02) on the inner and outer faces
// to ambients at the level, a unit generation, and 4 steps of 0.1 of the
// wall's diffusion time (0.25) from a field that ranges over 175 K above
// the level, across the wall, around and along the tube. The
// conductances of the stiff bands' rows are 1e9 times the soft ones': their
// rounding, times temperatures of the size of the level, would be loads far
// above what changes over a step (a contrast that on this small mesh
// stands for the fine meshes of smaller ones). The shifted runs must agree
// to 1e-5 of the range, beside the rounding of the result file's single
// precision.
struct Tube {
    int nr, nt, nz;
    bool lumped;
};

struct TubeRun {
    int exit_code = -1;
    std::string err;
    std::vector<std::map<int, double>> steps;  // node -> temperature at each step
};

TubeRun run_tube(const Tube& c, double level) {
    TempDir dir;
    HeatModel m(dir, "h", 20000);
    const double dt = 0.025;
    m.material(1.0, 1.0, 1.0);
    m.material_triplet(2, formats::db::mat::kConductivity, 1e9);
    m.material_triplet(2, formats::db::mat::kSpecificHeat, 1.0);
    m.material_triplet(2, formats::db::mat::kDensity, 1.0);
    m.transient(0.0, 4 * dt, dt, level, c.lumped);
    m.group(1, 45);
    const double pi = std::acos(-1.0);
    auto id = [&](int i, int j, int l) { return 1 + i + (c.nr + 1) * (j + (c.nt + 1) * l); };
    int nodes = 0;
    for (int l = 0; l <= c.nz; ++l)
        for (int j = 0; j <= c.nt; ++j)
            for (int i = 0; i <= c.nr; ++i) {
                const double r = 1.0 + 0.5 * i / c.nr, a = 0.5 * pi * j / c.nt;
                m.node(static_cast<std::uint32_t>(id(i, j, l)), r * std::cos(a), r * std::sin(a), 2.0 * l / c.nz);
                m.initial_temperature(static_cast<std::uint32_t>(id(i, j, l)),
                                      level + 100.0 * (i / double(c.nr) - 0.5) + 50.0 * (j / double(c.nt) - 0.5) + 25.0 * ((l % 4) / 3.0 - 0.5));
                ++nodes;
            }
    int e = 0;
    for (int l = 0; l < c.nz; ++l)
        for (int j = 0; j < c.nt; ++j)
            for (int i = 0; i < c.nr; ++i) {
                const std::uint32_t n = static_cast<std::uint32_t>(++e);
                m.element(n, {id(i, j, l), id(i + 1, j, l), id(i + 1, j + 1, l), id(i, j + 1, l), id(i, j, l + 1),
                              id(i + 1, j, l + 1), id(i + 1, j + 1, l + 1), id(i, j + 1, l + 1)});
                if (l % 2 == 1) m.table(formats::db::kEle).set_i32(n, formats::db::ele::kMaterial, 2);
                m.generation(n, 1.0);
                // Face 3 (corners 3, 0, 4, 7) lies on the inner radius, face 1
                // (corners 1, 2, 6, 5) on the outer one.
                if (i == 0) m.convection(n, 3, 0.02, level);
                if (i == c.nr - 1) m.convection(n, 1, 0.02, level);
            }
    TubeRun out;
    if (!m.write()) return out;
    const auto r = heatsolve(dir);
    out.exit_code = r.exit_code;
    out.err = r.err;
    if (r.exit_code != 0) return out;
    for (int s = 1; s <= 4; ++s) out.steps.push_back(testsupport::read_hto_step(m.path(".HTO"), nodes, nodes, e, s));
    return out;
}

class HeatTransientLevel : public ::testing::TestWithParam<Tube> {};

TEST_P(HeatTransientLevel, ShiftedCopiesAgreeWithinTheRange) {
    const Tube& c = GetParam();
    const TubeRun base = run_tube(c, 0.0);
    ASSERT_EQ(base.exit_code, 0) << base.err;
    ASSERT_EQ(base.steps.size(), 4u);
    for (double level : {400.0, 464.0}) {
        SCOPED_TRACE(level);
        const TubeRun shifted = run_tube(c, level);
        ASSERT_EQ(shifted.exit_code, 0) << shifted.err;
        ASSERT_EQ(shifted.steps.size(), 4u);
        for (std::size_t s = 0; s < 4; ++s) {
            double lo = HUGE_VAL, hi = -HUGE_VAL, worst = 0.0;
            for (const auto& [n, t] : base.steps[s]) {
                lo = std::min(lo, t);
                hi = std::max(hi, t);
            }
            ASSERT_GT(hi - lo, 0.0);
            for (const auto& [n, t] : base.steps[s]) {
                const double u = shifted.steps[s].at(n);
                worst = std::max(worst, std::fabs(u - level - t) - std::ldexp(std::fabs(u) + std::fabs(t), -24));
            }
            EXPECT_LE(worst, 1e-5 * (hi - lo)) << "step " << s + 1;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Tubes, HeatTransientLevel,
                         ::testing::Values(Tube{2, 4, 20, false}, Tube{2, 4, 20, true}),
                         [](const auto& info) { return info.param.lumped ? std::string("Lumped") : std::string("Consistent"); });

// The six tetrahedra of cube (i, j, l) of a grid whose corner (i, j, l) is
// node id(i, j, l): along the cube's diagonal, one per order of the axes; an
// odd order has its last two corners swapped, so that all six turn the same
// way.
template <class Id>
std::vector<std::vector<int>> cube_tetrahedra(Id id, int i, int j, int l) {
    const int orders[6][3] = {{0, 1, 2}, {1, 2, 0}, {2, 0, 1}, {0, 2, 1}, {2, 1, 0}, {1, 0, 2}};
    std::vector<std::vector<int>> out;
    for (int o = 0; o < 6; ++o) {
        int p[3] = {i, j, l};
        std::vector<int> v = {id(i, j, l)};
        for (int s = 0; s < 3; ++s) {
            ++p[orders[o][s]];
            v.push_back(id(p[0], p[1], p[2]));
        }
        if (o >= 3) std::swap(v[2], v[3]);
        out.push_back(v);
    }
    return out;
}
// The tetrahedron's faces as 0-based corner lists.
constexpr int kTetraFaces[4][3] = {{2, 1, 0}, {0, 1, 3}, {1, 2, 3}, {0, 3, 2}};

// ---------------------------------------------------------------------------
// A needle of tetrahedra, 1 long on a section of t x t (nx x ny x ny cubes of
// six tetrahedra each, k = 1), with a unit generation, held by films of
// Biot h L / k on its two end faces alone, to an ambient of 0. The heat put
// in leaves through the films: every corner row of the system sums to its
// film's share, so the films' mean temperature is Q / (h A) exactly, with Q
// = t^2 and A = 2 t^2; the field varies by q L^2 / (8 k) = 1/8 about it,
// Biot / 4 of that level, which the result file's single precision does not
// hold. So every node is at Q / (h A) to 1e-6 of it, however weak the
// films are against the conduction, down to films whose hold the rounding
// of the conductances' row sums swamps: such a needle is refused for that
// precision, never as one without boundary conditions.
struct Needle {
    const char* name;
    int nx, ny;
    double t, biot;
    bool solved;
};
void PrintTo(const Needle& c, std::ostream* os) { *os << c.name; }
class HeatFilmHeldNeedle : public ::testing::TestWithParam<Needle> {};

TEST_P(HeatFilmHeldNeedle, LevelFollowsTheEnergyBalance) {
    const Needle& c = GetParam();
    TempDir dir;
    HeatModel m(dir, "h", 40000);
    m.group(1, 92);
    const int nz = c.ny;
    auto id = [&](int i, int j, int l) { return 1 + i + (c.nx + 1) * (j + (c.ny + 1) * l); };
    std::map<int, double> x_of;
    for (int l = 0; l <= nz; ++l)
        for (int j = 0; j <= c.ny; ++j)
            for (int i = 0; i <= c.nx; ++i) {
                const double x = static_cast<double>(i) / c.nx;
                m.node(static_cast<std::uint32_t>(id(i, j, l)), x, c.t * j / c.ny, c.t * l / nz);
                x_of[id(i, j, l)] = x;
            }
    const double h = c.biot;  // k = 1, L = 1
    std::uint32_t e = 0;
    for (int l = 0; l < nz; ++l)
        for (int j = 0; j < c.ny; ++j)
            for (int i = 0; i < c.nx; ++i)
                for (const auto& v : cube_tetrahedra(id, i, j, l)) {
                    m.element(++e, v);
                    m.generation(e, 1.0);
                    for (int f = 0; f < 4; ++f)
                        for (double end : {0.0, 1.0})
                            if (std::all_of(kTetraFaces[f], kTetraFaces[f] + 3, [&](int k) { return x_of[v[static_cast<std::size_t>(k)]] == end; }))
                                m.convection(e, f, h, 0.0);
                }
    ASSERT_TRUE(m.write());
    const auto r = heatsolve(dir);
    if (!c.solved) {
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_NE(r.err.find("Improper mesh, properties, or boundary conditions: convection and radiation hold the "
                             "temperatures' level more weakly than the rounding of the conductances resolves"),
                  std::string::npos)
            << r.err;
        return;
    }
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const int nodes = static_cast<int>(x_of.size());
    const auto t = testsupport::read_hto_step(m.path(".HTO"), nodes, nodes, static_cast<int>(e), 1);
    ASSERT_EQ(static_cast<int>(t.size()), nodes);
    const double level = (c.t * c.t) / (h * 2.0 * c.t * c.t);
    for (const auto& [n, x] : x_of) EXPECT_NEAR(t.at(n), level, 1e-6 * level) << "node " << n << " at x = " << x;
}

INSTANTIATE_TEST_SUITE_P(Needles, HeatFilmHeldNeedle,
                         ::testing::Values(Needle{"biot_1e_6", 40, 4, 0.05, 1e-6, true},
                                           Needle{"biot_1e_8", 40, 4, 0.05, 1e-8, true},
                                           Needle{"biot_1e_13", 40, 4, 0.05, 1e-13, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Four-node tetrahedra in a transient: a bar 1.5 long on a 0.25 x 0.25
// section, 12 x 2 x 2 cubes of six tetrahedra each, in bands of two cells of
// conductivity 1 and 1e6 (rho c = 1), films of 2^-7 on its two end faces to
// an ambient at the level, a generation of 1000, and 4 steps of 2^-5 from a
// field that ranges over 130 K along and across the bar above the level.
// The reference is backward Euler on the whole system, assembled here from
// the tetrahedron's closed-form matrices (conductance V k grad Ni . grad Nj,
// capacity V/20 (1 + [i = j]) or V/4 on the diagonal when lumped, film
// h A/12 (1 + [i = j]) on a face or h A/3 on its diagonal when lumped) and
// solved dense; every step must agree to 1e-5 of its range beside the
// result file's single precision. Inputs are sums of powers of two, so
// that the single-precision database holds them exactly.
struct TetraStep {
    const char* name;
    bool lumped;
    double level;
};
void PrintTo(const TetraStep& c, std::ostream* os) { *os << c.name; }
class HeatTetraTransient : public ::testing::TestWithParam<TetraStep> {};

TEST_P(HeatTetraTransient, StepsFollowTheDenseBackwardEuler) {
    const TetraStep& c = GetParam();
    constexpr int nx = 12, ny = 2, nz = 2, steps = 4;
    constexpr double L = 1.5, side = 0.25, film = 0.0078125, q = 1000.0, dt = 0.03125, contrast = 1e6;
    TempDir dir;
    HeatModel m(dir, "h", 4000);
    m.material(1.0, 1.0, 1.0);
    m.material_triplet(2, formats::db::mat::kConductivity, contrast);
    m.material_triplet(2, formats::db::mat::kSpecificHeat, 1.0);
    m.material_triplet(2, formats::db::mat::kDensity, 1.0);
    m.transient(0.0, steps * dt, dt, c.level, c.lumped);
    m.group(1, 92);
    auto id = [&](int i, int j, int l) { return 1 + i + (nx + 1) * (j + (ny + 1) * l); };
    const int n = (nx + 1) * (ny + 1) * (nz + 1);
    std::vector<std::array<double, 3>> xyz(static_cast<std::size_t>(n) + 1);
    std::vector<double> T(static_cast<std::size_t>(n) + 1);
    for (int l = 0; l <= nz; ++l)
        for (int j = 0; j <= ny; ++j)
            for (int i = 0; i <= nx; ++i) {
                const auto k = static_cast<std::size_t>(id(i, j, l));
                xyz[k] = {L * i / nx, side * j / ny, side * l / nz};
                m.node(static_cast<std::uint32_t>(k), xyz[k][0], xyz[k][1], xyz[k][2]);
                // as the database holds it
                T[k] = static_cast<float>(c.level + 100.0 * (static_cast<double>(i) / nx - 0.5) +
                                          32.0 * (static_cast<double>(j) / ny - 0.5));
                m.initial_temperature(static_cast<std::uint32_t>(k), T[k]);
            }
    // Dense system over nodes 1..n (row 0 unused).
    const std::size_t size = static_cast<std::size_t>(n) + 1;
    std::vector<double> K(size * size, 0.0), C(size * size, 0.0), f(size, 0.0);
    auto at = [&](std::vector<double>& a, int i, int j) -> double& {
        return a[static_cast<std::size_t>(i) * size + static_cast<std::size_t>(j)];
    };
    std::uint32_t e = 0;
    for (int l = 0; l < nz; ++l)
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i)
                for (const auto& v : cube_tetrahedra(id, i, j, l)) {
                    m.element(++e, v);
                    const bool stiff = (i / 2) % 2 == 1;
                    if (stiff) m.table(formats::db::kEle).set_i32(e, formats::db::ele::kMaterial, 2);
                    m.generation(e, q);
                    // Edge vectors from corner 0; the gradients of N1..N3 are
                    // the rows of the inverse of the matrix whose columns they are.
                    double a[3][3];
                    for (int r = 0; r < 3; ++r)
                        for (int d = 0; d < 3; ++d)
                            a[d][r] = xyz[static_cast<std::size_t>(v[r + 1])][d] - xyz[static_cast<std::size_t>(v[0])][d];
                    const double det = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
                                       a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
                                       a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
                    double g[4][3];
                    for (int r = 0; r < 3; ++r)
                        for (int d = 0; d < 3; ++d) {
                            // cofactor (d, r) of a over det: row r of the inverse
                            const int d1 = (d + 1) % 3, d2 = (d + 2) % 3, r1 = (r + 1) % 3, r2 = (r + 2) % 3;
                            g[r + 1][d] = (a[d1][r1] * a[d2][r2] - a[d1][r2] * a[d2][r1]) / det;
                        }
                    for (int d = 0; d < 3; ++d) g[0][d] = -(g[1][d] + g[2][d] + g[3][d]);
                    const double V = std::fabs(det) / 6.0, k = stiff ? contrast : 1.0;
                    for (int r = 0; r < 4; ++r) {
                        f[static_cast<std::size_t>(v[r])] += q * V / 4.0;
                        for (int s = 0; s < 4; ++s) {
                            at(K, v[r], v[s]) += k * V * (g[r][0] * g[s][0] + g[r][1] * g[s][1] + g[r][2] * g[s][2]);
                            at(C, v[r], v[s]) += c.lumped ? (r == s ? V / 4.0 : 0.0) : V / 20.0 * (r == s ? 2.0 : 1.0);
                        }
                    }
                    for (int fc = 0; fc < 4; ++fc)
                        for (double end : {0.0, L}) {
                            const int* w = kTetraFaces[fc];
                            if (!std::all_of(w, w + 3, [&](int k3) { return xyz[static_cast<std::size_t>(v[static_cast<std::size_t>(k3)])][0] == end; }))
                                continue;
                            m.convection(e, fc, film, c.level);
                            const double area = side * side / (ny * nz) / 2.0;
                            for (int r = 0; r < 3; ++r) {
                                const int a1 = v[static_cast<std::size_t>(w[r])];
                                f[static_cast<std::size_t>(a1)] += film * c.level * area / 3.0;
                                for (int s = 0; s < 3; ++s) {
                                    const int a2 = v[static_cast<std::size_t>(w[s])];
                                    at(K, a1, a2) += c.lumped ? (r == s ? film * area / 3.0 : 0.0)
                                                              : film * area / 12.0 * (r == s ? 2.0 : 1.0);
                                }
                            }
                        }
                }
    ASSERT_TRUE(m.write());
    const auto r = heatsolve(dir);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // Cholesky factor of C / dt + K; each step solves for the change.
    std::vector<double> F(size * size, 0.0);
    for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= n; ++j) at(F, i, j) = at(C, i, j) / dt + at(K, i, j);
    for (int j = 1; j <= n; ++j) {
        for (int k = 1; k < j; ++k) at(F, j, j) -= at(F, j, k) * at(F, j, k);
        at(F, j, j) = std::sqrt(at(F, j, j));
        for (int i = j + 1; i <= n; ++i) {
            for (int k = 1; k < j; ++k) at(F, i, j) -= at(F, i, k) * at(F, j, k);
            at(F, i, j) /= at(F, j, j);
        }
    }
    for (int s = 1; s <= steps; ++s) {
        SCOPED_TRACE(s);
        std::vector<double> d(f);
        for (int i = 1; i <= n; ++i)
            for (int j = 1; j <= n; ++j) d[static_cast<std::size_t>(i)] -= at(K, i, j) * T[static_cast<std::size_t>(j)];
        for (int i = 1; i <= n; ++i) {
            for (int k = 1; k < i; ++k) d[static_cast<std::size_t>(i)] -= at(F, i, k) * d[static_cast<std::size_t>(k)];
            d[static_cast<std::size_t>(i)] /= at(F, i, i);
        }
        for (int i = n; i >= 1; --i) {
            for (int k = i + 1; k <= n; ++k) d[static_cast<std::size_t>(i)] -= at(F, k, i) * d[static_cast<std::size_t>(k)];
            d[static_cast<std::size_t>(i)] /= at(F, i, i);
        }
        double lo = HUGE_VAL, hi = -HUGE_VAL;
        for (int i = 1; i <= n; ++i) {
            T[static_cast<std::size_t>(i)] += d[static_cast<std::size_t>(i)];
            lo = std::min(lo, T[static_cast<std::size_t>(i)]);
            hi = std::max(hi, T[static_cast<std::size_t>(i)]);
        }
        const auto t = testsupport::read_hto_step(m.path(".HTO"), n, n, static_cast<int>(e), s);
        ASSERT_EQ(static_cast<int>(t.size()), n);
        double worst = 0.0;
        for (const auto& [node, value] : t) {
            const double want = T[static_cast<std::size_t>(node)];
            worst = std::max(worst, std::fabs(value - want) - std::ldexp(std::fabs(want), -24));
        }
        EXPECT_LE(worst, 1e-5 * (hi - lo));
    }
}

INSTANTIATE_TEST_SUITE_P(Bars, HeatTetraTransient,
                         ::testing::Values(TetraStep{"consistent_at_0", false, 0.0},
                                           TetraStep{"consistent_at_2000", false, 2000.0},
                                           TetraStep{"lumped_at_2000", true, 2000.0}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
