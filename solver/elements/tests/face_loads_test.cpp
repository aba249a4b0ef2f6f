// Face loads against hand-computed resultants: a normal pressure on every face
// of each solid kind sums to p x area along the inward normal and splits
// equally among the corners; plane-element edges carry thickness, radius or
// unit depth; shell surfaces and rims; beam member loads on two faces add up.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "solver/elements/face_loads.h"
#include "solver/elements/integration.h"
#include "solver/elements/tests/shell_test_support.h"
#include "solver/frame/model.h"

using namespace elements;

namespace {

using P3 = std::array<double, 3>;

P3 sub(const P3& a, const P3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
P3 cross(const P3& a, const P3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double dot(const P3& a, const P3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
double norm(const P3& a) { return std::sqrt(dot(a, a)); }

class FaceLoads : public ::testing::Test {
protected:
    void SetUp() override {
        elem_init_tables();
        frame::model.element_order = 1;
        frame::model.model_kind = -1;
        frame::model.real_constants.assign(1, frame::RealConstantSet{});
        frame::model.real_constants[0].count = 1;
        frame::model.real_constants[0].values = {0.25f};  // thickness of shells and plane stress
        structural_state().beam_member_load = BeamMemberLoad{};
    }
    void TearDown() override { frame::model.real_constants.clear(); }

    // Element of `kind` with these corners (and extra node) as the current element.
    void set_element(int kind, const std::vector<P3>& x, int extra = 0) {
        structural_test::set_current(kind, x, m_, f_, extra);
        elem_state().element_number = 7;
    }
    // Loads face f with pressure p along the inward normal; returns the face's
    // corners and fills `f` (cleared first).
    std::vector<P3> load_face(int face, double p, ElementLoadVector& f, P3& dir) {
        ElementState& s = elem_state();
        const frame::FaceRecord& fr = frame::element_kind_table[s.kind].face[face];
        std::vector<P3> pts;
        for (int k = 0; k < fr.corner_count; ++k) {
            P3 q = {s.coords[fr.corner[k]][0], s.coords[fr.corner[k]][1], s.coords[fr.corner[k]][2]};
            pts.push_back(q);
            for (int c = 0; c < 3; ++c) s.face_coords[k][c] = q[c];
        }
        s.face_nodes = s.face_nodes_with_coords = fr.corner_count;
        double d[3];
        face_pressure_normal(face, d);
        dir = {d[0], d[1], d[2]};
        for (double& v : d) v *= p;
        f = ElementLoadVector{};
        switch (s.kind) {
        case frame::kKindTetra: elem_tetra_pressure_load(&f, d); break;
        case frame::kKindHexa: elem_hexa_pressure_load(&f, d); break;
        case frame::kKindWedge: elem_wedge_pressure_load(face, &f, d); break;
        case frame::kKindPlaneTri:
        case frame::kKindPlaneQuad: elem_plane_edge_load(&f, d); break;
        case frame::kKindShellTri: elem_shelltri_pressure_load(face, &f, d); break;
        case frame::kKindShellQuad: elem_shellquad_pressure_load(face, &f, d); break;
        default: ADD_FAILURE() << "kind " << s.kind;
        }
        return pts;
    }
    ElementMatrix m_;
    ElementLoadVector f_;
    P3 centroid() const {
        const ElementState& s = elem_state();
        const int c = frame::element_kind_table[s.kind].corners;
        P3 m = {0, 0, 0};
        for (int k = 0; k < c; ++k)
            for (int i = 0; i < 3; ++i) m[i] += s.coords[k][i] / c;
        return m;
    }
};

// Affine images of the reference shapes: all faces are planar (triangles or
// parallelograms), so their areas and normals are plain cross products.
P3 affine(const P3& p) {
    return {1.0 + 2.0 * p[0] + 0.3 * p[1] + 0.1 * p[2], -0.5 + 0.2 * p[0] + 1.5 * p[1] - 0.4 * p[2],
            0.7 + 0.1 * p[0] + 0.25 * p[1] + 1.2 * p[2]};
}

TEST_F(FaceLoads, SolidFacePressureSumsToPressureTimesAreaAlongInwardNormal) {
    struct Case {
        const char* name;
        int kind;
        std::vector<P3> ref;
    };
    const Case cases[] = {
        {"tetrahedron", frame::kKindTetra, {{{0, 0, 0}}, {{1, 0, 0}}, {{0, 1, 0}}, {{0, 0, 1}}}},
        {"hexahedron",
         frame::kKindHexa,
         {{{0, 0, 0}}, {{1, 0, 0}}, {{1, 1, 0}}, {{0, 1, 0}}, {{0, 0, 1}}, {{1, 0, 1}}, {{1, 1, 1}}, {{0, 1, 1}}}},
        {"wedge", frame::kKindWedge, {{{0, 0, 0}}, {{1, 0, 0}}, {{0, 1, 0}}, {{0, 0, 1}}, {{1, 0, 1}}, {{0, 1, 1}}}},
    };
    const double p = 3.5;
    for (const auto& c : cases) {
        std::vector<P3> x;
        for (const auto& r : c.ref) x.push_back(affine(r));
        set_element(c.kind, x);
        const P3 ec = centroid();
        for (int face = 0; face < frame::element_kind_table[c.kind].faces; ++face) {
            SCOPED_TRACE(std::string(c.name) + " face " + std::to_string(face));
            ElementLoadVector f;
            P3 dir;
            std::vector<P3> pts = load_face(face, p, f, dir);
            const size_t n = pts.size();
            // Area and unit normal by hand: triangle or parallelogram.
            P3 nrm = cross(sub(pts[1], pts[0]), sub(pts[n - 1], pts[0]));
            const double area = n == 3 ? 0.5 * norm(nrm) : norm(nrm);
            P3 fc = {0, 0, 0};
            for (const auto& q : pts)
                for (int i = 0; i < 3; ++i) fc[i] += q[i] / n;
            if (dot(nrm, sub(ec, fc)) < 0)
                for (double& v : nrm) v = -v;
            const double ln = norm(nrm);
            for (int i = 0; i < 3; ++i) EXPECT_NEAR(dir[i], nrm[i] / ln, 1e-12) << "inward normal";
            for (size_t k = 0; k < n; ++k)
                for (int i = 0; i < 3; ++i) EXPECT_NEAR(f.load[k][i], p * area / n * dir[i], 1e-12) << "corner " << k;
        }
    }
}

TEST_F(FaceLoads, PlaneEdgeLoadCarriesThicknessRadiusOrUnitDepth) {
    // Quadrilateral in the XY plane (x is the radius in axisymmetric models).
    const std::vector<P3> x = {{{1, 0, 0}}, {{3, 0.5, 0}}, {{2.5, 2, 0}}, {{1.2, 1.5, 0}}};
    const double p = 2.0, t = 0.25;
    struct Case {
        const char* name;
        int model_kind;
    };
    const Case cases[] = {{"plane stress", 0}, {"axisymmetric", 1}, {"plane strain", 2}};
    for (const auto& c : cases) {
        frame::model.model_kind = c.model_kind;
        set_element(frame::kKindPlaneQuad, x);
        for (int face = 0; face < 4; ++face) {
            SCOPED_TRACE(std::string(c.name) + " face " + std::to_string(face));
            ElementLoadVector f;
            P3 dir;
            std::vector<P3> pts = load_face(face, p, f, dir);
            const P3 e = sub(pts[1], pts[0]);
            const double len = norm(e);
            const double scale = c.model_kind == 0 ? t : c.model_kind == 1 ? (pts[0][0] + pts[1][0]) / 2 : 1.0;
            // In the plane, normal to the edge, towards the element.
            EXPECT_NEAR(dot(dir, e), 0.0, 1e-12);
            EXPECT_NEAR(dir[2], 0.0, 1e-12);
            P3 mid = {(pts[0][0] + pts[1][0]) / 2, (pts[0][1] + pts[1][1]) / 2, 0};
            EXPECT_GT(dot(dir, sub(centroid(), mid)), 0.0);
            for (int i = 0; i < 3; ++i) EXPECT_NEAR(f.load[0][i] + f.load[1][i], p * len * scale * dir[i], 1e-12);
        }
    }
}

TEST_F(FaceLoads, ShellSurfaceAndRimLoads) {
    const double p = 1.5, t = 0.25;
    // A triangle and a planar quadrilateral in a tilted plane.
    const std::vector<P3> tri = {{{0, 0, 0}}, {{2, 0, 1}}, {{0.5, 1.5, 0.25}}};
    const P3 a = {2, 0, 1}, b = {0.5, 1.5, 0.25};
    const std::vector<P3> quad = {{{0, 0, 0}}, a, {{a[0] + b[0], a[1] + b[1], a[2] + b[2]}}, b};
    for (int kind : {frame::kKindShellTri, frame::kKindShellQuad}) {
        const auto& x = kind == frame::kKindShellTri ? tri : quad;
        set_element(kind, x);
        const P3 n = cross(sub(x[1], x[0]), sub(x[2], x[1]));
        const double ln = norm(n);
        const double area = kind == frame::kKindShellTri ? ln / 2 : norm(cross(a, b));
        for (int face = 0; face < 6; ++face) {
            SCOPED_TRACE((kind == frame::kKindShellTri ? "triangle face " : "quad face ") + std::to_string(face));
            ElementLoadVector f;
            P3 dir;
            std::vector<P3> pts = load_face(face, p, f, dir);
            P3 sum = {0, 0, 0};
            for (size_t k = 0; k < pts.size(); ++k)
                for (int i = 0; i < 3; ++i) sum[i] += f.load[2 * k][i];
            if (face >= 4) {
                // Face 4 (corners in element order) is pushed along -n, face 5 along +n.
                const double sgn = face == 4 ? -1.0 : 1.0;
                for (int i = 0; i < 3; ++i) {
                    EXPECT_NEAR(dir[i], sgn * n[i] / ln, 1e-12);
                    EXPECT_NEAR(sum[i], p * area * dir[i], 1e-12);
                }
                continue;
            }
            const P3 e = sub(pts[1], pts[0]);
            const double len = norm(e);
            EXPECT_NEAR(dot(dir, e), 0.0, 1e-12);
            EXPECT_NEAR(dot(dir, n), 0.0, 1e-12);
            P3 mid = {(pts[0][0] + pts[1][0]) / 2, (pts[0][1] + pts[1][1]) / 2, (pts[0][2] + pts[1][2]) / 2};
            EXPECT_GT(dot(dir, sub(centroid(), mid)), 0.0);
            for (int i = 0; i < 3; ++i) EXPECT_NEAR(sum[i], p * len * t * dir[i], 1e-12);
            // Rim moments: none on the triangle; on the quadrilateral an in-plane
            // load gives end moments +-q L^2 t / 12 about the element normal.
            const double m = kind == frame::kKindShellTri ? 0.0 : p * len * len * t / 12.0;
            for (int i = 0; i < 3; ++i) {
                EXPECT_NEAR(f.load[1][i], m * n[i] / ln, 1e-12);
                EXPECT_NEAR(f.load[3][i], -m * n[i] / ln, 1e-12);
            }
        }
    }
}

TEST_F(FaceLoads, ShellQuadRimLoadAcrossThePlaneGivesBendingEndMoments) {
    // Unit square in XY; rim 0 (corners 0, 1 along +X) loaded along +Z: the edge
    // acts as a member of section t, end moments about the edge's in-plane
    // normal Y: end 0 -q L^2 t / 12, end 1 the opposite.
    set_element(frame::kKindShellQuad, {{{0, 0, 0}}, {{1, 0, 0}}, {{1, 1, 0}}, {{0, 1, 0}}});
    ElementState& s = elem_state();
    for (int k = 0; k < 2; ++k)
        for (int c = 0; c < 3; ++c) s.face_coords[k][c] = s.coords[k][c];
    s.face_nodes = s.face_nodes_with_coords = 2;
    const double q = 4.0, t = 0.25;
    const double d[3] = {0, 0, q};
    ElementLoadVector f{};
    elem_shellquad_pressure_load(0, &f, d);
    EXPECT_NEAR(f.load[0][2], q * t / 2, 1e-12);
    EXPECT_NEAR(f.load[2][2], q * t / 2, 1e-12);
    EXPECT_NEAR(f.load[1][1], -q * t / 12, 1e-12);
    EXPECT_NEAR(f.load[3][1], q * t / 12, 1e-12);
    EXPECT_NEAR(f.load[1][0], 0.0, 1e-12);
    EXPECT_NEAR(f.load[1][2], 0.0, 1e-12);
}

TEST_F(FaceLoads, BeamMemberLoadsOnTwoFacesAddUp) {
    // Beam along X of length 2 with its orientation node on +Y: local axes are
    // the global ones. Face 0 normal load p0 acts along -y, face 1 p1 along +z.
    const double len = 2.0, p0 = 3.0, p1 = 5.0;
    set_element(frame::kKindBeam, {{{0, 0, 0}}, {{len, 0, 0}}, {{0, 1, 0}}}, 1);
    ElementLoadVector f{};
    const double d0[3] = {p0, 0, 0}, d1[3] = {p1, 0, 0};
    elem_beam_distributed_load(0, &f, d0, 1);
    elem_beam_distributed_load(1, &f, d1, 1);
    const BeamMemberLoad& bm = structural_state().beam_member_load;
    EXPECT_EQ(bm.present, 1);
    EXPECT_NEAR(bm.force0[1], -p0 * len / 2, 1e-12);
    EXPECT_NEAR(bm.force0[2], p1 * len / 2, 1e-12);
    EXPECT_NEAR(bm.moment_z0, -p0 * len * len / 12, 1e-12);
    EXPECT_NEAR(bm.moment_y0, -p1 * len * len / 12, 1e-12);
    // Nodal loads: forces at both ends, fixed-end moments of opposite sign.
    for (int end : {0, 1}) {
        const double sgn = end == 0 ? 1.0 : -1.0;
        EXPECT_NEAR(f.load[2 * end][1], -p0 * len / 2, 1e-12);
        EXPECT_NEAR(f.load[2 * end][2], p1 * len / 2, 1e-12);
        EXPECT_NEAR(f.load[2 * end + 1][2], sgn * -p0 * len * len / 12, 1e-12);
        EXPECT_NEAR(f.load[2 * end + 1][1], sgn * -p1 * len * len / 12, 1e-12);
    }
}

TEST_F(FaceLoads, BeamNormalLoadOnAFifthFaceIsRefused) {
    set_element(frame::kKindBeam, {{{0, 0, 0}}, {{2, 0, 0}}, {{0, 1, 0}}}, 1);
    ElementLoadVector f{};
    const double d[3] = {1, 0, 0};
    EXPECT_EXIT(elem_beam_distributed_load(4, &f, d, 1), ::testing::ExitedWithCode(1),
                "Pressure is applied to the wrong face number");
}

}  // namespace
