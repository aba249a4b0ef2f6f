// Left-looking block Cholesky factorisation and triangular solves on the
// compressed-column factor, for any block size and either index base. One
// template serves single and double storage; all arithmetic is double. The
// work arrays are sized once per factorisation.
#include "solver/sparse/factor.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "solver/frame/progress.h"

namespace sparse {

namespace {

template <typename S, int B>
S* off_values(Factor<B>& f) {
    if constexpr (sizeof(S) == sizeof(float))
        return f.offdiag_f.data();
    else
        return f.offdiag_d.data();
}
template <typename S, int B>
S* diag_values(Factor<B>& f) {
    if constexpr (sizeof(S) == sizeof(float))
        return f.diag_f.data();
    else
        return f.diag_d.data();
}
template <typename S, int B>
const S* off_values(const Factor<B>& f) {
    return off_values<S>(const_cast<Factor<B>&>(f));
}
template <typename S, int B>
const S* diag_values(const Factor<B>& f) {
    return diag_values<S>(const_cast<Factor<B>&>(f));
}

// Shows ((j + 1) / n)^6 of the current range, at most once per bar step.
struct CurveProgress {
    std::int32_t n;
    int shown = -1;
    void column_done(std::int32_t j) {
        double f = std::pow(double(j + 1) / double(n), 6.0);
        int step = static_cast<int>(f * 10000.0);
        if (step == shown) return;
        shown = step;
        frame::progress_set_fraction(f);
    }
};

// Four-wide double vectors. A block of B = kLanes - 1 rows keeps each
// accumulator row padded to four lanes, so that its update is B * B vector
// multiply-adds; other block sizes use plain rows of B.
// Every vector object is declared with element alignment, so that the
// compiler never emits an aligned vector move: locals of over-aligned types
// are not placed on 32-byte boundaries in every build (the address
// sanitizer's stack frames at -O0 among them), and an aligned move there
// faults. Unaligned moves of aligned data cost the same.
typedef double V4 __attribute__((vector_size(32), aligned(8)));
typedef double V4u __attribute__((vector_size(32), aligned(8)));  // unaligned access
typedef float F4 __attribute__((vector_size(16), aligned(4)));
typedef long long I4 __attribute__((vector_size(32), aligned(8)));
constexpr int kLanes = 4;

template <int B>
constexpr bool kVectorRows = B + 1 == kLanes;
// Doubles per accumulator row.
template <int B>
constexpr int kAccRow = kVectorRows<B> ? kLanes : B;
template <int B>
constexpr int kAccStride = B* kAccRow<B>;

// Loads B values of a row at u as four lanes (lane B is garbage).
template <typename S>
__attribute__((always_inline)) inline void load_lanes(const S* u, V4& v) {
    if constexpr (sizeof(S) == sizeof(float)) {
        F4 f;
        __builtin_memcpy(&f, u, sizeof f);
        v = __builtin_convertvector(f, V4);
    } else {
        __builtin_memcpy(&v, u, sizeof v);
    }
}

// accumulator[r] += B^T U(k, r) for the blocks [begin, end) of one column,
// with the rows r given by subscripts less the index base.
//
// With vector rows, the rows of U(k, r) are read as four-lane loads from
// offsets 0, B, ..., the last one shifted down one lane, so no load leaves the
// block; the extra lane then carries a neighbouring value, which lands only
// in the accumulators' unused fourth lane. B is broadcast once.
template <int B, int Base, typename S>
__attribute__((always_inline)) inline void update_rows_body(const double* b, const S* off, const std::int32_t* rows,
                                                            std::int32_t begin, std::int32_t end, double* acc) {
    constexpr int kBlock = B * B;
    if constexpr (kVectorRows<B>) {
        V4 bb[kBlock];
#pragma GCC unroll 16
        for (int t = 0; t < kBlock; ++t) bb[t] = V4{} + b[t];
        const I4 shift_down = {1, 2, 3, 3};
        for (std::int32_t ii = begin; ii < end; ++ii) {
            const S* u = off + kBlock * std::size_t(ii);
            V4 ur[B];
#pragma GCC unroll 16
            for (int k = 0; k + 1 < B; ++k) load_lanes(u + B * k, ur[k]);
            load_lanes(u + B * (B - 1) - 1, ur[B - 1]);
            ur[B - 1] = __builtin_shuffle(ur[B - 1], shift_down);
            V4u* a = reinterpret_cast<V4u*>(acc + kAccStride<B> * std::size_t(rows[ii] - Base));
#pragma GCC unroll 16
            for (int p = 0; p < B; ++p) {
                V4 s = bb[p] * ur[0];
#pragma GCC unroll 16
                for (int k = 1; k < B; ++k) s += bb[k * B + p] * ur[k];
                a[p] += s;
            }
        }
    } else {
        for (std::int32_t ii = begin; ii < end; ++ii) {
            const S* u = off + kBlock * std::size_t(ii);
            double* a = acc + kAccStride<B> * std::size_t(rows[ii] - Base);
#pragma GCC unroll 16
            for (int p = 0; p < B; ++p)
#pragma GCC unroll 16
                for (int c = 0; c < B; ++c) {
                    double s = b[p] * u[c];
#pragma GCC unroll 16
                    for (int k = 1; k < B; ++k) s += b[k * B + p] * u[k * B + c];
                    a[kAccRow<B> * p + c] += s;
                }
        }
    }
}

template <int B, int Base, typename S>
void update_rows_generic(const double* b, const S* off, const std::int32_t* rows, std::int32_t begin, std::int32_t end,
                         double* acc) {
    update_rows_body<B, Base>(b, off, rows, begin, end, acc);
}
#if defined(__x86_64__) && defined(__GNUC__)
// The same loop built for AVX2/FMA, used where the processor has it.
template <int B, int Base, typename S>
__attribute__((target("avx2,fma"))) void update_rows_avx2(const double* b, const S* off, const std::int32_t* rows,
                                                          std::int32_t begin, std::int32_t end, double* acc) {
    update_rows_body<B, Base>(b, off, rows, begin, end, acc);
}
#endif

template <typename S>
using UpdateRows = void (*)(const double*, const S*, const std::int32_t*, std::int32_t, std::int32_t, double*);

template <int B, int Base, typename S>
UpdateRows<S> pick_update_rows() {
#if defined(__x86_64__) && defined(__GNUC__)
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return update_rows_avx2<B, Base, S>;
#endif
    return update_rows_generic<B, Base, S>;
}

template <int B, int Base, typename S>
int cholesky_impl(Factor<B>& f) {
    constexpr int kBlock = B * B;
    constexpr int kDiag = B * (B + 1) / 2;
    const std::int32_t n = f.n;
    if (n == 0) return 0;
    S* off = off_values<S>(f);
    S* dia = diag_values<S>(f);
    const std::int32_t* xlnz = f.col_start.data();
    const std::int32_t* xnzsub = f.sub_start.data();
    const std::int32_t* nzsub = f.subscripts.data();
    std::vector<std::int32_t> link, first;
    alloc_array(link, std::size_t(n));
    alloc_array(first, std::size_t(n));
    std::fill(link.begin(), link.end(), -1);
    // One (padded) B x B double accumulator per row.
    std::vector<double> acc_store;
    alloc_array(acc_store, std::size_t(n) * kAccStride<B>);
    double* acc = acc_store.data();
    const UpdateRows<S> update_rows = pick_update_rows<B, Base, S>();
    CurveProgress progress{n};
    for (std::int32_t j = 0; j < n; ++j) {
        double d[kDiag];
#pragma GCC unroll 16
        for (int t = 0; t < kDiag; ++t) d[t] = dia[kDiag * std::size_t(j) + t];
        std::int32_t k = link[j];
        while (k >= 0) {
            std::int32_t next = link[k];
            std::int32_t i = first[k];
            const S* bp = off + kBlock * std::size_t(i);
            double b[kBlock];
#pragma GCC unroll 16
            for (int t = 0; t < kBlock; ++t) b[t] = bp[t];
            blk::sym_sub_btb<B>(d, b);  // D -= B^T B
            ++i;
            first[k] = i;
            const std::int32_t end = xlnz[k + 1] - Base;
            if (i < end) {
                const std::int32_t shift = xnzsub[k] - xlnz[k];
                std::int32_t r0 = nzsub[shift + i] - Base;
                link[k] = link[r0];
                link[r0] = k;
                update_rows(b, off, nzsub + shift, i, end, acc);
            }
            k = next;
        }
        double l[kDiag];
        if (!blk::cholesky<B>(d, l)) return n - j;
#pragma GCC unroll 16
        for (int t = 0; t < kDiag; ++t) dia[kDiag * std::size_t(j) + t] = static_cast<S>(l[t]);
        const std::int32_t begin = xlnz[j] - Base;
        const std::int32_t end = xlnz[j + 1] - Base;
        if (begin < end) {
            const std::int32_t shift = xnzsub[j] - xlnz[j];
            first[j] = begin;
            std::int32_t r0 = nzsub[shift + begin] - Base;
            link[j] = link[r0];
            link[r0] = j;
            double inv[B];
#pragma GCC unroll 16
            for (int r = 0; r < B; ++r) inv[r] = 1.0 / l[blk::packed<B>(r, r)];
            for (std::int32_t ii = begin; ii < end; ++ii) {
                S* u = off + kBlock * std::size_t(ii);
                double* a = acc + kAccStride<B> * std::size_t(nzsub[shift + ii] - Base);
// U(j, r) = L_j^-1 (K(j, r) - accumulator[r]), column by column
#pragma GCC unroll 16
                for (int c = 0; c < B; ++c) {
                    double y[B];
#pragma GCC unroll 16
                    for (int r = 0; r < B; ++r) {
                        double v = u[B * r + c] - a[kAccRow<B> * r + c];
#pragma GCC unroll 16
                        for (int q = 0; q < r; ++q) v -= l[blk::packed<B>(q, r)] * y[q];
                        y[r] = v * inv[r];
                    }
#pragma GCC unroll 16
                    for (int r = 0; r < B; ++r) u[B * r + c] = static_cast<S>(y[r]);
                }
                if constexpr (kVectorRows<B>) {
                    // vector stores (a plain loop here becomes a memset call per block)
                    V4u* av = reinterpret_cast<V4u*>(a);
                    const V4 zero = {0.0, 0.0, 0.0, 0.0};
#pragma GCC unroll 16
                    for (int r = 0; r < B; ++r) av[r] = zero;
                } else {
#pragma GCC unroll 16
                    for (int t = 0; t < kAccStride<B>; ++t) a[t] = 0.0;
                }
            }
        }
        progress.column_done(j);
    }
    return 0;
}

template <int B, int Base, typename S>
void solve_impl(const Factor<B>& f, double* x) {
    constexpr int kBlock = B * B;
    constexpr int kDiag = B * (B + 1) / 2;
    const std::int32_t n = f.n;
    if (n == 0) return;
    const S* off = off_values<S>(f);
    const S* dia = diag_values<S>(f);
    const std::int32_t* xlnz = f.col_start.data();
    const std::int32_t* xnzsub = f.sub_start.data();
    const std::int32_t* nzsub = f.subscripts.data();
    for (std::int32_t j = 0; j < n; ++j) {
        double l[kDiag];
#pragma GCC unroll 16
        for (int t = 0; t < kDiag; ++t) l[t] = dia[kDiag * std::size_t(j) + t];
        double* xj = x + B * std::size_t(j);
        blk::lower_solve<B>(l, xj);
        const std::int32_t shift = xnzsub[j] - xlnz[j];
        for (std::int32_t ii = xlnz[j] - Base; ii < xlnz[j + 1] - Base; ++ii)
            blk::mul_t_sub<B>(off + kBlock * std::size_t(ii), xj, x + B * std::size_t(nzsub[shift + ii] - Base));
    }
    for (std::int32_t j = n - 1; j >= 0; --j) {
        double* xj = x + B * std::size_t(j);
        const std::int32_t shift = xnzsub[j] - xlnz[j];
        for (std::int32_t ii = xlnz[j] - Base; ii < xlnz[j + 1] - Base; ++ii)
            blk::mul_sub<B>(off + kBlock * std::size_t(ii), x + B * std::size_t(nzsub[shift + ii] - Base), xj);
        double l[kDiag];
#pragma GCC unroll 16
        for (int t = 0; t < kDiag; ++t) l[t] = dia[kDiag * std::size_t(j) + t];
        blk::upper_solve<B>(l, xj);
    }
}

}  // namespace

template <int B, int Base>
int factor_cholesky(Factor<B>& f) {
    return f.is_double ? cholesky_impl<B, Base, double>(f) : cholesky_impl<B, Base, float>(f);
}

template <int B, int Base>
void factor_solve(const Factor<B>& f, double* x) {
    if (f.is_double)
        solve_impl<B, Base, double>(f, x);
    else
        solve_impl<B, Base, float>(f, x);
}

template int factor_cholesky<kNodeBlock, 0>(Factor<kNodeBlock>&);
template int factor_cholesky<1, 0>(Factor<1>&);
template int factor_cholesky<1, 1>(Factor<1>&);
template void factor_solve<kNodeBlock, 0>(const Factor<kNodeBlock>&, double*);
template void factor_solve<1, 0>(const Factor<1>&, double*);
template void factor_solve<1, 1>(const Factor<1>&, double*);

std::int32_t factor_find_block(const FactorStructure& f, std::int32_t col, std::int32_t row) {
    const std::int32_t begin = f.col_start[col];
    const std::int32_t end = f.col_start[col + 1];
    const std::int32_t shift = f.sub_start[col] - begin;
    for (std::int32_t ii = begin; ii < end; ++ii) {
        if (f.subscripts[shift + ii] == row) return ii;
    }
    frame::internal_error(9);
}

}  // namespace sparse
