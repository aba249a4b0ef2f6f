// What the frequency solver's two sides share: the search (`eigen.cpp`:
// the factor, the mass operators, the mode-by-mode minimisation) and the
// supports (`supports.cpp`: the held directions, the bodies' rigid motions
// and rigid-body modes; `mountings.cpp`: the mounting check, the stiffness
// product taken apart at a mounting's rigid motions and the balancing of
// the preconditioner; `grounding.cpp`: the springs to ground of a free or
// grounded body's factor). Internal to freqsolve.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "freqsolve/freqsolve.h"
#include "solver/elements/assembly.h"
#include "solver/elements/rigid_modes.h"
#include "solver/frame/loader_util.h"
#include "solver/frame/model.h"
#include "solver/sparse/state.h"
#include "solver/sparse/system.h"

namespace freqsolve {

using Vec = std::vector<double>;

inline std::int32_t k11_rows() { return sparse::g_sparse.k11.n; }
inline std::int32_t system_rows() { return sparse::g_sparse.k11.n + sparse::g_sparse.k22.n; }
inline std::int32_t corner_rows() { return frame::model.corner_count; }
// A second-order run searches over all system rows: the k11 rows and the
// massless midside rows.
inline bool second_order_search() { return sparse::g_sparse.order == 2 && sparse::g_sparse.k22.n > 0; }

inline Vec make_vec(std::int32_t rows) {
    Vec v;
    frame::guarded_assign(v, 3 * static_cast<std::size_t>(rows), 0.0);
    return v;
}

inline double dot(const double* a, const double* b, std::int32_t rows) {
    double s = 0.0;
    for (std::size_t k = 0; k < 3 * static_cast<std::size_t>(rows); ++k) s += a[k] * b[k];
    return s;
}

// The search's side (`eigen.cpp`).
// Stores x (all system rows) as a found mode with eigenvalue `lambda`.
void store_mode(const double* x, double lambda);
// Multiplies the rotation rows of x by s.
void scale_rotation_rows(double* x, double s);
// x^T |K| x over the whole system (`eigen.cpp`).
double magnitude_energy(const double* x);
// The largest ratio of a k11 row's stiffness to its mass.
double highest_quotient_scale();

// The supports' side.
// Free rigid directions of one body's tracker, translation-like ones first
// (`supports.cpp`).
int rigid_basis(const elements::RigidModeBasis& b, double (*dirs)[6]);
// The rigid motion of body `body` along direction (t, w), into x.
void rigid_motion(std::size_t body, const double* dir, double* x);
// The share of the total mass a rigid motion of the body moves through the
// rounding of its coordinates alone.
double rigid_massless_share(std::size_t body);

// A body on springs to ground, as the stiffness product takes it apart
// (`stiffness_product`): its k11 rows, and on them its free rigid motions
// z (mass-orthonormal, no held part).
struct MountedBody {
    std::vector<std::int32_t> rows;
    std::vector<Vec> motions;  // 3 entries per row of `rows`
    // A mounting within the rounding that a factor of K meets on the body's
    // rigid motions: the factors are grounded on the body's free rigid
    // motions (`grounding_springs`) and the search's preconditioner is
    // balanced on its mounting's motions (`balanced_apply`): those motions
    // W (confined, mass-orthonormal), K W = K_g W on the places of `rows`
    // where springs act (`spring_at`), and (W^T K W)^-1.
    bool grounded = false;
    std::vector<Vec> coarse, coarse_k;
    std::vector<std::size_t> spring_at;
    double coarse_inverse[6][6] = {};
    // The highest eigenvalue of W^T K W: with W mass-orthonormal, a bound
    // from above on the mounting's eigenvalues.
    double coarse_highest = 0.0;
    // The eigenvalues of W^T K W, ascending: the mounting's eigenvalues to
    // a share of the order of their ratio to the body's elastic ones.
    std::vector<double> ritz;
};
extern std::vector<MountedBody> mounted_bodies;

// y += K_g x (`mountings.cpp`).
void grounded_product_add(double* y, const double* x);
// y = K x over all rows, taken apart at the mountings' rigid motions.
void stiffness_product(double* y, const double* x);
// Whether any mounting is balanced (`balanced_apply`).
bool balanced_mountings();
// The two halves of `balanced_apply` around the factor's solve: the
// right-hand side r less K W E^-1 W^T r (a work vector of the mountings'),
// and z's correction on the mountings' motions.
const double* balance_right_hand_side(const double* r);
void balance_correct(double* z);

// z = P^-1 r with the balancing of every grounded mounting (`MountedBody`),
// F^-1 the factor's solve (`solve`): with W the mounting's motions and
// E = W^T K W, P^-1 r = W E^-1 W^T r + (I - W E^-1 (K W)^T) F^-1
// (r - K W E^-1 W^T r). Exact on the mounting's motions, whatever the factor
// holds there (its grounding springs, the rounding of the body's
// stiffness), and F^-1 on what is K-orthogonal to them, where the grounded
// factor solves K itself up to a rigid motion, which the balancing takes
// out: P^-1 stands for K^-1 on the search's space. Symmetric for any
// symmetric F.
template <class Solve>
void balanced_apply(double* z, const double* r, Solve solve) {
    if (!balanced_mountings()) {
        solve(z, r);
        return;
    }
    solve(z, balance_right_hand_side(r));
    balance_correct(z);
}

// Refuses a model of one body on springs whose stored modes leave its
// mounting's Ritz values (`mountings.cpp`).
void eigen_check_mounting_modes();
// Whether the springs to ground hold x (a full vector of the system's
// rows): their energy on it, against its mass, above a share of the lowest
// Ritz value of the mountings (true where none is balanced). A motion that
// they do not hold is no mode of a mounting.
bool held_by_springs(const double* x);

// Springs to ground that hold the model's free rigid-body motions, body by
// body, and the grounded mountings' free rigid motions (`grounding.cpp`),
// and whether the model's supports leave a mechanism that the factor meets
// (`held_mechanism`): a body that its supports or springs hold against
// every rigid motion has nodes with directions without stiffness, whose
// motions beyond them the factor meets too (a chain of bars pinned at one
// end), or the held space holds motions of several rotation rows without
// mass or energy (`HeldSpace::massless_mechanism`). Its factor takes the
// diagonal increment of a free model then.
struct GroundingSprings {
    std::vector<sparse::GroundSpring> springs;
    bool held_mechanism = false;
};
GroundingSprings grounding_springs();
// Before the mounting check: the rows of a body with stiffness that have
// none (a node's rotations that its members all release, turning a rotary
// inertia) and whose directions the springs on the body's rigid motions do
// not all hold, into the held space (`HeldSpace::stiffless_rows`): a
// mechanism with mass, held in the factor only by the springs of its
// directions without stiffness, at a rounding's share of the stiffness.
// Their spin is a zero mode of its own, to which every other mode is
// mass-orthogonal, so that no other mode moves them.
void find_stiffless_rows();
// The share of x's mass beyond the spins of the rows of
// `HeldSpace::stiffless_rows` and the rigid-body modes (`mountings.cpp`):
// within rounding of 0 for a zero mode those spins make, 1 where there are
// no such rows.
double share_beyond_stiffless_spins(const double* x);

// The diagonal increment of a free model's factor (`after_fill_increment`),
// which the mounting check reads too: a share of the smallest xx, yy, zz
// entry of the n diagonal blocks (`entry(i, t)`, t the packed place) over
// the entries above the rounding of their block's trace. A direction
// without stiffness (a node of a straight chain of bars across it, of a net
// of bars across its plane) has its own spring (`grounding_springs`), and an
// increment of its zero would leave the mechanisms beyond it without one,
// and the factor singular. A block without any stiffness makes that entry 0:
// where the factor met a mechanism (`mechanism_met`), or a row without
// stiffness moves as a mechanism with mass (`stiffless_block`), the share is
// of the smallest entry with stiffness instead, since the factor would be
// singular along that spin up to its springs' rounding and the search's
// residual unchecked. A block without stiffness that the springs hold (the
// rotations of a free mass) still leaves the increment 0.
template <class Entry>
double diagonal_increment(std::int32_t n, Entry entry, bool mechanism_met, bool stiffless_block) {
    constexpr double kRounding = elements::kStifflessShare;
    double m = 0.0, m_stiff = 0.0;
    bool first = true;
    for (std::int32_t i = 0; i < n; ++i) {
        const double trace = entry(i, 0) + entry(i, 3) + entry(i, 5);
        for (int t : {0, 3, 5}) {
            const double v = entry(i, t);
            if (trace > 0.0 && !(v > kRounding * trace)) continue;
            if (first || v < m) m = v;
            first = false;
            if (v > 0.0 && (m_stiff == 0.0 || v < m_stiff)) m_stiff = v;
        }
    }
    if ((mechanism_met || stiffless_block) && !(m > 0.0)) m = m_stiff;
    return m * 2.384185791015625e-05;
}

}  // namespace freqsolve
