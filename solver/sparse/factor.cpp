// Supernodal left-looking Cholesky factorisation and triangular solves on the
// compressed-column factor of B x B blocks, for any block size and either
// index base. Runs of block columns whose subscript lists nest form a
// supernode; each is copied into a dense double panel, receives the update of
// every earlier supernode with rows in it as one dense product (in chunks),
// scattered by local row numbers, then its diagonal block is factored and the
// rows below solved, and the panel goes back into the stored values. One
// template serves single and double storage; all arithmetic is double. The
// work arrays are sized once per factorisation (the largest panel and two
// chunks).
#include "solver/sparse/factor.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "solver/frame/progress.h"

#include <cblas.h>
#include <lapack.h>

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

// Column j's i-th subscript as a plain (0-based) block-column number.
template <int B, int Base>
struct Columns {
    const std::int32_t* xlnz;
    const std::int32_t* xnzsub;
    const std::int32_t* nzsub;
    std::int32_t count(std::int32_t j) const { return xlnz[j + 1] - xlnz[j]; }
    std::int32_t sub(std::int32_t j, std::int32_t i) const { return nzsub[xnzsub[j] - Base + i] - Base; }
    // Index of column j's first off-diagonal block in the value array.
    std::size_t first_block(std::int32_t j) const { return std::size_t(xlnz[j] - Base); }
};

template <int B, int Base>
Columns<B, Base> columns_of(const Factor<B>& f) {
    return {f.col_start.data(), f.sub_start.data(), f.subscripts.data()};
}

// Starts of the runs of columns whose subscript lists nest: column j + 1
// joins column j when j's list is j + 1 followed by j + 1's list.
template <int B, int Base>
std::vector<std::int32_t> find_supernodes(const Factor<B>& f) {
    std::vector<std::int32_t> start;
    const std::int32_t n = f.n;
    if (n == 0) return {0};
    const Columns<B, Base> c = columns_of<B, Base>(f);
    start.push_back(0);
    for (std::int32_t j = 0; j + 1 < n; ++j) {
        const std::int32_t len = c.count(j);
        bool nests = len >= 1 && c.count(j + 1) == len - 1 && c.sub(j, 0) == j + 1;
        if (nests && c.xnzsub[j + 1] != c.xnzsub[j] + 1) {
            for (std::int32_t i = 1; i < len && nests; ++i) nests = c.sub(j, i) == c.sub(j + 1, i - 1);
        }
        if (!nests) start.push_back(j + 1);
    }
    start.push_back(n);
    return start;
}

// Panel sizes of a supernode: w block columns, m block rows below them.
struct PanelShape {
    std::int32_t w;
    std::int32_t m;
};
template <int B, int Base>
PanelShape panel_shape(const Columns<B, Base>& c, const std::vector<std::int32_t>& start, std::size_t s) {
    const std::int32_t w = start[s + 1] - start[s];
    return {w, c.count(start[s + 1] - 1)};
}

// Doubles of the largest panel and block rows of the tallest one below its columns.
struct WorkSizes {
    std::size_t panel = 0;
    std::size_t rows = 0;
};
template <int B, int Base>
WorkSizes work_sizes(const Columns<B, Base>& c, const std::vector<std::int32_t>& start) {
    WorkSizes w;
    for (std::size_t s = 0; s + 1 < start.size(); ++s) {
        const PanelShape p = panel_shape(c, start, s);
        w.panel = std::max(w.panel, std::size_t(p.w + p.m) * B * std::size_t(p.w) * B);
        w.rows = std::max(w.rows, std::size_t(p.m));
    }
    return w;
}

// Block columns and rows of the largest update chunk (kChunk columns of the
// descendant, kChunk rows of the target at a time).
constexpr std::int32_t kChunk = 128;

template <int B, int Base, typename S>
int cholesky_impl(Factor<B>& f) {
    constexpr std::size_t kBlock = B * B;
    constexpr int kDiag = B * (B + 1) / 2;
    const std::int32_t n = f.n;
    if (n == 0) return 0;
    S* off = off_values<S>(f);
    S* dia = diag_values<S>(f);
    const Columns<B, Base> cols = columns_of<B, Base>(f);
    const std::vector<std::int32_t> start = find_supernodes<B, Base>(f);
    const std::size_t count = start.size() - 1;

    std::vector<std::int32_t> sn_of(static_cast<std::size_t>(n));
    for (std::size_t s = 0; s < count; ++s)
        for (std::int32_t j = start[s]; j < start[s + 1]; ++j) sn_of[std::size_t(j)] = std::int32_t(s);
    const WorkSizes sizes = work_sizes(cols, start);
    const std::size_t panel_max = sizes.panel, rows_max = sizes.rows;
    // The target's dense panel (column-major, its block columns' unknowns
    // first), one chunk of a descendant's columns and one chunk of its update.
    std::vector<double> panel, gathered, update;
    std::vector<std::int32_t> local, head, link, next_row;
    alloc_array(panel, panel_max);
    alloc_array(gathered, rows_max * B * std::size_t(kChunk) * B);
    alloc_array(update, rows_max * B * std::size_t(kChunk) * B);
    alloc_array(local, std::size_t(n));
    alloc_array(head, count);
    alloc_array(link, count);
    alloc_array(next_row, count);
    std::fill(head.begin(), head.end(), -1);
    CurveProgress progress{n};

    for (std::size_t s = 0; s < count; ++s) {
        const std::int32_t c0 = start[s];
        const PanelShape shape = panel_shape(cols, start, s);
        const std::int32_t w = shape.w, m = shape.m;
        const std::int32_t ld = (w + m) * B;
        double* P = panel.data();
        // Local row of every block row of the panel; the panel from the stored values.
        for (std::int32_t t = 0; t < w; ++t) local[std::size_t(c0 + t)] = t;
        for (std::int32_t i = 0; i < m; ++i) local[std::size_t(cols.sub(c0 + w - 1, i))] = w + i;
        for (std::int32_t t = 0; t < w; ++t) {
            const std::int32_t c = c0 + t;
            double* pc = P + std::size_t(t) * B * ld + std::size_t(t) * B;
            const S* d = dia + std::size_t(kDiag) * std::size_t(c);
            for (int p = 0; p < B; ++p)
                for (int q = p; q < B; ++q) pc[std::size_t(p) * ld + q] = d[blk::packed<B>(p, q)];
            const S* u = off + kBlock * cols.first_block(c);
            const std::int32_t len = cols.count(c);
            for (std::int32_t i = 0; i < len; ++i) {
                double* dst = pc + std::size_t(i + 1) * B;
                const S* b = u + kBlock * std::size_t(i);
                for (int p = 0; p < B; ++p)
                    for (int q = 0; q < B; ++q) dst[std::size_t(p) * ld + q] = b[p * B + q];
            }
        }
        // Updates from every earlier supernode with rows in this one.
        std::int32_t d = head[s];
        while (d >= 0) {
            const std::int32_t d_next = link[std::size_t(d)];
            const std::int32_t d0 = start[std::size_t(d)];
            const PanelShape ds = panel_shape(cols, start, std::size_t(d));
            const std::int32_t r0 = next_row[std::size_t(d)];
            const std::int32_t rows = ds.m - r0;
            const std::int32_t dlast = d0 + ds.w - 1;
            std::int32_t q = 0;
            while (q < rows && cols.sub(dlast, r0 + q) < c0 + w) ++q;
            // Rows [q0, rows) against rows [q0, q1) of this supernode's columns.
            for (std::int32_t q0 = 0; q0 < q; q0 += kChunk) {
                const std::int32_t q1 = std::min(q, q0 + kChunk);
                const std::int32_t mr = (rows - q0) * B;
                const std::int32_t nc = (q1 - q0) * B;
                for (std::int32_t k0 = 0; k0 < ds.w; k0 += kChunk) {
                    const std::int32_t k1 = std::min(ds.w, k0 + kChunk);
                    for (std::int32_t t = k0; t < k1; ++t) {
                        const S* u = off + kBlock * (cols.first_block(d0 + t) + std::size_t(ds.w - 1 - t + r0 + q0));
                        double* g = gathered.data() + std::size_t(t - k0) * B * mr;
                        for (std::int32_t i = 0; i < rows - q0; ++i) {
                            const S* b = u + kBlock * std::size_t(i);
                            for (int p = 0; p < B; ++p)
                                for (int c = 0; c < B; ++c)
                                    g[std::size_t(p) * mr + std::size_t(i) * B + c] = b[p * B + c];
                        }
                    }
                    cblas_dgemm(CblasColMajor, CblasNoTrans, CblasTrans, mr, nc, (k1 - k0) * B, 1.0, gathered.data(),
                                mr, gathered.data(), mr, k0 == 0 ? 0.0 : 1.0, update.data(), mr);
                }
                // Scatter by local rows: the lower part of the target's diagonal blocks and its rows below.
                for (std::int32_t k = q0; k < q1; ++k) {
                    const std::int32_t lk = local[std::size_t(cols.sub(dlast, r0 + k))];
                    for (std::int32_t i = k; i < rows; ++i) {
                        const std::int32_t li = local[std::size_t(cols.sub(dlast, r0 + i))];
                        const double* src = update.data() + std::size_t(k - q0) * B * mr + std::size_t(i - q0) * B;
                        double* dst = P + std::size_t(lk) * B * ld + std::size_t(li) * B;
                        for (int b = 0; b < B; ++b)
                            for (int a = 0; a < B; ++a) dst[std::size_t(b) * ld + a] -= src[std::size_t(b) * mr + a];
                    }
                }
            }
            next_row[std::size_t(d)] = r0 + q;
            if (r0 + q < ds.m) {
                const std::int32_t to = sn_of[std::size_t(cols.sub(dlast, r0 + q))];
                link[std::size_t(d)] = head[std::size_t(to)];
                head[std::size_t(to)] = d;
            }
            d = d_next;
        }
        // Dense factor of the diagonal block, then the rows below it.
        const lapack_int wb = w * B, lda = ld;
        lapack_int info = 0;
        LAPACK_dpotrf("L", &wb, P, &lda, &info);
        const std::int32_t good = info > 0 ? std::int32_t(info - 1) : wb;
        for (std::int32_t t = 0; t < good; ++t)
            if (!(P[std::size_t(t) * ld + t] > 0.0)) return n - (c0 + t / B);
        if (info != 0) return n - (c0 + good / B);
        if (m > 0)
            cblas_dtrsm(CblasColMajor, CblasRight, CblasLower, CblasTrans, CblasNonUnit, m * B, wb, 1.0, P, ld, P + wb,
                        ld);
        // Back to the stored values: L(r, c) goes to row c, column r of U.
        for (std::int32_t t = 0; t < w; ++t) {
            const std::int32_t c = c0 + t;
            const double* pc = P + std::size_t(t) * B * ld + std::size_t(t) * B;
            S* dd = dia + std::size_t(kDiag) * std::size_t(c);
            for (int p = 0; p < B; ++p)
                for (int q = p; q < B; ++q) dd[blk::packed<B>(p, q)] = static_cast<S>(pc[std::size_t(p) * ld + q]);
            S* u = off + kBlock * cols.first_block(c);
            const std::int32_t len = cols.count(c);
            for (std::int32_t i = 0; i < len; ++i) {
                const double* src = pc + std::size_t(i + 1) * B;
                S* b = u + kBlock * std::size_t(i);
                for (int p = 0; p < B; ++p)
                    for (int q = 0; q < B; ++q) b[p * B + q] = static_cast<S>(src[std::size_t(p) * ld + q]);
            }
        }
        if (m > 0) {
            next_row[s] = 0;
            const std::int32_t to = sn_of[std::size_t(cols.sub(c0 + w - 1, 0))];
            link[s] = head[std::size_t(to)];
            head[std::size_t(to)] = std::int32_t(s);
        }
        progress.column_done(c0 + w - 1);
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
std::vector<std::int32_t> factor_supernodes(const Factor<B>& f) {
    return find_supernodes<B, Base>(f);
}

template <int B, int Base>
std::uint64_t factor_work_bytes(const Factor<B>& f) {
    if (f.n == 0 || f.col_start.empty()) return 0;
    const std::vector<std::int32_t> start = find_supernodes<B, Base>(f);
    const WorkSizes w = work_sizes(columns_of<B, Base>(f), start);
    const std::uint64_t chunk = std::uint64_t(w.rows) * B * std::uint64_t(kChunk) * B;
    return 8 * (std::uint64_t(w.panel) + 2 * chunk) + 4 * (std::uint64_t(f.n) + 3 * std::uint64_t(start.size()));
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
template std::vector<std::int32_t> factor_supernodes<kNodeBlock, 0>(const Factor<kNodeBlock>&);
template std::vector<std::int32_t> factor_supernodes<1, 0>(const Factor<1>&);
template std::vector<std::int32_t> factor_supernodes<1, 1>(const Factor<1>&);
template std::uint64_t factor_work_bytes<kNodeBlock, 0>(const Factor<kNodeBlock>&);
template std::uint64_t factor_work_bytes<1, 0>(const Factor<1>&);
template std::uint64_t factor_work_bytes<1, 1>(const Factor<1>&);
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
