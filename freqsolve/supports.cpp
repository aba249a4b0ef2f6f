// The supports' side of the frequency solver: the held directions of the
// k11 rows (kept out of every vector of the search), the bodies' free rigid
// motions, and the rigid-body modes built from them, stored first and
// reported with frequency 0.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "freqsolve/freqsolve.h"
#include "freqsolve/supports.h"
#include "solver/elements/assembly.h"
#include "solver/elements/rigid_modes.h"
#include "solver/frame/diaglog.h"
#include "solver/frame/kernels.h"
#include "solver/frame/loader_util.h"
#include "solver/frame/model.h"
#include "solver/frame/progress.h"
#include "solver/sparse/block.h"
#include "solver/sparse/block_eigen.h"
#include "solver/sparse/union_find.h"

namespace freqsolve {

void eigen_held_directions() {
    const frame::ModelState& md = frame::model;
    const std::int32_t n1 = k11_rows(), C = corner_rows(), n = system_rows();
    const bool physical = elements::asm_midside_physical();
    std::vector<HeldRow> held;
    // The held midside rows: supports that the search's vectors meet through
    // the held rows' stiffness, and that the rigid motions of a body meet
    // through the ties (`rigid_motion`).
    std::vector<HeldRow> held_midside;
    for (std::int32_t row = 0; row < n && static_cast<std::size_t>(row) < freq.constraint_words.size(); ++row) {
        const std::uint32_t w = freq.constraint_words[static_cast<std::size_t>(row)];
        const unsigned mask = (w >> frame::kDofConstrainedShift) & 7u;
        if (mask == 0) continue;
        const int csys = static_cast<int>(w & frame::kDofCsysMask);
        HeldRow h;
        h.row = row;
        frame::Mat3 R{};
        if (csys != 0) {
            // A midside row's system is taken at its node, or at the middle
            // of its edge where the run made the midside unknowns.
            float at[3];
            if (row >= n1 && !physical && !elements::assembly.edges.empty()) {
                const std::int32_t a = elements::assembly.edges.a(row - n1), b = elements::assembly.edges.b(row - n1);
                for (int k = 0; k < 3; ++k)
                    at[k] = static_cast<float>((static_cast<double>(md.coords[3 * static_cast<std::size_t>(a) + k]) +
                                                md.coords[3 * static_cast<std::size_t>(b) + k]) /
                                               2);
            } else {
                const std::int32_t node = row < C ? row : elements::asm_row_node(row);
                for (int k = 0; k < 3; ++k) at[k] = md.coords[3 * static_cast<std::size_t>(node) + k];
            }
            R = frame::csys_rotation_at_f(csys, at);
        }
        for (int k = 0; k < 3; ++k) {
            if (!((mask >> k) & 1u)) continue;
            // Row k of the rotation is the node's axis k in global axes.
            for (int c = 0; c < 3; ++c) h.axis[h.count][c] = csys != 0 ? R.v[3 * k + c] : (c == k ? 1.0 : 0.0);
            ++h.count;
        }
        std::vector<HeldRow>& list = row < n1 ? held : held_midside;
        frame::guarded_resize(list, list.size() + 1);
        list.back() = h;
    }
    freq.held_space.set_held(std::move(held));
    freq.held_space.set_midside(std::move(held_midside));
}

namespace {

// The rotation rows (beyond those that rotation-continuity rows tie) whose
// blocks are searched together for motions without mass or energy: a piece
// of at most this many rows.
constexpr std::size_t kMechanismRows = 200;
// A pivot of a piece's elimination at most this share of the diagonal it
// started from is no stiffness: the rounding of a motion without energy.
constexpr double kMechanismPivot = 1e-10;

bool rotation_row_without_inertia(std::int32_t r) {
    const std::size_t at = 6 * static_cast<std::size_t>(r - corner_rows());
    for (std::size_t t = 0; t < 6 && at + t < freq.inertia.size(); ++t)
        if (freq.inertia[at + t] != 0.0f) return false;
    return true;
}

// The motions without energy of the k11 rows `rows` (their own blocks: the
// other rows held), each over all k11 rows, from a pivoted Cholesky
// elimination of the dense matrix: the pivots that fall to rounding of the
// diagonal they started from span the null space, z = P (-L11^-T L21^T, I).
void piece_null_vectors(const std::vector<std::int32_t>& rows, std::vector<std::vector<double>>& out) {
    const sparse::BlockMatrixD& k = sparse::g_sparse.k11;
    const std::size_t n = 3 * rows.size();
    std::vector<std::int32_t> at(static_cast<std::size_t>(k11_rows()), -1);
    for (std::size_t i = 0; i < rows.size(); ++i) at[static_cast<std::size_t>(rows[i])] = static_cast<std::int32_t>(i);
    std::vector<double> A(n * n, 0.0);
    auto a = [&](std::size_t i, std::size_t j) -> double& { return A[i * n + j]; };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::int32_t r = rows[i];
        const double* d = &k.diag[6 * static_cast<std::size_t>(r)];
        for (int p = 0; p < 3; ++p)
            for (int q = 0; q < 3; ++q)
                a(3 * i + p, 3 * i + q) = d[sparse::blk::packed_sym<3>(p, q)];
        for (std::int32_t e = k.row_start[r]; e < k.row_start[r + 1]; ++e) {
            const std::int32_t j = at[static_cast<std::size_t>(k.col_index[e])];
            if (j < 0) continue;
            const double* b = &k.offdiag[9 * static_cast<std::size_t>(e)];
            for (int p = 0; p < 3; ++p)
                for (int q = 0; q < 3; ++q)
                    a(3 * i + p, 3 * static_cast<std::size_t>(j) + q) = a(3 * static_cast<std::size_t>(j) + q, 3 * i + p) =
                        b[3 * p + q];
        }
    }
    std::vector<double> start(n);
    std::vector<std::size_t> perm(n);
    for (std::size_t i = 0; i < n; ++i) {
        start[i] = a(i, i);
        perm[i] = i;
    }
    auto swap_index = [&](std::size_t i, std::size_t j) {
        for (std::size_t c = 0; c < n; ++c) std::swap(a(i, c), a(j, c));
        for (std::size_t c = 0; c < n; ++c) std::swap(a(c, i), a(c, j));
        std::swap(start[i], start[j]);
        std::swap(perm[i], perm[j]);
    };
    std::size_t rank = 0;
    for (; rank < n; ++rank) {
        std::size_t best = rank;
        double ratio = -1.0;
        for (std::size_t i = rank; i < n; ++i) {
            const double r = start[i] > 0.0 ? a(i, i) / start[i] : 0.0;
            if (r > ratio) {
                ratio = r;
                best = i;
            }
        }
        if (!(ratio > kMechanismPivot)) break;
        swap_index(rank, best);
        const double piv = std::sqrt(a(rank, rank));
        a(rank, rank) = piv;
        for (std::size_t i = rank + 1; i < n; ++i) a(i, rank) /= piv;
        for (std::size_t i = rank + 1; i < n; ++i)
            for (std::size_t j = rank + 1; j <= i; ++j) {
                a(i, j) -= a(i, rank) * a(j, rank);
                a(j, i) = a(i, j);
            }
    }
    for (std::size_t t = rank; t < n; ++t) {
        // L11^T w = L21 row t; z = (-w, e_t) in the pivoted order.
        std::vector<double> w(rank);
        for (std::size_t c = rank; c-- > 0;) {
            double v = a(t, c);
            for (std::size_t q = c + 1; q < rank; ++q) v -= a(q, c) * w[q];
            w[c] = v / a(c, c);
        }
        std::vector<double> z(3 * static_cast<std::size_t>(k11_rows()), 0.0);
        auto place = [&](std::size_t local, double v) {
            const std::size_t u = perm[local];
            z[3 * static_cast<std::size_t>(rows[u / 3]) + u % 3] = v;
        };
        for (std::size_t c = 0; c < rank; ++c) place(c, -w[c]);
        place(t, 1.0);
        out.push_back(std::move(z));
    }
}

// The motions of several rotation rows together that carry neither mass nor
// energy: beams whose released ends leave them a turn in common (the twist
// of a beam pinned at one end passed on by another's torsion, the twist of
// a beam whose ends' other members are all released there), beyond the
// single rows' directions that the assembly holds. Sought in each piece of
// the rotation rows without inertia that their blocks join, whether or not
// any of its rows has a released direction of its own: a mechanism of
// several rows needs none (each row of a beam's twist is stiff on its own).
// The rows they turn carry no mass, so no mode has a share of them; kept
// out of the search, they leave the factor's amplified rounding no room to
// grow in.
std::vector<std::vector<double>> massless_mechanisms() {
    std::vector<std::vector<double>> found;
    const sparse::BlockMatrixD& k = sparse::g_sparse.k11;
    const std::int32_t n1 = k11_rows(), first = corner_rows() + sparse::g_sparse.rc11.n;
    if (k.row_start.empty() || first >= n1) return found;
    std::vector<std::uint8_t> candidate(static_cast<std::size_t>(n1), 0);
    for (std::int32_t r = first; r < n1; ++r) candidate[static_cast<std::size_t>(r)] = rotation_row_without_inertia(r);
    sparse::UnionFind uf(n1);
    for (std::int32_t r = first; r < n1; ++r) {
        if (!candidate[static_cast<std::size_t>(r)]) continue;
        for (std::int32_t e = k.row_start[r]; e < k.row_start[r + 1]; ++e) {
            const std::int32_t j = k.col_index[e];
            if (j < 0 || j >= n1 || !candidate[static_cast<std::size_t>(j)]) continue;
            const double* b = &k.offdiag[9 * static_cast<std::size_t>(e)];
            if (std::any_of(b, b + 9, [](double v) { return v != 0.0; })) uf.join(r, j);
        }
    }
    std::vector<std::vector<std::int32_t>> pieces(static_cast<std::size_t>(n1));
    for (std::int32_t r = first; r < n1; ++r)
        if (candidate[static_cast<std::size_t>(r)]) pieces[static_cast<std::size_t>(uf.find(r))].push_back(r);
    std::vector<std::vector<double>> raw;
    for (const std::vector<std::int32_t>& rows : pieces)
        if (rows.size() >= 2 && rows.size() <= kMechanismRows) piece_null_vectors(rows, raw);
    // Unit length, orthogonal to each other (each piece's own, in turn).
    for (std::vector<double>& z : raw) HeldSpace::add_unless_spanned(found, std::move(z));
    return found;
}

}  // namespace

// Free rigid directions of one body: the unit motions made orthogonal to its
// restrained directions and to each other, translation-like ones first.
int rigid_basis(const elements::RigidModeBasis& b, double (*dirs)[6]) {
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

// The rigid motion of body `body` along direction (t, w) of its tracker,
// into x (all system rows; the other bodies' rows and the midside rows 0).
// It moves the point p by t + w x (p - c) / s, c and s the body's centre and
// size: no node moves by much more than 1, in any unit of length and at any
// size.
void rigid_motion(std::size_t body, const double* dir, double* x) {
    const frame::ModelState& md = frame::model;
    const elements::RigidModeBasis& rb = freq.held_space.bodies()[body];
    const std::vector<std::int32_t>& row_body = freq.held_space.row_body();
    const std::int32_t C = corner_rows(), n1 = k11_rows();
    std::fill(x, x + 3 * static_cast<std::size_t>(system_rows()), 0.0);
    const double* t = dir;
    const double* w = dir + 3;
    for (std::int32_t i = 0; i < C; ++i) {
        if (row_body[static_cast<std::size_t>(i)] != static_cast<std::int32_t>(body)) continue;
        const float* q = &md.coords[3 * static_cast<std::size_t>(i)];
        const double p[3] = {q[0], q[1], q[2]};
        elements::rigid_motion_at_point(t, w, rb.centre, rb.size, p, x + 3 * static_cast<std::size_t>(i));
    }
    for (std::int32_t r = C; r < n1; ++r)
        if (row_body[static_cast<std::size_t>(r)] == static_cast<std::int32_t>(body))
            elements::rigid_motion_at_rotation(w, rb.size, freq.rotation_scale, x + 3 * static_cast<std::size_t>(r));
    // A tied midside row's unknown is its amplitude less N (x_a + x_b): the
    // rigid motion, which moves the midside node with its edge's ends,
    // takes -N (x_a + x_b) there, along the held axes. Where the motion
    // leaves those axes alone at the edge's middle it is 0, and the hold
    // does not stop the motion; elsewhere it strains the held row.
    for (const elements::MidsideTie& tie : elements::assembly.midside_ties) {
        if (tie.row < n1 || tie.row >= system_rows() ||
            row_body[static_cast<std::size_t>(tie.a)] != static_cast<std::int32_t>(body))
            continue;
        const double* ua = x + 3 * static_cast<std::size_t>(tie.a);
        const double* ub = x + 3 * static_cast<std::size_t>(tie.b);
        double* xm = x + 3 * static_cast<std::size_t>(tie.row);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) xm[i] -= tie.N[3 * i + j] * (ua[j] + ub[j]);
    }
}

// The share of the total mass that a rigid motion of the body moves
// through the rounding of its coordinates alone: some 16 roundings 2^-24 of
// the farthest node's distance from the origin, over the body's size (the
// motion's unit of length), squared. A rigid motion with no more mass than
// this moves none.
double rigid_massless_share(std::size_t body) {
    const HeldSpace& space = freq.held_space;
    double reach = 0.0;
    for (std::int32_t i = 0; i < corner_rows(); ++i) {
        if (space.row_body()[static_cast<std::size_t>(i)] != static_cast<std::int32_t>(body)) continue;
        const float* q = &frame::model.coords[3 * static_cast<std::size_t>(i)];
        for (int k = 0; k < 3; ++k) reach = std::max(reach, std::fabs(static_cast<double>(q[k])));
    }
    const double rounding = 16.0 * 5.9604644775390625e-08 * reach / space.bodies()[body].size;
    return std::max(1e-16, rounding * rounding);
}

namespace {

// The square length of x on the rotation rows.
double squared_rotation_rows(const double* x) {
    double s = 0.0;
    for (std::size_t k = 3 * static_cast<std::size_t>(corner_rows()); k < 3 * static_cast<std::size_t>(k11_rows()); ++k)
        s += x[k] * x[k];
    return s;
}

}  // namespace

// The rigid-body modes of every body in turn (the bodies of a model that do
// not touch move each on its own: a model of several free bodies has six
// per body). A mode moves only its body's rows.
void eigen_rigid_body_modes() {
    HeldSpace& space = freq.held_space;
    freq.modes.clear();
    space.clear_rigid_modes();
    // The motions without mass or energy that several rotation rows share
    // are kept out of every search, beside the single rows' held directions.
    std::vector<std::vector<double>> pieces = massless_mechanisms();
    const bool mechanism = !pieces.empty();
    if (mechanism) frame::info_log("%zu motions without mass or energy are held\n", pieces.size());
    space.hold_massless(std::move(pieces), mechanism);
    const int count = space.free_rigid_motions();
    if (count <= 0) return;
    frame::progress_set_caption("Calculating rigid body modes");
    frame::progress_set_fraction(0.0);
    const std::int32_t n1 = k11_rows();
    Vec x = make_vec(system_rows());
    int tried = 0;
    // The rigid-body modes are made free of the held directions alone.
    std::vector<std::vector<double>> dropped = space.take_massless();
    for (std::size_t body = 0; body < space.bodies().size() && !space.rigid_modes_left_out(); ++body) {
        const elements::RigidModeBasis& rb = space.bodies()[body];
        if (rb.rigid_mode_count <= 0) continue;
        const double massless_share = rigid_massless_share(body);
        double dirs[6][6];
        const int available = rigid_basis(rb, dirs);
        for (int d = 0; d < available && d < rb.rigid_mode_count; ++d, ++tried) {
            frame::progress_set_range(static_cast<double>(tried) / count, static_cast<double>(tried + 1) / count);
            rigid_motion(body, dirs[d], x.data());
            // The square length of the motion's turn of the rotation rows, as
            // made: the scale against which what is left of it is judged.
            const double turn = squared_rotation_rows(x.data());
            // The free rigid directions leave the held ones alone up to the
            // rounding of the restrained set; the mode is made exactly free of them.
            space.project(x.data());
            orthogonalise_to_modes(x.data());
            const double m = mass_inner_product(x.data(), x.data());
            // A rigid motion that moves no mass (all mass on its axis and no
            // rotary inertia, a point mass turning about itself) has no
            // normalisation: it is dropped. The mass is read against what
            // the single-precision rounding of the coordinates gives it: a
            // chain of beams whose nodes lie on one line as built, turned,
            // lies on it only to that rounding, and its turn about the line
            // moves the masses by some 2^-24 of their distance from the
            // origin; as built along an axis it moves none. Dropped in every
            // orientation, the turn is kept out of the searches, where its
            // mass of rounding made it a zero mode of no mass.
            if (!(m > massless_share * static_cast<double>(freq.total_mass))) {
                frame::info_log("Rigid body mode %d has no mass and is dropped\n", tried + 1);
                // Its turn of the rotation rows (which carry no mass) is
                // kept out: of a chain of beams on a line, the twist about
                // the line that no mode with mass has; the translations,
                // rounding, are left alone (a motion of bars on a line made
                // of unit length moves the nodes across it, with mass).
                // A motion that the held directions and the modes stored
                // span but for rounding (a free beam's turn about its line,
                // which the free rotations that its torsion's release leaves
                // hold already) leaves a turn of rounding alone: held, that
                // direction of noise would be taken out of every vector of
                // the search, and the body's rigid motions, so projected,
                // would strain it.
                if (!(squared_rotation_rows(x.data()) > HeldSpace::kSpannedShare * turn)) continue;
                std::vector<double> e(x.begin(), x.begin() + 3 * static_cast<std::ptrdiff_t>(n1));
                std::fill(e.begin(), e.begin() + 3 * static_cast<std::ptrdiff_t>(corner_rows()), 0.0);
                // A turn that the motions held already span but for the
                // rounding of the coordinates (a straight chain's twist,
                // which the pieces of rotation rows find as well, its nodes
                // on the line to 2^-24) adds nothing.
                HeldSpace::add_unless_spanned(dropped, std::move(e));
                continue;
            }
            if (space.rigid_mode_count() >= kMaxModes) {
                space.leave_rigid_modes_out();
                break;
            }
            const double f = 1.0 / std::sqrt(m);
            for (std::size_t k = 0; k < 3 * static_cast<std::size_t>(n1); ++k) x[k] *= f;
            store_mode(x.data(), 0.0);
            freq.mode_index = space.rigid_mode_count();
            // The mode file counts the rigid-body modes stored so far.
            space.add_rigid_mode(static_cast<std::int32_t>(body));
            ModeResult r;
            r.frequency = 0.0;
            // Reported with physical rotations; the stored copy keeps them scaled.
            if (freq.rotation_scale != 1.0) scale_rotation_rows(x.data(), freq.rotation_scale);
            mass_participation_sums(x.data(), r);
            freq_report_mode(x.data(), r, false);
        }
    }
    space.hold_massless(std::move(dropped), mechanism);
    freq.requested_mode_count = std::min(freq.requested_mode_count + space.rigid_mode_count(), kMaxModes);
    frame::progress_set_range(0.0, 1.0);
}

}  // namespace freqsolve
