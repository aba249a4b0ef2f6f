// The springs to ground of a frequency factor: a free body's factor is
// grounded on its rigid-body modes, a body whose mounting the factor cannot
// read on all its free rigid motions, and a node's translation without
// stiffness in a body with stiffness takes a spring of its own.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "freqsolve/freqsolve.h"
#include "freqsolve/supports.h"
#include "solver/elements/assembly.h"
#include "solver/sparse/block.h"
#include "solver/sparse/block_eigen.h"
#include "solver/sparse/state.h"
#include "solver/sparse/system.h"

namespace freqsolve {

namespace {

// The unit directions in which row `row`'s translation has no stiffness up
// to rounding of its diagonal block's trace.
std::vector<std::array<double, 3>> stiffless_directions(const sparse::BlockMatrixD& k11, std::int32_t row) {
    constexpr double kRounding = elements::kStifflessShare;
    return sparse::blk::stiffless_directions(k11.diag.data() + 6 * static_cast<std::size_t>(row), kRounding);
}

}  // namespace

// Springs to ground that hold the model's free rigid-body motions, body by
// body: one per rigid-body mode of the body, each at the node and along the
// direction where it takes the most energy from the body's modes not yet
// held (a pivoted Gram-Schmidt over the nodes' rows of the modes), with the
// node's stiffness along that direction as its own. The system with them is
// positive definite, and for a right-hand side free of the rigid-body modes
// (every confined residual is) its solution solves K z = r itself up to a
// rigid motion, which the confinement removes: on the search's space the
// factor acts as K^-1, whatever the springs' stiffness. The modes of one
// body move its rows alone, so that each body is grounded on its own
// components.
//
// A spring's energy on the motion it holds is its stiffness times that
// motion's square: ranked by motion alone, the springs went to the far end
// of a soft beam on a stiff block (the farthest node from the turning
// axes), where a stiffness some 1e-12 of the block's held the block's rigid
// motions below the rounding of the block's own stiffness on them, and the
// factor broke down as not positive definite in some orientations of the
// model and not in others. The candidate directions at a node are the
// principal directions of its motion under the modes not yet held, which
// turn with the model, so that the springs, the factor and the search's
// path are the same in every orientation.

namespace {

// The springs of every body, each grounded on its rigid-body modes or, where
// `grounded_on` names its mounting, on that mounting's free rigid motions.
// With `stiffless` the rows without any stiffness that fewer than three of
// the springs on the body's rigid motions hold are added to it, and a body
// without such a row is passed over: only those rows are wanted then.
GroundingSprings body_springs(const std::vector<const MountedBody*>& grounded_on,
                              std::vector<std::int32_t>* stiffless) {
    constexpr double kRounding = elements::kStifflessShare;
    GroundingSprings out;
    std::vector<sparse::GroundSpring>& springs = out.springs;
    const HeldSpace& space = freq.held_space;
    const std::vector<std::int32_t>& row_body = space.row_body();
    // The rigid-body modes are the first modes stored, each of one body.
    const std::size_t k = std::min(space.rigid_mode_body().size(), freq.modes.size());
    const sparse::BlockMatrixD& k11 = sparse::g_sparse.k11;
    const std::int32_t n1 = k11_rows();
    // The diagonal entry of component c (row c / 3, axis c % 3).
    auto diagonal = [&](std::size_t c) {
        const int axis = static_cast<int>(c % 3);
        return k11.diag[6 * (c / 3) + static_cast<std::size_t>(sparse::blk::packed<3>(axis, axis))];
    };
    // The rows of each body, and its rigid-body modes.
    std::vector<std::vector<std::int32_t>> rows(space.bodies().size()), modes(space.bodies().size());
    for (std::size_t j = 0; j < k; ++j) {
        const std::int32_t b = space.rigid_mode_body()[j];
        if (b >= 0 && static_cast<std::size_t>(b) < modes.size()) modes[static_cast<std::size_t>(b)].push_back(static_cast<std::int32_t>(j));
    }
    for (std::int32_t r = 0; r < n1 && static_cast<std::size_t>(r) < row_body.size(); ++r) {
        const std::int32_t b = row_body[static_cast<std::size_t>(r)];
        if (b >= 0) rows[static_cast<std::size_t>(b)].push_back(r);
    }
    for (std::size_t body = 0; body < modes.size(); ++body) {
        const std::vector<std::int32_t>& mb = modes[body];
        const MountedBody* g = grounded_on[body];
        const std::size_t kb = std::min<std::size_t>(g ? g->motions.size() : mb.size(), 6);
        // Motion j at the body's component q (row q / 3 of its rows, axis
        // q % 3): a rigid-body mode, or a grounded body's free rigid motion
        // (on the same rows).
        auto motion = [&](std::size_t j, std::size_t q) {
            if (g) return g->motions[j][q];
            const std::size_t c = 3 * static_cast<std::size_t>(rows[body][q / 3]) + q % 3;
            return freq.modes[static_cast<std::size_t>(mb[j])].x[c];
        };
        // A component without stiffness (a free point mass) is grounded
        // with the body's largest diagonal entry, or 1 when it has none.
        double largest = 0.0;
        for (std::int32_t r : rows[body])
            for (int a = 0; a < 3; ++a) largest = std::max(largest, diagonal(3 * static_cast<std::size_t>(r) + a));
        // In a body with stiffness, a node's translation without stiffness
        // (the free end of a bar across its axis) moves alone at no energy:
        // a spring there holds that motion, not the body's rigid motions,
        // which are held on components with stiffness where the body has
        // them. Such a node's directions without stiffness (in any
        // orientation of the model: its diagonal block's null directions up
        // to rounding) take a spring each, soft enough that the search meets
        // their motion first, as a zero mode, and exact on the search's space
        // once that mode is found.
        // A rotation row's direction without stiffness turns a rotary
        // inertia (the others are held at zero in the assembly): a spin
        // about a released end, a zero mode like a loose translation. The
        // rotation rows that rotation-continuity rows tie have no stiffness
        // of their own and take none.
        const bool stiff_body = largest > 0.0;
        const std::int32_t first_free_rotation = corner_rows() + sparse::g_sparse.rc11.n;
        std::vector<std::vector<std::array<double, 3>>> free_along(rows[body].size());
        if (stiff_body)
            for (std::size_t i = 0; i < rows[body].size(); ++i)
                if (rows[body][i] < corner_rows() || rows[body][i] >= first_free_rotation)
                    free_along[i] = stiffless_directions(k11, rows[body][i]);
        auto loose = [&](std::size_t q) { return !free_along[q].empty(); };
        if (!stiff_body) largest = 1.0;
        if (stiffless && std::none_of(free_along.begin(), free_along.end(),
                                      [](const std::vector<std::array<double, 3>>& f) { return f.size() == 3; }))
            continue;
        // A body that its supports or springs hold against every rigid
        // motion still has its nodes' directions without stiffness (a chain
        // of bars pinned at one end, swinging across its links): they take
        // their springs as in a free body, and its factor none else.
        if (kb == 0) {
            for (std::size_t i = 0; i < rows[body].size(); ++i) {
                if (stiffless && free_along[i].size() == 3) stiffless->push_back(rows[body][i]);
                for (const std::array<double, 3>& d : free_along[i]) {
                    springs.push_back({rows[body][i], d, largest * std::numeric_limits<double>::epsilon()});
                    out.held_mechanism = true;
                }
            }
            continue;
        }
        // The springs on the body's rigid motions at each of its rows.
        std::vector<int> rigid_springs(rows[body].size(), 0);
        std::vector<std::array<double, 6>> taken;  // orthonormal, in the body's modes' space
        for (std::size_t step = 0; step < kb; ++step) {
            double best = 0.0;
            std::size_t at = rows[body].size();
            std::array<double, 6> best_v{};
            std::array<double, 3> best_d{};
            double best_k = 0.0;
            bool best_loose = false;
            for (std::size_t q = 0; q < rows[body].size(); ++q) {
                // The node's rows of the modes not yet held (3 x kb), and the
                // principal directions of its motion under them.
                double V[3][6] = {};
                for (std::size_t a = 0; a < 3; ++a) {
                    for (std::size_t j = 0; j < kb; ++j) V[a][j] = motion(j, 3 * q + a);
                    for (const std::array<double, 6>& t : taken) {
                        double p = 0.0;
                        for (std::size_t j = 0; j < kb; ++j) p += V[a][j] * t[j];
                        for (std::size_t j = 0; j < kb; ++j) V[a][j] -= p * t[j];
                    }
                }
                double G[6][6] = {}, E[6][6];
                for (std::size_t a = 0; a < 3; ++a)
                    for (std::size_t b = 0; b < 3; ++b)
                        for (std::size_t j = 0; j < kb; ++j) G[a][b] += V[a][j] * V[b][j];
                sparse::blk::symmetric_eigen(G, 3, E);
                const double* S = &k11.diag[6 * static_cast<std::size_t>(rows[body][q])];
                const double trace = S[0] + S[3] + S[5];
                if (trace < 0.0) continue;
                for (int e = 0; e < 3; ++e) {
                    const double motion = G[e][e];
                    if (!(motion > 0.0)) continue;
                    const std::array<double, 3> d = {E[0][e], E[1][e], E[2][e]};
                    double k = 0.0;
                    for (int a = 0; a < 3; ++a)
                        for (int b = 0; b < 3; ++b)
                            k += d[static_cast<std::size_t>(a)] * S[sparse::blk::packed_sym<3>(a, b)] *
                                 d[static_cast<std::size_t>(b)];
                    // Along a direction without stiffness up to the rounding
                    // of the node's block (across a bar), the spring takes
                    // the body's largest diagonal entry. The loose nodes rank
                    // among themselves by motion alone.
                    const double stiffness = k > kRounding * trace ? k : largest;
                    const double score = loose(q) ? motion : stiffness * motion;
                    // A node with stiffness in every direction ranks before
                    // every loose one.
                    if (at == rows[body].size() || (loose(q) == best_loose ? score > best : best_loose)) {
                        best = score;
                        at = q;
                        best_d = d;
                        best_k = stiffness;
                        best_loose = loose(q);
                        best_v = {};
                        for (std::size_t j = 0; j < kb; ++j)
                            for (std::size_t a = 0; a < 3; ++a) best_v[j] += d[a] * V[a][j];
                    }
                }
            }
            if (at == rows[body].size()) break;
            double len2 = 0.0;
            for (std::size_t j = 0; j < kb; ++j) len2 += best_v[j] * best_v[j];
            if (!(len2 > 0.0)) break;
            const double len = std::sqrt(len2);
            for (double& e : best_v) e /= len;
            taken.push_back(best_v);
            springs.push_back({rows[body][at], best_d, best_k});
            ++rigid_springs[at];
        }
        for (std::size_t i = 0; i < rows[body].size(); ++i) {
            // A row without any stiffness that fewer than three of the
            // springs above hold (unlike the rotations of a mass on springs,
            // which are its rigid motions) moves as a mechanism with mass.
            if (stiffless && free_along[i].size() == 3 && rigid_springs[i] < 3) stiffless->push_back(rows[body][i]);
            for (const std::array<double, 3>& d : free_along[i])
                springs.push_back({rows[body][i], d, largest * std::numeric_limits<double>::epsilon()});
        }
    }
    // Motions of several rotation rows without mass or energy leave the
    // factor singular as a loose node direction does.
    if (freq.held_space.massless_mechanism()) out.held_mechanism = true;
    return out;
}

}  // namespace

GroundingSprings grounding_springs() {
    // A body whose mounting the factor cannot read is grounded on all its
    // free rigid motions, those the springs hold and its rigid-body modes.
    std::vector<const MountedBody*> grounded_on(freq.held_space.bodies().size(), nullptr);
    for (const MountedBody& b : mounted_bodies)
        if (b.grounded && !b.rows.empty()) {
            const std::int32_t body = freq.held_space.row_body()[static_cast<std::size_t>(b.rows[0])];
            if (body >= 0 && static_cast<std::size_t>(body) < grounded_on.size()) {
                grounded_on[static_cast<std::size_t>(body)] = &b;
            }
        }
    return body_springs(grounded_on, nullptr);
}

// Derived once, before the mounting check, on each body's rigid-body
// modes: a row without any stiffness keeps three springs on the body's
// rigid motions only where its own spin is one of them (the rotations of a
// mass on springs, which no other row moves), and a mounting that the
// check grounds adds only motions that other rows carry, so that the rows
// found here are those of the factor's springs too.
void find_stiffless_rows() {
    std::vector<std::int32_t> rows;
    body_springs(std::vector<const MountedBody*>(freq.held_space.bodies().size(), nullptr), &rows);
    freq.held_space.set_stiffless_rows(std::move(rows));
}
}  // namespace freqsolve
