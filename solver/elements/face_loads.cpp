// Consistent nodal loads of pressures on solid faces, edge loads on plane and
// shell elements, surface loads on shells and member loads on beams, and the
// inward direction of normal loads. Reads the face work area of ElementState.
#include "solver/elements/face_loads.h"

#include <cmath>

#include "solver/elements/beam_core.h"
#include "solver/elements/properties.h"
#include "solver/elements/shape.h"
#include "solver/frame/fatal.h"
#include "solver/frame/model.h"

namespace elements {

namespace {

// The output must not overlap an input: c[0] is stored before a[0] and b[0] are read for the other
// components.
void cross(const double* a, const double* b, double* c) {
    c[0] = a[1] * b[2] - a[2] * b[1];
    c[1] = a[2] * b[0] - a[0] * b[2];
    c[2] = a[0] * b[1] - a[1] * b[0];
}
double dot(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Gauss row of the run's interpolation order (order + 1 points).
int gauss_row() {
    const int order = frame::model.element_order;
    // Row n-1 holds the n-point rule, so row 2 means three points, and loops up to and including
    // the row visit them all.
    return order >= 2 ? 2 : 1;
}

// Unit normal (x[c-2] - x[0]) x (x[c-1] - x[1]) of the current element's c
// corners (the plane of a shell or plane element).
void element_normal(double* n) {
    const ElementState& s = elem_state();
    // With three corners a and b are two sides, with four the two diagonals. The product keeps its
    // length, twice the area of a flat element, so callers normalise what they derive from it.
    const int c = frame::element_kind_table[s.kind].corners;
    double a[3], b[3];
    for (int i = 0; i < 3; ++i) {
        a[i] = s.coords[c - 2][i] - s.coords[0][i];
        b[i] = s.coords[c - 1][i] - s.coords[1][i];
    }
    cross(a, b, n);
}

// Adds f N_k d to the load of every face node at the current point.
void add_point_load(ElementLoadVector* f, const double* d, double w) {
    const ElementState& s = elem_state();
    const ShapeValues& sv = elements_state().shape;
    // Loads go to consecutive slots k, which suits elements whose block-nodes are all
    // translations; shells, with rotations in the odd slots, place their loads themselves.
    for (int k = 0; k < s.face_nodes; ++k)
        for (int i = 0; i < 3; ++i) f->load[k][i] += w * sv.N[k] * d[i];
}

void tri_face_rule(ElementLoadVector* f, const double* d) {
    const double w = elements_state().constants.inv_sqrt3;
    for (int k = 0; k < 3; ++k) {
        shape_tri_gauss(1, k);
        add_point_load(f, d, face_jacobian() * w);
    }
}

void quad_face_rule(ElementLoadVector* f, const double* d) {
    const GaussTable& g = elements_state().gauss;
    const int row = gauss_row();
    for (int i = 0; i <= row; ++i)
        for (int j = 0; j <= row; ++j) {
            // The shape routine has to run first at each point: face_jacobian reads the
            // derivatives and add_point_load the values it leaves in the shared state. Row 1 gives
            // 4 points on the face, row 2 gives 9.
            shape_quad(1, g.gauss_points[row][i], g.gauss_points[row][j]);
            add_point_load(f, d, face_jacobian() * g.gauss_weights[row][i] * g.gauss_weights[row][j]);
        }
}

double thickness_constant() { return real_constant_value(elem_state().real_set, 0); }

}  // namespace

double face_jacobian() {
    const ElementState& s = elem_state();
    const ShapeValues& sv = elements_state().shape;
    double t1[3] = {0, 0, 0}, t2[3] = {0, 0, 0}, n[3];
    for (int k = 0; k < s.face_nodes_with_coords; ++k)
        for (int i = 0; i < 3; ++i) {
            t1[i] += s.face_coords[k][i] * sv.dN[k][0];
            t2[i] += s.face_coords[k][i] * sv.dN[k][1];
        }
    // The length of this product is the face's area per unit of reference area. It is checked
    // against the element's size squared, so a collapsed face ends the run instead of quietly
    // adding no load.
    cross(t1, t2, n);
    const double j = std::sqrt(dot(n, n));
    elem_check_measure(j, 2);
    return j;
}

double edge_jacobian() {
    const ElementState& s = elem_state();
    const ShapeValues& sv = elements_state().shape;
    double t[3] = {0, 0, 0};
    for (int k = 0; k < s.face_nodes_with_coords; ++k)
        for (int i = 0; i < 3; ++i) t[i] += s.face_coords[k][i] * sv.dN[k][0];
    const double j = std::sqrt(dot(t, t));
    elem_check_measure(j, 1);
    return j;
}

double tri_face_area(const double (*x)[3]) {
    double a[3], b[3], n[3];
    // Two successive sides span the triangle: corners (0,0,0), (3,0,0), (3,4,0) give a = (3,0,0),
    // b = (0,4,0), a product of length 12 and an area of 6.
    for (int i = 0; i < 3; ++i) a[i] = x[1][i] - x[0][i], b[i] = x[2][i] - x[1][i];
    cross(a, b, n);
    return 0.5 * std::sqrt(dot(n, n));
}

// Normalises e in place, so a caller that needs the edge length takes it beforehand. The rows of r
// are the edge, the in-plane direction n x e and the normal: r times a global vector gives local
// components, its transpose goes back.
void shellquad_edge_frame(double* e, double* r) {
    const double l = std::sqrt(dot(e, e));
    if (l == 0.0) elem_error_degenerate();
    for (int i = 0; i < 3; ++i) e[i] /= l;
    double n[3];
    element_normal(n);
    const double ln = std::sqrt(dot(n, n));
    if (ln == 0.0) elem_error_degenerate();
    for (int i = 0; i < 3; ++i) n[i] /= ln;
    double y[3];
    cross(n, e, y);
    for (int i = 0; i < 3; ++i) r[i] = e[i], r[3 + i] = y[i], r[6 + i] = n[i];
}

void face_pressure_normal(int face, double* d) {
    const ElementState& s = elem_state();
    const frame::ElementKindEntry& ke = frame::element_kind_table[s.kind];
    // Kinds from the beam on get no geometric normal: d[0] = 1 is a unit pressure, which the beam
    // routine reads as p and turns into a local direction by face number.
    if (s.kind >= static_cast<int>(frame::kKindBeam)) {
        d[0] = 1.0, d[1] = d[2] = 0.0;
        return;
    }
    const frame::FaceRecord& fr = ke.face[face];
    const int c = fr.corner_count;
    double ec[3] = {0, 0, 0}, fc[3] = {0, 0, 0};
    for (int k = 0; k < ke.corners; ++k)
        for (int i = 0; i < 3; ++i) ec[i] += s.coords[k][i] / ke.corners;
    for (int k = 0; k < c; ++k)
        for (int i = 0; i < 3; ++i) fc[i] += s.coords[fr.corner[k]][i] / c;
    const bool shell = s.kind == frame::kKindShellTri || s.kind == frame::kKindShellQuad;
    if (c >= 3) {
        // Winding normal of the face: (p[c-2] - p0) x (p[c-1] - p1).
        double a[3], b[3];
        for (int i = 0; i < 3; ++i) {
            a[i] = s.coords[fr.corner[c - 2]][i] - s.coords[fr.corner[0]][i];
            b[i] = s.coords[fr.corner[c - 1]][i] - s.coords[fr.corner[1]][i];
        }
        cross(a, b, d);
        // The centroid test for solids cannot serve here: a shell's surface is centred on the
        // element's own centroid, so the inward vector would vanish and only the winding can give
        // the sign.
        if (shell) {
            // A shell surface is pushed against its own outward (winding) normal.
            for (int i = 0; i < 3; ++i) d[i] = -d[i];
        } else {
            // Solid: turn the normal towards the element's centroid.
            double to_in[3] = {ec[0] - fc[0], ec[1] - fc[1], ec[2] - fc[2]};
            // For the top face of a unit cube, wound to give (0,0,2), to_in is (0,0,-0.5); the
            // product is -1, so d turns to (0,0,-2) and is scaled to (0,0,-1) below.
            if (dot(d, to_in) < 0.0)
                for (int i = 0; i < 3; ++i) d[i] = -d[i];
        }
    } else {
        // An edge of a plane or shell element: in the element's plane, normal to
        // the edge, towards the element.
        double n[3], e[3];
        element_normal(n);
        for (int i = 0; i < 3; ++i) e[i] = s.coords[fr.corner[1]][i] - s.coords[fr.corner[0]][i];
        // The sign of n x e depends on which way the edge runs, hence the same centroid test as
        // for solids.
        cross(n, e, d);
        double to_in[3] = {ec[0] - fc[0], ec[1] - fc[1], ec[2] - fc[2]};
        if (dot(d, to_in) < 0.0)
            for (int i = 0; i < 3; ++i) d[i] = -d[i];
    }
    const double l = std::sqrt(dot(d, d));
    if (l == 0.0) elem_error_degenerate();
    for (int i = 0; i < 3; ++i) d[i] /= l;
}

// The face work area must already hold this face. Here and in the routines below d is not
// normalised, so it carries the load's size as well as its direction.
void elem_tetra_pressure_load(ElementLoadVector* f, const double* d) { tri_face_rule(f, d); }

void elem_hexa_pressure_load(ElementLoadVector* f, const double* d) { quad_face_rule(f, d); }

void elem_wedge_pressure_load(int face, ElementLoadVector* f, const double* d) {
    if (face < 4)
        quad_face_rule(f, d);
    else
        tri_face_rule(f, d);
}

void elem_plane_edge_load(ElementLoadVector* f, const double* d) {
    const ElementState& s = elem_state();
    const GaussTable& g = elements_state().gauss;
    const ShapeValues& sv = elements_state().shape;
    const int row = gauss_row();
    const int kind = frame::model.model_kind;
    const double t = kind == 0 ? thickness_constant() : 1.0;
    for (int i = 0; i <= row; ++i) {
        shape_line(g.gauss_points[row][i]);
        double w = g.gauss_weights[row][i] * edge_jacobian();
        if (kind == 1) {
            double r = 0.0;  // radius at the point
            for (int k = 0; k < s.face_nodes_with_coords; ++k) r += sv.N[k] * s.face_coords[k][0];
            // Weighting by the radius without a factor 2 pi makes this the load per radian; the
            // thickness is not used for this model kind.
            w *= r;
        } else {
            w *= t;
        }
        add_point_load(f, d, w);
    }
}

void elem_shelltri_pressure_load(int face, ElementLoadVector* f, const double* d) {
    const ElementState& s = elem_state();
    if (face >= 4) {
        const double a = tri_face_area(s.face_coords);
        // The total force, area times d, is split equally among the corners. Slot 2k holds the
        // translations of node k; the rotation slots 2k+1 get nothing.
        for (int k = 0; k < 3; ++k)
            for (int i = 0; i < 3; ++i) f->load[2 * k][i] += d[i] * a / 3.0;
        return;
    }
    double e[3];
    for (int i = 0; i < 3; ++i) e[i] = s.face_coords[1][i] - s.face_coords[0][i];
    const double l = std::sqrt(dot(e, e)), t = thickness_constant();
    for (int i = 0; i < 3; ++i) {
        // Half the edge's force goes to each end: length 2, thickness 0.1 and a load of 5 give 2 x
        // 0.1 x 5 / 2 = 0.5 per node.
        f->load[0][i] += d[i] * l * t / 2.0;
        f->load[2][i] += d[i] * l * t / 2.0;
    }
}

void elem_shellquad_pressure_load(int face, ElementLoadVector* f, const double* d) {
    const ElementState& s = elem_state();
    if (face >= 4) {
        const GaussTable& g = elements_state().gauss;
        const ShapeValues& sv = elements_state().shape;
        // Collected per node first, since the shell's translations sit in the even slots. The rule
        // stays at 2 x 2 points whatever the run's interpolation order.
        double tmp[4][3] = {};
        for (int i = 0; i < 2; ++i)
            for (int j = 0; j < 2; ++j) {
                shape_quad(1, g.gauss_points[1][i], g.gauss_points[1][j]);
                const double w = face_jacobian() * g.gauss_weights[1][i] * g.gauss_weights[1][j];
                for (int k = 0; k < 4; ++k)
                    for (int c = 0; c < 3; ++c) tmp[k][c] += w * sv.N[k] * d[c];
            }
        for (int k = 0; k < 4; ++k)
            for (int c = 0; c < 3; ++c) f->load[2 * k][c] += tmp[k][c];
        return;
    }
    const double t = thickness_constant();
    double e[3];
    for (int i = 0; i < 3; ++i) e[i] = s.face_coords[1][i] - s.face_coords[0][i];
    // Taken before shellquad_edge_frame, which scales e to unit length.
    const double l = std::sqrt(dot(e, e));
    for (int i = 0; i < 3; ++i) {
        f->load[0][i] += d[i] * l * t / 2.0;
        f->load[2][i] += d[i] * l * t / 2.0;
    }
    double r[9];
    shellquad_edge_frame(e, r);
    double q[3];
    for (int i = 0; i < 3; ++i) q[i] = r[3 * i] * d[0] + r[3 * i + 1] * d[1] + r[3 * i + 2] * d[2];
    // Fixed-end moments of the edge as a member of section t under q.
    const double c = l * l * t / 12.0;
    // A load along local y bends the edge about the normal, one along the normal bends it about
    // local y, with opposite signs at the two ends. With l = 2, t = 0.5 and q[1] = 6, c is 1/6 and
    // the moments about the normal are +1 and -1.
    const double m0[3] = {0.0, -q[2] * c, q[1] * c};
    const double m1[3] = {0.0, q[2] * c, -q[1] * c};
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k) {
            // Indexing r by column applies its transpose, turning the local moments into global
            // ones for the rotation slots of the edge's two nodes.
            f->load[1][i] += r[3 * k + i] * m0[k];
            f->load[3][i] += r[3 * k + i] * m1[k];
        }
}

void elem_beam_distributed_load(int face, ElementLoadVector* f, const double* d, int normal) {
    double r[9];
    const double len = beam_local_axes(elem_state().coords, r);
    double q[3] = {0.0, 0.0, 0.0};
    if (!normal) {
        for (int i = 0; i < 3; ++i) q[i] = r[3 * i] * d[0] + r[3 * i + 1] * d[1] + r[3 * i + 2] * d[2];
    } else {
        // Only d[0] counts for a normal load. Faces 0 and 2 act in opposite senses along local y,
        // faces 1 and 3 along local z: p = 3 on face 0 gives q = (0,-3,0).
        const double p = d[0];
        switch (face) {
        case 0: q[1] = -p; break;
        case 1: q[2] = p; break;
        case 2: q[1] = p; break;
        case 3: q[2] = -p; break;
        default: frame::fatal_error("Pressure is applied to the wrong face number");
        }
    }
    double loc[4][3];
    beam_member_load_local(len, q, loc);
    // Every loaded face adds its share, so that recovery sees all of them.
    BeamMemberLoad& bm = structural_state().beam_member_load;
    bm.present = 1;
    // The record keeps the first end's force and moments in local axes, before the rotation to
    // global below. It is only added to here, so it has to be cleared before another beam's first
    // load.
    bm.moment_z0 += loc[1][2];
    bm.moment_y0 += loc[1][1];
    for (int i = 0; i < 3; ++i) bm.force0[i] += loc[0][i];
    // Rows 0 and 1 of loc are the first end's force and moment, rows 2 and 3 the second end's,
    // matching the block-node order of the load vector.
    for (int e = 0; e < 4; ++e)
        for (int i = 0; i < 3; ++i)
            for (int k = 0; k < 3; ++k) f->load[e][i] += r[3 * k + i] * loc[e][k];
}

}  // namespace elements
