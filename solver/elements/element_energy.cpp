// The element-by-element energy of motions (see element_energy.h).
#include "solver/elements/element_energy.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include <cblas.h>

#include "solver/elements/assembly.h"
#include "solver/elements/assembly_loop.h"
#include "solver/elements/rigid_modes.h"
#include "solver/frame/loader_util.h"
#include "solver/frame/model.h"
#include "solver/frame/progress.h"

namespace elements {

namespace {

// A rigid direction of an element is one its stiffness leaves without force
// up to this share of the stiffness' size: rounding of the element's own
// terms is some 1e-16 of it, while a direction the element holds (a spring
// to ground, a shell's drilling stiffness) meets forces of its own order.
// A direction held only slightly (a solid's rotation with a midside node
// 5e-8 off its edge's middle, had the stiffness mapped the geometry through
// the midside nodes: 9e-9) is no rigid direction: taking it out would change
// the energy by more than the rounding this sum avoids.
constexpr double kRigidForce = 1e-12;

}  // namespace

void element_full_matrix(const double* blocks, int m, double* k, double* k_abs) {
    const std::size_t n = 3 * static_cast<std::size_t>(m);
    int idx = 0;
    for (int p = 0; p < m; ++p)
        for (int q = p; q < m; ++q, ++idx) {
            const double* b = blocks + 9 * static_cast<std::size_t>(idx);
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c) {
                    const std::size_t i = 3 * static_cast<std::size_t>(p) + r, j = 3 * static_cast<std::size_t>(q) + c;
                    k[i + n * j] = k[j + n * i] = b[3 * r + c];
                    k_abs[i + n * j] = k_abs[j + n * i] = std::fabs(b[3 * r + c]);
                }
        }
}

// The element's rigid motions in its unknowns (physical rotations), made
// orthonormal, those its stiffness holds left out: translations move
// every corner; a rotation w about the element's centre moves a corner
// at p by w x (p - centre) and turns a rotation row by w. Neither moves a
// midside amplitude: a solid's stiffness in the frequency run maps its
// geometry from its corners alone, so that its rigid motions are those
// of the corners (a midside node off its edge's middle changes nothing).
int element_rigid_directions(const double* blocks, const double* k, int m, double (*q)[kElementDofs]) {
    const ElementState& st = elements::elem_state();
    const int n = 3 * m;
    const bool rotational = st.record && frame::elem_is_rotational(st.record);
    const int corners = st.record ? frame::elem_corner_count(st.record) : 0;
    const int nodes = rotational ? m / 2 : std::min(m, corners);
    if (nodes <= 0) return 0;
    double centre[3] = {0, 0, 0};
    for (int a = 0; a < nodes; ++a)
        for (int k = 0; k < 3; ++k) centre[k] += st.coords[a][k] / nodes;
    double size = 0.0;
    for (int a = 0; a < nodes; ++a) {
        double r2 = 0.0;
        for (int k = 0; k < 3; ++k) r2 += (st.coords[a][k] - centre[k]) * (st.coords[a][k] - centre[k]);
        size = std::max(size, std::sqrt(r2));
    }
    if (!(size > 0.0)) size = 1.0;
    double k_size = 0.0;
    for (int b = 0; b < m * (m + 1) / 2; ++b)
        for (int t = 0; t < 9; ++t) k_size = std::max(k_size, std::fabs(blocks[9 * b + t]));
    int kept = 0;
    double y[kElementDofs];
    for (int u = 0; u < 6; ++u) {
        double* v = q[kept];
        std::fill(v, v + n, 0.0);
        // The translation t or the turn w per unit length (the size 1).
        const double t[3] = {u == 0 ? 1.0 : 0.0, u == 1 ? 1.0 : 0.0, u == 2 ? 1.0 : 0.0};
        const double w[3] = {u == 3 ? 1.0 / size : 0.0, u == 4 ? 1.0 / size : 0.0, u == 5 ? 1.0 / size : 0.0};
        for (int p = 0; p < m; ++p) {
            double* vp = v + 3 * p;
            const bool rotation_row = rotational && (p & 1);
            const bool midside = !rotational && p >= corners;
            if (rotation_row) {
                elements::rigid_motion_at_rotation(w, 1.0, 1.0, vp);
                continue;
            }
            if (midside) continue;
            const int a = rotational ? p / 2 : p;
            elements::rigid_motion_at_point(t, w, centre, 1.0, st.coords[a], vp);
        }
        double before = 0.0;
        for (int i = 0; i < n; ++i) before += v[i] * v[i];
        if (!(before > 0.0)) continue;
        for (int pass = 0; pass < 2; ++pass)
            for (int j = 0; j < kept; ++j) {
                double c = 0.0;
                for (int i = 0; i < n; ++i) c += q[j][i] * v[i];
                for (int i = 0; i < n; ++i) v[i] -= c * q[j][i];
            }
        double after = 0.0;
        for (int i = 0; i < n; ++i) after += v[i] * v[i];
        if (!(after > 1e-12 * before)) continue;
        const double len = std::sqrt(after);
        for (int i = 0; i < n; ++i) v[i] /= len;
        cblas_dgemv(CblasColMajor, CblasNoTrans, n, n, 1.0, k, n, v, 1, 0.0, y, 1);
        double force = 0.0;
        for (int i = 0; i < n; ++i) force = std::max(force, std::fabs(y[i]));
        if (!(force <= kRigidForce * k_size)) continue;
        ++kept;
    }
    return kept;
}

bool energy_within_rounding(long double energy, long double bound) {
    constexpr double u = std::numeric_limits<double>::epsilon() / 2;
    return !(energy > 0.0L) || energy <= u * bound;
}

namespace {

// The element loop's scatter replaced by each element's share of every
// motion's energy d_e^T K_e d_e and stiffness scale max |K_e| |d_e|^2.
class EnergySums {
public:
    struct Data {
        const std::vector<const double*>* motions = nullptr;
        std::vector<MotionEnergy>* sums = nullptr;
        double rotation_scale = 1.0;
        std::int32_t rotation_first = 0, rotation_end = 0;
    };
    explicit EnergySums(const Data* data) : data_(data) {}

    void add_element(const double* blocks, const double*, const std::int32_t* unknowns, int m) const {
        const int n = 3 * m;
        const std::size_t nn = static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
        frame::guarded_resize(k_, nn);
        frame::guarded_resize(k_abs_, nn);
        element_full_matrix(blocks, m, k_.data(), k_abs_.data());
        const double k_max = *std::max_element(k_abs_.begin(), k_abs_.begin() + static_cast<std::ptrdiff_t>(nn));
        if (!(k_max > 0.0)) return;
        double q[6][kElementDofs];
        const int kept = element_rigid_directions(blocks, k_.data(), m, q);
        double d[kElementDofs], y[kElementDofs];
        for (std::size_t j = 0; j < data_->motions->size(); ++j) {
            const double* x = (*data_->motions)[j];
            double x2 = 0.0;
            for (int p = 0; p < m; ++p) {
                const std::int32_t row = unknowns[p];
                const double f =
                    row >= data_->rotation_first && row < data_->rotation_end ? data_->rotation_scale : 1.0;
                for (int a = 0; a < 3; ++a) {
                    d[3 * p + a] = f * x[3 * static_cast<std::size_t>(row) + a];
                    x2 += d[3 * p + a] * d[3 * p + a];
                }
            }
            for (int r = 0; r < kept; ++r) {
                double c = 0.0;
                for (int i = 0; i < n; ++i) c += q[r][i] * d[i];
                for (int i = 0; i < n; ++i) d[i] -= c * q[r][i];
            }
            cblas_dgemv(CblasColMajor, CblasNoTrans, n, n, 1.0, k_.data(), n, d, 1, 0.0, y, 1);
            double energy = 0.0, d2 = 0.0;
            for (int i = 0; i < n; ++i) {
                energy += d[i] * y[i];
                d2 += d[i] * d[i];
            }
            MotionEnergy& s = (*data_->sums)[j];
            s.energy += energy;
            s.stiffness_scale += k_max * d2;
            s.motion_scale += k_max * x2;
            s.energy_stiffness += k_max * std::fabs(energy);
            s.energy_magnitude += std::fabs(energy);
            s.motion_length += x2;
        }
    }

private:
    const Data* data_;
    mutable std::vector<double> k_, k_abs_;
};

// The structural element terms with the scatter replaced by `EnergySums`;
// nothing the terms add beyond the scatter (continuity rows, moments) is
// done again.
class EnergyTerms : public StructuralTerms {
public:
    using System = EnergySums;
    explicit EnergyTerms(const EnergySums::Data* data) : sums_(data) {}
    const System& system() const { return sums_; }
    void finish(const std::uint32_t*, int, Workspace&) { elem_state().gradient = nullptr; }
    void unbind() {
        ElementState& st = elem_state();
        st.gradient = nullptr;
        st.matrix = nullptr;
        st.loads = nullptr;
    }

private:
    EnergySums sums_;
};

}  // namespace

std::vector<MotionEnergy> motion_energies(const std::vector<const double*>& motions, double rotation_scale,
                                          std::int32_t rotation_first, std::int32_t rotation_end) {
    std::vector<MotionEnergy> sums(motions.size());
    if (motions.empty()) return sums;
    EnergySums::Data data{&motions, &sums, rotation_scale, rotation_first, rotation_end};
    // The element loop moves the progress bar: it is kept where it was.
    const double at = frame::progress_get_fraction();
    EnergyTerms terms(&data);
    assemble_elements(terms);
    frame::progress_set_fraction(at);
    return sums;
}

}  // namespace elements
