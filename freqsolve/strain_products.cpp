// The stiffness energy of vectors summed element by element, each
// element's own rigid motion taken out first (`sum_mode_energies`), and the
// stiffness products of vectors summed from the solids' strains at their
// integration points (`strain_form_product`): the element loop of the
// assembly run with its scatter replaced by a sink of its own.
//
// A mode whose energy lies many orders below that of its stiff parts' own
// rounding (a very soft long beam joined to a free block, which moves the
// block almost rigidly) has a quotient on the assembled stiffness that
// rounding sets, different in every orientation; summed element by element
// its energy is rounded relative to each element's strain
// (`strain_products.h`).
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include <cblas.h>

#include "freqsolve/freqsolve.h"
#include "freqsolve/strain_products.h"
#include "solver/elements/assembly.h"
#include "solver/elements/element_energy.h"
#include "solver/elements/element_state.h"
#include "solver/frame/loader_util.h"
#include "solver/frame/model.h"
#include "solver/frame/model_swap.h"
#include "solver/frame/progress.h"
#include "solver/sparse/state.h"

namespace freqsolve {

namespace {

using elements::ElementState;
using elements::kMaxBlockNodes;

constexpr int kDofs = elements::kElementDofs;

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
    using Modes = ModeSums;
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

void ensure_model_arrays() {
    if (frame::model.coords.empty() || frame::model.elements.empty()) {
        frame::swap_alloc_model();
        frame::swap_load_model();
    }
}

}  // namespace

// The sums of `modes` (their vectors set) element by element.
void sum_mode_energies(ModeSums& modes) {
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
