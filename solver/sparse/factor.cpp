// Left-looking block Cholesky factorisation and triangular solves on the
// compressed-column factor. One template serves single and double storage;
// all arithmetic is double. The work arrays are sized once per factorisation.
#include "solver/sparse/factor.h"

#include <cmath>
#include <vector>

#include "solver/frame/progress.h"

namespace sparse {

namespace {

template <typename S>
S* off_values(FactorStructure& f);
template <>
float* off_values<float>(FactorStructure& f) { return f.offdiag_f.data(); }
template <>
double* off_values<double>(FactorStructure& f) { return f.offdiag_d.data(); }
template <typename S>
S* diag_values(FactorStructure& f);
template <>
float* diag_values<float>(FactorStructure& f) { return f.diag_f.data(); }
template <>
double* diag_values<double>(FactorStructure& f) { return f.diag_d.data(); }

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

// Four-wide double vectors: each 3x3 accumulator row is padded to four lanes
// so that the block update is nine vector multiply-adds.
typedef double V4 __attribute__((vector_size(32)));
typedef double V4u __attribute__((vector_size(32), aligned(8)));  // unaligned access
typedef float F4 __attribute__((vector_size(16)));
typedef long long I4 __attribute__((vector_size(32)));
constexpr int kAccStride = 12;  // doubles per row accumulator (3 rows of 4)

// One block's update: the rows of U(k, r) are read as four-lane loads from
// offsets 0, 3 and 5 (the last shifted down one lane), so no load leaves the
// block; lane 3 then carries a neighbouring value, which lands only in the
// accumulators' unused fourth lane. B is broadcast once, outside the loop.
#define SPARSE_UPDATE_ROWS_BODY                                                                      \
    const V4 b0 = V4{} + b[0], b1 = V4{} + b[1], b2 = V4{} + b[2];                                   \
    const V4 b3 = V4{} + b[3], b4 = V4{} + b[4], b5 = V4{} + b[5];                                   \
    const V4 b6 = V4{} + b[6], b7 = V4{} + b[7], b8 = V4{} + b[8];                                   \
    const I4 shift_down = {1, 2, 3, 3};                                                              \
    for (std::int32_t ii = begin; ii < end; ++ii) {                                                  \
        const S* u = off + 9 * std::size_t(ii);                                                      \
        V4 u0, u1, u2;                                                                               \
        if constexpr (sizeof(S) == sizeof(float)) {                                                  \
            F4 f0, f1, f2;                                                                           \
            __builtin_memcpy(&f0, u, sizeof f0);                                                     \
            __builtin_memcpy(&f1, u + 3, sizeof f1);                                                 \
            __builtin_memcpy(&f2, u + 5, sizeof f2);                                                 \
            u0 = __builtin_convertvector(f0, V4);                                                    \
            u1 = __builtin_convertvector(f1, V4);                                                    \
            u2 = __builtin_convertvector(f2, V4);                                                    \
        } else {                                                                                     \
            __builtin_memcpy(&u0, u, sizeof u0);                                                     \
            __builtin_memcpy(&u1, u + 3, sizeof u1);                                                 \
            __builtin_memcpy(&u2, u + 5, sizeof u2);                                                 \
        }                                                                                            \
        u2 = __builtin_shuffle(u2, shift_down);                                                      \
        V4u* a = reinterpret_cast<V4u*>(acc + kAccStride * std::size_t(rows[ii]));                   \
        a[0] += b0 * u0 + b3 * u1 + b6 * u2;                                                         \
        a[1] += b1 * u0 + b4 * u1 + b7 * u2;                                                         \
        a[2] += b2 * u0 + b5 * u1 + b8 * u2;                                                         \
    }

// accumulator[r] += B^T U(k, r) for the blocks [begin, end) of one column; an
// AVX2/FMA build of the same loop is used where the processor has it.
template <typename S>
void update_rows_generic(const double* b, const S* off, const std::int32_t* rows, std::int32_t begin,
                         std::int32_t end, double* acc) {
    SPARSE_UPDATE_ROWS_BODY
}
#if defined(__x86_64__) && defined(__GNUC__)
template <typename S>
__attribute__((target("avx2,fma"))) void update_rows_avx2(const double* b, const S* off, const std::int32_t* rows,
                                                           std::int32_t begin, std::int32_t end, double* acc) {
    SPARSE_UPDATE_ROWS_BODY
}
#endif
#undef SPARSE_UPDATE_ROWS_BODY

template <typename S>
using UpdateRows = void (*)(const double*, const S*, const std::int32_t*, std::int32_t, std::int32_t, double*);

template <typename S>
UpdateRows<S> pick_update_rows() {
#if defined(__x86_64__) && defined(__GNUC__)
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return update_rows_avx2<S>;
#endif
    return update_rows_generic<S>;
}

template <typename S>
int cholesky_impl(FactorStructure& f) {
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
    // One padded 3x3 double accumulator per row (3 rows of 4 lanes).
    std::vector<double> acc_store;
    alloc_array(acc_store, std::size_t(n) * kAccStride);
    double* acc = acc_store.data();
    const UpdateRows<S> update_rows = pick_update_rows<S>();
    CurveProgress progress{n};
    for (std::int32_t j = 0; j < n; ++j) {
        double d[6];
        for (int t = 0; t < 6; ++t) d[t] = dia[6 * std::size_t(j) + t];
        std::int32_t k = link[j];
        while (k >= 0) {
            std::int32_t next = link[k];
            std::int32_t i = first[k];
            const S* bp = off + 9 * std::size_t(i);
            double b[9];
            for (int t = 0; t < 9; ++t) b[t] = bp[t];
            // D -= B^T B
            d[0] -= b[0] * b[0] + b[3] * b[3] + b[6] * b[6];
            d[1] -= b[0] * b[1] + b[3] * b[4] + b[6] * b[7];
            d[2] -= b[0] * b[2] + b[3] * b[5] + b[6] * b[8];
            d[3] -= b[1] * b[1] + b[4] * b[4] + b[7] * b[7];
            d[4] -= b[1] * b[2] + b[4] * b[5] + b[7] * b[8];
            d[5] -= b[2] * b[2] + b[5] * b[5] + b[8] * b[8];
            ++i;
            first[k] = i;
            const std::int32_t end = xlnz[k + 1];
            if (i < end) {
                const std::int32_t shift = xnzsub[k] - xlnz[k];
                std::int32_t r0 = nzsub[shift + i];
                link[k] = link[r0];
                link[r0] = k;
                update_rows(b, off, nzsub + shift, i, end, acc);
            }
            k = next;
        }
        double l[6];
        if (!blk::cholesky(d, l)) return n - j;
        for (int t = 0; t < 6; ++t) dia[6 * std::size_t(j) + t] = static_cast<S>(l[t]);
        const std::int32_t begin = xlnz[j];
        const std::int32_t end = xlnz[j + 1];
        if (begin < end) {
            const std::int32_t shift = xnzsub[j] - begin;
            first[j] = begin;
            std::int32_t r0 = nzsub[shift + begin];
            link[j] = link[r0];
            link[r0] = j;
            const double i11 = 1.0 / l[0], i22 = 1.0 / l[3], i33 = 1.0 / l[5];
            for (std::int32_t ii = begin; ii < end; ++ii) {
                S* u = off + 9 * std::size_t(ii);
                double* a = acc + kAccStride * std::size_t(nzsub[shift + ii]);
                // U(j, r) = L_j^-1 (K(j, r) - accumulator[r]), column by column
                for (int c = 0; c < 3; ++c) {
                    double y0 = (u[c] - a[c]) * i11;
                    double y1 = (u[3 + c] - a[4 + c] - l[1] * y0) * i22;
                    double y2 = (u[6 + c] - a[8 + c] - l[2] * y0 - l[4] * y1) * i33;
                    u[c] = static_cast<S>(y0);
                    u[3 + c] = static_cast<S>(y1);
                    u[6 + c] = static_cast<S>(y2);
                }
                // three vector stores (a plain loop here becomes a memset call per block)
                V4u* av = reinterpret_cast<V4u*>(a);
                const V4 zero = {0.0, 0.0, 0.0, 0.0};
                av[0] = zero;
                av[1] = zero;
                av[2] = zero;
            }
        }
        progress.column_done(j);
    }
    return 0;
}

template <typename S>
void solve_impl(const FactorStructure& f, const S* off, const S* dia, double* x) {
    const std::int32_t n = f.n;
    const std::int32_t* xlnz = f.col_start.data();
    const std::int32_t* xnzsub = f.sub_start.data();
    const std::int32_t* nzsub = f.subscripts.data();
    for (std::int32_t j = 0; j < n; ++j) {
        double l[6];
        for (int t = 0; t < 6; ++t) l[t] = dia[6 * std::size_t(j) + t];
        double* xj = x + 3 * std::size_t(j);
        blk::lower_solve(l, xj);
        const std::int32_t shift = xnzsub[j] - xlnz[j];
        for (std::int32_t ii = xlnz[j]; ii < xlnz[j + 1]; ++ii)
            blk::mul_t_sub(off + 9 * std::size_t(ii), xj, x + 3 * std::size_t(nzsub[shift + ii]));
    }
    for (std::int32_t j = n - 1; j >= 0; --j) {
        double* xj = x + 3 * std::size_t(j);
        const std::int32_t shift = xnzsub[j] - xlnz[j];
        for (std::int32_t ii = xlnz[j]; ii < xlnz[j + 1]; ++ii)
            blk::mul_sub(off + 9 * std::size_t(ii), x + 3 * std::size_t(nzsub[shift + ii]), xj);
        double l[6];
        for (int t = 0; t < 6; ++t) l[t] = dia[6 * std::size_t(j) + t];
        blk::upper_solve(l, xj);
    }
}

}  // namespace

int factor_cholesky_f32(FactorStructure& f) {
    if (f.is_double) return factor_cholesky_f64(f);
    return cholesky_impl<float>(f);
}

int factor_cholesky_f64(FactorStructure& f) { return cholesky_impl<double>(f); }

void factor_solve_f32(const FactorStructure& f, double* x) {
    if (f.is_double) {
        factor_solve_f64(f, x);
        return;
    }
    if (f.n == 0) return;
    solve_impl<float>(f, f.offdiag_f.data(), f.diag_f.data(), x);
}

void factor_solve_f64(const FactorStructure& f, double* x) {
    if (f.n == 0) return;
    solve_impl<double>(f, f.offdiag_d.data(), f.diag_d.data(), x);
}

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
