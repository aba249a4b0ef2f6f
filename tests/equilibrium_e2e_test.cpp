// Equilibrium of the reactions of the built statsolve: for every kind of load
// (nodal, face, edge, member, body, thermal) on a model of one element kind,
// the reactions and the applied loads balance in force and in moment, and the
// applied totals are the closed-form resultants of the loads as specified
// (q L, p A, rho V g, E A alpha T). Each row of the table is one model.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "formats/lcd.h"
#include "testsupport/model_builder.h"
#include "testsupport/position_model.h"
#include "testsupport/results.h"
#include "testsupport/run.h"
#include "testsupport/temp_dir.h"

namespace {

using testsupport::TempDir;
using Vec3 = std::array<double, 3>;

Vec3 cross(const Vec3& a, const Vec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double norm(const Vec3& a) { return std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]); }

// A one-group, one-material model of load case 1 that keeps the resultant
// force and moment (about the origin) of every load it is given.
struct Model {
    explicit Model(const TempDir& dir) : b(dir.path()) {}
    void node(std::uint32_t n, double x, double y, double z) {
        b.node(n, x, y, z);
        coords[n] = {x, y, z};
    }
    void group(int type, int planar = 0, std::uint32_t number = 1) { b.group(static_cast<int>(number), type, planar); }
    void material(double E, double nu, double alpha = 0.0, double rho = 0.0) {
        b.material(1, {.young = E, .poisson = nu, .expansion = alpha, .density = rho});
    }
    void real_constants(const std::vector<float>& v, std::uint32_t set = 1) {
        b.real_constants(static_cast<int>(set), std::vector<double>(v.begin(), v.end()));
    }
    void element(std::uint32_t e, const std::vector<int>& nodes, int cls, int corner_cls, int group = 1,
                 int real_set = 1) {
        b.element(e, group, {cls, corner_cls}, nodes, 1, real_set);
    }
    void support(std::uint32_t n, int code) {
        b.support(n, code);
        if (code / 1000 == 111) turns_held.push_back(n);
    }
    // Nodal force and moment (global).
    void nodal(std::uint32_t n, const Vec3& f, const Vec3& m = {0, 0, 0}) {
        b.force(n, f).moment(n, m);
        add_resultant(f, coords[n]);
        for (int k = 0; k < 3; ++k) moment[k] += m[k];
    }
    // Face loads of element e: digit per face (units = face 0) and one value for all.
    void face_loads(std::uint32_t e, int code, double value) {
        for (int f = 0; f < 6; ++f, code /= 10) b.pressure(e, f, code % 10, value);
    }
    void gravity(const Vec3& g) { b.gravity_allowed().gravity(1, g); }
    // Uniform temperature rise T of every node over the reference 0.
    void heat_all(double T) {
        b.thermal_loads(0.0);
        for (const auto& [n, x] : coords) b.temperature(n, T);
    }
    // A resultant force acting at point p.
    void add_resultant(const Vec3& f, const Vec3& p) {
        const Vec3 m = cross(p, f);
        for (int k = 0; k < 3; ++k) force[k] += f[k], moment[k] += m[k];
    }
    bool write() const { return b.write(); }
    testsupport::ModelBuilder b;
    std::map<std::uint32_t, Vec3> coords;
    Vec3 force{0, 0, 0}, moment{0, 0, 0};  // applied resultant about the origin
    std::vector<std::uint32_t> turns_held;  // nodes whose three rotations a support holds at 0
    // A reaction known in closed form: node, force, moment.
    std::uint32_t check_node = 0;
    Vec3 check_force{0, 0, 0}, check_moment{0, 0, 0};
};

// ---------------------------------------------------------------------------
// The models. Beam and shell strip: cantilevers along x, clamped at x = 0.

constexpr double kE = 2.0e5, kNu = 0.3;

// Ten beams of length 1 along x; node i + 1 at x = i; real set: A, Iy, Iz, J, depth.
void beam_cantilever(Model& m, bool both_ends_fixed = false, double rho = 0.0, double alpha = 0.0) {
    for (int i = 0; i <= 10; ++i) m.node(static_cast<std::uint32_t>(i + 1), i, 0, 0);
    m.group(4);
    m.material(kE, kNu, alpha, rho);
    m.real_constants({0.01f, 1.0e-4f, 1.0e-4f, 0.1f, 0.1f});
    for (int e = 1; e <= 10; ++e) m.element(static_cast<std::uint32_t>(e), {e, e + 1}, 2, 2);
    m.support(1, 111111);
    if (both_ends_fixed) m.support(11, 111111);
}

// Shell quadrilateral strip: L = 1, b = 0.1, t = 0.01, ten elements; node
// 1 + 2 i + j at (i / 10, 0.1 j, 0).
constexpr double kShellT = 0.01;
void shell_strip(Model& m, double rho = 0.0) {
    for (int i = 0; i <= 10; ++i)
        for (int j = 0; j < 2; ++j) m.node(static_cast<std::uint32_t>(1 + 2 * i + j), i / 10.0, 0.1 * j, 0.0);
    m.group(64);
    m.material(kE, kNu, 0.0, rho);
    m.real_constants({static_cast<float>(kShellT)});
    for (int i = 0; i < 10; ++i) {
        const int n0 = 1 + 2 * i;
        m.element(static_cast<std::uint32_t>(i + 1), {n0, n0 + 2, n0 + 3, n0 + 1}, 3, 4);
    }
    m.support(1, 111111);
    m.support(2, 111111);
}

// Three unit hexahedra along x; node 1 + 4 i + 2 k + j at (i, j, k); the face
// x = 0 clamped (or, for thermal runs, both end faces held along x only with
// the least supports against rigid motion).
void hexa_bar(Model& m, bool thermal = false, double rho = 0.0, double alpha = 0.0) {
    auto id = [](int i, int j, int k) { return 1 + 4 * i + 2 * k + j; };
    for (int i = 0; i <= 3; ++i)
        for (int k = 0; k < 2; ++k)
            for (int j = 0; j < 2; ++j) m.node(static_cast<std::uint32_t>(id(i, j, k)), i, j, k);
    m.group(45);
    m.material(kE, kNu, alpha, rho);
    for (int i = 0; i < 3; ++i)
        m.element(static_cast<std::uint32_t>(i + 1),
                  {id(i, 0, 0), id(i + 1, 0, 0), id(i + 1, 1, 0), id(i, 1, 0), id(i, 0, 1), id(i + 1, 0, 1),
                   id(i + 1, 1, 1), id(i, 1, 1)},
                  4, 8);
    if (!thermal) {
        for (int k = 0; k < 2; ++k)
            for (int j = 0; j < 2; ++j) m.support(static_cast<std::uint32_t>(id(0, j, k)), 111);
        return;
    }
    for (int i : {0, 3})
        for (int k = 0; k < 2; ++k)
            for (int j = 0; j < 2; ++j) m.support(static_cast<std::uint32_t>(id(i, j, k)), 1);
    m.support(static_cast<std::uint32_t>(id(0, 0, 0)), 111);
    m.support(static_cast<std::uint32_t>(id(0, 1, 0)), 101);
}

// Plane stress quadrilaterals: a 2 x 1 rectangle of two squares, t = 0.5,
// the edge x = 0 held.
void plane_strip(Model& m) {
    for (int i = 0; i <= 2; ++i)
        for (int j = 0; j < 2; ++j) m.node(static_cast<std::uint32_t>(1 + 2 * i + j), i, j, 0.0);
    m.group(42, 0);
    m.material(kE, kNu);
    m.real_constants({0.5f});
    for (int i = 0; i < 2; ++i) {
        const int n0 = 1 + 2 * i;
        m.element(static_cast<std::uint32_t>(i + 1), {n0, n0 + 2, n0 + 3, n0 + 1}, 3, 4);
    }
    m.support(1, 11);
    m.support(2, 11);
}

// Two trusses (A = 0.02) from the supported nodes 1 (0, 0, 0) and 2 (2, 0, 0)
// to node 3 (1, 0, 1), held across the plane at node 3; with `mass`, a point
// mass of 0.5 at node 3 and one of 0.25 at the supported node 1.
void truss_pair(Model& m, double rho, bool mass) {
    m.node(1, 0, 0, 0);
    m.node(2, 2, 0, 0);
    m.node(3, 1, 0, 1);
    m.group(8);
    m.material(kE, kNu, 0.0, rho);
    m.real_constants({0.02f});
    m.element(1, {1, 3}, 2, 2);
    m.element(2, {2, 3}, 2, 2);
    m.support(1, 111);
    m.support(2, 111);
    m.support(3, 10);
    if (mass) {
        m.group(21, 0, 2);
        m.real_constants({0.5f}, 2);
        m.real_constants({0.25f}, 3);
        m.element(3, {3}, 1, 1, 2, 2);
        m.element(4, {1}, 1, 1, 2, 3);
    }
}

// One unit cube of solids clamped on its face x = 0, with two beams (group
// 2); rotation continuity ties each beam end's rotation to the solid's.
// Ends: `held_and_free`, a beam from the clamped corner (0, 0, 0) to the far
// free corner (1, 1, 1) and one from the free corner (1, 0, 0) to the
// clamped (0, 1, 1); `free_only`, the beams (1, 0, 0)-(1, 1, 1) and (1, 0,
// 1)-(1, 1, 0), whose ends no support holds; `turn_held`, the beams of
// `held_and_free` with the rotations of the clamped corner (0, 0, 0) held
// too. Kinds: one 8-node or 20-node
// hexahedron, two wedges (hexahedra with collapsed nodes), six tetrahedra
// around the diagonal. 1000 N at the free corner (1, 1, 0). With `turned`,
// the whole model (nodes and load) is turned about an oblique axis.
enum class Solid { hexa8, hexa20, wedge6, tetra4 };
enum class Ends { held_and_free, free_only, turn_held };
void cube_with_beams(Model& m, Solid kind, Ends ends = Ends::held_and_free, bool turned = false) {
    // Rows of a turning by 0.7, -0.4 and 1.1 rad about z, y and x.
    const double a = 0.7, b = -0.4, g = 1.1;
    const double R[3][3] = {{std::cos(a) * std::cos(b), std::cos(a) * std::sin(b) * std::sin(g) - std::sin(a) * std::cos(g),
                             std::cos(a) * std::sin(b) * std::cos(g) + std::sin(a) * std::sin(g)},
                            {std::sin(a) * std::cos(b), std::sin(a) * std::sin(b) * std::sin(g) + std::cos(a) * std::cos(g),
                             std::sin(a) * std::sin(b) * std::cos(g) - std::cos(a) * std::sin(g)},
                            {-std::sin(b), std::cos(b) * std::sin(g), std::cos(b) * std::cos(g)}};
    auto place = [&](const Vec3& v) {
        if (!turned) return v;
        Vec3 w{0, 0, 0};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) w[i] += R[i][j] * v[j];
        return w;
    };
    std::map<std::array<int, 3>, int> id;
    auto at = [&](int x, int y, int z) {  // nodes on the half-unit lattice
        const std::array<int, 3> key{x, y, z};
        auto it = id.find(key);
        if (it != id.end()) return it->second;
        const int n = static_cast<int>(id.size()) + 1;
        id[key] = n;
        const Vec3 p = place({x / 2.0, y / 2.0, z / 2.0});
        m.node(static_cast<std::uint32_t>(n), p[0], p[1], p[2]);
        return n;
    };
    m.group(kind == Solid::tetra4 ? 92 : 45);
    m.material(kE, kNu);
    std::uint32_t e = 0;
    const int c[8][3] = {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}, {0, 0, 2}, {2, 0, 2}, {2, 2, 2}, {0, 2, 2}};
    auto corner = [&](int k) { return at(c[k][0], c[k][1], c[k][2]); };
    if (kind == Solid::hexa8 || kind == Solid::hexa20) {
        std::vector<int> nodes;
        for (int k = 0; k < 8; ++k) nodes.push_back(corner(k));
        if (kind == Solid::hexa20)
            for (const auto& p : testsupport::kHexaMidsideCorners) {
                const int* a = c[p[0] - 1];
                const int* b = c[p[1] - 1];
                nodes.push_back(at((a[0] + b[0]) / 2, (a[1] + b[1]) / 2, (a[2] + b[2]) / 2));
            }
        m.element(++e, nodes, 4, 8);
    } else if (kind == Solid::wedge6) {
        // Prisms along z over the triangles (0,0)-(1,0)-(1,1) and (0,0)-(1,1)-(0,1).
        for (const auto& t : {std::array<int, 3>{0, 1, 2}, std::array<int, 3>{0, 2, 3}})
            m.element(++e,
                      {corner(t[0]), corner(t[1]), corner(t[2]), corner(t[2]), corner(t[0] + 4), corner(t[1] + 4),
                       corner(t[2] + 4), corner(t[2] + 4)},
                      4, 8);
    } else {
        // Six tetrahedra (0, a, a + b, diagonal end) over the orderings of the axes.
        const int paths[6][2] = {{1, 2}, {1, 5}, {3, 2}, {3, 7}, {4, 5}, {4, 7}};
        for (const auto& p : paths) {
            std::vector<int> t = {corner(0), corner(p[0]), corner(p[1]), corner(6)};
            const auto& x0 = m.coords.at(static_cast<std::uint32_t>(t[0]));
            Vec3 d[3];
            for (int k = 0; k < 3; ++k)
                for (int q = 0; q < 3; ++q) d[k][q] = m.coords.at(static_cast<std::uint32_t>(t[k + 1]))[q] - x0[q];
            const Vec3 n = cross(d[0], d[1]);
            if (n[0] * d[2][0] + n[1] * d[2][1] + n[2] * d[2][2] < 0) std::swap(t[1], t[2]);
            m.element(++e, t, 4, 4);
        }
    }
    m.group(4, 0, 2);
    const int beam_group = 2;
    m.real_constants({0.05f, 2.0e-4f, 2.0e-4f, 0.2f, 0.2f, 0.0f, 0.0f, 4.0e-4f});
    const int beams[2][2] = {{0, 6}, {1, 7}}, free_beams[2][2] = {{1, 6}, {5, 2}};
    for (const auto& b : ends == Ends::free_only ? free_beams : beams)
        m.element(++e, {corner(b[0]), corner(b[1])}, 2, 2, beam_group);
    for (const auto& [key, n] : id)
        if (key[0] == 0) m.support(static_cast<std::uint32_t>(n), 111);
    if (ends == Ends::turn_held) m.support(static_cast<std::uint32_t>(corner(0)), 111111);
    m.nodal(static_cast<std::uint32_t>(corner(2)), place({200.0, -300.0, -1000.0}));
}

struct LoadCase {
    const char* name;
    std::function<void(Model&)> build;
};

const std::vector<LoadCase> kCases = {
    {"nodal_force_and_moment_on_beams",
     [](Model& m) {
         beam_cantilever(m);
         m.nodal(11, {0.3, -0.5, -1.0}, {0.2, 2.0, -0.7});
         m.nodal(6, {0, 0.4, 0});
     }},
    // The reviewed case: q = 0.1 along -z on face 1 of every element; the
    // clamp carries q L = 1 and the moment q L^2 / 2 = 5 about -y.
    {"member_load_along_global_z_on_beams",
     [](Model& m) {
         beam_cantilever(m);
         for (std::uint32_t e = 1; e <= 10; ++e) m.face_loads(e, 30, -0.1);
         m.add_resultant({0, 0, -1.0}, {5, 0, 0});
         m.check_node = 1;
         m.check_force = {0, 0, 1.0};
         m.check_moment = {0, -5.0, 0};
     }},
    // Two faces of every element loaded along global y and x (digits 2 and
    // 1 on faces 0 and 2), so that both end moments enter the reactions.
    {"member_loads_on_two_faces_of_beams",
     [](Model& m) {
         beam_cantilever(m);
         for (std::uint32_t e = 1; e <= 10; ++e) m.face_loads(e, 102, 0.25);
         m.add_resultant({2.5, 2.5, 0}, {5, 0, 0});
     }},
    {"gravity_on_beams",
     [](Model& m) {
         beam_cantilever(m, false, 7.85e-3);
         m.gravity({0, 0, -9.81});
         m.add_resultant({0, 0, -7.85e-3 * 0.01 * 10 * 9.81}, {5, 0, 0});
     }},
    // Uniform heating of a beam clamped at both ends: the ends are pushed
    // apart with E A alpha T, and the clamps push back.
    {"thermal_load_on_beams_fixed_at_both_ends",
     [](Model& m) {
         beam_cantilever(m, true, 0.0, 1.2e-5);
         m.heat_all(50.0);
         m.check_node = 1;
         m.check_force = {kE * 0.01 * 1.2e-5 * 50.0, 0, 0};
     }},
    {"gravity_on_trusses",
     [](Model& m) {
         truss_pair(m, 7.85e-3, false);
         m.gravity({0, 0, -9.81});
         const double w = 7.85e-3 * 0.02 * std::sqrt(2.0) * 9.81;
         m.add_resultant({0, 0, -w}, {0.5, 0, 0.5});
         m.add_resultant({0, 0, -w}, {1.5, 0, 0.5});
     }},
    // Point masses, one of them on a supported node: its weight goes
    // straight into that node's reaction.
    {"gravity_on_point_masses",
     [](Model& m) {
         truss_pair(m, 0.0, true);
         m.gravity({0, 0, -9.81});
         m.add_resultant({0, 0, -0.5 * 9.81}, {1, 0, 1});
         m.add_resultant({0, 0, -0.25 * 9.81}, {0, 0, 0});
     }},
    {"nodal_forces_on_hexahedra",
     [](Model& m) {
         hexa_bar(m);
         m.nodal(13, {0, 0, -1.0});
         m.nodal(16, {2.0, 0.5, 0});
     }},
    // Every face of every element along global z (the faces at the clamp
    // and those between elements included): 18 unit faces.
    {"face_loads_along_global_z_on_hexahedra",
     [](Model& m) {
         hexa_bar(m);
         for (std::uint32_t e = 1; e <= 3; ++e) {
             m.face_loads(e, 333333, -2.0);
             m.add_resultant({0, 0, -2.0 * 6}, {e - 0.5, 0.5, 0.5});
         }
     }},
    // Normal pressure on every face: the closed surfaces balance, and the
    // pressure on the clamped face goes into its reactions only.
    {"normal_pressure_on_hexahedra",
     [](Model& m) {
         hexa_bar(m);
         for (std::uint32_t e = 1; e <= 3; ++e) m.face_loads(e, 444444, 3.0);
     }},
    {"gravity_on_hexahedra",
     [](Model& m) {
         hexa_bar(m, false, 7.85e-3);
         m.gravity({0, -9.81, 0});
         m.add_resultant({0, -7.85e-3 * 3 * 9.81, 0}, {1.5, 0.5, 0.5});
     }},
    {"thermal_load_on_hexahedra_held_at_both_ends",
     [](Model& m) {
         hexa_bar(m, true, 0.0, 1.2e-5);
         m.heat_all(50.0);
     }},
    {"nodal_forces_on_shell_quadrilaterals",
     [](Model& m) {
         shell_strip(m);
         m.nodal(21, {0, 0, -0.01}, {0.001, 0, 0});
         m.nodal(22, {0.02, 0.01, -0.01});
     }},
    // Surface load along -z on face 4 of every element: p times the area.
    {"surface_load_on_shell_quadrilaterals",
     [](Model& m) {
         shell_strip(m);
         for (std::uint32_t e = 1; e <= 10; ++e) {
             m.face_loads(e, 30000, -0.5);
             m.add_resultant({0, 0, -0.5 * 0.01}, {(e - 0.5) / 10.0, 0.05, 0});
         }
     }},
    // Edge loads along z on every rim face of every element (the clamped
    // edge included): p t times the edge length at each edge's middle.
    {"edge_loads_on_shell_quadrilaterals",
     [](Model& m) {
         shell_strip(m);
         for (std::uint32_t e = 1; e <= 10; ++e) {
             m.face_loads(e, 3333, -4.0);
             const double x0 = (e - 1) / 10.0, x1 = e / 10.0, f = -4.0 * kShellT * 0.1;
             m.add_resultant({0, 0, f}, {(x0 + x1) / 2, 0.0, 0});
             m.add_resultant({0, 0, f}, {x1, 0.05, 0});
             m.add_resultant({0, 0, f}, {(x0 + x1) / 2, 0.1, 0});
             m.add_resultant({0, 0, f}, {x0, 0.05, 0});
         }
     }},
    {"gravity_on_shell_quadrilaterals",
     [](Model& m) {
         shell_strip(m, 7.85e-3);
         m.gravity({0, 0, -9.81});
         m.add_resultant({0, 0, -7.85e-3 * 0.1 * kShellT * 9.81}, {0.5, 0.05, 0});
     }},
    // Edge loads along y on every edge of both plane elements: p t L.
    {"edge_loads_on_plane_quadrilaterals",
     [](Model& m) {
         plane_strip(m);
         for (std::uint32_t e = 1; e <= 2; ++e) {
             m.face_loads(e, 2222, -3.0);
             const double x0 = e - 1.0, f = -3.0 * 0.5;
             m.add_resultant({0, f, 0}, {x0 + 0.5, 0, 0});
             m.add_resultant({0, f, 0}, {x0 + 1, 0.5, 0});
             m.add_resultant({0, f, 0}, {x0 + 0.5, 1, 0});
             m.add_resultant({0, f, 0}, {x0, 0.5, 0});
         }
     }},
    // Beams joined to solids at held and free corners: the reactions take
    // the moments that tie each beam end's rotation to the solid's.
    {"beams_on_a_hexahedron", [](Model& m) { cube_with_beams(m, Solid::hexa8); }},
    {"beams_on_a_second_order_hexahedron", [](Model& m) { cube_with_beams(m, Solid::hexa20); }},
    {"beams_on_wedges", [](Model& m) { cube_with_beams(m, Solid::wedge6); }},
    {"beams_on_tetrahedra", [](Model& m) { cube_with_beams(m, Solid::tetra4); }},
    {"beams_on_a_turned_hexahedron", [](Model& m) { cube_with_beams(m, Solid::hexa8, Ends::held_and_free, true); }},
    {"beams_on_a_turned_second_order_hexahedron",
     [](Model& m) { cube_with_beams(m, Solid::hexa20, Ends::held_and_free, true); }},
    {"beams_on_turned_tetrahedra", [](Model& m) { cube_with_beams(m, Solid::tetra4, Ends::held_and_free, true); }},
    // Beams whose ends no support holds: their moments at the tied nodes
    // still reach the supported nodes of the solid through the rows.
    {"beams_at_free_nodes_of_a_hexahedron", [](Model& m) { cube_with_beams(m, Solid::hexa8, Ends::free_only); }},
    {"beams_at_free_nodes_of_turned_wedges",
     [](Model& m) { cube_with_beams(m, Solid::wedge6, Ends::free_only, true); }},
    {"beams_at_free_nodes_of_a_turned_second_order_hexahedron",
     [](Model& m) { cube_with_beams(m, Solid::hexa20, Ends::free_only, true); }},
    // A beam end whose rotations a support holds: the hold stays, and the
    // row ties the solid's rotation there to it.
    {"beam_with_a_held_turn_on_a_hexahedron", [](Model& m) { cube_with_beams(m, Solid::hexa8, Ends::turn_held); }},
    {"beam_with_a_held_turn_on_turned_tetrahedra",
     [](Model& m) { cube_with_beams(m, Solid::tetra4, Ends::turn_held, true); }},
    {"beam_with_a_held_turn_on_a_turned_second_order_hexahedron",
     [](Model& m) { cube_with_beams(m, Solid::hexa20, Ends::turn_held, true); }},
};

// Failure messages name the case, not its bytes.
void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

class Equilibrium : public ::testing::TestWithParam<LoadCase> {};

TEST_P(Equilibrium, ReactionsBalanceTheAppliedLoads) {
    const LoadCase& c = GetParam();
    TempDir dir;
    Model m(dir);
    c.build(m);
    ASSERT_TRUE(m.write());
    const auto r = testsupport::run_program(testsupport::program_path("statsolve"), {"m"}, "", dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto nodes = testsupport::read_lcd_case(dir.file("m.LCD"), 1);
    ASSERT_EQ(nodes.size(), m.coords.size());
    Vec3 rf{0, 0, 0}, rm{0, 0, 0};
    double largest = norm(m.force);
    for (const auto& [n, rec] : nodes) {
        const Vec3 f = {rec.force[0], rec.force[1], rec.force[2]};
        const Vec3 arm = cross(m.coords.at(n), f);
        for (int k = 0; k < 3; ++k) {
            rf[k] += f[k];
            rm[k] += arm[k] + rec.force[3 + k];
        }
        largest = std::max(largest, norm(f));
    }
    // Reactions are stored in single precision: round-off of the largest one.
    const double tol = 2e-6 * std::max(largest, 1e-3);
    const double mtol = 2e-6 * std::max({largest * 10.0, norm(m.moment), 1e-3});
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(rf[k], -m.force[k], tol) << "force " << k;
        EXPECT_NEAR(rm[k], -m.moment[k], mtol) << "moment " << k;
    }
    for (const std::uint32_t n : m.turns_held)
        for (int k = 3; k < 6; ++k) EXPECT_EQ(nodes.at(n).displacement[k], 0.0) << "held rotation " << k - 3 << " of node " << n;
    if (m.check_node != 0) {
        const auto& rec = nodes.at(m.check_node);
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(rec.force[k], m.check_force[k], tol) << "reaction force " << k;
            EXPECT_NEAR(rec.force[3 + k], m.check_moment[k], mtol) << "reaction moment " << k;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(LoadKinds, Equilibrium, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
