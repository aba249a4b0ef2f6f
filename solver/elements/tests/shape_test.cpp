// Tests of the shape functions and integration tables: partition of unity and
// Kronecker property at corners, edge values at midpoints, exact reproduction
// of a complete quadratic field (values and reference derivatives) through the
// hierarchical amplitudes, derivatives against central differences of the
// values, quadrature exactness, and the shell-plane kernels against closed
// forms (constant curvature, constant strain, rigid rotation). Expected values
// are closed forms; where the functions carry a seven-decimal constant the
// closed form is rounded to seven decimals here.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "solver/elements/element_state.h"
#include "solver/elements/integration.h"
#include "solver/elements/shape.h"

namespace elements {
namespace {

struct Pt {
    double x, y, z;
};

double rounded7(double v) { return std::round(v * 1e7) / 1e7; }

// An edge function at its own midpoint: -sqrt 6 / 4 (the simplex geometries);
// the Cartesian geometries and the line carry it rounded to seven decimals.
const double kEdgeAtMidpoint = -std::sqrt(6.0) / 4;
const double kCartesianEdgeAtMidpoint = rounded7(kEdgeAtMidpoint);
// The four-point tetrahedron rule: L = (5 + 3 sqrt 5) / 20 at its own point,
// (5 - sqrt 5) / 20 elsewhere, to seven decimals.
const double kTetraRuleMain = rounded7((5 + 3 * std::sqrt(5.0)) / 20);
const double kTetraRuleOther = rounded7((5 - std::sqrt(5.0)) / 20);

// A complete quadratic in three reference coordinates and its gradient.
double quad_f(const Pt& p) {
    return 1 + 2 * p.x - p.y + 0.5 * p.z + 0.7 * p.x * p.x - 0.3 * p.x * p.y + 0.4 * p.y * p.y + 0.2 * p.x * p.z -
           0.6 * p.y * p.z + 0.9 * p.z * p.z;
}
Pt quad_grad(const Pt& p) {
    return {2 + 1.4 * p.x - 0.3 * p.y + 0.2 * p.z, -1 - 0.3 * p.x + 0.8 * p.y - 0.6 * p.z,
            0.5 + 0.2 * p.x - 0.6 * p.y + 1.8 * p.z};
}

// One reference geometry: its corner positions, edges, dimension, and an
// evaluator at the sample points.
struct Geometry {
    const char* name;
    int dim;
    std::vector<Pt> corners;
    std::vector<std::pair<int, int>> edges;
    double tol;  // reproduction tolerance (the Cartesian kinds use a 7-digit literal)
    std::vector<Pt> samples;
    std::function<void(int sample)> eval;  // fills ShapeValues at sample i
};

Pt mid(const Pt& a, const Pt& b) { return {(a.x + b.x) / 2, (a.y + b.y) / 2, (a.z + b.z) / 2}; }
Pt bary(const std::vector<Pt>& c, std::initializer_list<double> l) {
    Pt p{0, 0, 0};
    int i = 0;
    for (double w : l) {
        p.x += w * c[i].x, p.y += w * c[i].y, p.z += w * c[i].z;
        ++i;
    }
    return p;
}

class ShapeTest : public ::testing::Test {
protected:
    void SetUp() override {
        frame::model.element_order = 2;
        elem_init_tables();
    }
    void TearDown() override {
        frame::model.element_order = 0;
        elements_state().reset();
    }

    std::vector<Geometry> geometries() {
        const double s3 = std::sqrt(3.0);
        std::vector<Geometry> g;
        {
            Geometry line{"line", 1, {{-1, 0, 0}, {1, 0, 0}}, {{0, 1}}, 1e-6, {}, nullptr};
            for (double s : {-0.9, -0.3, 0.0, 0.4, 0.77}) line.samples.push_back({s, 0, 0});
            line.eval = [&, samples = line.samples](int i) { shape_line(samples[i].x); };
            g.push_back(line);
        }
        {
            Geometry q{"quad",
                       2,
                       {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}},
                       {{0, 1}, {0, 3}, {1, 2}, {2, 3}},
                       1e-6,
                       {},
                       nullptr};
            for (Pt p : {Pt{0.1, -0.7, 0}, Pt{-0.5, 0.5, 0}, Pt{0.9, 0.2, 0}, Pt{0, 0, 0}}) q.samples.push_back(p);
            q.eval = [samples = q.samples](int i) { shape_quad(1, samples[i].x, samples[i].y); };
            g.push_back(q);
        }
        {
            Geometry h{
                "hexa",
                3,
                {{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1}, {-1, -1, 1}, {1, -1, 1}, {1, 1, 1}, {-1, 1, 1}},
                {{0, 1}, {0, 3}, {0, 4}, {1, 2}, {1, 5}, {2, 3}, {2, 6}, {3, 7}, {4, 5}, {4, 7}, {5, 6}, {6, 7}},
                1e-6,
                {},
                nullptr};
            for (Pt p : {Pt{0.1, -0.7, 0.3}, Pt{-0.5, 0.5, -0.9}, Pt{0.9, 0.2, 0.6}, Pt{0, 0, 0}})
                h.samples.push_back(p);
            h.eval = [samples = h.samples](int i) { shape_hexa(samples[i].x, samples[i].y, samples[i].z); };
            g.push_back(h);
        }
        const std::vector<Pt> tri_c = {{-1, 0, 0}, {1, 0, 0}, {0, s3, 0}};
        {
            Geometry t{"tri rule", 2, tri_c, {{0, 1}, {0, 2}, {1, 2}}, 1e-12, {}, nullptr};
            for (int k = 0; k < 3; ++k)
                t.samples.push_back(
                    bary(tri_c, {k == 0 ? 2.0 / 3 : 1.0 / 6, k == 1 ? 2.0 / 3 : 1.0 / 6, k == 2 ? 2.0 / 3 : 1.0 / 6}));
            t.eval = [](int i) { shape_tri_gauss(1, i); };
            g.push_back(t);
            Geometry s = t;
            s.name = "tri stress points";
            s.samples = {bary(tri_c, {1.0 / 3, 1.0 / 3, 1.0 / 3}),
                         tri_c[0],
                         tri_c[1],
                         tri_c[2],
                         mid(tri_c[0], tri_c[1]),
                         mid(tri_c[0], tri_c[2]),
                         mid(tri_c[1], tri_c[2])};
            s.eval = [](int i) { shape_tri_stress_point(i); };
            g.push_back(s);
        }
        const std::vector<Pt> tet_c = {{-1, 0, 0}, {1, 0, 0}, {0, s3, 0}, {0, 1 / s3, std::sqrt(8.0 / 3)}};
        const std::vector<std::pair<int, int>> tet_e = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};
        {
            Geometry t{"tetra rule", 3, tet_c, tet_e, 1e-12, {}, nullptr};
            for (int k = 0; k < 4; ++k) {
                double l[4];
                for (int i = 0; i < 4; ++i) l[i] = i == k ? kTetraRuleMain : kTetraRuleOther;
                t.samples.push_back(bary(tet_c, {l[0], l[1], l[2], l[3]}));
            }
            t.eval = [](int i) { shape_tetra_gauss(i); };
            g.push_back(t);
            Geometry s = t;
            s.name = "tetra stress points";
            s.samples = {bary(tet_c, {0.25, 0.25, 0.25, 0.25}), tet_c[0], tet_c[1], tet_c[2], tet_c[3]};
            for (auto e : tet_e) s.samples.push_back(mid(tet_c[e.first], tet_c[e.second]));
            s.eval = [](int i) { shape_tetra_stress_point(i); };
            g.push_back(s);
        }
        std::vector<Pt> wed_c;
        for (double z : {-1.0, 1.0})
            for (const Pt& p : tri_c) wed_c.push_back({p.x, p.y, z});
        {
            Geometry w{"wedge", 3, wed_c, {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 4}, {2, 5}, {3, 4}, {3, 5}, {4, 5}},
                       1e-6,    {},     nullptr};
            std::vector<std::pair<double, int>> pts = {{-0.577, 0}, {0.3, 1}, {0.9, 2}};
            for (auto [z, k] : pts) {
                Pt p =
                    bary(tri_c, {k == 0 ? 2.0 / 3 : 1.0 / 6, k == 1 ? 2.0 / 3 : 1.0 / 6, k == 2 ? 2.0 / 3 : 1.0 / 6});
                w.samples.push_back({p.x, p.y, z});
            }
            w.eval = [pts](int i) { shape_wedge_gauss(pts[i].first, pts[i].second); };
            g.push_back(w);
            Geometry s = w;
            s.name = "wedge stress points";
            std::vector<std::pair<double, int>> sp = {{0, 0}, {-1, 1}, {1, 3}, {0.5, 6}, {-0.2, 4}};
            const std::vector<Pt> tri_sp = {bary(tri_c, {1.0 / 3, 1.0 / 3, 1.0 / 3}),
                                            tri_c[0],
                                            tri_c[1],
                                            tri_c[2],
                                            mid(tri_c[0], tri_c[1]),
                                            mid(tri_c[0], tri_c[2]),
                                            mid(tri_c[1], tri_c[2])};
            s.samples.clear();
            for (auto [z, k] : sp) s.samples.push_back({tri_sp[k].x, tri_sp[k].y, z});
            s.eval = [sp](int i) { shape_wedge_stress_point(sp[i].first, sp[i].second); };
            g.push_back(s);
        }
        return g;
    }
};

TEST_F(ShapeTest, CornerFunctionsPartitionUnityAndDerivativesSumToZero) {
    for (Geometry& g : geometries()) {
        const int nc = static_cast<int>(g.corners.size());
        for (int i = 0; i < static_cast<int>(g.samples.size()); ++i) {
            g.eval(i);
            const ShapeValues& s = elements_state().shape;
            double sum = 0, d[3] = {0, 0, 0};
            for (int k = 0; k < nc; ++k) {
                sum += s.N[k];
                for (int c = 0; c < g.dim; ++c) d[c] += s.dN[k][c];
            }
            EXPECT_NEAR(sum, 1.0, 1e-12) << g.name << " sample " << i;
            for (int c = 0; c < g.dim; ++c) EXPECT_NEAR(d[c], 0.0, 1e-12) << g.name << " sample " << i;
        }
    }
}

TEST_F(ShapeTest, HierarchicalInterpolationReproducesCompleteQuadratic) {
    // Corner values plus edge amplitudes (a_e = (f_mid - (f_a + f_b)/2) / edge_mode_scale)
    // reproduce a complete quadratic and its reference gradient at every point.
    for (Geometry& g : geometries()) {
        const int nc = static_cast<int>(g.corners.size());
        std::vector<double> dof;
        for (const Pt& c : g.corners) dof.push_back(quad_f(c));
        for (auto e : g.edges) {
            const Pt& a = g.corners[e.first];
            const Pt& b = g.corners[e.second];
            dof.push_back(midside_to_amplitude(quad_f(mid(a, b)), quad_f(a), quad_f(b)));
        }
        for (int i = 0; i < static_cast<int>(g.samples.size()); ++i) {
            Pt p = g.samples[i];
            if (g.dim < 3) p.z = 0;
            if (g.dim < 2) p.y = 0;
            g.eval(i);
            const ShapeValues& s = elements_state().shape;
            double f = 0, d[3] = {0, 0, 0};
            for (int k = 0; k < static_cast<int>(dof.size()); ++k) {
                f += s.N[k] * dof[k];
                for (int c = 0; c < g.dim; ++c) d[c] += s.dN[k][c] * dof[k];
            }
            const Pt gr = quad_grad(p);
            const double want[3] = {gr.x, gr.y, gr.z};
            EXPECT_NEAR(f, quad_f(p), g.tol) << g.name << " sample " << i;
            for (int c = 0; c < g.dim; ++c) EXPECT_NEAR(d[c], want[c], g.tol * 10) << g.name << " sample " << i;
        }
        (void)nc;
    }
}

TEST_F(ShapeTest, DerivativesMatchCentralDifferencesOfTheValues) {
    // Every function's reference derivative against (N(p + h) - N(p - h)) / 2h,
    // which is exact for functions of degree two in each coordinate. Where a
    // derivative carries its own seven-decimal constant it may differ from the
    // values' constant in the last kept decimal.
    struct Case {
        const char* name;
        int functions;
        std::vector<int> coordinates;  // the ones that can be moved
        std::function<void(const double p[3])> at;
    };
    const Case cases[] = {
        {"line", 3, {0}, [](const double p[3]) { shape_line(p[0]); }},
        {"quad", 8, {0, 1}, [](const double p[3]) { shape_quad(1, p[0], p[1]); }},
        {"hexa", 20, {0, 1, 2}, [](const double p[3]) { shape_hexa(p[0], p[1], p[2]); }},
        // The wedge's triangle points are fixed: only zeta moves.
        {"wedge at triangle centroid", 15, {2}, [](const double p[3]) { shape_wedge_stress_point(p[2], 0); }},
        {"wedge at triangle midside", 15, {2}, [](const double p[3]) { shape_wedge_stress_point(p[2], 6); }},
    };
    const double points[][3] = {{0.1, -0.7, 0.3}, {-0.5, 0.5, -0.9}, {0.9, 0.2, 0.6}, {0, 0, 0}};
    const double h = 1e-4;
    for (const Case& c : cases)
        for (const auto& point : points) {
            c.at(point);
            const ShapeValues s = elements_state().shape;
            for (int d : c.coordinates) {
                double up[3] = {point[0], point[1], point[2]}, down[3] = {point[0], point[1], point[2]};
                up[d] += h;
                down[d] -= h;
                c.at(up);
                const ShapeValues su = elements_state().shape;
                c.at(down);
                const ShapeValues& sd = elements_state().shape;
                for (int k = 0; k < c.functions; ++k)
                    EXPECT_NEAR(s.dN[k][d], (su.N[k] - sd.N[k]) / (2 * h), 2e-7)
                        << c.name << " at (" << point[0] << ", " << point[1] << ", " << point[2] << ") function " << k
                        << " coordinate " << d;
            }
        }
}

TEST_F(ShapeTest, EdgeFunctionsAtCornersAndMidpoints) {
    // Evaluated at the reference nodes through the node tables: every corner
    // function is 1 at its corner and 0 at the others; every edge function is 0
    // at the corners and at other midpoints, and the edge value at its own midpoint.
    const ReferenceNodeTables& r = elements_state().ref;
    const double exact = elements_state().constants.edge_mode_scale;
    EXPECT_NEAR(exact, kEdgeAtMidpoint, 1e-16);
    struct Case {
        const char* name;
        int corners, edges;
        double edge_value;
        std::function<void(int)> at_node;
    };
    const Case cases[] = {
        {"quad", 4, 4, kCartesianEdgeAtMidpoint,
         [&](int i) { shape_quad(1, r.quad_ref_nodes[i][0], r.quad_ref_nodes[i][1]); }},
        {"hexa", 8, 12, kCartesianEdgeAtMidpoint,
         [&](int i) { shape_hexa(r.hexa_ref_nodes[i][0], r.hexa_ref_nodes[i][1], r.hexa_ref_nodes[i][2]); }},
        {"tri", 3, 3, exact, [](int i) { shape_tri_stress_point(i); }},
        {"tetra", 4, 6, exact, [](int i) { shape_tetra_stress_point(i); }},
    };
    for (const Case& c : cases) {
        for (int node = 0; node < c.corners + c.edges; ++node) {
            c.at_node(node + 1);
            const ShapeValues& s = elements_state().shape;
            // At a midpoint the corner functions are not checked (1/2 at its ends).
            for (int k = node < c.corners ? 0 : c.corners; k < c.corners + c.edges; ++k) {
                double want = 0;
                if (k == node) want = k < c.corners ? 1.0 : c.edge_value;
                EXPECT_NEAR(s.N[k], want, 1e-15) << c.name << " node " << node << " function " << k;
            }
        }
    }
    // Wedge edge functions at the edge midpoints: in-plane edges take
    // -sqrt 6 / 4, axial edges its seven-decimal rounding, as the line does.
    const WedgeStressPoint* w = r.wedge_stress_points;
    const int wedge_axial[9] = {0, 0, 1, 0, 1, 1, 0, 0, 0};
    for (int e = 0; e < 9; ++e) {
        shape_wedge_stress_point(w[7 + e].zeta, w[7 + e].tri_point);
        const ShapeValues& s = elements_state().shape;
        for (int k = 6; k < 15; ++k) {
            double want = k == 6 + e ? (wedge_axial[e] ? kCartesianEdgeAtMidpoint : exact) : 0.0;
            EXPECT_NEAR(s.N[k], want, 1e-15) << "wedge edge " << e << " function " << k;
        }
    }
    shape_line(0.0);
    EXPECT_EQ(elements_state().shape.N[2], kCartesianEdgeAtMidpoint);
}

TEST_F(ShapeTest, FirstOrderHexaLeavesEdgeEntriesAlone) {
    frame::model.element_order = 1;
    ShapeValues& s = elements_state().shape;
    for (int k = 8; k < 20; ++k) s.N[k] = 42.0, s.dN[k][0] = 42.0;
    shape_hexa(0.2, 0.3, 0.4);
    for (int k = 8; k < 20; ++k) EXPECT_EQ(s.N[k], 42.0) << k;
    for (int k = 8; k < 20; ++k) EXPECT_EQ(s.dN[k][0], 42.0) << k;
}

TEST_F(ShapeTest, TetraRulePointValues) {
    // The rule's barycentric coordinates sum to one to the last digit kept.
    EXPECT_NEAR(kTetraRuleMain + 3 * kTetraRuleOther, 1.0, 1e-15);
    shape_tetra_gauss(2);
    const ShapeValues& s = elements_state().shape;
    EXPECT_EQ(s.N[2], kTetraRuleMain);
    EXPECT_EQ(s.N[0], kTetraRuleOther);
}

TEST_F(ShapeTest, MidsideConversionRoundTrips) {
    for (double vm : {0.0, 1.5, -3.25, 1e6}) {
        const double a = midside_to_amplitude(vm, 0.7, -2.0);
        EXPECT_NEAR(amplitude_to_midside(a, 0.7, -2.0), vm, 1e-15 * std::max(1.0, std::fabs(vm)) * 4);
    }
    // A straight edge (midside at the mean of its ends) has amplitude zero.
    EXPECT_EQ(midside_to_amplitude(1.5, 1.0, 2.0), 0.0);
}

TEST_F(ShapeTest, IntegrationTables) {
    const GaussTable& g = elements_state().gauss;
    // Row n-1 integrates x^k over [-1, 1] exactly for k <= 2n - 1.
    for (int n = 2; n <= 4; ++n) {
        for (int k = 0; k <= 2 * n - 1; ++k) {
            double sum = 0;
            for (int i = 0; i < n; ++i) sum += g.gauss_weights[n - 1][i] * std::pow(g.gauss_points[n - 1][i], k);
            const double exact = k % 2 ? 0.0 : 2.0 / (k + 1);
            EXPECT_NEAR(sum, exact, 1e-12) << "n " << n << " k " << k;
        }
    }
    for (int i = 0; i < 2; ++i) EXPECT_NEAR(std::fabs(g.gauss_points[1][i] * std::sqrt(3.0)), 1.0, 1e-12);
    // Tetrahedron rule on the reference tetrahedron (volume 2 sqrt 2 / 3):
    // integral of L_i is V/4, of L_i L_j is V (1 + delta_ij) / 20.
    const double v = std::sqrt(2.0) * 2.0 / 3.0;
    double vol = 0, li = 0, l00 = 0, l01 = 0;
    for (int k = 0; k < 4; ++k) {
        shape_tetra_gauss(k);
        const double w = g.tetra_rule_weights[k] * v;
        const double* N = elements_state().shape.N;
        vol += w, li += w * N[0], l00 += w * N[0] * N[0], l01 += w * N[0] * N[1];
    }
    EXPECT_NEAR(vol, v, 1e-12);
    EXPECT_NEAR(li, v / 4, 1e-12);
    EXPECT_NEAR(l00, v / 10, 1e-7);
    EXPECT_NEAR(l01, v / 20, 1e-7);
    // Triangle rule (weight area/3, area sqrt 3): integral of L_i L_j = A (1 + delta_ij) / 12.
    const double a = std::sqrt(3.0);
    double t00 = 0, t01 = 0;
    for (int k = 0; k < 3; ++k) {
        shape_tri_gauss(0, k);
        const double* N = elements_state().shape.N;
        t00 += a / 3 * N[0] * N[0], t01 += a / 3 * N[0] * N[1];
    }
    EXPECT_NEAR(t00, a / 6, 1e-14);
    EXPECT_NEAR(t01, a / 12, 1e-14);
}

TEST_F(ShapeTest, ReferenceNodeTables) {
    const ReferenceNodeTables& r = elements_state().ref;
    const double s3 = std::sqrt(3.0);
    // Tetrahedron: centroid = mean of corners, midsides = mean of their corners.
    const int ea[6] = {0, 0, 0, 1, 1, 2}, eb[6] = {1, 2, 3, 2, 3, 3};
    for (int d = 0; d < 3; ++d) {
        double m = 0;
        for (int c = 1; c <= 4; ++c) m += r.tetra_ref_nodes[c][d] / 4;
        EXPECT_NEAR(r.tetra_ref_nodes[0][d], m, 1e-15);
        for (int e = 0; e < 6; ++e)
            EXPECT_NEAR(r.tetra_ref_nodes[5 + e][d],
                        (r.tetra_ref_nodes[1 + ea[e]][d] + r.tetra_ref_nodes[1 + eb[e]][d]) / 2, 1e-15);
    }
    // Every tetrahedron corner is 2 from the others (regular, edge 2).
    for (int a = 1; a <= 4; ++a)
        for (int b = a + 1; b <= 4; ++b) {
            double d2 = 0;
            for (int d = 0; d < 3; ++d) d2 += std::pow(r.tetra_ref_nodes[a][d] - r.tetra_ref_nodes[b][d], 2);
            EXPECT_NEAR(d2, 4.0, 1e-14);
        }
    for (int i = 0; i < 21; ++i)
        for (int d = 0; d < 3; ++d) EXPECT_NEAR(r.hexa_extrap_nodes[i][d], s3 * r.hexa_ref_nodes[i][d], 1e-15);
    // Triangle extrapolation: a linear field known at the three rule points
    // extrapolates to corner 0 as 5/3 g0 - 1/3 g1 - 1/3 g2.
    tri_barycentric_at(r.tri_extrap_nodes[1][0], r.tri_extrap_nodes[1][1]);
    const double* N = elements_state().shape.N;
    EXPECT_NEAR(N[0], 5.0 / 3, 1e-14);
    EXPECT_NEAR(N[1], -1.0 / 3, 1e-14);
    EXPECT_NEAR(N[2], -1.0 / 3, 1e-14);
    // Wedge point 9 (edge (0,3)) lies at mid-height above triangle corner 1.
    EXPECT_EQ(r.wedge_stress_points[9].zeta, 0.0);
    EXPECT_EQ(r.wedge_stress_points[9].tri_point, 1);
}

// A general triangle in its local plane.
const double kTri[3][3] = {{0.3, -0.2, 0}, {2.1, 0.4, 0}, {0.8, 1.7, 0}};

TEST_F(ShapeTest, DktReproducesConstantCurvature) {
    // w = (a x^2 + 2 b x y + c y^2) / 2, nodal (w, theta_x = w_y, theta_y = -w_x):
    // the rotations beta_x = -w_x, beta_y = -w_y give curvature rows
    // (-a, -c, -2b) times 2A at every point.
    const double a = 0.7, b = -0.4, c = 1.3;
    const double two_a = tri_local_geometry(kTri);
    EXPECT_NEAR(two_a, (2.1 - 0.3) * (1.7 + 0.2) - (0.8 - 0.3) * (0.4 + 0.2), 1e-14);
    dkt_edge_coefficients();
    double u[9];
    for (int i = 0; i < 3; ++i) {
        const double x = kTri[i][0], y = kTri[i][1];
        u[3 * i] = (a * x * x + 2 * b * x * y + c * y * y) / 2;
        u[3 * i + 1] = b * x + c * y;
        u[3 * i + 2] = -(a * x + b * y);
    }
    for (int k = 0; k < 10; ++k) {
        if (k < 3)
            shape_dkt_gauss(k);
        else
            shape_dkt_stress_point(k - 3);
        const ShapeValues& s = elements_state().shape;
        double kappa[3] = {0, 0, 0};
        for (int col = 0; col < 9; ++col)
            for (int r = 0; r < 3; ++r) kappa[r] += s.dN[col][r] * u[col] / two_a;
        EXPECT_NEAR(kappa[0], -a, 1e-12) << k;
        EXPECT_NEAR(kappa[1], -c, 1e-12) << k;
        EXPECT_NEAR(kappa[2], -2 * b, 1e-12) << k;
    }
}

TEST_F(ShapeTest, ShellTriangleMembraneConstantStrainAndRigidRotation) {
    const double two_a = tri_local_geometry(kTri);
    // u = 0.1 + 0.02 x - 0.03 y, v = -0.2 + 0.05 x + 0.04 y: strains (0.02, 0.04, 0.02).
    shelltri_membrane_terms();
    double u[9];
    for (int i = 0; i < 3; ++i) {
        const double x = kTri[i][0], y = kTri[i][1];
        u[3 * i] = 0.1 + 0.02 * x - 0.03 * y;
        u[3 * i + 1] = -0.2 + 0.05 * x + 0.04 * y;
        u[3 * i + 2] = 0;
    }
    const ShapeValues& s = elements_state().shape;
    double e[3] = {0, 0, 0};
    for (int col = 0; col < 9; ++col)
        for (int r = 0; r < 3; ++r) e[r] += s.dN[col][r] * u[col] / two_a;
    EXPECT_NEAR(e[0], 0.02, 1e-15);
    EXPECT_NEAR(e[1], 0.04, 1e-15);
    EXPECT_NEAR(e[2], 0.02, 1e-15);
    // Equal drilling rotations at the three corners strain nothing.
    for (int k = 0; k < 10; ++k) {
        if (k < 3)
            shape_shelltri_membrane_gauss(k);
        else
            shape_shelltri_membrane_stress_point(k - 3);
        for (int r = 0; r < 3; ++r)
            EXPECT_NEAR(s.dN[2][r] + s.dN[5][r] + s.dN[8][r], 0.0, 1e-15) << "point " << k << " row " << r;
    }
    // At the centroid corner 1's drilling column is ((y31^2 - y12^2)/6, (x13^2 - x21^2)/6, (x13 y31 - x21 y12)/3).
    shape_shelltri_membrane_stress_point(0);
    const TriangleGeometry& g = elements_state().tri;
    EXPECT_NEAR(s.dN[2][0], (g.y31 * g.y31 - g.y12 * g.y12) / 6, 1e-15);
    EXPECT_NEAR(s.dN[2][1], (g.x13 * g.x13 - g.x21 * g.x21) / 6, 1e-15);
    EXPECT_NEAR(s.dN[2][2], (g.x13 * g.y31 - g.x21 * g.y12) / 3, 1e-15);
    EXPECT_NEAR(s.N[0], 1.0 / 3, 1e-16);
}

TEST_F(ShapeTest, QuadShellDrillingOfEqualRotationsVanishes) {
    const double q[4][3] = {{0, 0, 0}, {2, 0.2, 0}, {2.3, 1.9, 0}, {-0.1, 1.5, 0}};
    shellquad_edge_vectors(q);
    EXPECT_NEAR(elements_state().quad_edges.dx[3], 0.1, 1e-15);
    for (Pt p : {Pt{0.3, -0.4, 0}, Pt{-0.8, 0.6, 0}}) {
        shape_shellquad(p.x, p.y);
        const ShapeValues& s = elements_state().shape;
        for (int d = 0; d < 2; ++d) {
            EXPECT_NEAR(s.dN[4][d] + s.dN[5][d] + s.dN[6][d] + s.dN[7][d], 0.0, 1e-15);
            EXPECT_NEAR(s.dN[8][d] + s.dN[9][d] + s.dN[10][d] + s.dN[11][d], 0.0, 1e-15);
        }
    }
    // Finite-difference check of one drilling derivative: du_0/dxi of
    // u_0 = dy(3->0) M30 - dy(0->1) M01.
    const QuadShellEdges& e = elements_state().quad_edges;
    auto u0 = [&](double xi, double eta) {
        return e.dy[3] * (1 - xi) * (1 - eta * eta) / 16 - e.dy[0] * (1 - xi * xi) * (1 - eta) / 16;
    };
    shape_shellquad(0.3, -0.4);
    const double h = 1e-6;
    EXPECT_NEAR(elements_state().shape.dN[4][0], (u0(0.3 + h, -0.4) - u0(0.3 - h, -0.4)) / (2 * h), 1e-9);
    EXPECT_NEAR(elements_state().shape.dN[4][1], (u0(0.3, -0.4 + h) - u0(0.3, -0.4 - h)) / (2 * h), 1e-9);
}

TEST(ShapeDeathTest, ShellTriangleAreaSignAndRefusals) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    elem_init_tables();
    elem_state().element_number = 9;
    // Counter-clockwise corners give +2A, clockwise ones -2A without an error.
    const double ccw[3][3] = {{0, 0, 5}, {4, 0, 5}, {0, 3, 5}};
    const double cw[3][3] = {{0, 0, 0}, {0, 3, 0}, {4, 0, 0}};
    EXPECT_DOUBLE_EQ(tri_local_geometry(ccw), 12.0);
    EXPECT_DOUBLE_EQ(tri_local_geometry(cw), -12.0);
    const double coincident[3][3] = {{1, 1, 0}, {1, 1, 0}, {0, 3, 0}};
    EXPECT_EXIT(tri_local_geometry(coincident), ::testing::ExitedWithCode(1), "Degenerate element 9");
    // Stress-point indices outside 0..6 are an internal fault of the caller.
    tri_local_geometry(ccw);
    dkt_edge_coefficients();
    for (int k : {-1, 7}) {
        EXPECT_EXIT(shape_dkt_stress_point(k), ::testing::ExitedWithCode(1), "Internal error #11");
        EXPECT_EXIT(shape_shelltri_membrane_stress_point(k), ::testing::ExitedWithCode(1), "Internal error #11");
    }
}

}  // namespace
}  // namespace elements
