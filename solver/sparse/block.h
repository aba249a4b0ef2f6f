// Dense kernels on one B x B block, shared by the factorisation, the
// triangular solves and the operators of every analysis. Blocks are row-major
// (B * B values); symmetric diagonal blocks are packed upper triangles by
// rows; lower Cholesky factors are stored in the same packed places, column by
// column (l(r, c) with r >= c at the place of (c, r)). Vectors are doubles;
// every sum is formed in index order, so that B = 3 gives the same bits as a
// written-out 3 x 3 kernel.
#pragma once

namespace sparse::blk {

// Place of (p, q), p <= q, in a packed upper triangle of order B.
template <int B>
constexpr int packed(int p, int q) {
    return p * B - p * (p - 1) / 2 + (q - p);
}
template <int B>
constexpr int packed_sym(int p, int q) {
    return p <= q ? packed<B>(p, q) : packed<B>(q, p);
}

// l = Cholesky factor of the packed symmetric a; false when a pivot is not
// positive (a NaN pivot included).
template <int B>
inline bool cholesky(const double* a, double* l) {
    double t[B * (B + 1) / 2];
#pragma GCC unroll 16
    for (int c = 0; c < B; ++c) {
        double d = a[packed<B>(c, c)];
#pragma GCC unroll 16
        for (int k = 0; k < c; ++k) d -= t[packed<B>(k, c)] * t[packed<B>(k, c)];
        if (!(d > 0.0)) return false;
        const double lcc = __builtin_sqrt(d);
        t[packed<B>(c, c)] = lcc;
#pragma GCC unroll 16
        for (int r = c + 1; r < B; ++r) {
            double v = a[packed<B>(c, r)];
#pragma GCC unroll 16
            for (int k = 0; k < c; ++k) v -= t[packed<B>(k, r)] * t[packed<B>(k, c)];
            t[packed<B>(c, r)] = v / lcc;
        }
    }
#pragma GCC unroll 16
    for (int k = 0; k < B * (B + 1) / 2; ++k) l[k] = t[k];
    return true;
}
// x = L^-1 x.
template <int B>
inline void lower_solve(const double* l, double* x) {
#pragma GCC unroll 16
    for (int r = 0; r < B; ++r) {
        double v = x[r];
#pragma GCC unroll 16
        for (int k = 0; k < r; ++k) v -= l[packed<B>(k, r)] * x[k];
        x[r] = v / l[packed<B>(r, r)];
    }
}
// x = L^-T x.
template <int B>
inline void upper_solve(const double* l, double* x) {
#pragma GCC unroll 16
    for (int r = B - 1; r >= 0; --r) {
        double v = x[r];
#pragma GCC unroll 16
        for (int k = r + 1; k < B; ++k) v -= l[packed<B>(r, k)] * x[k];
        x[r] = v / l[packed<B>(r, r)];
    }
}
// Row p of B x, and of B^T x, summed in index order.
template <int B, typename T>
inline double row_dot(const T* b, const double* x, int p) {
    double s = b[p * B] * x[0];
#pragma GCC unroll 16
    for (int q = 1; q < B; ++q) s += b[p * B + q] * x[q];
    return s;
}
template <int B, typename T>
inline double col_dot(const T* b, const double* x, int p) {
    double s = b[p] * x[0];
#pragma GCC unroll 16
    for (int q = 1; q < B; ++q) s += b[q * B + p] * x[q];
    return s;
}
// y += B x
template <int B, typename T>
inline void mul_add(const T* b, const double* x, double* y) {
#pragma GCC unroll 16
    for (int p = 0; p < B; ++p) y[p] += row_dot<B>(b, x, p);
}
// y += B^T x
template <int B, typename T>
inline void mul_t_add(const T* b, const double* x, double* y) {
#pragma GCC unroll 16
    for (int p = 0; p < B; ++p) y[p] += col_dot<B>(b, x, p);
}
// y -= B x
template <int B, typename T>
inline void mul_sub(const T* b, const double* x, double* y) {
#pragma GCC unroll 16
    for (int p = 0; p < B; ++p) y[p] -= row_dot<B>(b, x, p);
}
// y -= B^T x
template <int B, typename T>
inline void mul_t_sub(const T* b, const double* x, double* y) {
#pragma GCC unroll 16
    for (int p = 0; p < B; ++p) y[p] -= col_dot<B>(b, x, p);
}
// y += S x for a packed symmetric S
template <int B, typename T>
inline void sym_mul_add(const T* s, const double* x, double* y) {
#pragma GCC unroll 16
    for (int p = 0; p < B; ++p) {
        double v = s[packed_sym<B>(p, 0)] * x[0];
#pragma GCC unroll 16
        for (int q = 1; q < B; ++q) v += s[packed_sym<B>(p, q)] * x[q];
        y[p] += v;
    }
}
// out = transpose of the row-major block b.
template <int B>
inline void transpose(const double* b, double* out) {
#pragma GCC unroll 16
    for (int p = 0; p < B; ++p)
#pragma GCC unroll 16
        for (int q = 0; q < B; ++q) out[B * p + q] = b[B * q + p];
}

// out = B^T C
template <int B>
inline void btc(const double* b, const double* c, double* out) {
#pragma GCC unroll 16
    for (int p = 0; p < B; ++p)
#pragma GCC unroll 16
        for (int q = 0; q < B; ++q) {
            double v = b[p] * c[q];
#pragma GCC unroll 16
            for (int k = 1; k < B; ++k) v += b[k * B + p] * c[k * B + q];
            out[B * p + q] = v;
        }
}
// Packed symmetric s += a * B^T C (upper part).
template <int B>
inline void sym_add_btc(double* s, double a, const double* b, const double* c) {
#pragma GCC unroll 16
    for (int p = 0; p < B; ++p)
#pragma GCC unroll 16
        for (int q = p; q < B; ++q) {
            double v = b[p] * c[q];
#pragma GCC unroll 16
            for (int k = 1; k < B; ++k) v += b[k * B + p] * c[k * B + q];
            s[packed<B>(p, q)] += a * v;
        }
}
// o += A C^T for row-major blocks (row p of A with row q of C).
template <int B>
inline void add_abt(double* o, const double* a, const double* c) {
#pragma GCC unroll 16
    for (int p = 0; p < B; ++p)
#pragma GCC unroll 16
        for (int q = 0; q < B; ++q) {
            double v = a[B * p] * c[B * q];
#pragma GCC unroll 16
            for (int k = 1; k < B; ++k) v += a[B * p + k] * c[B * q + k];
            o[B * p + q] += v;
        }
}
// Packed symmetric d += A A^T (upper part).
template <int B>
inline void sym_add_aat(double* d, const double* a) {
#pragma GCC unroll 16
    for (int p = 0; p < B; ++p)
#pragma GCC unroll 16
        for (int q = p; q < B; ++q) {
            double v = a[B * p] * a[B * q];
#pragma GCC unroll 16
            for (int k = 1; k < B; ++k) v += a[B * p + k] * a[B * q + k];
            d[packed<B>(p, q)] += v;
        }
}
// Trace of a packed symmetric block.
template <int B, typename T>
inline double trace(const T* d) {
    double v = d[0];
#pragma GCC unroll 16
    for (int c = 1; c < B; ++c) v += d[packed<B>(c, c)];
    return v;
}
// Packed symmetric d = a I.
template <int B>
inline void sym_set_scaled_identity(double* d, double a) {
#pragma GCC unroll 16
    for (int p = 0; p < B; ++p)
#pragma GCC unroll 16
        for (int q = p; q < B; ++q) d[packed<B>(p, q)] = p == q ? a : 0.0;
}

}  // namespace sparse::blk
