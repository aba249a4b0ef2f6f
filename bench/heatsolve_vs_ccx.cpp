// End-to-end benchmark of heatsolve against the peer solver ccx: one block of
// 8-node hexahedra, its face x = 0 held at 100, convection to 20 on the face
// x = L and heat generation throughout, written as our problem database and as
// a ccx *HEAT TRANSFER deck. Each case runs both programs once and prints
// their wall times, the ratio and the largest temperature difference.
// A plain program (not a test): it needs built heatsolve and ccx.
//
// Usage: heatsolve_vs_ccx [--steady NXxNYxNZ]... [--transient NXxNYxNZ]...
//                         [--steps N] [--heatsolve PATH] [--ccx PATH]
//                         [--ccx-threads N] [--limit SECONDS]
// Without a mesh: steady 200x40x24 (206,025 nodes) and a 20-step transient
// on 100x20x12 (27,783 nodes).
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
#include "testsupport/db_builder.h"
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
    bench::PeerOptions run;
};

// Our database "<dir>/m.*" and the ccx deck of the same model.
bool write_models(const Case& c, int steps, const std::string& dir) {
    const Mesh& m = c.mesh;
    const double dt = 10.0, total = dt * steps;
    testsupport::ProblemBuilder pb(dir, "m");
    auto& mas = pb.table(".MAS", 96, 40);
    for (std::uint32_t r : {3u, 4u, 5u, 7u, 10u, 15u, 19u, 22u, 25u, 32u}) mas.record(r);
    mas.set_i32(10, 51, c.transient ? 2 : 1).set_f32(10, 53, 1e-5f).set_i32(10, 54, 30).set_i32(10, 55, 1);
    if (c.transient) {
        mas.set_f32(5, 11, static_cast<float>(kStart)).set_f32(5, 12, static_cast<float>(total));
        mas.set_f32(5, 61, static_cast<float>(dt)).set_i32(5, 62, steps).set_i32(5, 63, steps);
    }
    pb.table(".EGR", 32, 10).set_i32(1, 1, 45);
    pb.table(".MAT", 576, 10)
        .set_f32(1, 43, static_cast<float>(kK))
        .set_f32(1, 40, static_cast<float>(kC))
        .set_f32(1, 37, static_cast<float>(kRho));
    auto& nod = pb.table(".NOD", 32, static_cast<std::uint32_t>(m.nodes()));
    auto& ele = pb.table(".ELE", 64, static_cast<std::uint32_t>(m.elements()));
    auto& epr = pb.table(".EPR", 192, static_cast<std::uint32_t>(m.elements()));
    auto& lod = pb.table(".LOD", 512, static_cast<std::uint32_t>(m.nodes()));
    auto& ini = pb.table(".INI", 64, static_cast<std::uint32_t>(m.nodes()));
    testsupport::CcxHeatModel cm;
    cm.k = kK, cm.c = kC, cm.rho = kRho, cm.initial = kStart;
    cm.transient = c.transient, cm.dt = dt, cm.total = total;
    m.each_node([&](int i, int j, int k, int n) {
        nod.set_reals(static_cast<std::uint32_t>(n), 5,
                      {static_cast<float>(kH * i), static_cast<float>(kH * j), static_cast<float>(kH * k)});
        cm.nodes.push_back({n, static_cast<float>(kH * i), static_cast<float>(kH * j), static_cast<float>(kH * k)});
        if (i == 0) {
            lod.set_i32(static_cast<std::uint32_t>(n), 22, 1000000)
                .set_f32(static_cast<std::uint32_t>(n), 29, static_cast<float>(kHeld));
            cm.fixed.push_back({n, kHeld});
            // The held face starts at its held value in both programs.
            ini.set_f32(static_cast<std::uint32_t>(n), 24, static_cast<float>(kHeld));
            cm.initial_at.push_back({n, kHeld});
        }
    });
    m.each_element([&](int i, int j, int k, int e) {
        const auto v = m.hexa(i, j, k);
        const auto u = static_cast<std::uint32_t>(e);
        ele.set_i32(u, 1, 1).set_i32(u, 2, 1).set_i32(u, 3, 0).set_i32(u, 4, 8);
        for (std::uint32_t q = 0; q < 8; ++q) ele.set_i32(u, 5 + q, v[q]);
        cm.hexas.push_back({e, v});
        epr.set_f32(u, 49, static_cast<float>(kGeneration));
        cm.generation.push_back({e, kGeneration});
        if (i == m.nx - 1) {  // our face 1 (x = L) is ccx's S4
            epr.set_i32(u, 36, 10)
                .set_f32(u, 38, static_cast<float>(kFilm))
                .set_f32(u, 44, static_cast<float>(kAmbient));
            cm.films.push_back({e, 4, kFilm, kAmbient});
        }
    });
    return pb.write() && testsupport::write_text(dir + "/peer.inp", testsupport::ccx_heat_deck(cm));
}

bool run_one(const Case& c, const Options& o) {
    const Mesh& m = c.mesh;
    std::printf("\n=== %s, mesh %dx%dx%d: %d nodes, %d hexahedra ===\n",
                c.transient ? ("transient, " + std::to_string(o.steps) + " steps").c_str() : "steady state", m.nx, m.ny,
                m.nz, m.nodes(), m.elements());
    testsupport::TempDir dir;
    if (!write_models(c, o.steps, dir.path())) {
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
                                  "[--steady NXxNYxNZ]... [--transient NXxNYxNZ]... [--steps N]", "", o.run, own))
        return 2;
    if (o.cases.empty()) o.cases = {{{200, 40, 24}, false}, {{100, 20, 12}, true}};
    if (!bench::have_programs("heatsolve", o.run)) return 2;
    return bench::run_each(o.cases, [&](const Case& c) { return run_one(c, o); });
}
