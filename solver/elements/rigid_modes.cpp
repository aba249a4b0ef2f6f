// Rigid-body mode tracker (see rigid_modes.h): Gram-Schmidt of each support's
// constraint rows against the stored basis. A row is a unit vector whose parts
// are all free of units, so that a squared remainder of at most 1e-12 (a
// support within a millionth of the model's size of the motions already
// held) adds nothing, whatever the model's units and size.
#include "solver/elements/rigid_modes.h"

#include <algorithm>
#include <cmath>

#include "solver/elements/element_state.h"
#include "solver/elements/properties.h"
#include "solver/frame/fatal.h"
#include "solver/frame/kernels.h"
#include "solver/frame/model.h"

namespace elements {

RigidModeBasis rigid_modes;
bool keep_tracked_supports = false;
std::vector<TrackedSupport> tracked_supports;

namespace {

void add_row(RigidModeBasis& b, double m[6]) {
    for (int r = 0; r < b.rows; ++r) {
        const double d = frame::vec6_dot(m, b.row[r]);
        for (int k = 0; k < 6; ++k) m[k] -= d * b.row[r][k];
    }
    const double q = frame::vec6_dot(m, m);
    if (q > 1e-12 && b.rows < 6) {
        const double len = std::sqrt(q);
        for (int k = 0; k < 6; ++k) b.row[b.rows][k] = m[k] / len;
        ++b.rows;
    }
    b.rigid_mode_count = 6 - b.rows;
}

}  // namespace

void rigid_modes_constrain(unsigned mask, const double* R, const float* point) {
    rigid_modes_constrain(rigid_modes, mask, R, point);
}

void rigid_modes_constrain_row(std::int32_t row, unsigned mask, const double* R, const float* point) {
    if (keep_tracked_supports) {
        TrackedSupport t;
        t.row = row;
        t.mask = mask;
        t.turned = R != nullptr;
        if (R)
            for (int k = 0; k < 9; ++k) t.R[k] = R[k];
        t.has_point = point != nullptr;
        if (point)
            for (int k = 0; k < 3; ++k) t.point[k] = point[k];
        tracked_supports.push_back(t);
    }
    rigid_modes_constrain(mask, R, point);
}

void rigid_modes_constrain(RigidModeBasis& b, unsigned mask, const double* R, const float* point) {
    if (b.rigid_mode_count == 0) return;
    // The point relative to the centre, in units of the model's size.
    double g[3] = {0, 0, 0};
    if (point)
        for (int k = 0; k < 3; ++k) g[k] = (static_cast<double>(point[k]) - b.centre[k]) / b.size;
    for (int k = 0; k < 6 && (mask >> k) != 0; ++k) {
        if (!((mask >> k) & 1u)) continue;
        // The held axis e in global axes: row k mod 3 of R. A translation
        // along e at g holds e . (t + w x g) = e . t + w . (g x e), a
        // rotation about e holds w . e. Formed in global axes, the row does
        // not depend on the handedness of the support's axes: the moment
        // arm taken in a mirrored system's own axes turns the wrong way.
        const int axis = k % 3;
        double e[3] = {0, 0, 0};
        if (R) {
            for (int i = 0; i < 3; ++i) e[i] = R[3 * axis + i];
        } else {
            e[axis] = 1.0;
        }
        double m[6] = {0, 0, 0, 0, 0, 0};
        if (k < 3) {
            for (int i = 0; i < 3; ++i) m[i] = e[i];
            const frame::Vec3 arm = frame::vec3_cross(g, e);
            for (int i = 0; i < 3; ++i) m[3 + i] = arm.v[i];
        } else {
            for (int i = 0; i < 3; ++i) m[3 + i] = e[i];
        }
        add_row(b, m);
    }
}

void rigid_modes_spring(std::int32_t node) {
    const ElementState& s = elem_state();
    const int option = elem_group_option(3);
    if (option <= 0) return;
    const int axis = (option - 1) % 3;
    unsigned mask = 0;
    if (real_constant_value(s.real_set, 0) != 0.0) mask |= 1u << axis;
    if (s.record && frame::elem_is_rotational(s.record) && real_constant_value(s.real_set, 1) != 0.0)
        mask |= 8u << axis;
    if (mask == 0) return;
    const float p[3] = {static_cast<float>(s.coords[0][0]), static_cast<float>(s.coords[0][1]),
                        static_cast<float>(s.coords[0][2])};
    if (s.coord_system > 0) {
        const frame::Mat3 r = frame::csys_rotation_at(s.coord_system, s.coords[0]);
        rigid_modes_constrain_row(node, mask, r.v, p);
    } else {
        rigid_modes_constrain_row(node, mask, nullptr, p);
    }
}

namespace {

void collinear(RigidModeBasis& rb, int node_count, const float* coords) {
    if (node_count < 2) return;
    double a[3], b[3];
    for (int k = 0; k < 3; ++k) a[k] = static_cast<double>(coords[3 + k]) - coords[k];
    for (int n = 2; n < node_count; ++n) {
        for (int k = 0; k < 3; ++k) b[k] = static_cast<double>(coords[3 * n + k]) - coords[k];
        const frame::Vec3 c = frame::vec3_cross(a, b);
        if (frame::vec3_length(c) > 1e-12 * std::fabs(frame::vec3_dot(a, b))) return;
    }
    if (frame::vec3_length(a) == 0.0) return;
    frame::vec3_normalize(a);
    // First axis a; the other rows are not read for the rotation about axis 1.
    double R[9] = {a[0], a[1], a[2], 0, 0, 0, 0, 0, 0};
    rigid_modes_constrain(rb, 8u, R, nullptr);
}

}  // namespace

void rigid_modes_collinear(int node_count, const float* coords) { collinear(rigid_modes, node_count, coords); }

void rigid_modes_init_kind(int model_kind, int node_count, const float* coords) {
    rigid_modes_init_kind(rigid_modes, model_kind, node_count, coords);
}

void rigid_modes_init_kind(RigidModeBasis& rigid_modes, int model_kind, int node_count, const float* coords) {
    rigid_modes = RigidModeBasis();
    if (node_count > 0) {
        double lo[3], hi[3];
        for (int k = 0; k < 3; ++k) lo[k] = hi[k] = coords[k];
        for (int n = 1; n < node_count; ++n)
            for (int k = 0; k < 3; ++k) {
                lo[k] = std::min(lo[k], static_cast<double>(coords[3 * n + k]));
                hi[k] = std::max(hi[k], static_cast<double>(coords[3 * n + k]));
            }
        double d2 = 0.0;
        for (int k = 0; k < 3; ++k) {
            rigid_modes.centre[k] = (lo[k] + hi[k]) / 2;
            d2 += (hi[k] - lo[k]) * (hi[k] - lo[k]);
        }
        if (d2 > 0.0) rigid_modes.size = std::sqrt(d2);
    }
    switch (model_kind) {
    case frame::kModelPlaneStress:
    case frame::kModelPlaneStrain: rigid_modes_constrain(rigid_modes, 0x1Cu, nullptr, nullptr); break;
    case frame::kModelAxisymmetric: rigid_modes_constrain(rigid_modes, 0x3Du, nullptr, nullptr); break;
    case frame::kModelSolid: collinear(rigid_modes, node_count, coords); break;
    default: break;
    }
}

void rigid_modes_init() {
    tracked_supports.clear();
    const frame::ModelState& m = frame::model;
    rigid_modes_init_kind(m.model_kind, m.node_count, m.coords.data());
}

void rigid_motion_at_point(const double* t, const double* w, const double* centre, double size, const double* p,
                           double* u) {
    double g[3];
    for (int k = 0; k < 3; ++k) g[k] = (p[k] - centre[k]) / size;
    const double c[3] = {w[1] * g[2] - w[2] * g[1], w[2] * g[0] - w[0] * g[2], w[0] * g[1] - w[1] * g[0]};
    for (int k = 0; k < 3; ++k) u[k] = t[k] + c[k];
}

void rigid_motion_at_rotation(const double* w, double size, double scale, double* r) {
    for (int k = 0; k < 3; ++k) r[k] = w[k] / (size * scale);
}

void check_enough_supports() {
    if (rigid_modes.rigid_mode_count != 0 && frame::model.springs == 0)
        frame::fatal_error("Not enough boundary conditions");
}

}  // namespace elements
