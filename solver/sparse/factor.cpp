// Supernodal left-looking Cholesky factorisation and triangular solves on the
// compressed-column factor of B x B blocks, for any block size and either
// index base. Runs of block columns whose subscript lists nest form a
// supernode. Before factorisation each column holds its blocks in subscript
// order; factorisation leaves every supernode in panel form in the same
// place, so that later updates and the solves use it as dense matrices:
//   - the rows below the supernode's columns: one column-major matrix of
//     m B rows and w B columns (leading dimension m B), its rows in the order
//     of the last column's subscripts;
//   - then the strict lower triangle of the diagonal block, one slab per
//     block column t: (w - 1 - t) B rows by B columns, column-major;
//   - the diagonal blocks stay packed in the diagonal array.
// Both forms take exactly the room of the column blocks, so the stored size,
// the temporary file and the memory estimates do not change. Each target is
// factored in a dense double panel: it receives the update of every earlier
// supernode with rows in it as one dense product (in chunks), scattered by
// local row numbers in runs of consecutive rows; then its diagonal block is
// factored, the rows below are solved and the panel is stored. One template
// serves single and double storage; all arithmetic is double.
#include "solver/sparse/factor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <vector>

#include "solver/frame/progress.h"
#include "solver/sparse/block_eigen.h"

#include <cblas.h>
#include <lapack.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The four-lane kernels below are inlined into the AVX2 solves only, never
// called across the baseline ABI that this warning is about.
#pragma GCC diagnostic ignored "-Wpsabi"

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

// One supernode in panel form: block columns c0 .. c0 + w - 1, m block rows
// below them (the subscripts of the last column), the rows-below matrix at
// `below` and the diagonal block's slabs after it. S is const-qualified for
// reading only.
template <int B, int Base, typename S>
struct Supernode {
    static constexpr std::size_t kBlock = B * B;
    std::int32_t c0, w, m;
    S* below;

    Supernode(const Columns<B, Base>& c, const std::vector<std::int32_t>& start, std::size_t s, S* off)
        : c0(start[s]),
          w(start[s + 1] - start[s]),
          m(c.count(start[s + 1] - 1)),
          below(off + kBlock * c.first_block(start[s])) {}
    std::int32_t last() const { return c0 + w - 1; }
    std::int32_t ld() const { return m * B; }
    // Slab of block column t: (w - 1 - t) B rows, B columns.
    S* slab(std::int32_t t) const {
        const std::size_t before = std::size_t(t) * std::size_t(w - 1) - std::size_t(t) * std::size_t(t - 1) / 2;
        return below + kBlock * (std::size_t(m) * std::size_t(w) + before);
    }
};

// Doubles of the largest panel and block rows of the tallest one below its columns.
struct WorkSizes {
    std::size_t panel = 0;
    std::size_t rows = 0;
};
template <int B, int Base>
WorkSizes work_sizes(const Columns<B, Base>& c, const std::vector<std::int32_t>& start) {
    WorkSizes ws;
    for (std::size_t s = 0; s + 1 < start.size(); ++s) {
        const std::size_t w = std::size_t(start[s + 1] - start[s]);
        const std::size_t m = std::size_t(c.count(start[s + 1] - 1));
        ws.panel = std::max(ws.panel, (w + m) * B * w * B);
        ws.rows = std::max(ws.rows, m);
    }
    return ws;
}

// Block columns and rows of the largest update chunk (kChunk columns of the
// descendant, kChunk rows of the target at a time).
constexpr std::int32_t kChunk = 128;

// A run of consecutive descendant rows that land on consecutive panel rows.
struct RowRun {
    std::int32_t from;  // first scalar row in the update
    std::int32_t to;    // first scalar row in the panel
    std::int32_t length;
};

template <int B, int Base, typename S>
class SupernodalCholesky {
public:
    SupernodalCholesky(Factor<B>& f)
        : f_(f),
          cols_(columns_of<B, Base>(f)),
          start_(find_supernodes<B, Base>(f)),
          count_(start_.size() - 1),
          off_(off_values<S>(f)),
          dia_(diag_values<S>(f)) {
        sn_of_.resize(std::size_t(f.n));
        for (std::size_t s = 0; s < count_; ++s)
            for (std::int32_t j = start_[s]; j < start_[s + 1]; ++j) sn_of_[std::size_t(j)] = std::int32_t(s);
        const WorkSizes sizes = work_sizes(cols_, start_);
        const std::size_t chunk = sizes.rows * B * std::size_t(kChunk) * B;
        alloc_array(panel_, sizes.panel);
        if constexpr (!std::is_same_v<S, double>) alloc_array(gathered_, chunk);
        alloc_array(update_, chunk);
        alloc_array(local_, std::size_t(f.n));
        alloc_array(runs_, sizes.rows);
        alloc_array(head_, count_);
        alloc_array(link_, count_);
        alloc_array(next_row_, count_);
        std::int32_t widest = 1;
        for (std::size_t s = 0; s < count_; ++s) widest = std::max(widest, start_[s + 1] - start_[s]);
        alloc_array(start_blocks_, std::size_t(widest) * kDiag);
        std::fill(head_.begin(), head_.end(), -1);
        f.small_pivots.clear();
        for (std::int32_t c = 0; c < f.n; ++c)
            for (int p = 0; p < B; ++p)
                scale_ = std::max(scale_, double(dia_[std::size_t(kDiag) * std::size_t(c) + blk::packed<B>(p, p)]));
        scale_bound_ = Factor<B>::scale_rounding_bound(f.is_double != 0) * scale_;
    }

    // 0 on success, else the number of columns not completed.
    int run() {
        CurveProgress progress{f_.n};
        for (std::size_t s = 0; s < count_; ++s) {
            const Supernode<B, Base, S> t(cols_, start_, s, off_);
            load_panel(t);
            for (std::int32_t d = head_[s]; d >= 0;) {
                const std::int32_t d_next = link_[std::size_t(d)];
                apply_update(t, std::size_t(d));
                d = d_next;
            }
            if (const int failed = factor_panel(t)) return failed;
            store_panel(t);
            if (t.m > 0) {
                next_row_[s] = 0;
                queue(s, cols_.sub(t.last(), 0));
            }
            progress.column_done(t.last());
        }
        std::sort(f_.small_pivots.begin(), f_.small_pivots.end(),
                  [](const typename Factor<B>::SmallPivot& a, const typename Factor<B>::SmallPivot& b) {
                      return a.ratio < b.ratio || (a.ratio == b.ratio && a.column < b.column);
                  });
        // The solves reuse the partition.
        alloc_array(f_.supernode_start, start_.size());
        std::copy(start_.begin(), start_.end(), f_.supernode_start.begin());
        return 0;
    }

private:
    static constexpr std::size_t kBlock = B * B;
    static constexpr int kDiag = B * (B + 1) / 2;

    // Puts supernode d on the list of the supernode holding block column `col`.
    void queue(std::size_t d, std::int32_t col) {
        const std::int32_t to = sn_of_[std::size_t(col)];
        link_[d] = head_[std::size_t(to)];
        head_[std::size_t(to)] = std::int32_t(d);
    }

    std::int32_t panel_ld(const Supernode<B, Base, S>& t) const { return (t.w + t.m) * B; }

    // The target's columns as still held column by column, into the dense
    // panel (its block columns' unknowns first, then the rows below), and
    // the local row of every block row.
    void load_panel(const Supernode<B, Base, S>& t) {
        const std::int32_t ld = panel_ld(t);
        double* P = panel_.data();
        for (std::int32_t k = 0; k < t.w; ++k) local_[std::size_t(t.c0 + k)] = k;
        for (std::int32_t i = 0; i < t.m; ++i) local_[std::size_t(cols_.sub(t.last(), i))] = t.w + i;
        for (std::int32_t k = 0; k < t.w; ++k) {
            const std::int32_t c = t.c0 + k;
            double* pc = P + std::size_t(k) * B * ld + std::size_t(k) * B;
            const S* d = dia_ + std::size_t(kDiag) * std::size_t(c);
            for (int p = 0; p < B; ++p)
                for (int q = p; q < B; ++q) pc[std::size_t(p) * ld + q] = d[blk::packed<B>(p, q)];
            const S* u = off_ + kBlock * cols_.first_block(c);
            const std::int32_t len = cols_.count(c);
            for (std::int32_t i = 0; i < len; ++i) {
                double* dst = pc + std::size_t(i + 1) * B;
                const S* b = u + kBlock * std::size_t(i);
                for (int p = 0; p < B; ++p)
                    for (int q = 0; q < B; ++q) dst[std::size_t(p) * ld + q] = b[p * B + q];
            }
            for (int p = 0; p < kDiag; ++p) start_blocks_[std::size_t(k) * kDiag + p] = d[p];
        }
    }

    // Subtracts descendant d's rows in the target times their transpose: a
    // dense product of d's rows-below matrix, kChunk target columns at a time.
    void apply_update(const Supernode<B, Base, S>& t, std::size_t d) {
        const Supernode<B, Base, S> ds(cols_, start_, d, off_);
        const std::int32_t r0 = next_row_[d];
        const std::int32_t rows = ds.m - r0;
        std::int32_t q = 0;
        while (q < rows && cols_.sub(ds.last(), r0 + q) < t.c0 + t.w) ++q;
        for (std::int32_t q0 = 0; q0 < q; q0 += kChunk) {
            const std::int32_t q1 = std::min(q, q0 + kChunk);
            const std::int32_t mr = (rows - q0) * B;
            const std::int32_t nc = (q1 - q0) * B;
            multiply(ds, r0 + q0, mr, nc);
            scatter(t, ds, r0, q0, q1, mr);
        }
        next_row_[d] = r0 + q;
        if (r0 + q < ds.m) queue(d, cols_.sub(ds.last(), r0 + q));
    }

    // update = A A1^T, A = d's rows from `row` on (mr scalar rows), A1 its first nc.
    void multiply(const Supernode<B, Base, S>& ds, std::int32_t row, std::int32_t mr, std::int32_t nc) {
        const std::int32_t ldr = ds.ld();
        const S* a = ds.below + std::size_t(row) * B;
        if constexpr (std::is_same_v<S, double>) {
            cblas_dgemm(CblasColMajor, CblasNoTrans, CblasTrans, mr, nc, ds.w * B, 1.0, a, ldr, a, ldr, 0.0,
                        update_.data(), mr);
        } else {
            for (std::int32_t k0 = 0; k0 < ds.w; k0 += kChunk) {
                const std::int32_t k1 = std::min(ds.w, k0 + kChunk);
                for (std::int32_t k = k0 * B; k < k1 * B; ++k) {
                    const S* src = a + std::size_t(k) * ldr;
                    double* g = gathered_.data() + std::size_t(k - k0 * B) * mr;
                    for (std::int32_t i = 0; i < mr; ++i) g[i] = src[i];
                }
                cblas_dgemm(CblasColMajor, CblasNoTrans, CblasTrans, mr, nc, (k1 - k0) * B, 1.0, gathered_.data(), mr,
                            gathered_.data(), mr, k0 == 0 ? 0.0 : 1.0, update_.data(), mr);
            }
        }
    }

    // Panel -= update: column k of the update goes to the panel column of
    // d's row r0 + q0 + k / B; its rows go to the local rows of d's rows
    // r0 + q0 on, in runs of consecutive rows. Rows above the diagonal land
    // in the panel's unused upper triangle.
    void scatter(const Supernode<B, Base, S>& t, const Supernode<B, Base, S>& ds, std::int32_t r0, std::int32_t q0,
                 std::int32_t q1, std::int32_t mr) {
        const std::int32_t ld = panel_ld(t);
        const std::int32_t rows = ds.m - r0;
        std::size_t n_runs = 0;
        for (std::int32_t i = q0; i < rows; ++i) {
            const std::int32_t to = local_[std::size_t(cols_.sub(ds.last(), r0 + i))] * B;
            const std::int32_t from = (i - q0) * B;
            if (n_runs > 0) {
                RowRun& last = runs_[n_runs - 1];
                if (last.to + last.length == to) {
                    last.length += B;
                    continue;
                }
            }
            runs_[n_runs++] = {from, to, B};
        }
        for (std::int32_t k = q0; k < q1; ++k) {
            const std::int32_t lk = local_[std::size_t(cols_.sub(ds.last(), r0 + k))];
            for (int b = 0; b < B; ++b) {
                double* dst = panel_.data() + (std::size_t(lk) * B + b) * ld;
                const double* src = update_.data() + (std::size_t(k - q0) * B + b) * mr;
                for (std::size_t r = 0; r < n_runs; ++r) {
                    const RowRun run = runs_[r];
                    double* dr = dst + run.to;
                    const double* sr = src + run.from;
                    for (std::int32_t x = 0; x < run.length; ++x) dr[x] -= sr[x];
                }
            }
        }
    }

    // Dense factor of the diagonal block, then the rows below it; the number
    // of columns not completed when a pivot is not positive.
    int factor_panel(const Supernode<B, Base, S>& t) {
        const std::int32_t ld = panel_ld(t);
        double* P = panel_.data();
        const lapack_int wb = t.w * B, lda = ld;
        lapack_int info = 0;
        LAPACK_dpotrf("L", &wb, P, &lda, &info);
        const std::int32_t good = info > 0 ? std::int32_t(info - 1) : wb;
        for (std::int32_t k = 0; k < good; ++k)
            if (!(P[std::size_t(k) * ld + k] > 0.0)) return f_.n - (t.c0 + k / B);
        if (info != 0) return f_.n - (t.c0 + good / B);
        for (std::int32_t k = 0; k < t.w; ++k) judge_pivot(t.c0 + k, start_blocks_.data() + std::size_t(k) * kDiag,
                                                            P + std::size_t(k) * B * ld + std::size_t(k) * B, ld);
        if (t.m > 0)
            cblas_dtrsm(CblasColMajor, CblasRight, CblasLower, CblasTrans, CblasNonUnit, t.m * B, wb, 1.0, P, ld,
                        P + wb, ld);
        return 0;
    }

    // Pivot block S = L L^T of block column c (L lower, in the panel at l
    // with leading dimension ld) against the block A it started from
    // (packed): the smallest generalized eigenvalue mu of S w = mu A w, the
    // ratio w^T S w / w^T A w at its lowest. With M = L_A^-1 L, mu is the
    // lowest eigenvalue of M M^T, u its vector and w = L_A^-T u. And S's own
    // lowest eigenvalue against the model's scale (`scale_bound_`). The
    // eigenvalues are sought only where the determinant, their product,
    // leaves room for the lowest below either bound: a cost of a few
    // operations per block column.
    void judge_pivot(std::int32_t c, const double* a, const double* l, std::int32_t ld) {
        double la[kDiag];
        if (!blk::cholesky<B>(a, la)) return;
        double m[B][B] = {};
        double det = 1.0, trace = 0.0, own_det = 1.0, own_trace = 0.0;
        for (int q = 0; q < B; ++q) {
            double col[B] = {};
            for (int p = q; p < B; ++p) {
                col[p] = l[std::size_t(q) * ld + p];
                own_trace += col[p] * col[p];
            }
            own_det *= col[q];
            blk::lower_solve<B>(la, col);
            for (int p = 0; p < B; ++p) m[p][q] = col[p];
            det *= m[q][q];
        }
        double mmt[6][6] = {};
        for (int p = 0; p < B; ++p)
            for (int q = 0; q < B; ++q) {
                double v = 0.0;
                for (int r = 0; r < B; ++r) v += m[p][r] * m[q][r];
                mmt[p][q] = v;
            }
        for (int p = 0; p < B; ++p) trace += mmt[p][p];
        // The product of the eigenvalues over that of the other B - 1 (at
        // most (trace / (B - 1))^(B - 1)) bounds the lowest from below.
        auto lowest_at_least = [](double d, double t) { return d * d / (B == 1 ? 1.0 : std::pow(t / (B - 1), B - 1)); };
        const bool small_ratio = lowest_at_least(det, trace) < Factor<B>::kKeptRatio;
        const bool small_share = lowest_at_least(own_det, own_trace) < scale_bound_;
        if (!small_ratio && !small_share) return;
        // The lowest eigenvalue of a symmetric B x B matrix (not below 0),
        // its unit vector into `v`.
        auto lowest_of = [](double (&a)[6][6], double* v) {
            double V[6][6];
            blk::symmetric_eigen(a, B, V);
            int low = 0;
            for (int p = 1; p < B; ++p)
                if (a[p][p] < a[low][low]) low = p;
            for (int p = 0; p < B; ++p) v[p] = V[p][low];
            return std::max(a[low][low], 0.0);
        };
        double w[B];
        const double ratio = lowest_of(mmt, w);
        blk::upper_solve<B>(la, w);
        // S = L L^T.
        double s[6][6] = {};
        for (int p = 0; p < B; ++p)
            for (int q = 0; q < B; ++q) {
                double v = 0.0;
                for (int r = 0; r <= std::min(p, q); ++r) v += l[std::size_t(r) * ld + p] * l[std::size_t(r) * ld + q];
                s[p][q] = v;
            }
        double u[B];
        const double lowest = lowest_of(s, u);
        const bool kept_ratio = ratio < Factor<B>::kKeptRatio;
        if (!kept_ratio && !(lowest < scale_bound_)) return;
        typename Factor<B>::SmallPivot kept{ratio, scale_ > 0.0 ? lowest / scale_ : 0.0, c, {}};
        for (int p = 0; p < B; ++p) kept.direction[std::size_t(p)] = kept_ratio ? w[p] : u[p];
        try {
            f_.small_pivots.push_back(kept);
        } catch (const std::bad_alloc&) {
            frame::out_of_memory();
        }
    }

    // The factored panel into the supernode's place in panel form.
    void store_panel(const Supernode<B, Base, S>& t) {
        const std::int32_t ld = panel_ld(t);
        const std::int32_t wb = t.w * B, mb = t.m * B;
        const double* P = panel_.data();
        for (std::int32_t k = 0; k < wb; ++k) {
            const double* src = P + std::size_t(k) * ld + wb;
            S* dst = t.below + std::size_t(k) * mb;
            for (std::int32_t i = 0; i < mb; ++i) dst[i] = static_cast<S>(src[i]);
        }
        for (std::int32_t k = 0; k < t.w; ++k) {
            const double* pc = P + std::size_t(k) * B * ld + std::size_t(k) * B;
            S* dd = dia_ + std::size_t(kDiag) * std::size_t(t.c0 + k);
            for (int p = 0; p < B; ++p)
                for (int q = p; q < B; ++q) dd[blk::packed<B>(p, q)] = static_cast<S>(pc[std::size_t(p) * ld + q]);
            const std::int32_t h = (t.w - 1 - k) * B;
            S* slab = t.slab(k);
            for (int p = 0; p < B; ++p)
                for (std::int32_t i = 0; i < h; ++i)
                    slab[std::size_t(p) * h + i] = static_cast<S>(pc[std::size_t(p) * ld + B + i]);
        }
    }

    Factor<B>& f_;
    const Columns<B, Base> cols_;
    const std::vector<std::int32_t> start_;
    const std::size_t count_;
    S* off_;
    S* dia_;
    // The largest diagonal entry of the matrix factored, and the pivot
    // below which, on that scale, a pivot is kept (`judge_pivot`).
    double scale_ = 0.0;
    double scale_bound_ = 0.0;
    std::vector<std::int32_t> sn_of_;
    // The target's dense panel (column-major), one chunk of a descendant's
    // rows in double (single storage only) and one chunk of its update.
    std::vector<double> panel_, gathered_, update_;
    std::vector<std::int32_t> local_;
    std::vector<RowRun> runs_;
    // The diagonal blocks the target's block columns started from (packed).
    std::vector<double> start_blocks_;
    // Supernodes waiting to update each target, linked through link_, and
    // the first of each one's rows not yet applied.
    std::vector<std::int32_t> head_, link_, next_row_;
};

// The solves' kernels work on lanes of doubles: two on every x86-64
// processor, four where it has AVX2 (the solves are then compiled a second
// time for it, `solve_wide`). Either way every sum sees the same operations
// in the same order, so the two give the same bits.
struct PairLanes {
    static constexpr int kWidth = 2;
    using V = double __attribute__((vector_size(16)));
    [[gnu::always_inline]] static inline V splat(double x) { return V{x, x}; }
    template <typename S>
    [[gnu::always_inline]] static inline V load(const S* p) {
        if constexpr (std::is_same_v<S, float>) {
#if defined(__SSE2__)
            // One 8-byte load and one conversion (the generic form below
            // converts the two values one by one).
            return V(_mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)))));
#else
            using F = float __attribute__((vector_size(8)));
            F v;
            std::memcpy(&v, p, sizeof v);
            return __builtin_convertvector(v, V);
#endif
        } else {
            V v;
            std::memcpy(&v, p, sizeof v);
            return v;
        }
    }
};
struct QuadLanes {
    static constexpr int kWidth = 4;
    using V = double __attribute__((vector_size(32)));
    [[gnu::always_inline]] static inline V splat(double x) { return V{x, x, x, x}; }
    template <typename S>
    [[gnu::always_inline]] static inline V load(const S* p) {
        if constexpr (std::is_same_v<S, float>) {
            using F = float __attribute__((vector_size(16)));
            F v;
            std::memcpy(&v, p, sizeof v);
            return __builtin_convertvector(v, V);
        } else {
            V v;
            std::memcpy(&v, p, sizeof v);
            return v;
        }
    }
};

// out[q] = sum over i < len of a[q lda + i] y[i] for K columns at once,
// each summed in four independent partial sums, one per i mod 4 (the order
// of the sums is the only difference from a plain loop).
template <int K, typename L, typename S>
[[gnu::always_inline]] inline void dots_group(const S* a, std::size_t lda, const double* y, std::int32_t len,
                                              double* out) {
    using V = typename L::V;
    constexpr int kW = L::kWidth, kParts = 4 / kW;
    V s[kParts][K];
#pragma GCC unroll 4
    for (int h = 0; h < kParts; ++h)
#pragma GCC unroll 4
        for (int q = 0; q < K; ++q) s[h][q] = V{};
    std::int32_t i = 0;
    for (; i + 4 <= len; i += 4) {
#pragma GCC unroll 4
        for (int h = 0; h < kParts; ++h) {
            const V yy = L::load(y + i + h * kW);
#pragma GCC unroll 4
            for (int q = 0; q < K; ++q) s[h][q] += L::load(a + std::size_t(q) * lda + i + h * kW) * yy;
        }
    }
#pragma GCC unroll 4
    for (int q = 0; q < K; ++q) {
        auto part = [&](int j) { return s[j / kW][q][j % kW]; };
        const S* aq = a + std::size_t(q) * lda;
        double d = (part(0) + part(2)) + (part(1) + part(3));
        for (std::int32_t j = i; j < len; ++j) d += double(aq[j]) * y[j];
        out[q] = d;
    }
}

// out[c] = sum over i < len of a[c lda + i] y[i], c < cols.
template <typename L, typename S>
[[gnu::always_inline]] inline void column_dots(const S* a, std::size_t lda, std::int32_t cols, const double* y,
                                               std::int32_t len, double* out) {
    std::int32_t c = 0;
    for (; c + 4 <= cols; c += 4) dots_group<4, L>(a + std::size_t(c) * lda, lda, y, len, out + c);
    switch (cols - c) {
        case 3: dots_group<3, L>(a + std::size_t(c) * lda, lda, y, len, out + c); break;
        case 2: dots_group<2, L>(a + std::size_t(c) * lda, lda, y, len, out + c); break;
        case 1: dots_group<1, L>(a + std::size_t(c) * lda, lda, y, len, out + c); break;
        default: break;
    }
}

// y[i] -= a[q lda + i] v[q] for q = 0 .. K - 1 in turn (Subtract), or
// y[i] += ... starting from 0 when `from_zero`: each y[i] sees the same
// operations in the same order as one column at a time, but is read and
// written once per K columns.
template <int K, bool Subtract, typename L, typename S>
[[gnu::always_inline]] inline void updates_group(const S* a, std::size_t lda, const double* v, double* y,
                                                 std::int32_t len, bool from_zero) {
    using V = typename L::V;
    constexpr int kW = L::kWidth;
    V vv[K];
#pragma GCC unroll 4
    for (int q = 0; q < K; ++q) vv[q] = L::splat(v[q]);
    std::int32_t i = 0;
    for (; i + kW <= len; i += kW) {
        V t = V{};
        if (!from_zero) std::memcpy(&t, y + i, sizeof t);
#pragma GCC unroll 4
        for (int q = 0; q < K; ++q) {
            const V col = L::load(a + std::size_t(q) * lda + i);
            t = Subtract ? t - col * vv[q] : t + col * vv[q];
        }
        std::memcpy(y + i, &t, sizeof t);
    }
    for (; i < len; ++i) {
        double t = from_zero ? 0.0 : y[i];
#pragma GCC unroll 4
        for (int q = 0; q < K; ++q) {
            const double col = a[std::size_t(q) * lda + i];
            t = Subtract ? t - col * v[q] : t + col * v[q];
        }
        y[i] = t;
    }
}

template <bool Subtract, typename L, typename S>
[[gnu::always_inline]] inline void column_updates(const S* a, std::size_t lda, std::int32_t cols, const double* v,
                                                  double* y, std::int32_t len, bool from_zero) {
    std::int32_t c = 0;
    for (; c + 4 <= cols; c += 4)
        updates_group<4, Subtract, L>(a + std::size_t(c) * lda, lda, v + c, y, len, from_zero && c == 0);
    const bool zero = from_zero && c == 0;
    switch (cols - c) {
        case 3: updates_group<3, Subtract, L>(a + std::size_t(c) * lda, lda, v + c, y, len, zero); break;
        case 2: updates_group<2, Subtract, L>(a + std::size_t(c) * lda, lda, v + c, y, len, zero); break;
        case 1: updates_group<1, Subtract, L>(a + std::size_t(c) * lda, lda, v + c, y, len, zero); break;
        default: break;
    }
}

// The supernode partition and the solves' work vector, kept with the factor
// (set when it is factored, or here on first use after a reload).
template <int B, int Base>
const std::vector<std::int32_t>& solve_supernodes(const Factor<B>& f) {
    std::vector<std::int32_t>& start = f.supernode_start;
    if (start.size() < 2 || start.back() != f.n) {
        free_array(start);
        free_array(f.solve_work);
        std::vector<std::int32_t> found = find_supernodes<B, Base>(f);
        start.swap(found);
    }
    if (f.solve_work.empty()) {
        const WorkSizes sizes = work_sizes(columns_of<B, Base>(f), start);
        alloc_array(f.solve_work, std::max<std::size_t>(1, sizes.rows * B));
    }
    return start;
}

// Forward then backward substitution, one supernode at a time: the diagonal
// block's columns by their slabs, the rows below by one dense product.
template <int B, int Base, typename S, typename L, bool Forward = true>
[[gnu::always_inline]] inline void solve_impl(const Factor<B>& f, double* x) {
    constexpr int kDiag = B * (B + 1) / 2;
    const std::int32_t n = f.n;
    if (n == 0) return;
    const S* off = off_values<S>(f);
    const S* dia = diag_values<S>(f);
    const Columns<B, Base> cols = columns_of<B, Base>(f);
    const std::vector<std::int32_t>& start = solve_supernodes<B, Base>(f);
    const std::size_t count = start.size() - 1;
    double* y = f.solve_work.data();
    auto diag_block = [&](std::int32_t c, double* l) {
#pragma GCC unroll 16
        for (int t = 0; t < kDiag; ++t) l[t] = dia[kDiag * std::size_t(c) + t];
    };
    for (std::size_t s = 0; Forward && s < count; ++s) {
        const Supernode<B, Base, const S> sn(cols, start, s, off);
        double* xs = x + std::size_t(sn.c0) * B;
        const std::int32_t wb = sn.w * B, mb = sn.ld();
        for (std::int32_t k = 0; k < sn.w; ++k) {
            double l[kDiag];
            diag_block(sn.c0 + k, l);
            double* xk = xs + std::size_t(k) * B;
            blk::lower_solve<B>(l, xk);
            const std::int32_t h = (sn.w - 1 - k) * B;
            if (h > 0) column_updates<true, L>(sn.slab(k), std::size_t(h), B, xk, xk + B, h, false);
        }
        if (mb == 0) continue;
        column_updates<false, L>(sn.below, std::size_t(mb), wb, xs, y, mb, true);
        for (std::int32_t i = 0; i < sn.m; ++i) {
            double* xi = x + std::size_t(cols.sub(sn.last(), i)) * B;
            for (int a = 0; a < B; ++a) xi[a] -= y[std::size_t(i) * B + a];
        }
    }
    for (std::size_t s = count; s-- > 0;) {
        const Supernode<B, Base, const S> sn(cols, start, s, off);
        double* xs = x + std::size_t(sn.c0) * B;
        const std::int32_t wb = sn.w * B, mb = sn.ld();
        if (mb > 0) {
            for (std::int32_t i = 0; i < sn.m; ++i) {
                const double* xi = x + std::size_t(cols.sub(sn.last(), i)) * B;
                for (int a = 0; a < B; ++a) y[std::size_t(i) * B + a] = xi[a];
            }
            for (std::int32_t k0 = 0; k0 < wb; k0 += 64) {
                double sums[64];
                const std::int32_t nk = std::min<std::int32_t>(64, wb - k0);
                column_dots<L>(sn.below + std::size_t(k0) * mb, std::size_t(mb), nk, y, mb, sums);
                for (std::int32_t k = 0; k < nk; ++k) xs[k0 + k] -= sums[k];
            }
        }
        for (std::int32_t k = sn.w; k-- > 0;) {
            double* xk = xs + std::size_t(k) * B;
            const std::int32_t h = (sn.w - 1 - k) * B;
            if (h > 0) {
                double sums[B];
                column_dots<L>(sn.slab(k), std::size_t(h), B, xk + B, h, sums);
                for (int p = 0; p < B; ++p) xk[p] -= sums[p];
            }
            double l[kDiag];
            diag_block(sn.c0 + k, l);
            blk::upper_solve<B>(l, xk);
        }
    }
}

// The solves on two lanes, and compiled for AVX2 on four.
template <int B, int Base, typename S>
void solve_narrow(const Factor<B>& f, double* x) {
    solve_impl<B, Base, S, PairLanes>(f, x);
}
template <int B, int Base, typename S>
[[gnu::target("avx2")]] void solve_wide(const Factor<B>& f, double* x) {
    solve_impl<B, Base, S, QuadLanes>(f, x);
}
bool has_wide_lanes() {
    static const bool wide = __builtin_cpu_supports("avx2");
    return wide;
}
// The backward substitution alone: x = U^-1 x.
template <int B, int Base, typename S>
void solve_upper(const Factor<B>& f, double* x) {
    solve_impl<B, Base, S, PairLanes, false>(f, x);
}

}  // namespace

template <int B, int Base>
int factor_cholesky(Factor<B>& f) {
    if (f.n == 0) return 0;
    free_array(f.supernode_start);
    free_array(f.solve_work);
    if (f.is_double) return SupernodalCholesky<B, Base, double>(f).run();
    return SupernodalCholesky<B, Base, float>(f).run();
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
    return 8 * (std::uint64_t(w.panel) + 2 * chunk) + 4 * (2 * std::uint64_t(f.n) + 3 * std::uint64_t(start.size())) +
           sizeof(RowRun) * std::uint64_t(w.rows);
}

template <int B, int Base>
void factor_solve_lanes(const Factor<B>& f, double* x, bool wide) {
    if (wide && f.is_double)
        solve_wide<B, Base, double>(f, x);
    else if (wide)
        solve_wide<B, Base, float>(f, x);
    else if (f.is_double)
        solve_narrow<B, Base, double>(f, x);
    else
        solve_narrow<B, Base, float>(f, x);
}

bool factor_solve_has_wide_lanes() { return has_wide_lanes(); }

template <int B, int Base>
void factor_pivot_vector(const Factor<B>& f, int which, double* z) {
    constexpr int kDiag = B * (B + 1) / 2;
    std::fill(z, z + std::size_t(f.n) * B, 0.0);
    if (which < 0 || std::size_t(which) >= f.small_pivots.size()) return;
    const std::int32_t c = f.small_pivots[std::size_t(which)].column;
    if (c < 0 || c >= f.n) return;
    const std::array<double, B>& w = f.small_pivots[std::size_t(which)].direction;
    // U_cc w = L_c^T w, L_c the lower factor kept packed in place of the diagonal block.
    double l[kDiag];
    for (int t = 0; t < kDiag; ++t)
        l[t] = f.is_double ? f.diag_d[kDiag * std::size_t(c) + t] : double(f.diag_f[kDiag * std::size_t(c) + t]);
    double* zc = z + std::size_t(c) * B;
    for (int p = 0; p < B; ++p)
        for (int q = p; q < B; ++q) zc[p] += l[blk::packed<B>(p, q)] * w[std::size_t(q)];
    if (f.is_double)
        solve_upper<B, Base, double>(f, z);
    else
        solve_upper<B, Base, float>(f, z);
}

template <int B, int Base>
void factor_solve(const Factor<B>& f, double* x) {
    factor_solve_lanes<B, Base>(f, x, has_wide_lanes());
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
template void factor_pivot_vector<kNodeBlock, 0>(const Factor<kNodeBlock>&, int, double*);
template void factor_solve_lanes<kNodeBlock, 0>(const Factor<kNodeBlock>&, double*, bool);
template void factor_solve_lanes<1, 0>(const Factor<1>&, double*, bool);
template void factor_solve_lanes<1, 1>(const Factor<1>&, double*, bool);

std::int32_t factor_find_block(const FactorStructure& f, std::int32_t col, std::int32_t row) {
    const std::int32_t begin = f.col_start[col];
    const std::int32_t end = f.col_start[col + 1];
    const std::int32_t shift = f.sub_start[col] - begin;
    for (std::int32_t ii = begin; ii < end; ++ii) {
        if (f.subscripts[shift + ii] == row) return ii;
    }
    frame::internal_error(frame::kInternalMissingFactorBlock, {{"column", col}, {"row", row}});
}

}  // namespace sparse
