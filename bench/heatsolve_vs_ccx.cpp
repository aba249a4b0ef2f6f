// End-to-end benchmark of heatsolve against the peer solver ccx: one block of
// 8-node hexahedra, its face x = 0 held at 100, convection to 20 on the face
// x = L and heat generation throughout, written as our problem database and as
// a ccx *HEAT TRANSFER deck. Each case runs both programs once and prints
// their wall times, the ratio and the largest temperature difference.
// A plain program (not a test): it needs built heatsolve and ccx.
//
// Usage: heatsolve_vs_ccx [--steady NXxNYxNZ]... [--transient NXxNYxNZ]...
//                         [--steps N] [--heatsolve PATH] [--ccx PATH]
//                         [--ccx-threads N] [--limit SECONDS] [--save-each-step]
// Without a mesh: steady 200x40x24 (206,025 nodes) and a 20-step transient
// on 100x20x12 (27,783 nodes). With --save-each-step our transient runs save
// every step in the result file, and the times per step are printed too: the
// cost of a step at 1,000 and at 100,000 steps shows whether saving a step
// costs the same at any step count.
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

using Mesh = bench::BlockMesh;

struct Case {
    Mesh mesh;
    bool transient = false;
};

struct Options {
    std::vector<Case> cases;
    int steps = 20;
    bool save_each_step = false;
    bench::PeerOptions run;
};

// Our database "<dir>/m.*" and the ccx deck of the same model.
bool write_models(const Case& c, int steps, bool save_each_step, const std::string& dir) {
    const Mesh& m = c.mesh;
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
    m.each_node([&](int i, int j, int k, int n) {
        b.node(static_cast<std::uint32_t>(n), static_cast<float>(kH * i), static_cast<float>(kH * j),
               static_cast<float>(kH * k));
        cm.nodes.push_back({n, static_cast<float>(kH * i), static_cast<float>(kH * j), static_cast<float>(kH * k)});
        if (i == 0) {
            b.temperature(static_cast<std::uint32_t>(n), kHeld);
            cm.fixed.push_back({n, kHeld});
            // The held face starts at its held value in both programs.
            b.initial_temperature(static_cast<std::uint32_t>(n), kHeld);
            cm.initial_at.push_back({n, kHeld});
        }
    });
    m.each_element([&](int i, int j, int k, int e) {
        const auto v = m.hexa(i, j, k);
        const auto u = static_cast<std::uint32_t>(e);
        b.element(u, 1, testsupport::kHexahedronClass, v);
        cm.hexas.push_back({e, v});
        b.heat_generation(u, kGeneration);
        cm.generation.push_back({e, kGeneration});
        if (i == m.nx - 1) {  // our face 1 (x = L) is ccx's S4
            b.convection(u, 1, kFilm, kAmbient);
            cm.films.push_back({e, 4, kFilm, kAmbient});
        }
    });
    return b.write() && testsupport::write_text(dir + "/peer.inp", testsupport::ccx_heat_deck(cm));
}

bool run_one(const Case& c, const Options& o) {
    const Mesh& m = c.mesh;
    std::printf("\n=== %s, mesh %dx%dx%d: %d nodes, %d hexahedra ===\n",
                c.transient ? ("transient, " + std::to_string(o.steps) + " steps").c_str() : "steady state", m.nx, m.ny,
                m.nz, m.nodes(), m.elements());
    testsupport::TempDir dir;
    if (!write_models(c, o.steps, o.save_each_step, dir.path())) {
        std::printf("could not write the model files in %s\n", dir.path().c_str());
        return false;
    }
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
    const bool read = f && formats::hto_read_step(f, {m.nodes(), m.nodes(), m.elements()}, h.last_step, t, present) ==
                               formats::HtoStatus::ok;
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
    if (!bench::read_command_line(argc, argv, "heatsolve",
                                  "[--steady NXxNYxNZ]... [--transient NXxNYxNZ]... [--steps N]", "[--save-each-step]",
                                  o.run, own))
        return 2;
    if (o.cases.empty()) o.cases = {{{200, 40, 24}, false}, {{100, 20, 12}, true}};
    if (!bench::have_programs("heatsolve", o.run)) return 2;
    return bench::run_each(o.cases, [&](const Case& c) { return run_one(c, o); });
}
