// A thermal model in problem-database form for tests and benchmarks of
// heatsolve: options of a steady or transient run, one material, element
// groups, nodes and elements, prescribed temperatures, generation and face
// loads, written by the problem builder. Record capacity of the node,
// element, load and element-property tables: 4000 unless given.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "testsupport/db_builder.h"
#include "testsupport/temp_dir.h"

namespace testsupport {

// A thermal model in database form: one material, element groups by type,
// prescribed temperatures, face loads and options.
struct HeatModel {
    explicit HeatModel(const TempDir& dir, std::string name = "h", std::uint32_t capacity = 4000)
        : pb(dir.path(), name), capacity_(capacity) {
        for (std::uint32_t number : {3u, 4u, 5u, 7u, 10u, 15u, 19u, 22u, 25u, 32u}) mas().record(number);
        steady();
        material(1.0);
    }
    TableBuilder& mas() { return pb.table(".MAS", 96, 40); }
    TableBuilder& nod() { return pb.table(".NOD", 32, capacity_); }
    TableBuilder& ele() { return pb.table(".ELE", 64, capacity_); }
    TableBuilder& lod() { return pb.table(".LOD", 512, capacity_); }
    TableBuilder& epr() { return pb.table(".EPR", 192, capacity_); }
    TableBuilder& egr() { return pb.table(".EGR", 32, 10); }
    TableBuilder& rlc() { return pb.table(".RLC", 160, 10); }
    TableBuilder& itc() { return pb.table(".ITC", 1024, 40); }

    // Analysis type word 1 (steady) with order, tolerance and iteration bound.
    void steady(int order = 0, double tol = 1e-6) {
        mas().set_i32(10, 51, 1).set_i32(10, 52, order).set_f32(10, 53, static_cast<float>(tol)).set_i32(10, 54, 30);
        mas().set_i32(10, 55, 1);
    }
    // Transient: start, final, dt, initial temperature; lumped capacity when asked.
    void transient(double start, double final, double dt, double initial, bool lumped, int order = 0,
                   double tol = 1e-6) {
        mas().set_i32(10, 51, 2).set_i32(10, 52, order).set_f32(10, 53, static_cast<float>(tol)).set_i32(10, 54, 30);
        mas().set_i32(10, 55, lumped ? 0 : 1);
        mas().set_f32(7, 30, static_cast<float>(start));
        mas().set_f32(5, 12, static_cast<float>(final)).set_f32(5, 61, static_cast<float>(dt));
        mas().set_f32(5, 11, static_cast<float>(initial));
        mas().set_i32(5, 62, 1).set_i32(5, 63, 1);
    }
    void restart(bool on) { mas().set_i32(7, 39, on ? 1 : 0); }
    void flux_output() { mas().set_i32(5, 64, 1); }
    void offset(double a) { mas().set_f32(5, 31, static_cast<float>(a)); }
    // k (isotropic), specific heat, density; a temperature curve on k.
    void material(double k, double c = 0.0, double rho = 0.0, int k_curve = 0) {
        auto& t = pb.table(".MAT", 576, 10);
        t.set_f32(1, 43, static_cast<float>(k)).set_i32(1, 44, k_curve);
        t.set_f32(1, 40, static_cast<float>(c)).set_f32(1, 37, static_cast<float>(rho));
    }
    void group(std::uint32_t g, int type, int planar = 0) { egr().set_i32(g, 1, type).set_i32(g, 4, planar); }
    void real_constant(std::uint32_t set, double v, int group_number = 0) {
        rlc().set_i32(set, 1, 1).set_i32(set, 2, group_number).set_f32(set, 4, static_cast<float>(v));
    }
    // Temperature curve c: points (x, y).
    void temperature_curve(int c, const std::vector<std::pair<double, double>>& pts) {
        itc().set_i32(1, 199 + 2 * c, 1);
        itc().set_i32(2, 199 + 2 * c, static_cast<std::int32_t>(pts.size()));
        for (std::size_t j = 0; j < pts.size(); ++j)
            itc()
                .set_f32(static_cast<std::uint32_t>(11 + j), 199 + 2 * c, static_cast<float>(pts[j].first))
                .set_f32(static_cast<std::uint32_t>(11 + j), 200 + 2 * c, static_cast<float>(pts[j].second));
        for (std::uint32_t r = 1; r <= 10 + pts.size(); ++r) itc().record(r);
    }
    // Time curve c: points (t, factor).
    void time_curve(int c, const std::vector<std::pair<double, double>>& pts) {
        itc().set_i32(1, -1 + 2 * c, 1);
        itc().set_i32(2, -1 + 2 * c, static_cast<std::int32_t>(pts.size()));
        for (std::size_t j = 0; j < pts.size(); ++j)
            itc()
                .set_f32(static_cast<std::uint32_t>(11 + j), -1 + 2 * c, static_cast<float>(pts[j].first))
                .set_f32(static_cast<std::uint32_t>(11 + j), 2 * c, static_cast<float>(pts[j].second));
        for (std::uint32_t r = 1; r <= 10 + pts.size(); ++r) itc().record(r);
    }
    void node(std::uint32_t n, double x, double y, double z) {
        nod()
            .set_f32(n, 5, static_cast<float>(x))
            .set_f32(n, 6, static_cast<float>(y))
            .set_f32(n, 7, static_cast<float>(z));
        xyz[n] = {x, y, z};
    }
    void element(std::uint32_t e, const std::vector<int>& nodes, int group_number = 1, int real_set = 1) {
        ele().set_i32(e, 1, group_number).set_i32(e, 2, 1).set_i32(e, 3, real_set);
        ele().set_i32(e, 4, static_cast<std::int32_t>(nodes.size()));
        for (std::size_t i = 0; i < nodes.size(); ++i) ele().set_i32(e, 5 + static_cast<std::uint32_t>(i), nodes[i]);
    }
    void fixed(std::uint32_t n, double t) { lod().set_i32(n, 22, 1000000).set_f32(n, 29, static_cast<float>(t)); }
    void generation(std::uint32_t e, double q) { epr().set_f32(e, 49, static_cast<float>(q)); }
    static int face_flag(int face) { return static_cast<int>(std::pow(10, face)); }
    void convection(std::uint32_t e, int face, double h, double ambient) {
        auto& r = epr().record(e);
        r[36] += static_cast<std::uint32_t>(face_flag(face));
        epr().set_f32(e, 37 + face, static_cast<float>(h)).set_f32(e, 43 + face, static_cast<float>(ambient));
    }
    void radiation(std::uint32_t e, int face, double emissivity, double ambient) {
        auto& r = epr().record(e);
        r[31] += static_cast<std::uint32_t>(face_flag(face));
        epr().set_f32(e, 1 + face, static_cast<float>(ambient)).set_f32(e, 13 + face, static_cast<float>(emissivity));
        epr().set_f32(e, 25 + face, 1.0f);
    }
    void heat_flux(std::uint32_t e, int face, double q) {
        auto& r = epr().record(e);
        r[62] += static_cast<std::uint32_t>(face_flag(face));
        epr().set_f32(e, 63 + face, static_cast<float>(q));
    }
    bool write() { return pb.write(); }
    std::string path(const char* ext) const { return pb.problem_path() + ext; }

    ProblemBuilder pb;
    std::uint32_t capacity_;
    std::map<std::uint32_t, std::array<double, 3>> xyz;
};

// A box of nx x ny x nz hexahedra (group 1), length L along x and a unit
// square section; returns x per node number.
inline std::map<int, double> build_heat_box(HeatModel& m, int nx, int ny, int nz, double L) {
    m.group(1, 45);
    std::map<int, double> x_of;
    auto id = [&](int i, int j, int l) { return 1 + i + (nx + 1) * (j + (ny + 1) * l); };
    for (int l = 0; l <= nz; ++l)
        for (int j = 0; j <= ny; ++j)
            for (int i = 0; i <= nx; ++i) {
                const double x = L * i / nx;
                m.node(static_cast<std::uint32_t>(id(i, j, l)), x, static_cast<double>(j) / ny,
                       static_cast<double>(l) / nz);
                x_of[id(i, j, l)] = x;
            }
    int e = 0;
    for (int l = 0; l < nz; ++l)
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i)
                m.element(static_cast<std::uint32_t>(++e),
                          {id(i, j, l), id(i + 1, j, l), id(i + 1, j + 1, l), id(i, j + 1, l), id(i, j, l + 1),
                           id(i + 1, j, l + 1), id(i + 1, j + 1, l + 1), id(i, j + 1, l + 1)});
    return x_of;
}

// ---------------------------------------------------------------------------
// A bar of n hexahedra along x, unit square section; first order (8 nodes)
// or second order (20 nodes). Node numbers: corner layer i (x = i L / n) has
// nodes 4i+1..4i+4 at (y, z) = (0,0), (1,0), (1,1), (0,1). Second order adds
// the midside nodes. The end faces are x = 0 (face 4 of element 1: corners
// 4,3,2,1 order of the database face list) and x = L (face 5 of the last).

struct Bar {
    int n = 0;
    double L = 1.0;
    bool second = false;
    int corner_nodes() const { return 4 * (n + 1); }
    int nodes = 0;
    std::vector<std::vector<int>> layer_nodes;  // all nodes at each x station (corner and midside)
    std::map<int, double> x_of;                 // node -> x
};

// Hexahedron database order: corners 1-4 at the lower x? The element's
// bottom face (nodes 1-4) is at x_i, its top face (5-8) at x_{i+1}, both in
// the same (y, z) order, so that the element's local zeta runs along x.
inline Bar build_bar(HeatModel& m, int n, double L, bool second) {
    Bar b;
    b.n = n;
    b.L = L;
    b.second = second;
    m.group(1, 45);
    const double yz[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    int next = 0;
    std::vector<std::array<int, 4>> corner(static_cast<std::size_t>(n) + 1);
    for (int i = 0; i <= n; ++i)
        for (int k = 0; k < 4; ++k) {
            const int id = ++next;
            corner[static_cast<std::size_t>(i)][static_cast<std::size_t>(k)] = id;
            const double x = L * i / n;
            m.node(static_cast<std::uint32_t>(id), x, yz[k][0], yz[k][1]);
            b.x_of[id] = x;
        }
    // Midside nodes: 4 per station edge ring, and 4 axial ones per element.
    std::vector<std::array<int, 4>> ring(static_cast<std::size_t>(n) + 1), axial(static_cast<std::size_t>(n));
    if (second) {
        for (int i = 0; i <= n; ++i)
            for (int k = 0; k < 4; ++k) {
                const int id = ++next;
                ring[static_cast<std::size_t>(i)][static_cast<std::size_t>(k)] = id;
                const int k2 = (k + 1) % 4;
                const double x = L * i / n;
                m.node(static_cast<std::uint32_t>(id), x, (yz[k][0] + yz[k2][0]) / 2, (yz[k][1] + yz[k2][1]) / 2);
                b.x_of[id] = x;
            }
        for (int i = 0; i < n; ++i)
            for (int k = 0; k < 4; ++k) {
                const int id = ++next;
                axial[static_cast<std::size_t>(i)][static_cast<std::size_t>(k)] = id;
                const double x = L * (i + 0.5) / n;
                m.node(static_cast<std::uint32_t>(id), x, yz[k][0], yz[k][1]);
                b.x_of[id] = x;
            }
    }
    b.nodes = next;
    for (int i = 0; i < n; ++i) {
        const auto& c0 = corner[static_cast<std::size_t>(i)];
        const auto& c1 = corner[static_cast<std::size_t>(i) + 1];
        std::vector<int> e = {c0[0], c0[1], c0[2], c0[3], c1[0], c1[1], c1[2], c1[3]};
        if (second) {
            const auto& r0 = ring[static_cast<std::size_t>(i)];
            const auto& r1 = ring[static_cast<std::size_t>(i) + 1];
            const auto& a = axial[static_cast<std::size_t>(i)];
            // Database midside order 1-2, 2-3, 3-4, 4-1, 5-6, 6-7, 7-8, 8-5, 1-5, 2-6, 3-7, 4-8.
            for (int v : {r0[0], r0[1], r0[2], r0[3], r1[0], r1[1], r1[2], r1[3], a[0], a[1], a[2], a[3]})
                e.push_back(v);
        }
        m.element(static_cast<std::uint32_t>(i + 1), e);
    }
    return b;
}

// Face numbers (0-based) of the hexahedron's face list: face 4 is (3,2,1,0) at
// the first corner layer, face 5 (4,5,6,7) at the second.
constexpr int kFaceLow = 4, kFaceHigh = 5;

inline void fix_station(HeatModel& m, const Bar& b, double x, double t) {
    for (const auto& [id, xx] : b.x_of)
        if (std::fabs(xx - x) < 1e-12) m.fixed(static_cast<std::uint32_t>(id), t);
}

}  // namespace testsupport
