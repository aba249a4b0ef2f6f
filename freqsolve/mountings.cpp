// The mounting check of the frequency solver: a body held by springs to
// ground whose stiffness cannot resolve its modes on them is refused; one
// whose mounting its stiffness leaves free of force is taken apart at its
// free rigid motions in every stiffness product, and one whose mounting a
// factor of K cannot read has the search's preconditioner balanced on it.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "freqsolve/freqsolve.h"
#include "freqsolve/supports.h"
#include "solver/elements/assembly.h"
#include "solver/elements/rigid_modes.h"
#include "solver/frame/diaglog.h"
#include "solver/frame/loader_util.h"
#include "solver/frame/model.h"
#include "solver/sparse/block_eigen.h"
#include "solver/sparse/products.h"
#include "solver/sparse/state.h"
#include "solver/sparse/system.h"

namespace freqsolve {

std::vector<MountedBody> mounted_bodies;

namespace {

// The unit rounding of double precision.
constexpr double kUnitRounding = std::numeric_limits<double>::epsilon() / 2;

// Work vectors of the split product: x less its rigid parts, and those
// parts; and of the balanced preconditioner (`balanced_apply`).
Vec split_strain, split_rigid, balance_work;

}  // namespace

namespace {

// y += the product of the blocks of `freq.grounded` with x, each block as
// k11 holds it: every block, or the springs to ground alone (without the
// placeholder stiffnesses of directions held at zero).
void add_grounded_blocks(double* y, const double* x, bool springs_only) {
    const std::int32_t n = system_rows(), C = corner_rows();
    const double s = freq.rotation_scale;
    for (const GroundedBlock& g : freq.grounded) {
        if (springs_only && g.scaled) continue;
        if (g.row < 0 || g.col < 0 || g.row >= n || g.col >= n) continue;
        const double f = g.scaled ? 1.0 : (g.row >= C ? s : 1.0) * (g.col >= C ? s : 1.0);
        const double* xr = x + 3 * static_cast<std::size_t>(g.row);
        const double* xc = x + 3 * static_cast<std::size_t>(g.col);
        double* yr = y + 3 * static_cast<std::size_t>(g.row);
        double* yc = y + 3 * static_cast<std::size_t>(g.col);
        for (int p = 0; p < 3; ++p)
            for (int q = 0; q < 3; ++q) {
                yr[p] += f * g.block[3 * p + q] * xc[q];
                if (g.row != g.col) yc[q] += f * g.block[3 * p + q] * xr[p];
            }
    }
}

}  // namespace

// y += K_g x, K_g the springs to ground and the placeholder stiffnesses
// (`freq.grounded`), each block as k11 holds it.
void grounded_product_add(double* y, const double* x) { add_grounded_blocks(y, x, false); }

namespace {

// A mounting's mode lies within this share of its Ritz value (with the
// share that the body's own elasticity adds, `eigen_check_mounting_modes`).
constexpr double kMountingAgreement = 2e-4;

// The lowest Ritz value of the mountings balanced (0: none).
double lowest_mounting_ritz() {
    double lowest = 0.0;
    for (const MountedBody& b : mounted_bodies)
        for (double r : b.ritz)
            if (r > 0.0 && (lowest == 0.0 || r < lowest)) lowest = r;
    return lowest;
}

}  // namespace

bool held_by_springs(const double* x) {
    const double lowest = lowest_mounting_ritz();
    if (!(lowest > 0.0)) return true;
    Vec y(x, x + 3 * static_cast<std::size_t>(system_rows()));
    Vec force = make_vec(system_rows());
    add_grounded_blocks(force.data(), y.data(), true);
    const double mass = mass_inner_product(y.data(), y.data());
    return !(mass > 0.0) || dot(y.data(), force.data(), system_rows()) > kMountingAgreement * lowest * mass;
}

// y = K x over all rows of the system (natural order). On a body held by
// springs to ground (`mounted_bodies`) x is taken apart first: x = d + P x,
// P x = Z Z^T M x its share along the body's free rigid motions Z, and
// K x = K d + K_g P x, since the body's own stiffness leaves a rigid motion
// without force. The product of the assembled K with P x is a sum of large
// terms that cancel, rounded at the scale of the body's stiffest terms: on
// a body whose springs are many orders softer than the body that rounding
// is a share of the mounting's quotients (3e-4 and more), while K d is
// rounded at the scale of d, the body's deformation, and K_g P x at that of
// the springs. The rounding in forming P x itself moves K x only along
// deformations, which the quotients of the mounting's modes meet squared.
void stiffness_product(double* y, const double* x) {
    if (mounted_bodies.empty()) {
        sparse::matvec_system(y, x);
        return;
    }
    const std::size_t len = 3 * static_cast<std::size_t>(system_rows());
    if (split_strain.size() != len) {
        split_strain = make_vec(system_rows());
        split_rigid = make_vec(system_rows());
    }
    std::copy(x, x + len, split_strain.begin());
    for (const MountedBody& b : mounted_bodies) {
        const std::size_t k = b.motions.size();
        double c[6] = {};
        const std::int32_t C = corner_rows();
        for (std::size_t i = 0; i < b.rows.size(); ++i) {
            const std::int32_t row = b.rows[i];
            const double* xr = x + 3 * static_cast<std::size_t>(row);
            double mx[3] = {0, 0, 0};
            if (row < C) {
                const double m = freq.node_mass[static_cast<std::size_t>(row)];
                for (int t = 0; t < 3; ++t) mx[t] = m * xr[t];
            } else {
                sparse::blk::sym_mul_add<3>(&freq.inertia[6 * static_cast<std::size_t>(row - C)], xr, mx);
            }
            for (std::size_t a = 0; a < k; ++a) {
                const double* z = &b.motions[a][3 * i];
                c[a] += z[0] * mx[0] + z[1] * mx[1] + z[2] * mx[2];
            }
        }
        for (std::size_t i = 0; i < b.rows.size(); ++i) {
            const std::size_t at = 3 * static_cast<std::size_t>(b.rows[i]);
            for (int t = 0; t < 3; ++t) {
                double v = 0.0;
                for (std::size_t a = 0; a < k; ++a) v += c[a] * b.motions[a][3 * i + static_cast<std::size_t>(t)];
                split_rigid[at + static_cast<std::size_t>(t)] = v;
                split_strain[at + static_cast<std::size_t>(t)] = x[at + static_cast<std::size_t>(t)] - v;
            }
        }
    }
    sparse::matvec_system(y, split_strain.data());
    grounded_product_add(y, split_rigid.data());
}

namespace {

// The lowest and highest eigenvalues of the symmetric S (order n <= 6).
std::pair<double, double> eigenvalue_range(double S[6][6], int n) {
    double A[6][6], V[6][6];
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) A[i][j] = S[i][j];
    sparse::blk::symmetric_eigen(A, n, V);
    double lowest = A[0][0], highest = A[0][0];
    for (int i = 1; i < n; ++i) {
        lowest = std::min(lowest, A[i][i]);
        highest = std::max(highest, A[i][i]);
    }
    return {lowest, highest};
}

// The largest share of a mounting's lowest eigenvalue that the rounding the
// stiffness product has on the body's rigid motions (`rigid_rounding`) may
// take. Measured on the product of the whole assembled stiffness, a braced
// tower of bars on springs 1e-10 as stiff as its bars, at 1/36000 of its
// mounting, gave every mounting frequency within 7e-5, and four bars on
// springs 1e-12 as stiff, at 1/50000, within 1e-4 of the dense solution; a
// block of tetrahedra at 1/1900 of its mounting ended unresolved. The
// product taken apart at the rigid motions (`stiffness_product`) has a
// rounding some 1e-15 of that one's on them, so that this rule refuses a
// mounting only where the body's stiffness does not leave its rigid
// motions free (and the product is not taken apart) or the springs are
// that soft against the rounding of their own terms.
constexpr double kMountingRounding = 1e-4;

// A body's rigid motions that no support holds (free of every held
// direction, within the model kind's own motions), mass-orthonormal: the
// eigenvectors of their mass matrix. The stiffness of the body leaves them
// without force; the product of the assembled stiffness with them is the
// rounding of the assembled terms and of the product, which moves the
// quotient of every motion near them (`rigid_rounding`).
std::vector<Vec> free_rigid_motions(std::size_t body) {
    const std::int32_t n = system_rows();
    elements::RigidModeBasis kind;
    elements::rigid_modes_init_kind(kind, frame::model.model_kind, 0, nullptr);
    double dirs[6][6];
    const int count = rigid_basis(kind, dirs);
    std::vector<Vec> z;
    double largest = 0.0;
    for (int d = 0; d < count; ++d) {
        z.push_back(make_vec(n));
        rigid_motion(body, dirs[d], z.back().data());
        largest = std::max(largest, dot(z.back().data(), z.back().data(), n));
    }
    // The combinations without a held part: the eigenvectors of the held
    // parts' Gram matrix whose eigenvalue is rounding. A row's held axes are
    // orthonormal: the held parts' products are those of the components
    // along them.
    // The held midside rows count as well: a rigid motion that a tied
    // midside hold stops has a held part there (`rigid_motion`).
    double G[6][6] = {}, V[6][6];
    std::vector<HeldRow> held = freq.held_space.held();
    held.insert(held.end(), freq.held_space.midside().begin(), freq.held_space.midside().end());
    for (const HeldRow& h : held)
        for (int e = 0; e < h.count; ++e) {
            double c[6] = {};
            for (int a = 0; a < count; ++a) {
                const double* v = &z[static_cast<std::size_t>(a)][3 * static_cast<std::size_t>(h.row)];
                c[a] = v[0] * h.axis[e][0] + v[1] * h.axis[e][1] + v[2] * h.axis[e][2];
            }
            for (int a = 0; a < count; ++a)
                for (int b = 0; b < count; ++b) G[a][b] += c[a] * c[b];
        }
    double trace = 0.0;
    for (int a = 0; a < count; ++a) trace += G[a][a];
    sparse::blk::symmetric_eigen(G, count, V);
    std::vector<Vec> unheld;
    for (int e = 0; e < count; ++e) {
        // Zero to the rounding of the eigenvalues (some u times the trace):
        // a held part of at most 1e-7 of the motion.
        if (!(std::fabs(G[e][e]) <= 1e-14 * std::max(trace, 1e-7 * largest))) continue;
        Vec x = make_vec(n);
        for (int a = 0; a < count; ++a)
            for (std::size_t k = 0; k < x.size(); ++k) x[k] += V[a][e] * z[static_cast<std::size_t>(a)][k];
        freq.held_space.project(x.data());
        unheld.push_back(std::move(x));
    }
    // Made mass-orthonormal through the eigenvectors of their mass matrix.
    // A combination with no more mass than the rounding of the coordinates
    // gives it (a chain of beams turning about its own line) is dropped, as
    // the rigid-body modes drop it: made of unit mass, its rounding would
    // stand for the whole body's. Taken one by one instead, such a turn
    // would ride on the turns with mass with an arbitrary share.
    const int u = static_cast<int>(unheld.size());
    double Mu[6][6] = {}, W[6][6];
    for (int i = 0; i < u; ++i)
        for (int j = 0; j <= i; ++j)
            Mu[i][j] = Mu[j][i] =
                mass_inner_product(unheld[static_cast<std::size_t>(i)].data(), unheld[static_cast<std::size_t>(j)].data());
    sparse::blk::symmetric_eigen(Mu, u, W);
    double heaviest = 0.0;
    for (int e = 0; e < u; ++e) heaviest = std::max(heaviest, Mu[e][e]);
    const double massless = rigid_massless_share(body);
    std::vector<Vec> free_motions;
    for (int e = 0; e < u; ++e) {
        const double m = Mu[e][e];
        if (!(m > massless * static_cast<double>(freq.total_mass)) || !(m > 1e-12 * heaviest)) continue;
        Vec x = make_vec(n);
        for (int i = 0; i < u; ++i)
            for (std::size_t k = 0; k < x.size(); ++k) x[k] += W[i][e] * unheld[static_cast<std::size_t>(i)][k];
        for (double& v : x) v /= std::sqrt(m);
        free_motions.push_back(std::move(x));
    }
    unheld.clear();
    z.clear();
    return free_motions;
}

// The rounding that the stiffness product has on a body's free rigid
// motions z (`free_rigid_motions`), as an eigenvalue (the motions have unit
// mass): the root mean square of the entries z_a . (K - K_g) z_b, each K z
// as the search forms it (`stiffness_product`), K_g the springs to ground
// and the placeholder stiffnesses (`freq.grounded`); exactly zero, and the
// same for any such set of motions. Formed with the whole assembled
// stiffness, it lay 7 to 20 times below the bound u x^T |K| x / x^T M x on
// blocks, plates of bricks and wedges 50 and 200 times thinner than wide
// and towers of bars, which counts every term at its largest rounding.
double rigid_rounding(const std::vector<Vec>& free_motions) {
    const std::int32_t n = system_rows();
    double sum = 0.0;
    Vec Kx = make_vec(n), minus = make_vec(n);
    for (const Vec& x : free_motions) {
        stiffness_product(Kx.data(), x.data());
        for (std::size_t k = 0; k < x.size(); ++k) minus[k] = -x[k];
        grounded_product_add(Kx.data(), minus.data());
        freq.held_space.project(Kx.data());
        for (const Vec& y : free_motions) {
            const double e = dot(y.data(), Kx.data(), n);
            sum += e * e;
        }
    }
    return free_motions.empty() ? 0.0 : std::sqrt(sum) / static_cast<double>(free_motions.size());
}

// Whether a support holds a row of body `body` (a midside row's hold
// included).
bool body_supported(std::size_t body) {
    auto in_body = [&](const HeldRow& h) {
        return h.row >= 0 && static_cast<std::size_t>(h.row) < freq.held_space.row_body().size() &&
               freq.held_space.row_body()[static_cast<std::size_t>(h.row)] == static_cast<std::int32_t>(body);
    };
    for (const HeldRow& h : freq.held_space.held())
        if (in_body(h)) return true;
    for (const HeldRow& h : freq.held_space.midside())
        if (in_body(h)) return true;
    return false;
}

// Whether a spring to ground acts on a row of body `body`.
bool body_sprung(std::size_t body) {
    for (const GroundedBlock& g : freq.grounded)
        if (!g.scaled && g.row >= 0 && static_cast<std::size_t>(g.row) < freq.held_space.row_body().size() &&
            freq.held_space.row_body()[static_cast<std::size_t>(g.row)] == static_cast<std::int32_t>(body))
            return true;
    return false;
}

// Takes body `body` apart in every later stiffness product
// (`stiffness_product`) at its free rigid motions, where springs to ground
// hold some of them.
bool split_at_rigid_motions(std::size_t body, const std::vector<Vec>& free_motions) {
    if (free_motions.empty() || free_motions.size() > 6) return false;
    MountedBody b;
    for (std::int32_t r = 0; r < k11_rows() && static_cast<std::size_t>(r) < freq.held_space.row_body().size(); ++r)
        if (freq.held_space.row_body()[static_cast<std::size_t>(r)] == static_cast<std::int32_t>(body))
            b.rows.push_back(r);
    bool sprung = false;
    for (const GroundedBlock& g : freq.grounded)
        if (!g.scaled && std::binary_search(b.rows.begin(), b.rows.end(), g.row)) sprung = true;
    if (!sprung || b.rows.empty()) return false;
    for (const Vec& z : free_motions) {
        Vec on_rows;
        frame::guarded_assign(on_rows, 3 * b.rows.size(), 0.0);
        for (std::size_t i = 0; i < b.rows.size(); ++i)
            for (std::size_t t = 0; t < 3; ++t) on_rows[3 * i + t] = z[3 * static_cast<std::size_t>(b.rows[i]) + t];
        b.motions.push_back(std::move(on_rows));
    }
    mounted_bodies.push_back(std::move(b));
    return true;
}

// Takes from x, one after the other, its mass-weighted share along each of
// the mass-orthonormal `basis`.
void mass_orthogonalize(double* x, const std::vector<Vec>& basis) {
    for (const Vec& y : basis) {
        const double c = mass_inner_product(x, y.data());
        for (std::size_t q = 0; q < y.size(); ++q) x[q] -= c * y[q];
    }
}

// Keeps x still on the rows of `stiffless_rows` and mass-orthogonal to
// `still_modes`.
void off_stiffless_spins(double* x, const std::vector<Vec>& still_modes) {
    for (std::int32_t r : freq.held_space.stiffless_rows())
        for (std::size_t t = 0; t < 3; ++t) x[3 * static_cast<std::size_t>(r) + t] = 0.0;
    mass_orthogonalize(x, still_modes);
}

// The rigid-body modes still on the rows of `stiffless_rows`,
// mass-orthonormal (none without such rows): with those rows' spins they
// span the same motions as the rigid-body modes with them.
std::vector<Vec> still_rigid_modes() {
    std::vector<Vec> still_modes;
    if (freq.held_space.stiffless_rows().empty()) return still_modes;
    const std::size_t len = 3 * static_cast<std::size_t>(system_rows());
    for (std::size_t j = 0;
         j < freq.modes.size() && j < static_cast<std::size_t>(std::max(freq.held_space.rigid_mode_count(), 0)); ++j) {
        Vec y = freq.modes[j].x;
        y.resize(len, 0.0);
        const double m0 = mass_inner_product(y.data(), y.data());
        off_stiffless_spins(y.data(), still_modes);
        const double m = mass_inner_product(y.data(), y.data());
        if (!(m > 1e-12 * m0)) continue;
        for (double& v : y) v /= std::sqrt(m);
        still_modes.push_back(std::move(y));
    }
    return still_modes;
}

// The balancing of body `b`'s mounting (`MountedBody::grounded`): its free
// rigid motions confined (held directions and the stored rigid-body modes
// taken out) and made mass-orthonormal, those that are left (the motions
// the springs hold), their products with K (K_g W, on the body's rows) and
// the inverse of W^T K W. False when that
// matrix is not positive: the springs' own terms leave a motion without
// stiffness.
bool set_up_balancing(MountedBody& b) {
    const std::int32_t n = system_rows();
    // A row without stiffness that spins as a mechanism with mass
    // (`stiffless_rows`) has that spin as a zero mode of its own, and every
    // mode of the mounting is mass-orthogonal to it and to the rigid-body
    // modes, so it stays still: a rigid motion's turn of it would add its
    // inertia to the motion's mass, no force, and set the Ritz values below
    // the mounting's modes. The motions are kept free of those rows and
    // mass-orthogonal to the rigid-body modes without them.
    const std::vector<Vec> still_modes = still_rigid_modes();
    std::vector<Vec> w;
    for (const Vec& on_rows : b.motions) {
        Vec x = make_vec(n);
        for (std::size_t i = 0; i < b.rows.size(); ++i)
            for (std::size_t t = 0; t < 3; ++t) x[3 * static_cast<std::size_t>(b.rows[i]) + t] = on_rows[3 * i + t];
        off_stiffless_spins(x.data(), {});
        const double m0 = mass_inner_product(x.data(), x.data());
        freq.held_space.project(x.data());
        deflate(x.data());
        if (!freq.held_space.stiffless_rows().empty()) off_stiffless_spins(x.data(), still_modes);
        mass_orthogonalize(x.data(), w);
        const double m = mass_inner_product(x.data(), x.data());
        // A free rigid motion, deflated as a rigid-body mode.
        if (!(m > 1e-6 * m0)) continue;
        for (double& v : x) v /= std::sqrt(m);
        w.push_back(std::move(x));
    }
    const int k = static_cast<int>(w.size());
    b.coarse.clear();
    b.coarse_k.clear();
    if (k == 0) return true;
    double E[6][6] = {}, V[6][6];
    // K w = K_g w: the body's stiffness leaves w without force. Formed as a
    // product of K, it would carry the rounding of K applied to the rounding
    // of w's rigid part, of the order u |K| |w|, far above the springs'
    // forces.
    std::vector<Vec> kw;
    for (int i = 0; i < k; ++i) {
        kw.push_back(make_vec(n));
        grounded_product_add(kw.back().data(), w[static_cast<std::size_t>(i)].data());
    }
    b.spring_at.clear();
    for (std::size_t r = 0; r < b.rows.size(); ++r) {
        bool acts = false;
        for (const Vec& y : kw)
            for (std::size_t t = 0; t < 3; ++t) acts = acts || y[3 * static_cast<std::size_t>(b.rows[r]) + t] != 0.0;
        if (acts) b.spring_at.push_back(r);
    }
    for (int i = 0; i < k; ++i) {
        Vec on_rows, k_at_springs;
        frame::guarded_assign(on_rows, 3 * b.rows.size(), 0.0);
        frame::guarded_assign(k_at_springs, 3 * b.spring_at.size(), 0.0);
        for (std::size_t r = 0; r < b.rows.size(); ++r)
            for (std::size_t t = 0; t < 3; ++t)
                on_rows[3 * r + t] = w[static_cast<std::size_t>(i)][3 * static_cast<std::size_t>(b.rows[r]) + t];
        for (std::size_t q = 0; q < b.spring_at.size(); ++q)
            for (std::size_t t = 0; t < 3; ++t)
                k_at_springs[3 * q + t] = kw[static_cast<std::size_t>(i)][3 * static_cast<std::size_t>(b.rows[b.spring_at[q]]) + t];
        b.coarse.push_back(std::move(on_rows));
        b.coarse_k.push_back(std::move(k_at_springs));
    }
    for (int i = 0; i < k; ++i)
        for (int j = 0; j < k; ++j) {
            double e = 0.0;
            for (std::size_t q = 0; q < b.spring_at.size(); ++q)
                for (std::size_t t = 0; t < 3; ++t) {
                    const std::size_t at = 3 * b.spring_at[q] + t;
                    e += b.coarse[static_cast<std::size_t>(i)][at] * b.coarse_k[static_cast<std::size_t>(j)][3 * q + t] +
                         b.coarse[static_cast<std::size_t>(j)][at] * b.coarse_k[static_cast<std::size_t>(i)][3 * q + t];
                }
            E[i][j] = 0.5 * e;
        }
    sparse::blk::symmetric_eigen(E, k, V);
    for (int e = 0; e < k; ++e) frame::info_log("Mounting balanced: stiffness %g of its motion %d\n", E[e][e], e + 1);
    b.ritz.clear();
    for (int e = 0; e < k; ++e) {
        b.coarse_highest = std::max(b.coarse_highest, E[e][e]);
        b.ritz.push_back(E[e][e]);
    }
    std::sort(b.ritz.begin(), b.ritz.end());
    for (int e = 0; e < k; ++e)
        if (!(E[e][e] > 0.0)) return false;
    for (int i = 0; i < k; ++i)
        for (int j = 0; j < k; ++j) {
            double v = 0.0;
            for (int e = 0; e < k; ++e) v += V[i][e] * V[j][e] / E[e][e];
            b.coarse_inverse[i][j] = v;
        }
    return true;
}

}  // namespace

// Whether any mounting is balanced (`balanced_apply`).
bool balanced_mountings() {
    for (const MountedBody& b : mounted_bodies)
        if (b.grounded && !b.coarse.empty()) return true;
    return false;
}

namespace {

// The right-hand side of the factor's solve in `balanced_apply`, r less
// K W E^-1 W^T r, with each mounting's coefficients E^-1 W^T r kept for
// `balance_correct`.
std::vector<std::array<double, 6>> balance_coefficients;

}  // namespace

const double* balance_right_hand_side(const double* r) {
    const std::size_t len = 3 * static_cast<std::size_t>(system_rows());
    if (balance_work.size() != len) balance_work = make_vec(system_rows());
    Vec& t = balance_work;
    std::copy(r, r + len, t.begin());
    std::vector<std::array<double, 6>>& a = balance_coefficients;
    a.assign(mounted_bodies.size(), std::array<double, 6>{});
    for (std::size_t bi = 0; bi < mounted_bodies.size(); ++bi) {
        const MountedBody& b = mounted_bodies[bi];
        if (!b.grounded || b.coarse.empty()) continue;
        const std::size_t k = b.coarse.size();
        double wr[6] = {};
        for (std::size_t i = 0; i < b.rows.size(); ++i)
            for (std::size_t q = 0; q < 3; ++q) {
                const double v = r[3 * static_cast<std::size_t>(b.rows[i]) + q];
                for (std::size_t j = 0; j < k; ++j) wr[j] += b.coarse[j][3 * i + q] * v;
            }
        for (std::size_t i = 0; i < k; ++i) {
            a[bi][i] = 0.0;
            for (std::size_t j = 0; j < k; ++j) a[bi][i] += b.coarse_inverse[i][j] * wr[j];
        }
        for (std::size_t i = 0; i < b.spring_at.size(); ++i)
            for (std::size_t q = 0; q < 3; ++q) {
                double v = 0.0;
                for (std::size_t j = 0; j < k; ++j) v += b.coarse_k[j][3 * i + q] * a[bi][j];
                t[3 * static_cast<std::size_t>(b.rows[b.spring_at[i]]) + q] -= v;
            }
    }
    return t.data();
}

void balance_correct(double* z) {
    const std::vector<std::array<double, 6>>& a = balance_coefficients;
    for (std::size_t bi = 0; bi < mounted_bodies.size(); ++bi) {
        const MountedBody& b = mounted_bodies[bi];
        if (!b.grounded || b.coarse.empty()) continue;
        const std::size_t k = b.coarse.size();
        double kz[6] = {};
        for (std::size_t i = 0; i < b.spring_at.size(); ++i)
            for (std::size_t q = 0; q < 3; ++q) {
                const double v = z[3 * static_cast<std::size_t>(b.rows[b.spring_at[i]]) + q];
                for (std::size_t j = 0; j < k; ++j) kz[j] += b.coarse_k[j][3 * i + q] * v;
            }
        double c[6] = {};
        for (std::size_t i = 0; i < k; ++i) {
            c[i] = a[bi][i];
            for (std::size_t j = 0; j < k; ++j) c[i] -= b.coarse_inverse[i][j] * kz[j];
        }
        for (std::size_t i = 0; i < b.rows.size(); ++i)
            for (std::size_t q = 0; q < 3; ++q) {
                double v = 0.0;
                for (std::size_t j = 0; j < k; ++j) v += b.coarse[j][3 * i + q] * c[j];
                z[3 * static_cast<std::size_t>(b.rows[i]) + q] += v;
            }
    }
}

double share_beyond_stiffless_spins(const double* x) {
    if (freq.held_space.stiffless_rows().empty()) return 1.0;
    Vec y(x, x + 3 * static_cast<std::size_t>(system_rows()));
    off_stiffless_spins(y.data(), still_rigid_modes());
    return mass_inner_product(y.data(), y.data()) / mass_inner_product(x, x);
}

namespace {

// The energy that the diagonal increment of a free model's factor
// (`diagonal_increment`, on the stiffness's diagonal blocks) gives the
// largest of `motions` (0 for a model without rigid-body modes, whose
// factor has none).
double increment_energy(const std::vector<Vec>& motions) {
    if (freq.held_space.rigid_mode_count() <= 0) return 0.0;
    const sparse::BlockMatrixD& k11 = sparse::g_sparse.k11;
    const double increment = diagonal_increment(
        k11.n, [&](std::int32_t i, int t) { return k11.diag[6 * static_cast<std::size_t>(i) + static_cast<std::size_t>(t)]; },
        false, freq.held_space.stiffless_block());
    double largest = 0.0;
    for (const Vec& x : motions) largest = std::max(largest, dot(x.data(), x.data(), system_rows()));
    return increment * largest;
}

}  // namespace

// A body whose rigid motions springs to ground hold (alone, or with
// supports that leave some of them free): the modes of its mounting are
// those rigid motions on the springs, and their eigenvalues are what the
// stiffness gives the motions. Where that is within the rounding the
// assembled stiffness has on the body's rigid motions (springs many orders
// of magnitude softer than the body), the stiffness cannot resolve these
// modes: every quotient near them is rounding, and a search would stall or
// end on a frequency that rounding set. Such a model is refused, and the
// message says why.
void eigen_check_mountings() {
    constexpr double kEps = kUnitRounding;
    mounted_bodies.clear();
    std::vector<Vec> motions;
    Vec Kx = make_vec(system_rows());
    for (std::size_t body = 0; body < freq.held_space.bodies().size(); ++body) {
        const elements::RigidModeBasis& rb = freq.held_space.bodies()[body];
        // A body that no spring to ground holds has no mounting: where its
        // supports leave a motion without energy beyond its rigid-body modes
        // (a chain of bars swinging about its pin), that motion is a zero
        // mode of the search, not a mounting too soft to resolve.
        if (rb.rows <= 0 || !body_sprung(body)) continue;
        // The restrained directions, each as a motion of the body with mass
        // that leaves its held directions alone: those that the supports
        // restrain then strain the body at its held nodes, and only those
        // that the springs hold keep their rigid energy.
        // Where supports hold the body as well, the restrained directions
        // strain it at its held nodes, and where the supports leave a
        // mechanism (a chain of bars pinned at one end, on a spring at the
        // other) such a motion has no energy at all, though the springs
        // hold every rigid motion they reach: the mounting's motions are
        // then the rigid motions that the supports leave free, less the
        // rigid-body modes (those that no spring holds either).
        const bool supported = body_supported(body);
        const std::vector<Vec> unheld = supported ? free_rigid_motions(body) : std::vector<Vec>();
        motions.clear();
        double bound = 0.0;
        // Made mass-orthonormal: the held directions can leave fewer
        // independent motions than directions.
        for (int d = 0; d < (supported ? static_cast<int>(unheld.size()) : rb.rows) && d < 6; ++d) {
            Vec x = make_vec(system_rows());
            if (supported) {
                x = unheld[static_cast<std::size_t>(d)];
                orthogonalise_to_modes(x.data());
            } else {
                rigid_motion(body, rb.row[d], x.data());
            }
            freq.held_space.project(x.data());
            // A free motion of unit mass that the rigid-body modes take
            // (nearly) whole is one of them.
            const double m0 = supported ? 1e6 : mass_inner_product(x.data(), x.data());
            mass_orthogonalize(x.data(), motions);
            const double m = mass_inner_product(x.data(), x.data());
            if (!(m > 1e-16 * static_cast<double>(freq.total_mass)) || !(m > 1e-12 * m0)) continue;
            for (double& v : x) v /= std::sqrt(m);
            bound = std::max(bound, kEps * magnitude_energy(x.data()));
            motions.push_back(std::move(x));
        }
        const int k = static_cast<int>(motions.size());
        if (k == 0) continue;
        // The body's free rigid motions, and the rounding that the assembled
        // stiffness has on them as the double product forms it. Within the
        // bound u x^T |K| x that is rounding alone, the body's stiffness
        // holds none of them, and every later product takes the body apart
        // at them (`split_at_rigid_motions`); a stiffness that holds them
        // beyond it (a real stiffness of the rigid motion) is left whole.
        const std::vector<Vec> free = free_rigid_motions(body);
        const int free_motions = static_cast<int>(free.size());
        double free_bound = 0.0;
        for (const Vec& z : free) free_bound = std::max(free_bound, kEps * magnitude_energy(z.data()));
        const double whole_rounding = rigid_rounding(free);
        const bool split = whole_rounding <= free_bound && split_at_rigid_motions(body, free);
        double S[6][6] = {};
        for (int i = 0; i < k; ++i) {
            stiffness_product(Kx.data(), motions[static_cast<std::size_t>(i)].data());
            for (int j = 0; j < k; ++j)
                S[i][j] = dot(motions[static_cast<std::size_t>(j)].data(), Kx.data(), system_rows());
        }
        for (int i = 0; i < k; ++i)
            for (int j = 0; j < i; ++j) S[i][j] = S[j][i] = (S[i][j] + S[j][i]) / 2;
        const auto [lowest, highest] = eigenvalue_range(S, k);
        const double rounding = rigid_rounding(free);
        frame::info_log(
            "Restrained rigid motions of body %d: lowest quotient %g, rounding %g (whole product %g, bound %g, highest %g)\n",
            static_cast<int>(body) + 1, lowest, rounding, whole_rounding, bound, highest_quotient_scale());
        // Where supports hold every rigid motion, `lowest` is a strained
        // motion's quotient, no bound on the body's modes.
        if (free_motions > 0 && lowest > rounding / kMountingRounding) {
            if (freq.lowest_mounting == 0.0 || lowest < freq.lowest_mounting) freq.lowest_mounting = lowest;
            freq.mounting_rounding = std::max(freq.mounting_rounding, rounding * free_motions);
        }
        // The factor of K meets the rounding of the body's stiffness on its
        // rigid motions, some u x^T |K| x, and the diagonal increment of a
        // free model's factor: a mounting below either may leave the factor
        // without a positive pivot, or one that reads the mounting's motions
        // far off their stiffness. The factors are then grounded on the
        // body's free rigid motions and the preconditioner balanced on the
        // mounting (`balanced_apply`).
        // A mounting the factor reads keeps its motions' Ritz values, the
        // bound on its modes that `eigen_check_mounting_modes` holds them to.
        if (split && lowest > std::max(bound, increment_energy(motions))) set_up_balancing(mounted_bodies.back());
        if (free_motions > 0 && !(lowest > std::max(bound, increment_energy(motions)))) {
            freq.mounting_below_factor = true;
            if (split) {
                MountedBody& b = mounted_bodies.back();
                b.grounded = true;
                if (!set_up_balancing(b)) freq_refuse(kSpringsTooSoft);
                // The quotients of the restrained motions, and those of the
                // mounting's motions free of the rigid-body modes (the
                // balancing's), bound the mounting's eigenvalues from above:
                // where supports or springs leave rigid-body modes, the
                // restrained motions alone (translations held at one node)
                // lie below the mounting's modes, which turn as well.
                freq.highest_grounded_mounting =
                    std::max({freq.highest_grounded_mounting, highest, b.coarse_highest});
            }
        }
        if (!(lowest > rounding / kMountingRounding))
            freq_refuse(kSpringsTooSoft);
    }
}

// The modes of a body on springs against its mounting's Ritz values (the
// eigenvalues of W^T K W over the rigid motions that neither the supports
// nor the rigid-body modes take): springs far softer than the body hold it
// as a rigid body, whose modes on them lie within a share of the order of
// their ratio to the body's elastic eigenvalues of those values. A search
// that stored such a mode off them, or missed one below its elastic modes,
// met a mounting the run cannot resolve (a body carrying a brace some 1e-8
// as stiff, on springs at 1e-5 of its first elastic frequency: its turning
// modes 0.5 % to 23 % off, the mounting's motions, confined, at their
// values). Checked on a model of one body whose mounting lies below
// kSoftMounting of its first elastic eigenvalue.
constexpr double kSoftMounting = 1e-4;

void eigen_check_mounting_modes() {
    if (mounted_bodies.size() != 1 || freq.held_space.bodies().size() != 1) return;
    const std::vector<double>& ritz = mounted_bodies[0].ritz;
    if (ritz.empty() || !(ritz.front() > 0.0)) return;
    const std::size_t first = static_cast<std::size_t>(std::max(freq.held_space.rigid_mode_count(), 0));
    const std::size_t len = 3 * static_cast<std::size_t>(system_rows());
    // The modes found beyond the rigid-body modes and not stored as zero,
    // each eigenvalue with the rounding of its quotient, u x^T |K| x / x^T M x.
    std::vector<std::pair<double, double>> found;
    for (std::size_t k = first; k < freq.modes.size(); ++k) {
        if (!(freq.modes[k].lambda > 0.0)) continue;
        Vec x = freq.modes[k].x;
        x.resize(len, 0.0);
        const double mass = mass_inner_product(x.data(), x.data());
        found.emplace_back(freq.modes[k].lambda, mass > 0.0 ? kUnitRounding * magnitude_energy(x.data()) / mass : 0.0);
    }
    std::sort(found.begin(), found.end());
    const double top = ritz.back();
    // The first mode of the body's own: the share its mounting's modes lie
    // from the Ritz values is of the order of top / elastic.
    double elastic = 0.0;
    for (const auto& f : found)
        if (f.first > 4.0 * top) {
            elastic = f.first;
            break;
        }
    // Springs that the body's stiffness does not dwarf move its modes on
    // them far from the rigid body's.
    if (!(elastic > 0.0) || top > kSoftMounting * elastic) return;
    const double tolerance = kMountingAgreement + 16.0 * top / elastic;
    // A body whose stiffness leaves nothing free but its rigid motions has
    // no zero-energy motion with mass beyond its rigid-body modes: its other
    // rigid motions are the mounting's, which the springs hold (its Ritz
    // values are positive). A mode the search stored as zero beyond the
    // rigid-body modes that the springs do not hold either
    // (`held_by_springs`) is then a mechanism of the body (a beam swinging
    // about a pin whose rotations its ends release): the body is not rigid
    // on its springs, its modes on them are not those of its rigid motions,
    // and they are not held to these values. A zero mode that the springs
    // hold is a mounting's mode the search could not settle, and is refused
    // below.
    for (std::size_t k = first; k < freq.modes.size(); ++k) {
        if (freq.modes[k].lambda > 0.0) continue;
        Vec x = freq.modes[k].x;
        x.resize(len, 0.0);
        if (!held_by_springs(x.data())) {
            frame::info_log("Mounting modes not checked: mode %zu is a mechanism with mass\n", k + 1);
            return;
        }
    }
    std::size_t below = 0;
    while (below < found.size() && found[below].first <= 4.0 * top) ++below;
    frame::info_log("Mounting modes: %zu found, %zu Ritz values up to %g, first elastic %g\n", below, ritz.size(), top,
                    elastic);
    if (below < ritz.size()) freq_refuse(kSpringsTooSoft);
    // The Ritz values bound the mounting's eigenvalues from above, one by
    // one: a mode found above its value beyond `tolerance` is one the search
    // did not settle, or stands for one it missed. Below it, the modes found
    // (mass-orthonormal, their quotients resolved) bound the eigenvalues
    // more closely still, and a mode resolved below its value beyond
    // `tolerance` shows a body that its springs do not hold as a rigid body:
    // its masses move rigidly on them, but rows without mass that the rigid
    // motions turn stay behind (the rotations of nodes whose members' ends
    // release them, on rotational springs), and the mounting's modes lie
    // below the rigid motions' values. Such a mode is the model's own. A
    // mode below its value by no more than the rounding of its quotient
    // could be that rounding, and is refused.
    for (std::size_t i = 0; i < ritz.size(); ++i) {
        const double above = found[i].first - ritz[i];
        if (above > tolerance * ritz[i]) freq_refuse(kSpringsTooSoft);
        if (-above > tolerance * ritz[i] && -above <= found[i].second) freq_refuse(kSpringsTooSoft);
    }
}

}  // namespace freqsolve
