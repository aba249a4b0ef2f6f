// Fixed-size vector, matrix and tensor kernels: the arithmetic behind element
// frames, Jacobians, packed diagonal blocks, 3x3 Cholesky and principal values.
// Float operands are widened to double; float destinations are rounded at the store.
#include "solver/frame/kernels.h"

#include <cmath>
#include <cstring>
#include <iterator>

namespace frame {

namespace {

// Ascending element-by-element copy that also changes precision: float to double is exact, double
// to float rounds. The two arrays must not overlap when their types differ, since a wider store
// would cover source elements still to be read.
template <typename D, typename S>
D* copy_n(D* dst, const S* src, int n) {
    for (int i = 0; i < n; ++i) dst[i] = static_cast<D>(src[i]);
    return dst;
}

// The sum is formed in double and rounded once at the store, so a float a does not force b down to
// float before the addition.
template <typename A, typename B>
void add_into(A* a, const B* b, int n) {
    for (int i = 0; i < n; ++i) a[i] = static_cast<A>(double(a[i]) + double(b[i]));
}

template <typename A, typename B>
void sub_into(A* a, const B* b, int n) {
    for (int i = 0; i < n; ++i) a[i] = static_cast<A>(double(a[i]) - double(b[i]));
}

// Element-wise results of the size of R: a - b, a + b, a * s and a / s.
template <typename R, typename A, typename B>
R diff_of(const A* a, const B* b) {
    R r;
    for (std::size_t i = 0; i < std::size(r.v); ++i) r.v[i] = double(a[i]) - double(b[i]);
    return r;
}

// The element count comes from the array inside R, so Vec3 reads three elements of each operand,
// Sym3 six and Mat3 nine; both operands must hold that many. R cannot be deduced, so the caller
// has to name it.
template <typename R, typename A, typename B>
R sum_of(const A* a, const B* b) {
    R r;
    for (std::size_t i = 0; i < std::size(r.v); ++i) r.v[i] = double(a[i]) + double(b[i]);
    return r;
}

template <typename R>
R scaled(const double* a, double s) {
    R r;
    for (std::size_t i = 0; i < std::size(r.v); ++i) r.v[i] = a[i] * s;
    return r;
}

// Divides each element rather than multiplying by 1/s, which keeps it to one rounding per element.
// Nothing checks s: zero gives infinities, or NaN where the element is zero too.
template <typename R>
R divided(const double* a, double s) {
    R r;
    for (std::size_t i = 0; i < std::size(r.v); ++i) r.v[i] = a[i] / s;
    return r;
}

template <typename A>
void scale_into(A* a, double s, int n) {
    for (int i = 0; i < n; ++i) a[i] = static_cast<A>(double(a[i]) * s);
}

template <typename A>
void div_into(A* a, double s, int n) {
    for (int i = 0; i < n; ++i) a[i] = static_cast<A>(double(a[i]) / s);
}

// Right-handed cross product: (1,0,0) with (0,1,0) gives (0,0,1).
template <typename A, typename B>
Vec3 cross3(const A* a, const B* b) {
    double a0 = a[0], a1 = a[1], a2 = a[2], b0 = b[0], b1 = b[1], b2 = b[2];
    return {{a1 * b2 - a2 * b1, a2 * b0 - a0 * b2, a0 * b1 - a1 * b0}};
}

// Matrices are stored by rows, so element (i, j) is a[3 * i + j] and row i is dotted with v.
template <typename A, typename V>
Vec3 mul_vec(const A* a, const V* v) {
    Vec3 r;
    for (int i = 0; i < 3; ++i)
        r.v[i] =
            double(a[3 * i]) * double(v[0]) + double(a[3 * i + 1]) * double(v[1]) + double(a[3 * i + 2]) * double(v[2]);
    return r;
}

// Multiplies by the transpose without forming it: component j is column j of a, at steps of three,
// dotted with v.
template <typename A, typename V>
Vec3 tmul_vec(const A* a, const V* v) {
    Vec3 r;
    for (int j = 0; j < 3; ++j)
        r.v[j] = double(a[j]) * double(v[0]) + double(a[3 + j]) * double(v[1]) + double(a[6 + j]) * double(v[2]);
    return r;
}

// Transpose of a times b: entry (i, j) is column i of a dotted with column j of b. With a and b
// the same matrix this gives the symmetric product that mat3_gram packs.
template <typename B>
Mat3 tmul3(const double* a, const B* b) {
    Mat3 r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r.v[3 * i + j] = a[i] * double(b[j]) + a[3 + i] * double(b[3 + j]) + a[6 + i] * double(b[6 + j]);
    return r;
}

// Sets the packed order of symmetric tensors used here: xx, xy, xz, yy, yz, zz, the upper triangle
// by rows. The diagonal therefore sits at indices 0, 3 and 5.
template <typename S>
Mat3 to_full(const S* s) {
    double xx = s[0], xy = s[1], xz = s[2], yy = s[3], yz = s[4], zz = s[5];
    return {{xx, xy, xz, xy, yy, yz, xz, yz, zz}};
}

template <typename S>
Vec3 sym_mul_vec(const S* s, const double* v) {
    Mat3 m = to_full(s);
    return mul_vec(m.v, v);
}

// Solves U-transpose y = b, top down, for a packed upper factor U. With U = (2,1,1,2,1,2) and b =
// (8,10,11): y0 = 8/2 = 4, y1 = (10-4)/2 = 3, y2 = (11-4-3)/2 = 2. The diagonal of U must be
// nonzero; it is not checked.
template <typename U>
Vec3 chol_forward(const U* u, const double* b) {
    double u11 = u[0], u12 = u[1], u13 = u[2], u22 = u[3], u23 = u[4], u33 = u[5];
    Vec3 y;
    y.v[0] = b[0] / u11;
    y.v[1] = (b[1] - y.v[0] * u12) / u22;
    y.v[2] = (b[2] - y.v[0] * u13 - y.v[1] * u23) / u33;
    return y;
}

// Solves U x = b, bottom up. After chol_forward this completes the solution of U-transpose U x =
// b: its result (4,3,2) with U = (2,1,1,2,1,2) gives x2 = 1, x1 = (3-1)/2 = 1, x0 = (4-1-1)/2 = 1.
template <typename U>
Vec3 chol_back(const U* u, const double* b) {
    double u11 = u[0], u12 = u[1], u13 = u[2], u22 = u[3], u23 = u[4], u33 = u[5];
    Vec3 x;
    x.v[2] = b[2] / u33;
    x.v[1] = (b[1] - x.v[2] * u23) / u22;
    x.v[0] = (b[0] - x.v[1] * u12 - x.v[2] * u13) / u11;
    return x;
}

// Bit i of the mask keeps component i and a clear bit puts zero there, whatever the value was:
// mask 5 keeps components 0 and 2. Bits above the third are ignored.
template <typename V>
Vec3 mask3(int mask, const V* v) {
    Vec3 r;
    for (int i = 0; i < 3; ++i) r.v[i] = (mask >> i) & 1 ? double(v[i]) : 0.0;
    return r;
}

}  // namespace

double* vec3_from_f32(double* dst, const float* src) { return copy_n(dst, src, 3); }
float* vec3f_from_f64(float* dst, const double* src) { return copy_n(dst, src, 3); }
double* mat3_from_f32(double* dst, const float* src) { return copy_n(dst, src, 9); }
float* mat3f_from_f64(float* dst, const double* src) { return copy_n(dst, src, 9); }
double* sym3_from_f32(double* dst, const float* src) { return copy_n(dst, src, 6); }
float* sym3f_from_f64(float* dst, const double* src) { return copy_n(dst, src, 6); }

// Exact test without a tolerance: negative zero counts as zero, while a tiny value or a NaN does
// not.
int vec3_is_zero(const double* a) { return a[0] == 0.0 && a[1] == 0.0 && a[2] == 0.0; }
int vec3f_is_zero(const float* a) { return a[0] == 0.0f && a[1] == 0.0f && a[2] == 0.0f; }
Vec3 vec3_add(const double* a, const double* b) { return sum_of<Vec3>(a, b); }
Vec3 vec3f_add_f(const float* a, const float* b) { return sum_of<Vec3>(a, b); }
void vec3_add_inplace(double* a, const double* b) { add_into(a, b, 3); }
void vec3f_add_inplace(float* a, const double* b) { add_into(a, b, 3); }
Vec3 vec3_sub(const double* a, const double* b) { return diff_of<Vec3>(a, b); }
Vec3 vec3f_sub(const float* a, const double* b) { return diff_of<Vec3>(a, b); }
Vec3 vec3f_sub_f(const float* a, const float* b) { return diff_of<Vec3>(a, b); }
void vec3_sub_inplace(double* a, const double* b) { sub_into(a, b, 3); }
void vec3_sub_inplace_f(double* a, const float* b) { sub_into(a, b, 3); }
void vec3f_sub_inplace(float* a, const double* b) { sub_into(a, b, 3); }
Vec3 vec3_scale(const double* a, double s) { return scaled<Vec3>(a, s); }
void vec3_scale_inplace(double* a, double s) { scale_into(a, s, 3); }
void vec3f_scale_inplace(float* a, double s) { scale_into(a, s, 3); }
Vec3 vec3_div(const double* a, double s) { return divided<Vec3>(a, s); }
double* vec3_div_inplace(double* a, double s) {
    div_into(a, s, 3);
    return a;
}
void vec3f_div_inplace(float* a, double s) { div_into(a, s, 3); }
Vec3 vec3_cross(const double* a, const double* b) { return cross3(a, b); }
Vec3 vec3f_cross(const float* a, const double* b) { return cross3(a, b); }
double vec3_dot(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
// Widening the first factor is enough to make each product, and so the whole sum, double.
double vec3f_dot_f(const float* a, const float* b) {
    return double(a[0]) * b[0] + double(a[1]) * b[1] + double(a[2]) * b[2];
}
double vec3_length(const double* a) { return std::sqrt(vec3_dot(a, a)); }
double vec3_length_sq(const double* a) { return vec3_dot(a, a); }
// Scales a to unit length in place: (3,0,4) has length 5 and becomes (0.6,0,0.8). A zero length
// returns null and leaves a unchanged, so callers must test the result. Components so small that
// their squares underflow to zero also count as zero length.
double* vec3_normalize(double* a) {
    double len = vec3_length(a);
    if (len == 0.0) return nullptr;
    return vec3_div_inplace(a, len);
}
void* vec3_zero(void* p) {
    std::memset(p, 0, 3 * sizeof(double));
    return p;
}

double* mat3_zero(double* a) {
    for (int i = 0; i < 9; ++i) a[i] = 0.0;
    return a;
}
void mat3_add_inplace(double* a, const double* b) { add_into(a, b, 9); }
void mat3f_add_inplace(float* a, const double* b) { add_into(a, b, 9); }
Mat3 mat3_sub(const double* a, const double* b) { return diff_of<Mat3>(a, b); }
Mat3 mat3f_sub(const float* a, const double* b) { return diff_of<Mat3>(a, b); }
Mat3 mat3_scale(const double* a, double s) { return scaled<Mat3>(a, s); }
void mat3_scale_inplace(double* a, double s) { scale_into(a, s, 9); }
void mat3f_scale_inplace(float* a, double s) { scale_into(a, s, 9); }
void mat3_div_inplace(double* a, double s) { div_into(a, s, 9); }
// The product is built in its own object, so the caller may assign it over either operand.
Mat3 mat3_mul(const double* a, const double* b) {
    Mat3 r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r.v[3 * i + j] = a[3 * i] * b[j] + a[3 * i + 1] * b[3 + j] + a[3 * i + 2] * b[6 + j];
    return r;
}
Mat3 mat3_tmul(const double* a, const double* b) { return tmul3(a, b); }
Mat3 mat3_tmul_f(const double* a, const float* b) { return tmul3(a, b); }
void mat3_diag_scalar(double* a, double s) {
    mat3_zero(a);
    a[0] = a[4] = a[8] = s;
}
Mat3 mat3_transpose(const double* a) { return {{a[0], a[3], a[6], a[1], a[4], a[7], a[2], a[5], a[8]}}; }
Vec3 mat3_mul_vec3(const double* a, const double* v) { return mul_vec(a, v); }
Vec3 mat3f_mul_vec3(const float* a, const double* v) { return mul_vec(a, v); }
Vec3 mat3_tmul_vec3(const double* a, const double* v) { return tmul_vec(a, v); }
Vec3 mat3_tmul_vec3_f(const double* a, const float* v) { return tmul_vec(a, v); }
Vec3 mat3f_tmul_vec3(const float* a, const double* v) { return tmul_vec(a, v); }
// Forms R-transpose A R. For an orthonormal r this gives the components of a in the frame whose
// axes are the columns of r; passing the transpose of r turns them back.
Mat3 mat3_rotate(const double* a, const double* r) {
    Mat3 ar = mat3_mul(a, r);
    return mat3_tmul(r, ar.v);
}

double* sym3_zero(double* s) {
    for (int i = 0; i < 6; ++i) s[i] = 0.0;
    return s;
}
Sym3 sym3_add(const double* s, const double* t) { return sum_of<Sym3>(s, t); }
void sym3f_add_inplace(float* s, const double* t) { add_into(s, t, 6); }
void sym3f_add_inplace_f(float* s, const float* t) { add_into(s, t, 6); }
Sym3 sym3f_absdiff_f(const float* s, const float* t) {
    Sym3 r;
    for (int i = 0; i < 6; ++i) r.v[i] = std::fabs(double(s[i]) - double(t[i]));
    return r;
}
Sym3 sym3_scale(const double* s, double f) { return scaled<Sym3>(s, f); }
void sym3_scale_inplace(double* s, double f) { scale_into(s, f, 6); }
Sym3 sym3_div(const double* s, double f) { return divided<Sym3>(s, f); }
void sym3_div_inplace(double* s, double f) { div_into(s, f, 6); }
void sym3f_div_inplace(float* s, double f) { div_into(s, f, 6); }
double* sym3_isotropic(double* s, double f) {
    s[0] = s[3] = s[5] = f;
    s[1] = s[2] = s[4] = 0.0;
    return s;
}
void sym3_add_diag(double* s, double f) {
    s[0] += f;
    s[3] += f;
    s[5] += f;
}
void sym3f_add_diag(float* s, double f) {
    s[0] = float(double(s[0]) + f);
    s[3] = float(double(s[3]) + f);
    s[5] = float(double(s[5]) + f);
}
double sym3_trace(const double* s) { return s[0] + s[3] + s[5]; }
Mat3 sym3_to_mat3(const double* s) { return to_full(s); }
Mat3 sym3f_to_mat3(const float* s) { return to_full(s); }
// All six values are read into t before the first store, so dst may overlap a. Just the upper
// triangle is read; a matrix that is not symmetric loses its lower entries without notice.
double* sym3_pack_to(double* dst, const double* a) {
    double t[6] = {a[0], a[1], a[2], a[4], a[5], a[8]};
    for (int i = 0; i < 6; ++i) dst[i] = t[i];
    return dst;
}
Sym3 sym3_pack(const double* a) { return {{a[0], a[1], a[2], a[4], a[5], a[8]}}; }
Vec3 sym3_mul_vec3(const double* s, const double* v) { return sym_mul_vec(s, v); }
Vec3 sym3f_mul_vec3(const float* s, const double* v) { return sym_mul_vec(s, v); }
Mat3 mat3_mul_sym3(const double* a, const double* s) {
    Mat3 m = to_full(s);
    return mat3_mul(a, m.v);
}
Mat3 sym3_mul_mat3(const double* s, const double* a) {
    Mat3 m = to_full(s);
    return mat3_mul(m.v, a);
}
// A-transpose A is symmetric, so packing its upper triangle keeps the whole result.
Sym3 mat3_gram(const double* a) {
    Mat3 g = tmul3(a, a);
    return sym3_pack(g.v);
}
// Forms R-transpose S R through full matrices. The exact result is symmetric, and packing the
// upper triangle drops any rounding difference in the lower one.
Sym3 sym3_rotate(const double* s, const double* r) {
    Mat3 sr = sym3_mul_mat3(s, r);
    Mat3 rsr = mat3_tmul(r, sr.v);
    return sym3_pack(rsr.v);
}

// Packed upper factor U with U-transpose U = S, or nothing when a pivot is not positive, that is
// when S is not positive definite in working precision. Example: S = (4,2,2,5,3,6) gives u11 = 2,
// u12 = 1, u22 = sqrt(5-1) = 2, u13 = 1, u23 = (3-1)/2 = 1, u33 = sqrt(6-1-1) = 2.
std::optional<Sym3> sym3_cholesky(const double* s) {
    Sym3 u;
    // Written as !(p > 0) so that a pivot that is not a number fails too.
    if (!(s[0] > 0.0)) return std::nullopt;
    u.v[0] = std::sqrt(s[0]);
    u.v[1] = s[1] / u.v[0];
    double p = s[3] - u.v[1] * u.v[1];
    if (!(p > 0.0)) return std::nullopt;
    u.v[3] = std::sqrt(p);
    // This entry of the first row must stand before the next two steps, which both use it.
    u.v[2] = s[2] / u.v[0];
    u.v[4] = (s[4] - u.v[2] * u.v[1]) / u.v[3];
    p = s[5] - u.v[2] * u.v[2] - u.v[4] * u.v[4];
    if (!(p > 0.0)) return std::nullopt;
    u.v[5] = std::sqrt(p);
    return u;
}
Vec3 sym3_chol_forward(const double* u, const double* b) { return chol_forward(u, b); }
Vec3 sym3f_chol_forward(const float* u, const double* b) { return chol_forward(u, b); }
Vec3 sym3_chol_back(const double* u, const double* b) { return chol_back(u, b); }
Vec3 sym3f_chol_back(const float* u, const double* b) { return chol_back(u, b); }
// Solves U-transpose Y = B one column at a time; b is stored by rows, so each column is gathered
// first and its solution is scattered back to the same column.
Mat3 sym3_chol_forward_mat3(const double* u, const double* b) {
    Mat3 r;
    for (int j = 0; j < 3; ++j) {
        double col[3] = {b[j], b[3 + j], b[6 + j]};
        Vec3 y = chol_forward(u, col);
        for (int i = 0; i < 3; ++i) r.v[3 * i + j] = y.v[i];
    }
    return r;
}
// Factors S = L D L-transpose without square roots. The result holds d1, l21, l31, d2, l32, d3,
// with the unit diagonal of L left out, so it is not interchangeable with a sym3_cholesky factor.
// S = (4,2,2,5,3,6) gives (4, 0.5, 0.5, 4, 0.5, 4). As there, a pivot that is not positive or is
// NaN returns nothing.
std::optional<Sym3> sym3f_ldlt(const float* s) {
    double s11 = s[0], s12 = s[1], s13 = s[2], s22 = s[3], s23 = s[4], s33 = s[5];
    double d1 = s11;
    if (!(d1 > 0.0)) return std::nullopt;
    double l21 = s12 / d1;
    double d2 = s22 - s12 * l21;
    if (!(d2 > 0.0)) return std::nullopt;
    double l31 = s13 / d1;
    // What remains of s23 after the first column is eliminated, equal to l32 times d2; d3 needs
    // this undivided value.
    double t = s23 - s13 * l21;
    double l32 = t / d2;
    double d3 = s33 - s13 * l31 - t * l32;
    if (!(d3 > 0.0)) return std::nullopt;
    return Sym3{{d1, l21, l31, d2, l32, d3}};
}
// Solves with a factor laid out as sym3f_ldlt returns it, but held in float: forward through L,
// then the division by D merged into the back substitution. For (4, 0.5, 0.5, 4, 0.5, 4) and b =
// (8,10,11): y2 = 6, x2 = (11-3-4)/4 = 1, x1 = 6/4-0.5 = 1, x0 = 8/4-0.5-0.5 = 1.
Vec3 sym3f_ldlt_solve(const float* f, const double* b) {
    double d1 = f[0], l21 = f[1], l31 = f[2], d2 = f[3], l32 = f[4], d3 = f[5];
    double y1 = b[0];
    double y2 = b[1] - l21 * y1;
    Vec3 x;
    x.v[2] = (b[2] - l32 * y2 - l31 * y1) / d3;
    x.v[1] = y2 / d2 - l32 * x.v[2];
    x.v[0] = y1 / d1 - l31 * x.v[2] - l21 * x.v[1];
    return x;
}

Vec3 vec3_mask(int mask, const double* v) { return mask3(mask, v); }
Vec3 vec3f_mask(int mask, const float* v) { return mask3(mask, v); }
// Zeroes whole rows whose mask bit is clear, with the same bit order as the vector masks.
Mat3 mat3_mask_rows(int mask, const double* a) {
    Mat3 r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r.v[3 * i + j] = (mask >> i) & 1 ? a[3 * i + j] : 0.0;
    return r;
}

// Cube root through base-2 logarithms. The logarithm needs a positive argument, so zero and the
// sign are handled apart: -8 gives -(2 to the power 3/3) = -2. A NaN falls through to the last
// line and stays NaN.
double cbrt_signed(double x) {
    if (x > 0.0) return std::pow(2.0, std::log2(x) / 3.0);
    if (x == 0.0) return 0.0;
    return -std::pow(2.0, std::log2(-x) / 3.0);
}

// Real roots of x^3 + a x^2 + b x + c; returns how many entries of out are set, 1 or 3, so out
// needs room for three. Substituting x = y - t with t = a/3 leaves y^3 + 3 q y + 2 r = 0, and the
// sign of d = q^3 + r^2 picks the case. Three roots come largest first.
int cubic_roots(double* out, double a, double b, double c) {
    const double third = 0.3333333333333333;
    double t = a * third;
    double q = b * third - t * t;
    double r = t * t * t - t * b / 2.0 + c / 2.0;
    double d = q * q * q + r * r;
    // A d within this small fraction of r squared counts as zero, so rounding does not split a
    // repeated root or lose it.
    double e = r * r * 1.1920928955078125e-7;
    if (d > e) {
        double s = std::sqrt(d);
        // One real root, by Cardano's formula; out[1] and out[2] are left untouched.
        out[0] = cbrt_signed(-r - s) + cbrt_signed(s - r) - t;
        return 1;
    }
    if (d < -e) {
        // Here q^3 is below -r^2, so q is negative and both square roots are real. The angle phi
        // lies between 0 and 60 degrees, which makes the three cosine terms fall in descending
        // order. For a, b, c = -6, 11, -6: t = -2, q = -1/3, r = 0, phi = 30 degrees, and the
        // roots are 3, 2, 1.
        double phi = std::acos(-r / std::sqrt(-q * q * q)) / 3.0;
        double m = 2.0 * std::sqrt(-q);
        const double pi3 = 1.0471975511965976;
        out[0] = m * std::cos(phi) - t;
        out[1] = -m * std::cos(phi + pi3) - t;
        out[2] = -m * std::cos(phi - pi3) - t;
        return 3;
    }
    // With d taken as zero the roots in y are 2u, -u and -u. The sign of u decides whether the
    // single root is the largest or the smallest, which keeps the order descending: a, b, c = -6,
    // 9, -4 gives u = 1 and roots 4, 1, 1.
    double u = cbrt_signed(-r);
    if (!(u < 0.0)) {
        out[0] = 2.0 * u - t;
        out[1] = out[2] = -u - t;
    } else {
        out[0] = out[1] = -u - t;
        out[2] = 2.0 * u - t;
    }
    return 3;
}

// Principal values, largest first, as the roots of the characteristic polynomial: a is minus the
// trace, b the sum of the principal 2x2 minors and c minus the determinant. A diagonal tensor 1,
// 2, 3 gives a = -6, b = 11, c = -6.
Vec3 sym3_principal(const double* s) {
    double xx = s[0], xy = s[1], xz = s[2], yy = s[3], yz = s[4], zz = s[5];
    double a = -(xx + yy + zz);
    double b = xx * yy + yy * zz + zz * xx - xy * xy - xz * xz - yz * yz;
    double c = xx * yz * yz + yy * xz * xz + zz * xy * xy - xx * yy * zz - 2.0 * xy * xz * yz;
    Vec3 p;
    // A symmetric tensor has three real roots; the single-root branch is reached
    // only through rounding for a (nearly) isotropic tensor, whose three
    // principal values are then all that one root.
    if (cubic_roots(p.v, a, b, c) == 1) p.v[1] = p.v[2] = p.v[0];
    return p;
}

void vec6_add_inplace(double* a, const double* b) { add_into(a, b, 6); }
void vec6_sub_inplace(double* a, const double* b) { sub_into(a, b, 6); }
Vec6 vec6_scale(const double* a, double s) { return scaled<Vec6>(a, s); }
double vec6_dot(const double* a, const double* b) {
    double s = 0.0;
    for (int i = 0; i < 6; ++i) s += a[i] * b[i];
    return s;
}
void mat6_add_inplace(double* a, const double* b) { add_into(a, b, 36); }
Mat6 mat6_scale(const double* a, double s) { return scaled<Mat6>(a, s); }
Mat6 mat6_transpose(const double* a) {
    Mat6 r;
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j) r.v[6 * j + i] = a[6 * i + j];
    return r;
}
Vec6 mat6_mul_vec6(const double* a, const double* v) {
    Vec6 r;
    for (int i = 0; i < 6; ++i) {
        double s = 0.0;
        for (int j = 0; j < 6; ++j) s += a[6 * i + j] * v[j];
        r.v[i] = s;
    }
    return r;
}
// Six by six matrices are stored by rows as well; the indices start at 0 and are not checked.
double mat6_get(const double* a, int i, int j) { return a[6 * i + j]; }
void mat6_set(double* a, int i, int j, double x) { a[6 * i + j] = x; }
double vec6_get(const double* a, int i) { return a[i]; }
void vec6_set(double* a, int i, double x) { a[i] = x; }
// Applies R-transpose to each half of v separately, matching the block-diagonal T, with R twice on
// its diagonal, that mat6_rotate uses.
Vec6 vec6_rotate(const double* r, const double* v) {
    Vec3 lo = tmul_vec(r, v);
    Vec3 hi = tmul_vec(r, v + 3);
    return {{lo.v[0], lo.v[1], lo.v[2], hi.v[0], hi.v[1], hi.v[2]}};
}
// Forms T-transpose K T, where T holds R in both diagonal 3x3 blocks and zeros elsewhere. Working
// by halves skips the products with those zero blocks.
Mat6 mat6_rotate(const double* k, const double* r) {
    // P = K T: each 3-column half of every row of K times R.
    Mat6 p;
    for (int i = 0; i < 6; ++i)
        for (int h = 0; h < 2; ++h)
            for (int j = 0; j < 3; ++j) {
                const double* row = k + 6 * i + 3 * h;
                p.v[6 * i + 3 * h + j] = row[0] * r[j] + row[1] * r[3 + j] + row[2] * r[6 + j];
            }
    // Result = T-transpose P: R-transpose times each 3-row half of P.
    Mat6 out;
    for (int h = 0; h < 2; ++h)
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 6; ++j) {
                // Points at the top of column j in half h of P; the next rows of that column are 6
                // and 12 elements on. For h = 1 and j = 2 these are elements 20, 26 and 32.
                const double* col = p.v + 6 * (3 * h) + j;
                out.v[6 * (3 * h + i) + j] = r[i] * col[0] + r[3 + i] * col[6] + r[6 + i] * col[12];
            }
    return out;
}

}  // namespace frame
