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

namespace freqsolve {

namespace {

// The midside rows with held directions (their amplitudes held, or tied
// to the edge's ends where the ends do not hold those directions the same
// way), each with its held axes in global axes: supports that the search's
// vectors meet through the held rows' stiffness, and that the rigid
// motions of a body meet through the ties (`rigid_motion`).
std::vector<HeldRow> held_midside;

}  // namespace

void eigen_held_directions() {
    const frame::ModelState& md = frame::model;
    const std::int32_t n1 = k11_rows(), C = corner_rows(), n = system_rows();
    const bool physical = elements::asm_midside_physical();
    freq.held.clear();
    held_midside.clear();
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
        std::vector<HeldRow>& list = row < n1 ? freq.held : held_midside;
        frame::guarded_resize(list, list.size() + 1);
        list.back() = h;
    }
}

const std::vector<HeldRow>& midside_held_rows() { return held_midside; }

namespace {

// The turns of the rotation rows in the free rigid motions that move no
// mass (`eigen_rigid_body_modes`), each of unit length over the k11 rows
// and orthogonal to the others: directions without mass that no mode has a
// share of, kept out of every vector of the search with the held ones.
std::vector<std::vector<double>> massless_motions;

}  // namespace

void eigen_project_held(double* x) {
    for (const std::vector<double>& e : massless_motions) {
        double c = 0.0;
        for (std::size_t k = 0; k < e.size(); ++k) c += x[k] * e[k];
        for (std::size_t k = 0; k < e.size(); ++k) x[k] -= c * e[k];
    }
    for (const HeldRow& h : freq.held) {
        double* v = x + 3 * static_cast<std::size_t>(h.row);
        // The held axes of a node are orthonormal: one pass removes them all
        // (exactly for global axes, to rounding for a turned system).
        for (int a = 0; a < h.count; ++a) {
            const double* e = h.axis[a];
            const double c = v[0] * e[0] + v[1] * e[1] + v[2] * e[2];
            for (int k = 0; k < 3; ++k) v[k] -= c * e[k];
        }
    }
}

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
    const elements::RigidModeBasis& rb = freq.bodies[body];
    const std::int32_t C = corner_rows(), n1 = k11_rows();
    std::fill(x, x + 3 * static_cast<std::size_t>(system_rows()), 0.0);
    const double* t = dir;
    const double* w = dir + 3;
    for (std::int32_t i = 0; i < C; ++i) {
        if (freq.row_body[static_cast<std::size_t>(i)] != static_cast<std::int32_t>(body)) continue;
        const float* q = &md.coords[3 * static_cast<std::size_t>(i)];
        const double p[3] = {q[0], q[1], q[2]};
        elements::rigid_motion_at_point(t, w, rb.centre, rb.size, p, x + 3 * static_cast<std::size_t>(i));
    }
    for (std::int32_t r = C; r < n1; ++r)
        if (freq.row_body[static_cast<std::size_t>(r)] == static_cast<std::int32_t>(body))
            elements::rigid_motion_at_rotation(w, rb.size, freq.rotation_scale, x + 3 * static_cast<std::size_t>(r));
    // A tied midside row's unknown is its amplitude less N (x_a + x_b): the
    // rigid motion, which moves the midside node with its edge's ends,
    // takes -N (x_a + x_b) there, along the held axes. Where the motion
    // leaves those axes alone at the edge's middle it is 0, and the hold
    // does not stop the motion; elsewhere it strains the held row.
    for (const elements::MidsideTie& tie : elements::assembly.midside_ties) {
        if (tie.row < n1 || tie.row >= system_rows() ||
            freq.row_body[static_cast<std::size_t>(tie.a)] != static_cast<std::int32_t>(body))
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
    double reach = 0.0;
    for (std::int32_t i = 0; i < corner_rows(); ++i) {
        if (freq.row_body[static_cast<std::size_t>(i)] != static_cast<std::int32_t>(body)) continue;
        const float* q = &frame::model.coords[3 * static_cast<std::size_t>(i)];
        for (int k = 0; k < 3; ++k) reach = std::max(reach, std::fabs(static_cast<double>(q[k])));
    }
    const double rounding = 16.0 * 5.9604644775390625e-08 * reach / freq.bodies[body].size;
    return std::max(1e-16, rounding * rounding);
}

// The rigid-body modes of every body in turn (the bodies of a model that do
// not touch move each on its own: a model of several free bodies has six
// per body). A mode moves only its body's rows.
void eigen_rigid_body_modes() {
    freq.modes.clear();
    freq.rigid_mode_body.clear();
    const int count = freq.rigid_mode_count;
    if (count <= 0) return;
    frame::progress_set_caption("Calculating rigid body modes");
    frame::progress_set_fraction(0.0);
    const std::int32_t n1 = k11_rows();
    Vec x = make_vec(system_rows());
    int stored = 0, tried = 0;
    freq.rigid_modes_left_out = false;
    massless_motions.clear();
    std::vector<std::vector<double>> dropped;
    for (std::size_t body = 0; body < freq.bodies.size() && !freq.rigid_modes_left_out; ++body) {
        const elements::RigidModeBasis& rb = freq.bodies[body];
        if (rb.rigid_mode_count <= 0) continue;
        const double massless_share = rigid_massless_share(body);
        double dirs[6][6];
        const int available = rigid_basis(rb, dirs);
        for (int d = 0; d < available && d < rb.rigid_mode_count; ++d, ++tried) {
            frame::progress_set_range(static_cast<double>(tried) / count, static_cast<double>(tried + 1) / count);
            rigid_motion(body, dirs[d], x.data());
            // The free rigid directions leave the held ones alone up to the
            // rounding of the restrained set; the mode is made exactly free of them.
            eigen_project_held(x.data());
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
                std::vector<double> e(x.begin(), x.begin() + 3 * static_cast<std::ptrdiff_t>(n1));
                std::fill(e.begin(), e.begin() + 3 * static_cast<std::ptrdiff_t>(corner_rows()), 0.0);
                for (const std::vector<double>& f : dropped) {
                    double c = 0.0;
                    for (std::size_t k = 0; k < e.size(); ++k) c += e[k] * f[k];
                    for (std::size_t k = 0; k < e.size(); ++k) e[k] -= c * f[k];
                }
                double len = 0.0;
                for (double v : e) len += v * v;
                if (len > 0.0) {
                    for (double& v : e) v /= std::sqrt(len);
                    dropped.push_back(std::move(e));
                }
                continue;
            }
            if (stored >= kMaxModes) {
                freq.rigid_modes_left_out = true;
                break;
            }
            const double f = 1.0 / std::sqrt(m);
            for (std::size_t k = 0; k < 3 * static_cast<std::size_t>(n1); ++k) x[k] *= f;
            store_mode(x.data(), 0.0);
            freq.rigid_mode_body.push_back(static_cast<std::int32_t>(body));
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
    }
    massless_motions = std::move(dropped);
    freq.rigid_mode_count = stored;
    freq.requested_mode_count = std::min(freq.requested_mode_count + stored, kMaxModes);
    frame::progress_set_range(0.0, 1.0);
}

}  // namespace freqsolve
