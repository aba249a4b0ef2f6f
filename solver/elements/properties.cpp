// Material fetch, elastic constants, real constants, beam sections and end
// releases, local frames of shells, beams and trusses, and body loads. They read
// the current element from ElementState and the property tables of the model.
#include "solver/elements/properties.h"

#include <cmath>
#include <cstdlib>

#include "solver/elements/beam_core.h"
#include "solver/frame/fatal.h"

namespace elements {

namespace {

using frame::model;

// The range check has to come before the cast: a negative index turned into std::size_t would
// become a huge subscript.
const frame::MaterialSet& element_material_set() {
    elem_check_material();
    return model.materials[static_cast<std::size_t>(elem_state().material)];
}

// Gates the density read in material_fetch, so a model without these loads may leave the density
// undefined.
bool body_loads_on() { return model.load_case.gravity_on != 0 || model.load_case.rotation_on != 0; }

// E and nu at T with the isotropy checks shared by both fetches.
void fetch_elastic(const frame::MaterialSet& m, double T) {
    // The result is written to the process-wide ElementMaterial, where the elastic constant
    // routines pick it up. The set number is kept 1-based for messages, while the index into the
    // model is 0-based.
    ElementMaterial& mat = elements_state().material;
    const int set = elem_state().material + 1;
    mat.E = material_value_at_temperature(m.triplet[0], T);
    // Written as a negated comparison so that a NaN from the curve is refused as well as zero and
    // negative values.
    if (!(mat.E > 0.0)) frame::fatal_error("Zero or negative Young modulus in material set %d", set);
    mat.nu = material_value_at_temperature(m.triplet[3], T);
    // The value 0.5 itself is excluded because elastic_constants_3d divides by 1 - 2 nu.
    if (mat.nu < 0.0 || !(mat.nu < 0.5))
        frame::fatal_error("Invalid Poisson's ratio (%.5g) in material set %d", mat.nu, set);
    // The three moduli and three ratios are compared exactly, without tolerance, after their
    // curves have been applied. Directions may use different curves as long as they agree at T;
    // equal base values with curves that differ at T are refused.
    if (material_value_at_temperature(m.triplet[1], T) != mat.E ||
        material_value_at_temperature(m.triplet[2], T) != mat.E ||
        material_value_at_temperature(m.triplet[4], T) != mat.nu ||
        material_value_at_temperature(m.triplet[5], T) != mat.nu)
        frame::fatal_error("Orthotropic material properties are not supported");
}

// Section values that need no length: A, inertias, depths, J, r_t, t1, t2.
void section_from_constants(BeamSection& s) {
    // Short constant sets are accepted: real_constant_value gives 0 for an entry beyond the count,
    // and the tests below read 0 as "not given" and derive a value from A where they can.
    const ElementState& e = elem_state();
    const int set = e.real_set;
    s.A = real_constant_value(set, 0);
    if (!(s.A > 0.0)) frame::fatal_error("Zero or negative cross-sectional area for element %d", e.element_number);
    s.I1 = real_constant_value(set, 1);
    s.I2 = real_constant_value(set, 2);
    // With neither inertia given, the section is taken as a solid circle: I = A^2 / (4 pi), so A =
    // 4 gives about 1.273. If just one is given nothing is derived, and the next test stops the
    // run.
    if (!(s.I1 > 0.0) && !(s.I2 > 0.0)) s.I1 = s.I2 = s.A * s.A * 0.07957747154594767;
    if (!(s.I1 > 0.0) || !(s.I2 > 0.0))
        frame::fatal_error("Zero or negative moment of inertia for element %d", e.element_number);
    s.J = real_constant_value(set, 7);
    // The torsion constant defaults to the polar moment I1 + I2, so this has to follow the inertia
    // defaults.
    if (s.J == 0.0) s.J = s.I1 + s.I2;
    s.r_t = real_constant_value(set, 13);
    // The default is the radius of the circle of area A, sqrt(A / pi).
    if (s.r_t == 0.0) s.r_t = std::sqrt(s.A * 0.3183098861837907);
    s.d1 = real_constant_value(set, 3);
    s.d2 = real_constant_value(set, 4);
    // One known depth gives the other from an ellipse of the same area, A = pi d1 d2 / 4: A =
    // 3.1416 with d1 = 4 gives d2 = 1. With neither known, both become the diameter of the circle
    // of area A.
    if (s.d1 > 0.0 && !(s.d2 > 0.0)) {
        s.d2 = 1.2732395447351628 * s.A / s.d1;
    } else if (s.d2 > 0.0 && !(s.d1 > 0.0)) {
        s.d1 = 1.2732395447351628 * s.A / s.d2;
    } else if (!(s.d1 > 0.0) && !(s.d2 > 0.0)) {
        s.d1 = s.d2 = 2.0 * std::sqrt(s.A * 0.3183098861837907);
    }
    // Both stay zero without thermal loads. The symmetry test in beam_local_axes then sees them as
    // equal and does not demand an orientation angle on their account.
    s.t1 = s.t2 = 0.0;
    if (model.thermal_loads) {
        s.t1 = real_constant_value(set, 10);
        s.t2 = real_constant_value(set, 11);
    }
}

[[noreturn]] void improper_releases() {
    frame::fatal_error("Improper end releases on beam (element %d)", elem_state().element_number);
}

// Subtracts s w_j a from the load of every element node j at entry stride*j.
void subtract_body_load(ElementLoadVector* loads, double s, bool shape, int stride) {
    // The acceleration is evaluated once, at the current point, and applied to all the nodes. The
    // load is its negative, the inertia force; gravity enters the acceleration with a minus sign
    // and so comes out as a load along gravity.
    const frame::Vec3 a = body_acceleration();
    const ElementState& e = elem_state();
    const double* N = elements_state().shape.N;
    for (int j = 0; j < e.element_nodes; ++j) {
        // The shape form reads the N of the current point, so the matching shape routine must run
        // first.
        const double f = shape ? s * N[j] : s;
        for (int c = 0; c < 3; ++c) loads->load[stride * j][c] -= f * a[c];
    }
}

// Acceleration at point p (rotation terms, minus gravity).
frame::Vec3 acceleration_at(const double* p) {
    using namespace frame;
    const LoadCase& lc = model.load_case;
    Vec3 a{{0, 0, 0}};
    // Two rotations are superposed: w and alpha act about the origin, om and omd about the point
    // vec[5]. For w = (0, 0, 2) and p = (3, 0, 0), w x p is (0, 6, 0) and w x (w x p) is (-12, 0,
    // 0), towards the axis; the callers' subtraction turns it into an outward load.
    if (lc.rotation_on) {
        const double* w = lc.vec[1];
        const double* alpha = lc.vec[2];
        const double* om = lc.vec[3];
        const double* omd = lc.vec[4];
        const Vec3 d = vec3_sub(p, lc.vec[5]);
        const Vec3 wp = vec3_cross(w, p);
        vec3_add_inplace(a, vec3_cross(w, wp));
        vec3_add_inplace(a, vec3_cross(alpha, p));
        vec3_add_inplace(a, vec3_cross(om, vec3_cross(om, d)));
        vec3_add_inplace(a, vec3_cross(omd, d));
        // The Coriolis term couples the two rotations, using the velocity that w gives the point.
        vec3_add_inplace(a, vec3_scale(vec3_cross(om, wp), 2.0));
    }
    if (lc.gravity_on) vec3_sub_inplace(a, lc.vec[0]);
    return a;
}

}  // namespace

double material_value_at_temperature(const frame::MaterialTriplet& triplet, double T) {
    const double v = triplet.value;
    // A negative index means no curve. An index past the table is fatal even when the value is 0,
    // because that test comes before the zero shortcut.
    if (triplet.curve < 0) return v;
    if (triplet.curve >= static_cast<int>(model.curves.size()))
        frame::fatal_error("Temperature curve %d is not defined", triplet.curve + 1);
    if (v == 0.0) return v;
    // The curve is a factor on the value, not a replacement: 200 with a curve value of 0.9 gives
    // 180.
    return v * frame::curve_eval(model.curves[static_cast<std::size_t>(triplet.curve)], T);
}

void material_fetch(double T) {
    const frame::MaterialSet& m = element_material_set();
    fetch_elastic(m, T);
    // Expansion and density are written only under their load conditions. Otherwise they keep what
    // an earlier fetch left in the shared record, so readers must test the same conditions.
    ElementMaterial& mat = elements_state().material;
    if (model.thermal_loads)
        for (int c = 0; c < 3; ++c) mat.alpha[c] = material_value_at_temperature(m.triplet[9 + c], T);
    if (body_loads_on()) mat.density = material_value_at_temperature(m.triplet[12], T);
}

void material_fetch_density(double T) {
    const frame::MaterialSet& m = element_material_set();
    fetch_elastic(m, T);
    ElementMaterial& mat = elements_state().material;
    mat.density = material_value_at_temperature(m.triplet[12], T);
    const int kind = elem_state().kind;
    if (!(mat.density > 0.0) && kind != frame::kKindBeam && kind != frame::kKindTruss)
        frame::fatal_error("Zero or negative density in material set %d", elem_state().material + 1);
}

double real_constant_value(int set, int k) {
    double v;
    real_constant_lookup(&v, set, k);
    return v;
}

int real_constant_lookup(double* out, int set, int k) {
    // A set that is out of range or empty is fatal, unlike a missing entry in a valid set, which
    // reads as 0.
    if (set < 0 || set >= static_cast<int>(model.real_constants.size()) ||
        model.real_constants[static_cast<std::size_t>(set)].count < 1)
        frame::fatal_error("Real constant set %d is not defined", set + 1);
    const frame::RealConstantSet& rc = model.real_constants[static_cast<std::size_t>(set)];
    // Both the declared count and the stored length bound k, so a set with fewer stored values
    // than its count is not read past its end.
    if (k < 0 || k >= rc.count || k >= static_cast<int>(rc.values.size())) {
        *out = 0.0;
        return 0;
    }
    *out = rc.values[static_cast<std::size_t>(k)];
    return 1;
}

// Needs a material fetch first. E = 100 and nu = 0.25 give G = 40, c1 = 120 and c2 = 40, which
// keeps c1 - c2 = 2G.
void elastic_constants_3d(double& G, double& c1, double& c2) {
    const ElementMaterial& m = elements_state().material;
    const double E = m.E, nu = m.nu;
    G = E / (2.0 * (1.0 + nu));
    c1 = (1.0 - nu) * E / ((1.0 + nu) * (1.0 - 2.0 * nu));
    c2 = nu * E / ((1.0 + nu) * (1.0 - 2.0 * nu));
}

void elastic_constants_plane(double& G, double& c1, double& c2, double& t) {
    // The early return leaves t alone, so a caller that uses t for these kinds must set it itself.
    if (model.model_kind != frame::kModelPlaneStress) {
        elastic_constants_3d(G, c1, c2);
        return;
    }
    const ElementMaterial& m = elements_state().material;
    G = m.E / (2.0 * (1.0 + m.nu));
    t = real_constant_value(elem_state().real_set, 0);
    if (elem_thickness_negligible(t))
        frame::fatal_error("Zero or negative thickness for element %d", elem_state().element_number);
    c1 = m.E / (1.0 - m.nu * m.nu);
    c2 = m.nu * c1;
}

void elastic_constants_plate(double& Db1, double& Db2, double& Db3, double& G, double& c1, double& c2, double& t) {
    const ElementMaterial& m = elements_state().material;
    t = real_constant_value(elem_state().real_set, 0);
    if (elem_thickness_negligible(t))
        frame::fatal_error("Zero or negative thickness for element %d", elem_state().element_number);
    G = m.E / (2.0 * (1.0 + m.nu));
    c1 = m.E / (1.0 - m.nu * m.nu);
    c2 = m.nu * c1;
    // Integrating z^2 through the thickness gives t^3 / 12. For t = 0.6, E = 100 and nu = 0.25 the
    // factor is 0.018, and Db1, Db2, Db3 are 0.72, 1.92 and 0.48.
    const double f = t * t * t * 0.08333333333333333;
    Db1 = f * G;
    Db2 = f * c1;
    Db3 = f * c2;
}

void beam_section_properties(double L) {
    // Call this after the material fetch and with a nonzero length, since EA_L divides by L;
    // beam_local_axes returns such a length.
    BeamSection& s = elements_state().beam;
    section_from_constants(s);
    const ElementMaterial& m = elements_state().material;
    s.EI1 = m.E * s.I1;
    s.EI2 = m.E * s.I2;
    s.GJ = m.E / (2.0 * (1.0 + m.nu)) * s.J;
    s.EA_L = m.E * s.A / L;
    // Stress per unit bending moment at the outer fibre. The depth index is crossed: I1 goes with
    // d2 and I2 with d1. For d2 = 4 and I1 = 8, S1 is 0.25, so a moment of 10 gives a stress of
    // 2.5.
    s.S1 = (s.d2 / 2.0) / s.I1;
    s.S2 = (s.d1 / 2.0) / s.I2;
    const int set = elem_state().real_set;
    // Release codes stay as real numbers here; beam_end_releases decodes them into bit masks.
    s.release[0] = real_constant_value(set, 5);
    s.release[1] = real_constant_value(set, 6);
}

double beam_local_axes(const double (*coords)[3], double* R) {
    using namespace frame;
    const ElementState& e = elem_state();
    Vec3 x = vec3_sub(coords[1], coords[0]);
    const double L = vec3_length(x);
    if (L == 0.0) elem_error_degenerate();
    vec3_div_inplace(x, L);
    Vec3 y, z;
    if (e.extra_node) {
        // The third node fixes the x-y plane and y points to its side of the axis. A third node on
        // the beam axis gives no normal and is refused.
        z = vec3_cross(x, vec3_sub(coords[2], coords[0]));
        if (!vec3_normalize(z)) elem_error_degenerate();
        y = vec3_cross(z, x);
    } else {
        // The reference direction is horizontal and normal to the axis. When the horizontal part
        // of x is under 1 % of its vertical part that direction is ill-defined, and global y takes
        // its place.
        Vec3 v{{-x[1], x[0], 0.0}};
        if (x[2] * x[2] * 0.0001 > x[0] * x[0] + x[1] * x[1]) {
            v = Vec3{{0.0, 1.0, 0.0}};
        } else {
            vec3_normalize(v);
        }
        const Vec3 w = vec3_cross(x, v);
        double theta = 0.0;
        // Fewer than 13 constants means that entry 12, the angle, is absent. That is accepted only
        // when both section axes are alike, so that the choice of y has no effect. An undefined
        // set falls to the other branch, where the lookup is fatal.
        if (model.real_constants.size() > static_cast<std::size_t>(e.real_set) &&
            model.real_constants[static_cast<std::size_t>(e.real_set)].count < 13) {
            // A local section is used so that the test leaves the shared BeamSection as it was.
            BeamSection s;
            section_from_constants(s);
            if (s.I1 != s.I2 || s.d1 != s.d2 || s.t1 != s.t2)
                fatal_error("Orientation angle is not defined for BEAM3D element %d", e.element_number);
        } else {
            theta = real_constant_value(e.real_set, 12);
        }
        // Turns the reference direction about x by theta in radians: 0 gives v, a quarter turn
        // gives w.
        y = vec3_add(vec3_scale(v, std::cos(theta)), vec3_scale(w, std::sin(theta)));
        z = vec3_cross(x, y);
    }
    for (int c = 0; c < 3; ++c) {
        R[c] = x[c];
        R[3 + c] = y[c];
        R[6 + c] = z[c];
    }
    return L;
}

double truss_local_axis(const double (*coords)[3], double* R) {
    using namespace frame;
    Vec3 x = vec3_sub(coords[1], coords[0]);
    const double L = vec3_length(x);
    if (L == 0.0) elem_error_degenerate();
    vec3_div_inplace(x, L);
    // This row is not normalised, so R is not a rotation matrix in general: x = (0.6, 0, 0.8)
    // gives t = (0, 0.6, 0). A vertical truss takes global y, as t would vanish.
    Vec3 t{{-x[1], x[0], 0.0}};
    if (x[0] == 0.0 && x[1] == 0.0) t = Vec3{{0.0, 1.0, 0.0}};
    Vec3 z = vec3_cross(x, t);
    if (!vec3_normalize(z)) elem_error_degenerate();
    for (int c = 0; c < 3; ++c) {
        R[c] = x[c];
        R[3 + c] = t[c];
        R[6 + c] = z[c];
    }
    return L;
}

void shelltri_local_frame(const double (*coords)[3], double (*local)[3], double* R) {
    using namespace frame;
    Vec3 e1 = vec3_sub(coords[1], coords[0]);
    const Vec3 e2 = vec3_sub(coords[2], coords[1]);
    Vec3 n = vec3_cross(e1, e2);
    // A copy is normalised because e1 at full length is still needed for the local corners.
    Vec3 x = e1;
    if (!vec3_normalize(x) || !vec3_normalize(n)) elem_error_degenerate();
    const Vec3 y = vec3_cross(n, x);
    for (int c = 0; c < 3; ++c) {
        R[c] = x[c];
        R[3 + c] = y[c];
        R[6 + c] = n[c];
    }
    const Vec3 l1 = mat3_mul_vec3(R, e1);
    const Vec3 l2 = mat3_mul_vec3(R, e2);
    for (int c = 0; c < 3; ++c) {
        local[0][c] = 0.0;
        local[1][c] = l1[c];
        local[2][c] = l1[c] + l2[c];
    }
}

void shellquad_local_frame(int* warped, const double (*coords)[3], double (*local)[3], double* R) {
    using namespace frame;
    Vec3 m[4];
    // The side midpoints of a quadrilateral are coplanar even when its corners are not, so the two
    // mid-lines define a mean plane for a warped element too.
    for (int i = 0; i < 4; ++i) m[i] = vec3_scale(vec3_add(coords[i], coords[(i + 1) % 4]), 0.5);
    Vec3 a = vec3_sub(m[1], m[3]);  // m12 - m30
    Vec3 b = vec3_sub(m[2], m[0]);  // m23 - m01
    const double la = vec3_length(a), lb = vec3_length(b);
    if (la == 0.0 || lb == 0.0) elem_error_degenerate();
    const double lmin = la < lb ? la : lb;
    const Vec3 c = vec3_scale(vec3_add(m[1], m[3]), 0.5);
    const Vec3 x = vec3_div(a, la);
    Vec3 n = vec3_cross(x, vec3_div(b, lb));
    // Corners on one line give parallel mid-lines and no normal: the element
    // has no frame.
    if (!vec3_normalize(n)) elem_error_degenerate();
    const Vec3 y = vec3_cross(n, x);
    for (int k = 0; k < 3; ++k) {
        R[k] = x[k];
        R[3 + k] = y[k];
        R[6 + k] = n[k];
    }
    // Nodes beyond the corners are transformed as well when they have coordinates, so both arrays
    // must hold that many rows.
    const int nodes = elem_state().nodes_with_coords > 4 ? elem_state().nodes_with_coords : 4;
    for (int i = 0; i < nodes; ++i) {
        const Vec3 l = mat3_mul_vec3(R, vec3_sub(coords[i], c));
        for (int k = 0; k < 3; ++k) local[i][k] = l[k];
        // Corner heights over the mean plane alternate between +h and -h, so the signed test finds
        // a warped set of corners. With lmin = 2 and h = 0.001 the ratio is 0.0005 and the flag is
        // set.
        if (l[2] / lmin > 0.0001) *warped = 1;
    }
}

void beam_end_releases(double (*k)[36]) {
    const BeamSection& s = elements_state().beam;
    // Bits 0-5 are the freedoms of end 0 and bits 6-11 those of end 1, in the order of the 12
    // element freedoms. The codes come from beam_section_properties, which must have run for this
    // element.
    const int mask = beam_release_mask(s.release[0]) | (beam_release_mask(s.release[1]) << 6);
    int nr = 0;
    for (int f = 0; f < 12; ++f) nr += mask >> f & 1;
    // Call this only for a beam with a release, since an empty mask is fatal. Six is the upper
    // limit because a beam stiffness of 12 freedoms has six rigid motions and so at most rank 6.
    if (nr < 1 || nr > 6) improper_releases();
    if (!beam_release_condense(k, mask)) improper_releases();
}

frame::Vec3 body_acceleration() {
    const ElementState& e = elem_state();
    double p[3] = {0, 0, 0};
    // Without rotation the acceleration is the same everywhere, so the point is not computed and N
    // need not be current.
    if (model.load_case.rotation_on) {
        if (e.element_nodes <= 2) {
            for (int j = 0; j < e.element_nodes; ++j)
                for (int c = 0; c < 3; ++c) p[c] += e.coords[j][c] / e.element_nodes;
        } else {
            const double* N = elements_state().shape.N;
            for (int j = 0; j < e.nodes_with_coords; ++j)
                for (int c = 0; c < 3; ++c) p[c] += N[j] * e.coords[j][c];
        }
    }
    return acceleration_at(p);
}

void body_load_shape(ElementLoadVector* loads, double s) { subtract_body_load(loads, s, true, 1); }
void body_load_shape_rot(ElementLoadVector* loads, double s) { subtract_body_load(loads, s, true, 2); }
// Each node receives the whole of s, not a share of it, so the caller must split the element's
// total among the nodes beforehand.
void body_load_lumped(ElementLoadVector* loads, double s) { subtract_body_load(loads, s, false, 1); }
void body_load_lumped_rot(ElementLoadVector* loads, double s) { subtract_body_load(loads, s, false, 2); }

void body_load_shelltri(ElementLoadVector* loads, double s) {
    const ElementState& e = elem_state();
    // The centroid is formed from the corners rather than from N, so the result does not depend on
    // which point the shape routines were last called for.
    double p[3] = {0, 0, 0};
    for (int j = 0; j < 3; ++j)
        for (int c = 0; c < 3; ++c) p[c] += e.coords[j][c] / 3.0;
    const frame::Vec3 a = acceleration_at(p);
    for (int j = 0; j < 3; ++j)
        for (int c = 0; c < 3; ++c) loads->load[2 * j][c] -= s * a[c];
}

}  // namespace elements
