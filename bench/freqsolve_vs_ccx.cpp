// End-to-end benchmark of freqsolve against the peer solver ccx: the first 10
// natural frequencies of one block of 8-node hexahedra clamped at x = 0, or
// with --order 2 of 20-node bricks (ccx's C3D20) on the same cells, written
// as our problem database and as a ccx deck (*FREQUENCY); both programs are
// run once per size and their wall times, the ratio and the frequencies are
// compared. A plain program (not a test): it needs built freqsolve and ccx.
// The frequencies differ by the masses: freqsolve lumps a brick's mass onto
// its corners, ccx keeps the consistent mass of its elements; the largest
// difference printed beside the time ratio tells of that, not of an error.
// With --plate the block is a plate: its cells keep their edge in x and y,
// and its thickness is a hundredth of its length in x, whatever the cells
// through it (one element through the thickness with NXxNYx1).
// With --bodies N the model is N copies of the block side by side along y,
// a cell apart, so that they do not touch: the first clamped at x = 0, the
// others free (each with its own six rigid-body modes). Its time is to be
// set against that of one block of N times the cells along x.
//
// Usage: freqsolve_vs_ccx [--mesh NXxNYxNZ]... [--modes N] [--order 1|2] [--plate] [--bodies N]
//                         [--freqsolve PATH]
//                         [--ccx PATH] [--ccx-threads N] [--limit SECONDS]
// Without --mesh it runs 80x20x20 (~107k unknowns at order 1).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "formats/lcm.h"
#include "solver/frame/diaglog.h"
#include "testsupport/ccx_writer.h"
#include "testsupport/db_builder.h"
#include "testsupport/model_builder.h"
#include "testsupport/results.h"
#include "testsupport/run.h"
#include "testsupport/temp_dir.h"

namespace {

constexpr double kE = 2.1e11, kNu = 0.3, kRho = 7850.0;
constexpr double kH = 0.05;  // element edge length

using Mesh = bench::BlockMesh;

struct Options {
    std::vector<Mesh> meshes;
    int modes = 10;
    int order = 1;  // 2: 20-node bricks
    bool plate = false;
    int bodies = 1;  // copies of the block that do not touch
    bench::PeerOptions run;
};

// Edge of the cells through the thickness: kH, or for a plate a hundredth
// of the length shared among the cells through it.
double g_hz = kH;
// Copies of the block, each (ny + 1) cells beyond the one before along y.
int g_bodies = 1;

// The nodes and elements of the block at `order`: f(node, x, y, z) for
// every node (the corners, then at order 2 the midsides), g(element, its
// nodes) for every cell.
// f also gets the copy the node belongs to.
int node_count_one(const Mesh& m, int order) { return m.nodes() + (order == 2 ? m.midsides() : 0); }
template <class F>
void each_node(const Mesh& m, int order, F f) {
    const int per = node_count_one(m, order);
    for (int b = 0; b < g_bodies; ++b) {
        const double y0 = kH * (m.ny + 1) * b;
        const int shift = per * b;
        m.each_node([&](int i, int j, int k, int id) { f(id + shift, kH * i, y0 + kH * j, g_hz * k, b); });
        if (order == 2)
            m.each_midside([&](int a, int i, int j, int k, int id) {
                f(id + shift, kH * (i + (a == 0 ? 0.5 : 0.0)), y0 + kH * (j + (a == 1 ? 0.5 : 0.0)),
                  g_hz * (k + (a == 2 ? 0.5 : 0.0)), b);
            });
    }
}
template <class G>
void each_element(const Mesh& m, int order, G g) {
    const int per = node_count_one(m, order);
    for (int b = 0; b < g_bodies; ++b)
        m.each_element([&](int i, int j, int k, int e) {
            std::vector<int> v = order == 2 ? m.hexa20(i, j, k) : m.hexa(i, j, k);
            for (int& n : v) n += per * b;
            g(e + m.elements() * b, v);
        });
}
int node_count(const Mesh& m, int order) { return node_count_one(m, order) * g_bodies; }

// The model as a problem database "<dir>/m.*": one group of 8- or 20-node
// solids, one material with density, the clamped face (at order 2 its
// midside nodes too), `modes` frequencies wanted.
bool write_database(const Mesh& m, int order, int modes, const std::string& dir) {
    testsupport::ProblemBuilder pb(dir, "m");
    auto& mas = pb.table(formats::db::kMas.ext, formats::db::kMas.words(), 40);
    testsupport::add_present_master_records(mas);
    mas.set_i32(26, 22, modes);
    pb.table(".EGR", 32, 10).set_i32(1, 1, 45);
    pb.table(".MAT", 576, 10)
        .set_f32(1, 1, static_cast<float>(kE))
        .set_f32(1, 10, static_cast<float>(kNu))
        .set_f32(1, 37, static_cast<float>(kRho));
    const auto count = static_cast<std::uint32_t>(node_count(m, order));
    auto& nod = pb.table(".NOD", 32, count);
    auto& ele = pb.table(".ELE", 64, static_cast<std::uint32_t>(m.elements() * g_bodies));
    auto& dsp = pb.table(".DSP", 128, count);
    each_node(m, order, [&](int id, double x, double y, double z, int body) {
        const auto n = static_cast<std::uint32_t>(id);
        nod.set_reals(n, 5, {static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)});
        if (x == 0.0 && body == 0) dsp.set_i32(n, 2, 111);
    });
    each_element(m, order, [&](int number, const std::vector<int>& v) {
        const auto e = static_cast<std::uint32_t>(number);
        std::vector<std::uint32_t> nodes;
        for (int n : v) nodes.push_back(static_cast<std::uint32_t>(n));
        ele.set_i32(e, 1, 1).set_i32(e, 2, 1).set_i32(e, 3, 0).set_i32(e, 4, static_cast<std::int32_t>(v.size()));
        ele.set_words(e, 5, nodes);
        ele.set_i32(e, 31, 4).set_i32(e, 33, 8);
    });
    return pb.write();
}

// The same model as a ccx deck. Coordinates are the single-precision values
// that the database holds, so that both programs see the same geometry.
testsupport::CcxModel ccx_model(const Mesh& m, int order, int modes) {
    testsupport::CcxModel cm;
    cm.E = kE;
    cm.nu = kNu;
    cm.density = kRho;
    cm.modes = modes;
    each_node(m, order, [&](int n, double x, double y, double z, int body) {
        cm.nodes.push_back({n, static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)});
        if (x == 0.0 && body == 0) cm.fixed.push_back({n, 111});
    });
    each_element(m, order, [&](int e, const std::vector<int>& v) { cm.hexas.push_back({e, v}); });
    return cm;
}

// Lines of the decoded diagnostic log about the factor and the iterations.
std::string log_summary(const std::string& bbx_path) {
    std::string log;
    if (!frame::diag_log_decode(testsupport::read_text(bbx_path), frame::diag_log_key(), log)) return "    (no log)\n";
    std::istringstream in(log);
    std::string line, out;
    int iterations = 0;
    while (std::getline(in, line)) {
        if (line.find("Triangularization") != std::string::npos ||
            line.find("factorized matrix") != std::string::npos || line.find("Memory required") != std::string::npos ||
            line.find("Switched") != std::string::npos || line.find(": lambda =") != std::string::npos)
            out += "    " + line + "\n";
        if (line.find(": rnr =") != std::string::npos) ++iterations;
    }
    out += "    iterations over all modes: " + std::to_string(iterations) + "\n";
    return out;
}

bool run_one(const Mesh& m, const Options& o) {
    const int nodes = node_count(m, o.order);
    const int held = (m.ny + 1) * (m.nz + 1) + (o.order == 2 ? m.ny * (m.nz + 1) + (m.ny + 1) * m.nz : 0);
    g_hz = o.plate ? kH * m.nx / 100.0 / m.nz : kH;
    std::printf("\n=== %s %dx%dx%d%s, order %d: %d nodes, %d %d-node hexahedra, %d unknowns, %d modes ===\n",
                o.plate ? "plate" : "mesh", m.nx, m.ny, m.nz,
                g_bodies > 1 ? (" x " + std::to_string(g_bodies) + " bodies that do not touch").c_str() : "",
                o.order, nodes, m.elements() * g_bodies, o.order == 2 ? 20 : 8, 3 * (nodes - held), o.modes);
    testsupport::TempDir dir;
    if (!write_database(m, o.order, o.modes, dir.path()) ||
        !testsupport::write_text(dir.file("peer.inp"), testsupport::ccx_deck(ccx_model(m, o.order, o.modes)))) {
        std::printf("could not write the model files in %s\n", dir.path().c_str());
        return false;
    }
    bench::PairTimes t;
    if (!bench::run_pair("freqsolve", {"m", "-info"}, dir.path(), o.run, t)) return false;
    const testsupport::LcmFile lcm = testsupport::read_lcm(dir.file("m.LCM"));
    const std::vector<double> f_peer = testsupport::ccx_read_frequencies(testsupport::read_text(dir.file("peer.dat")));
    bench::print_times("freqsolve", t, o.run);
    std::printf(" mode   freqsolve (Hz)   ccx (Hz)   difference\n");
    const std::size_t count = std::min(lcm.slots.size(), f_peer.size());
    double largest = 0.0;
    for (std::size_t k = 0; k < count; ++k) {
        const double d = f_peer[k] != 0.0 ? 100.0 * (lcm.slots[k].frequency - f_peer[k]) / f_peer[k] : 0.0;
        largest = std::max(largest, std::fabs(d));
        std::printf("%5zu %14.4f %12.4f %10.2f %%\n", k + 1, double(lcm.slots[k].frequency), f_peer[k], d);
    }
    std::printf("ratio %.2f of ccx's time, largest difference from ccx %.2f %% (lumped against consistent mass)\n",
                t.peer > 0 ? t.ours / t.peer : 0.0, largest);
    std::printf("freqsolve's diagnostic log:\n%s", log_summary(dir.file("m.bbx")).c_str());
    bench::print_time_log(
        dir.file("m.OUT"),
        "freqsolve's time log (whole seconds; solution = factor and iterations, stresses = mode output)");
    return count > 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    o.run.ours = bench::build_dir() + "/apps/freqsolve";
    const auto own = [&](const std::string& arg, const char* value) {
        Mesh m;
        if (arg == "--plate") {
            o.plate = true;
            return 1;
        }
        if (!value) return 0;
        if (arg == "--mesh" && bench::parse_mesh(value, m)) {
            o.meshes.push_back(m);
            return 2;
        }
        if (arg == "--modes" && std::atoi(value) > 0) {
            o.modes = std::atoi(value);
            return 2;
        }
        if (arg == "--bodies" && std::atoi(value) > 0) {
            o.bodies = std::atoi(value);
            return 2;
        }
        if (arg == "--order" && (std::string(value) == "1" || std::string(value) == "2")) {
            o.order = std::atoi(value);
            return 2;
        }
        return 0;
    };
    if (!bench::read_command_line(argc, argv, "freqsolve", "[--mesh NXxNYxNZ]... [--modes N] [--order 1|2] [--plate] [--bodies N]", "",
                                  o.run,
                                  own))
        return 2;
    if (o.meshes.empty()) o.meshes = {{80, 20, 20}};
    g_bodies = o.bodies;
    if (!bench::have_programs("freqsolve", o.run)) return 2;
    return bench::run_each(o.meshes, [&](const Mesh& m) { return run_one(m, o); });
}
