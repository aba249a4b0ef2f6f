// End-to-end benchmark of heatsolve against the peer solver ccx: one block of
// 8-node hexahedra, its face x = 0 held at 100, convection to 20 on the face
// x = L and heat generation throughout, written as our problem database and as
// a ccx *HEAT TRANSFER deck. A thin plate of second-order elements (20-node
// bricks, or 15-node wedges two to a cell), one element through its 0.1 mm
// thickness, cells of kH = 50 mm a side, is run as a transient with the same
// loads but no film: its edge x = 0 held at 100 (midside nodes too). Each case
// runs both programs once and prints their wall times, the ratio and the
// largest temperature difference. With --comb NXxNYxNZ a steady comb of
// 6-node wedges (each brick cell of the grid split in two along its xy
// diagonal): a spine of kCombSpine cells along x = 0, held at kCombHeld K,
// and teeth along x in every other row of cells in y, kCombThickness thick
// in z over NZ layers, their faces z = 0 and z = top radiating to
// kCombAmbient K. With --ladder NXxNYxNZ the comb's teeth meet a second
// rail of kCombSpine cells at x = L, not held, which radiates as the teeth
// do: a ladder. With --write DIR the first case's model is written into
// DIR (m.* and peer.inp) and nothing is run.
// A plain program (not a test): it needs built heatsolve and ccx.
//
// Usage: heatsolve_vs_ccx [--steady NXxNYxNZ]... [--transient NXxNYxNZ]...
//                         [--plate hexa20:NXxNY | wedge15:NXxNY]...
//                         [--comb NXxNYxNZ]... [--ladder NXxNYxNZ]...
//                         [--steps N] [--heatsolve PATH] [--ccx PATH]
//                         [--ccx-threads N] [--limit SECONDS] [--save-each-step]
// Without a case: steady 200x40x24 (206,025 nodes), a 20-step transient on
// 100x20x12 (27,783 nodes) and 20-step transients of plates of 6x6 cells of
// 15-node wedges and of 20-node bricks. With --save-each-step our transient
// runs save every step in the result file, and the times per step are printed
// too: the cost of a step at 1,000 and at 100,000 steps shows whether saving
// a step costs the same at any step count.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "formats/hto.h"
#include "testsupport/ccx_writer.h"
#include "testsupport/model_builder.h"
#include "testsupport/run.h"
#include "testsupport/temp_dir.h"

namespace {

constexpr double kH = 0.05;  // element edge length
constexpr double kK = 45.0, kC = 460.0, kRho = 7800.0;
constexpr double kHeld = 100.0, kFilm = 50.0, kAmbient = 20.0, kGeneration = 2.0e4, kStart = 20.0;
// The thin plates: cell side and thickness.
constexpr double kPlateCell = kH, kPlateThickness = 1e-4;
// The radiating comb: cell side, total thickness, held and ambient
// temperatures (kelvin), emissivity, spine width in cells.
constexpr double kCombCell = 5e-3, kCombThickness = 5e-4, kCombHeld = 600.0, kCombAmbient = 300.0,
                 kCombEmissivity = 0.02;
constexpr int kCombSpine = 2;

using Mesh = bench::BlockMesh;

// The elements of a case: 8-node bricks of edge kH, or a thin plate of
// second-order elements.
enum class Kind { hexa8, hexa20, wedge15, comb6, ladder6 };

struct Case {
    Mesh mesh;
    bool transient = false;
    Kind kind = Kind::hexa8;
};

// "hexa20:NXxNY" or "wedge15:NXxNY": a plate one element thick.
bool parse_plate(const char* text, Case& c) {
    const std::string s = text;
    const std::size_t colon = s.find(':');
    if (colon == std::string::npos) return false;
    const std::string kind = s.substr(0, colon);
    if (kind != "hexa20" && kind != "wedge15") return false;
    c.kind = kind == "hexa20" ? Kind::hexa20 : Kind::wedge15;
    c.transient = true;
    c.mesh.nz = 1;
    return std::sscanf(s.c_str() + colon + 1, "%dx%d", &c.mesh.nx, &c.mesh.ny) == 2 && c.mesh.nx > 0 && c.mesh.ny > 0;
}

// The nodes (number, x, y, z) and elements (the database's node list, ccx's
// node list) of a case. A plate's midside nodes follow the corners as
// BlockMesh numbers them, then those of the cells' diagonals from (i, j) to
// (i + 1, j + 1), cell by cell and level by level. A wedge is a brick record
// with corners 3 = 4 and 7 = 8, the midsides of its collapsed edges naming
// the corner and edge 4-8 repeating edge 3-7; ccx lists its corners, then
// the midsides of the edges 1-2, 2-3, 3-1, 4-5, 5-6, 6-4, 1-4, 2-5, 3-6.
struct Geometry {
    struct Node {
        int n;
        double x, y, z;
    };
    struct Element {
        int e;
        std::vector<int> ours, peer;
        bool face_x_max;  // the cell touches x = L (our face 1 of a brick)
        // A comb's wedge: its faces that radiate, 0 for z = 0, 1 for z = top.
        std::vector<int> radiating = {};
    };
    std::vector<Node> nodes;
    std::vector<Element> elements;
};

// The comb: cell (i, j, k) is the spine's for i < kCombSpine, a tooth's in
// every even row j, and a ladder's far rail's for i >= NX - kCombSpine;
// grid points that no cell uses are left out. A wedge is a brick record
// with corners 3 = 4 and 7 = 8.
Geometry comb_geometry(const Mesh& m, bool ladder) {
    Geometry g;
    const double hz = kCombThickness / m.nz;
    auto used = [&](int i, int j) { return i < kCombSpine || j % 2 == 0 || (ladder && i >= m.nx - kCombSpine); };
    std::vector<char> keep(static_cast<std::size_t>(m.nodes()) + 1, 0);
    for (int i = 0; i < m.nx; ++i)
        for (int j = 0; j < m.ny; ++j)
            if (used(i, j))
                for (int k = 0; k < m.nz; ++k)
                    for (int n : m.hexa(i, j, k)) keep[static_cast<std::size_t>(n)] = 1;
    m.each_node([&](int i, int j, int k, int n) {
        if (keep[static_cast<std::size_t>(n)]) g.nodes.push_back({n, kCombCell * i, kCombCell * j, hz * k});
    });
    int number = 1;
    for (int i = 0; i < m.nx; ++i)
        for (int j = 0; j < m.ny; ++j)
            for (int k = 0; k < m.nz; ++k) {
                if (!used(i, j)) continue;
                const auto v = m.hexa(i, j, k);
                for (const std::vector<int>& w : {std::vector<int>{v[0], v[1], v[2], v[4], v[5], v[6]},
                                                  std::vector<int>{v[0], v[2], v[3], v[4], v[6], v[7]}}) {
                    Geometry::Element el{number++, {w[0], w[1], w[2], w[2], w[3], w[4], w[5], w[5]}, w, false};
                    if (i >= kCombSpine && k == 0) el.radiating.push_back(0);
                    if (i >= kCombSpine && k == m.nz - 1) el.radiating.push_back(1);
                    g.elements.push_back(el);
                }
            }
    return g;
}

Geometry geometry(const Case& c) {
    const Mesh& m = c.mesh;
    Geometry g;
    if (c.kind == Kind::comb6 || c.kind == Kind::ladder6) return comb_geometry(m, c.kind == Kind::ladder6);
    const bool plate = c.kind != Kind::hexa8;
    const double hx = plate ? kPlateCell : kH, hz = plate ? kPlateThickness : kH;
    m.each_node([&](int i, int j, int k, int n) { g.nodes.push_back({n, hx * i, hx * j, hz * k}); });
    if (!plate) {
        m.each_element([&](int i, int j, int k, int e) {
            const auto v = m.hexa(i, j, k);
            g.elements.push_back({e, v, v, i == m.nx - 1});
        });
        return g;
    }
    m.each_midside([&](int a, int i, int j, int k, int n) {
        g.nodes.push_back(
            {n, hx * (i + (a == 0 ? 0.5 : 0.0)), hx * (j + (a == 1 ? 0.5 : 0.0)), hz * (k + (a == 2 ? 0.5 : 0.0))});
    });
    const int diagonals = m.nodes() + m.midsides();
    auto diagonal = [&](int i, int j, int k) { return diagonals + 1 + (i * (m.nz + 1) + k) * m.ny + j; };
    if (c.kind == Kind::wedge15)
        for (int i = 0; i < m.nx; ++i)
            for (int k = 0; k <= m.nz; ++k)
                for (int j = 0; j < m.ny; ++j)
                    g.nodes.push_back({diagonal(i, j, k), hx * (i + 0.5), hx * (j + 0.5), hz * k});
    int number = 1;
    m.each_element([&](int i, int j, int k, int) {
        if (c.kind == Kind::hexa20) {
            const auto v = m.hexa20(i, j, k);
            g.elements.push_back({number++, v, v, i == m.nx - 1});
            return;
        }
        const auto v = m.hexa20(i, j, k);
        // Brick corners 1..8 are v[0..7]; the midsides of its edges 1-2,
        // 2-3, 3-4, 4-1, 5-6, 6-7, 7-8, 8-5, 1-5, 2-6, 3-7, 4-8 are v[8..19].
        const int d0 = diagonal(i, j, k), d1 = diagonal(i, j, k + 1);
        // Wedge 1-2-3 / 5-6-7 and wedge 1-3-4 / 5-7-8 of the brick.
        const std::vector<int> w1 = {v[0], v[1],  v[2],  v[4], v[5],  v[6],  v[8], v[9],
                                     d0,   v[12], v[13], d1,   v[16], v[17], v[18]};
        const std::vector<int> w2 = {v[0],  v[2], v[3],  v[4],  v[6],  v[7],  d0,   v[10],
                                     v[11], d1,   v[14], v[15], v[16], v[18], v[19]};
        for (const auto& w : {w1, w2}) {
            const std::vector<int> ours = {w[0], w[1], w[2], w[2],  w[3], w[4],  w[5],  w[5],  w[6],  w[7],
                                           w[2], w[8], w[9], w[10], w[5], w[11], w[12], w[13], w[14], w[14]};
            g.elements.push_back({number++, ours, w, false});
        }
    });
    return g;
}

struct Options {
    std::vector<Case> cases;
    int steps = 20;
    bool save_each_step = false;
    std::string write_to;  // write the first case's model there and run nothing
    bench::PeerOptions run;
};

// Our database "<dir>/m.*" and the ccx deck of the same model.
bool write_models(const Case& c, int steps, bool save_each_step, const std::string& dir) {
    const double dt = 10.0, total = dt * steps;
    testsupport::ModelBuilder b(dir, "m");
    testsupport::ThermalOptions o;
    o.transient = c.transient;
    o.tolerance = 1e-5;
    o.max_iterations = 30;
    if (c.transient) {
        o.initial_temperature = kStart;
        o.final_time = total;
        o.time_increment = dt;
        o.print_interval = o.save_interval = steps;
        if (save_each_step) o.save_interval = 1;
    }
    b.thermal_options(o);
    b.group(1, 45);
    b.material(1, {.density = kRho, .specific_heat = kC, .conductivity = kK});
    testsupport::CcxHeatModel cm;
    cm.k = kK, cm.c = kC, cm.rho = kRho, cm.initial = kStart;
    cm.transient = c.transient, cm.dt = dt, cm.total = total;
    const Geometry g = geometry(c);
    const bool radiating = c.kind == Kind::comb6 || c.kind == Kind::ladder6;
    for (const Geometry::Node& p : g.nodes) {
        const int n = p.n;
        const float x = static_cast<float>(p.x), y = static_cast<float>(p.y), z = static_cast<float>(p.z);
        b.node(static_cast<std::uint32_t>(n), x, y, z);
        cm.nodes.push_back({n, x, y, z});
        if (p.x == 0.0 && radiating) {
            b.temperature(static_cast<std::uint32_t>(n), kCombHeld);
            cm.fixed.push_back({n, kCombHeld});
        } else if (p.x == 0.0) {
            b.temperature(static_cast<std::uint32_t>(n), kHeld);
            cm.fixed.push_back({n, kHeld});
            // The held face starts at its held value in both programs.
            b.initial_temperature(static_cast<std::uint32_t>(n), kHeld);
            cm.initial_at.push_back({n, kHeld});
        }
    }
    for (const Geometry::Element& el : g.elements) {
        const int e = el.e;
        const auto u = static_cast<std::uint32_t>(e);
        b.element(u, 1, testsupport::kHexahedronClass, el.ours);
        cm.hexas.push_back({e, el.peer});
        // Our faces z = 0 and z = top of a brick record are 4 and 5; ccx's
        // of a wedge S1 and S2.
        for (int face : el.radiating) {
            b.radiation(u, 4 + face, kCombAmbient, kCombEmissivity, 1.0);
            cm.radiation.push_back({e, 1 + face, static_cast<float>(kCombEmissivity), kCombAmbient});
        }
        if (radiating) continue;
        b.heat_generation(u, kGeneration);
        cm.generation.push_back({e, kGeneration});
        if (el.face_x_max && c.kind == Kind::hexa8) {  // our face 1 (x = L) is ccx's S4
            b.convection(u, 1, kFilm, kAmbient);
            cm.films.push_back({e, 4, kFilm, kAmbient});
        }
    }
    return b.write() && testsupport::write_text(dir + "/peer.inp", testsupport::ccx_heat_deck(cm));
}

bool run_one(const Case& c, const Options& o) {
    const Mesh& m = c.mesh;
    const Geometry g = geometry(c);
    const char* kind = c.kind == Kind::hexa8    ? "hexahedra"
                       : c.kind == Kind::hexa20 ? "20-node bricks"
                       : c.kind == Kind::comb6 || c.kind == Kind::ladder6 ? "6-node wedges"
                                                : "15-node wedges";
    const int nodes = static_cast<int>(g.nodes.size()), elements = static_cast<int>(g.elements.size());
    std::printf("\n=== %s, %s %dx%dx%d: %d nodes, %d %s ===\n",
                c.transient ? ("transient, " + std::to_string(o.steps) + " steps").c_str() : "steady state",
                c.kind == Kind::hexa8 ? "mesh" : (c.kind == Kind::comb6     ? "radiating comb"
                                                       : c.kind == Kind::ladder6 ? "radiating ladder"
                                                                                 : "0.1 mm plate"), m.nx, m.ny, m.nz, nodes, elements, kind);
    testsupport::TempDir dir;
    if (!write_models(c, o.steps, o.save_each_step, dir.path())) {
        std::printf("could not write the model files in %s\n", dir.path().c_str());
        return false;
    }
    int highest = 0;
    for (const Geometry::Node& p : g.nodes) highest = std::max(highest, p.n);
    bench::PairTimes times;
    if (!bench::run_pair("heatsolve", {"m"}, dir.path(), o.run, times)) return false;
    // Temperatures of the last saved step against ccx's last table.
    std::FILE* f = std::fopen(dir.file("m.HTO").c_str(), "rb");
    std::vector<float> t;
    std::vector<std::uint8_t> present;
    formats::HtoHeader h;
    {
        const auto bytes = testsupport::read_file(dir.file("m.HTO"));
        if (bytes.size() >= formats::kHtoRecordSize) formats::hto_decode_header(bytes.data(), h);
    }
    const bool read =
        f && formats::hto_read_step(f, {nodes, highest, elements}, h.last_step, t, present) == formats::HtoStatus::ok;
    if (f) std::fclose(f);
    const auto v = testsupport::ccx_read_temperatures(testsupport::read_text(dir.file("peer.dat")));
    double worst = 0.0, hottest = 0.0;
    for (const auto& [node, value] : v) {
        hottest = std::max(hottest, value);
        if (read && present[static_cast<std::size_t>(node) - 1])
            worst = std::max(worst, std::fabs(t[static_cast<std::size_t>(node) - 1] - value));
    }
    bench::print_times("heatsolve", times, o.run);
    if (c.transient && o.save_each_step) {
        std::printf("%-34s %12.3f ms\n", "heatsolve per step", 1e3 * times.ours / o.steps);
        std::printf("%-34s %12.3f ms\n", "ccx per step", 1e3 * times.peer / o.steps);
    }
    std::printf("%-34s %12.3f (ccx)\n", "hottest node", hottest);
    std::printf("%-34s %12.3e over %zu nodes\n", "max |T - T_ccx|", worst, v.size());
    return read && !v.empty();
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    o.run.ours = bench::build_dir() + "/apps/heatsolve";
    const auto own = [&](const std::string& arg, const char* value) {
        Case c;
        if (arg == "--save-each-step") {
            o.save_each_step = true;
            return 1;
        }
        if (!value) return 0;
        if (arg == "--write") {
            o.write_to = value;
            return 2;
        }
        if (arg == "--plate" && parse_plate(value, c)) {
            o.cases.push_back(c);
            return 2;
        }
        if ((arg == "--comb" || arg == "--ladder") && bench::parse_mesh(value, c.mesh)) {
            c.kind = arg == "--comb" ? Kind::comb6 : Kind::ladder6;
            o.cases.push_back(c);
            return 2;
        }
        if ((arg == "--steady" || arg == "--transient") && bench::parse_mesh(value, c.mesh)) {
            c.transient = arg == "--transient";
            o.cases.push_back(c);
            return 2;
        }
        if (arg == "--steps" && std::atoi(value) > 0) {
            o.steps = std::atoi(value);
            return 2;
        }
        return 0;
    };
    if (!bench::read_command_line(
            argc, argv, "heatsolve",
            "[--steady NXxNYxNZ]... [--transient NXxNYxNZ]... [--plate hexa20:NXxNY | wedge15:NXxNY]... "
            "[--comb NXxNYxNZ]... [--ladder NXxNYxNZ]... [--steps N] [--write DIR]",
            "[--save-each-step]", o.run, own))
        return 2;
    if (o.cases.empty())
        o.cases = {{{200, 40, 24}, false},
                   {{100, 20, 12}, true},
                   {{6, 6, 1}, true, Kind::wedge15},
                   {{6, 6, 1}, true, Kind::hexa20}};
    if (!o.write_to.empty()) {
        const bool written = write_models(o.cases.front(), o.steps, o.save_each_step, o.write_to);
        if (!written) std::fprintf(stderr, "could not write the model files in %s\n", o.write_to.c_str());
        return written ? 0 : 1;
    }
    if (!bench::have_programs("heatsolve", o.run)) return 2;
    return bench::run_each(o.cases, [&](const Case& c) { return run_one(c, o); });
}
