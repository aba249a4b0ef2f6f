// End-to-end benchmark of freqsolve against the peer solver ccx: the first 10
// natural frequencies of one block of 8-node hexahedra clamped at x = 0,
// written as our problem database and as a ccx deck (*FREQUENCY); both
// programs are run once per size and their wall times, the ratio and the
// frequencies are compared. A plain program (not a test): it needs built
// freqsolve and ccx.
//
// Usage: freqsolve_vs_ccx [--mesh NXxNYxNZ]... [--modes N] [--freqsolve PATH] [--ccx PATH]
//                         [--ccx-threads N] [--limit SECONDS]
// Without --mesh it runs 80x20x20 (~107k unknowns).
#include <unistd.h>

#include <algorithm>
#include <chrono>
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
#include "testsupport/results.h"
#include "testsupport/run.h"
#include "testsupport/temp_dir.h"

namespace {

constexpr double kE = 2.1e11, kNu = 0.3, kRho = 7850.0;
constexpr double kH = 0.05;  // element edge length

struct Mesh {
    int nx = 0, ny = 0, nz = 0;
    int id(int i, int j, int k) const { return 1 + i * (ny + 1) * (nz + 1) + k * (ny + 1) + j; }
    int nodes() const { return (nx + 1) * (ny + 1) * (nz + 1); }
    int elements() const { return nx * ny * nz; }
    int unknowns() const { return 3 * (nodes() - (ny + 1) * (nz + 1)); }
    std::vector<int> hexa(int i, int j, int k) const {
        return {id(i, j, k),     id(i + 1, j, k),     id(i + 1, j + 1, k),     id(i, j + 1, k),
                id(i, j, k + 1), id(i + 1, j, k + 1), id(i + 1, j + 1, k + 1), id(i, j + 1, k + 1)};
    }
};

struct Options {
    std::vector<Mesh> meshes;
    int modes = 10;
    std::string freqsolve, ccx = "/usr/bin/ccx";
    int ccx_threads = 1;
    int limit = 3600;
};

// The model as a problem database "<dir>/m.*": one group of 8-node solids,
// one material with density, the clamped face, `modes` frequencies wanted.
bool write_database(const Mesh& m, int modes, const std::string& dir) {
    testsupport::ProblemBuilder pb(dir, "m");
    auto& mas = pb.table(".MAS", 96, 40);
    for (std::uint32_t r : {3u, 4u, 5u, 15u, 17u, 19u, 22u, 23u, 25u, 26u, 30u, 31u, 32u}) mas.record(r);
    mas.set_i32(26, 22, modes);
    pb.table(".EGR", 32, 10).set_i32(1, 1, 45);
    pb.table(".MAT", 576, 10)
        .set_f32(1, 1, static_cast<float>(kE))
        .set_f32(1, 10, static_cast<float>(kNu))
        .set_f32(1, 37, static_cast<float>(kRho));
    auto& nod = pb.table(".NOD", 32, static_cast<std::uint32_t>(m.nodes()));
    auto& ele = pb.table(".ELE", 64, static_cast<std::uint32_t>(m.elements()));
    auto& dsp = pb.table(".DSP", 128, static_cast<std::uint32_t>(m.nodes()));
    for (int i = 0; i <= m.nx; ++i)
        for (int k = 0; k <= m.nz; ++k)
            for (int j = 0; j <= m.ny; ++j) {
                const auto n = static_cast<std::uint32_t>(m.id(i, j, k));
                nod.set_reals(n, 5,
                              {static_cast<float>(kH * i), static_cast<float>(kH * j), static_cast<float>(kH * k)});
                if (i == 0) dsp.set_i32(n, 2, 111);
            }
    std::uint32_t e = 1;
    for (int i = 0; i < m.nx; ++i)
        for (int k = 0; k < m.nz; ++k)
            for (int j = 0; j < m.ny; ++j, ++e) {
                std::vector<std::uint32_t> nodes;
                for (int v : m.hexa(i, j, k)) nodes.push_back(static_cast<std::uint32_t>(v));
                ele.set_i32(e, 1, 1).set_i32(e, 2, 1).set_i32(e, 3, 0).set_i32(e, 4, 8);
                ele.set_words(e, 5, nodes);
                ele.set_i32(e, 31, 4).set_i32(e, 33, 8);
            }
    return pb.write();
}

// The same model as a ccx deck. Coordinates are the single-precision values
// that the database holds, so that both programs see the same geometry.
testsupport::CcxModel ccx_model(const Mesh& m, int modes) {
    testsupport::CcxModel cm;
    cm.E = kE;
    cm.nu = kNu;
    cm.density = kRho;
    cm.modes = modes;
    for (int i = 0; i <= m.nx; ++i)
        for (int k = 0; k <= m.nz; ++k)
            for (int j = 0; j <= m.ny; ++j) {
                const int n = m.id(i, j, k);
                cm.nodes.push_back(
                    {n, static_cast<float>(kH * i), static_cast<float>(kH * j), static_cast<float>(kH * k)});
                if (i == 0) cm.fixed.push_back({n, 111});
            }
    int e = 1;
    for (int i = 0; i < m.nx; ++i)
        for (int k = 0; k < m.nz; ++k)
            for (int j = 0; j < m.ny; ++j, ++e) cm.hexas.push_back({e, m.hexa(i, j, k)});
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

double run_timed(const std::string& path, const std::vector<std::string>& args, const std::string& cwd,
                 const std::vector<std::string>& env, int limit, testsupport::RunResult& r) {
    const auto t0 = std::chrono::steady_clock::now();
    r = testsupport::run_program(path, args, "", cwd, env, limit);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

bool run_one(const Mesh& m, const Options& o) {
    std::printf("\n=== mesh %dx%dx%d: %d nodes, %d hexahedra, %d unknowns, %d modes ===\n", m.nx, m.ny, m.nz, m.nodes(),
                m.elements(), m.unknowns(), o.modes);
    testsupport::TempDir dir;
    if (!write_database(m, o.modes, dir.path()) ||
        !testsupport::write_text(dir.file("peer.inp"), testsupport::ccx_deck(ccx_model(m, o.modes)))) {
        std::printf("could not write the model files in %s\n", dir.path().c_str());
        return false;
    }
    testsupport::RunResult ours, peer;
    const double t_ours = run_timed(o.freqsolve, {"m", "-info"}, dir.path(), {}, o.limit, ours);
    if (ours.exit_code != 0) {
        std::printf("freqsolve failed (exit %d, signal %d):\n%s\n", ours.exit_code, ours.signal, ours.err.c_str());
        return false;
    }
    const std::string n = std::to_string(o.ccx_threads);
    const double t_peer = run_timed(o.ccx, {"peer"}, dir.path(),
                                    {"OMP_NUM_THREADS=" + n, "CCX_NPROC_EQUATION_SOLVER=" + n,
                                     "CCX_NPROC_STIFFNESS=" + n, "CCX_NPROC_RESULTS=" + n},
                                    o.limit, peer);
    if (peer.exit_code != 0) {
        std::printf("ccx failed (exit %d, signal %d):\n%s\n%s\n", peer.exit_code, peer.signal, peer.out.c_str(),
                    peer.err.c_str());
        return false;
    }
    const testsupport::LcmFile lcm = testsupport::read_lcm(dir.file("m.LCM"));
    const std::vector<double> f_peer = testsupport::ccx_read_frequencies(testsupport::read_text(dir.file("peer.dat")));
    std::printf("%-34s %12.2f s\n", "freqsolve wall time", t_ours);
    std::printf("%-34s %12.2f s  (%d thread%s)\n", "ccx wall time", t_peer, o.ccx_threads,
                o.ccx_threads == 1 ? "" : "s");
    std::printf("%-34s %12.2f\n", "ratio freqsolve / ccx", t_peer > 0 ? t_ours / t_peer : 0.0);
    std::printf(" mode   freqsolve (Hz)   ccx (Hz)   difference\n");
    const std::size_t count = std::min(lcm.slots.size(), f_peer.size());
    for (std::size_t k = 0; k < count; ++k)
        std::printf("%5zu %14.4f %12.4f %10.2f %%\n", k + 1, double(lcm.slots[k].frequency), f_peer[k],
                    f_peer[k] != 0.0 ? 100.0 * (lcm.slots[k].frequency - f_peer[k]) / f_peer[k] : 0.0);
    std::printf("freqsolve's diagnostic log:\n%s", log_summary(dir.file("m.bbx")).c_str());
    const std::string report = testsupport::read_text(dir.file("m.OUT"));
    const std::string log = bench::section(report, "S O L U T I O N   T I M E   L O G", "T O T A L");
    std::printf("freqsolve's time log (whole seconds; solution = factor and iterations, stresses = mode output):\n%s",
                log.empty() ? "    (none in the report)\n" : log.c_str());
    return count > 0;
}

bool parse_mesh(const char* text, Mesh& m) { return bench::parse_dims(text, m.nx, m.ny, m.nz); }

}  // namespace

int main(int argc, char** argv) {
    Options o;
    o.freqsolve = bench::build_dir() + "/apps/freqsolve";
    for (int a = 1; a < argc; ++a) {
        const std::string arg = argv[a];
        const bool has_value = a + 1 < argc;
        Mesh m;
        if (arg == "--mesh" && has_value && parse_mesh(argv[a + 1], m)) {
            o.meshes.push_back(m);
            ++a;
        } else if (arg == "--modes" && has_value && std::atoi(argv[a + 1]) > 0) {
            o.modes = std::atoi(argv[++a]);
        } else if (arg == "--freqsolve" && has_value) {
            o.freqsolve = argv[++a];
        } else if (arg == "--ccx" && has_value) {
            o.ccx = argv[++a];
        } else if (arg == "--ccx-threads" && has_value && std::atoi(argv[a + 1]) > 0) {
            o.ccx_threads = std::atoi(argv[++a]);
        } else if (arg == "--limit" && has_value && std::atoi(argv[a + 1]) > 0) {
            o.limit = std::atoi(argv[++a]);
        } else {
            std::fprintf(stderr,
                         "usage: %s [--mesh NXxNYxNZ]... [--modes N] [--freqsolve PATH] [--ccx PATH] "
                         "[--ccx-threads N] [--limit SECONDS]\n",
                         argv[0]);
            return 2;
        }
    }
    if (o.meshes.empty()) o.meshes = {{80, 20, 20}};
    if (access(o.freqsolve.c_str(), X_OK) != 0 || access(o.ccx.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "needs the built freqsolve (%s) and ccx (%s)\n", o.freqsolve.c_str(), o.ccx.c_str());
        return 2;
    }
    bool ok = true;
    for (const Mesh& m : o.meshes) ok = run_one(m, o) && ok;
    return ok ? 0 : 1;
}
