// Mode-by-mode eigen solution K x = lambda M x: the start vector, the
// rigid-body modes built from the tracker's free directions, the stiffness
// factor that preconditions the iteration, the mass operators and deflation,
// and the Rayleigh-quotient minimisation by preconditioned conjugate gradients
// with an exact line search (first order: the factor; second order: one block
// Gauss-Seidel sweep over the factor and the midside diagonal blocks).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "freqsolve/freqsolve.h"
#include "solver/elements/assembly.h"
#include "solver/elements/rigid_modes.h"
#include "solver/frame/diaglog.h"
#include "solver/frame/fatal.h"
#include "solver/frame/kernels.h"
#include "solver/frame/loader_util.h"
#include "solver/frame/model.h"
#include "solver/frame/progress.h"
#include "solver/sparse/factor.h"
#include "solver/sparse/products.h"
#include "solver/sparse/state.h"
#include "solver/sparse/system.h"

namespace freqsolve {

namespace {

using Vec = std::vector<double>;

std::int32_t k11_rows() { return sparse::g_sparse.k11.n; }
std::int32_t system_rows() { return sparse::g_sparse.k11.n + sparse::g_sparse.k22.n; }
std::int32_t corner_rows() { return frame::model.corner_count; }

Vec make_vec(std::int32_t rows) {
    Vec v;
    frame::guarded_assign(v, 3 * static_cast<std::size_t>(rows), 0.0);
    return v;
}

double dot(const double* a, const double* b, std::int32_t rows) {
    double s = 0.0;
    for (std::size_t k = 0; k < 3 * static_cast<std::size_t>(rows); ++k) s += a[k] * b[k];
    return s;
}

// y = M x over the k11 rows (0 on midside rows).
void mass_product(double* y, const double* x, std::int32_t rows) {
    const std::int32_t C = corner_rows(), n1 = k11_rows();
    std::fill(y, y + 3 * static_cast<std::size_t>(rows), 0.0);
    for (std::int32_t i = 0; i < C; ++i) {
        const double m = freq.node_mass[static_cast<std::size_t>(i)];
        for (int k = 0; k < 3; ++k) y[3 * i + k] = m * x[3 * i + k];
    }
    for (std::int32_t r = C; r < n1; ++r) {
        const float* j = &freq.inertia[6 * static_cast<std::size_t>(r - C)];
        sparse::blk::sym_mul_add<3>(j, x + 3 * static_cast<std::size_t>(r), y + 3 * static_cast<std::size_t>(r));
    }
}

// y = K x over all rows of the system (natural order).
void stiffness_product(double* y, const double* x) { sparse::matvec_system(y, x); }

// The factor of the stiffness applied to the k11 rows of r (natural order).
void apply_factor(double* y, const double* r) {
    const sparse::SparseState& s = sparse::g_sparse;
    const std::int32_t n = s.k11.n;
    static Vec t;
    if (t.size() != 3 * static_cast<std::size_t>(n)) frame::guarded_assign(t, 3 * static_cast<std::size_t>(n), 0.0);
    for (std::int32_t i = 0; i < n; ++i)
        std::copy(r + 3 * static_cast<std::size_t>(i), r + 3 * static_cast<std::size_t>(i) + 3,
                  t.begin() + 3 * static_cast<std::size_t>(s.factor_inv_perm[i]));
    sparse::factor_solve(s.b2, t.data());
    for (std::int32_t i = 0; i < n; ++i)
        std::copy(t.begin() + 3 * static_cast<std::size_t>(s.factor_inv_perm[i]),
                  t.begin() + 3 * static_cast<std::size_t>(s.factor_inv_perm[i]) + 3,
                  y + 3 * static_cast<std::size_t>(i));
}

// Cholesky factors of the midside diagonal blocks (second order).
struct MidsideFactors {
    std::vector<double> l;  // 6 per k22 row
};

// One symmetric block Gauss-Seidel sweep: the factor for the k11 rows, the
// k22 diagonal blocks for the midside rows.
void precond_2a_apply(double* z, const double* r, const MidsideFactors& f) {
    const sparse::SparseState& s = sparse::g_sparse;
    const std::int32_t n1 = s.k11.n, n2 = s.k22.n;
    double* z1 = z;
    double* z2 = z + 3 * static_cast<std::size_t>(n1);
    apply_factor(z1, r);
    Vec w2 = make_vec(n2);
    sparse::coupling_product_t(s.k12, z1, w2.data());
    for (std::int32_t j = 0; j < n2; ++j) {
        double* zj = z2 + 3 * static_cast<std::size_t>(j);
        for (int k = 0; k < 3; ++k)
            zj[k] = r[3 * static_cast<std::size_t>(n1 + j) + k] - w2[3 * static_cast<std::size_t>(j) + k];
        sparse::blk::lower_solve<3>(&f.l[6 * static_cast<std::size_t>(j)], zj);
        sparse::blk::upper_solve<3>(&f.l[6 * static_cast<std::size_t>(j)], zj);
    }
    Vec w1(r, r + 3 * static_cast<std::size_t>(n1));
    sparse::coupling_product<true>(s.k12, z2, w1.data());
    apply_factor(z1, w1.data());
}

void after_fill_increment() {
    sparse::SparseState& s = sparse::g_sparse;
    freq.diagonal_increment = 0.0;
    if (freq.rigid_mode_count <= 0) return;
    // The smallest xx, yy, zz entry of every diagonal block, in the factor's precision.
    double m = 0.0;
    bool first = true;
    const std::int32_t n = s.b2.n;
    for (std::int32_t i = 0; i < n; ++i)
        for (int t : {0, 3, 5}) {
            const double v = s.b2.is_double ? s.b2.diag_d[6 * static_cast<std::size_t>(i) + t]
                                            : s.b2.diag_f[6 * static_cast<std::size_t>(i) + t];
            if (first || v < m) m = v;
            first = false;
        }
    const double inc = m * 2.384185791015625e-05;
    freq.diagonal_increment = inc;
    for (std::int32_t i = 0; i < n; ++i)
        for (int t : {0, 3, 5}) {
            const std::size_t at = 6 * static_cast<std::size_t>(i) + t;
            if (s.b2.is_double)
                s.b2.diag_d[at] += inc;
            else
                s.b2.diag_f[at] = static_cast<float>(s.b2.diag_f[at] + inc);
        }
}

// Relative mass that a deflated start vector must keep.
constexpr double kDeflatedMassBound = 1e-20;

// How one minimisation differs between first- and second-order runs.
struct LoopPolicy {
    std::int32_t rows;  // k11 rows, or all system rows
    bool second_order;
    double tolerance;
};

}  // namespace

int freq_random() {
    freq.random_state = freq.random_state * 214013u + 2531011u;
    return static_cast<int>((freq.random_state >> 16) & 32767u);
}

void eigen_start_vector() {
    const frame::ModelState& md = frame::model;
    const std::int32_t n1 = k11_rows(), C = corner_rows();
    const bool planar = md.model_kind >= 0 && md.model_kind <= frame::kModelPlaneStrain;
    frame::guarded_assign(freq.start, 3 * static_cast<std::size_t>(n1), 0.0);
    // Random components in the row's constraint system, the restrained ones
    // zeroed, turned to global axes.
    auto fill_row = [&](std::int32_t row, std::int32_t node, bool third) {
        double v[3];
        v[0] = freq_random() * 3.051850947599719e-05;
        v[1] = freq_random() * 3.051850947599719e-05;
        v[2] = third ? freq_random() * 3.051850947599719e-05 : 0.0;
        const std::uint32_t w =
            static_cast<std::size_t>(row) < freq.constraint_words.size() ? freq.constraint_words[row] : 0;
        const unsigned mask = (w >> frame::kDofConstrainedShift) & 7u;
        const int csys = static_cast<int>(w & frame::kDofCsysMask);
        if (mask != 0)
            for (int k = 0; k < 3; ++k)
                if ((mask >> k) & 1u) v[k] = 0.0;
        if (csys != 0) {
            const frame::Mat3 R = frame::csys_rotation_at_f(csys, &md.coords[3 * static_cast<std::size_t>(node)]);
            const frame::Vec3 g = frame::mat3_tmul_vec3(R.v, v);
            std::memcpy(v, g.v, sizeof v);
        }
        std::memcpy(&freq.start[3 * static_cast<std::size_t>(row)], v, sizeof v);
    };
    for (std::int32_t i = 0; i < C; ++i) fill_row(i, i, !planar);
    // Rotation rows that carry rotary inertia (one-node masses, shells) get
    // their share too, after every corner row: a motion of such rotations
    // alone (the torsion of a massless shaft against a tip inertia) is
    // reached only from a start vector that has it. Rows without inertia
    // stay 0, so models without rotary inertia keep their start vector.
    for (std::int32_t r = C; r < n1; ++r) {
        const std::size_t at = 6 * static_cast<std::size_t>(r - C);
        if (at + 5 >= freq.inertia.size()) break;
        bool massive = false;
        for (int t = 0; t < 6; ++t) massive = massive || freq.inertia[at + static_cast<std::size_t>(t)] != 0.0f;
        if (massive) fill_row(r, elements::asm_row_node(r), true);
    }
}

double mass_inner_product(const double* a, const double* b) {
    const std::int32_t C = corner_rows(), n1 = k11_rows();
    double s = 0.0;
    for (std::int32_t i = 0; i < C; ++i) {
        const std::size_t at = 3 * static_cast<std::size_t>(i);
        s += freq.node_mass[static_cast<std::size_t>(i)] *
             (a[at] * b[at] + a[at + 1] * b[at + 1] + a[at + 2] * b[at + 2]);
    }
    for (std::int32_t r = C; r < n1; ++r) {
        double jb[3] = {0, 0, 0};
        sparse::blk::sym_mul_add<3>(&freq.inertia[6 * static_cast<std::size_t>(r - C)],
                                    b + 3 * static_cast<std::size_t>(r), jb);
        const std::size_t at = 3 * static_cast<std::size_t>(r);
        s += a[at] * jb[0] + a[at + 1] * jb[1] + a[at + 2] * jb[2];
    }
    return s;
}

void eigen_orthogonalise(double* x) {
    const std::size_t n = 3 * static_cast<std::size_t>(k11_rows());
    for (const StoredMode& phi : freq.modes) {
        const double c = mass_inner_product(x, phi.x.data());
        for (std::size_t k = 0; k < n; ++k) x[k] -= c * phi.x[k];
    }
}

void eigen_deflate(double* x) {
    if (sparse::g_sparse.rc11.n > 0) sparse::constraint_project_second_order(x, false);
    eigen_orthogonalise(x);
}

void mass_participation_sums(const double* x, ModeResult& r) {
    for (double& p : r.participation) p = 0.0;
    for (std::int32_t i = 0; i < corner_rows(); ++i)
        for (int k = 0; k < 3; ++k)
            r.participation[k] += freq.node_mass[static_cast<std::size_t>(i)] * x[3 * static_cast<std::size_t>(i) + k];
}

namespace {

void store_mode(const double* x, double lambda) {
    StoredMode m;
    m.x.assign(x, x + 3 * static_cast<std::size_t>(k11_rows()));
    m.lambda = lambda;
    freq.modes.push_back(std::move(m));
}

void scale_rotation_rows(double* x, double s) {
    for (std::int32_t r = corner_rows(); r < k11_rows(); ++r)
        for (int k = 0; k < 3; ++k) x[3 * static_cast<std::size_t>(r) + k] *= s;
}

// Free rigid directions: the unit motions made orthogonal to the restrained
// directions and to each other, translation-like ones first.
int rigid_basis(double (*dirs)[6]) {
    const elements::RigidModeBasis& b = elements::rigid_modes;
    double set[6][6];
    int filled = b.rows;
    for (int r = 0; r < b.rows; ++r) std::memcpy(set[r], b.row[r], sizeof set[r]);
    for (int u = 0; u < 6 && filled < 6; ++u) {
        double* slot = set[filled];
        for (int k = 0; k < 6; ++k) slot[k] = k == u ? 1.0 : 0.0;
        for (int a = 0; a < filled; ++a) {
            const double d = frame::vec6_dot(slot, set[a]);
            for (int k = 0; k < 6; ++k) slot[k] -= d * set[a][k];
        }
        const double q = frame::vec6_dot(slot, slot);
        if (q > 1e-12) {
            const double len = std::sqrt(q);
            for (int k = 0; k < 6; ++k) slot[k] /= len;
            ++filled;
        }
    }
    const int count = filled - b.rows;
    std::vector<int> order(static_cast<std::size_t>(count));
    for (int k = 0; k < count; ++k) order[static_cast<std::size_t>(k)] = b.rows + k;
    auto rot2 = [&](int k) { return set[k][3] * set[k][3] + set[k][4] * set[k][4] + set[k][5] * set[k][5]; };
    std::stable_sort(order.begin(), order.end(), [&](int a, int c) { return rot2(a) < rot2(c); });
    for (int k = 0; k < count; ++k) std::memcpy(dirs[k], set[order[static_cast<std::size_t>(k)]], sizeof dirs[k]);
    return count;
}

}  // namespace

void eigen_rigid_body_modes() {
    freq.modes.clear();
    const int count = freq.rigid_mode_count;
    if (count <= 0) return;
    frame::progress_set_caption("Calculating rigid body modes");
    frame::progress_set_fraction(0.0);
    const frame::ModelState& md = frame::model;
    const std::int32_t C = corner_rows(), n1 = k11_rows();
    double dirs[6][6];
    const int available = rigid_basis(dirs);
    // Scale of a unit rigid motion: 1 for a translation, the model's size
    // for a rotation about the origin.
    double size2 = 1.0;
    for (std::int32_t i = 0; i < C; ++i) {
        const float* p = &md.coords[3 * static_cast<std::size_t>(i)];
        size2 = std::max(size2, double(p[0]) * p[0] + double(p[1]) * p[1] + double(p[2]) * p[2]);
    }
    Vec x = make_vec(system_rows());
    int stored = 0;
    for (int d = 0; d < available && d < count; ++d) {
        frame::progress_set_range(static_cast<double>(d) / count, static_cast<double>(d + 1) / count);
        std::fill(x.begin(), x.end(), 0.0);
        const double* t = dirs[d];
        const double* w = dirs[d] + 3;
        for (std::int32_t i = 0; i < C; ++i) {
            const float* p = &md.coords[3 * static_cast<std::size_t>(i)];
            const double c[3] = {w[1] * p[2] - w[2] * p[1], w[2] * p[0] - w[0] * p[2], w[0] * p[1] - w[1] * p[0]};
            for (int k = 0; k < 3; ++k) x[3 * static_cast<std::size_t>(i) + k] = t[k] + c[k];
        }
        for (std::int32_t r = C; r < n1; ++r)
            for (int k = 0; k < 3; ++k) x[3 * static_cast<std::size_t>(r) + k] = w[k] / freq.rotation_scale;
        eigen_orthogonalise(x.data());
        const double m = mass_inner_product(x.data(), x.data());
        // A rigid motion that moves no mass (all mass on its axis and no
        // rotary inertia) has no normalisation: it is dropped.
        if (!(m > 1e-16 * static_cast<double>(freq.total_mass) * size2)) {
            frame::info_log("Rigid body mode %d has no mass and is dropped\n", d + 1);
            continue;
        }
        const double f = 1.0 / std::sqrt(m);
        for (std::size_t k = 0; k < 3 * static_cast<std::size_t>(n1); ++k) x[k] *= f;
        store_mode(x.data(), 0.0);
        freq.mode_index = stored++;
        // The mode file counts the rigid-body modes stored so far.
        freq.rigid_mode_count = stored;
        ModeResult r;
        r.frequency = 0.0;
        // Reported with physical rotations; the stored copy keeps them scaled.
        if (freq.rotation_scale != 1.0) scale_rotation_rows(x.data(), freq.rotation_scale);
        mass_participation_sums(x.data(), r);
        freq_report_mode(x.data(), r, false);
    }
    freq.rigid_mode_count = stored;
    freq.requested_mode_count = std::min(freq.requested_mode_count + stored, kMaxModes);
    frame::progress_set_range(0.0, 1.0);
}

void eigen_factor_stiffness() {
    sparse::SparseState& s = sparse::g_sparse;
    frame::progress_push();
    frame::progress_set_range(0.0, 0.001);
    freq.lambda_shift = 0.0;
    frame::info_log("lambda_shift = %.5g\n", freq.lambda_shift);
    s.after_fill = after_fill_increment;
    // Reads the order and the structure back, forms the rotation-continuity
    // factor, fills K (with the penalty), adds the increment and factorises,
    // in double precision after a single-precision breakdown.
    sparse::factor_prepare();
    frame::progress_pop();
}

namespace {

// The minimisation of the Rayleigh quotient from x; 0 with x the mode and
// freq.lambda its eigenvalue, -1 on failure (freq.stop says why).
int minimise(double* x, const LoopPolicy& lp) {
    const std::int32_t n = lp.rows;
    const std::size_t len = 3 * static_cast<std::size_t>(n);
    Vec g = make_vec(n), g_prev = make_vec(n), p = make_vec(n), Kp = make_vec(n), Kx = make_vec(n), h = make_vec(n);
    Vec Mx = make_vec(n), Mp = make_vec(n);
    MidsideFactors mf;
    const std::int32_t n1 = k11_rows();
    const sparse::SparseState& s = sparse::g_sparse;
    if (lp.second_order) {
        frame::guarded_assign(mf.l, 6 * static_cast<std::size_t>(s.k22.n), 0.0);
        for (std::int32_t j = 0; j < s.k22.n; ++j) {
            double a[6];
            for (int t = 0; t < 6; ++t) a[t] = s.k22.diag[6 * static_cast<std::size_t>(j) + t];
            if (!sparse::blk::cholesky<3>(a, &mf.l[6 * static_cast<std::size_t>(j)])) {
                // A midside block without a positive factor cannot precondition.
                freq.stop = kStopNumerical;
                return -1;
            }
        }
    }
    auto precond = [&](double* z, const double* r) {
        if (lp.second_order)
            precond_2a_apply(z, r, mf);
        else
            apply_factor(z, r);
    };
    double m = 0.0, xKx = 0.0, lambda = 0.0, lambda_prev = 0.0, zero_scale = 0.0, rho_prev = 0.0;
    auto gradient = [&]() {
        mass_product(Mx.data(), x, n);
        for (std::size_t k = 0; k < len; ++k) g[k] = (2.0 / m) * (Kx[k] - lambda * Mx[k]);
    };
    auto evaluate = [&]() {
        stiffness_product(Kx.data(), x);
        m = mass_inner_product(x, x);
        xKx = dot(x, Kx.data(), n);
        lambda = xKx / m;
        gradient();
    };
    // |K x - lambda M x|^2 without its parts along M phi of the found modes.
    auto deflated_residual2 = [&]() {
        if (freq.modes.empty()) return dot(g.data(), g.data(), n) * (m * m / 4.0);
        Vec r(g), Mphi = make_vec(n1);
        for (double& v : r) v *= m / 2.0;
        for (const StoredMode& phi : freq.modes) {
            mass_product(Mphi.data(), phi.x.data(), n1);
            const double c = dot(phi.x.data(), r.data(), n1);
            for (std::size_t k = 0; k < 3 * static_cast<std::size_t>(n1); ++k) r[k] -= c * Mphi[k];
        }
        return dot(r.data(), r.data(), n);
    };
    // Start: the deflated vector must keep some of the mass it had; one that
    // lies in the span of the found modes (or moves no mass at all) ends the
    // search. Deflation against many modes leaves rounding noise of about
    // 1e-27 of the mass, so the bound sits well above it (1e-20).
    {
        const double m0 = mass_inner_product(x, x);
        eigen_deflate(x);
        const double md = mass_inner_product(x, x);
        if (!(md > m0 * kDeflatedMassBound)) {
            freq.stop = kStopNoMass;
            return -1;
        }
    }
    int total = 0;
    for (;;) {  // cycles (one for first order)
        evaluate();
        if (!(m > 0.0)) {
            freq.stop = kStopNoMass;
            return -1;
        }
        if (lp.second_order) {
            const double xx1 = dot(x, x, n1);
            frame::info_log(" rnr0 = %12g\n", lambda != 0.0 && xx1 > 0.0
                                                   ? std::sqrt(dot(g.data(), g.data(), n) / xx1) / lambda
                                                   : 0.0);
        } else if (total == 0) {
            frame::info_log(" lambda = %12g\n", lambda);
        }
        lambda_prev = lambda;
        g_prev = g;
        precond(p.data(), g.data());
        if (lp.second_order) frame::info_log(" using Precond_2a\n");
        // The direction of the first iteration is the preconditioned gradient.
        double beta_used = 0.0;
        rho_prev = dot(g.data(), p.data(), n);
        eigen_deflate(p.data());
        double reference = 1.0;
        const int inner_limit = lp.second_order ? 199 : 5000;
        for (int j = 1; j <= inner_limit; ++j) {
            ++total;
            // Exact line search along p.
            stiffness_product(Kp.data(), p.data());
            mass_product(Mp.data(), p.data(), n);
            const double a1 = dot(x, Kp.data(), n), a2 = dot(p.data(), Kp.data(), n);
            const double b1 = dot(x, Mp.data(), n), b2 = dot(p.data(), Mp.data(), n);
            const double B = (b2 * xKx - a2 * m) / 2.0;
            const double Cc = b1 * a2 - b2 * a1;
            bool stepped = false;
            double a = 0.0;
            // A gradient at the rounding level of K x: x is an eigenvector
            // already, and a line search on noise would only break down. The
            // residual is judged in the complement of the found modes: their
            // own small errors leave a residual along them that no direction
            // (deflated against them) can remove.
            const double kx2 = dot(Kx.data(), Kx.data(), n);
            const double r2 = dot(g.data(), g.data(), n) * (m * m / 4.0);
            const bool exact = !(r2 > 1e-24 * kx2) || (r2 < 1e-10 * kx2 && deflated_residual2() <= 1e-24 * kx2);
            // A direction whose massive part is parallel to x up to rounding
            // (its part M-orthogonal to x is below 1e-10 of it) is mostly the
            // deflated noise of a converged x; yet through massless unknowns
            // it may still lower the quotient. Its step is taken only when it
            // does lower the quotient beyond rounding; otherwise x is
            // converged, as when C is exactly 0.
            const bool mass_parallel = !(b2 - b1 * b1 / m > 1e-20 * b2);
            // The new quotient from the four products; a step that cancels
            // the mass of x to rounding, or whose quotient comes out below 0
            // (K has none), is rounding and lowers nothing.
            auto lowers = [&](double step) {
                const double num = xKx + 2.0 * step * a1 + step * step * a2;
                const double den = m + 2.0 * step * b1 + step * step * b2;
                if (!(den > 1e-12 * (m + step * step * b2)) || !(num >= 0.0)) return false;
                const double q = num / den;
                return std::isfinite(q) && q < lambda - 1e-12 * std::fabs(lambda);
            };
            if (Cc != 0.0 && !exact) {
                double D = B * B - (a1 * m - b1 * xKx) * Cc;
                if (D < 0.0 && -D <= 1e-12 * B * B) D = 0.0;  // rounding of a double root
                if (D < 0.0 && !mass_parallel) {
                    freq.stop = kStopNumerical;
                    return -1;
                }
                a = D < 0.0 ? 0.0 : (std::sqrt(D) + B) / Cc;
                const bool take =
                    (j == 1 || a * a * b2 < m * 70368744177664.0) && (!mass_parallel || lowers(a));
                // A step below 2^-52 of x (in the mass norm) leaves x as it
                // is: x is at the minimum along p, so the iteration has
                // converged rather than failed.
                if (take && a * a * b2 >= m * 4.930380657631324e-32) {
                    for (std::size_t k = 0; k < len; ++k) x[k] += a * p[k];
                    stepped = true;
                }
            }
            if (stepped && !lp.second_order) {
                const double mm = mass_inner_product(x, x);
                if (mm > 0.0) {
                    const double f = 1.0 / std::sqrt(mm);
                    for (std::size_t k = 0; k < 3 * static_cast<std::size_t>(n1); ++k) x[k] *= f;
                }
            }
            evaluate();
            if (!(m > 0.0) || !std::isfinite(lambda)) {
                freq.stop = kStopNumerical;
                return -1;
            }
            if (total == 1) {
                zero_scale = 0.01 * std::fabs(lambda);
                frame::info_log("zero_scale = %12g\n", zero_scale);
            }
            const double ratio = stepped ? std::fabs(lambda - lambda_prev) / (std::fabs(lambda) + zero_scale) : 0.0;
            lambda_prev = lambda;
            const double xx = dot(x, x, n);
            frame::info_log(
                "%3d: rnr = %12g, rn = %12g, epsilon = %12g\n     alpha = %12g, beta =%12g, lambda =%12g\n"
                "     ratio = %8.2g\n",
                total, lambda != 0.0 && xx > 0.0 ? std::sqrt(dot(g.data(), g.data(), n) / xx) / lambda : 0.0,
                xx > 0.0 ? std::fabs(a) * std::sqrt(dot(p.data(), p.data(), n) / xx) : 0.0, lp.tolerance, a,
                beta_used, lambda, ratio);
            if (ratio <= lp.tolerance) {
                if (std::fabs(lambda) < 10.0 * zero_scale * lp.tolerance) lambda = 0.0;
                frame::progress_set_fraction(1.0);
                frame::info_log("mode %d: lambda = %12g, frequency = %12g\n", freq.mode_index + 1, lambda,
                                std::sqrt(std::max(lambda - freq.lambda_shift, 0.0)) * kInvTwoPi);
                freq.lambda = lambda;
                return 0;
            }
            if (total == 1) {
                reference = ratio > 0.0 ? ratio : 1.0;
                frame::progress_set_fraction(0.02);
            } else {
                double f = std::log(1.0 / ratio) / std::log(1.0 / lp.tolerance);
                f = std::max(0.02, std::min(1.0, f * f));
                frame::progress_set_fraction(f);
            }
            (void)reference;
            if (total >= sparse::kMaxIterations) frame::internal_error(frame::kInternalIterationLimit);
            // Polak-Ribiere direction, deflated.
            precond(h.data(), g.data());
            const double hg = dot(h.data(), g.data(), n);
            const double beta = rho_prev != 0.0 ? (hg - dot(h.data(), g_prev.data(), n)) / rho_prev : 0.0;
            g_prev = g;
            for (std::size_t k = 0; k < len; ++k) p[k] = h[k] + beta * p[k];
            beta_used = beta;
            eigen_deflate(p.data());
            rho_prev = hg;
        }
        if (!lp.second_order) frame::internal_error(frame::kInternalIterationLimit);
    }
}

}  // namespace

int eigen_solve_mode(double* x, ModeResult& result) {
    const std::int32_t n1 = k11_rows(), n = system_rows();
    frame::info_log("mode %d\n", freq.mode_index + 1);
    std::fill(x, x + 3 * static_cast<std::size_t>(n), 0.0);
    std::copy(freq.start.begin(), freq.start.end(), x);
    const bool second = sparse::g_sparse.order == 2 && sparse::g_sparse.k22.n > 0;
    LoopPolicy lp{second ? n : n1, second, second ? 0.001 : 2e-5};
    if (minimise(x, lp) != 0) return -1;
    frame::progress_set_range(0.0, 1.0);
    // A step along a direction that is deflated noise (an iterate that is an
    // eigenvector up to the error of the modes found before it) can carry
    // some of the found modes back into x; the mode is stored free of them,
    // so that the found modes stay M-orthogonal to rounding and a start
    // vector that they span deflates to nothing. The quotient changes by the
    // square of what is removed.
    eigen_deflate(x);
    const double m = mass_inner_product(x, x);
    const std::int32_t C = std::max(corner_rows(), 1);
    if (!(m > 1e-10 * (static_cast<double>(freq.total_mass) / C) * dot(x, x, n))) {
        freq.stop = kStopNoMass;
        return -1;
    }
    const double f = 1.0 / std::sqrt(m);
    for (std::size_t k = 0; k < 3 * static_cast<std::size_t>(n); ++k) x[k] *= f;
    store_mode(x, freq.lambda);
    if (freq.rotation_scale != 1.0) scale_rotation_rows(x, freq.rotation_scale);
    double d = freq.lambda - freq.lambda_shift;
    if (d < freq.lambda_shift * 1e-5) d = 0.0;
    result.frequency = std::sqrt(d) * kInvTwoPi;
    mass_participation_sums(x, result);
    return 0;
}

}  // namespace freqsolve
