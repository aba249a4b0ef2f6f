// Numeric block Cholesky factorisation K = U^T U of a compressed-column 3x3
// block factor (left-looking, SPARSPAK linked lists, one 3x3 double accumulator
// per row) and the triangular solves. Single-precision storage is updated in
// double precision; vectors are double 3-vectors in the factor's numbering.
#pragma once

#include <cstdint>

#include "solver/sparse/containers.h"

namespace sparse {

// Factorises in place; 0 on success, else the number of columns not completed.
// The single member passes to the double one when is_double is 1.
int factor_cholesky_f32(FactorStructure& f);
int factor_cholesky_f64(FactorStructure& f);
// Solves U^T U x = b in place (x holds 3 n doubles).
void factor_solve_f32(const FactorStructure& f, double* x);
void factor_solve_f64(const FactorStructure& f, double* x);
inline int factor_cholesky(FactorStructure& f) { return factor_cholesky_f32(f); }
inline void factor_solve(const FactorStructure& f, double* x) { factor_solve_f32(f, x); }

// Index of the off-diagonal block of column `col` in row `row`; internal error 9
// when the column's subscripts do not contain the row.
std::int32_t factor_find_block(const FactorStructure& f, std::int32_t col, std::int32_t row);

// 3x3 helpers shared by the numeric code (row-major blocks, packed symmetric
// diagonals xx, xy, xz, yy, yz, zz; lower Cholesky factors l11, l21, l31, l22, l32, l33).
namespace blk {
// l = Cholesky factor of the packed symmetric a; false when a pivot is not positive.
inline bool cholesky(const double* a, double* l) {
    if (!(a[0] > 0.0)) return false;
    double l11 = __builtin_sqrt(a[0]);
    double l21 = a[1] / l11;
    double l31 = a[2] / l11;
    double d2 = a[3] - l21 * l21;
    if (!(d2 > 0.0)) return false;
    double l22 = __builtin_sqrt(d2);
    double l32 = (a[4] - l21 * l31) / l22;
    double d3 = a[5] - l31 * l31 - l32 * l32;
    if (!(d3 > 0.0)) return false;
    l[0] = l11;
    l[1] = l21;
    l[2] = l31;
    l[3] = l22;
    l[4] = l32;
    l[5] = __builtin_sqrt(d3);
    return true;
}
// x = L^-1 x for a 3-vector.
inline void lower_solve(const double* l, double* x) {
    double y0 = x[0] / l[0];
    double y1 = (x[1] - l[1] * y0) / l[3];
    double y2 = (x[2] - l[2] * y0 - l[4] * y1) / l[5];
    x[0] = y0;
    x[1] = y1;
    x[2] = y2;
}
// x = L^-T x for a 3-vector.
inline void upper_solve(const double* l, double* x) {
    double z2 = x[2] / l[5];
    double z1 = (x[1] - l[4] * z2) / l[3];
    double z0 = (x[0] - l[1] * z1 - l[2] * z2) / l[0];
    x[0] = z0;
    x[1] = z1;
    x[2] = z2;
}
// y += B x
template <typename T>
inline void mul_add(const T* b, const double* x, double* y) {
    y[0] += b[0] * x[0] + b[1] * x[1] + b[2] * x[2];
    y[1] += b[3] * x[0] + b[4] * x[1] + b[5] * x[2];
    y[2] += b[6] * x[0] + b[7] * x[1] + b[8] * x[2];
}
// y += B^T x
template <typename T>
inline void mul_t_add(const T* b, const double* x, double* y) {
    y[0] += b[0] * x[0] + b[3] * x[1] + b[6] * x[2];
    y[1] += b[1] * x[0] + b[4] * x[1] + b[7] * x[2];
    y[2] += b[2] * x[0] + b[5] * x[1] + b[8] * x[2];
}
// y -= B x
template <typename T>
inline void mul_sub(const T* b, const double* x, double* y) {
    y[0] -= b[0] * x[0] + b[1] * x[1] + b[2] * x[2];
    y[1] -= b[3] * x[0] + b[4] * x[1] + b[5] * x[2];
    y[2] -= b[6] * x[0] + b[7] * x[1] + b[8] * x[2];
}
// y -= B^T x
template <typename T>
inline void mul_t_sub(const T* b, const double* x, double* y) {
    y[0] -= b[0] * x[0] + b[3] * x[1] + b[6] * x[2];
    y[1] -= b[1] * x[0] + b[4] * x[1] + b[7] * x[2];
    y[2] -= b[2] * x[0] + b[5] * x[1] + b[8] * x[2];
}
// y += S x for a packed symmetric S
template <typename T>
inline void sym_mul_add(const T* s, const double* x, double* y) {
    y[0] += s[0] * x[0] + s[1] * x[1] + s[2] * x[2];
    y[1] += s[1] * x[0] + s[3] * x[1] + s[4] * x[2];
    y[2] += s[2] * x[0] + s[4] * x[1] + s[5] * x[2];
}
}  // namespace blk

}  // namespace sparse
