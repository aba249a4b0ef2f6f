// End-to-end benchmark of statsolve against the peer solver ccx: one block of
// 8-node hexahedra (with --order 2 of 20-node bricks, ccx's C3D20, on the
// same cells), clamped at x = 0 and sheared in -z on the corners of the face
// x = L, is written as our problem database and as a ccx deck; both programs
// are run once per size and their wall times, the ratio and the tip
// displacements are compared. With --plate the block is a plate: its
// thickness (z) is L / 100 (L / R with --slenderness R), so that one
// element through it is a thin plate's mesh. With --cases N the run has N load cases (ccx: N steps), case
// c carrying c times the shear; the last case's displacements are compared.
// With --bar statsolve's model has a soft unloaded beam joined at a corner of
// the loaded face and free at its other end (rotation-continuity rows; it
// carries no force, so ccx's deck stays the block). With --write DIR the
// first mesh's model is written into DIR (m.* and peer.inp) and nothing is
// run: for runs of one's own (under a memory limit, say). A plain program
// (not a test): it needs built statsolve and ccx.
//
// Usage: statsolve_vs_ccx [--mesh NXxNYxNZ]... [--order 1|2] [--plate] [--bar]
//                         [--slenderness R] [--cases N] [--write DIR] [--statsolve PATH] [--ccx PATH]
//                         [--ccx-threads N] [--limit SECONDS] [--direct] [--iterative]
// Without --mesh it runs 80x20x20 (~107k unknowns) and 120x28x28 (~305k).
// --direct sets the option bits that force statsolve's direct method,
// --iterative those that force its iterative one.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "formats/lcd.h"
#include "solver/frame/diaglog.h"
#include "testsupport/ccx_writer.h"
#include "testsupport/model_builder.h"
#include "testsupport/run.h"
#include "testsupport/temp_dir.h"

namespace {

constexpr double kE = 2.1e11, kNu = 0.3;
constexpr double kH = 0.05;      // element edge length
constexpr double kLoad = 1.0e5;  // total shear on the loaded face, -z

using Mesh = bench::BlockMesh;

struct Options {
    std::vector<Mesh> meshes;
    bench::PeerOptions run;
    bool direct = false;
    bool iterative = false;
    int order = 1;  // 2: 20-node bricks
    bool plate = false;
    double slenderness = 100.0;  // a plate's L / t
    int cases = 1;  // load cases of the run, case c with c times the shear
    bool bar = false;
    std::string write_to;  // write the model there and run nothing
};

// Grid spacing along z: the edge length, or for a plate its thickness L / R
// over the cells through it.
double z_step(const Mesh& m, const Options& o) { return o.plate ? kH * m.nx / o.slenderness / m.nz : kH; }

// Every node of the block at the run's order, f(node, i2, j2, k2) with the
// node's position in half steps of the grid: the corners, then at order 2 the
// midsides.
template <class F>
void each_node_at(const Mesh& m, const Options& o, F f) {
    m.each_node([&](int i, int j, int k, int id) { f(id, 2 * i, 2 * j, 2 * k); });
    if (o.order == 2)
        m.each_midside(
            [&](int a, int i, int j, int k, int id) { f(id, 2 * i + (a == 0), 2 * j + (a == 1), 2 * k + (a == 2)); });
}
std::vector<int> element_nodes(const Mesh& m, const Options& o, int i, int j, int k) {
    return o.order == 2 ? m.hexa20(i, j, k) : m.hexa(i, j, k);
}

// Share of the face load at a node of the loaded face: the bilinear face's
// consistent load, a quarter of a face's share per adjoining face.
double face_weight(const Mesh& m, int j, int k) {
    const double wj = (j == 0 || j == m.ny) ? 0.5 : 1.0;
    const double wk = (k == 0 || k == m.nz) ? 0.5 : 1.0;
    return wj * wk / (static_cast<double>(m.ny) * m.nz);
}

// The model as a problem database "<dir>/m.*" (one group of solids, one
// material, the clamped face's nodes held, nodal forces of each load case c
// on the corners of the loaded face, c times those of case 1).
bool write_database(const Mesh& m, const Options& o, const std::string& dir) {
    testsupport::ModelBuilder b(dir);
    if (o.direct) b.option_bits(1);
    if (o.iterative) b.option_bits(2);
    b.group(1, 45);
    b.material(1, {.young = kE, .poisson = kNu});
    const double hz = z_step(m, o);
    int corner = 0, last = 0, elements = 0;
    each_node_at(m, o, [&](int id, int i2, int j2, int k2) {
        const auto n = static_cast<std::uint32_t>(id);
        b.node(n, kH * i2 / 2, kH * j2 / 2, hz * k2 / 2);
        if (i2 == 0) b.support(n, 111);
        if (i2 == 2 * m.nx && j2 % 2 == 0 && k2 % 2 == 0)
            for (int c = 1; c <= o.cases; ++c) b.force(n, {0.0, 0.0, -c * kLoad * face_weight(m, j2 / 2, k2 / 2)}, c);
        if (i2 == 2 * m.nx && j2 == 0 && k2 == 0) corner = id;
        last = std::max(last, id);
    });
    for (int c = 1; c <= o.cases; ++c) b.active(c);
    m.each_element([&](int i, int j, int k, int e) {
        b.element(static_cast<std::uint32_t>(e), 1, testsupport::kHexahedronClass, element_nodes(m, o, i, j, k));
        elements = std::max(elements, e);
    });
    if (o.bar) {
        b.node(static_cast<std::uint32_t>(last + 1), kH * (m.nx + 1), 0.0, 0.0);
        b.group(2, 4);
        b.material(2, {.young = kE * 1e-6, .poisson = kNu});
        b.real_constants(1, {1e-4, 1e-9, 1e-9, 0.01, 0.01, 0, 0, 2e-9});  // A, I1, I2, d1, d2, -, -, J
        b.element(static_cast<std::uint32_t>(elements + 1), 2, testsupport::kLineClass, {corner, last + 1}, 2, 1);
    }
    return b.write();
}

// The same model as a ccx deck.
testsupport::CcxModel ccx_model(const Mesh& m, const Options& o) {
    testsupport::CcxModel cm;
    cm.E = kE;
    cm.nu = kNu;
    const double hz = z_step(m, o);
    each_node_at(m, o, [&](int n, int i2, int j2, int k2) {
        cm.nodes.push_back({n, kH * i2 / 2, kH * j2 / 2, hz * k2 / 2});
        if (i2 == 0) cm.fixed.push_back({n, 111});
        if (i2 == 2 * m.nx && j2 % 2 == 0 && k2 % 2 == 0)
            cm.loads.push_back({n, 0.0, 0.0, -kLoad * face_weight(m, j2 / 2, k2 / 2)});
    });
    m.each_element([&](int i, int j, int k, int e) { cm.hexas.push_back({e, element_nodes(m, o, i, j, k)}); });
    return cm;
}

// The ccx deck of the model: its step of case 1, then a step for each further
// case with that case's loads in place of the step before's.
std::string ccx_input(const Mesh& m, const Options& o) {
    const testsupport::CcxModel cm = ccx_model(m, o);
    std::ostringstream deck;
    deck << testsupport::ccx_deck(cm);
    for (int c = 2; c <= o.cases; ++c) {
        deck << "*STEP\n*STATIC\n*CLOAD, OP=NEW\n";
        for (const testsupport::CcxLoad& l : cm.loads) {
            const double f[3] = {l.fx, l.fy, l.fz};
            for (int k = 0; k < 3; ++k) {
                if (f[k] == 0.0) continue;
                char value[40];  // the reader takes at most 20 characters per number
                std::snprintf(value, sizeof value, "%.13g", c * f[k]);
                deck << l.node << ", " << k + 1 << ", " << value << "\n";
            }
        }
        deck << "*NODE PRINT, NSET=NALL\nU\n*EL PRINT, ELSET=EALL\nS\n*END STEP\n";
    }
    return deck.str();
}

// Node number -> (ux, uy, uz) of load case `lc` (1-based) in ".LCD"; empty
// when unreadable.
std::map<int, std::array<double, 3>> lcd_displacements(const std::string& path, int lc) {
    std::map<int, std::array<double, 3>> out;
    const std::vector<std::uint8_t> b = testsupport::read_file(path);
    if (b.size() < formats::kLcdHeaderBytes) return out;
    formats::LcdHeader h;
    formats::lcd_decode_header(b.data(), h);
    const formats::LcdSlot s = h.slot[lc - 1];
    for (std::int32_t r = 0; r < s.count; ++r) {
        const std::int64_t at = formats::lcd_record_offset(s.first + r);
        if (at < 0 || at + formats::kLcdRecordSize > static_cast<std::int64_t>(b.size())) break;
        formats::LcdNodeRecord n;
        formats::lcd_decode_node(b.data() + at, n);
        out[n.node] = {n.displacement[0], n.displacement[1], n.displacement[2]};
    }
    return out;
}

// Lines of the decoded diagnostic log that speak of the solution method.
std::string method_lines(const std::string& bbx_path) {
    std::string log;
    if (!frame::diag_log_decode(testsupport::read_text(bbx_path), frame::diag_log_key(), log)) return "(no log)";
    std::istringstream in(log);
    std::string line, out;
    while (std::getline(in, line))
        if (line.find("method") != std::string::npos || line.find("Memory required") != std::string::npos ||
            line.find("Second-order system") != std::string::npos || line.find("Refinement") != std::string::npos ||
            line.find("second-order system for") != std::string::npos ||
            line.find("Triangularization") != std::string::npos)
            out += "    " + line + "\n";
    return out.empty() ? "    (log names no method)\n" : out;
}

bool run_one(const Mesh& m, const Options& o) {
    const int nodes = m.nodes() + (o.order == 2 ? m.midsides() : 0);
    const int held = (m.ny + 1) * (m.nz + 1) + (o.order == 2 ? m.ny * (m.nz + 1) + (m.ny + 1) * m.nz : 0);
    std::printf("\n=== mesh %dx%dx%d%s, order %d: %d nodes, %d %d-node hexahedra, %d unknowns, %d load case%s ===\n",
                m.nx, m.ny, m.nz, o.plate ? " (plate)" : "", o.order, nodes, m.elements(),
                o.order == 2 ? 20 : 8, 3 * (nodes - held), o.cases, o.cases == 1 ? "" : "s");
    testsupport::TempDir dir;
    if (!write_database(m, o, dir.path()) ||
        !testsupport::write_text(dir.file("peer.inp"), ccx_input(m, o))) {
        std::printf("could not write the model files in %s\n", dir.path().c_str());
        return false;
    }

    bench::PairTimes t;
    if (!bench::run_pair("statsolve", {"m", "-info"}, dir.path(), o.run, t)) return false;

    // Tip displacements of the last case (the last step's table of ccx's
    // output is read last): every node of the loaded face, uz compared
    // against the largest peer deflection there.
    const auto u = lcd_displacements(dir.file("m.LCD"), o.cases);
    const auto v = testsupport::ccx_read_displacements(testsupport::read_text(dir.file("peer.dat")));
    double tip_ours = 0.0, tip_peer = 0.0, worst = 0.0;
    int compared = 0;
    for (int k = 0; k <= m.nz; ++k)
        for (int j = 0; j <= m.ny; ++j) {
            const int id = m.id(m.nx, j, k);
            const auto a = u.find(id);
            const auto b = v.find(id);
            if (a == u.end() || b == v.end()) continue;
            ++compared;
            tip_peer = std::max(tip_peer, std::fabs(b->second[2]));
            for (int c = 0; c < 3; ++c) worst = std::max(worst, std::fabs(a->second[c] - b->second[c]));
        }
    const int centre = m.id(m.nx, m.ny / 2, m.nz / 2);
    if (u.count(centre)) tip_ours = u.at(centre)[2];
    const double tip_peer_centre = v.count(centre) ? v.at(centre)[2] : 0.0;

    bench::print_times("statsolve", t, o.run);
    std::printf("%-34s %12.6e (ccx %.6e)\n", "tip uz, centre of loaded face", tip_ours, tip_peer_centre);
    std::printf("%-34s %12.3e  over %d of %d tip nodes\n", "max |u - u_ccx| / max|uz_ccx|",
                tip_peer > 0 ? worst / tip_peer : 0.0, compared, (m.ny + 1) * (m.nz + 1));
    std::printf("statsolve's solution method (diagnostic log):\n%s", method_lines(dir.file("m.bbx")).c_str());
    bench::print_time_log(dir.file("m.OUT"), "statsolve's time log (whole seconds)");
    return compared > 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    o.run.ours = bench::build_dir() + "/apps/statsolve";
    const auto own = [&](const std::string& arg, const char* value) {
        Mesh m;
        if (arg == "--mesh" && value && bench::parse_mesh(value, m)) {
            o.meshes.push_back(m);
            return 2;
        }
        if (arg == "--direct") {
            o.direct = true;
            return 1;
        }
        if (arg == "--iterative") {
            o.iterative = true;
            return 1;
        }
        if (arg == "--write" && value) {
            o.write_to = value;
            return 2;
        }
        if (arg == "--slenderness" && value && std::atof(value) > 0.0) {
            o.plate = true;
            o.slenderness = std::atof(value);
            return 2;
        }
        if (arg == "--plate") {
            o.plate = true;
            return 1;
        }
        if (arg == "--bar") {
            o.bar = true;
            return 1;
        }
        if (arg == "--order" && value && (std::string(value) == "1" || std::string(value) == "2")) {
            o.order = std::atoi(value);
            return 2;
        }
        if (arg == "--cases" && value && std::atoi(value) >= 1 && std::atoi(value) <= 50 &&
            std::string(value) == std::to_string(std::atoi(value))) {
            o.cases = std::atoi(value);
            return 2;
        }
        return 0;
    };
    if (!bench::read_command_line(argc, argv, "statsolve",
                                  "[--mesh NXxNYxNZ]... [--order 1|2] [--plate] [--slenderness R] [--bar] [--cases N] "
                                  "[--write DIR]",
                                  "[--direct] [--iterative]", o.run, own))
        return 2;
    if (o.meshes.empty()) o.meshes = {{80, 20, 20}, {120, 28, 28}};
    if (!o.write_to.empty()) {
        const Mesh& m = o.meshes.front();
        const bool written = write_database(m, o, o.write_to) &&
                             testsupport::write_text(o.write_to + "/peer.inp", ccx_input(m, o));
        if (!written) std::fprintf(stderr, "could not write the model files in %s\n", o.write_to.c_str());
        return written ? 0 : 1;
    }
    if (!bench::have_programs("statsolve", o.run)) return 2;
    return bench::run_each(o.meshes, [&](const Mesh& m) { return run_one(m, o); });
}
