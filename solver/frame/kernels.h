// Fixed-size numerical kernels on 3-vectors, 3x3 matrices (row-major), packed
// symmetric 3x3 tensors (xx, xy, xz, yy, yz, zz), 6-vectors and 6x6 matrices.
// Results that are not written in place come back by value as small structs.
#pragma once

#include <optional>

namespace frame {

// Small fixed-size results. Each converts to a pointer to its first entry, so a
// result can be passed straight on as the operand of another kernel and indexed
// like the plain arrays that the kernels take.
struct Vec3 {
    double v[3];
    operator double*() { return v; }
    operator const double*() const { return v; }
};
struct Mat3 {
    double v[9];
    operator double*() { return v; }
    operator const double*() const { return v; }
};
struct Sym3 {
    double v[6];
    operator double*() { return v; }
    operator const double*() const { return v; }
};
struct Vec6 {
    double v[6];
    operator double*() { return v; }
    operator const double*() const { return v; }
};
struct Mat6 {
    double v[36];
    operator double*() { return v; }
    operator const double*() const { return v; }
};

// Conversions between precisions: copy src into dst and return dst.
double* vec3_from_f32(double* dst, const float* src);
float* vec3f_from_f64(float* dst, const double* src);
double* mat3_from_f32(double* dst, const float* src);
float* mat3f_from_f64(float* dst, const double* src);
double* sym3_from_f32(double* dst, const float* src);
float* sym3f_from_f64(float* dst, const double* src);

// 3-vectors. Float operands are widened to double before any arithmetic; a
// float destination receives the double result rounded at the store.
int vec3_is_zero(const double* a);
int vec3f_is_zero(const float* a);
Vec3 vec3_add(const double* a, const double* b);
Vec3 vec3f_add_f(const float* a, const float* b);
void vec3_add_inplace(double* a, const double* b);
void vec3f_add_inplace(float* a, const double* b);
Vec3 vec3_sub(const double* a, const double* b);
Vec3 vec3f_sub(const float* a, const double* b);
Vec3 vec3f_sub_f(const float* a, const float* b);
void vec3_sub_inplace(double* a, const double* b);
void vec3_sub_inplace_f(double* a, const float* b);
void vec3f_sub_inplace(float* a, const double* b);
Vec3 vec3_scale(const double* a, double s);
void vec3_scale_inplace(double* a, double s);
void vec3f_scale_inplace(float* a, double s);
Vec3 vec3_div(const double* a, double s);
double* vec3_div_inplace(double* a, double s);
void vec3f_div_inplace(float* a, double s);
Vec3 vec3_cross(const double* a, const double* b);
Vec3 vec3f_cross(const float* a, const double* b);
double vec3_dot(const double* a, const double* b);
double vec3f_dot_f(const float* a, const float* b);
double vec3_length(const double* a);
double vec3_length_sq(const double* a);
// Divides a by its length and returns a; a zero-length vector is left as it
// is and the result is null.
double* vec3_normalize(double* a);
// Clears three doubles (equally the six floats of a float packed tensor).
void* vec3_zero(void* p);

// 3x3 matrices, row-major: entry (i, j) at 3i + j.
double* mat3_zero(double* a);
void mat3_add_inplace(double* a, const double* b);
void mat3f_add_inplace(float* a, const double* b);
Mat3 mat3_sub(const double* a, const double* b);
Mat3 mat3f_sub(const float* a, const double* b);
Mat3 mat3_scale(const double* a, double s);
void mat3_scale_inplace(double* a, double s);
void mat3f_scale_inplace(float* a, double s);
void mat3_div_inplace(double* a, double s);
Mat3 mat3_mul(const double* a, const double* b);
Mat3 mat3_tmul(const double* a, const double* b);  // A-transpose B
Mat3 mat3_tmul_f(const double* a, const float* b);
void mat3_diag_scalar(double* a, double s);  // A = s I
Mat3 mat3_transpose(const double* a);
Vec3 mat3_mul_vec3(const double* a, const double* v);
Vec3 mat3f_mul_vec3(const float* a, const double* v);
Vec3 mat3_tmul_vec3(const double* a, const double* v);
Vec3 mat3_tmul_vec3_f(const double* a, const float* v);
Vec3 mat3f_tmul_vec3(const float* a, const double* v);
Mat3 mat3_rotate(const double* a, const double* r);  // R-transpose A R

// Packed symmetric tensors (xx, xy, xz, yy, yz, zz).
double* sym3_zero(double* s);
Sym3 sym3_add(const double* s, const double* t);
void sym3f_add_inplace(float* s, const double* t);
void sym3f_add_inplace_f(float* s, const float* t);
Sym3 sym3f_absdiff_f(const float* s, const float* t);
Sym3 sym3_scale(const double* s, double f);
void sym3_scale_inplace(double* s, double f);
Sym3 sym3_div(const double* s, double f);
void sym3_div_inplace(double* s, double f);
void sym3f_div_inplace(float* s, double f);
double* sym3_isotropic(double* s, double f);  // S = f I
void sym3_add_diag(double* s, double f);
void sym3f_add_diag(float* s, double f);
double sym3_trace(const double* s);
Mat3 sym3_to_mat3(const double* s);
Mat3 sym3f_to_mat3(const float* s);
double* sym3_pack_to(double* dst, const double* a);  // upper triangle of A
Sym3 sym3_pack(const double* a);
Vec3 sym3_mul_vec3(const double* s, const double* v);
Vec3 sym3f_mul_vec3(const float* s, const double* v);
Mat3 mat3_mul_sym3(const double* a, const double* s);
Mat3 sym3_mul_mat3(const double* s, const double* a);
Sym3 mat3_gram(const double* a);                     // A-transpose A
Sym3 sym3_rotate(const double* s, const double* r);  // R-transpose S R

// Cholesky factor S = U-transpose U, U packed (u11, u12, u13, u22, u23, u33);
// empty when a pivot is not greater than zero (or not a number).
std::optional<Sym3> sym3_cholesky(const double* s);
Vec3 sym3_chol_forward(const double* u, const double* b);  // U-transpose y = b
Vec3 sym3f_chol_forward(const float* u, const double* b);
Vec3 sym3_chol_back(const double* u, const double* b);  // U x = b
Vec3 sym3f_chol_back(const float* u, const double* b);
Mat3 sym3_chol_forward_mat3(const double* u, const double* b);
// L D L-transpose factor of a float tensor, packed d1, l21, l31, d2, l32, d3;
// empty when a pivot is not greater than zero.
std::optional<Sym3> sym3f_ldlt(const float* s);
Vec3 sym3f_ldlt_solve(const float* f, const double* b);

// Masks: bit 0 = x (row 0), bit 1 = y (row 1), bit 2 = z (row 2).
Vec3 vec3_mask(int mask, const double* v);
Vec3 vec3f_mask(int mask, const float* v);
Mat3 mat3_mask_rows(int mask, const double* a);

// Principal values of a symmetric tensor, largest first. All three entries are
// always set (a nearly isotropic tensor gives three equal values).
Vec3 sym3_principal(const double* s);
// Real roots of x^3 + a x^2 + b x + c into out; returns 1 or 3. With one root
// only out[0] is written; three roots come in non-increasing order.
int cubic_roots(double* out, double a, double b, double c);
double cbrt_signed(double x);

// 6-vectors and 6x6 matrices (row-major: entry (i, j) at 6i + j).
void vec6_add_inplace(double* a, const double* b);
void vec6_sub_inplace(double* a, const double* b);
Vec6 vec6_scale(const double* a, double s);
double vec6_dot(const double* a, const double* b);
void mat6_add_inplace(double* a, const double* b);
Mat6 mat6_scale(const double* a, double s);
Mat6 mat6_transpose(const double* a);
Vec6 mat6_mul_vec6(const double* a, const double* v);
double mat6_get(const double* a, int i, int j);
void mat6_set(double* a, int i, int j, double x);
double vec6_get(const double* a, int i);
void vec6_set(double* a, int i, double x);
// R-transpose applied to each 3-half of v.
Vec6 vec6_rotate(const double* r, const double* v);
// T-transpose K T with T the block diagonal (R, R).
Mat6 mat6_rotate(const double* k, const double* r);

}  // namespace frame
