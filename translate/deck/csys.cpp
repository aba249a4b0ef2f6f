// The deck's coordinate systems: transforms kept in `.CSY` records (rotation
// rows in fields 27-35, origin in 36-38, field 39 = 1 when present), the
// conversions between the three kinds of coordinates, and the transform cache.
// Points are single precision; the arithmetic is done in double.
#include "translate/deck/csys.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "translate/deck/deck_reader.h"
#include "translate/deck/store_access.h"

namespace deck {

using namespace shell;

namespace {

constexpr double kPi = 3.141592653589793;

double to_radians(double deg) { return deg / 360.0 * 2.0 * kPi; }
double to_degrees(double rad) { return rad * 360.0 / 6.283185307179586; }

// Entries of a rotation this close to 0 are 0, so that axes turned by whole
// right angles stay exact.
void clean_rotation(CoordTransform& t) {
    // Only the nine rotation entries are cleaned. The origin in v[9] to v[11] holds real
    // coordinates, where a small value may be meant.
    for (int i = 0; i < 9; ++i)
        if (std::fabs(t.v[i]) < 5e-7f) t.v[i] = 0.0f;
}

CoordTransform read_transform(DeckContext& d, int n) {
    CoordTransform t;
    for (int i = 0; i < 12; ++i) t.v[i] = get_r(d, TBL_CSY, n, kCsyTransform + i);
    return t;
}

// Sine and cosine of an angle in degrees; an angle whose sine and cosine
// cannot be evaluated counts as 0.
void sin_cos(double deg, double& s, double& c) {
    const double rad = to_radians(deg);
    s = std::sin(rad);
    c = std::cos(rad);
    // Sine and cosine of an infinite or NaN angle are NaN, which would spread into every
    // coordinate computed from them.
    if (!std::isfinite(s) || !std::isfinite(c)) {
        s = 0.0;
        c = 1.0;
    }
}

}  // namespace

int csys_kind_of_type(std::int32_t type) {
    switch (type) {
    case 0: return 1;
    case 1: return 3;
    case 2: return 2;
    default: return 0;
    }
}

void csys_clear_cache(DeckContext& d) {
    d.csys_forward.valid = false;
    d.csys_inverse.valid = false;
}

// The cache holds copies, so any code that changes a system's record has to call this, or later
// lookups go on returning the old transform.
void csys_drop_cached(DeckContext& d, int n) {
    if (d.csys_forward.number == n) d.csys_forward.valid = false;
    if (d.csys_inverse.number == n) d.csys_inverse.valid = false;
}

void csys_store_transform(DeckContext& d, int n, const CoordTransform& t) {
    for (int i = 0; i < 12; ++i) put_r(d, TBL_CSY, n, kCsyTransform + i, t.v[i]);
    // The flag tells csys_get_matrix and csys_finish that fields 27-38 can be used as they stand,
    // without a rebuild.
    put_i(d, TBL_CSY, n, kCsyHasTransform, 1);
    csys_drop_cached(d, n);
}

// Looks in the cache first, then in the record, and builds the transform on demand when the record
// has none yet. The inverse is not stored in the record: it is derived from the forward transform
// and kept in its own cache entry, so alternating directions do not push each other out.
bool csys_get_matrix(DeckContext& d, int n, int& kind, CoordTransform& t, bool inverse) {
    if (n < 0 || n > d.ts.csys_limit) return false;
    if (n < kFirstDeckSystem) {
        // System 0 is answered without reading a record. Systems 1 and 2 count as defined when
        // their kind field is negative, the kind being its opposite: -3 gives kind 3.
        const std::int32_t f2 = n == 0 ? 0 : get_i(d, TBL_CSY, n, kCsyKind);
        if (n == 0 || f2 < 0) {
            kind = n == 0 ? 1 : -f2;
            t = CoordTransform{};
            return true;
        }
        return false;  // systems 1 and 2 are only ever the global ones
    }
    TransformCacheEntry& entry = inverse ? d.csys_inverse : d.csys_forward;
    if (entry.valid && entry.number == n) {
        kind = entry.kind;
        std::copy(entry.t, entry.t + 12, t.v);
        return true;
    }
    if (!present(d, TBL_CSY, n)) return false;
    // A rebuild from nodes may come back into this function for the systems those nodes are given
    // in, and so fill the same forward entry. The entry is therefore written only after the
    // rebuild, further down.
    if (get_i(d, TBL_CSY, n, kCsyHasTransform) != 1 && !csys_rebuild(d, n)) return false;
    kind = get_i(d, TBL_CSY, n, kCsyKind);
    t = read_transform(d, n);
    if (inverse) t = csys_invert(t);
    entry.valid = true;
    entry.number = n;
    entry.kind = kind;
    std::copy(t.v, t.v + 12, entry.t);
    return true;
}

int csys_kind(DeckContext& d, int n) {
    int kind = 0;
    CoordTransform t;
    if (!csys_get_matrix(d, n, kind, t)) return 0;
    // An unusual kind in a defined record is returned as 1, so that 0 keeps its one meaning of not
    // defined.
    return kind == 2 || kind == 3 ? kind : 1;
}

void csys_transform_point(const float p[3], float out[3], const CoordTransform& t) {
    // All three sums are finished before out is written, so out may be the same array as p.
    double q[3];
    for (int i = 0; i < 3; ++i)
        q[i] = static_cast<double>(t.v[3 * i]) * p[0] + static_cast<double>(t.v[3 * i + 1]) * p[1] +
               static_cast<double>(t.v[3 * i + 2]) * p[2] + t.v[9 + i];
    for (int i = 0; i < 3; ++i) out[i] = static_cast<float>(q[i]);
}

void csys_to_cartesian(const float p[3], float out[3], int kind) {
    double q[3] = {p[0], p[1], p[2]};
    if (kind == 3 || kind == 2) {
        const double r = p[0];
        double st, ct;
        sin_cos(p[1], st, ct);
        if (kind == 3) {
            q[0] = r * ct;
            q[1] = r * st;
            q[2] = p[2];
        } else {
            // Phi is the elevation from the X-Y plane, not the angle from Z: r 2, theta 90, phi 30
            // gives (0, 1.732, 1). The absolute cosine keeps the point on the theta side of the Z
            // axis when phi passes 90, so phi 120 lands where phi 60 does.
            double sp, cp;
            sin_cos(p[2], sp, cp);
            q[0] = r * ct * std::fabs(cp);
            q[1] = r * st * std::fabs(cp);
            q[2] = r * sp;
        }
    }
    for (int i = 0; i < 3; ++i) out[i] = std::fabs(q[i]) < 5e-8 ? 0.0f : static_cast<float>(q[i]);
}

void csys_from_cartesian(const float p[3], float out[3], int kind) {
    double x = p[0], y = p[1], z = p[2];
    if (std::fabs(x) < 5e-8) x = 0.0;
    if (std::fabs(y) < 5e-8) y = 0.0;
    if (std::fabs(z) < 5e-8) z = 0.0;
    if (kind != 2 && kind != 3) {
        out[0] = static_cast<float>(x);
        out[1] = static_cast<float>(y);
        out[2] = static_cast<float>(z);
        return;
    }
    // Angle in the X-Y plane from the X axis, 0 to 360; 0 on the axis, where
    // it has no meaning (no division by a zero radius).
    const double rho = std::sqrt(x * x + y * y);
    double theta = 0.0;
    if (rho >= 1e-7) {
        // Rounding can push x / rho just past 1, where acos would return NaN, hence the clamp.
        // acos covers only 0 to 180, so the sign of y picks the half: (0, -1) gives 90 first and
        // then 270.
        theta = to_degrees(std::acos(std::clamp(x / rho, -1.0, 1.0)));
        // An angle of exactly 0 is kept, as a point just below the X axis would otherwise come out
        // at 360.
        if (theta != 0.0 && y < -1e-7) theta = 360.0 - theta;
    }
    if (kind == 3) {
        out[0] = static_cast<float>(rho);
        out[1] = static_cast<float>(theta);
        out[2] = static_cast<float>(z);
        return;
    }
    const double r = std::sqrt(x * x + y * y + z * z);
    double phi = 0.0;
    if (r >= 1e-7) {
        // rho is never negative, so acos gives 0 to 90 and the sign comes from z: (0, 3, -3) has
        // rho / r = 0.7071, which gives 45 and then -45.
        phi = to_degrees(std::acos(std::clamp(rho / r, -1.0, 1.0)));
        if (z < -1e-7) phi = -phi;
    }
    out[0] = static_cast<float>(r);
    out[1] = static_cast<float>(theta);
    out[2] = static_cast<float>(phi);
}

int csys_to_global(DeckContext& d, int n, float p[3]) {
    if (n == 0) return 0;
    int kind = 1;
    CoordTransform t;
    if (!csys_get_matrix(d, n, kind, t)) return 2;
    float q[3];
    // The curvilinear step must come first, because the transform applies to local Cartesian
    // coordinates. p is written only after the lookup has succeeded.
    csys_to_cartesian(p, q, kind);
    csys_transform_point(q, p, t);
    return 0;
}

int csys_or_global(DeckContext& d, int n, std::int64_t line) {
    if (csys_kind(d, n) != 0) return n;
    // The remembered serial starts at UINT64_MAX, which no early line serial equals, so the first
    // line concerned is told as well.
    if (d.global_fallback_serial != d.line_serial) {
        d.global_fallback_serial = d.line_serial;
        deck_note(d, "Line " + std::to_string(line) + ": " + message_quote(d.cmd.word()) + ": coordinate system " + std::to_string(n) +
                         " is not defined; its points are taken as global coordinates");
    }
    return 0;
}

bool csys_from_global(DeckContext& d, const float g[3], float out[3], int n) {
    if (n == 0) {
        std::copy(g, g + 3, out);
        return true;
    }
    int kind = 1;
    CoordTransform inv;
    if (!csys_get_matrix(d, n, kind, inv, true)) return false;
    float q[3];
    csys_transform_point(g, q, inv);
    csys_from_cartesian(q, out, kind);
    return true;
}

int csys_convert_point(DeckContext& d, const float p[3], int a, float out[3], int b) {
    float g[3] = {p[0], p[1], p[2]};
    // Equal systems copy the point as it is, which avoids rounding and keeps angles as written: a
    // theta of -90 would come back as 270 from the way through global. The lookup is still made,
    // so that an undefined system is reported.
    if (a == b) {
        int kind = 1;
        CoordTransform t;
        if (!csys_get_matrix(d, a, kind, t)) return 1;
        std::copy(g, g + 3, out);
        return 0;
    }
    if (a != 0 && csys_to_global(d, a, g) != 0) return 1;
    if (!csys_from_global(d, g, out, b)) return 2;
    return 0;
}

int node_global_coords(DeckContext& d, std::int32_t node, float out[3]) {
    if (!present(d, TBL_NOD, node)) return 1;
    // Fields 2 to 4 hold the coordinates as given in the system named by field 5, so they may be a
    // radius and angles.
    float q[3] = {get_r(d, TBL_NOD, node, 2), get_r(d, TBL_NOD, node, 3), get_r(d, TBL_NOD, node, 4)};
    const std::int32_t sys = get_i(d, TBL_NOD, node, 5);
    if (sys != 0 && csys_to_global(d, sys, q) != 0) return 2;
    std::copy(q, q + 3, out);
    return 0;
}

int node_coords_in_csys(DeckContext& d, std::int32_t node, int q, float out[3]) {
    float g[3];
    if (const int rc = node_global_coords(d, node, g); rc != 0) return rc;
    return csys_from_global(d, g, out, q) ? 0 : 3;
}

void csys_cross(const double a[3], const double b[3], double out[3]) {
    // The product is built in a local array, so out may be one of the operands.
    const double c[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    std::copy(c, c + 3, out);
}

double csys_normalize(double v[3]) {
    const double len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (len != 0.0)
        for (int i = 0; i < 3; ++i) v[i] /= len;
    return len;
}

// The first axis is P1 to P2, the third is perpendicular to the plane of the points, and the
// second completes a right-handed frame. For (0,0,0), (2,0,0), (1,3,0): e1 = (1,0,0), b = (1,3,0),
// e3 = (0,0,3) before normalizing, and e2 = (0,1,0). On false, t is left untouched.
bool csys_frame_from_points(const float p1[3], const float p2[3], const float p3[3], CoordTransform& t) {
    double e1[3] = {double(p2[0]) - p1[0], double(p2[1]) - p1[1], double(p2[2]) - p1[2]};
    const double b[3] = {double(p3[0]) - p1[0], double(p3[1]) - p1[1], double(p3[2]) - p1[2]};
    if (csys_normalize(e1) == 0.0) return false;
    double e3[3];
    csys_cross(e1, b, e3);
    // Collinear within single-precision rounding of the points counts as collinear.
    const double scale = std::max(1e-30, std::sqrt(b[0] * b[0] + b[1] * b[1] + b[2] * b[2]));
    // The length of e3 is the distance of P3 from the line P1-P2; divided by the length of b it is
    // the sine of the angle at P1. The test is thus independent of the model's size, and P3 equal
    // to P1 fails it with length 0.
    if (csys_normalize(e3) <= 1e-6 * scale) return false;
    double e2[3];
    // e3 and e1 are perpendicular unit vectors, so e2 has unit length without normalizing.
    csys_cross(e3, e1, e2);
    for (int i = 0; i < 3; ++i) {
        t.v[3 * i + 0] = static_cast<float>(e1[i]);
        t.v[3 * i + 1] = static_cast<float>(e2[i]);
        t.v[3 * i + 2] = static_cast<float>(e3[i]);
        t.v[9 + i] = p1[i];
    }
    clean_rotation(t);
    return true;
}

CoordTransform csys_frame_from_angles(const float angles[3], const float origin[3]) {
    double r[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    // Multiplying on the right turns about the axes as already turned; on the left it would turn
    // about the fixed global axes. Angles 90, 90, 0 give local X = (0,1,0), Y = (0,0,1), Z =
    // (1,0,0).
    const auto times = [&r](const double m[3][3]) {
        double out[3][3];
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) out[i][j] = r[i][0] * m[0][j] + r[i][1] * m[1][j] + r[i][2] * m[2][j];
        std::copy(&out[0][0], &out[0][0] + 9, &r[0][0]);
    };
    // About Z (angle XY), then the new X (angle YZ), then the newest Y (angle ZX).
    for (int axis = 0; axis < 3; ++axis) {
        if (angles[axis] == 0.0f) continue;
        double s, c;
        sin_cos(angles[axis], s, c);
        if (axis == 0) {
            const double m[3][3] = {{c, -s, 0}, {s, c, 0}, {0, 0, 1}};
            times(m);
        } else if (axis == 1) {
            const double m[3][3] = {{1, 0, 0}, {0, c, -s}, {0, s, c}};
            times(m);
        } else {
            const double m[3][3] = {{c, 0, s}, {0, 1, 0}, {-s, 0, c}};
            times(m);
        }
    }
    CoordTransform t;
    for (int i = 0; i < 9; ++i) t.v[i] = static_cast<float>(r[i / 3][i % 3]);
    clean_rotation(t);
    std::copy(origin, origin + 3, t.v + 9);
    return t;
}

bool csys_from_nodes(DeckContext& d, int n, std::int32_t n1, std::int32_t n2, std::int32_t n3) {
    float p[3][3];
    const std::int32_t nodes[3] = {n1, n2, n3};
    for (int i = 0; i < 3; ++i)
        if (node_global_coords(d, nodes[i], p[i]) != 0) return false;
    CoordTransform t;
    if (!csys_frame_from_points(p[0], p[1], p[2], t)) return false;
    csys_store_transform(d, n, t);
    return true;
}

void csys_from_angles(DeckContext& d, int n, const float angles[3], const float origin[3]) {
    csys_store_transform(d, n, csys_frame_from_angles(angles, origin));
}

// Field 3 selects the source: 4 uses the nodes, 2, 3 and 5 give up, and any other value is taken
// as angles and origin.
bool csys_rebuild(DeckContext& d, int n) {
    const std::int32_t how = get_i(d, TBL_CSY, n, kCsyHow);
    if (how == 4) {
        if (csys_from_nodes(d, n, get_i(d, TBL_CSY, n, kCsyPoints), get_i(d, TBL_CSY, n, kCsyPoints + 1),
                            get_i(d, TBL_CSY, n, kCsyPoints + 2)))
            return true;
        // Clearing field 1 removes the record. Since csys_get_matrix rebuilds on demand, a mere
        // lookup can remove a system whose nodes are missing or collinear.
        put_i(d, TBL_CSY, n, 1, 0);
        csys_drop_cached(d, n);
        return false;
    }
    if (how == 2 || how == 3 || how == 5) return false;  // nothing to rebuild from
    // Fields 7, 8, 9 hold the angles about X, Y and Z; the frame turns about Z
    // first, then X, then Y.
    const float angles[3] = {get_r(d, TBL_CSY, n, kCsyAngles + 2), get_r(d, TBL_CSY, n, kCsyAngles),
                             get_r(d, TBL_CSY, n, kCsyAngles + 1)};
    float origin[3];
    for (int i = 0; i < 3; ++i) origin[i] = get_r(d, TBL_CSY, n, kCsyOrigin + i);
    csys_from_angles(d, n, angles, origin);
    return true;
}

CoordTransform csys_compose(const CoordTransform& a, const CoordTransform& b) {
    CoordTransform out;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            double s = 0.0;
            for (int k = 0; k < 3; ++k) s += static_cast<double>(a.v[3 * i + k]) * b.v[3 * k + j];
            out.v[3 * i + j] = static_cast<float>(s);
        }
        // The origin of b is carried through a: with a turning 90 about Z at origin (1,0,0) and b
        // at (2,0,0), the result is (1,2,0).
        double o = a.v[9 + i];
        for (int k = 0; k < 3; ++k) o += static_cast<double>(a.v[3 * i + k]) * b.v[9 + k];
        out.v[9 + i] = static_cast<float>(o);
    }
    return out;
}

// Uses the transpose as the inverse rotation, which holds only for orthonormal axes; a scaled or
// skewed matrix would give a wrong result. The new origin is minus the transposed rotation times
// the old one: a turn of 90 about Z at (1,0,0) inverts to origin (0,1,0).
CoordTransform csys_invert(const CoordTransform& t) {
    CoordTransform out;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) out.v[3 * i + j] = t.v[3 * j + i];
    for (int i = 0; i < 3; ++i) {
        double o = 0.0;
        for (int k = 0; k < 3; ++k) o -= static_cast<double>(out.v[3 * i + k]) * t.v[9 + k];
        out.v[9 + i] = static_cast<float>(o);
    }
    return out;
}

CoordTransform csys_transform_compose_kp(const CoordTransform& b, const CoordTransform& a) {
    // Only the rotation of this product is kept; the loop below replaces its origin.
    CoordTransform out = csys_compose(a, b);
    for (int i = 0; i < 3; ++i) {
        double o = b.v[9 + i];
        // The index 3 * k + i reads b's rotation transposed. With b turning 90 about Z and both
        // origins (1,0,0), the origin becomes (1,-1,0).
        for (int k = 0; k < 3; ++k) o += static_cast<double>(b.v[3 * k + i]) * a.v[9 + k];
        out.v[9 + i] = static_cast<float>(o);
    }
    return out;
}

// Ascending order is enough even when a system's nodes lie in a higher-numbered one, because the
// lookup builds that system on demand.
void csys_finish(DeckContext& d) {
    const std::int32_t last = std::min(highest(d, TBL_CSY), d.ts.csys_limit);
    for (std::int32_t n = kFirstDeckSystem; n <= last; ++n) {
        if (!present(d, TBL_CSY, n) || get_i(d, TBL_CSY, n, kCsyHasTransform) == 1) continue;
        if (!csys_rebuild(d, n)) put_i(d, TBL_CSY, n, 1, 0);
    }
    // The removals in the loop do not go through csys_drop_cached, so both entries are dropped
    // once at the end.
    csys_clear_cache(d);
}

// Adds at most one turn, so the angles are expected to be above -360 and below 360. 350 to 10
// becomes -10 to 10, and 10 to 350 becomes 10 to -10: the larger angle is the one lowered, so a
// result may be negative.
void csys_shorter_way(float& a1, float& a2) {
    if (a1 < 0.0f) a1 += 360.0f;
    if (a2 < 0.0f) a2 += 360.0f;
    if (a2 > a1 && (a1 + 360.0f - a2) < (a2 - a1))
        a2 -= 360.0f;
    else if (a2 < a1 && (a2 + 360.0f - a1) < (a1 - a2))
        a1 -= 360.0f;
}

}  // namespace deck
