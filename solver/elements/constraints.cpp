// Supports and prescribed displacements of a load case (see constraints.h): the
// rotation scale, midside supports (held on the edge's amplitude where both
// ends hold the direction exactly, else tied to the ends), the projection of
// constrained directions out of k11, k12, k22 and the rotation-continuity rows,
// and the reports of every support to the rigid-body-mode tracker.
#include "solver/elements/constraints.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "solver/elements/assembly.h"
#include "solver/elements/rigid_modes.h"
#include "solver/frame/diaglog.h"
#include "solver/frame/fatal.h"
#include "solver/frame/loader_util.h"
#include "solver/frame/model_swap.h"
#include "solver/frame/swapfile.h"
#include "solver/sparse/block_eigen.h"

namespace elements {

namespace {

// Working values of one unknown row.
struct RowInfo {
    unsigned mask = 0;  // constrained directions
    bool has_csys = false;
    double R[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    double P[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};  // free projector
    double v[3] = {0, 0, 0};                    // prescribed value, global axes
    bool constrained() const { return mask != 0; }
    bool has_free() const { return mask != 7; }
};

unsigned row_mask(std::int32_t r) {
    return (frame::model.dof_flags[static_cast<std::size_t>(r)] >> frame::kDofConstrainedShift) & 7u;
}
int row_csys(std::int32_t r) {
    return static_cast<int>(frame::model.dof_flags[static_cast<std::size_t>(r)] & frame::kDofCsysMask);
}

// Point at which the nodal system of row r is taken.
void row_point(std::int32_t r, float* p) {
    const frame::ModelState& md = frame::model;
    const std::int32_t n1 = assembly.m.k11->n;
    if (r >= n1 && !asm_midside_physical() && !assembly.edges.empty()) {
        const std::int32_t q = r - n1;
        const std::int32_t a = assembly.edges.a(q), b = assembly.edges.b(q);
        for (int k = 0; k < 3; ++k)
            p[k] = static_cast<float>((static_cast<double>(md.coords[3 * static_cast<std::size_t>(a) + k]) +
                                       md.coords[3 * static_cast<std::size_t>(b) + k]) /
                                      2);
        return;
    }
    const std::int32_t node = asm_row_node(r);
    for (int k = 0; k < 3; ++k) p[k] = md.coords[3 * static_cast<std::size_t>(node) + k];
}

void row_rotation(std::int32_t r, int csys, double* R) {
    if (csys == 0) {
        const double I[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        std::memcpy(R, I, sizeof I);
        return;
    }
    float p[3];
    row_point(r, p);
    const frame::Mat3 m = frame::csys_rotation_at_f(csys, p);
    std::memcpy(R, m.v, sizeof m.v);
}

RowInfo row_info(std::int32_t r) {
    RowInfo ri;
    ri.mask = row_mask(r);
    if (!ri.constrained()) return ri;
    const int csys = row_csys(r);
    ri.has_csys = csys != 0;
    row_rotation(r, csys, ri.R);
    // P = R^T M R with M the diagonal of the free directions.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double s = 0.0;
            for (int k = 0; k < 3; ++k)
                if (!((ri.mask >> k) & 1u)) s += ri.R[3 * k + i] * ri.R[3 * k + j];
            ri.P[3 * i + j] = s;
        }
    const float* stored = &frame::model.prescribed[3 * static_cast<std::size_t>(r)];
    const double sv[3] = {stored[0], stored[1], stored[2]};
    if (ri.has_csys) {
        const frame::Vec3 g = frame::mat3_tmul_vec3(ri.R, sv);
        std::memcpy(ri.v, g.v, sizeof ri.v);
    } else {
        std::memcpy(ri.v, sv, sizeof ri.v);
    }
    return ri;
}

void mul(const double* a, const double* b, double* c) {
    double t[9];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) t[3 * i + j] = a[3 * i] * b[j] + a[3 * i + 1] * b[3 + j] + a[3 * i + 2] * b[6 + j];
    std::memcpy(c, t, sizeof t);
}
void mulv(const double* a, const double* x, double* y) {
    for (int i = 0; i < 3; ++i) y[i] = a[3 * i] * x[0] + a[3 * i + 1] * x[1] + a[3 * i + 2] * x[2];
}
void tmulv(const double* a, const double* x, double* y) {
    for (int i = 0; i < 3; ++i) y[i] = a[i] * x[0] + a[3 + i] * x[1] + a[6 + i] * x[2];
}

template <typename T>
void unpack(const T* d, double* K) {
    const double k[9] = {double(d[0]), double(d[1]), double(d[2]), double(d[1]), double(d[3]),
                         double(d[4]), double(d[2]), double(d[4]), double(d[5])};
    std::memcpy(K, k, sizeof k);
}
template <typename T>
void pack(const double* K, T* d) {
    d[0] = static_cast<T>(K[0]);
    d[1] = static_cast<T>(K[1]);
    d[2] = static_cast<T>(K[2]);
    d[3] = static_cast<T>(K[4]);
    d[4] = static_cast<T>(K[5]);
    d[5] = static_cast<T>(K[8]);
}

// Updates of one stored coupling block K between row i and column row j:
// loads of both sides from the prescribed values, then K = P_i K P_j.
template <typename T>
void project_block(T* blk, const RowInfo& ri, const RowInfo& rj, double* b_i, float* load_j, bool coupling_loads) {
    double K[9];
    for (int t = 0; t < 9; ++t) K[t] = blk[t];
    if (coupling_loads && rj.constrained() && ri.has_free()) {
        double kv[3], pkv[3];
        mulv(K, rj.v, kv);
        if (ri.constrained())
            mulv(ri.P, kv, pkv);
        else
            std::memcpy(pkv, kv, sizeof kv);
        for (int k = 0; k < 3; ++k) b_i[k] -= pkv[k];
    }
    if (coupling_loads && ri.constrained() && rj.has_free()) {
        double kv[3], pkv[3];
        tmulv(K, ri.v, kv);
        if (rj.constrained())
            mulv(rj.P, kv, pkv);
        else
            std::memcpy(pkv, kv, sizeof kv);
        for (int k = 0; k < 3; ++k) load_j[k] = static_cast<float>(load_j[k] - pkv[k]);
    }
    if (ri.constrained()) mul(ri.P, K, K);
    if (rj.constrained()) mul(K, rj.P, K);
    for (int t = 0; t < 9; ++t) blk[t] = static_cast<T>(K[t]);
}

// Diagonal block and load of a constrained row.
template <typename T>
void constrain_diagonal(T* diag, float* load, const RowInfo& ri, double dt, double* b) {
    double K[9], Kv[3], r[3];
    unpack(diag, K);
    mulv(K, ri.v, Kv);
    const double li[3] = {load[0], load[1], load[2]};
    double D[9];
    for (int t = 0; t < 9; ++t) D[t] = dt * ((t % 4 == 0 ? 1.0 : 0.0) - ri.P[t]);
    for (int k = 0; k < 3; ++k) b[k] = dt * ri.v[k];
    if (ri.has_free()) {
        for (int k = 0; k < 3; ++k) r[k] = li[k] - Kv[k];
        double pr[3];
        mulv(ri.P, r, pr);
        for (int k = 0; k < 3; ++k) b[k] += pr[k];
        double PKP[9];
        mul(ri.P, K, PKP);
        mul(PKP, ri.P, PKP);
        for (int t = 0; t < 9; ++t) D[t] += PKP[t];
    }
    pack(D, diag);
}

// One pass of a symmetric block matrix whose rows are unknown rows offset..offset+n-1.
template <typename M>
void constrain_matrix(M& mat, std::int32_t offset, const std::vector<RowInfo>& info, double dt, bool coupling_loads,
                      bool report_supports) {
    const frame::ModelState& md = frame::model;
    for (std::int32_t i = 0; i < mat.n; ++i) {
        const RowInfo& ri = info[static_cast<std::size_t>(offset + i)];
        float* load_i = &mat.rhs[3 * static_cast<std::size_t>(i)];
        double b[3] = {load_i[0], load_i[1], load_i[2]};
        if (ri.constrained()) {
            constrain_diagonal(&mat.diag[6 * static_cast<std::size_t>(i)], load_i, ri, dt, b);
            if (report_supports) {
                const std::int32_t row = offset + i;
                const bool rotation = row >= md.corner_count && row < assembly.m.k11->n;
                float p[3];
                row_point(row, p);
                rigid_modes_constrain_row(row, rotation ? ri.mask << 3 : ri.mask, ri.has_csys ? ri.R : nullptr, p);
            }
        }
        if (!mat.row_start.empty())
            for (std::int32_t k = mat.row_start[i]; k < mat.row_start[i + 1]; ++k) {
                const std::int32_t j = mat.col_index[k];
                const RowInfo& rj = info[static_cast<std::size_t>(offset + j)];
                if (!ri.constrained() && !rj.constrained()) continue;
                project_block(&mat.offdiag[9 * static_cast<std::size_t>(k)], ri, rj, b,
                              &mat.rhs[3 * static_cast<std::size_t>(j)], coupling_loads);
            }
        for (int t = 0; t < 3; ++t) load_i[t] = static_cast<float>(b[t]);
    }
}

// A free axis of an edge end at most this far from orthogonal to a held
// axis of the midside node (the rounding of the directions of one turned
// system at nodes given in single precision) leaves that hold exact as the
// edge's amplitude; any other hold is tied to the ends (MidsideTie).
constexpr double kExactAxis = 1e-6;

[[noreturn]] void tie_cannot_be_built(std::int32_t row) {
    frame::fatal_error(
        "The supports of midside node %d cannot be held exactly: its edge carries no second-order "
        "unknown in the held directions",
        frame::node_number(asm_row_node(row)));
}

void transpose3(const double* a, double* t) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) t[3 * i + j] = a[3 * j + i];
}

// The stored block of a symmetric block matrix between rows i != j: its
// values, and whether they are K[j][i] (the transpose of K[i][j]).
template <typename M>
double* sym_block(M& k, std::int32_t i, std::int32_t j, bool& transposed) {
    if (k.row_start.empty()) return nullptr;
    for (std::int32_t e = k.row_start[i]; e < k.row_start[i + 1]; ++e)
        if (k.col_index[e] == j) {
            transposed = false;
            return &k.offdiag[9 * static_cast<std::size_t>(e)];
        }
    for (std::int32_t e = k.row_start[j]; e < k.row_start[j + 1]; ++e)
        if (k.col_index[e] == i) {
            transposed = true;
            return &k.offdiag[9 * static_cast<std::size_t>(e)];
        }
    return nullptr;
}

// The block of a coupling matrix at row i, column j (null when not stored).
double* coupling_block(sparse::CouplingMatrixD& c, std::int32_t i, std::int32_t j) {
    if (c.row_start.empty() || i >= c.n) return nullptr;
    for (std::int32_t e = c.row_start[i]; e < c.row_start[i + 1]; ++e)
        if (c.col_index[e] == j) return &c.blocks[9 * static_cast<std::size_t>(e)];
    return nullptr;
}

// K[i][j] += X for rows i != j of k11 (false when the block is not stored).
bool k11_add(sparse::BlockMatrixD& k, std::int32_t i, std::int32_t j, const double* X) {
    bool tr = false;
    double* b = sym_block(k, i, j, tr);
    if (!b) return false;
    for (int p = 0; p < 3; ++p)
        for (int q = 0; q < 3; ++q) b[3 * p + q] += tr ? X[3 * q + p] : X[3 * p + q];
    return true;
}

// Diagonal block of k11 row i += X + X^T.
void k11_add_sym(sparse::BlockMatrixD& k, std::int32_t i, const double* X) {
    double* d = &k.diag[6 * static_cast<std::size_t>(i)];
    d[0] += 2 * X[0];
    d[1] += X[1] + X[3];
    d[2] += X[2] + X[6];
    d[3] += 2 * X[4];
    d[4] += X[5] + X[7];
    d[5] += 2 * X[8];
}

// The system of the tied unknowns: K <- T^T K T and b <- T^T b with x = T y,
// x_m = y_m + N (y_a + y_b) for every tie, and the rotation-continuity rows
// C <- C T. The ties are applied one after the other, each on the matrix the
// earlier ones left (their T commute: T_m T_n = I + E_m + E_n). Every block
// they change lies in the graphs already: the nodes coupled with a midside
// node are nodes of the elements on its edge, which both ends belong to.
void midside_ties_apply() {
    std::vector<MidsideTie>& ties = assembly.midside_ties;
    AssemblyMatrices& m = assembly.m;
    if (ties.empty() || !m.k12 || !m.k22) return;
    sparse::BlockMatrixD& k11 = *m.k11;
    sparse::BlockMatrixD& k22 = *m.k22;
    sparse::CouplingMatrixD& k12 = *m.k12;
    const std::int32_t n1 = k11.n;
    std::vector<std::int32_t> tie_of;
    frame::guarded_assign(tie_of, static_cast<std::size_t>(k22.n), std::int32_t{-1});
    for (std::size_t t = 0; t < ties.size(); ++t)
        tie_of[static_cast<std::size_t>(ties[t].row - n1)] = static_cast<std::int32_t>(t);
    // The entries of the tied columns: k12 (row, entry), k22 (other row, entry),
    // rc12 (row, entry).
    std::vector<std::vector<std::pair<std::int32_t, std::int32_t>>> c12(ties.size()), c22(ties.size()),
        crc(ties.size());
    if (!k12.row_start.empty())
        for (std::int32_t i = 0; i < k12.n; ++i)
            for (std::int32_t e = k12.row_start[i]; e < k12.row_start[i + 1]; ++e) {
                const std::int32_t t = tie_of[static_cast<std::size_t>(k12.col_index[e])];
                if (t >= 0) c12[static_cast<std::size_t>(t)].emplace_back(i, e);
            }
    if (!k22.row_start.empty())
        for (std::int32_t q = 0; q < k22.n; ++q)
            for (std::int32_t e = k22.row_start[q]; e < k22.row_start[q + 1]; ++e) {
                const std::int32_t p = k22.col_index[e];
                if (tie_of[static_cast<std::size_t>(p)] >= 0)
                    c22[static_cast<std::size_t>(tie_of[static_cast<std::size_t>(p)])].emplace_back(q, e);
                if (tie_of[static_cast<std::size_t>(q)] >= 0)
                    c22[static_cast<std::size_t>(tie_of[static_cast<std::size_t>(q)])].emplace_back(p, e);
            }
    sparse::CouplingMatrixD* rc11 = m.rc11;
    sparse::CouplingMatrixD* rc12 = m.rc12;
    const bool with_rc = rc11 && rc12 && rc11->n > 0 && !rc12->row_start.empty() && !rc12->blocks.empty();
    if (with_rc)
        for (std::int32_t i = 0; i < rc12->n; ++i)
            for (std::int32_t e = rc12->row_start[i]; e < rc12->row_start[i + 1]; ++e) {
                const std::int32_t t = tie_of[static_cast<std::size_t>(rc12->col_index[e])];
                if (t >= 0) crc[static_cast<std::size_t>(t)].emplace_back(i, e);
            }
    for (std::size_t t = 0; t < ties.size(); ++t) {
        const MidsideTie& tie = ties[t];
        const std::int32_t q = tie.row - n1, a = tie.a, b = tie.b;
        const double* N = tie.N;
        double* Am = coupling_block(k12, a, q);
        double* Bm = coupling_block(k12, b, q);
        if (!Am || !Bm) tie_cannot_be_built(tie.row);
        double M[9];
        unpack(&k22.diag[6 * static_cast<std::size_t>(q)], M);
        double A[9], B[9];
        std::memcpy(A, Am, sizeof A);
        std::memcpy(B, Bm, sizeof B);
        // Couplings of the other nodes: K[i][a] += K[i][m] N, the same for b.
        for (const auto& [i, e] : c12[t]) {
            if (i == a || i == b) continue;
            double X[9];
            mul(&k12.blocks[9 * static_cast<std::size_t>(e)], N, X);
            if (!k11_add(k11, i, a, X) || !k11_add(k11, i, b, X)) tie_cannot_be_built(tie.row);
        }
        for (const auto& [p, e] : c22[t]) {
            // K[m][p] from the stored block (row q: as stored; else transposed).
            const double* stored = &k22.offdiag[9 * static_cast<std::size_t>(e)];
            double Kmp[9];
            if (k22.col_index[e] == p)
                std::memcpy(Kmp, stored, sizeof Kmp);
            else
                transpose3(stored, Kmp);
            double X[9];
            mul(N, Kmp, X);  // K[a][p] += N K[m][p]
            double* ap = coupling_block(k12, a, p);
            double* bp = coupling_block(k12, b, p);
            if (!ap || !bp) tie_cannot_be_built(tie.row);
            for (int k = 0; k < 9; ++k) {
                ap[k] += X[k];
                bp[k] += X[k];
            }
        }
        // The edge's own blocks.
        double NM[9], NMN[9], AN[9], BN[9], NBt[9], Bt[9];
        mul(N, M, NM);
        mul(NM, N, NMN);
        mul(A, N, AN);
        mul(B, N, BN);
        transpose3(B, Bt);
        mul(N, Bt, NBt);
        double Xa[9], Xb[9], Xab[9];
        for (int k = 0; k < 9; ++k) {
            Xa[k] = AN[k] + NMN[k] / 2;
            Xb[k] = BN[k] + NMN[k] / 2;
            Xab[k] = AN[k] + NBt[k] + NMN[k];
        }
        k11_add_sym(k11, a, Xa);
        k11_add_sym(k11, b, Xb);
        if (!k11_add(k11, a, b, Xab)) tie_cannot_be_built(tie.row);
        for (int k = 0; k < 9; ++k) {
            Am[k] += NM[k];
            Bm[k] += NM[k];
        }
        // Loads: b_a += N b_m, b_b += N b_m.
        const float* fm = &k22.rhs[3 * static_cast<std::size_t>(q)];
        const double f[3] = {fm[0], fm[1], fm[2]};
        double nf[3];
        mulv(N, f, nf);
        for (std::int32_t end : {a, b}) {
            float* fe = &k11.rhs[3 * static_cast<std::size_t>(end)];
            for (int k = 0; k < 3; ++k) fe[k] = static_cast<float>(fe[k] + nf[k]);
        }
        // Rotation-continuity rows: C[r][a] += C[r][m] N, the same for b.
        for (const auto& [r, e] : crc[t]) {
            double X[9];
            mul(&rc12->blocks[9 * static_cast<std::size_t>(e)], N, X);
            double* ra = coupling_block(*rc11, r, a);
            double* rb = coupling_block(*rc11, r, b);
            if (!ra || !rb) tie_cannot_be_built(tie.row);
            for (int k = 0; k < 9; ++k) {
                ra[k] += X[k];
                rb[k] += X[k];
            }
        }
    }
}

double diagonal_measure(const sparse::BlockMatrixD& k, std::int32_t lo, std::int32_t hi, double* sum_out) {
    double sum = 0.0;
    for (std::int32_t i = lo; i < hi; ++i) {
        const double* d = &k.diag[6 * static_cast<std::size_t>(i)];
        sum += d[0] * d[0] + d[3] * d[3] + d[5] * d[5];
    }
    if (sum_out) *sum_out = sum;
    return hi > lo ? 0.1 * std::sqrt(sum / (hi - lo)) : 0.0;
}

// A load on a free rotation direction up to this share of the row's load is
// the rounding of a load given along a neighbouring direction of a turned
// model (node coordinates and load components held in single precision),
// not a load along that direction.
constexpr double kReleaseLoadRounding = 1e-5;

// Whether the load b of a row acts along the free direction v: for a
// direction along an axis (a model as built) any load component on it; for
// a turned one a component beyond the rounding of the load's turning.
bool loads_along(const double* v, const float* b) {
    for (int k = 0; k < 3; ++k)
        if (std::fabs(v[k]) == 1.0) return b[k] != 0.0f;
    const double along = v[0] * b[0] + v[1] * b[1] + v[2] * b[2];
    const double size = std::sqrt(double(b[0]) * b[0] + double(b[1]) * b[1] + double(b[2]) * b[2]);
    return std::fabs(along) > kReleaseLoadRounding * size;
}

// Every held row's P_i = I - sum v v^T over its held directions, applied to
// the k11 blocks of its row and column and to its k12 row.
void project_held_rows(const std::vector<FreeRotationHold>& holds) {
    AssemblyMatrices& m = assembly.m;
    sparse::BlockMatrixD& k11 = *m.k11;
    std::vector<std::int32_t> at;
    frame::guarded_assign(at, static_cast<std::size_t>(k11.n), std::int32_t{-1});
    std::vector<RowInfo> info;
    for (const FreeRotationHold& h : holds) {
        std::int32_t& a = at[static_cast<std::size_t>(h.row)];
        if (a < 0) {
            a = static_cast<std::int32_t>(info.size());
            frame::guarded_resize(info, info.size() + 1);
            info.back().mask = 7;  // no value, a projector only
        }
        double* P = info[static_cast<std::size_t>(a)].P;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) P[3 * i + j] -= h.along[i] * h.along[j];
    }
    const RowInfo free_row;
    auto row_of = [&](std::int32_t r) -> const RowInfo& {
        const std::int32_t a = at[static_cast<std::size_t>(r)];
        return a < 0 ? free_row : info[static_cast<std::size_t>(a)];
    };
    double unused[3];
    float unused_load[3];
    for (std::int32_t i = 0; i < k11.n; ++i) {
        if (k11.row_start.empty()) break;
        for (std::int32_t e = k11.row_start[i]; e < k11.row_start[i + 1]; ++e) {
            const std::int32_t j = k11.col_index[e];
            if (at[static_cast<std::size_t>(i)] < 0 && at[static_cast<std::size_t>(j)] < 0) continue;
            project_block(&k11.offdiag[9 * static_cast<std::size_t>(e)], row_of(i), row_of(j), unused, unused_load,
                          false);
        }
    }
    if (m.k12 && !m.k12->row_start.empty())
        for (std::int32_t i = 0; i < std::min(k11.n, m.k12->n); ++i) {
            if (at[static_cast<std::size_t>(i)] < 0) continue;
            for (std::int32_t e = m.k12->row_start[i]; e < m.k12->row_start[i + 1]; ++e)
                project_block(&m.k12->blocks[9 * static_cast<std::size_t>(e)], row_of(i), free_row, unused, unused_load,
                              false);
        }
}

}  // namespace

bool carries_inertia(const double* j, const double* v) {
    double top = 0.0;
    for (int t = 0; t < 6; ++t) top = std::max(top, std::fabs(j[t]));
    const double along = j[0] * v[0] * v[0] + j[3] * v[1] * v[1] + j[5] * v[2] * v[2] +
                         2.0 * (j[1] * v[0] * v[1] + j[2] * v[0] * v[2] + j[4] * v[1] * v[2]);
    return top > 0.0 && along > 1e-5 * top;
}

std::vector<FreeRotationHold> hold_free_rotations(bool check_loads, const std::vector<double>* inertia) {
    AssemblyMatrices& m = assembly.m;
    sparse::BlockMatrixD& k11 = *m.k11;
    std::vector<FreeRotationHold> holds;
    const std::int32_t C = asm_corner_count();
    const std::int32_t first = C + (m.rc11 ? m.rc11->n : 0);
    for (std::int32_t r = first; r < k11.n; ++r) {
        double* d = &k11.diag[6 * static_cast<std::size_t>(r)];
        const float* b = &k11.rhs[3 * static_cast<std::size_t>(r)];
        const auto free = sparse::blk::stiffless_directions(d, kBlockRounding);
        if (free.empty()) continue;
        const std::size_t at = 6 * static_cast<std::size_t>(r - C);
        const double* j = inertia && at + 6 <= inertia->size() ? inertia->data() + at : nullptr;
        for (const auto& v : free) {
            // A rotation that turns an inertia has mass: its motion without
            // energy is a zero mode of the frequency analysis, not a hold.
            if (j && carries_inertia(j, v.data())) continue;
            if (check_loads && loads_along(v.data(), b))
                frame::fatal_error("The load is inconsistent with the end-release conditions");
            FreeRotationHold h;
            h.row = r;
            for (int k = 0; k < 3; ++k) h.along[k] = v[static_cast<std::size_t>(k)];
            frame::guarded_resize(holds, holds.size() + 1);
            holds.back() = h;
        }
    }
    if (holds.empty()) return holds;
    project_held_rows(holds);
    // Diagonal blocks P K P + sum v v^T and loads P b of the held rows.
    for (std::size_t first_hold = 0; first_hold < holds.size();) {
        const std::int32_t r = holds[first_hold].row;
        std::size_t end = first_hold;
        double P[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1}, H[9] = {};
        for (; end < holds.size() && holds[end].row == r; ++end)
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j) {
                    const double vv = holds[end].along[i] * holds[end].along[j];
                    P[3 * i + j] -= vv;
                    H[3 * i + j] += vv;
                }
        double* d = &k11.diag[6 * static_cast<std::size_t>(r)];
        double K[9];
        unpack(d, K);
        mul(P, K, K);
        mul(K, P, K);
        for (int t = 0; t < 9; ++t) K[t] += H[t];
        pack(K, d);
        if (check_loads) {
            float* b = &k11.rhs[3 * static_cast<std::size_t>(r)];
            const double bd[3] = {b[0], b[1], b[2]};
            double pb[3];
            mulv(P, bd, pb);
            for (int k = 0; k < 3; ++k) b[k] = static_cast<float>(pb[k]);
        }
        first_hold = end;
    }
    return holds;
}

unsigned constraint_aligned_axes(unsigned mask, const double* T) {
    if (mask == 0 || mask == 7) return mask;
    unsigned res = 7;
    for (int r = 0; r < 3; ++r) {
        if ((mask >> r) & 1u) continue;
        for (int k = 0; k < 3; ++k)
            if (std::fabs(T[3 * r + k]) > kExactAxis) res &= ~(1u << k);
        if (res == 0) return 0;
    }
    return res;
}

void midside_ties_expand(double* x) {
    for (const MidsideTie& t : assembly.midside_ties) {
        const double* ua = x + 3 * static_cast<std::size_t>(t.a);
        const double* ub = x + 3 * static_cast<std::size_t>(t.b);
        const double s[3] = {ua[0] + ub[0], ua[1] + ub[1], ua[2] + ub[2]};
        double d[3];
        mulv(t.N, s, d);
        double* xm = x + 3 * static_cast<std::size_t>(t.row);
        for (int k = 0; k < 3; ++k) xm[k] += d[k];
    }
}

void rotation_rescale(double s) {
    AssemblyMatrices& m = assembly.m;
    sparse::BlockMatrixD& k = *m.k11;
    const std::int32_t C = asm_corner_count();
    frame::ModelState& md = frame::model;
    for (std::int32_t i = C; i < k.n; ++i)
        for (int t = 0; t < 3; ++t) {
            const std::size_t at = 3 * static_cast<std::size_t>(i) + t;
            if (at < md.prescribed.size()) md.prescribed[at] = static_cast<float>(md.prescribed[at] / s);
        }
    for (std::int32_t i = 0; i < k.n; ++i) {
        const bool rot_row = i >= C;
        if (rot_row) {
            for (int t = 0; t < 3; ++t)
                k.rhs[3 * static_cast<std::size_t>(i) + t] =
                    static_cast<float>(k.rhs[3 * static_cast<std::size_t>(i) + t] * s);
            for (int t = 0; t < 6; ++t) k.diag[6 * static_cast<std::size_t>(i) + t] *= s * s;
        }
        for (std::int32_t p = k.row_start[i]; p < k.row_start[i + 1]; ++p) {
            if (k.col_index[p] < C) continue;
            const double f = rot_row ? s * s : s;
            for (int t = 0; t < 9; ++t) k.offdiag[9 * static_cast<std::size_t>(p) + t] *= f;
        }
        if (rot_row && m.k12 && !m.k12->row_start.empty() && i < m.k12->n)
            for (std::int32_t p = m.k12->row_start[i]; p < m.k12->row_start[i + 1]; ++p)
                for (int t = 0; t < 9; ++t) m.k12->blocks[9 * static_cast<std::size_t>(p) + t] *= s;
    }
    if (m.rc11)
        for (double& v : m.rc11->blocks) v /= s;
    if (m.rc12)
        for (double& v : m.rc12->blocks) v /= s;
}

void midside_inherit_constraints() {
    frame::ModelState& md = frame::model;
    assembly.midside_ties.clear();
    if (!assembly.m.k22 || assembly.m.k22->n == 0 || assembly.edges.empty()) return;
    const std::int32_t n1 = assembly.m.k11->n;
    const bool physical = asm_midside_physical();
    const std::vector<std::uint8_t> used = physical ? asm_used_midside_rows() : std::vector<std::uint8_t>();
    const std::int32_t count =
        std::min<std::int32_t>(assembly.m.k22->n, static_cast<std::int32_t>(assembly.edges.pair.size() / 2));
    for (std::int32_t q = 0; q < count; ++q) {
        const std::int32_t row = n1 + q;
        const std::int32_t a = assembly.edges.a(q), b = assembly.edges.b(q);
        if (a < 0 || b < 0) continue;
        std::uint32_t& fm = md.dof_flags[static_cast<std::size_t>(row)];
        if (!physical) {
            const int ca = row_csys(a), cb = row_csys(b);
            if (ca == cb)
                fm = ((row_mask(a) & row_mask(b)) << frame::kDofConstrainedShift) | static_cast<std::uint32_t>(ca);
            else
                fm &= frame::kDofCsysMask;
            continue;
        }
        const unsigned mm = row_mask(row);
        if (mm == 0) continue;
        const int cm = row_csys(row), ca = row_csys(a), cb = row_csys(b);
        double Rm[9], Ra[9], Rb[9];
        row_rotation(row, cm, Rm);
        row_rotation(a, ca, Ra);
        row_rotation(b, cb, Rb);
        double vm[3], va[3], vb[3];
        for (int k = 0; k < 3; ++k) {
            vm[k] = md.prescribed[3 * static_cast<std::size_t>(row) + k];
            va[k] = md.prescribed[3 * static_cast<std::size_t>(a) + k];
            vb[k] = md.prescribed[3 * static_cast<std::size_t>(b) + k];
        }
        unsigned ma = row_mask(a), mb = row_mask(b);
        if (!(cm == 0 && ca == 0 && cb == 0)) {
            double Ta[9], Tb[9], RmT[9];
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j) RmT[3 * i + j] = Rm[3 * j + i];
            mul(Ra, RmT, Ta);
            mul(Rb, RmT, Tb);
            ma = constraint_aligned_axes(ma, Ta);
            mb = constraint_aligned_axes(mb, Tb);
            double t[3];
            tmulv(Ta, va, t);
            std::memcpy(va, t, sizeof t);
            tmulv(Tb, vb, t);
            std::memcpy(vb, t, sizeof t);
        }
        // A direction both ends hold exactly is held as the edge's amplitude;
        // any other is tied to the ends.
        const unsigned keep = mm & ma & mb;
        const unsigned tied = mm & ~keep;
        for (int k = 0; k < 3; ++k) {
            double amp = 0.0;
            if ((keep >> k) & 1u)
                amp = (vm[k] - (va[k] + vb[k]) / 2) / kEdgeModeScale;
            else if ((tied >> k) & 1u)
                amp = vm[k] / kEdgeModeScale;
            md.prescribed[3 * static_cast<std::size_t>(row) + k] = static_cast<float>(amp);
        }
        fm = (mm << frame::kDofConstrainedShift) | static_cast<std::uint32_t>(cm);
        if (tied == 0) continue;
        if (used.empty() || !used[static_cast<std::size_t>(q)]) tie_cannot_be_built(row);
        MidsideTie tie;
        tie.row = row;
        tie.a = a;
        tie.b = b;
        // Row k of Rm is the midside node's axis k in global axes.
        for (int k = 0; k < 3; ++k) {
            if (!((tied >> k) & 1u)) continue;
            const double* e = &Rm[3 * k];
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j) tie.N[3 * i + j] -= e[i] * e[j] / (2 * kEdgeModeScale);
        }
        frame::guarded_resize(assembly.midside_ties, assembly.midside_ties.size() + 1);
        assembly.midside_ties.back() = tie;
    }
}

void apply_constraints() {
    frame::ModelState& md = frame::model;
    AssemblyMatrices& m = assembly.m;
    sparse::BlockMatrixD& k11 = *m.k11;
    const std::int32_t C = asm_corner_count();
    // 1-3. Diagonal measure and rotation scale.
    const double dt = diagonal_measure(k11, 0, std::min(C, k11.n), nullptr);
    double s = 1.0;
    if (md.shells && k11.n > C) {
        double sum = 0.0;
        double dr = diagonal_measure(k11, C, k11.n, &sum);
        if (sum == 0.0) dr = dt;
        if (dr > 0.0 && dt > 0.0) s = std::sqrt(dt / dr);
        if (s > 2.0 || s < 0.5)
            rotation_rescale(s);
        else
            s = 1.0;
    }
    assembly.rotation_scale = s;
    if (m.rotation_scale) *m.rotation_scale = s;
    frame::info_log("rotation_scale = %.3g\n", s);
    // 4. Midside supports, the ties of those the edge's ends do not hold
    // the same way.
    midside_inherit_constraints();
    midside_ties_apply();
    // Row working values.
    const std::int32_t n2 = m.k22 ? m.k22->n : 0;
    const std::size_t rows = static_cast<std::size_t>(k11.n) + static_cast<std::size_t>(n2);
    std::vector<RowInfo> info;
    frame::guarded_resize(info, rows);
    for (std::size_t r = 0; r < rows && r < md.dof_flags.size(); ++r) info[r] = row_info(static_cast<std::int32_t>(r));
    // 5. k11 pass.
    constrain_matrix(k11, 0, info, dt, true, true);
    // 6. Second-order passes.
    if (n2 > 0) {
        const bool physical = asm_midside_physical();
        if (m.k12 && !m.k12->row_start.empty())
            for (std::int32_t i = 0; i < std::min(k11.n, m.k12->n); ++i) {
                const RowInfo& ri = info[static_cast<std::size_t>(i)];
                double b[3] = {0, 0, 0};
                for (std::int32_t p = m.k12->row_start[i]; p < m.k12->row_start[i + 1]; ++p) {
                    const std::int32_t q = m.k12->col_index[p];
                    const RowInfo& rj = info[static_cast<std::size_t>(k11.n + q)];
                    if (!ri.constrained() && !rj.constrained()) continue;
                    double bi[3] = {0, 0, 0};
                    float* load_j = &m.k22->rhs[3 * static_cast<std::size_t>(q)];
                    // Loads from the midside value only with physical midside nodes.
                    if (!physical) {
                        RowInfo rj_no_value = rj;
                        std::memset(rj_no_value.v, 0, sizeof rj_no_value.v);
                        project_block(&m.k12->blocks[9 * static_cast<std::size_t>(p)], ri, rj_no_value, bi, load_j,
                                      true);
                    } else {
                        project_block(&m.k12->blocks[9 * static_cast<std::size_t>(p)], ri, rj, bi, load_j, true);
                    }
                    for (int t = 0; t < 3; ++t) b[t] += bi[t];
                }
                float* load_i = &k11.rhs[3 * static_cast<std::size_t>(i)];
                for (int t = 0; t < 3; ++t) load_i[t] = static_cast<float>(load_i[t] + b[t]);
            }
        constrain_matrix(*m.k22, k11.n, info, dt, physical, true);
    }
    // 7. Rotation-continuity rows: right-hand side from the prescribed values.
    // The rows as assembled are kept for the reactions first. Each row's
    // column on its own rotation pseudo-node (the identity) is a column
    // like the others: a held rotation gives it the free projector and its
    // prescribed value to the right-hand side.
    assembly.continuity_rows.clear();
    if (m.continuity_own) m.continuity_own->clear();
    if (m.rc11 && m.rc11->n > 0 && !m.rc11->row_start.empty()) {
        for (std::int32_t r = 0; r < m.rc11->n; ++r) {
            double g[3] = {0, 0, 0};
            const std::size_t own_row = static_cast<std::size_t>(C) + static_cast<std::size_t>(r);
            if (m.continuity_own && own_row < info.size() && info[own_row].constrained()) {
                std::vector<double>& own = *m.continuity_own;
                if (own.empty()) {
                    frame::guarded_assign(own, 9 * static_cast<std::size_t>(m.rc11->n), 0.0);
                    for (std::size_t q = 0; q < own.size(); q += 9) own[q] = own[q + 4] = own[q + 8] = 1.0;
                }
                const RowInfo& rs = info[own_row];
                std::memcpy(&own[9 * static_cast<std::size_t>(r)], rs.P, sizeof rs.P);
                for (int t = 0; t < 3; ++t) g[t] -= rs.v[t];
            }
            auto pass = [&](sparse::CouplingMatrixD& c, std::int32_t offset) {
                if (c.row_start.empty() || r >= c.n) return;
                for (std::int32_t p = c.row_start[r]; p < c.row_start[r + 1]; ++p) {
                    AssemblyState::ContinuityEntry kept;
                    kept.row = r;
                    kept.column = offset + c.col_index[p];
                    for (int t = 0; t < 9; ++t) kept.block[t] = c.blocks[9 * static_cast<std::size_t>(p) + t] * s;
                    frame::guarded_resize(assembly.continuity_rows, assembly.continuity_rows.size() + 1);
                    assembly.continuity_rows.back() = kept;
                    const RowInfo& rj = info[static_cast<std::size_t>(offset + c.col_index[p])];
                    if (!rj.constrained()) continue;
                    double* blk = &c.blocks[9 * static_cast<std::size_t>(p)];
                    double cv[3];
                    mulv(blk, rj.v, cv);
                    for (int t = 0; t < 3; ++t) g[t] -= cv[t];
                    mul(blk, rj.P, blk);
                }
            };
            pass(*m.rc11, 0);
            if (m.rc12) pass(*m.rc12, k11.n);
            if (m.cct11 && 3 * static_cast<std::size_t>(r) + 2 < m.cct11->rhs.size())
                for (int t = 0; t < 3; ++t)
                    m.cct11->rhs[3 * static_cast<std::size_t>(r) + t] = static_cast<float>(g[t]);
        }
    }
    // 8. The prescribed values are used up; the flags go to the temporary file.
    std::vector<float>().swap(md.prescribed);
    if (frame::g_swap.stream) frame::swap_save_dof_flags();
}

}  // namespace elements
