// The active structure's factor on the process-wide sparse state: filling the
// block factor from the stiffness matrix (with the rotation penalty), the
// two-block parts, the rotation-continuity factor I + C C^T and its
// projection, factorisation with the switch to double precision and reuse of
// a saved factor, and the product with the whole system matrix. Shared by the
// static and frequency analyses; vectors are arrays of double 3-vectors.
#include "solver/sparse/system.h"

#include <algorithm>

#include <cmath>
#include <limits>
#include <vector>

#include "solver/frame/diaglog.h"
#include "solver/frame/fatal.h"
#include "solver/frame/kernels.h"
#include "solver/frame/progress.h"
#include "solver/sparse/factor.h"
#include "solver/sparse/orderings.h"
#include "solver/sparse/pcg.h"
#include "solver/sparse/products.h"
#include "solver/sparse/single_range.h"
#include "solver/sparse/variants.h"

namespace sparse {

namespace {

constexpr int kB = kNodeBlock;
constexpr int kBlock = kB * kB;
constexpr int kDiag = kB * (kB + 1) / 2;

using Vec = std::vector<double>;

bool has_constraints() { return g_sparse.rc11.n > 0; }

// Row i's column on its own rotation pseudo-node: null for the identity.
const double* own_column(const SparseState& s, std::int32_t i) {
    return s.continuity_own.empty() ? nullptr : s.continuity_own.data() + kBlock * std::size_t(i);
}
// ---------------------------------------------------------------- fill

template <typename S>
S* factor_diag(FactorStructure& f);
template <>
float* factor_diag<float>(FactorStructure& f) {
    return f.diag_f.data();
}
template <>
double* factor_diag<double>(FactorStructure& f) {
    return f.diag_d.data();
}
template <typename S>
S* factor_off(FactorStructure& f);
template <>
float* factor_off<float>(FactorStructure& f) {
    return f.offdiag_f.data();
}
template <>
double* factor_off<double>(FactorStructure& f) {
    return f.offdiag_d.data();
}

// Diagonal block of factor position p (block 1 below b1.n, else block 2).
template <typename S>
S* position_diag(std::int32_t p) {
    SparseState& s = g_sparse;
    if (p < s.b1.n) return factor_diag<S>(s.b1) + kDiag * std::size_t(p);
    return factor_diag<S>(s.b2) + kDiag * std::size_t(p - s.b1.n);
}

template <typename S>
void store_block(std::int32_t i, std::int32_t j, const double* block, bool add) {
    SparseState& s = g_sparse;
    double b[kBlock];
    if (j < i) {
        blk::transpose<kB>(block, b);
        std::swap(i, j);
    } else {
        std::copy(block, block + kBlock, b);
    }
    const std::int32_t nb1 = s.b1.n;
    FactorStructure* f = nullptr;
    std::int32_t col = 0, row = 0;
    if (i >= nb1) {
        f = &s.b2;
        col = i - nb1;
        row = j - nb1;
    } else if (j < nb1) {
        f = &s.b1;
        col = i;
        row = j;
    } else {
        return;  // coupling block: reaches the solution through b12
    }
    S* dst = factor_off<S>(*f) + kBlock * std::size_t(factor_find_block(*f, col, row));
    for (int t = 0; t < kBlock; ++t) dst[t] = add ? static_cast<S>(dst[t] + b[t]) : static_cast<S>(b[t]);
}

template <typename S>
void add_to_diag(std::int32_t p, const double* sym) {
    S* d = position_diag<S>(p);
    for (int t = 0; t < kDiag; ++t) d[t] = static_cast<S>(d[t] + sym[t]);
}

// The weight a of the rotation penalty a Chat^T Chat: 100 times the largest
// rotation stiffness of the shared nodes' pseudo-nodes (of any corner node
// when they have none); `log` writes its mean diagonal value to the log.
double rotation_penalty_weight(bool log = true) {
    const SparseState& s = g_sparse;
    const BlockMatrixD& k = s.k11;
    auto trace = [&](std::int32_t r) { return blk::trace<kB>(k.diag.data() + kDiag * std::size_t(r)); };
    double alpha0 = 0.0;
    for (std::int32_t i = 0; i < s.rc11.n; ++i) {
        std::int32_t r = s.corner_count + i;
        if (r < k.n && trace(r) > alpha0) alpha0 = trace(r);
    }
    if (alpha0 == 0.0) {
        for (std::int32_t r = 0; r < s.corner_count && r < k.n; ++r)
            if (trace(r) > alpha0) alpha0 = trace(r);
    }
    if (log) frame::info_log("alpha = %.3g\n", alpha0 * 0.3333333333333333);
    return alpha0 * 33.333333333333336;
}

// The penalty weight of a row whose pseudo-node is held (`cols`: its own
// column first, then the solid's): its rotation cannot follow the solid, so
// the penalty must hold the solid's columns themselves, at least
// kHeldRowPenalty times the largest of their stiffnesses (diagonal traces)
// against the row's weight on them (the trace of C^T C); never less than
// the weight `a` of the other rows.
constexpr double kHeldRowPenalty = 100.0;
double held_row_weight(const SparseState& s, const std::vector<std::pair<std::int32_t, const double*>>& cols,
                       double a) {
    double stiffness = 0.0, weight = 0.0;
    for (std::size_t e = 1; e < cols.size(); ++e) {
        const std::int32_t j = cols[e].first;
        const double* d = j < s.k11.n ? s.k11.diag.data() + kDiag * std::size_t(j)
                                      : s.k22.diag.data() + kDiag * std::size_t(j - s.k11.n);
        stiffness = std::max(stiffness, blk::trace<kB>(d));
        for (int t = 0; t < kBlock; ++t) weight += cols[e].second[t] * cols[e].second[t];
    }
    return weight > 0.0 ? std::max(a, kHeldRowPenalty * stiffness / weight) : a;
}

// The blocks of a Chat^T Chat, Chat = [its own column on the pseudo-node |
// rc11 on the corner nodes | rc12 on the midside nodes, with `midsides`], row by row
// of the constraints, in system numbering (midside node m is k11.n + m):
// diag(i, packed) for a diagonal block, off(i, j, block) once for each pair
// i != j that a row ties together (block: rows of i, columns of j).
template <typename Diag, typename Off>
void for_each_penalty_block(double a, bool midsides, Diag diag, Off off) {
    const SparseState& s = g_sparse;
    std::vector<std::pair<std::int32_t, const double*>> cols;  // null: the identity
    for (std::int32_t i = 0; i < s.rc11.n; ++i) {
        cols.clear();
        cols.emplace_back(s.corner_count + i, own_column(s, i));
        for (std::int32_t e = s.rc11.row_start[i]; e < s.rc11.row_start[i + 1]; ++e)
            cols.emplace_back(s.rc11.col_index[e], s.rc11.blocks.data() + kBlock * std::size_t(e));
        if (midsides && s.rc12.n > i && !s.rc12.blocks.empty())
            for (std::int32_t e = s.rc12.row_start[i]; e < s.rc12.row_start[i + 1]; ++e)
                cols.emplace_back(s.k11.n + s.rc12.col_index[e], s.rc12.blocks.data() + kBlock * std::size_t(e));
        const double ai = cols[0].second ? held_row_weight(s, cols, a) : a;
        for (std::size_t e = 0; e < cols.size(); ++e) {
            const double* ce = cols[e].second;
            double sym[kDiag] = {};
            if (ce)
                blk::sym_add_btc<kB>(sym, ai, ce, ce);
            else
                blk::sym_set_scaled_identity<kB>(sym, a);
            diag(cols[e].first, sym);
            for (std::size_t f = e + 1; f < cols.size(); ++f) {
                const double* cf = cols[f].second;
                double m[kBlock];
                if (ce)
                    blk::btc<kB>(ce, cf, m);
                else
                    std::copy(cf, cf + kBlock, m);
                for (int t = 0; t < kBlock; ++t) m[t] *= ai;
                off(cols[e].first, cols[f].first, m);
            }
        }
    }
}

// K + a Chat^T Chat over the corner factor (Chat without its midside part).
template <typename S>
void add_rotation_penalty() {
    const std::int32_t* inv = g_sparse.factor_inv_perm.data();
    for_each_penalty_block(
        rotation_penalty_weight(), false, [&](std::int32_t i, const double* sym) { add_to_diag<S>(inv[i], sym); },
        [&](std::int32_t i, std::int32_t j, const double* b) { store_block<S>(inv[i], inv[j], b, true); });
}

template <typename S>
void fill_impl() {
    SparseState& s = g_sparse;
    factor_alloc_values(s.b1);
    factor_alloc_values(s.b2);
    const BlockMatrixD& k = s.k11;
    const std::int32_t* inv = s.factor_inv_perm.data();
    for (std::int32_t r = 0; r < k.n; ++r) {
        S* d = position_diag<S>(inv[r]);
        for (int t = 0; t < kDiag; ++t) d[t] = static_cast<S>(k.diag[kDiag * std::size_t(r) + t]);
    }
    for (FactorStructure* f : {&s.b1, &s.b2}) {
        S* off = factor_off<S>(*f);
        if (off) std::fill(off, off + kBlock * std::size_t(f->n_mat), S(0));
    }
    for (std::int32_t r = 0; r < k.n; ++r) {
        for (std::int32_t e = k.row_start[r]; e < k.row_start[r + 1]; ++e)
            store_block<S>(inv[r], inv[k.col_index[e]], k.offdiag.data() + kBlock * std::size_t(e), false);
    }
    if (has_constraints()) add_rotation_penalty<S>();
}

}  // namespace

// ---------------------------------------------------------------- fill members

void factor_fill_f32() {
    if (g_sparse.b2.is_double) {
        factor_fill_f64();
        return;
    }
    fill_impl<float>();
}

void factor_fill_f64() { fill_impl<double>(); }

void block2_fill_values() {
    SparseState& s = g_sparse;
    const std::int32_t nb1 = s.b1.n;
    const BlockMatrixD& k = s.k11;
    blockmat_alloc_values(s.b2g);
    coupling_alloc_values(s.b12);
    std::fill(s.b2g.offdiag.begin(), s.b2g.offdiag.end(), 0.0f);
    std::fill(s.b12.blocks.begin(), s.b12.blocks.end(), 0.0f);
    for (std::int32_t i = 0; i < s.b2g.n; ++i) {
        std::int32_t r = s.factor_perm[nb1 + i];
        for (int t = 0; t < kDiag; ++t)
            s.b2g.diag[kDiag * std::size_t(i) + t] = static_cast<float>(k.diag[kDiag * std::size_t(r) + t]);
    }
    for (std::int32_t r = 0; r < k.n; ++r) {
        for (std::int32_t e = k.row_start[r]; e < k.row_start[r + 1]; ++e) {
            std::int32_t i = s.factor_inv_perm[r];
            std::int32_t j = s.factor_inv_perm[k.col_index[e]];
            const double* src = k.offdiag.data() + kBlock * std::size_t(e);
            double b[kBlock];
            if (i > j) {
                blk::transpose<kB>(src, b);
                std::swap(i, j);
            } else {
                std::copy(src, src + kBlock, b);
            }
            if (j < nb1) continue;
            AdjacencyGraph* g;
            float* values;
            std::int32_t row, col;
            if (i >= nb1) {
                g = &s.b2g;
                values = s.b2g.offdiag.data();
                row = i - nb1;
                col = j - nb1;
            } else {
                g = &s.b12;
                values = s.b12.blocks.data();
                row = i;
                col = j - nb1;
            }
            std::int32_t hit = -1;
            for (std::int32_t q = g->row_start[row]; q < g->row_start[row + 1]; ++q) {
                if (g->col_index[q] == col) {
                    hit = q;
                    break;
                }
            }
            if (hit < 0) frame::internal_error(frame::kInternalMissingFactorBlock, {{"row", row}, {"column", col}});
            for (int t = 0; t < kBlock; ++t) values[kBlock * std::size_t(hit) + t] = static_cast<float>(b[t]);
        }
    }
}

namespace {

// A row whose pseudo-node is held has no identity to keep Chat Chat^T
// positive definite: its held directions may tie nothing that the supports
// leave free, or tie it only through the rounding of the nodes' places (a
// node of a clamped face, whose solid is held about the face's normal).
// Such a direction d has Chat^T d = 0, or nearly, so that a multiplier
// along it changes no vector; enforced it would take forces without bound.
// The factor is made of Chat Chat^T with this part of the row's trace added
// on its held directions: a direction whose own stiffness is far below it
// is left as the supports hold it, and a projection over such rows is made
// kHeldRowPasses times, each on what the one before left, which takes the
// slack's share out of every direction well above it.
constexpr double kHeldRowSlack = 1e-6;
constexpr int kHeldRowPasses = 3;

}  // namespace

void cct11_assemble_and_factor() {
    SparseState& s = g_sparse;
    if (s.rc11.n == 0) return;
    BlockMatrixD& m = s.cct11;
    blockmat_alloc(m);
    blockmat_reload(m);
    std::fill(m.offdiag.begin(), m.offdiag.end(), 0.0);
    auto add_products = [&](const CouplingMatrixD& c) {
        for (std::int32_t i = 0; i < c.n && i < m.n; ++i) {
            double* d = m.diag.data() + kDiag * std::size_t(i);
            for (std::int32_t e = c.row_start[i]; e < c.row_start[i + 1]; ++e) {
                const double* b = c.blocks.data() + kBlock * std::size_t(e);
                // C C^T = (C^T)^T (C^T): upper part of the row products
                blk::sym_add_aat<kB>(d, b);
            }
            for (std::int32_t u = m.row_start[i]; u < m.row_start[i + 1]; ++u) {
                std::int32_t k = m.col_index[u];
                double* o = m.offdiag.data() + kBlock * std::size_t(u);
                std::int32_t a = c.row_start[i], ae = c.row_start[i + 1];
                std::int32_t b = c.row_start[k], be = c.row_start[k + 1];
                while (a < ae && b < be) {
                    if (c.col_index[a] < c.col_index[b]) {
                        ++a;
                    } else if (c.col_index[a] > c.col_index[b]) {
                        ++b;
                    } else {
                        const double* ca = c.blocks.data() + kBlock * std::size_t(a);
                        const double* cb = c.blocks.data() + kBlock * std::size_t(b);
                        blk::add_abt<kB>(o, ca, cb);
                        ++a;
                        ++b;
                    }
                }
            }
        }
    };
    for (std::int32_t i = 0; i < m.n; ++i) {
        double* d = m.diag.data() + kDiag * std::size_t(i);
        const double* own = own_column(s, i);
        if (!own) {
            blk::sym_set_scaled_identity<kB>(d, 1.0);
            continue;
        }
        // The own column is a projector: own own^T = own.
        for (int p = 0; p < kB; ++p)
            for (int q = p; q < kB; ++q) d[blk::packed<kB>(p, q)] = own[kB * p + q];
    }
    add_products(s.rc11);
    if (s.rc12.n_adj > 0) add_products(s.rc12);
    for (std::int32_t i = 0; i < m.n && !s.continuity_own.empty(); ++i) {
        double* d = m.diag.data() + kDiag * std::size_t(i);
        const double* own = own_column(s, i);
        const double trace = blk::trace<kB>(d);
        const double slack = kHeldRowSlack * (trace > 0.0 ? trace : 1.0);
        for (int p = 0; p < kB; ++p)
            for (int q = p; q < kB; ++q) d[blk::packed<kB>(p, q)] += slack * ((p == q ? 1.0 : 0.0) - own[kB * p + q]);
    }

    FactorStructure& f = s.cct_factor;
    f.is_double = 1;
    factor_alloc(f);
    factor_reload_structure(f);
    std::fill(f.offdiag_d.begin(), f.offdiag_d.end(), 0.0);
    const std::int32_t* order = s.cct11_order.data();
    for (std::int32_t i = 0; i < m.n; ++i)
        std::copy(m.diag.begin() + kDiag * std::size_t(i), m.diag.begin() + kDiag * std::size_t(i) + kDiag,
                  f.diag_d.begin() + kDiag * std::size_t(order[i]));
    for (std::int32_t i = 0; i < m.n; ++i) {
        for (std::int32_t u = m.row_start[i]; u < m.row_start[i + 1]; ++u) {
            std::int32_t p = order[i], q = order[m.col_index[u]];
            const double* src = m.offdiag.data() + kBlock * std::size_t(u);
            double b[kBlock];
            if (q < p) {
                blk::transpose<kB>(src, b);
                std::swap(p, q);
            } else {
                std::copy(src, src + kBlock, b);
            }
            double* dst = f.offdiag_d.data() + kBlock * std::size_t(factor_find_block(f, p, q));
            std::copy(b, b + kBlock, dst);
        }
    }
    s.constraint_rhs.swap(m.rhs);
    free_array(m.rhs);
    blockmat_free(m);
    factor_cholesky(f);
    free_array(s.constraint_work);
    alloc_array(s.constraint_work, std::size_t(s.rc11.n) * kB);
}

namespace {

// A small pivot of a factor (`small_pivots`, its block against the block
// its column started from, recorded below 1e-3) marks a motion nearly
// without energy that the factor sees (`factor_pivot_vector`).
// That motion is judged in the stiffness as assembled (`kMotionRoundingUnits`).
constexpr double kUnitRoundoff = 1.1102230246251565e-16;
// A motion without energy whose squared length outside one rotation row is
// at most this share is that node's rotation alone: measured 1.9e-14 on a
// hinge of a straight chain turned at random, whose free bending rotations
// the hold left at 1.4e-15 of the model's scale; a mechanism moves several
// nodes (a share of the order of one).
constexpr double kOneRowShare = 1e-10;
// At most this many steps, fewer once the energy's share no longer halves.
constexpr int kMotionSteps = 6;
// A pivot past the kSmallPivots smallest is judged where its ratio lies
// below this many units of the factor's rounding (that of its stored values:
// single or double): a mechanism's pivot is what rounding leaves of zero,
// its ratio some units of that rounding times the stiffness its motion
// cancels against its starting block, which grows with the slenderness of
// its members. Measured on released frames: mechanism pivots from 1e-14 to
// 1.7e-9 in double (members up to 130 m long on a 1e-4 m^2 section), from
// 1e-7 to 5e-5 in single; the bound is 1.1e-7 in double and takes every
// small pivot of a single-precision factor. Sound models keep few pivots
// below it: over the statics tests' factors at most 20 are judged where 4
// were, the benchmark blocks keep none.
constexpr double kPivotRoundingUnits = 1e9;
// A single-precision factor whose motion keeps less than this share after
// the steps leaves the question open (its rounding is too coarse for the
// steps to settle it): the factor is made again in double precision. Its
// steps stall where the rest of the model is soft against its rounding:
// measured on released frames whose lowest stiffness is 1e-7 of their
// largest, mechanisms left at shares of 2e-6 to 1e-5.
constexpr double kSingleUnsure = 1e-4;

// y = (K + a Chat^T Chat) z over the corner rows of model numbering, or
// with `midsides` over the whole second-order system; returns
// sum z_i^T (K + a Chat^T Chat)_ii z_i.
double stiffness_product(const double* z, double* y, bool midsides) {
    const SparseState& s = g_sparse;
    const std::int32_t n = s.k11.n + (midsides ? s.k22.n : 0);
    std::fill(y, y + kB * std::size_t(n), 0.0);
    if (midsides)
        matvec_system(y, z);
    else
        sym_product_add(s.k11, z, y);
    double alone = 0.0;
    auto block_energy = [&](const double* d, const double* zr) {
        double t[kB] = {};
        blk::sym_mul_add<kB>(d, zr, t);
        for (int p = 0; p < kB; ++p) alone += zr[p] * t[p];
    };
    for (std::int32_t r = 0; r < s.k11.n; ++r)
        block_energy(s.k11.diag.data() + kDiag * std::size_t(r), z + kB * std::size_t(r));
    if (midsides && !s.k22.diag.empty())
        for (std::int32_t r = 0; r < s.k22.n; ++r)
            block_energy(s.k22.diag.data() + kDiag * std::size_t(r), z + kB * std::size_t(s.k11.n + r));
    if (has_constraints())
        for_each_penalty_block(
            rotation_penalty_weight(false), midsides,
            [&](std::int32_t i, const double* sym) {
                double t[kB] = {};
                blk::sym_mul_add<kB>(sym, z + kB * std::size_t(i), t);
                for (int p = 0; p < kB; ++p) {
                    y[kB * std::size_t(i) + p] += t[p];
                    alone += z[kB * std::size_t(i) + p] * t[p];
                }
            },
            [&](std::int32_t i, std::int32_t j, const double* b) {
                blk::mul_add<kB>(b, z + kB * std::size_t(j), y + kB * std::size_t(i));
                blk::mul_t_add<kB>(b, z + kB * std::size_t(i), y + kB * std::size_t(j));
            });
    return alone;
}

// sum |z_i|^T |K_ij| |z_j| over every stored block of K + a Chat^T Chat (the
// corner rows, or with `midsides` the whole system): the size of the terms
// that z^T K z sums, whose rounding bounds what is left of a zero energy.
double stiffness_magnitude(const double* z, bool midsides) {
    const SparseState& s = g_sparse;
    auto pair = [](const double* b, const double* u, const double* v) {
        double t = 0.0;
        for (int p = 0; p < kB; ++p)
            for (int q = 0; q < kB; ++q) t += std::fabs(u[p]) * std::fabs(b[kB * p + q]) * std::fabs(v[q]);
        return t;
    };
    auto self = [](const double* d, const double* u) {
        double t = 0.0;
        for (int p = 0; p < kB; ++p)
            for (int q = 0; q < kB; ++q) t += std::fabs(u[p]) * std::fabs(d[blk::packed_sym<kB>(p, q)]) * std::fabs(u[q]);
        return t;
    };
    auto of_matrix = [&](const BlockMatrixD& m, const double* zm) {
        double t = 0.0;
        for (std::int32_t r = 0; r < m.n; ++r) {
            const double* zr = zm + kB * std::size_t(r);
            t += self(m.diag.data() + kDiag * std::size_t(r), zr);
            if (m.row_start.empty()) continue;
            for (std::int32_t e = m.row_start[r]; e < m.row_start[r + 1]; ++e)
                t += 2.0 * pair(m.offdiag.data() + kBlock * std::size_t(e), zr, zm + kB * std::size_t(m.col_index[e]));
        }
        return t;
    };
    double total = of_matrix(s.k11, z);
    if (midsides && s.k22.n > 0) {
        const double* z2 = z + kB * std::size_t(s.k11.n);
        total += of_matrix(s.k22, z2);
        if (!s.k12.blocks.empty())
            for (std::int32_t r = 0; r < s.k12.n; ++r)
                for (std::int32_t e = s.k12.row_start[r]; e < s.k12.row_start[r + 1]; ++e)
                    total += 2.0 * pair(s.k12.blocks.data() + kBlock * std::size_t(e), z + kB * std::size_t(r),
                                        z2 + kB * std::size_t(s.k12.col_index[e]));
    }
    if (has_constraints())
        for_each_penalty_block(
            rotation_penalty_weight(false), midsides,
            [&](std::int32_t i, const double* sym) { total += self(sym, z + kB * std::size_t(i)); },
            [&](std::int32_t i, std::int32_t j, const double* b) {
                total += 2.0 * pair(b, z + kB * std::size_t(i), z + kB * std::size_t(j));
            });
    return total;
}

// z^T (a Chat^T Chat) z, the rotation-continuity penalty's energy.
double penalty_energy(const double* z, bool midsides) {
    double total = 0.0;
    if (!has_constraints()) return total;
    for_each_penalty_block(
        rotation_penalty_weight(false), midsides,
        [&](std::int32_t i, const double* sym) {
            double t[kB] = {};
            blk::sym_mul_add<kB>(sym, z + kB * std::size_t(i), t);
            for (int p = 0; p < kB; ++p) total += z[kB * std::size_t(i) + p] * t[p];
        },
        [&](std::int32_t i, std::int32_t j, const double* b) {
            double t[kB] = {};
            blk::mul_add<kB>(b, z + kB * std::size_t(j), t);
            for (int p = 0; p < kB; ++p) total += 2.0 * z[kB * std::size_t(i) + p] * t[p];
        });
    return total;
}

// The largest diagonal entry of K + a Chat^T Chat (the corner rows, or
// with `midsides` the whole system): the model's scale on a motion of
// length 1.
double model_scale(bool midsides) {
    const SparseState& s = g_sparse;
    double top = 0.0;
    auto of_matrix = [&](const BlockMatrixD& m) {
        for (std::int32_t r = 0; r < m.n; ++r)
            for (int p = 0; p < kB; ++p)
                top = std::max(top, m.diag[kDiag * std::size_t(r) + std::size_t(blk::packed<kB>(p, p))]);
    };
    of_matrix(s.k11);
    if (midsides && s.k22.n > 0) of_matrix(s.k22);
    if (has_constraints())
        for_each_penalty_block(
            rotation_penalty_weight(false), midsides,
            [&](std::int32_t, const double* sym) {
                for (int p = 0; p < kB; ++p) top = std::max(top, sym[blk::packed<kB>(p, p)]);
            },
            [](std::int32_t, std::int32_t, const double*) {});
    return top;
}

// kUnresolved: a motion whose energy the stiffness as assembled misstates
// beyond the run's precision, judged in a double-precision factor.
enum class Motion { kNone, kMechanism, kUnsure, kUnresolved };

// The row that moves most in motion z (`rows` 3-vectors), and the squared
// lengths of that row's share and of the whole.
struct Mover {
    std::int32_t row = 0;
    double largest = -1.0, all = 0.0;
};
Mover largest_mover(const Vec& z, std::int32_t rows) {
    Mover m;
    for (std::int32_t r = 0; r < rows; ++r) {
        const double* zr = z.data() + kB * std::size_t(r);
        const double length = zr[0] * zr[0] + zr[1] * zr[1] + zr[2] * zr[2];
        m.all += length;
        if (length > m.largest) {
            m.largest = length;
            m.row = r;
        }
    }
    return m;
}

// A motion with energy that the elements' sums may show beyond the run's
// precision: its assembled energy and the rotation penalty's share of it.
struct SoftMotion {
    Vec z;
    double assembled = 0.0, penalty = 0.0;
};

// The row that moves most in the first of `motions` whose energy, summed
// element by element, the stiffness as assembled misstates by more than
// the run's precision (`kAssembledEnergyAgreement`) while the elements that
// hold it are soft against those it moves (`kSoftHoldShare`); -1 for none.
std::int32_t unresolved_motion(const std::vector<SoftMotion>& motions, std::int32_t rows) {
    if (motions.empty()) return -1;
    std::vector<Vec> z;
    for (const SoftMotion& m : motions) z.push_back(m.z);
    std::vector<SummedEnergy> e;
    if (!g_sparse.element_energy(z, e)) return -1;
    for (std::size_t k = 0; k < motions.size(); ++k) {
        const double summed = e[k].energy + motions[k].penalty;
        const double apart = std::fabs(motions[k].assembled - summed) / summed;
        frame::info_log("Summed element by element: energy %.6g (%s), held by elements %.3g as stiff as those it "
                        "moves, the assembled energy %.3g apart\n",
                        e[k].energy, e[k].without_energy ? "none" : "some", e[k].holding_share, apart);
        if (!e[k].without_energy && apart > kAssembledEnergyAgreement && e[k].holding_share <= kSoftHoldShare)
            return largest_mover(motions[k].z, rows).row;
    }
    return -1;
}

// A motion whose summed energy lies within the rounding of its elements'
// stiffness on the motion is still held where that energy lies above the
// rounding of their stiffness on its deformation and the elements that hold
// it are soft against those it moves (`kSoftHoldShare`: springs far softer
// than the body they turn). A deformation without energy to its elements'
// own rounding (the free rotation of a released beam end) holds nothing.
bool softly_held(const SummedEnergy& e) { return !e.deformation_without_energy && e.holding_share <= kSoftHoldShare; }

// Judges small pivot `which` of factor f (see judge_motion); `mover` is
// given the row that moves most in an unresolved motion, `pending` the
// motions to be summed element by element.
template <typename Position>
Motion judge_pivot_motion(const FactorStructure& f, int which, std::int32_t rows, bool midsides, Position position,
                          std::int32_t& mover, std::vector<SoftMotion>& pending) {
    const SparseState& s = g_sparse;
    Vec zf(kB * std::size_t(f.n)), z(kB * std::size_t(rows)), y(kB * std::size_t(rows));
    factor_pivot_vector(f, which, zf.data());
    double share = 1.0, before = 0.0, roundings = 0.0;
    bool zero = false;
    const double scale = model_scale(midsides);
    for (int step = 0;; ++step) {
        std::fill(z.begin(), z.end(), 0.0);
        for (std::int32_t r = 0; r < rows; ++r) {
            const std::int32_t p = position(r);
            if (p >= 0 && p < f.n)
                std::copy(zf.begin() + kB * std::ptrdiff_t(p), zf.begin() + kB * std::ptrdiff_t(p) + kB,
                          z.begin() + kB * std::ptrdiff_t(r));
        }
        const double alone = stiffness_product(z.data(), y.data(), midsides);
        double energy = 0.0;
        for (std::size_t k = 0; k < z.size(); ++k) energy += z[k] * y[k];
        share = alone > 0.0 ? energy / alone : 1.0;
        double length = 0.0;
        for (double v : z) length += v * v;
        const double unit = kUnitRoundoff * std::max(stiffness_magnitude(z.data(), midsides), scale * length);
        roundings = unit > 0.0 ? energy / unit : 0.0;
        // A motion that the steps took out entirely is none.
        zero = length > 0.0 && energy <= kMotionRoundingUnits * unit;
        // Done on a mechanism, at the last step, or once the share no
        // longer falls (no motion without energy draws the steps).
        if (zero || step == kMotionSteps || (step > 0 && share > 0.5 * before)) break;
        before = share;
        for (std::int32_t r = 0; r < rows; ++r) {
            const std::int32_t p = position(r);
            if (p >= 0 && p < f.n)
                std::copy(y.begin() + kB * std::ptrdiff_t(r), y.begin() + kB * std::ptrdiff_t(r) + kB,
                          zf.begin() + kB * std::ptrdiff_t(p));
        }
        // zf holds K z on f's rows: the step z - F^-1 K z.
        Vec step_vec(zf);
        factor_solve(f, step_vec.data());
        for (std::int32_t r = 0; r < rows; ++r) {
            const std::int32_t p = position(r);
            if (p >= 0 && p < f.n)
                for (int t = 0; t < kB; ++t)
                    zf[kB * std::size_t(p) + t] = z[kB * std::size_t(r) + t] - step_vec[kB * std::size_t(p) + t];
        }
    }
    frame::info_log("Small pivot %.3g of its starting block, %.3g of the model's scale; its motion keeps %.3g of its "
                    "energy, %.3g roundings of the model's scale on it\n",
                    f.small_pivots[std::size_t(which)].ratio, f.small_pivots[std::size_t(which)].share, share,
                    roundings);
    if (zero && !f.is_double && !(f.small_pivots[std::size_t(which)].ratio < FactorStructure::kKeptRatio))
        return Motion::kUnsure;
    // Summed element by element (statics; a corner factor's motion of a
    // second-order system with its midside amplitudes at zero), a motion the stiffness as assembled cannot tell from
    // zero is a mechanism only where its elements' energy is none either and
    // no soft element holds it (`softly_held`); a
    // motion with energy below kSummedRoundingUnits waits for the factor's
    // other motions, to be summed with them (`unresolved_motion`).
    if (s.motion_unresolved && s.element_energy && (zero || roundings < kSummedRoundingUnits)) {
        double energy = 0.0;
        for (std::size_t k = 0; k < z.size(); ++k) energy += z[k] * y[k];
        SoftMotion soft{z, energy, penalty_energy(z.data(), midsides)};
        if (!zero) {
            pending.push_back(std::move(soft));
        } else if (std::vector<SummedEnergy> e;
                   s.element_energy({soft.z}, e) && (!e[0].without_energy || softly_held(e[0]))) {
            frame::info_log(
                "Summed element by element: energy %.6g, held by elements %.3g as stiff as those it "
                "moves; none to the assembled stiffness\n",
                e[0].energy, e[0].holding_share);
            // A single-precision factor's motion is judged again in double.
            if (!f.is_double) return Motion::kUnsure;
            mover = largest_mover(z, rows).row;
            return Motion::kUnresolved;
        }
    }
    if (zero) {
        const Mover m = largest_mover(z, rows);
        // A motion of one node's rotations alone is a free rotation of
        // released ends that the hold of such rotations left to rounding
        // (its direction turned with the model): no mechanism in statics.
        if (s.mechanism_found && m.row >= s.corner_count && m.row < s.k11.n &&
            m.all - m.largest <= kOneRowShare * m.all)
            return Motion::kNone;
        if (s.mechanism_found) s.mechanism_found(m.row);
        g_sparse.zero_motions.push_back(std::move(z));
        return Motion::kMechanism;
    }
    return !f.is_double && share < kSingleUnsure ? Motion::kUnsure : Motion::kNone;
}

// The ratio below which a small pivot of f may be what rounding left of a
// zero one (see kPivotRoundingUnits).
double pivot_rounding_bound(const FactorStructure& f) {
    const double unit = f.is_double ? kUnitRoundoff : 0.5 * double(std::numeric_limits<float>::epsilon());
    return kPivotRoundingUnits * unit;
}

// Judges the small pivots of factor f, smallest first (the kSmallPivots
// smallest, then every one that may be a mechanism's: pivot_rounding_bound
// against its starting block, or `scale_rounding_bound` against the
// model's scale),
// one diagonal block of the system
// (all of it, or block 1 or 2 of the corner matrix): `rows` system rows of
// model numbering (the corner rows, or with `midsides` the whole system),
// `position` maps a row to its position in f (outside 0 .. f.n - 1 for a
// row f has not). A mechanism ends the run through `mechanism_found`, given
// the row that moves most in it; a frequency run's (`factor_breakdown`)
// is told as kMechanism, every pivot judged.
template <typename Position>
Motion judge_motion(const FactorStructure& f, std::int32_t rows, bool midsides, Position position) {
    if (!(g_sparse.mechanism_found || g_sparse.factor_breakdown) || f.n == 0) return Motion::kNone;
    bool unsure = false, mechanism = false;
    std::int32_t unresolved = -1;
    std::vector<SoftMotion> pending;
    const double bound = pivot_rounding_bound(f);
    const double scale_bound = FactorStructure::scale_rounding_bound(f.is_double != 0);
    // Against the model's scale: in double precision every pivot kept, in
    // single precision (whose rounding keeps the soft directions of every
    // slender model: a thin plate's bending in each block column) the
    // kSmallPivots smallest shares.
    std::vector<char> by_share(f.small_pivots.size(), char(f.is_double ? 1 : 0));
    if (!f.is_double) {
        std::vector<std::size_t> order(f.small_pivots.size());
        for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
        const std::size_t few = std::min(order.size(), std::size_t(FactorStructure::kSmallPivots));
        std::partial_sort(order.begin(), order.begin() + std::ptrdiff_t(few), order.end(),
                          [&](std::size_t a, std::size_t b) {
                              return f.small_pivots[a].share < f.small_pivots[b].share;
                          });
        for (std::size_t k = 0; k < few; ++k) by_share[order[k]] = 1;
    }
    for (std::size_t which = 0; which < f.small_pivots.size(); ++which) {
        // Past the smallest few, a factor that is made again in double
        // precision is judged there.
        if (which >= std::size_t(FactorStructure::kSmallPivots) ||
            !(f.small_pivots[which].ratio < FactorStructure::kKeptRatio)) {
            if (unsure) break;
            const FactorStructure::SmallPivot& p = f.small_pivots[which];
            const bool by_ratio = p.ratio < FactorStructure::kKeptRatio && p.ratio < bound;
            if (!by_ratio && !(by_share[which] && p.share < scale_bound)) continue;
        }
        std::int32_t mover = -1;
        const Motion m = judge_pivot_motion(f, int(which), rows, midsides, position, mover, pending);
        unsure = unsure || m == Motion::kUnsure;
        mechanism = mechanism || m == Motion::kMechanism;
        if (m == Motion::kUnresolved && unresolved < 0) unresolved = mover;
    }
    // A mechanism is the truer answer; an unresolved motion ends the run
    // once no pivot of the factor is one (a single-precision factor's is
    // judged again in double).
    if (!mechanism && !unsure && unresolved < 0) {
        const std::int32_t row = unresolved_motion(pending, rows);
        if (row >= 0 && !f.is_double) unsure = true;
        if (row >= 0 && f.is_double) unresolved = row;
    }
    if (!mechanism && unresolved >= 0) g_sparse.motion_unresolved(unresolved);
    return mechanism ? Motion::kMechanism : unsure ? Motion::kUnsure : Motion::kNone;
}

// A factorisation that met a pivot that is not positive at `position` (of
// the corner factor's numbering, or with `whole` of the whole system's):
// the run ends as an improper model, through `mechanism_found` when it is
// set, given the row of that pivot (a row that moves in the motion without
// stiffness).
[[noreturn]] void refuse_at(std::int32_t position, bool whole) {
    const SparseState& s = g_sparse;
    if (s.mechanism_found) {
        std::int32_t row = -1;
        if (whole) {
            const std::int32_t n = s.k11.n + s.k22.n;
            for (std::int32_t r = 0; r < n && row < 0; ++r)
                if (s.whole_inv_perm[static_cast<std::size_t>(r)] == position) row = r;
        } else if (position >= 0 && position < s.k11.n) {
            row = s.factor_perm[static_cast<std::size_t>(position)];
        }
        if (row >= 0) s.mechanism_found(row);
    }
    frame::error_improper_model();
}

// Judges both blocks of the corner factor (each the factor of a diagonal
// block of the stiffness: a motion without energy of the one is one of
// the whole).
Motion judge_corner_motions() {
    const SparseState& s = g_sparse;
    const std::int32_t* at = s.factor_inv_perm.data();
    const std::int32_t nb1 = s.b1.n;
    const Motion m1 = judge_motion(s.b1, s.k11.n, false, [at](std::int32_t r) { return at[r]; });
    const Motion m2 = judge_motion(s.b2, s.k11.n, false, [at, nb1](std::int32_t r) { return at[r] - nb1; });
    if (m1 == Motion::kMechanism || m2 == Motion::kMechanism) return Motion::kMechanism;
    return m1 == Motion::kUnsure || m2 == Motion::kUnsure ? Motion::kUnsure : Motion::kNone;
}

}  // namespace

void factor_step() {
    SparseState& s = g_sparse;
    if (s.b1.values_pos >= 0 || s.b2.values_pos >= 0) {
        factor_alloc_values(s.b1);
        factor_alloc_values(s.b2);
        factor_reload_values(s.b1);
        factor_reload_values(s.b2);
        frame::progress_set_range(0.001, 1.0);
        return;
    }
    s.zero_motions.clear();
    factor_choose_precision();
    factor_fill_f32();
    if (s.after_fill) s.after_fill(s.factor_context);
    double start = frame::elapsed_seconds();
    double h = s.b1.n == 0 ? 0.95 : 0.1;
    frame::progress_set_range(0.001, h);
    frame::progress_push();
    const double split = s.k11.n > 0 ? double(s.b1.n) / double(s.k11.n) : 0.0;
    for (;;) {
        frame::progress_set_range(0.0, split);
        // A breakdown ends the run unless `factor_breakdown` changes what is
        // added after the fill: the factor is then made again.
        auto breakdown = [&](std::int32_t position) {
            if (!s.factor_breakdown || !s.factor_breakdown(s.factor_context)) refuse_at(position, false);
        };
        if (const int left = factor_cholesky(s.b1)) {
            breakdown(s.b1.n - left);
        } else {
            frame::progress_set_range(split, 1.0);
            if (const int left2 = factor_cholesky(s.b2)) {
                if (s.b2.is_double) breakdown(s.b1.n + s.b2.n - left2);
            } else {
                // A small pivot whose motion has no energy is a pivot that
                // rounding left positive: a frequency run's factor meets it
                // as a breakdown, once; its factor is kept after that, and
                // where no motion is a mechanism (its searches need no
                // answer on the others).
                const Motion m = judge_corner_motions();
                if (m == Motion::kNone || (m == Motion::kUnsure && !s.mechanism_found)) break;
                if (m == Motion::kMechanism && !(s.factor_breakdown && s.factor_breakdown(s.factor_context))) break;
            }
        }
        frame::progress_pop();
        double f = frame::progress_get_fraction();
        h = 0.2 + 0.8 * f;
        frame::progress_set_range(f, h);
        frame::progress_push();
        factor_free_values(s.b1);
        factor_free_values(s.b2);
        s.b1.is_double = 1;
        s.b2.is_double = 1;
        factor_fill_f64();
        if (s.after_fill) s.after_fill(s.factor_context);
        frame::info_log("Switched to double precision\n");
        ++s.precision_switches;
    }
    frame::info_log("Triangularization time = %.0f sec\n", frame::elapsed_seconds() - start);
    if (s.active_load_cases > 1) {
        frame::tmp_seek(0, 2);
        factor_swap_out_values(s.b1);
        factor_swap_out_values(s.b2);
    }
    frame::progress_pop();
    frame::progress_set_range(h, 1.0);
}

void solver_release() {
    SparseState& s = g_sparse;
    factor_free(s.b1);
    factor_free(s.b2);
    coupling_free(s.b12);
    factor_free(s.cct_factor);
    free_array(s.constraint_rhs);
    free_array(s.constraint_work);
}

void factor_prepare() {
    SparseState& s = g_sparse;
    const std::int32_t n = s.k11.n;
    free_array(s.factor_inv_perm);
    free_array(s.factor_perm);
    alloc_array(s.factor_inv_perm, std::size_t(n) + 1);
    alloc_array(s.factor_perm, std::size_t(n) + 1);
    if (n > 0) {
        frame::tmp_seek(s.perm_pos, 0);
        swap_read_array(s.factor_inv_perm, std::size_t(n));
    }
    for (std::int32_t r = 0; r < n; ++r) s.factor_perm[s.factor_inv_perm[r]] = r;
    factor_alloc_structure(s.b1);
    factor_alloc_structure(s.b2);
    factor_reload_structure(s.b1);
    factor_reload_structure(s.b2);
    graph_alloc(s.b12);
    coupling_reload_graph(s.b12);
    if (s.b1.n > 0) {
        graph_alloc(s.b2g);
        blockmat_reload_graph(s.b2g);
        block2_fill_values();
    } else {
        blockmat_init(s.b2g);
    }
    cct11_assemble_and_factor();
    factor_step();
}

// ---------------------------------------------------------------- whole second-order system

namespace {

// Subscript room per row of the whole system's symbolic factor: its rows
// reach the midside nodes too, about three times the corner rows' neighbours.
constexpr std::int32_t kWholeSubscriptRoom = 120;

// Calls visit(i, j) once for every stored upper block of the whole system
// (i < j in system numbering) with the block's values, or null while only the
// graphs are in memory.
template <typename Visit>
void for_each_upper_block(const SparseState& s, Visit&& visit) {
    const std::int32_t n1 = s.k11.n;
    auto values = [](const auto& v, std::int32_t e) {
        return v.empty() ? nullptr : v.data() + kBlock * std::size_t(e);
    };
    for (std::int32_t r = 0; r < n1; ++r)
        for (std::int32_t e = s.k11.row_start[r]; e < s.k11.row_start[r + 1]; ++e)
            visit(r, s.k11.col_index[e], values(s.k11.offdiag, e));
    for (std::int32_t r = 0; r < s.k12.n; ++r)
        for (std::int32_t e = s.k12.row_start[r]; e < s.k12.row_start[r + 1]; ++e)
            visit(r, n1 + s.k12.col_index[e], values(s.k12.blocks, e));
    for (std::int32_t m = 0; m < s.k22.n; ++m)
        for (std::int32_t e = s.k22.row_start[m]; e < s.k22.row_start[m + 1]; ++e)
            visit(n1 + m, n1 + s.k22.col_index[e], values(s.k22.offdiag, e));
}

// Calls visit(i, j), i < j in system numbering, for every pair of nodes that
// one rotation-continuity row ties together (its pseudo-node, corner and
// midside columns): the couplings its penalty adds to the whole system.
// Needs the graphs of rc11 and rc12.
template <typename Visit>
void for_each_constraint_pair(const SparseState& s, Visit&& visit) {
    std::vector<std::int32_t> cols;
    for (std::int32_t i = 0; i < s.rc11.n; ++i) {
        cols.assign(1, s.corner_count + i);
        for (std::int32_t e = s.rc11.row_start[i]; e < s.rc11.row_start[i + 1]; ++e)
            cols.push_back(s.rc11.col_index[e]);
        if (s.rc12.n > i)
            for (std::int32_t e = s.rc12.row_start[i]; e < s.rc12.row_start[i + 1]; ++e)
                cols.push_back(s.k11.n + s.rc12.col_index[e]);
        for (std::size_t a = 0; a < cols.size(); ++a)
            for (std::size_t b = a + 1; b < cols.size(); ++b)
                visit(std::min(cols[a], cols[b]), std::max(cols[a], cols[b]));
    }
}

// The whole system cannot be factored: it stays empty, and the second-order
// solution takes the loops.
void whole_too_large() {
    factor_init(g_sparse.whole);
    frame::info_log("The second-order system is too large to be factorized\n");
}

}  // namespace

void system_factor_structure() {
    SparseState& s = g_sparse;
    factor_init(s.whole);
    s.whole_perm_pos = -1;
    if (s.order != 2 || s.k22.n == 0) return;
    const std::int32_t n = s.k11.n + s.k22.n;
    // A structure whose subscript room alone passes the 32-bit indexes or
    // the memory is not built: its factor could not be held either.
    const std::int64_t room = subscript_room(kWholeSubscriptRoom, n);
    if (room > kLargestFactorCount || 4 * std::uint64_t(room) > frame::mem_status(nullptr)->figure[0]) {
        whole_too_large();
        return;
    }
    AdjacencyGraph g;
    g.n = n;
    alloc_array(g.row_start, std::size_t(n) + 1);
    std::fill(g.row_start.begin(), g.row_start.end(), 0);
    auto count = [&](std::int32_t i, std::int32_t j) {
        ++g.row_start[std::size_t(i) + 1];
        ++g.row_start[std::size_t(j) + 1];
    };
    for_each_upper_block(s, [&](std::int32_t i, std::int32_t j, const double*) { count(i, j); });
    for_each_constraint_pair(s, count);
    for (std::int32_t r = 0; r < n; ++r) {
        const std::int64_t start = next_column_start(g.row_start[std::size_t(r) + 1], g.row_start[std::size_t(r)]);
        if (start < 0) {
            graph_free(g);
            whole_too_large();
            return;
        }
        g.row_start[std::size_t(r) + 1] = std::int32_t(start);
    }
    g.n_adj = g.row_start[std::size_t(n)];
    alloc_array(g.col_index, std::size_t(g.n_adj));
    std::vector<std::int32_t> next(g.row_start.begin(), g.row_start.end() - 1);
    auto place = [&](std::int32_t i, std::int32_t j) {
        g.col_index[std::size_t(next[std::size_t(i)]++)] = j;
        g.col_index[std::size_t(next[std::size_t(j)]++)] = i;
    };
    for_each_upper_block(s, [&](std::int32_t i, std::int32_t j, const double*) { place(i, j); });
    for_each_constraint_pair(s, place);
    free_array(next);
    graph_sort_rows(g);
    if (s.rc11.n > 0) graph_drop_repeats(g);

    std::vector<std::int32_t> order, inverse_nd, inverse_md;
    alloc_array(order, std::size_t(n) + 1);
    alloc_array(inverse_nd, std::size_t(n) + 1);
    alloc_array(inverse_md, std::size_t(n) + 1);
    FactorStructure nd, md;
    const bool nd_fits = order_and_factor_within<0>(g, OrderKind::kNestedDissection, order.data(), inverse_nd.data(),
                                                    nd, kWholeSubscriptRoom);
    const bool md_fits = order_and_factor_within<0>(g, OrderKind::kMinimumDegree, order.data(), inverse_md.data(), md,
                                                    kWholeSubscriptRoom);
    graph_free(g);
    if (!nd_fits && !md_fits) {
        whole_too_large();
        return;
    }
    frame::info_log("Number of elements in factorized second-order system for ND: %d, for QMD: %d\n", nd.n_mat,
                    md.n_mat);
    const bool use_nd = nd_fits && (!md_fits || nd.n_mat < md.n_mat);
    s.whole = use_nd ? std::move(nd) : std::move(md);
    std::vector<std::int32_t>& inverse = use_nd ? inverse_nd : inverse_md;
    s.whole.is_double = 1;
    s.whole.work_bytes = factor_work_bytes<kB>(s.whole);
    frame::tmp_seek(0, 2);
    factor_swap_out_structure(s.whole);
    s.whole_perm_pos = frame::tmp_tell();
    swap_write_array(inverse, std::size_t(n));
    factor_free(s.whole);
}

std::uint64_t system_factor_bytes() {
    const SparseState& s = g_sparse;
    const std::uint64_t n = std::uint32_t(s.k11.n) + std::uint64_t(std::uint32_t(s.k22.n));
    return factor_bytes(s.whole) + s.whole.work_bytes + second_order_matrix_bytes() + coupling_bytes_f64(s.rc11) +
           coupling_bytes_f64(s.rc12) + kOrderBytesPerRow * n;
}

bool system_factor_prepare(const std::vector<GroundSpring>& springs) {
    SparseState& s = g_sparse;
    FactorStructure& f = s.whole;
    const std::int32_t n1 = s.k11.n;
    const std::int32_t n = n1 + s.k22.n;
    free_array(s.whole_inv_perm);
    alloc_array(s.whole_inv_perm, std::size_t(n));
    frame::tmp_seek(s.whole_perm_pos, 0);
    swap_read_array(s.whole_inv_perm, std::size_t(n));
    factor_alloc_structure(f);
    factor_reload_structure(f);
    factor_alloc_values(f);
    // The stiffness is the same for every load case of a run: a factor saved
    // by the first case is read back instead of being made again.
    if (f.values_pos >= 0) {
        factor_reload_values(f);
        return true;
    }
    const std::int32_t* inv = s.whole_inv_perm.data();
    for (std::int32_t r = 0; r < n; ++r) {
        const double* d =
            r < n1 ? s.k11.diag.data() + kDiag * std::size_t(r) : s.k22.diag.data() + kDiag * std::size_t(r - n1);
        std::copy(d, d + kDiag, f.diag_d.begin() + kDiag * std::ptrdiff_t(inv[r]));
    }
    for (const GroundSpring& g : springs)
        ground_spring_entries(g, [&](int p, double v) { f.diag_d[kDiag * std::size_t(inv[g.row]) + std::size_t(p)] += v; });
    std::fill(f.offdiag_d.begin(), f.offdiag_d.end(), 0.0);
    for_each_upper_block(s, [&](std::int32_t i, std::int32_t j, const double* b) {
        std::int32_t p = inv[i], q = inv[j];
        double* dst;
        if (p < q) {
            dst = f.offdiag_d.data() + kBlock * std::size_t(factor_find_block(f, p, q));
            std::copy(b, b + kBlock, dst);
        } else {
            dst = f.offdiag_d.data() + kBlock * std::size_t(factor_find_block(f, q, p));
            blk::transpose<kB>(b, dst);
        }
    });
    // The rotation-continuity rows enter as their penalty, midside columns
    // included: the factor of K + a Chat^T Chat.
    auto block_at = [&](std::int32_t p, std::int32_t q) {
        return f.offdiag_d.data() + kBlock * std::size_t(factor_find_block(f, p, q));
    };
    if (has_constraints())
        for_each_penalty_block(
            rotation_penalty_weight(), true,
            [&](std::int32_t i, const double* sym) {
                double* d = f.diag_d.data() + kDiag * std::size_t(inv[i]);
                for (int t = 0; t < kDiag; ++t) d[t] += sym[t];
            },
            [&](std::int32_t i, std::int32_t j, const double* b) {
                std::int32_t p = inv[i], q = inv[j];
                double t[kBlock];
                if (p < q) {
                    std::copy(b, b + kBlock, t);
                } else {
                    blk::transpose<kB>(b, t);
                    std::swap(p, q);
                }
                double* dst = block_at(p, q);
                for (int k = 0; k < kBlock; ++k) dst[k] += t[k];
            });
    const double start = frame::elapsed_seconds();
    if (const int left = factor_cholesky(f)) {
        // A statics run ends here, naming a node of the failed pivot.
        if (s.mechanism_found) refuse_at(f.n - left, true);
        system_factor_release();
        return false;
    }
    frame::info_log("Triangularization time = %.0f sec\n", frame::elapsed_seconds() - start);
    judge_motion(f, n, true, [inv](std::int32_t r) { return inv[r]; });
    if (s.active_load_cases > 1) {
        frame::tmp_seek(0, 2);
        factor_swap_out_values(f);
    }
    return true;
}

void system_factor_solve(double* x) {
    const SparseState& s = g_sparse;
    const std::int32_t n = s.k11.n + s.k22.n;
    const std::int32_t* inv = s.whole_inv_perm.data();
    Vec t = make_block_vector<kB>(std::size_t(n));
    for (std::int32_t r = 0; r < n; ++r)
        std::copy(x + kB * std::size_t(r), x + kB * std::size_t(r) + kB, t.begin() + kB * std::ptrdiff_t(inv[r]));
    factor_solve(s.whole, t.data());
    for (std::int32_t r = 0; r < n; ++r)
        std::copy(t.begin() + kB * std::ptrdiff_t(inv[r]), t.begin() + kB * std::ptrdiff_t(inv[r]) + kB,
                  x + kB * std::size_t(r));
}

void system_factor_release() {
    SparseState& s = g_sparse;
    factor_free(s.whole);
    free_array(s.whole_inv_perm);
}

void system_residual_extended(const double* x, double* r) {
    const SparseState& s = g_sparse;
    const std::int32_t n1 = s.k11.n;
    const std::int32_t n = n1 + s.k22.n;
    using Wide = long double;
    std::vector<Wide> acc;
    alloc_array(acc, kB * std::size_t(n));
    for (std::size_t k = 0; k < kB * std::size_t(n1); ++k) acc[k] = s.k11.rhs[k];
    for (std::size_t k = 0; k < kB * std::size_t(s.k22.n); ++k) acc[kB * std::size_t(n1) + k] = s.k22.rhs[k];
    for (std::int32_t i = 0; i < n; ++i) {
        const double* d =
            i < n1 ? s.k11.diag.data() + kDiag * std::size_t(i) : s.k22.diag.data() + kDiag * std::size_t(i - n1);
        const double* xi = x + kB * std::size_t(i);
        Wide* ai = acc.data() + kB * std::size_t(i);
        for (int p = 0; p < kB; ++p)
            for (int q = 0; q < kB; ++q) ai[p] -= Wide(d[blk::packed<kB>(std::min(p, q), std::max(p, q))]) * xi[q];
    }
    for_each_upper_block(s, [&](std::int32_t i, std::int32_t j, const double* b) {
        const double* xi = x + kB * std::size_t(i);
        const double* xj = x + kB * std::size_t(j);
        Wide* ai = acc.data() + kB * std::size_t(i);
        Wide* aj = acc.data() + kB * std::size_t(j);
        for (int p = 0; p < kB; ++p)
            for (int q = 0; q < kB; ++q) {
                ai[p] -= Wide(b[kB * p + q]) * xj[q];
                aj[q] -= Wide(b[kB * p + q]) * xi[p];
            }
    });
    for (std::size_t k = 0; k < acc.size(); ++k) r[k] = static_cast<double>(acc[k]);
}

void matvec_system(double* y, const double* u) {
    const SparseState& s = g_sparse;
    const std::size_t n1 = std::size_t(s.k11.n);
    std::fill(y, y + kB * (n1 + std::size_t(s.k22.n)), 0.0);
    sym_product_add(s.k11, u, y);
    if (!s.k12.blocks.empty()) coupling_products_add(s.k12, u + kB * n1, y, u, y + kB * n1);
    if (!s.k22.diag.empty()) sym_product_add(s.k22, u + kB * n1, y + kB * n1);
}

// ---------------------------------------------------------------- projection

namespace {

// v -= Chat^T (Chat Chat^T)^-1 (Chat v - g); `index` maps a k11 row (or a
// midside column k11.n + m) to the position of its 3-vector in v. The
// multipliers (Chat Chat^T)^-1 (Chat v - g), one 3-vector per row, are
// added to `taken` when it is given.
template <typename Index>
void project(double* v, bool with_g, bool second_order, Index index, double* taken = nullptr) {
    SparseState& s = g_sparse;
    const CouplingMatrixD& c = s.rc11;
    if (c.n == 0) return;
    const std::int32_t n = c.n;
    // A projection before the stiffness is factorised (freqsolve's mounting
    // check confines its motions while the model is still assembled) finds
    // the factor of I + C C^T not yet formed: it is formed here, from the
    // same rows the factorisation forms it from again.
    if (!factor_has_values(s.cct_factor)) cct11_assemble_and_factor();
    Vec w = make_block_vector<kB>(std::size_t(n));
    Vec wf = make_block_vector<kB>(std::size_t(n));
    const int passes = s.continuity_own.empty() ? 1 : kHeldRowPasses;
    for (int pass = 0; pass < passes; ++pass) {
        for (std::int32_t i = 0; i < n; ++i) {
            double* wi = w.data() + kB * std::size_t(i);
            const double* vp = v + kB * std::size_t(index(s.corner_count + i));
            if (const double* own = own_column(s, i)) {
                std::fill(wi, wi + kB, 0.0);
                blk::mul_add<kB>(own, vp, wi);
            } else {
                std::copy(vp, vp + kB, wi);
            }
            for (std::int32_t e = c.row_start[i]; e < c.row_start[i + 1]; ++e)
                blk::mul_add<kB>(c.blocks.data() + kBlock * std::size_t(e),
                                 v + kB * std::size_t(index(c.col_index[e])), wi);
            if (second_order && s.rc12.n > i && !s.rc12.blocks.empty()) {
                for (std::int32_t e = s.rc12.row_start[i]; e < s.rc12.row_start[i + 1]; ++e)
                    blk::mul_add<kB>(s.rc12.blocks.data() + kBlock * std::size_t(e),
                                     v + kB * std::size_t(index(s.k11.n + s.rc12.col_index[e])), wi);
            }
            if (with_g && !s.constraint_rhs.empty()) {
                for (int t = 0; t < kB; ++t) wi[t] -= s.constraint_rhs[kB * std::size_t(i) + t];
            }
        }
        for (std::int32_t i = 0; i < n; ++i)
            std::copy(w.begin() + kB * i, w.begin() + kB * i + kB, wf.begin() + kB * std::size_t(s.cct11_order[i]));
        factor_solve(s.cct_factor, wf.data());
        for (std::int32_t i = 0; i < n; ++i)
            std::copy(wf.begin() + kB * std::size_t(s.cct11_order[i]),
                      wf.begin() + kB * std::size_t(s.cct11_order[i]) + kB, w.begin() + kB * i);
        for (std::int32_t i = 0; i < n; ++i) {
            const double* wi = w.data() + kB * std::size_t(i);
            double* vp = v + kB * std::size_t(index(s.corner_count + i));
            if (const double* own = own_column(s, i)) {
                blk::mul_t_sub<kB>(own, wi, vp);
            } else {
                for (int t = 0; t < kB; ++t) vp[t] -= wi[t];
            }
            for (std::int32_t e = c.row_start[i]; e < c.row_start[i + 1]; ++e)
                blk::mul_t_sub<kB>(c.blocks.data() + kBlock * std::size_t(e), wi,
                                   v + kB * std::size_t(index(c.col_index[e])));
            if (second_order && s.rc12.n > i && !s.rc12.blocks.empty()) {
                for (std::int32_t e = s.rc12.row_start[i]; e < s.rc12.row_start[i + 1]; ++e)
                    blk::mul_t_sub<kB>(s.rc12.blocks.data() + kBlock * std::size_t(e), wi,
                                       v + kB * std::size_t(index(s.k11.n + s.rc12.col_index[e])));
            }
            if (taken)
                for (int t = 0; t < kB; ++t) taken[kB * std::size_t(i) + t] += wi[t];
        }
    }
}

}  // namespace

void constraint_project_first_order(double* v, bool with_g) {
    const std::int32_t* inv = g_sparse.factor_inv_perm.data();
    project(v, with_g, false, [inv](std::int32_t r) { return inv[r]; });
}

void constraint_project_second_order(double* v, bool with_g, double* multipliers) {
    project(v, with_g, true, [](std::int32_t r) { return r; }, multipliers);
}

}  // namespace sparse
