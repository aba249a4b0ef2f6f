// Node generators: NGEN (shifted copies of a node range), FILL (nodes between
// two nodes), NSCALE (scaled copies) and SYMM (mirrored copies). They compute
// in the active coordinate system, or one given on the line, so that a
// cylindrical system gives arcs, and store global Cartesian points. A system
// that is not defined is taken as the global one (the line is told so), so
// no node that elements may name is lost. Target numbers are worked out in 64
// bits and checked against the node table, and every point is worked out and
// checked to be a finite number, before anything is stored.
#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "translate/deck/csys.h"
#include "translate/deck/deck_reader.h"
#include "translate/deck/handlers.h"
#include "translate/deck/store_access.h"

namespace deck {

using namespace shell;

namespace {

// A node loop: first, first + inc, ... (count members).
struct NodeLoop {
    std::int32_t first = 0, last = 0, inc = 0;
    std::int64_t count = 0;
    std::int64_t at(std::int64_t i) const { return first + i * inc; }
};

// Reads first (field k), last (field k + 1, default first) and the increment
// (field k + 2, loop defaults). False when a value is out of range.
bool read_node_loop(DeckContext& d, int k, NodeLoop& loop) {
    const std::int32_t limit = d.ts.node_limit;
    std::int32_t lo = 0, hi = 0;
    if (field_get_int(d, loop.first, 0, 1, limit, k) != 0) return false;
    if (field_get_int(d, loop.last, loop.first, 1, limit, k + 1) != 0) return false;
    field_loop_defaults(loop.first, loop.last, loop.inc, lo, hi);
    if (field_get_int(d, loop.inc, loop.inc, lo, hi, k + 2) != 0 || loop.inc == 0) return false;
    loop.count = (static_cast<std::int64_t>(loop.last) - loop.first + loop.inc) / loop.inc;
    return true;
}

// True when every number lo..hi lies in the node table; otherwise the command
// is refused with a note.
bool targets_fit(DeckContext& d, const char* command, std::int64_t lo, std::int64_t hi) {
    if (lo > hi) std::swap(lo, hi);
    if (lo >= 1 && hi <= d.ts.node_limit) return true;
    deck_refuse(d, command,
                "generated node numbers " + std::to_string(lo) + " to " + std::to_string(hi) +
                    " lie outside the node table (1 to " + std::to_string(d.ts.node_limit) + ")");
    return false;
}

// Smallest and largest of n + k inc over the loop's ends and k in k1..k2.
std::pair<std::int64_t, std::int64_t> target_span(const NodeLoop& loop, std::int64_t inc, std::int64_t k1,
                                                  std::int64_t k2) {
    const std::int64_t a = loop.first, b = loop.at(loop.count - 1);
    std::int64_t lo = INT64_MAX, hi = INT64_MIN;
    for (std::int64_t n : {a, b})
        for (std::int64_t k : {k1, k2}) {
            lo = std::min(lo, n + k * inc);
            hi = std::max(hi, n + k * inc);
        }
    return {lo, hi};
}

// Coordinates of a node in system cs: as stored when the node was given in
// that system, else converted from its global point. False when the node is
// missing or a system is not defined.
bool node_in_system(DeckContext& d, std::int32_t node, int cs, float p[3]) {
    float stored[3];
    std::int32_t sys = 0;
    if (node_get(d, node, stored, sys) != 0) return false;
    if (sys == cs) {
        for (int i = 0; i < 3; ++i) p[i] = stored[i];
        return true;
    }
    float g[3];
    return node_global_coords(d, node, g) == 0 && csys_from_global(d, g, p, cs);
}

bool curvilinear(int kind) { return kind == 2 || kind == 3; }

// A node a generator is going to store: the point in the given system.
struct NodeWrite {
    std::int32_t node = 0;
    float p[3] = {};
    int system = 0;
};

// Stores the nodes of one command, or none of them, with a note, when a point
// is not a finite number in global coordinates (a spacing ratio or a scale
// that runs away): such a point has no place in the model or the command file.
void store_generated(DeckContext& d, const char* command, const std::vector<NodeWrite>& nodes) {
    std::vector<NodeWrite> global = nodes;
    for (NodeWrite& w : global) {
        csys_to_global(d, w.system, w.p);
        w.system = 0;
        if (!std::isfinite(w.p[0]) || !std::isfinite(w.p[1]) || !std::isfinite(w.p[2]))
            return deck_refuse(d, command,
                               "node " + std::to_string(w.node) + " would lie at a point that is not a finite number");
    }
    for (const NodeWrite& w : global) node_put(d, w.node, w.p, 0);
}

}  // namespace

void cmd_ngen(DeckContext& d, int) {
    const std::int32_t limit = d.ts.node_limit;
    std::int32_t itime = 0, inc = 0;
    if (field_get_int(d, itime, 1, 2, limit, 2) != 0) return deck_reject_command();
    if (field_get_int(d, inc, 0, -limit, limit, 3) != 0) return deck_reject_command();
    NodeLoop loop;
    if (!read_node_loop(d, 4, loop)) return deck_reject_command();
    float delta[3], space = 1.0f;
    for (int i = 0; i < 3; ++i)
        if (field_get_real(d, delta[i], 0.0f, 0.0f, 0.0f, 7 + i) != 0) return deck_reject_command();
    if (field_get_real(d, space, 1.0f, 0.0f, 0.0f, 10) != 0) return deck_reject_command();
    const int m = itime - 1;
    const auto [lo, hi] = target_span(loop, inc, 1, m);
    if (!targets_fit(d, "NGEN", lo, hi)) return deck_reject_command();
    const int cs = csys_or_global(d, d.ts.current_csys, deck_line_number(d));

    // Uniform steps, or steps growing by r so that the last is SPACE times the
    // first; both add up to m times the increment.
    const bool uniform = space == 1.0f || m == 1;
    double r = 1.0, step[3] = {delta[0], delta[1], delta[2]};
    if (!uniform) {
        r = std::pow(static_cast<double>(space), 1.0 / (m - 1));
        const double s = std::fabs(r - 1.0) > 1e-12 ? (1.0 - std::pow(r, m)) / (1.0 - r) : m;
        for (int i = 0; i < 3; ++i) step[i] = std::copysign(std::fabs(m * static_cast<double>(delta[i])) / s, delta[i]);
    }
    // A missing node in ratio mode ends the command; the copies before it
    // are made.
    std::vector<NodeWrite> made;
    for (std::int64_t j = 0; j < loop.count; ++j) {
        const auto n = static_cast<std::int32_t>(loop.at(j));
        float g[3], p[3];
        const int got = node_global_coords(d, n, g);
        if (got == 1 && uniform) continue;
        if (got != 0 || !csys_from_global(d, g, p, cs)) break;
        double grow = 1.0;
        for (int k = 1; k <= m; ++k) {
            for (int i = 0; i < 3; ++i) p[i] += static_cast<float>(step[i] * grow);
            if (!uniform) grow *= r;
            made.push_back({static_cast<std::int32_t>(n + static_cast<std::int64_t>(k) * inc), {p[0], p[1], p[2]}, cs});
        }
    }
    store_generated(d, "NGEN", made);
}

void cmd_fill(DeckContext& d, int) {
    const std::int32_t limit = d.ts.node_limit;
    std::int32_t n1 = 0, n2 = 0, nfill = 0, ninc = 0, nstrt = 0, itime = 0, inc = 0;
    if (field_get_int(d, n1, d.ts.previous_node, 1, limit, 2) != 0) return deck_reject_command();
    if (field_get_int(d, n2, d.ts.last_node, 1, limit, 3) != 0) return deck_reject_command();
    std::int32_t nfill_default = std::abs(n2 - n1) - 1;
    if (nfill_default == 0) nfill_default = 1;
    if (field_get_int(d, nfill, nfill_default, 1, limit, 4) != 0) return deck_reject_command();
    if (n1 > n2) std::swap(n1, n2);
    std::int32_t ninc_default = (n2 - n1) / (nfill + 1);
    if (ninc_default == 0) ninc_default = 1;
    if (field_get_int(d, ninc, ninc_default, 1, limit, 6) != 0) return deck_reject_command();
    const std::int64_t nstrt_default = static_cast<std::int64_t>(n1) + ninc;
    if (field_get_int(d, nstrt, static_cast<std::int32_t>(std::min<std::int64_t>(nstrt_default, INT32_MAX)), 1, limit,
                      5) != 0)
        return deck_reject_command();
    if (field_get_int(d, itime, 1, 1, limit, 7) != 0) return deck_reject_command();
    if (field_get_int(d, inc, 1, 1, limit, 8) != 0) return deck_reject_command();
    float space = 1.0f;
    if (field_get_real(d, space, 1.0f, 0.0f, 0.0f, 9) != 0) return deck_reject_command();
    const std::int64_t last_target =
        nstrt + static_cast<std::int64_t>(nfill - 1) * ninc + static_cast<std::int64_t>(itime - 1) * inc;
    if (!targets_fit(d, "FILL", nstrt, last_target)) return deck_reject_command();

    const int cs = csys_or_global(d, d.ts.current_csys, deck_line_number(d));
    const int active_kind = csys_kind(d, cs);
    // A missing end node ends the command; the repetitions before it are made.
    std::vector<NodeWrite> made;
    for (std::int32_t k = 1; k <= itime; ++k) {
        if (k > 1) {
            n1 += inc;
            n2 += inc;
            nstrt += inc;
        }
        float p1[3], p2[3];
        if (!node_in_system(d, n1, cs, p1) || !node_in_system(d, n2, cs, p2)) break;
        int system = cs;
        // At the axis of a curvilinear system the angle has no meaning: fill
        // straight in global space.
        if (curvilinear(active_kind) && (p1[0] <= 1e-6f || p2[0] <= 1e-6f)) {
            if (node_global_coords(d, n1, p1) != 0 || node_global_coords(d, n2, p2) != 0) break;
            system = 0;
        }
        if (system != 0 && curvilinear(active_kind)) {
            // The shorter way around; at exactly 180 degrees from p1 towards p2.
            csys_shorter_way(p1[1], p2[1]);
        }
        const double r = std::pow(static_cast<double>(space), 1.0 / nfill);
        const double s = std::fabs(r - 1.0) > 1e-6 ? (1.0 - std::pow(r, nfill + 1)) / (1.0 - r) : nfill + 1.0;
        double a[3];
        for (int c = 0; c < 3; ++c) a[c] = (static_cast<double>(p2[c]) - p1[c]) / s;
        for (std::int32_t i = 1; i <= nfill; ++i) {
            const double f = std::fabs(r - 1.0) < 1e-4 ? i : (1.0 - std::pow(r, i)) / (1.0 - r);
            NodeWrite w{nstrt + (i - 1) * ninc, {}, system};
            for (int c = 0; c < 3; ++c) w.p[c] = static_cast<float>(p1[c] + a[c] * f);
            made.push_back(w);
        }
    }
    store_generated(d, "FILL", made);
}

namespace {

// The shared part of NSCALE and SYMM: each node of the loop, converted into
// system kcn, changed by the operation and stored under n + inc in kcn.
template <class Op>
void map_nodes(DeckContext& d, const char* command, std::int32_t inc, const NodeLoop& loop, std::int32_t kcn, Op op) {
    const auto [lo, hi] = target_span(loop, inc, 1, 1);
    if (!targets_fit(d, command, lo, hi)) return deck_reject_command();
    const int cs = csys_or_global(d, kcn, deck_line_number(d));
    std::vector<NodeWrite> made;
    for (std::int64_t j = 0; j < loop.count; ++j) {
        const auto n = static_cast<std::int32_t>(loop.at(j));
        float p[3];
        std::int32_t sys = 0;
        NodeWrite w{n + inc, {}, cs};
        if (node_get(d, n, p, sys) != 0) continue;
        if (csys_convert_point(d, p, sys, w.p, cs) != 0) continue;
        op(w.p);
        made.push_back(w);
    }
    store_generated(d, command, made);
}

}  // namespace

void cmd_nscale(DeckContext& d, int) {
    const std::int32_t limit = d.ts.node_limit;
    std::int32_t inc = 0, kcn = 0;
    if (field_get_int(d, inc, 0, -limit, limit, 2) != 0) return deck_reject_command();
    NodeLoop loop;
    if (!read_node_loop(d, 3, loop)) return deck_reject_command();
    float ratio[3];
    for (int i = 0; i < 3; ++i)
        if (field_get_real(d, ratio[i], 1.0f, 0.0f, 0.0f, 6 + i) != 0) return deck_reject_command();
    if (field_get_int(d, kcn, d.ts.current_csys, 0, d.ts.csys_limit, 9) != 0) return deck_reject_command();
    map_nodes(d, "NSCALE", inc, loop, kcn, [&](float q[3]) {
        for (int i = 0; i < 3; ++i) q[i] *= ratio[i];
    });
}

void cmd_symm(DeckContext& d, int) {
    const std::int32_t limit = d.ts.node_limit;
    std::int32_t inc = 0, ncomp = 0, kcn = 0;
    if (field_get_int(d, inc, 0, -limit, limit, 2) != 0) return deck_reject_command();
    NodeLoop loop;
    if (!read_node_loop(d, 3, loop)) return deck_reject_command();
    if (field_get_int(d, ncomp, 1, 1, 3, 6) != 0) return deck_reject_command();
    float value = 0.0f;
    if (field_get_real(d, value, 0.0f, 0.0f, 0.0f, 7) != 0) return deck_reject_command();
    if (field_get_int(d, kcn, d.ts.current_csys, 0, d.ts.csys_limit, 8) != 0) return deck_reject_command();
    map_nodes(d, "SYMM", inc, loop, kcn, [&](float q[3]) { q[ncomp - 1] = 2.0f * value - q[ncomp - 1]; });
}

}  // namespace deck
