// End-to-end tests of models in any consistent units and at any size. The same
// model is built from nanometres or micrometres up to kilometres, and in
// several consistent unit systems (m-kg-s-N-Pa, mm-t-s-N-MPa, um-kg-s-uN-MPa,
// mm-kN-GPa), and gives the same answer after scaling: a solid cantilever and
// a shell strip through statsolve (a dense solution of the same model worked
// here, and the beam's closed form), a free solid block and a free shell plate
// through freqsolve (six rigid-body modes that are rigid motions, and the
// elastic modes of a dense solution of the same lumped model or of the plate
// at 1 m), and a conducting bar through heatsolve (the 1-D closed forms).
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

#include "formats/hto.h"
#include "freqsolve_dense_eigen.h"
#include "testsupport/case_name.h"
#include "testsupport/heat_model.h"
#include "testsupport/model_builder.h"
#include "testsupport/results.h"
#include "testsupport/run.h"
#include "testsupport/temp_dir.h"

namespace {

using freqtest::Matrix;
using testsupport::ModelBuilder;
using testsupport::TempDir;

constexpr double kPi = 3.14159265358979323846;
constexpr int kHexaType = 45;

// ---------------------------------------------------------------------------
// A bar along x: nx hexahedra of length lx / nx, m x m across its section sy x
// sz. Grid point (i, j, k) at (lx i / nx, sy j / m, sz k / m) is node
// 1 + i (m + 1)^2 + j + (m + 1) k. Every element lists its corners at x_i and
// then those at x_{i+1}, so that its face 4 lies at x_i and its face 5 at
// x_{i+1}.
struct Bar {
    int nx, m;
    double lx, sy, sz;
    int node(int i, int j, int k) const { return 1 + i * (m + 1) * (m + 1) + j + (m + 1) * k; }
    int node_count() const { return (nx + 1) * (m + 1) * (m + 1); }
    int element(int i, int j, int k) const { return 1 + i * m * m + j + m * k; }
    double x(int i) const { return lx * i / nx; }
    // The same bar with every length multiplied by s.
    Bar scaled(double s) const { return {nx, m, lx * s, sy * s, sz * s}; }
    std::array<double, 3> position(int i, int j, int k) const { return {x(i), sy * j / m, sz * k / m}; }
    // The nodes of station i (x = x_i).
    std::vector<int> station_nodes(int i) const {
        std::vector<int> v;
        for (int k = 0; k <= m; ++k)
            for (int j = 0; j <= m; ++j) v.push_back(node(i, j, k));
        return v;
    }
    std::vector<int> element_nodes(int i, int j, int k) const {
        return {node(i, j, k),     node(i, j + 1, k),     node(i, j + 1, k + 1),     node(i, j, k + 1),
                node(i + 1, j, k), node(i + 1, j + 1, k), node(i + 1, j + 1, k + 1), node(i + 1, j, k + 1)};
    }
    template <class F>
    void for_each_element(F&& f) const {
        for (int i = 0; i < nx; ++i)
            for (int k = 0; k < m; ++k)
                for (int j = 0; j < m; ++j) f(i, j, k);
    }
    void build(ModelBuilder& b) const {
        b.group(1, kHexaType);
        for (int i = 0; i <= nx; ++i)
            for (int k = 0; k <= m; ++k)
                for (int j = 0; j <= m; ++j) {
                    const auto p = position(i, j, k);
                    b.node(static_cast<std::uint32_t>(node(i, j, k)), p[0], p[1], p[2]);
                }
        for_each_element([&](int i, int j, int k) {
            b.element(static_cast<std::uint32_t>(element(i, j, k)), 1, testsupport::kHexahedronClass,
                      element_nodes(i, j, k), 1, 0);
        });
    }
};

// A consistent unit system and a size: `length` is the model's length in its
// own length unit, `young` and `density` the steel's modulus and density in
// its stress and mass units (time always in seconds).
struct ScaleCase {
    const char* name;
    double length;
    double young;
    double density;
};

void PrintTo(const ScaleCase& c, std::ostream* os) { *os << c.name; }

// Steel in m-kg-s-N-Pa and in the other systems.
constexpr double kYoungSI = 2.0e11, kDensitySI = 7800.0;
constexpr double kYoungMPa = 2.0e5, kDensityMm = 7.8e-9 /* t/mm^3 */, kDensityUm = 7.8e-15 /* kg/um^3 */;
constexpr double kYoungGPa = 200.0;
constexpr double kPoisson = 0.3;

// ---------------------------------------------------------------------------
// The same models worked here: the stiffness of trilinear hexahedra (2 x 2 x
// 2 Gauss points, isotropic) and lumped masses (an eighth of an element's
// mass at each corner), dense, three rows per node in node-number order.

void add_hexahedron(Matrix& K, const std::vector<int>& nodes, const std::vector<std::array<double, 3>>& x, double E,
                    double nu) {
    static constexpr int kXi[8][3] = {{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1},
                                      {-1, -1, 1},  {1, -1, 1},  {1, 1, 1},  {-1, 1, 1}};
    const double lam = E * nu / ((1 + nu) * (1 - 2 * nu)), mu = E / (2 * (1 + nu));
    double D[6][6] = {};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) D[i][j] = lam;
        D[i][i] += 2 * mu;
        D[3 + i][3 + i] = mu;
    }
    const double g = 1.0 / std::sqrt(3.0);
    for (int gp = 0; gp < 8; ++gp) {
        const double p[3] = {kXi[gp][0] * g, kXi[gp][1] * g, kXi[gp][2] * g};
        double dN[8][3];
        for (int a = 0; a < 8; ++a)
            for (int d = 0; d < 3; ++d) {
                double v = kXi[a][d] / 8.0;
                for (int e = 0; e < 3; ++e)
                    if (e != d) v *= 1 + kXi[a][e] * p[e];
                dN[a][d] = v;
            }
        double J[3][3] = {};  // J[d][c] = dx_c / dxi_d
        for (int a = 0; a < 8; ++a)
            for (int d = 0; d < 3; ++d)
                for (int c = 0; c < 3; ++c)
                    J[d][c] += dN[a][d] * x[static_cast<std::size_t>(a)][static_cast<std::size_t>(c)];
        const double det = J[0][0] * (J[1][1] * J[2][2] - J[1][2] * J[2][1]) -
                           J[0][1] * (J[1][0] * J[2][2] - J[1][2] * J[2][0]) +
                           J[0][2] * (J[1][0] * J[2][1] - J[1][1] * J[2][0]);
        double inv[3][3];  // inverse of J by cofactors
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) {
                const int r1 = (c + 1) % 3, r2 = (c + 2) % 3, c1 = (r + 1) % 3, c2 = (r + 2) % 3;
                inv[r][c] = (J[r1][c1] * J[r2][c2] - J[r1][c2] * J[r2][c1]) / det;
            }
        // B (6 x 24): strains xx, yy, zz, xy, yz, zx.
        double B[6][24] = {};
        for (int a = 0; a < 8; ++a) {
            double gx[3];
            for (int c = 0; c < 3; ++c) gx[c] = inv[c][0] * dN[a][0] + inv[c][1] * dN[a][1] + inv[c][2] * dN[a][2];
            B[0][3 * a] = gx[0];
            B[1][3 * a + 1] = gx[1];
            B[2][3 * a + 2] = gx[2];
            B[3][3 * a] = gx[1], B[3][3 * a + 1] = gx[0];
            B[4][3 * a + 1] = gx[2], B[4][3 * a + 2] = gx[1];
            B[5][3 * a] = gx[2], B[5][3 * a + 2] = gx[0];
        }
        for (int i = 0; i < 24; ++i)
            for (int j = 0; j < 24; ++j) {
                double s = 0.0;
                for (int r = 0; r < 6; ++r)
                    for (int q = 0; q < 6; ++q) s += B[r][i] * D[r][q] * B[q][j];
                const std::size_t I = 3 * static_cast<std::size_t>(nodes[static_cast<std::size_t>(i / 3)] - 1) + i % 3;
                const std::size_t Jc = 3 * static_cast<std::size_t>(nodes[static_cast<std::size_t>(j / 3)] - 1) + j % 3;
                K[I][Jc] += s * std::fabs(det);
            }
    }
}

struct DenseModel {
    Matrix K, M;
};

DenseModel dense_model(const Bar& bar, double E, double nu, double rho) {
    DenseModel d;
    const std::size_t n = 3 * static_cast<std::size_t>(bar.node_count());
    d.K.assign(n, std::vector<double>(n, 0.0));
    d.M.assign(n, std::vector<double>(n, 0.0));
    const double element_mass = rho * bar.lx / bar.nx * bar.sy / bar.m * bar.sz / bar.m;
    bar.for_each_element([&](int i, int j, int k) {
        const std::vector<int> nodes = bar.element_nodes(i, j, k);
        std::vector<std::array<double, 3>> x;
        for (int s : {i, i + 1})
            for (const auto& [jj, kk] : {std::pair{j, k}, {j + 1, k}, {j + 1, k + 1}, {j, k + 1}})
                x.push_back(bar.position(s, jj, kk));
        add_hexahedron(d.K, nodes, x, E, nu);
        for (int v : nodes)
            for (std::size_t c = 0; c < 3; ++c) {
                const std::size_t at = 3 * static_cast<std::size_t>(v - 1) + c;
                d.M[at][at] += element_mass / 8;
            }
    });
    return d;
}

// x = A^-1 b for a symmetric positive definite A (Cholesky).
std::vector<double> solve_spd(Matrix A, std::vector<double> b) {
    const std::size_t n = A.size();
    for (std::size_t j = 0; j < n; ++j) {
        for (std::size_t k = 0; k < j; ++k) A[j][j] -= A[j][k] * A[j][k];
        A[j][j] = std::sqrt(A[j][j]);
        for (std::size_t i = j + 1; i < n; ++i) {
            for (std::size_t k = 0; k < j; ++k) A[i][j] -= A[i][k] * A[j][k];
            A[i][j] /= A[j][j];
        }
    }
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t k = 0; k < i; ++k) b[i] -= A[i][k] * b[k];
        b[i] /= A[i][i];
    }
    for (std::size_t i = n; i-- > 0;) {
        for (std::size_t k = i + 1; k < n; ++k) b[i] -= A[k][i] * b[k];
        b[i] /= A[i][i];
    }
    return b;
}

// ---------------------------------------------------------------------------
// statsolve: a cantilever of 20 x 2 x 2 first-order hexahedra, length L and
// square section h = L / 10, clamped at x = 0 and loaded across its free end
// by P = p E L^2 (the consistent loads of a uniform shear on the end face), so
// that the displacements over L are the same numbers in every unit system and
// at every size: those of the same model of unit length and modulus solved
// here.

const Bar kBeam{20, 2, 1.0, 0.1, 0.1};
constexpr double kBeamLoad = 2.5e-8;  // p

// Share of the end load at grid point (j, k) of the end face: the bilinear
// faces' consistent loads, 1/16 at corners, 2/16 on edges, 4/16 inside.
double end_load_share(int j, int k) {
    auto w = [](int a) { return a == 0 || a == kBeam.m ? 1.0 : 2.0; };
    return w(j) * w(k) / (4.0 * kBeam.m * kBeam.m);
}

// The unit model's displacements (three per node, node-number order).
const std::vector<double>& unit_beam_displacements() {
    static const std::vector<double> u = [] {
        const DenseModel d = dense_model(kBeam, 1.0, kPoisson, 0.0);
        // Station 0 (the first nodes) is held.
        std::vector<std::size_t> free;
        for (std::size_t r = 3 * kBeam.station_nodes(0).size(); r < d.K.size(); ++r) free.push_back(r);
        Matrix Kf(free.size(), std::vector<double>(free.size()));
        std::vector<double> f(free.size(), 0.0);
        for (std::size_t a = 0; a < free.size(); ++a)
            for (std::size_t b = 0; b < free.size(); ++b) Kf[a][b] = d.K[free[a]][free[b]];
        for (int k = 0; k <= kBeam.m; ++k)
            for (int j = 0; j <= kBeam.m; ++j) {
                const std::size_t row = 3 * static_cast<std::size_t>(kBeam.node(kBeam.nx, j, k) - 1) + 2;
                for (std::size_t a = 0; a < free.size(); ++a)
                    if (free[a] == row) f[a] = kBeamLoad * end_load_share(j, k);
            }
        const std::vector<double> uf = solve_spd(Kf, f);
        std::vector<double> all(d.K.size(), 0.0);
        for (std::size_t a = 0; a < free.size(); ++a) all[free[a]] = uf[a];
        return all;
    }();
    return u;
}

class UnitScaleCantilever : public ::testing::TestWithParam<ScaleCase> {};

TEST_P(UnitScaleCantilever, DisplacementsAreTheSameAfterScaling) {
    const ScaleCase& c = GetParam();
    TempDir dir;
    ModelBuilder b(dir.path());
    const double L = c.length;
    const Bar bar = kBeam.scaled(L);
    bar.build(b);
    b.material(1, {.young = c.young, .poisson = kPoisson});
    for (int n : bar.station_nodes(0)) b.support(static_cast<std::uint32_t>(n), 111);
    const double P = kBeamLoad * c.young * L * L;
    for (int k = 0; k <= bar.m; ++k)
        for (int j = 0; j <= bar.m; ++j)
            b.force(static_cast<std::uint32_t>(bar.node(bar.nx, j, k)), {0, 0, P * end_load_share(j, k)});
    ASSERT_TRUE(b.write());
    const auto run = testsupport::run_program(testsupport::program_path("statsolve"), {"m"}, "", dir.path());
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const auto nodes = testsupport::read_lcd_case(dir.file("m.LCD"), 1);
    ASSERT_EQ(nodes.size(), static_cast<std::size_t>(bar.node_count()));
    const std::vector<double>& unit = unit_beam_displacements();
    // Tip deflection over L: the load-weighted mean of the end face.
    double tip = 0.0, unit_tip = 0.0, reaction = 0.0;
    for (int k = 0; k <= bar.m; ++k)
        for (int j = 0; j <= bar.m; ++j) {
            const int n = bar.node(bar.nx, j, k);
            tip += end_load_share(j, k) * nodes.at(static_cast<std::uint32_t>(n)).displacement[2] / L;
            unit_tip += end_load_share(j, k) * unit[3 * static_cast<std::size_t>(n - 1) + 2];
            reaction += nodes.at(static_cast<std::uint32_t>(bar.node(0, j, k))).force[2];
        }
    for (const auto& [n, rec] : nodes)
        for (std::size_t d = 0; d < 3; ++d)
            EXPECT_NEAR(rec.displacement[d] / L, unit[3 * (n - 1) + d], 1e-5 * unit_tip)
                << "node " << n << " direction " << d;
    EXPECT_NEAR(reaction, -P, 1e-5 * P);
    // The beam's closed form, bending and shear: w / L = P L^2 / 3EI + P / (kappa G A)
    // over L with I = h^4 / 12, A = h^2, kappa = 5 / 6, G = E / 2(1 + nu).
    // Two fully integrated first-order hexahedra across the depth are stiff in
    // bending: the mesh gives 80 % to 100 % of it.
    const double slender = 10.0;
    const double beam =
        4.0 * kBeamLoad * std::pow(slender, 4) + kBeamLoad * 2.0 * (1.0 + kPoisson) * slender * slender / (5.0 / 6.0);
    EXPECT_GT(tip, 0.8 * beam);
    EXPECT_LT(tip, beam);
}

INSTANTIATE_TEST_SUITE_P(Statsolve, UnitScaleCantilever,
                         ::testing::Values(ScaleCase{"10 um in SI", 1e-5, kYoungSI, kDensitySI},
                                           ScaleCase{"10 mm in SI", 1e-2, kYoungSI, kDensitySI},
                                           ScaleCase{"10 m in SI", 10.0, kYoungSI, kDensitySI},
                                           ScaleCase{"10 km in SI", 1e4, kYoungSI, kDensitySI},
                                           ScaleCase{"10 um in mm N MPa", 1e-2, kYoungMPa, kDensityMm},
                                           ScaleCase{"10 m in mm N MPa", 1e4, kYoungMPa, kDensityMm},
                                           ScaleCase{"10 um in um uN MPa", 10.0, kYoungMPa, kDensityUm},
                                           ScaleCase{"10 mm in mm kN GPa", 10.0, kYoungGPa, kDensityMm}),
                         testsupport::NamedCase());

// ---------------------------------------------------------------------------
// freqsolve: a free block of two first-order hexahedra, L x L/2 x L/4. Six
// rigid-body modes and the six lowest elastic modes are stored; f L sqrt(rho
// / E) is the same number at every size and in every unit system: that of
// the same lumped model of unit length, modulus and density solved here.

const Bar kBlock{2, 1, 1.0, 0.5, 0.25};
constexpr int kBlockElastic = 6;

struct UnitBlock {
    DenseModel d;
    std::vector<double> lambda;  // ascending
};

const UnitBlock& unit_block() {
    static const UnitBlock u = [] {
        UnitBlock b;
        b.d = dense_model(kBlock, 1.0, kPoisson, 1.0);
        b.lambda = freqtest::generalized_eigenvalues(b.d.K, b.d.M);
        return b;
    }();
    return u;
}

class UnitScaleFreeBlock : public ::testing::TestWithParam<ScaleCase> {};

TEST_P(UnitScaleFreeBlock, SixRigidModesAndTheElasticModesAfterScaling) {
    const ScaleCase& c = GetParam();
    TempDir dir;
    ModelBuilder b(dir.path());
    const double L = c.length;
    const Bar block = kBlock.scaled(L);
    block.build(b);
    b.material(1, {.young = c.young, .poisson = kPoisson, .density = c.density});
    b.frequency_options({.modes = kBlockElastic});
    ASSERT_TRUE(b.write());
    const auto run = testsupport::run_program(testsupport::program_path("freqsolve"), {"m"}, "", dir.path());
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const testsupport::LcmFile lcm = testsupport::read_lcm(dir.file("m.LCM"));
    ASSERT_TRUE(lcm.read);
    EXPECT_EQ(lcm.header.rigid_modes, 6);
    ASSERT_EQ(lcm.slots.size(), static_cast<std::size_t>(6 + kBlockElastic));
    const UnitBlock& u = unit_block();
    // f = sqrt(lambda) / 2 pi / (L sqrt(rho / E)), lambda the unit block's eigenvalue.
    const double unit = 1.0 / (L * std::sqrt(c.density / c.young));
    for (std::size_t j = 0; j < lcm.slots.size(); ++j) {
        const double want = j < 6 ? 0.0 : std::sqrt(u.lambda[j]) / (2 * kPi) * unit;
        EXPECT_NEAR(lcm.slots[j].frequency, want, 2e-4 * want) << "mode " << j + 1;
    }
    // The rigid-body modes, read back in the unit block's terms (x sqrt(rho
    // L^3)): mass-orthonormal, and free of strain to rounding against the
    // lowest elastic eigenvalue.
    ASSERT_EQ(lcm.modes.size(), lcm.slots.size());
    const std::size_t n = u.d.K.size();
    std::vector<std::vector<double>> rigid;
    for (std::size_t j = 0; j < 6; ++j) {
        std::vector<double> x(n, 0.0);
        for (const auto& [node, rec] : lcm.modes[j])
            for (std::size_t k = 0; k < 3; ++k)
                x[3 * static_cast<std::size_t>(node - 1) + k] = rec.value[k] * std::sqrt(c.density * L * L * L);
        rigid.push_back(x);
    }
    auto product = [&](const Matrix& A, const std::vector<double>& a, const std::vector<double>& v) {
        double s = 0.0;
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t k = 0; k < n; ++k) s += a[i] * A[i][k] * v[k];
        return s;
    };
    for (std::size_t i = 0; i < 6; ++i) {
        for (std::size_t j = 0; j < 6; ++j)
            EXPECT_NEAR(product(u.d.M, rigid[i], rigid[j]), i == j ? 1.0 : 0.0, 1e-5)
                << "modes " << i + 1 << ", " << j + 1;
        EXPECT_LT(std::fabs(product(u.d.K, rigid[i], rigid[i])), 1e-6 * u.lambda[6]) << "mode " << i + 1;
    }
}

INSTANTIATE_TEST_SUITE_P(Freqsolve, UnitScaleFreeBlock,
                         ::testing::Values(ScaleCase{"4 nm in SI", 4e-9, kYoungSI, kDensitySI},
                                           ScaleCase{"4 um in SI", 4e-6, kYoungSI, kDensitySI},
                                           ScaleCase{"4 mm in SI", 4e-3, kYoungSI, kDensitySI},
                                           ScaleCase{"4 km in SI", 4e3, kYoungSI, kDensitySI},
                                           ScaleCase{"4 um in mm t MPa", 4e-3, kYoungMPa, kDensityMm},
                                           ScaleCase{"4 m in mm t MPa", 4e3, kYoungMPa, kDensityMm},
                                           ScaleCase{"4 um in um kg MPa", 4.0, kYoungMPa, kDensityUm}),
                         testsupport::NamedCase());

// Below the sizes that single precision holds the masses of a steel block in
// SI units keep no precision (a few femtometres: under 1e-38 kg a node): the
// run is refused instead of storing frequencies computed from them.
TEST(UnitScaleFreeBlockBeyondSingle, IsRefused) {
    TempDir dir;
    ModelBuilder b(dir.path());
    kBlock.scaled(4e-15).build(b);
    b.material(1, {.young = kYoungSI, .poisson = kPoisson, .density = kDensitySI});
    b.frequency_options({.modes = kBlockElastic});
    ASSERT_TRUE(b.write());
    const auto run = testsupport::run_program(testsupport::program_path("freqsolve"), {"m"}, "", dir.path());
    EXPECT_EQ(run.exit_code, 1) << run.err;
    EXPECT_NE(run.err.find("Improper mesh, properties, or boundary conditions"), std::string::npos) << run.err;
    EXPECT_FALSE(testsupport::read_lcm(dir.file("m.LCM")).read);
}

// ---------------------------------------------------------------------------
// Shells, whose nodes carry rotations as well: a square grid of n x n flat
// shell quadrilaterals (group 1, type 64) in the plane z = 0, side lx along x
// and ly along y, thickness t; grid point (i, j) is node 1 + i + (n + 1) j.

constexpr int kShellType = 64;

struct ShellGrid {
    int nx, ny;
    double lx, ly, t;
    // Turned about x by a right angle as a coordinate system computes it:
    // y = y0 cos 90 deg, a rounding residue, z = y0 sin 90 deg.
    bool turned = false;
    int node(int i, int j) const { return 1 + i + (nx + 1) * j; }
    std::array<double, 3> position(int i, int j) const {
        const double y = ly * j / ny;
        if (turned) return {lx * i / nx, y * std::cos(kPi / 2), y * std::sin(kPi / 2)};
        return {lx * i / nx, y, 0.0};
    }
    void build(ModelBuilder& b) const {
        b.group(1, kShellType);
        b.real_constants(1, {t});
        for (int j = 0; j <= ny; ++j)
            for (int i = 0; i <= nx; ++i) {
                const auto p = position(i, j);
                b.node(static_cast<std::uint32_t>(node(i, j)), p[0], p[1], p[2]);
            }
        std::uint32_t e = 1;
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i)
                b.element(e++, 1, testsupport::kQuadrilateralClass,
                          {node(i, j), node(i + 1, j), node(i + 1, j + 1), node(i, j + 1)}, 1, 1);
    }
};

// statsolve: a strip of 10 x 1 shell quadrilaterals, length L, width b = L / 10
// and thickness t = L / 100, clamped (translations and rotations) at x = 0 and
// loaded at its tip by P = q E b t^3 / L^2 in z. With free sides it bends as a
// beam: w / L = 4 q and the tip rotation 6 q (I = b t^3 / 12); the clamp's hold
// on the Poisson contraction stiffens it a little (within 2 %). The rotation
// is a number free of units: the same at every size.

constexpr double kStripLoad = 2.5e-4;  // q

struct StripRun {
    testsupport::RunResult run;
    double deflection = 0.0, rotation = 0.0, reaction = 0.0, load = 0.0;
};

StripRun run_strip(const ScaleCase& c) {
    TempDir dir;
    ModelBuilder b(dir.path());
    const double L = c.length;
    const ShellGrid g{10, 1, L, L / 10, L / 100};
    g.build(b);
    b.material(1, {.young = c.young, .poisson = kPoisson});
    for (int j = 0; j <= 1; ++j) b.support(static_cast<std::uint32_t>(g.node(0, j)), 111111);
    StripRun r;
    r.load = kStripLoad * c.young * g.ly * g.t * g.t * g.t / (L * L);
    for (int j = 0; j <= 1; ++j) b.force(static_cast<std::uint32_t>(g.node(g.nx, j)), {0, 0, r.load / 2});
    EXPECT_TRUE(b.write());
    r.run = testsupport::run_program(testsupport::program_path("statsolve"), {"m"}, "", dir.path());
    const auto nodes = testsupport::read_lcd_case(dir.file("m.LCD"), 1);
    if (nodes.size() != static_cast<std::size_t>(2 * (g.nx + 1))) return r;
    for (int j = 0; j <= 1; ++j) {
        const auto& tip = nodes.at(static_cast<std::uint32_t>(g.node(g.nx, j)));
        r.deflection += tip.displacement[2] / L / 2;
        r.rotation += tip.displacement[4] / 2;
        r.reaction += nodes.at(static_cast<std::uint32_t>(g.node(0, j))).force[2];
    }
    return r;
}

class UnitScaleShellStrip : public ::testing::TestWithParam<ScaleCase> {};

TEST_P(UnitScaleShellStrip, TipDeflectionAndRotationAreTheSameAfterScaling) {
    const ScaleCase& c = GetParam();
    const StripRun r = run_strip(c);
    ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
    EXPECT_NEAR(r.deflection, 4 * kStripLoad, 0.02 * 4 * kStripLoad);
    // A load along +z turns the tip about -y.
    EXPECT_NEAR(r.rotation, -6 * kStripLoad, 0.02 * 6 * kStripLoad);
    EXPECT_NEAR(r.reaction, -r.load, 1e-5 * r.load);
    static const StripRun reference = run_strip({"1 m in SI", 1.0, kYoungSI, kDensitySI});
    ASSERT_EQ(reference.run.exit_code, 0) << reference.run.err;
    EXPECT_NEAR(r.deflection, reference.deflection, 1e-5 * reference.deflection);
    EXPECT_NEAR(r.rotation, reference.rotation, 1e-5 * std::fabs(reference.rotation));
}

INSTANTIATE_TEST_SUITE_P(Statsolve, UnitScaleShellStrip,
                         ::testing::Values(ScaleCase{"10 um in SI", 1e-5, kYoungSI, kDensitySI},
                                           ScaleCase{"10 m in SI", 10.0, kYoungSI, kDensitySI},
                                           ScaleCase{"10 km in SI", 1e4, kYoungSI, kDensitySI},
                                           ScaleCase{"10 um in mm N MPa", 1e-2, kYoungMPa, kDensityMm},
                                           ScaleCase{"10 um in um uN MPa", 10.0, kYoungMPa, kDensityUm}),
                         testsupport::NamedCase());

// freqsolve: a free square plate of 6 x 6 shell quadrilaterals, side a and
// thickness a / 50, from 100 nm of steel in SI units (smaller plates have
// rotary inertias that the mass file's single precision does not hold). Six rigid-body modes, each a rigid motion of the plate
// (every node turned by the same w, and translated by t + w x p), then the
// elastic modes with f a sqrt(rho / E) the same at every size; the first, the
// twisting mode, near the thin plate's 13.468 sqrt(D / (rho t)) / (2 pi a^2)
// (the coarse mesh with lumped masses lies up to 5 % below it).

constexpr int kPlateElastic = 3;

struct PlateRun {
    testsupport::RunResult run;
    testsupport::LcmFile lcm;
};

PlateRun run_plate(const ScaleCase& c, bool turned = false) {
    TempDir dir;
    ModelBuilder b(dir.path());
    const ShellGrid g{6, 6, c.length, c.length, c.length / 50, turned};
    g.build(b);
    b.material(1, {.young = c.young, .poisson = kPoisson, .density = c.density});
    b.frequency_options({.modes = kPlateElastic});
    EXPECT_TRUE(b.write());
    PlateRun r;
    r.run = testsupport::run_program(testsupport::program_path("freqsolve"), {"m"}, "", dir.path());
    r.lcm = testsupport::read_lcm(dir.file("m.LCM"));
    return r;
}

class UnitScaleFreePlate : public ::testing::TestWithParam<ScaleCase> {};

TEST_P(UnitScaleFreePlate, SixRigidMotionsAndTheElasticModesAfterScaling) {
    const ScaleCase& c = GetParam();
    const PlateRun r = run_plate(c);
    ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
    ASSERT_TRUE(r.lcm.read);
    EXPECT_EQ(r.lcm.header.rigid_modes, 6);
    ASSERT_EQ(r.lcm.slots.size(), static_cast<std::size_t>(6 + kPlateElastic));
    ASSERT_EQ(r.lcm.modes.size(), r.lcm.slots.size());
    const double a = c.length;
    const ShellGrid g{6, 6, a, a, a / 50};
    for (std::size_t j = 0; j < 6; ++j) {
        EXPECT_EQ(r.lcm.slots[j].frequency, 0.0f) << "mode " << j + 1;
        // The rigid motion that node 1 (at the origin) gives: its translation
        // t and its rotation w; every node p moves by t + w x p and turns by w.
        const auto& mode = r.lcm.modes[j];
        const formats::LcmNodeRecord& o = mode.at(g.node(0, 0));
        double scale = 0.0;
        for (const auto& [node, rec] : mode)
            for (int k = 0; k < 3; ++k)
                scale = std::max({scale, std::fabs(rec.value[k]), std::fabs(rec.value[3 + k]) * a});
        for (int jj = 0; jj <= g.ny; ++jj)
            for (int i = 0; i <= g.nx; ++i) {
                const formats::LcmNodeRecord& n = mode.at(g.node(i, jj));
                const auto p = g.position(i, jj);
                const double* w = o.value + 3;
                const double u[3] = {o.value[0] + w[1] * p[2] - w[2] * p[1], o.value[1] + w[2] * p[0] - w[0] * p[2],
                                     o.value[2] + w[0] * p[1] - w[1] * p[0]};
                for (int k = 0; k < 3; ++k) {
                    EXPECT_NEAR(n.value[k], u[k], 1e-5 * scale) << "mode " << j + 1 << " node " << n.node;
                    EXPECT_NEAR(n.value[3 + k] * a, w[k] * a, 1e-5 * scale) << "mode " << j + 1 << " node " << n.node;
                }
            }
    }
    const double D = c.young * std::pow(a / 50, 3) / (12 * (1 - kPoisson * kPoisson));
    const double twisting = 13.468 * std::sqrt(D / (c.density * a / 50)) / (2 * kPi * a * a);
    EXPECT_LT(r.lcm.slots[6].frequency, twisting);
    EXPECT_GT(r.lcm.slots[6].frequency, 0.95 * twisting);
    static const PlateRun reference = run_plate({"1 m in SI", 1.0, kYoungSI, kDensitySI});
    ASSERT_EQ(reference.run.exit_code, 0) << reference.run.err;
    ASSERT_EQ(reference.lcm.slots.size(), r.lcm.slots.size());
    // f a sqrt(rho / E) of the reference, 1 m of steel in SI units.
    const double unit = std::sqrt(kDensitySI / kYoungSI) / (a * std::sqrt(c.density / c.young));
    for (std::size_t j = 6; j < r.lcm.slots.size(); ++j)
        EXPECT_NEAR(r.lcm.slots[j].frequency, reference.lcm.slots[j].frequency * unit,
                    2e-4 * reference.lcm.slots[j].frequency * unit)
            << "mode " << j + 1;
}

INSTANTIATE_TEST_SUITE_P(Freqsolve, UnitScaleFreePlate,
                         ::testing::Values(ScaleCase{"100 nm in SI", 1e-7, kYoungSI, kDensitySI},
                                           ScaleCase{"4 um in SI", 4e-6, kYoungSI, kDensitySI},
                                           ScaleCase{"4 km in SI", 4e3, kYoungSI, kDensitySI},
                                           ScaleCase{"4 um in mm t MPa", 4e-3, kYoungMPa, kDensityMm},
                                           ScaleCase{"4 um in um kg MPa", 4.0, kYoungMPa, kDensityUm}),
                         testsupport::NamedCase());

// The free plate turned into the x-z plane through a coordinate system's
// cos 90 deg: its corners' inertia blocks, turned between the axes, carry
// rounding residues where an entry is zero. At 100 nm and 1 um in SI units,
// the turned plate has the modes of the plate in the x-y plane.
TEST(UnitScaleFreePlate, TurnedByACoordinateSystemHasTheSameModes) {
    for (double a : {1e-7, 1e-6}) {
        const ScaleCase c{"turned", a, kYoungSI, kDensitySI};
        const PlateRun flat = run_plate(c), turned = run_plate(c, true);
        ASSERT_EQ(flat.run.exit_code, 0) << flat.run.err;
        ASSERT_EQ(turned.run.exit_code, 0) << a << "\n" << turned.run.err;
        ASSERT_EQ(turned.lcm.slots.size(), flat.lcm.slots.size()) << a;
        EXPECT_EQ(turned.lcm.header.rigid_modes, 6) << a;
        for (std::size_t j = 6; j < flat.lcm.slots.size(); ++j)
            EXPECT_NEAR(turned.lcm.slots[j].frequency, flat.lcm.slots[j].frequency, 1e-4 * flat.lcm.slots[j].frequency)
                << a << " mode " << j + 1;
    }
}

// ---------------------------------------------------------------------------
// heatsolve: a bar of 6 hexahedra, length L and square section L / 10, in
// steady 1-D conduction. With generation q between two ends held at 0,
// T = q x (L - x) / 2k; with one end held at T0 and convection h to Ta at
// the other, T is linear from T0 to Ta + (T0 - Ta) / (1 + hL/k). q and h are
// chosen for the same temperatures at every size: q = 8 k Tmax / L^2, h =
// Bi k / L.

struct HeatCase {
    const char* name;
    double length;
    double conductivity;  // W/(m K) in SI, W/(mm K) in mm
    bool convection;
};

void PrintTo(const HeatCase& c, std::ostream* os) { *os << c.name; }

class UnitScaleHeatBar : public ::testing::TestWithParam<HeatCase> {};

TEST_P(UnitScaleHeatBar, ConductionMeetsTheClosedForm) {
    const HeatCase& c = GetParam();
    TempDir dir;
    testsupport::HeatModel m(dir);
    const double L = c.length, k = c.conductivity;
    constexpr int kElements = 6;
    const Bar bar{kElements, 1, L, L / 10, L / 10};
    bar.build(m);
    m.material(k);
    const double T0 = 100.0, Ta = 20.0, Tmax = 50.0, Bi = 2.0;
    std::vector<double> want(static_cast<std::size_t>(kElements) + 1);
    for (int n : bar.station_nodes(0)) m.fixed(static_cast<std::uint32_t>(n), c.convection ? T0 : 0.0);
    if (c.convection) {
        m.convection(kElements, testsupport::kFaceHigh, Bi * k / L, Ta);
        const double TL = Ta + (T0 - Ta) / (1 + Bi);
        for (int i = 0; i <= kElements; ++i) want[static_cast<std::size_t>(i)] = T0 + (TL - T0) * i / kElements;
    } else {
        const double q = 8 * k * Tmax / (L * L);
        for (int e = 1; e <= kElements; ++e) m.generation(static_cast<std::uint32_t>(e), q);
        for (int n : bar.station_nodes(kElements)) m.fixed(static_cast<std::uint32_t>(n), 0.0);
        for (int i = 0; i <= kElements; ++i) {
            const double x = bar.x(i);
            want[static_cast<std::size_t>(i)] = q * x * (L - x) / (2 * k);
        }
    }
    ASSERT_TRUE(m.write());
    const auto run = testsupport::run_program(testsupport::program_path("heatsolve"), {"h"}, "", dir.path());
    ASSERT_EQ(run.exit_code, 0) << run.err;
    std::FILE* f = std::fopen(m.path(".HTO").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::vector<float> t;
    std::vector<std::uint8_t> present;
    const int nodes = bar.node_count();
    const auto st = formats::hto_read_step(f, {nodes, nodes, kElements}, 1, t, present);
    std::fclose(f);
    ASSERT_EQ(st, formats::HtoStatus::ok);
    for (int i = 0; i <= kElements; ++i)
        for (int n : bar.station_nodes(i)) {
            const std::size_t at = static_cast<std::size_t>(n - 1);
            ASSERT_TRUE(present[at]) << "node " << n;
            EXPECT_NEAR(t[at], want[static_cast<std::size_t>(i)], 1e-4 * T0) << "node " << n;
        }
}

INSTANTIATE_TEST_SUITE_P(Heatsolve, UnitScaleHeatBar,
                         ::testing::Values(HeatCase{"generation 10 um in SI", 1e-5, 50.0, false},
                                           HeatCase{"generation 10 m in SI", 10.0, 50.0, false},
                                           HeatCase{"generation 10 km in SI", 1e4, 50.0, false},
                                           HeatCase{"generation 10 um in mm", 1e-2, 0.05, false},
                                           HeatCase{"convection 10 um in SI", 1e-5, 50.0, true},
                                           HeatCase{"convection 10 m in SI", 10.0, 50.0, true},
                                           HeatCase{"convection 10 um in mm", 1e-2, 0.05, true}),
                         testsupport::NamedCase());

}  // namespace
