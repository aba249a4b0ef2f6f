// The hexahedral volume mesher.
//
// Grid point (i, j, k), i = 1..nx, j = 1..ny, k = 1..nz, is node
// B + (i - 1) + nx (j - 1) + nx ny (k - 1). Direction i runs from K1 to K2, j
// from K1 to K4, k from K1 to K5. The twelve edges are made in the order of
// kEdges below, each along the line chain from its start corner that leads
// to its far corner (a corner has two outgoing-line slots, so the chain may
// sit in either), in the active coordinate system. Face points follow by
// Coons interpolation of their four edges and interior points by blending
// the faces with the corners, at grid parameters carried in from the edges'
// relative arc lengths, so graded edges give graded rows through the block.
// Cells become 8-node solids (i, j, k), (i+1, j, k), (i+1, j+1, k),
// (i, j+1, k) and the same four one layer up.
//
// Everything is checked and computed before the first record is written: a
// refused mesh tells why in a note and leaves the store untouched; the
// keypoints' line slots are only read until the mesh is written.
//
// .VOL record V: 1 V, 2 first node B, 3 first element, 4 = 8, 5 nx, 6 ny,
// 7 nz, 8 last node, 9 last element. .MAS record 40: 7, 8, 9 nx, ny, nz,
// 10 first-node override (0 = next free node), 15 highest volume mesh.
#include "translate/deck/mesh_volume.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "translate/deck/deck_reader.h"
#include "translate/deck/handlers.h"
#include "translate/deck/store_access.h"
#include "translate/shell/store_schema.h"

namespace deck {

using namespace shell;

namespace {

std::int32_t first_line(DeckContext& d, std::int32_t k) { return k >= 1 ? get_i(d, TBL_MSH, k, 15) : 0; }

enum class Reach { Far, Other, Broken };

// Follows the chain that starts with `line` out of keypoint a until it
// reaches b (Far) or c (Other). Each keypoint is visited once at most.
Reach follow_chain(DeckContext& d, std::int32_t a, std::int32_t line, std::int32_t b, std::int32_t c,
                   std::vector<std::int32_t>& lines, std::string& why) {
    lines.clear();
    std::set<std::int32_t> seen{a};
    std::int32_t p = a;
    while (true) {
        if (line == 0) {
            why = "keypoint " + std::to_string(p) + " has no line towards keypoint " + std::to_string(b);
            return Reach::Broken;
        }
        if (get_i(d, TBL_MSH, line, 20) < 0) {
            why = "line " + std::to_string(line) + " has negative divisions";
            return Reach::Broken;
        }
        lines.push_back(line);
        p = get_i(d, TBL_MSH, line, 19);
        if (p == b) return Reach::Far;
        if (p == c) return Reach::Other;
        if (!seen.insert(p).second) {
            why = "the lines from keypoint " + std::to_string(a) + " run in a circle without reaching keypoint " +
                  std::to_string(b);
            return Reach::Broken;
        }
        line = first_line(d, p);
    }
}

// The twelve edges: corners (0-based into K1..K8) from, to and the start
// corner's other neighbour, the node-count direction (0 i, 1 j, 2 k), the
// first grid point and the step in units of 1, nx and nx ny.
struct EdgeDef {
    int from, to, other, dir;
    int fi, fj, fk;  // 0 = first, 1 = last along that direction
    int step_i, step_j, step_k;
};
constexpr EdgeDef kEdges[12] = {
    {0, 1, 4, 0, 0, 0, 0, 1, 0, 0},  {1, 2, 5, 1, 1, 0, 0, 0, 1, 0},  {2, 3, 6, 0, 1, 1, 0, -1, 0, 0},
    {3, 0, 7, 1, 0, 1, 0, 0, -1, 0}, {4, 5, 0, 0, 0, 0, 1, 1, 0, 0},  {5, 6, 1, 1, 1, 0, 1, 0, 1, 0},
    {6, 7, 2, 0, 1, 1, 1, -1, 0, 0}, {7, 4, 3, 1, 0, 1, 1, 0, -1, 0}, {0, 4, 1, 2, 0, 0, 0, 0, 0, 1},
    {1, 5, 2, 2, 1, 0, 0, 0, 0, 1},  {2, 6, 3, 2, 1, 1, 0, 0, 0, 1},  {3, 7, 0, 2, 0, 1, 0, 0, 0, 1}};

// Grid parameters of the edges: the start point, the direction in which the
// parameter t grows (0 u, 1 v, 2 w) and the constant values (0 or 1) of the
// two other parameters, in u, v, w order with the running one left out.
struct ParamEdge {
    int fi, fj, fk, dir, c1, c2;
};
constexpr ParamEdge kParamEdges[12] = {{0, 0, 0, 0, 0, 0}, {0, 1, 0, 0, 1, 0}, {0, 0, 0, 1, 0, 0}, {1, 0, 0, 1, 1, 0},
                                       {0, 0, 1, 0, 0, 1}, {0, 1, 1, 0, 1, 1}, {0, 0, 1, 1, 0, 1}, {1, 0, 1, 1, 1, 1},
                                       {0, 0, 0, 2, 0, 0}, {1, 0, 0, 2, 1, 0}, {1, 1, 0, 2, 1, 1}, {0, 1, 0, 2, 0, 1}};

// Faces: the parameters that run along a and b, the one held constant and
// its value.
struct FaceDef {
    int s, t, third;
    float value;
};
constexpr FaceDef kFaces[6] = {{0, 1, 2, 0.0f}, {0, 1, 2, 1.0f}, {1, 2, 0, 0.0f},
                               {1, 2, 0, 1.0f}, {0, 2, 1, 0.0f}, {0, 2, 1, 1.0f}};

void face_size(const BlockGrid& g, int face, std::int64_t& m1, std::int64_t& m2) {
    m1 = face <= 2 ? g.nx : (face <= 4 ? g.ny : g.nx);
    m2 = face <= 2 ? g.ny : g.nz;
}

std::size_t face_index(const BlockGrid& g, int face, std::int64_t a, std::int64_t b) {
    return static_cast<std::size_t>(mesh_face_node(0, face, a, b, g.nx, g.ny, g.nz));
}

void boundary_parameters(BlockGrid& g) {
    const std::int64_t count[3] = {g.nx, g.ny, g.nz};
    const std::int64_t stride[3] = {1, g.nx, g.nx * g.ny};
    for (const ParamEdge& e : kParamEdges) {
        const std::int64_t start = g.index(e.fi ? g.nx : 1, e.fj ? g.ny : 1, e.fk ? g.nz : 1);
        const int o1 = e.dir == 0 ? 1 : 0, o2 = e.dir == 2 ? 1 : 2;
        g.par[e.dir][static_cast<std::size_t>(start)] = 0.0f;
        mesh_line_parameters(g.pts, start, stride[e.dir], count[e.dir], g.par[e.dir]);
        for (std::int64_t m = 0; m < count[e.dir]; ++m) {
            const auto p = static_cast<std::size_t>(start + m * stride[e.dir]);
            g.par[o1][p] = static_cast<float>(e.c1);
            g.par[o2][p] = static_cast<float>(e.c2);
        }
    }
}

// (s, t) of each interior face point where the straight parameter lines from
// (s0, 0) to (s1, 1) and from (0, t0) to (1, t1) cross.
void face_parameters(BlockGrid& g) {
    for (int face = 1; face <= 6; ++face) {
        std::int64_t m1, m2;
        face_size(g, face, m1, m2);
        if (m1 < 3 || m2 < 3) continue;
        const FaceDef& f = kFaces[face - 1];
        std::vector<float>&s = g.par[f.s], &t = g.par[f.t];
        for (std::int64_t a = 2; a < m1; ++a)
            for (std::int64_t b = 2; b < m2; ++b) {
                const double s0 = s[face_index(g, face, a, 1)], s1 = s[face_index(g, face, a, m2)];
                const double t0 = t[face_index(g, face, 1, b)], t1 = t[face_index(g, face, m1, b)];
                const double den = 1.0 - (s1 - s0) * (t1 - t0);
                const std::size_t p = face_index(g, face, a, b);
                s[p] = static_cast<float>((s0 + (s1 - s0) * t0) / den);
                t[p] = static_cast<float>((t0 + (t1 - t0) * s0) / den);
                g.par[f.third][p] = f.value;
            }
    }
}

void face_nodes(BlockGrid& g) {
    const float* xyz = g.pts.xyz.data();
    for (int face = 1; face <= 6; ++face) {
        std::int64_t m1, m2;
        face_size(g, face, m1, m2);
        if (m1 < 3 || m2 < 3) continue;
        const FaceDef& f = kFaces[face - 1];
        const float* c11 = xyz + 3 * face_index(g, face, 1, 1);
        const float* c21 = xyz + 3 * face_index(g, face, m1, 1);
        const float* c12 = xyz + 3 * face_index(g, face, 1, m2);
        const float* c22 = xyz + 3 * face_index(g, face, m1, m2);
        for (std::int64_t a = 2; a < m1; ++a)
            for (std::int64_t b = 2; b < m2; ++b) {
                const std::size_t p = face_index(g, face, a, b);
                const double s = g.par[f.s][p], t = g.par[f.t][p];
                const float* pa1 = xyz + 3 * face_index(g, face, a, 1);
                const float* pa2 = xyz + 3 * face_index(g, face, a, m2);
                const float* p1b = xyz + 3 * face_index(g, face, 1, b);
                const float* p2b = xyz + 3 * face_index(g, face, m1, b);
                for (int c = 0; c < 3; ++c)
                    g.pts.xyz[3 * p + c] = static_cast<float>(
                        (1 - t) * pa1[c] + t * pa2[c] + (1 - s) * p1b[c] + s * p2b[c] - (1 - s) * (1 - t) * c11[c] -
                        s * (1 - t) * c21[c] - (1 - s) * t * c12[c] - s * t * c22[c]);
            }
    }
}

// (u, v, w) of each interior point: the least-squares meeting point of the
// three straight parameter lines through it, between opposite face points.
void interior_parameters(BlockGrid& g) {
    std::vector<float>&u = g.par[0], &v = g.par[1], &w = g.par[2];
    const std::int64_t nx = g.nx, ny = g.ny, nz = g.nz;
    for (std::int64_t k = 2; k < nz; ++k)
        for (std::int64_t j = 2; j < ny; ++j)
            for (std::int64_t i = 2; i < nx; ++i) {
                auto at = [&](std::vector<float>& p, std::int64_t x, std::int64_t y, std::int64_t z) -> double {
                    return p[static_cast<std::size_t>(g.index(x, y, z))];
                };
                const double v1 = at(v, 1, j, k), w1 = at(w, 1, j, k);
                const double u2 = at(u, i, 1, k), w2 = at(w, i, 1, k);
                const double u3 = at(u, i, j, 1), v3 = at(v, i, j, 1);
                const double a = at(v, nx, j, k) - v1, b = at(w, nx, j, k) - w1;
                const double c = at(u, i, ny, k) - u2, dd = at(w, i, ny, k) - w2;
                const double e = at(u, i, j, nz) - u3, f = at(v, i, j, nz) - v3;
                const double m[9] = {2 + a * a + b * b, -(a + c), -(b + e),  -(a + c),         2 + c * c + dd * dd,
                                     -(dd + f),         -(b + e), -(dd + f), 2 + e * e + f * f};
                double r[3] = {u2 + u3 - a * v1 - b * w1, v1 + v3 - c * u2 - dd * w2, w1 + w2 - e * u3 - f * v3};
                mesh_solve3(m, r);
                const auto p = static_cast<std::size_t>(g.index(i, j, k));
                u[p] = static_cast<float>(r[0]);
                v[p] = static_cast<float>(r[1]);
                w[p] = static_cast<float>(r[2]);
            }
}

void interior_nodes(BlockGrid& g) {
    const std::int64_t nx = g.nx, ny = g.ny, nz = g.nz;
    const float* xyz = g.pts.xyz.data();
    auto pt = [&](std::int64_t i, std::int64_t j, std::int64_t k) { return xyz + 3 * g.index(i, j, k); };
    const float* cn[8] = {pt(1, 1, 1),  pt(nx, 1, 1),  pt(nx, ny, 1),  pt(1, ny, 1),
                          pt(1, 1, nz), pt(nx, 1, nz), pt(nx, ny, nz), pt(1, ny, nz)};
    for (std::int64_t k = 2; k < nz; ++k)
        for (std::int64_t j = 2; j < ny; ++j)
            for (std::int64_t i = 2; i < nx; ++i) {
                const auto p = static_cast<std::size_t>(g.index(i, j, k));
                const double u = g.par[0][p], v = g.par[1][p], w = g.par[2][p];
                const double wt[8] = {
                    (1 - u) * (1 - v) * (1 - w), u * (1 - v) * (1 - w), u * v * (1 - w), (1 - u) * v * (1 - w),
                    (1 - u) * (1 - v) * w,       u * (1 - v) * w,       u * v * w,       (1 - u) * v * w};
                for (int c = 0; c < 3; ++c) {
                    double faces = (1 - u) * pt(1, j, k)[c] + u * pt(nx, j, k)[c] + (1 - v) * pt(i, 1, k)[c] +
                                   v * pt(i, ny, k)[c] + (1 - w) * pt(i, j, 1)[c] + w * pt(i, j, nz)[c];
                    double corners = 0.0;
                    for (int q = 0; q < 8; ++q) corners += wt[q] * cn[q][c];
                    g.pts.xyz[3 * p + c] = static_cast<float>(0.5 * faces - 0.5 * corners);
                }
            }
}

}  // namespace

bool solid_element_type(std::int32_t ansys) {
    static const int kSolidTypes[] = {5, 30, 45, 46, 58, 64, 65, 69, 70, 73, 80, 85, 86, 87, 90, 92, 95, 97, 98, 107};
    return std::find(std::begin(kSolidTypes), std::end(kSolidTypes), ansys) != std::end(kSolidTypes);
}

bool mesh_select_edge_chain(DeckContext& d, std::int32_t a, std::int32_t b, std::int32_t c, EdgeChain& chain,
                            std::string& why) {
    chain = EdgeChain{};
    for (int slot : {15, 16}) {
        const std::int32_t line = get_i(d, TBL_MSH, a, slot);
        if (line == 0) continue;
        std::vector<std::int32_t> lines;
        switch (follow_chain(d, a, line, b, c, lines, why)) {
        case Reach::Far:
            chain.slot = slot;
            chain.lines = std::move(lines);
            return true;
        case Reach::Other: continue;  // a line of another edge of the block
        case Reach::Broken: return false;
        }
    }
    return true;  // no line towards b: a straight edge
}

void BlockGrid::size(std::int64_t x, std::int64_t y, std::int64_t z) {
    nx = x;
    ny = y;
    nz = z;
    pts.nx = x;
    pts.ny = y * z;
    const auto n = static_cast<std::size_t>(x * y * z);
    pts.xyz.assign(3 * n, 0.0f);
    for (auto& p : par) p.assign(n, 0.0f);
}

std::int64_t mesh_face_node(std::int64_t base, int face, std::int64_t a, std::int64_t b, std::int64_t nx,
                            std::int64_t ny, std::int64_t nz) {
    switch (face) {
    case 1: return grid_node_number(base, a, b, 1, nx, ny);
    case 2: return grid_node_number(base, a, b, nz, nx, ny);
    case 3: return grid_node_number(base, 1, a, b, nx, ny);
    case 4: return grid_node_number(base, nx, a, b, nx, ny);
    case 5: return grid_node_number(base, a, 1, b, nx, ny);
    case 6: return grid_node_number(base, a, ny, b, nx, ny);
    default: return 0;
    }
}

void mesh_volume_interior(BlockGrid& g) {
    boundary_parameters(g);
    face_parameters(g);
    face_nodes(g);
    if (g.nx < 3 || g.ny < 3 || g.nz < 3) return;
    interior_parameters(g);
    interior_nodes(g);
}

bool mesh_solve3(const double m[9], double r[3]) {
    // Column-major: m[3 * col + row].
    auto det3 = [](const double* c0, const double* c1, const double* c2) {
        return c0[0] * (c1[1] * c2[2] - c2[1] * c1[2]) - c1[0] * (c0[1] * c2[2] - c2[1] * c0[2]) +
               c2[0] * (c0[1] * c1[2] - c1[1] * c0[2]);
    };
    const double det = det3(m, m + 3, m + 6);
    if (!(det > 1e-7)) return false;
    const double x0 = det3(r, m + 3, m + 6) / det;
    const double x1 = det3(m, r, m + 6) / det;
    const double x2 = det3(m, m + 3, r) / det;
    r[0] = x0;
    r[1] = x1;
    r[2] = x2;
    return true;
}

bool mesh_solve4(const double m[16], double r[4]) {
    double a[4][4], b[4];
    for (int row = 0; row < 4; ++row) {
        for (int col = 0; col < 4; ++col) a[row][col] = m[4 * col + row];
        b[row] = r[row];
    }
    bool used[4] = {false, false, false, false};
    bool ok = true;
    for (int step = 0; step < 4 && ok; ++step) {
        double big = 0.0;
        int prow = -1, pcol = -1;
        for (int row = 0; row < 4; ++row) {
            if (used[row]) continue;
            for (int col = 0; col < 4; ++col)
                if (!used[col] && std::fabs(a[row][col]) > big) {
                    big = std::fabs(a[row][col]);
                    prow = row;
                    pcol = col;
                }
        }
        if (pcol < 0) {
            ok = false;  // every remaining candidate is zero
            break;
        }
        used[pcol] = true;
        if (prow != pcol) {
            std::swap(a[prow], a[pcol]);
            std::swap(b[prow], b[pcol]);
        }
        const double inv = 1.0 / a[pcol][pcol];
        for (int col = 0; col < 4; ++col) a[pcol][col] *= inv;
        b[pcol] *= inv;
        for (int row = 0; row < 4; ++row) {
            if (row == pcol) continue;
            const double f = a[row][pcol];
            if (f == 0.0) continue;
            for (int col = 0; col < 4; ++col) a[row][col] -= f * a[pcol][col];
            b[row] -= f * b[pcol];
        }
    }
    std::copy(b, b + 4, r);
    return ok;
}

void mesh_volume(DeckContext& d) {
    auto refuse = [&](const std::string& why) { deck_refuse(d, "volume mesh", why); };
    const std::int32_t ansys = get_i(d, TBL_EGR, d.ts.current_type, 2);
    if (!solid_element_type(ansys)) return refuse("the current element type is not a solid element");
    std::int64_t n[3];
    for (int c = 0; c < 3; ++c) {
        n[c] = get_i(d, TBL_MAS, 40, 7 + c);
        if (n[c] == 0) n[c] = 2;
        if (n[c] < 2) return refuse("the grid needs at least one division each way");
    }
    const std::int64_t nx = n[0], ny = n[1], nz = n[2];
    // Each factor is checked before the next one multiplies in, so the
    // product cannot overflow whatever the counts.
    const std::int64_t room = d.ts.node_limit;
    std::int64_t points = 1;
    for (std::int64_t f : n) {
        if (f > room || points * f > room)
            return refuse("a grid of " + std::to_string(nx) + " x " + std::to_string(ny) + " x " + std::to_string(nz) +
                          " nodes does not fit the node table");
        points *= f;
    }
    std::int32_t vol = 0, k[8];
    if (field_probe_int(d, vol, 0, 1, d.ts.volume_limit, 2) != 0)
        return refuse("the volume-mesh number must be 1 to " + std::to_string(d.ts.volume_limit));
    for (int c = 0; c < 8; ++c)
        if (field_probe_int(d, k[c], 0, 1, d.ts.keypoint_limit, 3 + c) != 0 || get_i(d, TBL_MSH, k[c], 6) == 0)
            return refuse("corner " + std::to_string(c + 1) + " of the block is not a defined keypoint");

    const std::int64_t base_field = get_i(d, TBL_MAS, 40, 10);
    const std::int64_t base = base_field > 0 ? base_field : static_cast<std::int64_t>(highest(d, TBL_NOD)) + 1;
    const std::int64_t e0 = static_cast<std::int64_t>(highest(d, TBL_ELE)) + 1;
    const std::int64_t cells = (nx - 1) * (ny - 1) * (nz - 1);
    if (base + points - 1 > room)
        return refuse("nodes up to " + std::to_string(base + points - 1) + " do not fit the node table");
    if (e0 + cells - 1 > d.ts.element_limit)
        return refuse("elements up to " + std::to_string(e0 + cells - 1) + " do not fit the element table");

    BlockGrid g;
    g.size(nx, ny, nz);
    EdgeChain chains[12];
    for (int e = 0; e < 12; ++e) {
        const EdgeDef& ed = kEdges[e];
        const std::int32_t a = k[ed.from], b = k[ed.to];
        const std::int64_t count = n[ed.dir];
        std::string why;
        // An edge between one keypoint twice is collapsed: all its nodes sit there.
        if (a != b) {
            if (!mesh_select_edge_chain(d, a, b, k[ed.other], chains[e], why)) return refuse(why);
            std::int64_t sum = 0;
            for (std::int32_t l : chains[e].lines) sum += get_i(d, TBL_MSH, l, 20);
            if (!chains[e].lines.empty() && sum + 1 != count)
                return refuse("the lines from keypoint " + std::to_string(a) + " to " + std::to_string(b) +
                              " do not have " + std::to_string(count - 1) + " divisions");
        }
        const std::int64_t first = g.index(ed.fi ? nx : 1, ed.fj ? ny : 1, ed.fk ? nz : 1);
        const std::int64_t step = ed.step_i + ed.step_j * nx + ed.step_k * nx * ny;
        if (!mesh_edge_nodes(d, g.pts, a, b, chains[e].lines, first, step, count - 1, why)) return refuse(why);
    }
    mesh_volume_interior(g);

    for (std::int64_t p = 0; p < points; ++p)
        node_put(d, static_cast<std::int32_t>(base + p), &g.pts.xyz[static_cast<std::size_t>(3 * p)], 0);
    std::int64_t e = e0 - 1;
    auto node = [&](std::int64_t i, std::int64_t j, std::int64_t kk) {
        return static_cast<std::int32_t>(base + g.index(i, j, kk));
    };
    for (std::int64_t kk = 1; kk < nz; ++kk)
        for (std::int64_t j = 1; j < ny; ++j)
            for (std::int64_t i = 1; i < nx; ++i)
                store_element(
                    d, static_cast<std::int32_t>(++e), d.ts.current_type, d.ts.current_mat, d.ts.current_real,
                    {node(i, j, kk), node(i + 1, j, kk), node(i + 1, j + 1, kk), node(i, j + 1, kk), node(i, j, kk + 1),
                     node(i + 1, j, kk + 1), node(i + 1, j + 1, kk + 1), node(i, j + 1, kk + 1)},
                    -1);
    d.ts.last_element = static_cast<std::int32_t>(e);

    // The edges' lines count as meshed: each leaves the slot it was found in
    // at the start corner and the first-line slot of the keypoints on its way.
    for (int c = 0; c < 12; ++c) {
        const EdgeChain& ch = chains[c];
        if (ch.lines.empty()) continue;
        put_i(d, TBL_MSH, k[kEdges[c].from], ch.slot, 0);
        for (std::size_t l = 0; l + 1 < ch.lines.size(); ++l)
            put_i(d, TBL_MSH, get_i(d, TBL_MSH, ch.lines[l], 19), 15, 0);
    }

    put_i(d, TBL_VOL, vol, 1, vol);
    const std::int64_t rec[] = {base, e0, 8, nx, ny, nz, base + points - 1, e};
    for (int f = 0; f < 8; ++f) put_i(d, TBL_VOL, vol, 2 + f, static_cast<std::int32_t>(rec[f]));
    put_i(d, TBL_MAS, 40, 10, 0);
    if (vol > get_i(d, TBL_MAS, 40, 15)) put_i(d, TBL_MAS, 40, 15, vol);
}

}  // namespace deck
