// The bodies of a frequency model: the sets of unknown rows that elements
// and rotation-continuity rows join, found by a union-find over the
// stiffness graphs. Parts that do not touch move rigidly each on its own,
// so the free rigid motions are tracked body by body: each body starts its
// own tracker (the model kind's rules on its own nodes, its own centre and
// size) and takes the supports and grounded springs on its own rows. The
// rigid-body modes, the grounding of the whole second-order factor and the
// count in the mode file follow these trackers.
#include <algorithm>
#include <utility>
#include <vector>

#include "freqsolve/freqsolve.h"
#include "solver/elements/assembly.h"
#include "solver/elements/rigid_modes.h"
#include "solver/frame/diaglog.h"
#include "solver/frame/fatal.h"
#include "solver/frame/model.h"
#include "solver/sparse/union_find.h"

namespace freqsolve {

namespace {

// Joins the rows of every stored block of a graph: row r (plus `row_shift`)
// with column c (plus `col_shift`).
void join_graph(sparse::UnionFind& u, const sparse::AdjacencyGraph& g, std::int32_t row_shift, std::int32_t col_shift,
                std::int32_t rows, std::int32_t cols) {
    if (g.row_start.size() < static_cast<std::size_t>(g.n) + 1) return;
    for (std::int32_t r = 0; r < g.n && r < rows; ++r)
        for (std::int32_t e = g.row_start[static_cast<std::size_t>(r)]; e < g.row_start[static_cast<std::size_t>(r) + 1];
             ++e) {
            const std::int32_t c = g.col_index[static_cast<std::size_t>(e)];
            if (c >= 0 && c < cols) u.join(r + row_shift, c + col_shift);
        }
}

}  // namespace

void freq_track_bodies() {
    const frame::ModelState& md = frame::model;
    const elements::AssemblyState& as = elements::assembly;
    const std::int32_t C = md.corner_count, n1 = as.m.k11->n;
    const std::int32_t n2 = as.m.k22 ? as.m.k22->n : 0;
    sparse::UnionFind u(n1 + n2);
    join_graph(u, *as.m.k11, 0, 0, n1, n1);
    if (n2 > 0) {
        if (as.m.k12) join_graph(u, *as.m.k12, 0, n1, n1, n2);
        join_graph(u, *as.m.k22, n1, n1, n2, n2);
    }
    // A rotation row moves with its node; a rotation-continuity row r ties
    // the rotation row C + r to the rows it couples.
    for (std::int32_t r = C; r < n1; ++r) u.join(r, elements::asm_row_node(r));
    if (as.m.rc11) join_graph(u, *as.m.rc11, C, 0, n1 - C, n1);
    if (as.m.rc12 && n2 > 0) join_graph(u, *as.m.rc12, C, n1, n1 - C, n2);

    // Bodies numbered in the order of their first row; a body that carries
    // no mass has no rigid-body modes to store.
    std::vector<std::int32_t> id;
    frame::guarded_assign(id, static_cast<std::size_t>(n1 + n2), -1);
    std::vector<double> mass;
    std::vector<std::vector<float>> coords;
    for (std::int32_t r = 0; r < n1; ++r) {
        const std::int32_t root = u.find(r);
        std::int32_t& b = id[static_cast<std::size_t>(root)];
        if (b < 0) {
            b = static_cast<std::int32_t>(mass.size());
            mass.push_back(0.0);
            coords.emplace_back();
        }
        double& m = mass[static_cast<std::size_t>(b)];
        if (r < C) {
            m += freq.node_mass[static_cast<std::size_t>(r)];
            const float* p = &md.coords[3 * static_cast<std::size_t>(r)];
            coords[static_cast<std::size_t>(b)].insert(coords[static_cast<std::size_t>(b)].end(), p, p + 3);
        } else {
            const float* j = &freq.inertia[6 * static_cast<std::size_t>(r - C)];
            m += static_cast<double>(j[0]) + j[3] + j[5];
        }
    }
    std::vector<std::int32_t> row_body;
    frame::guarded_assign(row_body, static_cast<std::size_t>(n1 + n2), -1);
    for (std::int32_t r = 0; r < n1 + n2; ++r) {
        const std::int32_t b = id[static_cast<std::size_t>(u.find(r))];
        row_body[static_cast<std::size_t>(r)] = b >= 0 && mass[static_cast<std::size_t>(b)] > 0.0 ? b : -1;
    }
    std::vector<elements::RigidModeBasis> bodies(mass.size());
    for (std::size_t b = 0; b < mass.size(); ++b) {
        if (!(mass[b] > 0.0)) {
            bodies[b].rigid_mode_count = 0;
            continue;
        }
        elements::rigid_modes_init_kind(bodies[b], md.model_kind, static_cast<int>(coords[b].size() / 3),
                                        coords[b].data());
    }
    for (const elements::TrackedSupport& s : elements::tracked_supports) {
        if (s.row < 0 || s.row >= n1 + n2) continue;
        const std::int32_t b = row_body[static_cast<std::size_t>(s.row)];
        if (b < 0) continue;
        elements::rigid_modes_constrain(bodies[static_cast<std::size_t>(b)], s.mask, s.turned ? s.R : nullptr,
                                        s.has_point ? s.point : nullptr);
    }
    elements::tracked_supports.clear();
    elements::tracked_supports.shrink_to_fit();
    HeldSpace& space = freq.held_space;
    space.set_bodies(std::move(row_body), std::move(bodies));
    if (space.bodies().size() > 1)
        frame::info_log("%zu bodies that do not touch, %d free rigid motions\n", space.bodies().size(),
                        space.free_rigid_motions());
}

}  // namespace freqsolve
