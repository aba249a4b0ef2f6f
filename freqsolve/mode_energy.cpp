// The stiffness energy of the stored elastic modes, summed element by element
// with each element's own rigid motion taken out first, and the check of the
// search's quotients against it.
//
// The assembled stiffness holds each entry as a rounded sum, and its product
// with a vector is a rounded sum of large terms that cancel on a rigid
// motion: x^T K x is right only to some u |K| |x|^2 on the rigid share of x.
// A mode whose energy lies many orders below that of its stiff parts' own
// rounding (a very soft long beam joined to a free block, which moves the
// block almost rigidly) then has a quotient that rounding sets, different in
// every orientation. Element by element, K_e annihilates the element's rigid
// motions R_e, so x_e^T K_e x_e = d_e^T K_e d_e with d_e = x_e - R_e c_e for
// any c_e: with c_e the best fit, the energy is rounded relative to the
// element's strain d_e, not to its motion.
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include <cblas.h>

#include "freqsolve/freqsolve.h"
#include "freqsolve/search.h"
#include "freqsolve/supports.h"
#include "solver/elements/assembly.h"
#include "solver/elements/element_energy.h"
#include "solver/elements/element_state.h"
#include "solver/elements/rigid_modes.h"
#include "solver/frame/diaglog.h"
#include "solver/frame/fatal.h"
#include "solver/frame/loader_util.h"
#include "solver/frame/model.h"
#include "solver/frame/model_swap.h"
#include "solver/sparse/state.h"

namespace freqsolve {

namespace {

using elements::ElementState;
using elements::kMaxBlockNodes;

constexpr int kDofs = elements::kElementDofs;

// The largest share of a quotient by which the search's quotient may differ
// from the one of the energy summed element by element, where that one is
// resolved: 1e-4 in frequency, the accuracy the search promises. Where it
// was resolved, the modes of the frequency tests differed by 8.3e-5 at most
// (a block on springs near the mounting check's limit, where the block's
// rounding on its rigid motion enters the mounting's quotient), most by
// some 1e-6; the modes of a very soft beam 3 long on a free block 1 long
// (eigenvalues some 1e-11 of the block's lowest), whose energy lies below
// the rounding of the block's stiffness on its rigid motion, differed by
// 2e-3 to 1.5e-2 in every orientation (the larger of the pair), while their
// element-by-element quotients agreed with the dense solution to 2e-5.
constexpr double kQuotientAgreement = 2e-4;
// The element-by-element quotient is resolved where its rounding estimate,
// u (sum |d_e|^T |K_e| |d_e| + 2 sum |x_e|^T |K_e| |d_e|) over the energy (the
// rounding of the energy and of d_e itself), is at most this share: a
// hundredth of the agreement asked. On the soft beams it was at most 1e-11;
// on very thin plates, whose elements' bending energy lies near the rounding
// of their membrane and shear stiffness, 2e-5 and more wherever the two
// quotients differed by 1e-4: there neither sum resolves the other, and the
// plates' modes are right.
constexpr double kResolvedShare = 1e-6;

// A mode of a mounting whose factor the run grounded lies at or below this
// many times the highest quotient of its restrained rigid motions (their
// Rayleigh-Ritz values, some share^2 above the mounting's eigenvalues).
constexpr double kMountingModeBound = 1.01;
// The element-by-element quotient of such a mode is stored where its
// rounding estimate is at most this share: a twentieth of the agreement
// asked. On plates 200 times thinner than wide on springs at 1e-8 of their
// first elastic frequency it lay at 2e-6 and below.
constexpr double kMountingResolved = 1e-5;

// A stored mode is a zero-energy motion, whatever its quotients, where its
// elements move rigidly: where the deformations d_e of the elements with
// stiffness, summed as sum |d_e|^2, are at most this share of their motions,
// sum |x_e|^2. Its energy, sum d_e^T K_e d_e, is then at most this share of
// the one the stiffest element could give the motion: a frequency some 1e-6
// of the model's highest, the zero the run's limits name. A mechanism's
// modes (nets, chains and stars of bars, free or on springs) lay at 2e-20
// and below, their energies the search's error in them; the real modes of
// the frequency tests at 2.6e-5 and above (3e-3 for the lowest mode of a
// cantilever plate of 4 x 4 cells of solids 10,000 times thinner than
// long), a share that their shape sets, not their quotient, so that each is
// still held to its energy. Weighted by |K_e|, the share would read a soft
// part's real deformation beside a stiff part's rigid motion as nothing.
constexpr double kRigidMotionShare = 1e-12;
// An energy (element by element, or a solid's strain energy) is resolved
// above zero where its rounding estimate is at most this share of it: a
// mode stored as zero with such an energy is no zero-energy motion. The
// lowest mode of a clamped plate of tetrahedra 20,000 times thinner than
// long, stored as zero, had its energy resolved to 1.2e-6; a motion whose
// strains are rounding has an estimate of 1 and more.
constexpr double kZeroEnergyResolved = 1e-2;
// A mode whose element-by-element energy lies within its rounding estimate
// is stored as zero where the search's quotient lies within this many times
// the zero rule's bound, u x^T |K| x: the swinging mechanisms of random
// frames with released ends, whose element energies were 3 to 13 times
// below their rounding estimates, settled at 1.003 to 1.04 times the bound,
// those frames' elastic modes some 1e15 times above it. A mode whose
// element-by-element energy is resolved above its rounding keeps its
// quotient, however soft.
constexpr double kZeroTakenRounding = 2.0;

// eps^T D delta of the strain form at a point, with c2 in place of the
// material's (its magnitude, for the rounding sums).
double strain_form_pair(const elements::StrainPoints& p, const double (*e)[3], const double (*d)[3], double c2) {
    const double ex = e[0][0], ey = e[1][1], ez = e[2][2];
    const double dx = d[0][0], dy = d[1][1], dz = d[2][2];
    return p.c1 * (ex * dx + ey * dy + ez * dz) + c2 * (ex * (dy + dz) + ey * (dz + dx) + ez * (dx + dy)) +
           p.G * ((e[0][1] + e[1][0]) * (d[0][1] + d[1][0]) + (e[1][2] + e[2][1]) * (d[1][2] + d[2][1]) +
                  (e[2][0] + e[0][2]) * (d[2][0] + d[0][2]));
}

// The energies of the stored elastic modes, one element at a time: the
// element loop's scatter is replaced by the element's share of each mode's
// energy (`add_element`).
class EnergySink {
public:
    struct Modes {
        std::vector<const double*> x;  // the stored modes (system rows)
        std::vector<long double> energy;
        // Per mode: sum over the elements of |d_e|^T |K_e| |d_e| and of
        // |x_e|^T |K_e| |d_e|, what the rounding of the energy and of d_e
        // scale with.
        std::vector<long double> strain_size, motion_size;
        // Per mode: sum over the elements with stiffness of |d_e|^2 and of
        // |x_e|^2, how far the elements deform against how far they move.
        std::vector<long double> deformation, motion;
        // Per mode: sum over the elements of the largest magnitude of K_e
        // times |d_e|^2, the stiffness' scale on the mode's deformation.
        std::vector<long double> stiffness_scale;
        // Per mode: the solids' strain energy summed from their strains at
        // the integration points, and the same sum of magnitudes (what its
        // rounding scales with).
        std::vector<long double> strain_form, strain_form_size;
        // Per mode: the energy of the elements other than solids (each on
        // its deformation) and its sum of magnitudes, as `energy` and
        // `strain_size` + 2 `motion_size` sum them.
        std::vector<long double> other_energy, other_size;
        // Whether an element other than a solid has stiffness: the strain
        // form then does not hold the whole energy.
        bool other_stiffness = false;
        double rotation_scale = 1.0;
        std::int32_t rotation_first = 0, rotation_end = 0;  // k11 rotation rows
    };
    EnergySink(Modes* modes, const elements::StrainPoints* points) : modes_(modes), points_(points) {}

    // The element's share of every mode's sums, as dense products over all
    // the modes at once: with X the modes' element displacements and D
    // their strains (X less its rigid motions), K D and |K_e| |D| give
    // d^T K_e d, |d|^T |K_e| |d| and |x|^T |K_e| |d| for every mode.
    void add_element(const double* blocks, const double*, const std::int32_t* unknowns, int m) const {
        const int n = 3 * m;
        const int modes = static_cast<int>(modes_->x.size());
        const bool solid = points_->nodes == m && !points_->values.empty();
        if (!solid && !modes_->other_stiffness)
            for (int b = 0; b < 9 * (m * (m + 1) / 2); ++b)
                if (blocks[b] != 0.0) {
                    modes_->other_stiffness = true;
                    break;
                }
        Work& w = work_;
        w.size(n, modes);
        elements::element_full_matrix(blocks, m, w.k.data(), w.k_abs.data());
        const double k_max = *std::max_element(w.k_abs.begin(), w.k_abs.begin() + n * n);
        double q[6][kDofs];
        const int kept = elements::element_rigid_directions(blocks, w.k.data(), m, q);
        for (int k = 0; k < modes; ++k) {
            const double* x = modes_->x[static_cast<std::size_t>(k)];
            double* xe = &w.x[static_cast<std::size_t>(n) * k];
            double* d = &w.d[static_cast<std::size_t>(n) * k];
            for (int p = 0; p < m; ++p) {
                const std::int32_t row = unknowns[p];
                const double f =
                    row >= modes_->rotation_first && row < modes_->rotation_end ? modes_->rotation_scale : 1.0;
                for (int a = 0; a < 3; ++a) xe[3 * p + a] = f * x[3 * static_cast<std::size_t>(row) + a];
            }
            std::copy(xe, xe + n, d);
            for (int j = 0; j < kept; ++j) {
                double c = 0.0;
                for (int i = 0; i < n; ++i) c += q[j][i] * d[i];
                for (int i = 0; i < n; ++i) d[i] -= c * q[j][i];
            }
        }
        const std::size_t all = static_cast<std::size_t>(n) * modes;
        for (std::size_t i = 0; i < all; ++i) w.d_abs[i] = std::fabs(w.d[i]);
        cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, n, modes, n, 1.0, w.k.data(), n, w.d.data(), n, 0.0,
                    w.y.data(), n);
        cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, n, modes, n, 1.0, w.k_abs.data(), n, w.d_abs.data(), n,
                    0.0, w.y_abs.data(), n);
        for (int k = 0; k < modes; ++k) {
            const std::size_t at = static_cast<std::size_t>(n) * k;
            double energy = 0.0, strain = 0.0, motion = 0.0;
            for (int i = 0; i < n; ++i) {
                energy += w.d[at + i] * w.y[at + i];
                strain += w.d_abs[at + i] * w.y_abs[at + i];
                motion += std::fabs(w.x[at + i]) * w.y_abs[at + i];
            }
            modes_->energy[k] += energy;
            modes_->strain_size[k] += strain;
            modes_->motion_size[k] += motion;
            if (!solid) {
                modes_->other_energy[k] += energy;
                modes_->other_size[k] += strain + 2.0 * motion;
            }
            if (k_max > 0.0) {
                double d2 = 0.0, x2 = 0.0;
                for (int i = 0; i < n; ++i) {
                    d2 += w.d[at + i] * w.d[at + i];
                    x2 += w.x[at + i] * w.x[at + i];
                }
                modes_->deformation[k] += d2;
                modes_->motion[k] += x2;
                modes_->stiffness_scale[k] += k_max * d2;
            }
        }
        // A model with stiffness outside its solids keeps the search's
        // quotients: the strain form is then of no use.
        if (solid && !modes_->other_stiffness) strain_form(m, modes);
    }

private:
    // Dense work arrays of one element, column by column.
    struct Work {
        std::vector<double> k, k_abs;               // K_e and |K_e|, n x n
        std::vector<double> x, d, d_abs, y, y_abs;  // n x modes
        std::vector<double> g, g_abs;               // gradients, 3 points x nodes
        std::vector<double> xn, xn_abs;             // nodes x 3 modes
        std::vector<double> h, h_abs;               // 3 points x 3 modes
        void size(int n, int modes) {
            const std::size_t nn = static_cast<std::size_t>(n) * n, nm = static_cast<std::size_t>(n) * modes;
            for (std::vector<double>* v : {&k, &k_abs}) frame::guarded_resize(*v, nn);
            for (std::vector<double>* v : {&x, &d, &d_abs, &y, &y_abs, &xn, &xn_abs}) frame::guarded_resize(*v, nm);
        }
    };

    // The strain energy of each mode's element displacement x summed over
    // the element's integration points, w (eps^T D eps) with eps = B x, and
    // what its rounding scales with: 2 w |eps|^T |D| |B||x|. A thin
    // element's bending strain is a small difference of the displacements'
    // gradients; summed from the strains, that cancellation enters the
    // energy once, as against its square in x^T K_e x, whose entries are
    // rounded at the scale of the element's through-thickness stiffness.
    // The gradients of every point and mode come from one product, G X:
    // G the points' gradients by node, X the modes' displacements by node.
    void strain_form(int m, int modes) const {
        const elements::StrainPoints& p = *points_;
        Work& w = work_;
        const std::size_t stride = 1 + 3 * static_cast<std::size_t>(m);
        const int points = static_cast<int>(p.values.size() / stride);
        const int rows = 3 * points, cols = 3 * modes;
        frame::guarded_resize(w.g, static_cast<std::size_t>(rows) * m);
        frame::guarded_resize(w.g_abs, w.g.size());
        frame::guarded_resize(w.h, static_cast<std::size_t>(rows) * cols);
        frame::guarded_resize(w.h_abs, w.h.size());
        for (int t = 0; t < points; ++t) {
            const double* g = &p.values[stride * t + 1];
            for (int k = 0; k < m; ++k)
                for (int c = 0; c < 3; ++c) {
                    const std::size_t at = static_cast<std::size_t>(3 * t + c) + static_cast<std::size_t>(rows) * k;
                    w.g[at] = g[3 * k + c];
                    w.g_abs[at] = std::fabs(g[3 * k + c]);
                }
        }
        const std::size_t n = 3 * static_cast<std::size_t>(m);
        for (int j = 0; j < modes; ++j)
            for (int k = 0; k < m; ++k)
                for (int a = 0; a < 3; ++a) {
                    const double v = w.x[n * j + 3 * k + a];
                    const std::size_t at = k + static_cast<std::size_t>(m) * (3 * j + a);
                    w.xn[at] = v;
                    w.xn_abs[at] = std::fabs(v);
                }
        // h((3t + c), (3j + a)) = sum over nodes k of g_t(k, c) x_j(k, a):
        // the gradient H[a][c] of mode j at point t; h_abs the same sum of
        // magnitudes.
        cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, rows, cols, m, 1.0, w.g.data(), rows, w.xn.data(), m, 0.0,
                    w.h.data(), rows);
        cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, rows, cols, m, 1.0, w.g_abs.data(), rows,
                    w.xn_abs.data(), m, 0.0, w.h_abs.data(), rows);
        // eps^T D delta: the energy with delta = eps, and with the magnitudes
        // of eps and of the gradient sums, twice the energy's rounding over u.
        auto form = [&](const double (*e)[3], const double (*d)[3], double c2) {
            return strain_form_pair(p, e, d, c2);
        };
        for (int j = 0; j < modes; ++j) {
            double energy = 0.0, size = 0.0;
            for (int t = 0; t < points; ++t) {
                const double weight = p.values[stride * t];
                double H[3][3], A[3][3], M[3][3];
                for (int a = 0; a < 3; ++a)
                    for (int c = 0; c < 3; ++c) {
                        const std::size_t at = static_cast<std::size_t>(3 * t + c) +
                                               static_cast<std::size_t>(rows) * static_cast<std::size_t>(3 * j + a);
                        H[a][c] = w.h[at];
                        A[a][c] = w.h_abs[at];
                        M[a][c] = std::fabs(H[a][c]);
                    }
                energy += weight * form(H, H, p.c2);
                size += 2.0 * weight * form(M, A, std::fabs(p.c2));
            }
            modes_->strain_form[j] += energy;
            modes_->strain_form_size[j] += size;
        }
    }

    Modes* modes_;
    const elements::StrainPoints* points_;
    mutable Work work_;
};

// The stiffness products of vectors summed from the solids' strains at
// their integration points: for each point of weight w, the gradient H of
// a vector's element displacement (H[a][c] = du_a/dx_c), the stress S of
// the strain form (S[a][a] = c1 H[a][a] + c2 (H[b][b] + H[c][c]), S[a][c] =
// G (H[a][c] + H[c][a])), and the nodal forces w G_t^T S, so that y . x is
// the strain form's energy x^T K x. The assembled stiffness rounds each
// entry at the scale of the element's through-thickness terms and its
// product with a vector at that of the vector's rigid motion; here the
// rounding enters through the gradients of the displacements once, at the
// scale of their rotations, and the forces are summed from stresses of the
// strains' own size. Every other element with stiffness (a beam, a spring)
// adds P K_e P x_e (`deformation_product`).
class ProductSink {
public:
    struct Vectors {
        const double* x = nullptr;  // `count` vectors of `len` doubles
        double* y = nullptr;
        double* size = nullptr;  // per vector: the magnitude sum of x^T K x
        std::size_t len = 0;
        int count = 0;
        double rotation_scale = 1.0;
        std::int32_t rotation_first = 0, rotation_end = 0;  // k11 rotation rows
    };
    ProductSink(Vectors* v, const elements::StrainPoints* points) : v_(v), points_(points) {}

    void add_element(const double* blocks, const double*, const std::int32_t* unknowns, int m) const {
        const elements::StrainPoints& p = *points_;
        if (!(p.nodes == m && !p.values.empty())) {
            for (int b = 0; b < 9 * (m * (m + 1) / 2); ++b)
                if (blocks[b] != 0.0) {
                    deformation_product(blocks, unknowns, m);
                    break;
                }
            return;
        }
        const std::size_t stride = 1 + 3 * static_cast<std::size_t>(m);
        const int points = static_cast<int>(p.values.size() / stride);
        const int rows = 3 * points, cols = 3 * v_->count;
        frame::guarded_resize(g_, static_cast<std::size_t>(rows) * m);
        frame::guarded_resize(xn_, static_cast<std::size_t>(m) * cols);
        frame::guarded_resize(h_, static_cast<std::size_t>(rows) * cols);
        frame::guarded_resize(s_, h_.size());
        frame::guarded_resize(f_, xn_.size());
        if (v_->size) {
            frame::guarded_resize(g_abs_, g_.size());
            frame::guarded_resize(xn_abs_, xn_.size());
            frame::guarded_resize(h_abs_, h_.size());
        }
        for (int t = 0; t < points; ++t) {
            const double* g = &p.values[stride * t + 1];
            for (int k = 0; k < m; ++k)
                for (int c = 0; c < 3; ++c)
                    g_[static_cast<std::size_t>(3 * t + c) + static_cast<std::size_t>(rows) * k] = g[3 * k + c];
        }
        for (int j = 0; j < v_->count; ++j)
            for (int k = 0; k < m; ++k)
                for (int a = 0; a < 3; ++a)
                    xn_[k + static_cast<std::size_t>(m) * (3 * j + a)] =
                        v_->x[v_->len * j + 3 * static_cast<std::size_t>(unknowns[k]) + a];
        // h(3t + c, 3j + a) = H[a][c] of vector j at point t; h_abs the same
        // sums of magnitudes, what the rounding of H scales with.
        cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, rows, cols, m, 1.0, g_.data(), rows, xn_.data(), m,
                    0.0, h_.data(), rows);
        if (v_->size) {
            for (std::size_t i = 0; i < g_.size(); ++i) g_abs_[i] = std::fabs(g_[i]);
            for (std::size_t i = 0; i < xn_.size(); ++i) xn_abs_[i] = std::fabs(xn_[i]);
            cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, rows, cols, m, 1.0, g_abs_.data(), rows,
                        xn_abs_.data(), m, 0.0, h_abs_.data(), rows);
        }
        for (int j = 0; j < v_->count; ++j) {
            double size = 0.0;
            for (int t = 0; t < points; ++t) {
                const double w = p.values[stride * t];
                double H[3][3];
                auto at = [&](int a, int c) {
                    return static_cast<std::size_t>(3 * t + c) + static_cast<std::size_t>(rows) * (3 * j + a);
                };
                for (int a = 0; a < 3; ++a)
                    for (int c = 0; c < 3; ++c) H[a][c] = h_[at(a, c)];
                const double tr = H[0][0] + H[1][1] + H[2][2];
                double S[3][3];
                for (int a = 0; a < 3; ++a) {
                    S[a][a] = (p.c1 - p.c2) * H[a][a] + p.c2 * tr;
                    for (int c = a + 1; c < 3; ++c) S[a][c] = S[c][a] = p.G * (H[a][c] + H[c][a]);
                }
                for (int a = 0; a < 3; ++a)
                    for (int c = 0; c < 3; ++c) s_[at(a, c)] = w * S[a][c];
                if (!v_->size) continue;
                // As the energy's rounding in `EnergySink::strain_form`:
                // 2 w |eps|^T |D| (|G| |x|).
                double M[3][3], A[3][3];
                for (int a = 0; a < 3; ++a)
                    for (int c = 0; c < 3; ++c) {
                        M[a][c] = std::fabs(H[a][c]);
                        A[a][c] = h_abs_[at(a, c)];
                    }
                size += 2.0 * w * strain_form_pair(p, M, A, std::fabs(p.c2));
            }
            if (v_->size) v_->size[j] += size;
        }
        // f(k, 3j + a) = sum over (t, c) of g_t(k, c) w S[a][c].
        cblas_dgemm(CblasColMajor, CblasTrans, CblasNoTrans, m, cols, rows, 1.0, g_.data(), rows, s_.data(), rows,
                    0.0, f_.data(), m);
        for (int j = 0; j < v_->count; ++j)
            for (int k = 0; k < m; ++k)
                for (int a = 0; a < 3; ++a)
                    v_->y[v_->len * j + 3 * static_cast<std::size_t>(unknowns[k]) + a] +=
                        f_[k + static_cast<std::size_t>(m) * (3 * j + a)];
    }

private:
    // The product of an element other than a solid: y_e = P K_e P x_e, P
    // the projection off the element's rigid motions (`element_rigid_directions`),
    // so that its terms are rounded at the scale of the element's own
    // deformation, not of its motion with the plate it follows (a beam
    // along a plate's edge, turned with each bending mode). K_e leaves its
    // rigid motions without force up to rounding, so that P K_e P is K_e
    // with that rounding taken out: symmetric, and the energy of the
    // spring's extension, the beam's bending and stretching in its own axes.
    // The rotation rows hold rotations over the run's rotation scale.
    void deformation_product(const double* blocks, const std::int32_t* unknowns, int m) const {
        const int n = 3 * m;
        frame::guarded_resize(k_, static_cast<std::size_t>(n) * n);
        frame::guarded_resize(k_abs_, k_.size());
        elements::element_full_matrix(blocks, m, k_.data(), k_abs_.data());
        double q[6][kDofs];
        const int kept = elements::element_rigid_directions(blocks, k_.data(), m, q);
        double xe[kDofs], d[kDofs], y[kDofs], ya[kDofs], f[kDofs];
        for (int p = 0; p < m; ++p) {
            const std::int32_t row = unknowns[p];
            const double scale = row >= v_->rotation_first && row < v_->rotation_end ? v_->rotation_scale : 1.0;
            for (int a = 0; a < 3; ++a) f[3 * p + a] = scale;
        }
        const auto off_rigid = [&](double* v) {
            for (int j = 0; j < kept; ++j) {
                double c = 0.0;
                for (int i = 0; i < n; ++i) c += q[j][i] * v[i];
                for (int i = 0; i < n; ++i) v[i] -= c * q[j][i];
            }
        };
        for (int j = 0; j < v_->count; ++j) {
            const double* x = v_->x + v_->len * static_cast<std::size_t>(j);
            double* out = v_->y + v_->len * static_cast<std::size_t>(j);
            for (int p = 0; p < m; ++p)
                for (int a = 0; a < 3; ++a)
                    xe[3 * p + a] = f[3 * p + a] * x[3 * static_cast<std::size_t>(unknowns[p]) + a];
            std::copy(xe, xe + n, d);
            off_rigid(d);
            double size = 0.0;
            for (int i = 0; i < n; ++i) {
                double s = 0.0, sa = 0.0;
                for (int c = 0; c < n; ++c) {
                    s += k_[static_cast<std::size_t>(i) + static_cast<std::size_t>(n) * c] * d[c];
                    sa += k_abs_[static_cast<std::size_t>(i) + static_cast<std::size_t>(n) * c] * std::fabs(d[c]);
                }
                y[i] = s;
                ya[i] = sa;
            }
            off_rigid(y);
            // As the energy's rounding in `EnergySink::add_element`: the
            // rounding of the energy and of d itself.
            for (int i = 0; i < n; ++i) size += (std::fabs(d[i]) + 2.0 * std::fabs(xe[i])) * ya[i];
            if (v_->size) v_->size[j] += size;
            for (int p = 0; p < m; ++p)
                for (int a = 0; a < 3; ++a)
                    out[3 * static_cast<std::size_t>(unknowns[p]) + a] += f[3 * p + a] * y[3 * p + a];
        }
    }

    Vectors* v_;
    const elements::StrainPoints* points_;
    mutable std::vector<double> g_, xn_, h_, s_, f_, g_abs_, xn_abs_, h_abs_, k_, k_abs_;
};

// The structural element terms with the scatter replaced: the element loop
// then hands each element's stiffness to `Sink` (the energies of the stored
// modes, or the products of vectors). Nothing the terms add beyond the
// scatter (continuity rows, moments) is done again.
template <class Sink>
class SinkTerms : public elements::StructuralTerms {
public:
    using System = Sink;
    template <class Data>
    explicit SinkTerms(Data* data) : sink_(data, &points_) {}
    const System& system() const { return sink_; }
    void bind(Workspace& w) { StructuralTerms::bind(w); }
    void compute(const std::uint32_t* record, int i, Workspace& w) {
        ElementState& st = elements::elem_state();
        // The element routines in lumped-mass mode, as the assembly ran them;
        // a solid leaves its integration points.
        st.mass = mass_;
        st.inertia = frame::elem_is_rotational(record) ? inertia_ : nullptr;
        points_.nodes = 0;
        points_.values.clear();
        st.strain_points = &points_;
        StructuralTerms::compute(record, i, w);
        st.strain_points = nullptr;
        st.mass = nullptr;
        st.inertia = nullptr;
    }
    void finish(const std::uint32_t*, int, Workspace&) { elements::elem_state().gradient = nullptr; }
    void unbind() {
        ElementState& st = elements::elem_state();
        st.gradient = nullptr;
        st.matrix = nullptr;
        st.loads = nullptr;
    }

private:
    elements::StrainPoints points_;
    Sink sink_;
    double mass_[2 * kMaxBlockNodes] = {};
    double inertia_[kMaxBlockNodes][6] = {};
};
using EnergyTerms = SinkTerms<EnergySink>;

// A stored mode's energy summed element by element is zero where it lies
// within the zero rule's bound taken on the elements' own stiffness: u
// times the largest magnitude of each element's stiffness times its
// deformation squared (its motion less its rigid part), summed. A motion
// that a released end leaves free (a pin's spin about a beam whose torsion
// its far end releases) deforms its element without energy: the element's
// terms cancelled when the release was condensed, so that the assembled |K|
// on the motion (u x^T |K| x, some 1e-123) tells nothing of their scale,
// while the energy, some 1e-107, is resolved to 1e-16 of itself and lies
// 1e-100 below the beam's stiffness on its deformation. However well such
// an energy is resolved, it is no elastic mode's. A body's nearly rigid
// motion on soft springs deforms little but its springs, whose own
// stiffness sets the bound: its energy lies far above it, and the
// mounting's modes keep their quotients.
bool zero_energy(long double energy, long double stiffness_scale) {
    return elements::energy_within_rounding(energy, kZeroRounding * stiffness_scale);
}

void ensure_model_arrays() {
    if (frame::model.coords.empty() || frame::model.elements.empty()) {
        frame::swap_alloc_model();
        frame::swap_load_model();
    }
}

// The sums of `modes` (their vectors set) element by element.
void sum_mode_energies(EnergySink::Modes& modes) {
    const std::size_t count = modes.x.size();
    for (std::vector<long double>* v :
         {&modes.energy, &modes.strain_size, &modes.motion_size, &modes.deformation, &modes.motion,
          &modes.stiffness_scale, &modes.strain_form, &modes.strain_form_size, &modes.other_energy, &modes.other_size})
        frame::guarded_assign(*v, count, 0.0L);
    modes.rotation_scale = freq.rotation_scale;
    modes.rotation_first = frame::model.corner_count;
    modes.rotation_end = sparse::g_sparse.k11.n;
    ensure_model_arrays();
    EnergyTerms terms(&modes);
    elements::assemble_elements(terms);
}

// A vector that the check below keeps as a zero mode, whatever the spread
// of the rounding estimate: its energy summed element by element zero
// (`zero_energy`) or below kEstimateSpread times its rounding estimate over
// kZeroEnergyResolved, or its elements moving rigidly (`kRigidMotionShare`).
// The estimate of one zero mode of a random released frame read 0.0197 of
// its energy when it was taken and 0.0046 once stored.
constexpr double kEstimateSpread = 10.0;
bool zero_mode_energy(const EnergySink::Modes& modes, std::size_t j) {
    constexpr double u = std::numeric_limits<double>::epsilon() / 2;
    const long double energy = modes.energy[j];
    const double rounding =
        u * static_cast<double>((modes.strain_size[j] + 2 * modes.motion_size[j]) / std::fabs(energy));
    return zero_energy(energy, modes.stiffness_scale[j]) || !(rounding <= kEstimateSpread * kZeroEnergyResolved) ||
           static_cast<double>(modes.deformation[j] / modes.motion[j]) <= kRigidMotionShare;
}

}  // namespace

std::vector<char> motions_without_energy(const std::vector<const double*>& x) {
    EnergySink::Modes modes;
    modes.x = x;
    std::vector<char> zero(x.size(), 0);
    if (x.empty()) return zero;
    // The element loop moves the progress bar: it is kept where it was.
    const double at = frame::progress_get_fraction();
    sum_mode_energies(modes);
    frame::progress_set_fraction(at);
    for (std::size_t j = 0; j < x.size(); ++j) zero[j] = zero_mode_energy(modes, j);
    return zero;
}

void check_mode_energies() {
    const std::size_t first = static_cast<std::size_t>(std::max(freq.held_space.rigid_mode_count(), 0));
    EnergySink::Modes modes;
    std::vector<std::size_t> which;
    // The modes beyond the rigid-body modes, those stored as zero among them:
    // the zero rule measures a mode against the rounding of the assembled
    // stiffness, which on a very soft part joined to a stiff free one (whose
    // share of the mode is nearly rigid) can exceed the mode's whole energy.
    for (std::size_t k = first; k < freq.modes.size(); ++k) {
        modes.x.push_back(freq.modes[k].x.data());
        which.push_back(k);
    }
    if (modes.x.empty()) return;
    // The modes whose quotients the loop below settles (a mounting's, a
    // zero-energy motion, or one whose element-by-element energy is
    // resolved).
    std::vector<char> settled(which.size(), 0);
    sum_mode_energies(modes);
    constexpr double kUnitRounding = std::numeric_limits<double>::epsilon() / 2;
    std::vector<double> masses(which.size());
    std::vector<std::pair<std::int32_t, double>> changes;
    for (std::size_t j = 0; j < which.size(); ++j) {
        const StoredMode& phi = freq.modes[which[j]];
        const double m = masses[j] = mass_inner_product(phi.x.data(), phi.x.data());
        const long double energy = modes.energy[j];
        const double accurate = static_cast<double>(energy) / m;
        const double share = std::fabs(phi.lambda - accurate) / std::fabs(accurate);
        // Against the energy's magnitude: a sum that rounding left slightly
        // negative is not resolved.
        const double rounding =
            kUnitRounding * static_cast<double>((modes.strain_size[j] + 2 * modes.motion_size[j]) / std::fabs(energy));
        frame::info_log("mode %d: quotient %.10g, element by element %.10g (%.3g apart, rounding %.3g)\n",
                        static_cast<int>(which[j]) + 1, phi.lambda, accurate, share, rounding);
        // A quotient that the element-by-element energy resolves and that
        // the search's differs from is one that rounding set. A mode stored
        // as zero is contradicted only by an energy resolved above zero.
        // Neither holds a mode whose elements move rigidly up to the
        // search's error in it (a net's links stretched by some 1e-10 of
        // the motion give energies of 1e-22 and less against quotients of
        // 1e3, resolved as d_e is, yet no eigenvalue of the model): a
        // zero-energy motion, whose quotient, stored as zero or as the
        // search's rounding of it, tells nothing more.
        if (phi.lambda == 0.0 && zero_energy(energy, modes.stiffness_scale[j])) continue;
        // A mode of a mounting whose factor the run grounded
        // (`freq.highest_grounded_mounting`): the search's quotient of such a
        // nearly rigid motion is rounded at the scale of the body's stiffest
        // terms times its small deformation, the element-by-element one
        // relative to each element's own strain. Where that one is resolved
        // to kMountingResolved it is stored (a plate of wedges 200 times
        // thinner than wide on springs at 1e-8 of its first elastic
        // frequency: the search's quotient of one mode 6.5e-4 off, the
        // element-by-element one within 1e-6 of the dense solution); where it
        // is not and the two disagree, or the search stored the mode as
        // zero, the mounting cannot be resolved. A motion that the springs
        // do not hold (a swing about a pin beside the mounting) is none of
        // its modes.
        if (freq.highest_grounded_mounting > 0.0 && accurate > 0.0 &&
            accurate <= kMountingModeBound * freq.highest_grounded_mounting && held_by_springs(phi.x.data())) {
            settled[j] = 1;
            // The spin of a row without stiffness that turns an inertia (with
            // the rigid motion that keeps it off the rigid-body modes) is a
            // zero mode of its own, whatever the rounding of its energy (a
            // mounting's mode that the search could not settle keeps nearly
            // all of its mass beyond those spins).
            if (phi.lambda == 0.0 && freq.held_space.spanned_by_spins(phi.x.data())) continue;
            // Any other mode the search stored as zero is one it could not
            // settle (`cannot_go_on`): its vector is no mode of the mounting,
            // and neither is the quotient of its elements' energies.
            if (phi.lambda == 0.0) freq_refuse(kSpringsTooSoft);
            if (rounding <= kMountingResolved) {
                if (phi.lambda != accurate) {
                    StoredMode& mode = freq.modes[which[j]];
                    mode.lambda = accurate;
                    if (mode.block >= 0) changes.emplace_back(mode.block, std::sqrt(accurate) * kInvTwoPi);
                }
                continue;
            }
            if (phi.lambda == 0.0 || share > kQuotientAgreement) freq_refuse(kSpringsTooSoft);
            continue;
        }
        const double deformed = static_cast<double>(modes.deformation[j] / modes.motion[j]);
        frame::info_log("mode %d: deformation %.3g of the motion (squared)\n", static_cast<int>(which[j]) + 1,
                        deformed);
        settled[j] = deformed <= kRigidMotionShare || rounding <= kResolvedShare;
        if (deformed <= kRigidMotionShare) continue;
        // A mode stored above zero whose energy neither sum tells from
        // rounding is a zero-energy motion, stored as zero: its element-by-
        // element energy lies within its own rounding estimate, and the
        // search's quotient within kZeroTakenRounding times u x^T |K| x,
        // the zero rule's bound, or within the unit rounding of the model's
        // highest quotients, which the search takes for rounding itself
        // (`quotient_below_rounding`). A swinging mechanism touches almost
        // no stiffness, so that the search settles on it just above that
        // bound (2.3 times it beside a beam whose ends release its node's
        // rotations, 2e-17 of the highest quotient).
        // A quotient above the lowest resolved mounting's is no zero.
        if (phi.lambda > 0.0 && freq.lambda_shift == 0.0 && !phi.on_strains && !(rounding < 1.0) &&
            !(freq.lowest_mounting > 0.0 && phi.lambda >= 0.5 * freq.lowest_mounting) &&
            (phi.lambda * m <= kZeroTakenRounding * kUnitRounding * magnitude_energy(phi.x.data()) ||
             phi.lambda <= kUnitRounding * highest_quotient_scale())) {
            frame::info_log("mode %d: energy within rounding both ways, stored as zero\n",
                            static_cast<int>(which[j]) + 1);
            StoredMode& mode = freq.modes[which[j]];
            mode.lambda = 0.0;
            if (mode.block >= 0) changes.emplace_back(mode.block, 0.0);
            settled[j] = 1;
            continue;
        }
        // A mode stored as zero whose elements deform, with an energy
        // resolved above zero to a share of itself, is no zero-energy motion:
        // the search took a motion it could not settle (a mounting's mode
        // some 1e-22 of the model's elastic eigenvalues, its quotient 1e-17
        // and more element by element) as one.
        if (phi.lambda == 0.0 && rounding <= kZeroEnergyResolved)
            freq_refuse(freq.mounting_below_factor ? kSpringsTooSoft : kBeyondPrecision);
        if (!(rounding <= kResolvedShare) || share <= kQuotientAgreement) continue;
        // A mode of a mounting that the mounting check found resolved: the
        // search's quotient of a motion that is nearly rigid is moved by the
        // rounding of the body's stiffness on its rigid motions, which the
        // element-by-element energy (taken from each element's motion less
        // its rigid part) does not have. Where the two differ by no more
        // than twice that rounding's norm, the mode is the mounting's and
        // its quotient is the element-by-element one: on plates 50 and 200
        // times thinner than wide on springs the search's quotients lay up
        // to 2.3e-4 off, the element-by-element ones within 6e-5 of the
        // dense solution.
        if (freq.mounting_rounding > 0.0 && freq.lambda_shift == 0.0 && phi.lambda > 0.0 && accurate > 0.0 &&
            std::fabs(phi.lambda - accurate) <= 2.0 * freq.mounting_rounding) {
            StoredMode& mode = freq.modes[which[j]];
            mode.lambda = accurate;
            if (mode.block >= 0) changes.emplace_back(mode.block, std::sqrt(accurate) * kInvTwoPi);
            continue;
        }
        freq_refuse(kBeyondPrecision);
    }
    // Each mode's quotient is taken from the strain energy summed at the
    // solids' integration points, with the other elements' energy on their
    // own deformations, where that sum is resolved. The search's quotient
    // is rounded at the scale of the stiffness' largest terms; on a plate of
    // solids some thousand times thinner than wide that is up to a part in a
    // few hundred of its lowest modes, while their shapes, and the strain
    // form's quotient of them, are right to some 1e-6. A mode stored as zero
    // whose strain energy is resolved above zero refuses the run.
    if (freq.lambda_shift != 0.0) {
        freq_correct_frequencies(changes);
        return;
    }
    for (std::size_t j = 0; j < which.size(); ++j) {
        StoredMode& phi = freq.modes[which[j]];
        const long double energy = modes.strain_form[j] + modes.other_energy[j];
        if (phi.lambda < 0.0 || !(energy > 0.0L)) continue;
        const double quotient = static_cast<double>(energy) / masses[j];
        const double rounding =
            kUnitRounding * static_cast<double>((modes.strain_form_size[j] + modes.other_size[j]) / energy);
        frame::info_log("mode %d: strain energy quotient %.10g (rounding %.3g)\n", static_cast<int>(which[j]) + 1,
                        quotient, rounding);
        // A mode stored as zero beyond the rigid-body modes whose strain
        // energy is resolved above zero at all is a real mode (the lowest of
        // a cantilever plate of solids some 10,000 times thinner than long)
        // whose quotient the search could not tell from zero: its shape is
        // not known to be the mode's, and 0 Hz is no answer. Unless its
        // elements move rigidly (a zero-energy motion, whose energy is the
        // search's error in it).
        if (phi.lambda == 0.0 && rounding <= kZeroEnergyResolved && !zero_energy(energy, modes.stiffness_scale[j]) &&
            static_cast<double>(modes.deformation[j] / modes.motion[j]) > kRigidMotionShare)
            freq_refuse(kBeyondPrecision);
        // A mode of a model with stiffness outside its solids, found on the
        // assembled stiffness where its rounding may move the quotient by a
        // share s beyond kPreciseShare (u x^T |K| x against the energy), not
        // refined on the strains' products and not settled above: its shape
        // is off by up to some s too. The quotient of its energy summed here
        // is off by some s^2 where that sum is resolved, and is kept where
        // s^2 is within kPreciseShare (a free plate of bricks 2000 times
        // thinner than long carrying a swinging bar: s 4.8e-4, the two
        // quotients 9e-5 apart); else the mode could be any share off (a
        // free plate of tetrahedra 12,000 times thinner than long on one
        // spring stored its modes 35 % and 120 % off).
        if (modes.other_stiffness && !settled[j] && !phi.on_strains && phi.lambda > 0.0) {
            const double s = kUnitRounding * magnitude_energy(phi.x.data()) / (phi.lambda * masses[j]);
            if (s > kPreciseShare && !(rounding <= kResolvedShare && s * s <= kPreciseShare))
                freq_refuse(kBeyondPrecision);
        }
        if (!(rounding <= kResolvedShare) || quotient == phi.lambda) continue;
        phi.lambda = quotient;
        if (phi.block >= 0) changes.emplace_back(phi.block, std::sqrt(quotient) * kInvTwoPi);
    }
    freq_correct_frequencies(changes);
}

void strain_form_product(double* y, const double* x, int count, std::size_t len, double* size) {
    std::fill(y, y + len * static_cast<std::size_t>(count), 0.0);
    if (size) std::fill(size, size + count, 0.0);
    ProductSink::Vectors v;
    v.x = x;
    v.y = y;
    v.size = size;
    v.len = len;
    v.count = count;
    v.rotation_scale = freq.rotation_scale;
    v.rotation_first = frame::model.corner_count;
    v.rotation_end = sparse::g_sparse.k11.n;
    ensure_model_arrays();
    // The element loop moves the progress bar: it is kept where it was.
    const double at = frame::progress_get_fraction();
    SinkTerms<ProductSink> terms(&v);
    elements::assemble_elements(terms);
    frame::progress_set_fraction(at);
}

}  // namespace freqsolve
