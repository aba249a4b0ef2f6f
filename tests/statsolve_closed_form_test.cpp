// End-to-end tests of statsolve against closed-form answers: patch tests of
// every continuum kind under a linear displacement field, the thick cylinder,
// supports and prescribed values in a rotated nodal system, a shell strip
// cantilever and restrained thermal expansion. Problems are built with
// testsupport's builder; results are read back from ".LCD" and ".STE".
#include <gtest/gtest.h>

#include <functional>

#include <ostream>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "formats/endian.h"
#include "formats/lcd.h"
#include "formats/ste.h"
#include "testsupport/model_builder.h"
#include "testsupport/results.h"
#include "testsupport/run.h"
#include "testsupport/temp_dir.h"

namespace {

using testsupport::TempDir;
using Vec3 = std::array<double, 3>;

// A static model in database form with one element group, one material and
// one real-constant set; supports, prescribed values, forces and temperatures
// of load case 1.
struct Model {
    explicit Model(const TempDir& dir) : b(dir.path()) {}
    // Coordinates are stored as f32: the model keeps the rounded values so
    // that closed forms are evaluated at the nodes the solver sees.
    void node(std::uint32_t n, double x, double y, double z) {
        const float f[3] = {static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)};
        b.node(n, f[0], f[1], f[2]);
        coords[n] = {f[0], f[1], f[2]};
    }
    // type: element type code; planar: group option 3 (0 plane stress, 1 axisymmetric, 2 plane strain).
    void group(int type, int planar = 0) { b.group(1, type, planar); }
    void material(double E, double nu, double alpha = 0.0) {
        b.material(1, {.young = E, .poisson = nu, .expansion = alpha});
    }
    void real_constants(const std::vector<float>& v) { b.real_constants(1, std::vector<double>(v.begin(), v.end())); }
    void element(std::uint32_t e, const std::vector<int>& nodes, int cls, int corner_cls) {
        b.element(e, 1, {cls, corner_cls}, nodes, 1, 1);
    }
    // code: decimal digits (units first) of the constrained x, y, z translations
    // and rotations; v: prescribed translations in system `csys`.
    void support(std::uint32_t n, int code, Vec3 v = {0, 0, 0}, int csys = 0) {
        b.support(n, code, v, csys);
        supports[n] = code;
    }
    void force(std::uint32_t n, Vec3 f) { b.force(n, f); }
    // Nodal temperature of case 1 (thermal loads switched on, reference temperature `ref`).
    void temperature(std::uint32_t n, double t, double ref) {
        b.thermal_loads(ref);
        b.temperature(n, t);
    }
    // Cartesian system `k` whose rows (local axes in global coordinates) are `rows`, origin 0.
    void csys(std::uint32_t k, const std::array<Vec3, 3>& rows) { b.csys(static_cast<int>(k), 1, rows); }
    bool write() const { return b.write(); }
    testsupport::ModelBuilder b;
    std::map<std::uint32_t, Vec3> coords;
    std::map<std::uint32_t, int> supports;
};

testsupport::RunResult solve(const TempDir& dir) {
    return testsupport::run_program(testsupport::program_path("statsolve"), {"m"}, "", dir.path());
}

// Load case 1's node records of ".LCD", by node number.
std::map<std::uint32_t, formats::LcdNodeRecord> lcd_nodes(const std::string& path) {
    return testsupport::read_lcd_case(path, 1);
}

// Words of element e's record in case 1 of ".STE" (empty when absent).
std::vector<float> ste_record(const std::string& path, std::int32_t e) {
    return testsupport::read_ste_record(path, 1, e);
}

// ---------------------------------------------------------------------------
// Patch tests. u(x) = u0 + G x with a general (unsymmetric) gradient G; every
// boundary node carries the field as prescribed displacements, the interior
// nodes are free and unloaded. Any consistent element reproduces the field
// exactly: interior displacements and every element's stress (at its centre
// and at its nodes) equal the closed form.

constexpr double kE = 2.0e5, kNu = 0.3;
const Vec3 kU0 = {1.0e-3, -2.0e-3, 0.5e-3};
const std::array<Vec3, 3> kGrad = {{{1.0e-3, 0.4e-3, -0.3e-3}, {-0.2e-3, -0.6e-3, 0.5e-3}, {0.7e-3, 0.1e-3, 0.8e-3}}};

enum class Patch { tetra, wedge, plane_tri, plane_quad };
struct PatchCase {
    const char* name;
    Patch kind;
};

Vec3 field(const Vec3& x, bool planar) {
    Vec3 u{};
    for (int i = 0; i < 3; ++i) {
        u[i] = kU0[i];
        for (int j = 0; j < 3; ++j) u[i] += kGrad[i][j] * x[j];
    }
    if (planar) u[2] = 0.0;
    return u;
}

// Stress sextet xx, yy, zz, xy, xz, yz of the field: 3-D elasticity, or plane stress.
std::array<double, 6> field_stress(bool planar) {
    const double exx = kGrad[0][0], eyy = kGrad[1][1], gxy = kGrad[0][1] + kGrad[1][0];
    const double G = kE / (2 * (1 + kNu));
    if (planar) {
        const double c = kE / (1 - kNu * kNu);
        return {c * (exx + kNu * eyy), c * (eyy + kNu * exx), 0.0, G * gxy, 0.0, 0.0};
    }
    const double ezz = kGrad[2][2], gxz = kGrad[0][2] + kGrad[2][0], gyz = kGrad[1][2] + kGrad[2][1];
    const double lam = kE * kNu / ((1 + kNu) * (1 - 2 * kNu)), tr = exx + eyy + ezz;
    return {lam * tr + 2 * G * exx, lam * tr + 2 * G * eyy, lam * tr + 2 * G * ezz, G * gxy, G * gxz, G * gyz};
}

double signed_volume(const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& d) {
    const Vec3 u{b[0] - a[0], b[1] - a[1], b[2] - a[2]}, v{c[0] - a[0], c[1] - a[1], c[2] - a[2]},
        w{d[0] - a[0], d[1] - a[1], d[2] - a[2]};
    return u[0] * (v[1] * w[2] - v[2] * w[1]) - u[1] * (v[0] * w[2] - v[2] * w[0]) + u[2] * (v[0] * w[1] - v[1] * w[0]);
}

// Builds the mesh of one case; returns the element count and marks interior nodes.
int build_patch(Model& m, Patch kind, std::map<std::uint32_t, bool>& interior) {
    m.material(kE, kNu);
    int ne = 0;
    if (kind == Patch::tetra) {
        // Distorted unit cube (nodes 1..8) with a free interior node 9; every face
        // split in two triangles, each joined to node 9.
        m.group(92);
        const double jog[8][3] = {{0, 0, 0},      {0.1, 0, 0.05}, {0, 0.08, -0.05},   {0.05, -0.1, 0},
                                  {0, 0.05, 0.1}, {-0.1, 0, 0},   {0.05, 0.05, 0.05}, {0, -0.05, 0.1}};
        for (int c = 0; c < 8; ++c)
            m.node(static_cast<std::uint32_t>(c + 1), (c & 1) + jog[c][0], ((c >> 1) & 1) + jog[c][1],
                   ((c >> 2) & 1) + jog[c][2]);
        m.node(9, 0.45, 0.58, 0.41);
        interior[9] = true;
        // Faces of the cube as corner quadruples (bit order x, y, z; node = index + 1).
        const int faces[6][4] = {{0, 1, 3, 2}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 3, 7, 5}};
        for (const auto& f : faces)
            for (const auto& tri : {std::array<int, 3>{f[0], f[1], f[2]}, std::array<int, 3>{f[0], f[2], f[3]}}) {
                std::vector<int> t = {tri[0] + 1, tri[1] + 1, tri[2] + 1, 9};
                if (signed_volume(m.coords[t[0]], m.coords[t[1]], m.coords[t[2]], m.coords[9]) < 0)
                    std::swap(t[1], t[2]);
                m.element(static_cast<std::uint32_t>(++ne), t, 4, 4);
            }
    } else if (kind == Patch::wedge) {
        // A distorted square fanned into four triangles around a centre node,
        // extruded through three planes; the middle plane's centre node is free.
        m.group(45);
        const double ring[4][2] = {{0, 0}, {1.1, -0.05}, {1.0, 1.05}, {-0.05, 0.95}};
        const double centre[2] = {0.55, 0.45}, zs[3] = {0.0, 0.47, 1.0};
        auto id = [](int layer, int k) { return 1 + 5 * layer + k; };  // k 0..3 ring, 4 centre
        for (int l = 0; l < 3; ++l) {
            for (int k = 0; k < 4; ++k)
                m.node(static_cast<std::uint32_t>(id(l, k)), ring[k][0] + 0.03 * l, ring[k][1], zs[l] + 0.02 * k);
            m.node(static_cast<std::uint32_t>(id(l, 4)), centre[0], centre[1] + 0.04 * l, zs[l] + 0.03);
        }
        interior[static_cast<std::uint32_t>(id(1, 4))] = true;
        for (int l = 0; l < 2; ++l)
            for (int k = 0; k < 4; ++k) {
                const int a = id(l, k), b = id(l, (k + 1) % 4), c = id(l, 4);
                const int d = id(l + 1, k), e = id(l + 1, (k + 1) % 4), f = id(l + 1, 4);
                // Stored as a hexahedron with corners 3 = 4 and 7 = 8.
                m.element(static_cast<std::uint32_t>(++ne), {a, b, c, c, d, e, f, f}, 4, 8);
            }
    } else {
        // The classic plane patch: a 0.24 x 0.12 rectangle with four distorted
        // interior nodes (5..8), five quadrilaterals, or each split in two triangles.
        m.group(kind == Patch::plane_quad ? 42 : 2, 0);
        m.real_constants({0.001f});
        const double xy[8][2] = {{0, 0},       {0.24, 0},    {0.24, 0.12}, {0, 0.12},
                                 {0.04, 0.02}, {0.18, 0.03}, {0.16, 0.08}, {0.08, 0.08}};
        for (int k = 0; k < 8; ++k) m.node(static_cast<std::uint32_t>(k + 1), xy[k][0], xy[k][1], 0.0);
        for (std::uint32_t k = 5; k <= 8; ++k) interior[k] = true;
        const int quads[5][4] = {{1, 2, 6, 5}, {2, 3, 7, 6}, {3, 4, 8, 7}, {4, 1, 5, 8}, {5, 6, 7, 8}};
        for (const auto& q : quads) {
            if (kind == Patch::plane_quad) {
                m.element(static_cast<std::uint32_t>(++ne), {q[0], q[1], q[2], q[3]}, 3, 4);
            } else {
                m.element(static_cast<std::uint32_t>(++ne), {q[0], q[1], q[2]}, 3, 3);
                m.element(static_cast<std::uint32_t>(++ne), {q[0], q[2], q[3]}, 3, 3);
            }
        }
    }
    const bool planar = kind == Patch::plane_tri || kind == Patch::plane_quad;
    for (const auto& [n, x] : m.coords)
        if (!interior.count(n)) m.support(n, planar ? 11 : 111, field(x, planar));
    return ne;
}

void PrintTo(const PatchCase& c, std::ostream* os) { *os << c.name; }

class PatchTest : public ::testing::TestWithParam<PatchCase> {};

TEST_P(PatchTest, LinearFieldIsReproducedExactly) {
    const PatchCase& pc = GetParam();
    TempDir dir;
    Model m(dir);
    std::map<std::uint32_t, bool> interior;
    const int ne = build_patch(m, pc.kind, interior);
    ASSERT_TRUE(m.write());
    const auto r = solve(dir);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const bool planar = pc.kind == Patch::plane_tri || pc.kind == Patch::plane_quad;
    const auto nodes = lcd_nodes(dir.file("m.LCD"));
    ASSERT_EQ(nodes.size(), m.coords.size());
    for (const auto& [n, x] : m.coords) {
        const Vec3 u = field(x, planar);
        // Prescribed values pass through f32 (errors near 1e-10 here); 1e-8 covers that.
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(nodes.at(n).displacement[k], u[k], 1e-8) << pc.name << " node " << n << " dir " << k;
        if (interior.count(n)) {
            for (int k = 0; k < 3; ++k) EXPECT_NEAR(nodes.at(n).force[k], 0.0, 1e-6) << pc.name << " node " << n;
        }
    }
    const auto s = field_stress(planar);
    double scale = 0.0;
    for (double v : s) scale = std::max(scale, std::fabs(v));
    for (int e = 1; e <= ne; ++e) {
        const auto w = ste_record(dir.file("m.STE"), e);
        ASSERT_GE(w.size(), 37u) << pc.name << " element " << e;
        const std::size_t n = (w.size() - 29) / 8;
        for (int k = 0; k < 6; ++k)
            EXPECT_NEAR(w[14 + k], s[k], 1e-4 * scale) << pc.name << " element " << e << " centre " << k;
        for (std::size_t j = 0; j < n; ++j)
            for (int k = 0; k < 6; ++k)
                EXPECT_NEAR(w[30 + 8 * j + k], s[k], 1e-4 * scale)
                    << pc.name << " element " << e << " position " << j << " " << k;
        // A constant stress field has no recovery error.
        EXPECT_NEAR(w[6], 0.0, 1e-3) << pc.name << " element " << e;
    }
}

INSTANTIATE_TEST_SUITE_P(EveryContinuumKind, PatchTest,
                         ::testing::Values(PatchCase{"tetra", Patch::tetra}, PatchCase{"wedge", Patch::wedge},
                                           PatchCase{"plane_tri", Patch::plane_tri},
                                           PatchCase{"plane_quad", Patch::plane_quad}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Thick cylinder a = 1, b = 2 under internal pressure p, axisymmetric
// quadrilaterals in one axial layer of height h with every axial displacement
// fixed (plane strain). Lame: u(r) = (1 + nu) p a^2 / (E (b^2 - a^2)) ((1 - 2 nu) r + b^2 / r).
// The pressure goes in as the consistent nodal loads per radian, p a h / 2 at
// each inner node. Bilinear elements converge as h^2: with h the radial element
// size over b - a, the largest nodal error relative to u(a) stays below
// h^2 / 4 (1.6 % on four elements, 0.1 % on sixteen) and falls by more than 3
// per halving.
TEST(ClosedForm, ThickCylinderConvergesToLame) {
    const double a = 1.0, b = 2.0, p = 100.0, E = 2.0e5, nu = 0.3, h = 0.1;
    auto lame = [&](double r) { return (1 + nu) * p * a * a / (E * (b * b - a * a)) * ((1 - 2 * nu) * r + b * b / r); };
    double previous = 0.0;
    for (int ne : {4, 8, 16}) {
        TempDir dir;
        Model m(dir);
        m.group(42, 1);
        m.material(E, nu);
        for (int i = 0; i <= ne; ++i)
            for (int j = 0; j < 2; ++j)
                m.node(static_cast<std::uint32_t>(1 + 2 * i + j), a + (b - a) * i / ne, h * j, 0.0);
        for (int i = 0; i < ne; ++i) {
            const int n0 = 1 + 2 * i;
            m.element(static_cast<std::uint32_t>(i + 1), {n0, n0 + 2, n0 + 3, n0 + 1}, 3, 4);
        }
        for (const auto& [n, x] : m.coords) m.support(n, 10);
        m.force(1, {p * a * h / 2, 0, 0});
        m.force(2, {p * a * h / 2, 0, 0});
        ASSERT_TRUE(m.write());
        const auto r = solve(dir);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const auto nodes = lcd_nodes(dir.file("m.LCD"));
        double worst = 0.0;
        for (const auto& [n, x] : m.coords) {
            const double err = std::fabs(nodes.at(n).displacement[0] - lame(x[0])) / lame(a);
            worst = std::max(worst, err);
            EXPECT_NEAR(nodes.at(n).displacement[1], 0.0, 1e-12) << ne << " " << n;
        }
        // Centre stresses (radial xx, axial yy = 2 nu A in plane strain, hoop zz)
        // against Lame at the element's mid-radius, within 2 % of p times the
        // relative element size.
        const double A = p * a * a / (b * b - a * a), B = A * b * b;
        for (int e = 1; e <= ne; ++e) {
            const double rc = a + (b - a) * (e - 0.5) / ne;
            const double want[3] = {A - B / (rc * rc), 2 * nu * A, A + B / (rc * rc)};
            const auto w = ste_record(dir.file("m.STE"), e);
            ASSERT_EQ(w.size(), 29u + 8u * 4u) << ne << " " << e;
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(w[14 + k], want[k], 0.02 * p / ne) << ne << " element " << e << " " << k;
        }
        const double h_rel = 1.0 / ne;
        EXPECT_LT(worst, h_rel * h_rel / 4) << ne << " elements";
        if (previous > 0.0) {
            EXPECT_LT(worst * 3, previous) << ne << " elements";
        }
        previous = worst;
    }
}

// ---------------------------------------------------------------------------
// A bar along the skew axis e1 = (1, 2, 2) / 3 (L = 3, truss), node 1 fixed,
// node 2 supported in a cartesian system whose axes are e1, e2 = (2, 1, -2) / 3
// and e3 = (-2, 2, -1) / 3. With the local x constrained, node 2 moves by the
// prescribed d e1 + q e2 + r e3 (a truss has no transverse stiffness); with x
// free, the load's axial part F.e1 stretches the bar by F.e1 L / EA. The bar
// force N = EA s / L for axial movement s; reactions: -N e1 at node 1 and
// N e1 - F at node 2.
struct SkewCase {
    const char* name;
    int code;
    Vec3 prescribed;  // local values
    Vec3 load;        // global force on node 2
};

void PrintTo(const SkewCase& c, std::ostream* os) { *os << c.name; }

class SkewSupport : public ::testing::TestWithParam<SkewCase> {};

TEST_P(SkewSupport, BarInRotatedNodalSystemIsExact) {
    const SkewCase& sc = GetParam();
    const std::array<Vec3, 3> axes = {
        {{1.0 / 3, 2.0 / 3, 2.0 / 3}, {2.0 / 3, 1.0 / 3, -2.0 / 3}, {-2.0 / 3, 2.0 / 3, -1.0 / 3}}};
    const double E = 2.0e5, A = 0.5, L = 3.0, EA = E * A;
    TempDir dir;
    Model m(dir);
    m.node(1, 0, 0, 0);
    m.node(2, 1, 2, 2);
    m.group(8);
    m.material(E, 0.3);
    m.real_constants({static_cast<float>(A)});
    m.element(1, {1, 2}, 2, 2);
    m.csys(1, axes);
    m.support(1, 111);
    m.support(2, sc.code, sc.prescribed, 1);
    m.force(2, sc.load);
    ASSERT_TRUE(m.write());
    const auto r = solve(dir);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    double F1 = 0.0;
    for (int k = 0; k < 3; ++k) F1 += sc.load[k] * axes[0][k];
    const bool axial_fixed = sc.code % 10 != 0;
    const double s = axial_fixed ? static_cast<double>(static_cast<float>(sc.prescribed[0])) : F1 * L / EA;
    const double N = EA * s / L;
    Vec3 u{};
    for (int k = 0; k < 3; ++k) {
        u[k] = s * axes[0][k];
        for (int j = 1; j < 3; ++j) u[k] += static_cast<double>(static_cast<float>(sc.prescribed[j])) * axes[j][k];
    }
    const auto nodes = lcd_nodes(dir.file("m.LCD"));
    ASSERT_EQ(nodes.size(), 2u);
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(nodes.at(1).displacement[k], 0.0, 1e-12) << sc.name;
        EXPECT_NEAR(nodes.at(2).displacement[k], u[k], 1e-7 * std::max(1e-3, std::fabs(s))) << sc.name << " " << k;
        EXPECT_NEAR(nodes.at(1).force[k], -N * axes[0][k], 1e-3 * std::max(1.0, std::fabs(N))) << sc.name << " " << k;
        EXPECT_NEAR(nodes.at(2).force[k], N * axes[0][k] - sc.load[k], 1e-3 * std::max(1.0, std::fabs(N)))
            << sc.name << " " << k;
    }
    const auto w = ste_record(dir.file("m.STE"), 1);
    ASSERT_EQ(w.size(), 11u) << sc.name;
    EXPECT_NEAR(w[7], N, 1e-4 * std::max(1.0, std::fabs(N))) << sc.name;
    EXPECT_NEAR(w[9], N / A, 1e-4 * std::max(1.0, std::fabs(N / A))) << sc.name;
}

INSTANTIATE_TEST_SUITE_P(ClosedForm, SkewSupport,
                         ::testing::Values(SkewCase{"prescribed_axial", 111, {2.0e-3, 0, 0}, {0, 0, 0}},
                                           SkewCase{"prescribed_all_local", 111, {2.0e-3, -1.0e-3, 3.0e-3}, {0, 0, 0}},
                                           SkewCase{
                                               "transverse_support_loaded", 110, {0, 0, 0}, {300.0, -150.0, 600.0}}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// A strip of flat shell quadrilaterals, L = 1 long, b = 0.1 wide, t = 0.01
// thick, clamped at x = 0, tip load P in -z shared by the two tip nodes. With
// free sides it bends as a beam: w = P L^3 / (3 E I), I = b t^3 / 12. With the
// rotation about x fixed at every node the strip cannot curl across its width
// (cylindrical bending of a plate) and the plate modulus applies:
// w = P L^3 / (3 D b) with D = E t^3 / (12 (1 - nu^2)). Shear deformation is
// of order (t / L)^2; the clamp's restraint of the Poisson contraction at the
// root stiffens the free-sided strip a little towards the plate value (9 %
// stiffer), which the 2 % allowed covers.
struct StripCase {
    const char* name;
    bool curl_fixed;
};

void PrintTo(const StripCase& c, std::ostream* os) { *os << c.name; }

class ShellStrip : public ::testing::TestWithParam<StripCase> {};

TEST_P(ShellStrip, CantileverTipDeflection) {
    const StripCase& sc = GetParam();
    const double L = 1.0, b = 0.1, t = 0.01, E = 2.0e5, nu = 0.3, P = 0.01;
    const int ne = 10;
    TempDir dir;
    Model m(dir);
    m.group(64);
    m.material(E, nu);
    m.real_constants({static_cast<float>(t)});
    for (int i = 0; i <= ne; ++i)
        for (int j = 0; j < 2; ++j) m.node(static_cast<std::uint32_t>(1 + 2 * i + j), L * i / ne, b * j, 0.0);
    for (int i = 0; i < ne; ++i) {
        const int n0 = 1 + 2 * i;
        m.element(static_cast<std::uint32_t>(i + 1), {n0, n0 + 2, n0 + 3, n0 + 1}, 3, 4);
    }
    for (std::uint32_t n = 1; n <= 2; ++n) m.support(n, 111111);
    if (sc.curl_fixed)
        for (std::uint32_t n = 3; n <= static_cast<std::uint32_t>(2 * ne + 2); ++n) m.support(n, 1000);
    m.force(static_cast<std::uint32_t>(2 * ne + 1), {0, 0, -P / 2});
    m.force(static_cast<std::uint32_t>(2 * ne + 2), {0, 0, -P / 2});
    ASSERT_TRUE(m.write());
    const auto r = solve(dir);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const double EI = sc.curl_fixed ? E / (1 - nu * nu) * b * t * t * t / 12 : E * b * t * t * t / 12;
    const double expect = -P * L * L * L / (3 * EI);
    const auto nodes = lcd_nodes(dir.file("m.LCD"));
    for (std::uint32_t n : {static_cast<std::uint32_t>(2 * ne + 1), static_cast<std::uint32_t>(2 * ne + 2)})
        EXPECT_NEAR(nodes.at(n).displacement[2], expect, 0.02 * std::fabs(expect)) << sc.name << " node " << n;
    // The clamp carries the load: vertical reactions sum to P.
    EXPECT_NEAR(nodes.at(1).force[2] + nodes.at(2).force[2], P, 1e-6) << sc.name;
}

INSTANTIATE_TEST_SUITE_P(ClosedForm, ShellStrip,
                         ::testing::Values(StripCase{"beam_free_sides", false}, StripCase{"plate_no_curl", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// A bar held against axial movement at both ends and heated by T (nodal
// temperatures 120 over a reference of 20): the axial stress is -E alpha T and
// the end reactions are +-E alpha T A. The hexahedral bar is free to expand
// sideways (x fixed at both ends, the least supports against rigid motion),
// so the stress is exactly uniaxial and u_y = (1 + nu) alpha T y.
TEST(ClosedForm, HeatedHexahedralBarFixedAtBothEnds) {
    const double E = 2.0e5, nu = 0.3, alpha = 1.2e-5, T = 100.0, ref = 20.0;
    TempDir dir;
    Model m(dir);
    auto id = [](int i, int j, int k) { return static_cast<std::uint32_t>(1 + 4 * i + 2 * k + j); };
    for (int i = 0; i <= 2; ++i)
        for (int k = 0; k < 2; ++k)
            for (int j = 0; j < 2; ++j) m.node(id(i, j, k), i, j, k);
    m.group(45);
    m.material(E, nu, alpha);
    for (int i = 0; i < 2; ++i)
        m.element(static_cast<std::uint32_t>(i + 1),
                  {static_cast<int>(id(i, 0, 0)), static_cast<int>(id(i + 1, 0, 0)), static_cast<int>(id(i + 1, 1, 0)),
                   static_cast<int>(id(i, 1, 0)), static_cast<int>(id(i, 0, 1)), static_cast<int>(id(i + 1, 0, 1)),
                   static_cast<int>(id(i + 1, 1, 1)), static_cast<int>(id(i, 1, 1))},
                  4, 8);
    for (int i : {0, 2})
        for (int k = 0; k < 2; ++k)
            for (int j = 0; j < 2; ++j) m.support(id(i, j, k), 1);
    m.support(id(0, 0, 0), 111);
    m.support(id(0, 1, 0), 101);
    for (const auto& [n, x] : m.coords) m.temperature(n, ref + T, ref);
    ASSERT_TRUE(m.write());
    const auto r = solve(dir);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const double s = -E * alpha * T, lateral = (1 + nu) * alpha * T;
    const auto nodes = lcd_nodes(dir.file("m.LCD"));
    double rx0 = 0.0, rx2 = 0.0;
    for (const auto& [n, x] : m.coords) {
        EXPECT_NEAR(nodes.at(n).displacement[0], 0.0, 1e-10) << n;
        EXPECT_NEAR(nodes.at(n).displacement[1], lateral * x[1], 1e-10) << n;
        EXPECT_NEAR(nodes.at(n).displacement[2], lateral * x[2], 1e-10) << n;
        (x[0] == 0.0 ? rx0 : rx2) += nodes.at(n).force[0];
    }
    // The bar pushes outwards on its ends: the supports push back with -s A (A = 1).
    EXPECT_NEAR(rx0, -s, 1e-3 * std::fabs(s));
    EXPECT_NEAR(rx2, s, 1e-3 * std::fabs(s));
    for (std::int32_t e : {1, 2}) {
        const auto w = ste_record(dir.file("m.STE"), e);
        ASSERT_EQ(w.size(), 29u + 8u * 8u) << e;
        const double want[6] = {s, 0, 0, 0, 0, 0};
        for (int k = 0; k < 6; ++k) EXPECT_NEAR(w[14 + k], want[k], 1e-4 * std::fabs(s)) << e << " " << k;
        for (int j = 0; j < 8; ++j)
            for (int k = 0; k < 6; ++k) EXPECT_NEAR(w[30 + 8 * j + k], want[k], 1e-4 * std::fabs(s)) << e << " " << j;
    }
}

// The same restraint on a truss: stress -E alpha T, force -E A alpha T.
TEST(ClosedForm, HeatedTrussFixedAtBothEnds) {
    const double E = 2.0e5, alpha = 1.2e-5, T = 100.0, ref = 20.0, A = 0.5;
    TempDir dir;
    Model m(dir);
    m.node(1, 0, 0, 0);
    m.node(2, 2, 1, 0);
    m.group(8);
    m.material(E, 0.3, alpha);
    m.real_constants({static_cast<float>(A)});
    m.element(1, {1, 2}, 2, 2);
    m.support(1, 111);
    m.support(2, 111);
    m.temperature(1, ref + T, ref);
    m.temperature(2, ref + T, ref);
    ASSERT_TRUE(m.write());
    const auto r = solve(dir);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto w = ste_record(dir.file("m.STE"), 1);
    ASSERT_EQ(w.size(), 11u);
    EXPECT_NEAR(w[7], -E * A * alpha * T, 1e-3);
    EXPECT_NEAR(w[9], -E * alpha * T, 1e-3);
    // The bar pushes its ends apart; the supports push back along the axis e
    // from node 1 to node 2: -N e at node 1, N e at node 2.
    const auto nodes = lcd_nodes(dir.file("m.LCD"));
    const double N = -E * A * alpha * T, ex = 2 / std::sqrt(5.0), ey = 1 / std::sqrt(5.0);
    EXPECT_NEAR(nodes.at(1).force[0], -N * ex, 1e-3);
    EXPECT_NEAR(nodes.at(1).force[1], -N * ey, 1e-3);
    EXPECT_NEAR(nodes.at(2).force[0], N * ex, 1e-3);
    EXPECT_NEAR(nodes.at(2).force[1], N * ey, 1e-3);
}

// Stiffnesses beyond the single-precision range (E A / L and E a above
// 3.4e38, E = 3e38): each model stretched uniformly to u = F L / (E A) =
// 1e-3 at its loaded nodes, with the stress F / A.
struct RangeCase {
    const char* name;
    std::function<void(Model&)> build;
    std::vector<std::uint32_t> loaded;
    int stress_word;  // word of element 1's .STE record holding the axial stress
    double stress;
};

class StiffnessBeyondTheSingleRange : public ::testing::TestWithParam<RangeCase> {};

TEST_P(StiffnessBeyondTheSingleRange, SolvesToTheClosedForm) {
    TempDir dir;
    Model m(dir);
    GetParam().build(m);
    ASSERT_TRUE(m.write());
    const auto r = solve(dir);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto nodes = lcd_nodes(dir.file("m.LCD"));
    for (std::uint32_t n : GetParam().loaded) EXPECT_NEAR(nodes.at(n).displacement[0], 1e-3, 1e-8) << n;
    const auto w = ste_record(dir.file("m.STE"), 1);
    ASSERT_GT(w.size(), static_cast<std::size_t>(GetParam().stress_word));
    EXPECT_NEAR(w[static_cast<std::size_t>(GetParam().stress_word)], GetParam().stress, 1e-5 * GetParam().stress);
}

INSTANTIATE_TEST_SUITE_P(ClosedForm, StiffnessBeyondTheSingleRange,
                         ::testing::Values(RangeCase{"Truss",
                                                     [](Model& m) {
                                                         m.node(1, 0, 0, 0);
                                                         m.node(2, 1, 0, 0);
                                                         m.group(8);
                                                         m.material(3e38, 0.3);
                                                         m.real_constants({10.0f});
                                                         m.element(1, {1, 2}, 2, 2);
                                                         m.support(1, 111);
                                                         m.support(2, 110);
                                                         m.force(2, {3e36, 0, 0});
                                                     },
                                                     {2},
                                                     9,
                                                     3e35},
                                           // A cube of side 10 on rollers at x = 0, pulled by 3e36
                                           // at x = 10: uniform stress 3e34, free to contract.
                                           RangeCase{"Cube",
                                                     [](Model& m) {
                                                         for (std::uint32_t c = 0; c < 8; ++c)
                                                             m.node(c + 1, 10.0 * (c & 1), 10.0 * ((c >> 1) & 1),
                                                                    10.0 * ((c >> 2) & 1));
                                                         m.group(45);
                                                         m.material(3e38, 0.3);
                                                         m.element(1, {1, 2, 4, 3, 5, 6, 8, 7}, 4, 8);
                                                         m.support(1, 111);
                                                         m.support(3, 101);
                                                         m.support(5, 11);
                                                         m.support(7, 1);
                                                         for (std::uint32_t n : {2u, 4u, 6u, 8u})
                                                             m.force(n, {0.75e36, 0, 0});
                                                     },
                                                     {2, 4, 6, 8},
                                                     14,
                                                     3e34}),
                         [](const auto& info) { return std::string(info.param.name); });

// A fully restrained element load is still a load; a case with no load at
// all, and nothing prescribed, is refused with the system's message.
TEST(ClosedForm, CaseWithoutAnyLoadIsRefused) {
    TempDir dir;
    Model m(dir);
    m.node(1, 0, 0, 0);
    m.node(2, 2, 1, 0);
    m.group(8);
    m.material(2.0e5, 0.3, 1.2e-5);
    m.real_constants({0.5f});
    m.element(1, {1, 2}, 2, 2);
    m.support(1, 111);
    m.support(2, 111);
    ASSERT_TRUE(m.write());
    const auto r = solve(dir);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("No load is defined"), std::string::npos) << r.err;
}

}  // namespace
