// Corner and hierarchical edge functions of every reference geometry, and the
// shell-plane kernels (triangle geometry, DKT rows, drilling columns). Each
// routine writes only its own entries of the process-wide ShapeValues.
#include "solver/elements/shape.h"

#include <cmath>

#include "solver/frame/fatal.h"

namespace elements {

namespace {

// The edge value of the Cartesian geometries, as the rounded literal the
// interpolation uses (the simplex geometries use sqrt 6 exactly).
constexpr double kEdgeLiteral = -0.6123724;

ShapeValues& sv() { return elements_state().shape; }
// Filled by elem_init_constants, which must run before the triangle, tetrahedron and wedge
// functions or the midside conversions are used.
const ElementConstants& kc() { return elements_state().constants; }

// Barycentric derivatives of the reference triangle.
void tri_dl(double dl[3][2]) {
    // The reference corners are (-1, 0), (1, 0) and (0, sqrt 3). The derivatives are constant and
    // each column sums to zero, because the three coordinates always add up to 1.
    const ElementConstants& c = kc();
    dl[0][0] = -0.5;
    dl[0][1] = -0.5 * c.inv_sqrt3;
    dl[1][0] = 0.5;
    dl[1][1] = -0.5 * c.inv_sqrt3;
    dl[2][0] = 0.0;
    dl[2][1] = c.inv_sqrt3;
}

// Barycentric derivatives of the reference tetrahedron.
void tetra_dl(double dl[4][3]) {
    const ElementConstants& c = kc();
    // The first three corners share the slope b in z, and the fourth balances them: 3b +
    // sqrt3/sqrt8 = 0.
    const double a = -0.5 * c.inv_sqrt3, b = -0.5 * c.inv_sqrt6;
    dl[0][0] = -0.5, dl[0][1] = a, dl[0][2] = b;
    dl[1][0] = 0.5, dl[1][1] = a, dl[1][2] = b;
    dl[2][0] = 0.0, dl[2][1] = c.inv_sqrt3, dl[2][2] = b;
    dl[3][0] = 0.0, dl[3][1] = 0.0, dl[3][2] = c.sqrt3_over_sqrt8;
}

// Triangle functions from barycentric coordinates: corners, then -sqrt6 La Lb
// on the edges (0,1), (0,2), (1,2).
void tri_from_barycentric(int derivs, const double l[3]) {
    ShapeValues& s = sv();
    const double r6 = kc().sqrt6;
    static constexpr int ea[3] = {0, 0, 1}, eb[3] = {1, 2, 2};
    for (int i = 0; i < 3; ++i) s.N[i] = l[i];
    // An edge function is zero at every corner, so the corner coefficients remain the true corner
    // values. At its own midpoint it is -sqrt6 / 4, about -0.6124, which is edge_mode_scale.
    for (int e = 0; e < 3; ++e) s.N[3 + e] = -r6 * l[ea[e]] * l[eb[e]];
    // Without derivatives the dN entries keep the values of an earlier call and must not be read.
    if (!derivs) return;
    double dl[3][2];
    tri_dl(dl);
    for (int i = 0; i < 3; ++i)
        for (int d = 0; d < 2; ++d) s.dN[i][d] = dl[i][d];
    for (int e = 0; e < 3; ++e)
        for (int d = 0; d < 2; ++d) s.dN[3 + e][d] = -r6 * (dl[ea[e]][d] * l[eb[e]] + l[ea[e]] * dl[eb[e]][d]);
}

void tetra_from_barycentric(const double l[4]) {
    ShapeValues& s = sv();
    const double r6 = kc().sqrt6;
    // Edge e joins corners ea[e] and eb[e]. This order fixes the slots from 4 on and is repeated
    // in shape_tetra_stress_point.
    static constexpr int ea[6] = {0, 0, 0, 1, 1, 2}, eb[6] = {1, 2, 3, 2, 3, 3};
    double dl[4][3];
    tetra_dl(dl);
    for (int i = 0; i < 4; ++i) {
        s.N[i] = l[i];
        for (int d = 0; d < 3; ++d) s.dN[i][d] = dl[i][d];
    }
    for (int e = 0; e < 6; ++e) {
        const int a = ea[e], b = eb[e];
        s.N[4 + e] = -r6 * l[a] * l[b];
        for (int d = 0; d < 3; ++d) s.dN[4 + e][d] = -r6 * (dl[a][d] * l[b] + l[a] * dl[b][d]);
    }
}

// Triangle point sets as barycentric coordinates.
void tri_rule_point(int k, double l[3]) {
    // Point k lies nearest corner k. The caller keeps k in 0..2; any other value would give
    // coordinates that sum to 0.5 instead of 1.
    for (int i = 0; i < 3; ++i) l[i] = (i == k) ? 2.0 / 3.0 : 1.0 / 6.0;
}
void tri_stress_point(int k, double l[3]) {
    // Point 0 is the centroid, 1-3 are the corners and 4-6 the midsides in the edge order (0,1),
    // (0,2), (1,2). There is no range check here, so k must be in 0..6.
    static constexpr double pts[7][3] = {
        {1.0 / 3, 1.0 / 3, 1.0 / 3}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0.5, 0.5, 0}, {0.5, 0, 0.5}, {0, 0.5, 0.5}};
    for (int i = 0; i < 3; ++i) l[i] = pts[k][i];
}

// Wedge functions from the triangle's barycentric coordinates and zeta.
void wedge_from(const double l[3], double zeta) {
    ShapeValues& s = sv();
    const double r6 = kc().sqrt6;
    double dl[3][2];
    tri_dl(dl);
    // Linear weights of the lower layer (zeta = -1, nodes 0-2) and the upper layer (zeta = +1,
    // nodes 3-5). They sum to 1, and their zeta derivatives are -1/2 and +1/2.
    const double lo = (1.0 - zeta) / 2.0, hi = (1.0 + zeta) / 2.0;
    for (int i = 0; i < 3; ++i) {
        s.N[i] = l[i] * lo;
        s.N[i + 3] = l[i] * hi;
        for (int d = 0; d < 2; ++d) {
            s.dN[i][d] = dl[i][d] * lo;
            s.dN[i + 3][d] = dl[i][d] * hi;
        }
        s.dN[i][2] = -l[i] / 2.0;
        s.dN[i + 3][2] = l[i] / 2.0;
    }
    // Edge order (0,1) (0,2) (0,3) (1,2) (1,4) (2,5) (3,4) (3,5) (4,5).
    auto planar = [&](int slot, int a, int b, double f, double df) {
        // An edge within a layer is the triangle edge function times the layer weight f; df is the
        // zeta derivative of that weight.
        s.N[slot] = -r6 * l[a] * l[b] * f;
        for (int d = 0; d < 2; ++d) s.dN[slot][d] = -r6 * (dl[a][d] * l[b] + l[a] * dl[b][d]) * f;
        s.dN[slot][2] = -r6 * l[a] * l[b] * df;
    };
    auto axial = [&](int slot, int a) {
        const double g = hi * lo;  // (1 + zeta)/2 (1 - zeta)/2
        // Here g = (1 - zeta^2) / 4, so at zeta = 0 on the edge the value is again about -0.6124.
        // The factor 1.2247449 below is half of 2.4494896, from the derivative -zeta / 2 of g;
        // change the two together.
        s.N[slot] = -2.4494896 * l[a] * g;
        for (int d = 0; d < 2; ++d) s.dN[slot][d] = -2.4494896 * dl[a][d] * g;
        s.dN[slot][2] = 1.2247449 * zeta * l[a];
    };
    planar(6, 0, 1, lo, -0.5);
    planar(7, 0, 2, lo, -0.5);
    axial(8, 0);
    planar(9, 1, 2, lo, -0.5);
    axial(10, 1);
    axial(11, 2);
    // The upper edges pass triangle corners 0-2 and not nodes 3-5, because l and dl have three
    // entries.
    planar(12, 0, 1, hi, 0.5);
    planar(13, 0, 2, hi, 0.5);
    planar(14, 1, 2, hi, 0.5);
}

// Signed differences of the current shell triangle's local corners (1-based).
double tx(int i, int j) {
    const TriangleGeometry& g = elements_state().tri;
    if (i == j) return 0.0;
    if (i == 1 && j == 2) return g.x12;
    if (i == 2 && j == 3) return g.x23;
    if (i == 3 && j == 1) return g.x31;
    // Only the cyclic pairs are stored. A reversed pair is swapped once and negated, so the
    // recursion ends after one step: (1,3) becomes -(3,1).
    return -tx(j, i);
}
double ty(int i, int j) {
    const TriangleGeometry& g = elements_state().tri;
    if (i == j) return 0.0;
    if (i == 1 && j == 2) return g.y12;
    if (i == 2 && j == 3) return g.y23;
    if (i == 3 && j == 1) return g.y31;
    return -ty(j, i);
}

// Drilling columns of the shell triangle membrane at barycentric (L1, L2, L3).
void shelltri_drilling(const double l[3]) {
    ShapeValues& s = sv();
    // Writes N and the third column of each corner only. The other two columns come from
    // shelltri_membrane_terms, which clears all nine and therefore has to run before this, not
    // after.
    for (int i = 0; i < 3; ++i) s.N[i] = l[i];
    for (int i = 1; i <= 3; ++i) {
        // The cyclic neighbours in 1-based numbering: i = 1 gives j = 2, k = 3, and i = 3 gives j
        // = 1, k = 2.
        const int j = i % 3 + 1, k = (i + 1) % 3 + 1;  // next and previous corner
        const double lj = l[j - 1], lk = l[k - 1];
        const double a = ty(i, j) * lj - ty(k, i) * lk;
        const double b = tx(j, i) * lj - tx(i, k) * lk;
        double* col = s.dN[3 * (i - 1) + 2];
        // The rows are direct strain in x, in y and shear. Like the constant membrane columns,
        // they are not divided by two_area here.
        col[0] = a * ty(j, k) / 2.0;
        col[1] = b * tx(k, j) / 2.0;
        col[2] = (b * ty(j, k) + a * tx(k, j)) / 2.0;
    }
}

// DKT bending columns at area coordinates xi = L2, eta = L3.
void dkt_at(double xi, double eta) {
    const DktCoefficients& c = elements_state().dkt;
    const TriangleGeometry& g = elements_state().tri;
    // The suffixes 4, 5 and 6 stand for the sides 2-3, 3-1 and 1-2, the order in which
    // dkt_edge_coefficients fills the arrays.
    const double P4 = c.P[0], P5 = c.P[1], P6 = c.P[2];
    const double t4 = c.t[0], t5 = c.t[1], t6 = c.t[2];
    const double q4 = c.q[0], q5 = c.q[1], q6 = c.q[2];
    const double r4 = c.r[0], r5 = c.r[1], r6 = c.r[2];
    // The four tables are the xi and eta derivatives of the two rotation fields, three columns per
    // corner. In each table the columns 0, 3 and 6 add up to zero, so a uniform deflection gives
    // no curvature; a changed sign would break this.
    const double a = 1.0 - 2.0 * xi, b = 1.0 - 2.0 * eta;
    const double hx_xi[9] = {
        P6 * a + (P5 - P6) * eta,  q6 * a - (q5 + q6) * eta, -4.0 + 6.0 * (xi + eta) + r6 * a - (r5 + r6) * eta,
        -P6 * a + (P4 + P6) * eta, q6 * a - (q6 - q4) * eta, -2.0 + 6.0 * xi + r6 * a + (r4 - r6) * eta,
        -(P4 + P5) * eta,          (q4 - q5) * eta,          -(r5 - r4) * eta};
    const double hy_xi[9] = {t6 * a + (t5 - t6) * eta,
                             1.0 + r6 * a - (r5 + r6) * eta,
                             -q6 * a + (q5 + q6) * eta,
                             -t6 * a + (t4 + t6) * eta,
                             -1.0 + r6 * a + (r4 - r6) * eta,
                             -q6 * a - (q4 - q6) * eta,
                             -(t4 + t5) * eta,
                             (r4 - r5) * eta,
                             -(q4 - q5) * eta};
    const double hx_eta[9] = {
        -P5 * b - (P6 - P5) * xi, q5 * b - (q5 + q6) * xi, -4.0 + 6.0 * (xi + eta) + r5 * b - (r5 + r6) * xi,
        (P4 + P6) * xi,           (q4 - q6) * xi,          -(r6 - r4) * xi,
        P5 * b - (P4 + P5) * xi,  q5 * b + (q4 - q5) * xi, -2.0 + 6.0 * eta + r5 * b + (r4 - r5) * xi};
    const double hy_eta[9] = {-t5 * b - (t6 - t5) * xi, 1.0 + r5 * b - (r5 + r6) * xi,
                              -q5 * b + (q5 + q6) * xi, (t4 + t6) * xi,
                              (r4 - r6) * xi,           -(q4 - q6) * xi,
                              t5 * b - (t4 + t5) * xi,  -1.0 + r5 * b + (r4 - r5) * xi,
                              -q5 * b - (q4 - q5) * xi};
    ShapeValues& s = sv();
    // The chain rule from area to local coordinates, without the division by two_area. All nine
    // columns are overwritten, so membrane columns held in dN are lost and must be rebuilt before
    // their next use.
    for (int col = 0; col < 9; ++col) {
        s.dN[col][0] = g.y31 * hx_xi[col] + g.y12 * hx_eta[col];
        s.dN[col][1] = -g.x31 * hy_xi[col] - g.x12 * hy_eta[col];
        s.dN[col][2] = -g.x31 * hx_xi[col] - g.x12 * hx_eta[col] + g.y31 * hy_xi[col] + g.y12 * hy_eta[col];
    }
}

}  // namespace

void elem_init_constants() {
    ElementConstants& c = elements_state().constants;
    c.sqrt2 = std::sqrt(2.0);
    c.sqrt3 = std::sqrt(3.0);
    c.sqrt6 = std::sqrt(6.0);
    c.inv_sqrt3 = 1.0 / c.sqrt3;
    c.inv_sqrt6 = 1.0 / c.sqrt6;
    c.inv_sqrt8 = 1.0 / std::sqrt(8.0);
    // Uses inv_sqrt8 and sqrt3, so those assignments must stay above it.
    c.sqrt3_over_sqrt8 = c.inv_sqrt8 * c.sqrt3;
    // The value of an edge function at its midpoint, -0.61237; kEdgeLiteral is the same number
    // rounded.
    c.edge_mode_scale = c.sqrt6 * -0.25;
}

// The amplitude measures the departure from the straight line between the ends. For ends 1 and 3
// and a midside value of 2.5 it is 0.5 / -0.61237 = -0.8165; the sign is reversed because the edge
// function is negative.
double midside_to_amplitude(double vm, double va, double vb) { return (vm - (va + vb) / 2.0) / kc().edge_mode_scale; }
double amplitude_to_midside(double amp, double va, double vb) { return (va + vb) / 2.0 + kc().edge_mode_scale * amp; }

void shape_line(double s) {
    ShapeValues& v = sv();
    v.N[0] = (1.0 - s) / 2.0;
    v.N[1] = (1.0 + s) / 2.0;
    v.N[2] = kEdgeLiteral * (1.0 - s * s);
    v.dN[0][0] = -0.5;
    v.dN[1][0] = 0.5;
    // The derivative of the edge function, -2 kEdgeLiteral s, with its own rounded literal. Only
    // the first derivative column is written.
    v.dN[2][0] = 1.2247449 * s;
}

void shape_quad(int derivs, double xi, double eta) {
    ShapeValues& s = sv();
    static constexpr double cx[4] = {-1, 1, 1, -1}, cy[4] = {-1, -1, 1, 1};
    for (int i = 0; i < 4; ++i) {
        // Each factor is 2 at the corner's own coordinate and 0 at the opposite one, hence the
        // division by 4.
        const double fx = 1.0 + xi * cx[i], fy = 1.0 + eta * cy[i];
        s.N[i] = fx * fy / 4.0;
        if (derivs) {
            s.dN[i][0] = cx[i] * fy / 4.0;
            s.dN[i][1] = fx * cy[i] / 4.0;
        }
    }
    // Edges (0,1) eta = -1, (0,3) xi = -1, (1,2) xi = +1, (2,3) eta = +1.
    struct Edge {
        // The axis index also picks the derivative column: the running coordinate goes to column
        // `along`, the other to 1 - along.
        int along;
        double fixed;
    };  // along 0: xi runs; 1: eta runs
    static constexpr Edge edges[4] = {{0, -1}, {1, -1}, {1, 1}, {0, 1}};
    for (int e = 0; e < 4; ++e) {
        const double sc = edges[e].along == 0 ? xi : eta;  // running coordinate
        const double tc = edges[e].along == 0 ? eta : xi;  // constant on the edge
        const double te = edges[e].fixed;
        // The last factor falls linearly from 1 on the edge to 0 on the opposite one. At (0, -1)
        // edge 0 gives -0.6124 and the other three edges give 0.
        s.N[4 + e] = kEdgeLiteral * (1.0 - sc * sc) * (1.0 + tc * te) / 2.0;
        if (derivs) {
            const double ds = -kEdgeLiteral * sc * (1.0 + tc * te);
            const double dt = kEdgeLiteral * (1.0 - sc * sc) * te / 2.0;
            s.dN[4 + e][edges[e].along] = ds;
            s.dN[4 + e][1 - edges[e].along] = dt;
        }
    }
}

void shape_hexa(double xi, double eta, double zeta) {
    ShapeValues& s = sv();
    static constexpr double c[8][3] = {{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1},
                                       {-1, -1, 1},  {1, -1, 1},  {1, 1, 1},  {-1, 1, 1}};
    const double p[3] = {xi, eta, zeta};
    for (int i = 0; i < 8; ++i) {
        const double f0 = 1.0 + xi * c[i][0], f1 = 1.0 + eta * c[i][1], f2 = 1.0 + zeta * c[i][2];
        s.N[i] = f0 * f1 * f2 / 8.0;
        s.dN[i][0] = c[i][0] * f1 * f2 / 8.0;
        s.dN[i][1] = f0 * c[i][1] * f2 / 8.0;
        s.dN[i][2] = f0 * f1 * c[i][2] / 8.0;
    }
    // At first order the edge entries are not cleared and may hold values of an earlier call, so
    // callers must stop at the eight corners.
    if (frame::model.element_order < 2) return;
    static constexpr int edges[12][2] = {{0, 1}, {0, 3}, {0, 4}, {1, 2}, {1, 5}, {2, 3},
                                         {2, 6}, {3, 7}, {4, 5}, {4, 7}, {5, 6}, {6, 7}};
    for (int e = 0; e < 12; ++e) {
        const int a = edges[e][0], b = edges[e][1];
        // The running axis is the one coordinate in which the edge's ends differ; the scan relies
        // on each pair differing somewhere. Edge (1,2) runs from (1,-1,-1) to (1,1,-1), so run =
        // 1, t = 2 with te = -1, and u = 0 with ue = 1.
        int run = 0;
        while (c[a][run] == c[b][run]) ++run;
        const int t = (run + 1) % 3, u = (run + 2) % 3;
        const double te = c[a][t], ue = c[a][u];
        const double sc = p[run], ft = 1.0 + p[t] * te, fu = 1.0 + p[u] * ue;
        s.N[8 + e] = kEdgeLiteral * (1.0 - sc * sc) * ft * fu / 4.0;
        // This literal is -2 kEdgeLiteral / 4, from differentiating 1 - sc^2; keep it in step with
        // kEdgeLiteral.
        s.dN[8 + e][run] = 0.3061862 * sc * ft * fu;
        s.dN[8 + e][t] = kEdgeLiteral * (1.0 - sc * sc) * te * fu / 4.0;
        s.dN[8 + e][u] = kEdgeLiteral * (1.0 - sc * sc) * ft * ue / 4.0;
    }
}

void shape_tri_gauss(int derivs, int k) {
    double l[3];
    tri_rule_point(k, l);
    tri_from_barycentric(derivs, l);
}

void shape_tri_stress_point(int k) {
    double l[3];
    tri_stress_point(k, l);
    tri_from_barycentric(1, l);
}

void shape_tetra_gauss(int k) {
    double l[4];
    // Point k lies nearest corner k. The larger value and three of the smaller add up to 1, so k
    // must be in 0..3.
    for (int i = 0; i < 4; ++i) l[i] = (i == k) ? 0.5854102 : 0.1381966;
    tetra_from_barycentric(l);
}

void shape_tetra_stress_point(int k) {
    static constexpr int ea[6] = {0, 0, 0, 1, 1, 2}, eb[6] = {1, 2, 3, 2, 3, 3};
    double l[4] = {0, 0, 0, 0};
    // Point 0 is the centroid, 1-4 are the corners and 5-10 the edge midpoints in the slot order
    // of the edge functions. A larger k would read past the edge tables.
    if (k == 0) {
        l[0] = l[1] = l[2] = l[3] = 0.25;
    } else if (k <= 4) {
        l[k - 1] = 1.0;
    } else {
        l[ea[k - 5]] = 0.5;
        l[eb[k - 5]] = 0.5;
    }
    tetra_from_barycentric(l);
}

void shape_wedge_gauss(double zeta, int k) {
    double l[3];
    tri_rule_point(k, l);
    wedge_from(l, zeta);
}

void shape_wedge_stress_point(double zeta, int k) {
    double l[3];
    tri_stress_point(k, l);
    wedge_from(l, zeta);
}

void tri_barycentric_at(double x, double y) {
    // Writes the corner values only: the edge functions and dN stay as they were. The formulas are
    // the integrals of the slopes in tri_dl, so the point (0, 1/sqrt 3) gives 1/3 three times.
    ShapeValues& s = sv();
    const double r3 = kc().inv_sqrt3;
    s.N[0] = (1.0 - x - y * r3) / 2.0;
    s.N[1] = (1.0 + x - y * r3) / 2.0;
    s.N[2] = y * r3;
}

void tetra_barycentric_at(double x, double y, double z) {
    ShapeValues& s = sv();
    const ElementConstants& c = kc();
    s.N[0] = (1.0 - x - y * c.inv_sqrt3 - z * c.inv_sqrt6) / 2.0;
    s.N[1] = (1.0 + x - y * c.inv_sqrt3 - z * c.inv_sqrt6) / 2.0;
    // The z slope here, -1/(sqrt8 sqrt3), equals the -0.5/sqrt6 used in tetra_dl; both routines
    // must describe the same reference tetrahedron.
    s.N[2] = (y - z * c.inv_sqrt8) * c.inv_sqrt3;
    s.N[3] = z * c.sqrt3_over_sqrt8;
}

double tri_local_geometry(const double (*corners)[3]) {
    // Must run first for each shell triangle, as the DKT and membrane routines read these
    // differences. It uses only the x and y of the corners, which have to be in the local frame.
    TriangleGeometry& g = elements_state().tri;
    g.x12 = corners[0][0] - corners[1][0];
    g.x23 = corners[1][0] - corners[2][0];
    g.x31 = corners[2][0] - corners[0][0];
    g.y12 = corners[0][1] - corners[1][1];
    g.y23 = corners[1][1] - corners[2][1];
    g.y31 = corners[2][1] - corners[0][1];
    g.x21 = -g.x12;
    g.x32 = -g.x23;
    g.x13 = -g.x31;
    // Signed, and positive for counter-clockwise corners: (0,0), (1,0), (0,1) give 1. Corners from
    // shelltri_local_frame are in this order by construction.
    g.two_area = g.x31 * g.y12 - g.x12 * g.y31;
    if (g.two_area == 0.0) elem_error_degenerate();
    return g.two_area;
}

void dkt_edge_coefficients() {
    const TriangleGeometry& g = elements_state().tri;
    DktCoefficients& c = elements_state().dkt;
    const double xs[3] = {g.x23, g.x31, g.x12}, ys[3] = {g.y23, g.y31, g.y12};
    for (int k = 0; k < 3; ++k) {
        // Cannot be zero once tri_local_geometry has accepted the corners, because a side without
        // length gives zero area. A side with x = 3 and y = 4 has l2 = 25, P = -0.72, t = -0.96, q
        // = 1.44 and r = 1.92.
        const double l2 = xs[k] * xs[k] + ys[k] * ys[k];
        c.P[k] = -6.0 * xs[k] / l2;
        c.t[k] = -6.0 * ys[k] / l2;
        c.q[k] = 3.0 * xs[k] * ys[k] / l2;
        c.r[k] = 3.0 * ys[k] * ys[k] / l2;
    }
}

void shelltri_membrane_terms() {
    ShapeValues& s = sv();
    const TriangleGeometry& g = elements_state().tri;
    // Clears the drilling columns too, so the drilling routines must follow for each point.
    for (int c = 0; c < 9; ++c) s.dN[c][0] = s.dN[c][1] = s.dN[c][2] = 0.0;
    const double yy[3] = {g.y23, g.y31, g.y12}, xx[3] = {g.x32, g.x13, g.x21};
    for (int i = 0; i < 3; ++i) {
        double* u = s.dN[3 * i];
        double* v = s.dN[3 * i + 1];
        u[0] = yy[i];
        u[2] = xx[i];
        v[1] = xx[i];
        v[2] = yy[i];
    }
}

void shelltri_membrane_columns() { shelltri_membrane_terms(); }

void shape_shelltri_membrane_gauss(int k) {
    double l[3];
    tri_rule_point(k, l);
    shelltri_drilling(l);
}

void shape_shelltri_membrane_stress_point(int k) {
    // The check guards the seven-entry table in tri_stress_point, which does not test its index.
    if (k < 0 || k > 6) frame::internal_error(frame::kInternalShapePoint, {{"point", k}});
    double l[3];
    tri_stress_point(k, l);
    shelltri_drilling(l);
}

void shape_dkt_gauss(int k) {
    // The pairs are (L2, L3), in the same point order as tri_rule_point: the first pair leaves L1
    // = 2/3. Membrane and bending terms of one k thus belong to the same place.
    static constexpr double pts[3][2] = {{1.0 / 6, 1.0 / 6}, {2.0 / 3, 1.0 / 6}, {1.0 / 6, 2.0 / 3}};
    dkt_at(pts[k][0], pts[k][1]);
}

void shape_dkt_stress_point(int k) {
    if (k < 0 || k > 6) frame::internal_error(frame::kInternalShapePoint, {{"point", k}});
    // The same seven places, in the same order, as tri_stress_point, so that membrane and bending
    // stresses can be combined by index.
    static constexpr double pts[7][2] = {{1.0 / 3, 1.0 / 3}, {0, 0}, {1, 0}, {0, 1}, {0.5, 0}, {0, 0.5}, {0.5, 0.5}};
    dkt_at(pts[k][0], pts[k][1]);
}

void shellquad_edge_vectors(const double (*corners)[3]) {
    QuadShellEdges& q = elements_state().quad_edges;
    // Side a runs from corner a to the next one, and side 3 closes the loop. The corners must be
    // in the local frame, and shape_shellquad reads the result for the same element.
    for (int a = 0; a < 4; ++a) {
        const int b = (a + 1) % 4;
        q.dx[a] = corners[b][0] - corners[a][0];
        q.dy[a] = corners[b][1] - corners[a][1];
    }
}

void shape_shellquad(double xi, double eta) {
    // Has to come first: it writes dN slots 4-7 with edge-function derivatives, which the loop
    // below replaces with the drilling terms. N keeps the values from shape_quad.
    shape_quad(1, xi, eta);
    ShapeValues& s = sv();
    const QuadShellEdges& q = elements_state().quad_edges;
    // Derivatives of the edge bubbles of the sides 0->1, 1->2, 2->3, 3->0:
    // (1-xi^2)(1-eta)/16, (1+xi)(1-eta^2)/16, (1-xi^2)(1+eta)/16, (1-xi)(1-eta^2)/16.
    const double dm[4][2] = {{-2 * xi * (1 - eta) / 16, -(1 - xi * xi) / 16},
                             {(1 - eta * eta) / 16, (1 + xi) * -2 * eta / 16},
                             {-2 * xi * (1 + eta) / 16, (1 - xi * xi) / 16},
                             {-(1 - eta * eta) / 16, (1 - xi) * -2 * eta / 16}};
    for (int i = 0; i < 4; ++i) {
        // Each side enters its two end corners with opposite signs, so equal rotations at all four
        // corners cancel and give no strain from these terms.
        const int p = (i + 3) % 4;  // side p->i is side p; side i->n is side i
        for (int d = 0; d < 2; ++d) {
            // Slots 4-7 hold the x displacement due to each corner's rotation and slots 8-11 the y
            // displacement, as derivatives in xi and eta; the Jacobian is not applied here.
            s.dN[4 + i][d] = q.dy[p] * dm[p][d] - q.dy[i] * dm[i][d];
            s.dN[8 + i][d] = -q.dx[p] * dm[p][d] + q.dx[i] * dm[i][d];
        }
    }
}

}  // namespace elements
