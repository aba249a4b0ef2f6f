// The mapped area mesher (AMESH).
//
// Grid point (i, j), i = 1..nx, j = 1..ny, is node N0 + (i - 1) + nx (j - 1);
// the corners are K1 = (1, 1), K2 = (nx, 1), K3 = (nx, ny), K4 = (1, ny).
// The sides are made in the order K1-K2, K2-K3, K3-K4, K4-K1, each along its
// chain of lines (divisions and spacing ratio per line) in the active
// coordinate system, so a cylindrical system gives arcs. The interior follows
// by transfinite (Coons) interpolation in global Cartesian space, the side
// nodes getting their relative arc length as parameter. Cells become one
// quadrilateral (a, b, d, c) or, for ANSYS types 2 and 35, two triangles
// (a, b, c) and (b, d, c). One collapsed side (a repeated keypoint) is merged
// into its first node; triangles that collapse are dropped, numbers kept.
//
// Everything is checked and computed before the first record is written: a
// refused mesh tells why in a note and leaves the store untouched.
//
// .ARE record NA: 1 NA, 2 first node, 3 first element, 4 nodes per element,
// 5 nx, 6 ny, 8 last node, 9 last element. .MAS record 40: 7 and 8 nx and ny
// (CESIZE), 10 first-node override (0 = next free node), 14 highest area meshed.
#include "translate/deck/mesh.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "translate/deck/csys.h"
#include "translate/deck/deck_reader.h"
#include "translate/deck/handlers.h"
#include "translate/deck/store_access.h"
#include "translate/shell/store_schema.h"

namespace deck {

using namespace shell;

namespace {

bool keypoint_exists(DeckContext& d, std::int32_t k) { return k >= 1 && get_i(d, TBL_MSH, k, 6) != 0; }

std::int32_t first_line(DeckContext& d, std::int32_t k) { return k >= 1 ? get_i(d, TBL_MSH, k, 15) : 0; }

// Keypoints record global Cartesian coordinates (K, KNODE and KGEN convert
// into them), so a keypoint is taken as a global point whatever system was
// active when it was given.
void keypoint_global(DeckContext& d, std::int32_t k, float p[3]) {
    for (int c = 0; c < 3; ++c) p[c] = get_r(d, TBL_MSH, k, 11 + c);
}

// The two ends of a segment from keypoint a to b in the system s the segment
// is worked in: the active system, or global Cartesian when the active system
// is curvilinear and an end lies on its axis. Angles are unwrapped so the
// segment runs the short way around.
bool segment_ends(DeckContext& d, std::int32_t a, std::int32_t b, float pa[3], float pb[3], int& s) {
    float ga[3], gb[3];
    keypoint_global(d, a, ga);
    keypoint_global(d, b, gb);
    s = d.ts.current_csys;
    if (s == 0) {
        std::copy(ga, ga + 3, pa);
        std::copy(gb, gb + 3, pb);
        return true;
    }
    if (!csys_from_global(d, ga, pa, s) || !csys_from_global(d, gb, pb, s)) return false;
    const int kind = csys_kind(d, s);
    if (kind != 2 && kind != 3) return true;
    if (std::fabs(pa[0]) <= 1e-6f || std::fabs(pb[0]) <= 1e-6f) {
        std::copy(ga, ga + 3, pa);
        std::copy(gb, gb + 3, pb);
        s = 0;
        return true;
    }
    csys_shorter_way(pa[1], pb[1]);
    return true;
}

// The point at parameter t along the side of `count` points from local index
// `start` by `step` (parameters in `par`), walking from point m0 toward t and
// stopping at the side's ends.
void side_point(const AreaGrid& g, const std::vector<float>& par, std::int64_t start, std::int64_t step,
                std::int64_t count, std::int64_t m0, float t, float out[3]) {
    auto idx = [&](std::int64_t m) { return static_cast<std::size_t>(start + m * step); };
    auto copy_point = [&](std::int64_t m) { std::copy_n(&g.xyz[3 * idx(m)], 3, out); };
    const float tol = 1e-4f;
    if (std::fabs(t - par[idx(m0)]) <= tol) return copy_point(m0);
    const int dir = t > par[idx(m0)] ? 1 : -1;
    std::int64_t m = m0;
    while (true) {
        const std::int64_t next = m + dir;
        if (next < 0 || next >= count) return copy_point(m);
        const float pn = par[idx(next)];
        if (std::fabs(pn - t) <= tol) return copy_point(next);
        if ((dir > 0 && pn > t) || (dir < 0 && pn < t)) {
            const std::int64_t lo = dir > 0 ? m : next, hi = dir > 0 ? next : m;
            const float pl = par[idx(lo)], ph = par[idx(hi)];
            const float f = ph != pl ? (t - pl) / (ph - pl) : 0.0f;
            for (int c = 0; c < 3; ++c)
                out[c] = g.xyz[3 * idx(lo) + c] + f * (g.xyz[3 * idx(hi) + c] - g.xyz[3 * idx(lo) + c]);
            return;
        }
        m = next;
    }
}

}  // namespace

bool mesh_line_chain(DeckContext& d, std::int32_t a, std::int32_t b, std::vector<std::int32_t>& lines,
                     std::string& why) {
    lines.clear();
    std::int32_t line = first_line(d, a);
    if (line == 0) return true;
    std::set<std::int32_t> seen{a};
    std::int32_t p = a;
    while (true) {
        if (line == 0) {
            why = "keypoint " + std::to_string(p) + " has no line towards keypoint " + std::to_string(b);
            return false;
        }
        if (get_i(d, TBL_MSH, line, 20) < 0) {
            why = "line " + std::to_string(line) + " has negative divisions";
            return false;
        }
        lines.push_back(line);
        p = get_i(d, TBL_MSH, line, 19);
        if (p == b) return true;
        if (!seen.insert(p).second) {
            why = "the lines from keypoint " + std::to_string(a) + " run in a circle without reaching keypoint " +
                  std::to_string(b);
            return false;
        }
        line = first_line(d, p);
    }
}

int mesh_check_divisions(DeckContext& d, std::int32_t a, std::int32_t b, std::int64_t n) {
    std::vector<std::int32_t> lines;
    std::string why;
    if (!mesh_line_chain(d, a, b, lines, why)) return 1;
    if (lines.empty()) return 0;
    std::int64_t sum = 0;
    for (std::int32_t l : lines) sum += get_i(d, TBL_MSH, l, 20);
    return sum + 1 == n ? 0 : 1;
}

void mesh_mark_lines(DeckContext& d, std::int32_t a, std::int32_t b) {
    std::vector<std::int32_t> lines;
    std::string why;
    if (!mesh_line_chain(d, a, b, lines, why)) return;
    std::int32_t p = a;
    for (std::int32_t l : lines) {
        put_i(d, TBL_MSH, p, 15, 0);
        p = get_i(d, TBL_MSH, l, 19);
    }
}

void mesh_line_parameters(const AreaGrid& g, std::int64_t start, std::int64_t step, std::int64_t count,
                          std::vector<float>& par) {
    std::vector<double> s(static_cast<std::size_t>(count), 0.0);
    for (std::int64_t m = 1; m < count; ++m) {
        const float* p = &g.xyz[static_cast<std::size_t>(3 * (start + (m - 1) * step))];
        const float* q = &g.xyz[static_cast<std::size_t>(3 * (start + m * step))];
        double l2 = 0.0;
        for (int c = 0; c < 3; ++c) l2 += (double(q[c]) - p[c]) * (double(q[c]) - p[c]);
        s[static_cast<std::size_t>(m)] = s[static_cast<std::size_t>(m - 1)] + std::sqrt(l2);
    }
    const double len = s.back();
    for (std::int64_t m = 1; m < count; ++m)
        par[static_cast<std::size_t>(start + m * step)] =
            len > 1e-8 ? static_cast<float>(s[static_cast<std::size_t>(m)] / len) : float(m) / float(count - 1);
    par[static_cast<std::size_t>(start + (count - 1) * step)] = 1.0f;
}

bool mesh_edge_nodes(DeckContext& d, AreaGrid& g, std::int32_t a, std::int32_t b, std::int64_t first, std::int64_t step,
                     std::int64_t divisions, std::string& why) {
    std::vector<std::int32_t> lines;
    if (a != b && !mesh_line_chain(d, a, b, lines, why)) return false;
    return mesh_edge_nodes(d, g, a, b, lines, first, step, divisions, why);
}

bool mesh_edge_nodes(DeckContext& d, AreaGrid& g, std::int32_t a, std::int32_t b,
                     const std::vector<std::int32_t>& lines, std::int64_t first, std::int64_t step,
                     std::int64_t divisions, std::string& why) {
    const std::int64_t points = g.nx * g.ny;
    std::int32_t c = a;
    std::int64_t f = first;
    std::size_t next_line = 0;
    while (true) {
        std::int32_t e = b;
        std::int64_t n = divisions;
        double q = 1.0;
        if (next_line < lines.size()) {
            const std::int32_t l = lines[next_line++];
            e = get_i(d, TBL_MSH, l, 19);
            n = get_i(d, TBL_MSH, l, 20);
            q = get_r(d, TBL_MSH, l, 21);
            if (!(q > 0.0)) {
                why = "line " + std::to_string(l) + " has a spacing ratio that is not positive";
                return false;
            }
        }
        const std::int64_t last = f + n * step;
        if (f < 0 || f >= points || last < 0 || last >= points) {
            why = "the divisions of the side from keypoint " + std::to_string(a) + " do not fit the grid";
            return false;
        }
        float pa[3], pb[3];
        int s = 0;
        if (!segment_ends(d, c, e, pa, pb, s)) {
            why = "the active coordinate system is not defined";
            return false;
        }
        // Positions in system s; node i of n: divisions grow by r, the last
        // being q times the first.
        std::vector<float> pts(static_cast<std::size_t>(3 * (n + 1)));
        const double r = n > 1 ? std::pow(q, 1.0 / double(n - 1)) : 1.0;
        const double sum = r == 1.0 ? double(n) : (1.0 - std::pow(r, double(n))) / (1.0 - r);
        for (std::int64_t i = 0; i <= n; ++i) {
            const double frac =
                i == n ? 1.0 : (r == 1.0 ? double(i) : (1.0 - std::pow(r, double(i))) / (1.0 - r)) / sum;
            for (int k = 0; k < 3; ++k)
                pts[static_cast<std::size_t>(3 * i + k)] =
                    i == 0 ? pa[k] : (i == n ? pb[k] : static_cast<float>(pa[k] + frac * (double(pb[k]) - pa[k])));
        }
        for (std::int64_t i = 0; i <= n; ++i) {
            float* p = &pts[static_cast<std::size_t>(3 * i)];
            if (s != 0 && csys_to_global(d, s, p) != 0) {
                why = "the active coordinate system is not defined";
                return false;
            }
            std::copy_n(p, 3, &g.xyz[static_cast<std::size_t>(3 * (f + i * step))]);
        }
        if (e == b || next_line >= lines.size()) return true;
        c = e;
        f = last;
    }
}

void mesh_area_interior(AreaGrid& g) {
    const std::int64_t nx = g.nx, ny = g.ny;
    const std::size_t points = static_cast<std::size_t>(nx * ny);
    std::vector<float> u(points, 0.0f), v(points, 0.0f);
    auto li = [&](std::int64_t i, std::int64_t j) { return static_cast<std::size_t>((i - 1) + nx * (j - 1)); };
    u[li(nx, 1)] = 1.0f;
    v[li(1, ny)] = 1.0f;
    u[li(nx, ny)] = v[li(nx, ny)] = 1.0f;
    // Edges: j = 1 and j = ny carry u, i = 1 and i = nx carry v.
    mesh_line_parameters(g, li(1, 1), 1, nx, u);
    mesh_line_parameters(g, li(1, ny), 1, nx, u);
    mesh_line_parameters(g, li(1, 1), nx, ny, v);
    mesh_line_parameters(g, li(nx, 1), nx, ny, v);
    for (std::int64_t i = 1; i <= nx; ++i) v[li(i, ny)] = 1.0f;
    for (std::int64_t j = 1; j <= ny; ++j) u[li(nx, j)] = 1.0f;
    if (nx <= 2 || ny <= 2) return;
    // Each interior point sits where the straight parameter line from (uB, 0)
    // to (uT, 1) crosses the one from (0, vL) to (1, vR).
    for (std::int64_t i = 2; i < nx; ++i)
        for (std::int64_t j = 2; j < ny; ++j) {
            const float ub = u[li(i, 1)], ut = u[li(i, ny)], vl = v[li(1, j)], vr = v[li(nx, j)];
            const float den = 1.0f - (ut - ub) * (vr - vl);
            u[li(i, j)] = (ub + (ut - ub) * vl) / den;
            v[li(i, j)] = (vl + (vr - vl) * ub) / den;
        }
    float p00[3], p10[3], p01[3], p11[3];
    std::copy_n(g.at(1, 1), 3, p00);
    std::copy_n(g.at(nx, 1), 3, p10);
    std::copy_n(g.at(1, ny), 3, p01);
    std::copy_n(g.at(nx, ny), 3, p11);
    for (std::int64_t i = 2; i < nx; ++i)
        for (std::int64_t j = 2; j < ny; ++j) {
            const float uu = u[li(i, j)], vv = v[li(i, j)];
            float bot[3], top[3], lft[3], rgt[3];
            side_point(g, u, li(1, 1), 1, nx, i - 1, uu, bot);
            side_point(g, u, li(1, ny), 1, nx, i - 1, uu, top);
            side_point(g, v, li(1, 1), nx, ny, j - 1, vv, lft);
            side_point(g, v, li(nx, 1), nx, ny, j - 1, vv, rgt);
            float* p = g.at(i, j);
            for (int c = 0; c < 3; ++c)
                p[c] = uu * rgt[c] + (1 - uu) * lft[c] + (1 - vv) * bot[c] + vv * top[c] -
                       (1 - uu) * (1 - vv) * p00[c] - uu * (1 - vv) * p10[c] - (1 - uu) * vv * p01[c] -
                       uu * vv * p11[c];
        }
}

void cmd_amesh(DeckContext& d, int) {
    auto refuse = [&](const std::string& why) { deck_refuse(d, "AMESH", why); };
    const std::int32_t ansys = get_i(d, TBL_EGR, d.ts.current_type, 2);
    if (!area_element_type(ansys)) return refuse("the current element type is not an area element");
    std::int64_t nx = get_i(d, TBL_MAS, 40, 7), ny = get_i(d, TBL_MAS, 40, 8);
    if (nx == 0) nx = 2;
    if (ny == 0) ny = 2;
    if (nx < 2 || ny < 2) return refuse("the grid needs at least one division each way");
    const std::int64_t points = nx * ny;
    if (points >= d.ts.node_limit)
        return refuse("a grid of " + std::to_string(points) + " nodes does not fit the node table");
    const bool triangles = ansys == 2 || ansys == 35;
    std::int32_t na = 0;
    if (field_probe_int(d, na, 0, 1, d.ts.area_limit, 2) != 0)
        return refuse("the area number must be 1 to " + std::to_string(d.ts.area_limit));
    const std::int32_t* k = d.area_keypoints;
    for (int c = 0; c < 4; ++c)
        if (!keypoint_exists(d, k[c])) return refuse("no area of four defined keypoints was given");
    const struct {
        std::int32_t a, b;
        std::int64_t first, step, divisions;
    } side[4] = {{k[0], k[1], 0, 1, nx - 1},
                 {k[1], k[2], nx - 1, nx, ny - 1},
                 {k[2], k[3], points - 1, -1, nx - 1},
                 {k[3], k[0], (ny - 1) * nx, -nx, ny - 1}};
    int collapsed = -1, collapsed_count = 0;
    for (int c = 0; c < 4; ++c) {
        if (side[c].a == side[c].b) {
            collapsed = c;
            ++collapsed_count;
            continue;
        }
        std::vector<std::int32_t> lines;
        std::string why;
        if (!mesh_line_chain(d, side[c].a, side[c].b, lines, why)) return refuse(why);
        if (mesh_check_divisions(d, side[c].a, side[c].b, side[c].divisions + 1) != 0)
            return refuse("the lines from keypoint " + std::to_string(side[c].a) + " to " + std::to_string(side[c].b) +
                          " do not have " + std::to_string(side[c].divisions) + " divisions");
    }
    if (collapsed_count >= 2) return refuse("an area has at most one collapsed side");

    const std::int64_t e0 = static_cast<std::int64_t>(highest(d, TBL_ELE)) + 1;
    const std::int64_t per_cell = triangles ? 2 : 1;
    const std::int64_t elements = (nx - 1) * (ny - 1) * per_cell;
    std::int64_t n0 = get_i(d, TBL_MAS, 40, 10);
    if (n0 <= 0) n0 = static_cast<std::int64_t>(highest(d, TBL_NOD)) + 1;
    const std::int64_t node_room = d.ts.node_limit;
    const std::int64_t elem_room = d.ts.element_limit;
    if (n0 + points - 1 > node_room)
        return refuse("nodes up to " + std::to_string(n0 + points - 1) + " do not fit the node table");
    if (e0 + elements - 1 > elem_room)
        return refuse("elements up to " + std::to_string(e0 + elements - 1) + " do not fit the element table");

    AreaGrid g;
    g.nx = nx;
    g.ny = ny;
    g.xyz.assign(static_cast<std::size_t>(3 * points), 0.0f);
    for (const auto& sd : side) {
        std::string why;
        if (!mesh_edge_nodes(d, g, sd.a, sd.b, sd.first, sd.step, sd.divisions, why)) return refuse(why);
    }
    mesh_area_interior(g);

    // Nodes of the collapsed side's grid line other than its first go into
    // that first node (the keeper).
    std::vector<std::int64_t> merged(static_cast<std::size_t>(points));
    for (std::int64_t p = 0; p < points; ++p) merged[static_cast<std::size_t>(p)] = p;
    if (collapsed >= 0) {
        const std::int64_t start = collapsed == 1 ? nx - 1 : (collapsed == 2 ? (ny - 1) * nx : 0);
        const std::int64_t step = (collapsed == 0 || collapsed == 2) ? 1 : nx;
        const std::int64_t count = (collapsed == 0 || collapsed == 2) ? nx : ny;
        for (std::int64_t m = 1; m < count; ++m) merged[static_cast<std::size_t>(start + m * step)] = start;
    }

    for (std::int64_t p = 0; p < points; ++p)
        if (merged[static_cast<std::size_t>(p)] == p)
            node_put(d, static_cast<std::int32_t>(n0 + p), &g.xyz[static_cast<std::size_t>(3 * p)], 0);
    std::int64_t e = e0 - 1;
    auto node = [&](std::int64_t i, std::int64_t j) {
        return static_cast<std::int32_t>(n0 + merged[static_cast<std::size_t>((i - 1) + nx * (j - 1))]);
    };
    for (std::int64_t j = 1; j < ny; ++j)
        for (std::int64_t i = 1; i < nx; ++i) {
            const std::int32_t a = node(i, j), b = node(i + 1, j), c = node(i, j + 1), dd = node(i + 1, j + 1);
            if (!triangles) {
                store_element(d, static_cast<std::int32_t>(++e), d.ts.current_type, d.ts.current_mat, d.ts.current_real,
                              {a, b, dd, c}, -1);
                continue;
            }
            const std::vector<std::int32_t> tri[2] = {{a, b, c}, {b, dd, c}};
            for (const auto& t : tri) {
                ++e;
                if (t[0] == t[1] || t[1] == t[2] || t[0] == t[2]) continue;
                store_element(d, static_cast<std::int32_t>(e), d.ts.current_type, d.ts.current_mat, d.ts.current_real,
                              t, -1);
            }
        }
    d.ts.last_element = static_cast<std::int32_t>(e);
    for (std::int32_t c = 0; c < 4; ++c)
        if (side[c].a != side[c].b) mesh_mark_lines(d, side[c].a, side[c].b);

    put_i(d, TBL_ARE, na, 1, na);
    const std::int32_t are[] = {static_cast<std::int32_t>(n0), static_cast<std::int32_t>(e0), triangles ? 3 : 4,
                                static_cast<std::int32_t>(nx), static_cast<std::int32_t>(ny)};
    for (int f = 0; f < 5; ++f) put_i(d, TBL_ARE, na, 2 + f, are[f]);
    put_i(d, TBL_ARE, na, 8, static_cast<std::int32_t>(n0 + points - 1));
    put_i(d, TBL_ARE, na, 9, static_cast<std::int32_t>(e));
    put_i(d, TBL_MAS, 40, 10, 0);
    if (na > get_i(d, TBL_MAS, 40, 14)) put_i(d, TBL_MAS, 40, 14, na);
}

}  // namespace deck
