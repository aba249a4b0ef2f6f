// Element energy measure of the first-order continuum kinds: half the measure
// times the element volume must be the strain energy 0.5 u^T K u of the
// element's own field, with K from the same element's stiffness routine. And
// the hierarchical edge terms of the solids at element order 2: a complete
// quadratic displacement field, given by its corner values and edge
// amplitudes, has the strain energy of elasticity integrated here over the
// element, whether the record lists its midside nodes or only its corners.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "solver/elements/plane.h"
#include "solver/elements/shape.h"
#include "solver/elements/solid.h"
#include "solver/elements/stress_points.h"
#include "solver/elements/tests/continuum_test_support.h"

namespace elements {
namespace {

using namespace elements::testing;

using Stiffness = void (*)(ElementMatrix*, ElementLoadVector*);
using Stress = void (*)(double*, double (*)[6], const double (*)[3], double (*)[3]);

struct Kind {
    const char* name;
    int kind;
    int model_kind;
    Stiffness stiffness;
    Stress stress;
    std::vector<Xyz> corners;
};

std::vector<Kind> kinds() {
    // A parallelepiped (sheared and stretched cube), a right wedge over a
    // scalene triangle, a rectangle away from the axis, and the constant-stress
    // tetrahedron and triangle, which must stay exact too.
    const std::vector<Xyz> hexa = {{0, 0, 0},       {2, 0, 0},       {2.3, 1, 0},     {0.3, 1, 0},
                                   {0.2, 0.1, 0.8}, {2.2, 0.1, 0.8}, {2.5, 1.1, 0.8}, {0.5, 1.1, 0.8}};
    const std::vector<Xyz> wedge = {{0, 0, 0}, {1.5, 0, 0}, {0.4, 1.1, 0}, {0, 0, 2}, {1.5, 0, 2}, {0.4, 1.1, 2}};
    const std::vector<Xyz> quad = {{1, 0, 0}, {3, 0, 0}, {3, 0.5, 0}, {1, 0.5, 0}};
    const std::vector<Xyz> tetra = {{0, 0, 0}, {1.2, 0.1, -0.1}, {0.2, 1.1, 0.1}, {0.1, 0.3, 0.9}};
    const std::vector<Xyz> tri = {{1, 0.2, 0}, {2.1, 0.4, 0}, {1.4, 1.3, 0}};
    using frame::kModelAxisymmetric, frame::kModelPlaneStrain, frame::kModelPlaneStress, frame::kModelSolid;
    return {
        {"hexa", frame::kKindHexa, kModelSolid, elem_hexa_stiffness, elem_hexa_stress, hexa},
        {"wedge", frame::kKindWedge, kModelSolid, elem_wedge_stiffness, elem_wedge_stress, wedge},
        {"quad plane stress", frame::kKindPlaneQuad, kModelPlaneStress, elem_planequad_stiffness, elem_planequad_stress,
         quad},
        {"quad plane strain", frame::kKindPlaneQuad, kModelPlaneStrain, elem_planequad_stiffness, elem_planequad_stress,
         quad},
        {"quad axisymmetric", frame::kKindPlaneQuad, kModelAxisymmetric, elem_planequad_stiffness,
         elem_planequad_stress, quad},
        {"tetra", frame::kKindTetra, kModelSolid, elem_tetra_stiffness, elem_tetra_stress, tetra},
        {"tri plane stress", frame::kKindPlaneTri, kModelPlaneStress, elem_planetri_stiffness, elem_planetri_stress,
         tri},
    };
}

bool is_planar(const Kind& k) { return k.model_kind != frame::kModelSolid; }

using Field = std::function<std::array<double, 3>(const Xyz&)>;

struct FieldCase {
    const char* name;
    bool random;
};

class ElementEnergy : public ::testing::Test {
protected:
    void TearDown() override { reset_state(); }
};

TEST_F(ElementEnergy, HalfMeasureTimesVolumeIsHalfUKU) {
    // Pure bending about the out-of-plane (planar) or y axis (solids): the
    // axial strain varies linearly through the depth, where the mean of the
    // squared nodal stresses would give three times the energy. A random field
    // checks the measure for every strain component at once. The planar kinds
    // get no out-of-plane displacement: their regularising diagonal term is
    // not strain energy.
    const double kappa = 1e-3;
    std::mt19937 gen(12345);
    std::uniform_real_distribution<double> uni(-1e-3, 1e-3);
    for (const Kind& k : kinds())
        for (const FieldCase& fc : {FieldCase{"bending", false}, FieldCase{"random", true}}) {
            const std::string label = std::string(k.name) + " " + fc.name;
            make_model(200000.0, 0.25, 1, k.model_kind, 1.5);
            set_element(k.kind, k.corners);
            auto K = std::make_unique<ElementMatrix>();
            ElementLoadVector f{};
            k.stiffness(K.get(), &f);
            const double V = elem_state().volume;
            const int n = elem_state().element_nodes;
            std::vector<std::array<double, 3>> u(n);
            for (int i = 0; i < n; ++i) {
                const double* x = elem_state().coords[i];
                if (fc.random)
                    u[i] = {uni(gen), uni(gen), is_planar(k) ? 0.0 : uni(gen)};
                else if (is_planar(k))
                    u[i] = {-kappa * x[0] * x[1], kappa * x[0] * x[0] / 2, 0.0};
                else
                    u[i] = {kappa * x[0] * x[2], 0.0, -kappa * x[0] * x[0] / 2};
            }
            const std::vector<double> A = dense(*K, n);
            double uKu = 0;
            for (int r = 0; r < 3 * n; ++r)
                for (int c = 0; c < 3 * n; ++c) uKu += u[r / 3][r % 3] * A[r * 3 * n + c] * u[c / 3][c % 3];
            double strain[6], stress[9][6];
            k.stress(strain, stress, reinterpret_cast<const double(*)[3]>(u.data()), nullptr);
            const double measure = elem_state().strain_energy;
            EXPECT_GT(uKu, 0.0) << label;
            EXPECT_NEAR(0.5 * measure * V, 0.5 * uKu, 1e-12 * uKu) << label;
        }
}

// ---------------------------------------------------------------------------
// Quadratic fields on second-order solids.

// u_i(x) = sum over the monomials 1, x, y, z, x^2, y^2, z^2, xy, yz, zx of c[i][k] times each.
struct QuadraticField {
    double c[3][10];
    std::array<double, 3> at(const Xyz& p) const {
        const double m[10] = {1, p.x, p.y, p.z, p.x * p.x, p.y * p.y, p.z * p.z, p.x * p.y, p.y * p.z, p.z * p.x};
        std::array<double, 3> u{};
        for (int i = 0; i < 3; ++i)
            for (int k = 0; k < 10; ++k) u[i] += c[i][k] * m[k];
        return u;
    }
    // Energy density 0.5 (lambda (tr eps)^2 + 2 G eps : eps) at p.
    double density(const Xyz& p, double lambda, double G) const {
        double g[3][3];
        for (int i = 0; i < 3; ++i) {
            const double* a = c[i];
            g[i][0] = a[1] + 2 * a[4] * p.x + a[7] * p.y + a[9] * p.z;
            g[i][1] = a[2] + 2 * a[5] * p.y + a[7] * p.x + a[8] * p.z;
            g[i][2] = a[3] + 2 * a[6] * p.z + a[8] * p.y + a[9] * p.x;
        }
        double tr = g[0][0] + g[1][1] + g[2][2], ee = 0.0;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                const double e = 0.5 * (g[i][j] + g[j][i]);
                ee += e * e;
            }
        return 0.5 * (lambda * tr * tr + 2 * G * ee);
    }
};

Xyz mid(const Xyz& a, const Xyz& b) { return {(a.x + b.x) / 2, (a.y + b.y) / 2, (a.z + b.z) / 2}; }
Xyz lerp(const Xyz& a, const Xyz& b, double t) {
    return {a.x + t * (b.x - a.x), a.y + t * (b.y - a.y), a.z + t * (b.z - a.z)};
}

// Exact integrals of a quadratic density over the element's domain, by
// rules of this test: the box by two Gauss points along each axis; the
// tetrahedron by V (-sum over corners + 4 sum over edge midpoints) / 20; the
// right prism by its triangle's edge midpoints (A / 3 each) times two Gauss
// points along its axis.
using Density = std::function<double(const Xyz&)>;

double box_integral(const std::vector<Xyz>& c, const Density& f) {
    const double g = 0.5 / std::sqrt(3.0);
    const double dx = c[6].x - c[0].x, dy = c[6].y - c[0].y, dz = c[6].z - c[0].z;
    double s = 0.0;
    for (double a : {0.5 - g, 0.5 + g})
        for (double b : {0.5 - g, 0.5 + g})
            for (double t : {0.5 - g, 0.5 + g}) s += f({c[0].x + a * dx, c[0].y + b * dy, c[0].z + t * dz});
    return s * dx * dy * dz / 8.0;
}

double tetra_integral(const std::vector<Xyz>& c, const Density& f) {
    const Xyz u{c[1].x - c[0].x, c[1].y - c[0].y, c[1].z - c[0].z},
        v{c[2].x - c[0].x, c[2].y - c[0].y, c[2].z - c[0].z}, w{c[3].x - c[0].x, c[3].y - c[0].y, c[3].z - c[0].z};
    const double V =
        std::fabs(u.x * (v.y * w.z - v.z * w.y) - u.y * (v.x * w.z - v.z * w.x) + u.z * (v.x * w.y - v.y * w.x)) / 6.0;
    double corners = 0.0, edges = 0.0;
    for (int i = 0; i < 4; ++i) {
        corners += f(c[i]);
        for (int j = i + 1; j < 4; ++j) edges += f(mid(c[i], c[j]));
    }
    return V * (-corners + 4.0 * edges) / 20.0;
}

double prism_integral(const std::vector<Xyz>& c, const Density& f) {
    const double A = std::fabs((c[1].x - c[0].x) * (c[2].y - c[0].y) - (c[2].x - c[0].x) * (c[1].y - c[0].y)) / 2;
    const double g = 0.5 / std::sqrt(3.0), h = c[3].z - c[0].z;
    double s = 0.0;
    for (double t : {0.5 - g, 0.5 + g})
        for (const auto& e : {std::array<int, 2>{0, 1}, std::array<int, 2>{0, 2}, std::array<int, 2>{1, 2}})
            s += f(lerp(mid(c[e[0]], c[e[1]]), mid(c[e[0] + 3], c[e[1] + 3]), t));
    return s * A / 3.0 * h / 2.0;
}

struct QuadraticCase {
    const char* name;
    int kind;
    Stiffness stiffness;
    bool midside_nodes;  // the record lists its midside nodes (else only its corners)
    std::vector<Xyz> corners;
    double (*integral)(const std::vector<Xyz>&, const Density&);
};

TEST_F(ElementEnergy, QuadraticFieldAtOrderTwoHasItsElasticEnergy) {
    const std::vector<Xyz> box = {{0.2, -0.3, 0.1}, {1.7, -0.3, 0.1}, {1.7, 0.5, 0.1}, {0.2, 0.5, 0.1},
                                  {0.2, -0.3, 1.1}, {1.7, -0.3, 1.1}, {1.7, 0.5, 1.1}, {0.2, 0.5, 1.1}};
    const std::vector<Xyz> tetra = {{0, 0, 0}, {1.2, 0.1, -0.1}, {0.2, 1.1, 0.1}, {0.1, 0.3, 0.9}};
    const std::vector<Xyz> prism = {{0, 0, 0.2}, {1.5, 0.1, 0.2}, {0.4, 1.1, 0.2},
                                    {0, 0, 1.9}, {1.5, 0.1, 1.9}, {0.4, 1.1, 1.9}};
    const QuadraticCase cases[] = {
        {"8-node brick", frame::kKindHexa, elem_hexa_stiffness, false, box, box_integral},
        {"20-node brick", frame::kKindHexa, elem_hexa_stiffness, true, box, box_integral},
        {"4-node tetrahedron", frame::kKindTetra, elem_tetra_stiffness, false, tetra, tetra_integral},
        {"10-node tetrahedron", frame::kKindTetra, elem_tetra_stiffness, true, tetra, tetra_integral},
        {"6-node wedge", frame::kKindWedge, elem_wedge_stiffness, false, prism, prism_integral},
    };
    const double E = 200000.0, nu = 0.25;
    const double G = E / (2 * (1 + nu)), lambda = E * nu / ((1 + nu) * (1 - 2 * nu));
    std::mt19937 gen(4711);
    std::uniform_real_distribution<double> uni(-1e-3, 1e-3);
    // Pure bending about y (u = k (xz, 0, -x^2/2)), then a random complete quadratic.
    QuadraticField bending{};
    bending.c[0][9] = 1e-3;
    bending.c[2][4] = -0.5e-3;
    QuadraticField random{};
    for (auto& row : random.c)
        for (double& v : row) v = uni(gen);
    for (const QuadraticCase& c : cases)
        for (const auto& [field_name, field] : {std::pair{"bending", bending}, std::pair{"random", random}}) {
            const std::string label = std::string(c.name) + " " + field_name;
            make_model(E, nu, 2, frame::kModelSolid);
            set_element(c.kind, c.midside_nodes ? with_midpoints(c.kind, c.corners) : c.corners);
            const int n = elem_state().element_nodes;
            const frame::ElementKindEntry& k = frame::element_kind_table[c.kind];
            ASSERT_EQ(n, k.corners + k.edges) << label;
            auto K = std::make_unique<ElementMatrix>();
            ElementLoadVector f{};
            c.stiffness(K.get(), &f);
            // Corner values, then the amplitude of each edge function.
            std::vector<std::array<double, 3>> u(static_cast<std::size_t>(n));
            for (int i = 0; i < k.corners; ++i) u[i] = field.at(c.corners[i]);
            for (int e = 0; e < k.edges; ++e) {
                const int a = k.edge[e].a, b = k.edge[e].b;
                const auto um = field.at(mid(c.corners[a], c.corners[b]));
                for (int d = 0; d < 3; ++d) u[k.corners + e][d] = midside_to_amplitude(um[d], u[a][d], u[b][d]);
            }
            const std::vector<double> A = dense(*K, n);
            double uKu = 0;
            for (int r = 0; r < 3 * n; ++r)
                for (int q = 0; q < 3 * n; ++q) uKu += u[r / 3][r % 3] * A[r * 3 * n + q] * u[q / 3][q % 3];
            const double energy = c.integral(c.corners, [&](const Xyz& p) { return field.density(p, lambda, G); });
            ASSERT_GT(energy, 0.0) << label;
            // The Cartesian edge functions use a seven-digit edge value and the
            // tetrahedron rule seven-digit points: agreement to about 1e-8.
            EXPECT_NEAR(0.5 * uKu, energy, 1e-7 * energy) << label;
        }
}

}  // namespace
}  // namespace elements
