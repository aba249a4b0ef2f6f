// A thermal model in problem-database form for tests of heatsolve: options of
// a steady or transient run, one material, element groups, nodes and
// elements, prescribed temperatures, generation and face loads, written by
// the problem builder on the schema's names. Record capacity of the node,
// element, load, element-property and initial-temperature tables: 4000
// unless given.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "formats/db_schema.h"
#include "testsupport/model_builder.h"
#include "testsupport/temp_dir.h"

namespace testsupport {

// A thermal model in database form on the problem builder's named fields:
// one material (set 1), element groups by type, prescribed temperatures, face
// loads and the thermal options. Fields without a setter of their own are
// reached by name through ModelBuilder (mas_i32, mas_f32, table).
class HeatModel : public ModelBuilder {
public:
    explicit HeatModel(const TempDir& dir, std::string name = "h", std::uint32_t capacity = 4000)
        : ModelBuilder(dir.path(), std::move(name)) {
        namespace db = formats::db;
        for (const db::Table* t : {&db::kNod, &db::kEle, &db::kLod, &db::kEpr, &db::kIni}) table(*t, capacity);
        for (const db::Table* t : {&db::kEgr, &db::kRlc, &db::kMat}) table(*t, 10);
        table(db::kItc, 40);
        steady();
        material(1.0);
    }

    // The thermal options as written to the master table. Each setter below
    // changes its fields and writes them all again.
    const ThermalOptions& options() const { return options_; }
    void set_options(const ThermalOptions& o) {
        options_ = o;
        thermal_options(o);
    }
    // Steady state with order, tolerance and 30 iterations at most.
    void steady(int order = 0, double tol = 1e-6) {
        change([&](ThermalOptions& o) { solution(o, false, order, tol, false); });
    }
    // Transient: start, final, dt, initial temperature; lumped capacity when
    // asked; every step printed and saved.
    void transient(double start, double final, double dt, double initial, bool lumped, int order = 0,
                   double tol = 1e-6) {
        change([&](ThermalOptions& o) {
            solution(o, true, order, tol, lumped);
            o.start_time = start;
            o.final_time = final;
            o.time_increment = dt;
            o.initial_temperature = initial;
            o.print_interval = o.save_interval = 1;
        });
    }
    void start_time(double t) {
        change([&](ThermalOptions& o) { o.start_time = t; });
    }
    void final_time(double t) {
        change([&](ThermalOptions& o) { o.final_time = t; });
    }
    // Every `print`-th step printed, every `save`-th saved.
    void intervals(int print, int save) {
        change([&](ThermalOptions& o) {
            o.print_interval = print;
            o.save_interval = save;
        });
    }
    void load_set(int set) {
        change([&](ThermalOptions& o) { o.load_set = set; });
    }
    void restart(bool on) {
        change([&](ThermalOptions& o) { o.restart = on; });
    }
    void flux_output() {
        change([](ThermalOptions& o) { o.flux_output = true; });
    }
    void offset(double a) {
        change([&](ThermalOptions& o) { o.absolute_offset = a; });
    }
    // k (isotropic), specific heat, density of set 1; a temperature curve on k.
    void material(double k, double c = 0.0, double rho = 0.0, int k_curve = 0) {
        namespace mat = formats::db::mat;
        material_triplet(1, mat::kConductivity, k, k_curve);
        material_triplet(1, mat::kSpecificHeat, c);
        material_triplet(1, mat::kDensity, rho);
    }
    // Real-constant set `set` with its values, for an element of group
    // `group_number` (a radiation link's set names its group).
    void real_constant(int set, const std::vector<double>& values, int group_number = 0) {
        real_constants(set, values);
        table(formats::db::kRlc).set_i32(static_cast<std::uint32_t>(set), formats::db::rlc::kGroup, group_number);
    }
    void real_constant(int set, double value, int group_number = 0) {
        real_constant(set, std::vector<double>{value}, group_number);
    }
    void node(std::uint32_t n, double x, double y, double z) {
        ModelBuilder::node(n, x, y, z);
        xyz[n] = {x, y, z};
    }
    // An element of material 1 with its database node list; no class words,
    // which the thermal loader does not read.
    void element(std::uint32_t e, const std::vector<int>& nodes, int group_number = 1, int real_set = 1) {
        namespace ele = formats::db::ele;
        auto& t = table(formats::db::kEle);
        t.set_i32(e, ele::kGroup, group_number).set_i32(e, ele::kMaterial, 1).set_i32(e, ele::kRealSet, real_set);
        t.set_i32(e, ele::kNodeCount, static_cast<std::int32_t>(nodes.size()));
        for (std::size_t i = 0; i < nodes.size(); ++i)
            t.set_i32(e, ele::kFirstNode + static_cast<std::uint32_t>(i), nodes[i]);
    }
    // Temperature t prescribed at node n (load set 1).
    void fixed(std::uint32_t n, double t) { temperature(n, t); }
    void generation(std::uint32_t e, double q) { heat_generation(e, q); }
    // Radiation of face `face` to `ambient` with this emissivity (second factor 1).
    void radiation(std::uint32_t e, int face, double emissivity, double ambient) {
        ModelBuilder::radiation(e, face, ambient, emissivity, 1.0);
    }
    void heat_flux(std::uint32_t e, int face, double q) { flux(e, face, q); }
    std::string path(const char* ext) const { return problem_path() + ext; }

    std::map<std::uint32_t, std::array<double, 3>> xyz;

private:
    static void solution(ThermalOptions& o, bool transient, int order, double tol, bool lumped) {
        o.transient = transient;
        o.element_order = order;
        o.tolerance = tol;
        o.max_iterations = 30;
        o.lumped = lumped;
    }
    template <class F>
    void change(F&& f) {
        f(options_);
        thermal_options(options_);
    }

    ThermalOptions options_;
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
