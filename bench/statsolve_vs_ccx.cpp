// End-to-end benchmark of statsolve against the peer solver ccx: one block of
// 8-node hexahedra, clamped at x = 0 and sheared in -z on the face x = L, is
// written as our problem database and as a ccx deck; both programs are run
// once per size and their wall times, the ratio and the tip displacements are
// compared. A plain program (not a test): it needs built statsolve and ccx.
//
// Usage: statsolve_vs_ccx [--mesh NXxNYxNZ]... [--statsolve PATH] [--ccx PATH]
//                         [--ccx-threads N] [--limit SECONDS] [--direct]
// Without --mesh it runs 80x20x20 (~107k unknowns) and 120x28x28 (~305k).
// --direct sets the option bits that force statsolve's direct method.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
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

struct Mesh {
    int nx = 0, ny = 0, nz = 0;
    int id(int i, int j, int k) const { return 1 + i * (ny + 1) * (nz + 1) + k * (ny + 1) + j; }
    int nodes() const { return (nx + 1) * (ny + 1) * (nz + 1); }
    int elements() const { return nx * ny * nz; }
    int unknowns() const { return 3 * (nodes() - (ny + 1) * (nz + 1)); }
};

struct Options {
    std::vector<Mesh> meshes;
    std::string statsolve, ccx = "/usr/bin/ccx";
    int ccx_threads = 1;
    int limit = 3600;
    bool direct = false;
};

// Share of the face load at a node of the loaded face: the bilinear face's
// consistent load, a quarter of a face's share per adjoining face.
double face_weight(const Mesh& m, int j, int k) {
    const double wj = (j == 0 || j == m.ny) ? 0.5 : 1.0;
    const double wk = (k == 0 || k == m.nz) ? 0.5 : 1.0;
    return wj * wk / (static_cast<double>(m.ny) * m.nz);
}

// The model as a problem database "<dir>/m.*" (one group of 8-node solids,
// one material, supports and nodal forces of load case 1).
bool write_database(const Mesh& m, const std::string& dir, bool direct) {
    testsupport::ModelBuilder b(dir);
    if (direct) b.option_bits(1);
    b.group(1, 45);
    b.material(1, {.young = kE, .poisson = kNu});
    for (int i = 0; i <= m.nx; ++i)
        for (int k = 0; k <= m.nz; ++k)
            for (int j = 0; j <= m.ny; ++j) {
                const auto n = static_cast<std::uint32_t>(m.id(i, j, k));
                b.node(n, kH * i, kH * j, kH * k);
                if (i == 0) b.support(n, 111);
                if (i == m.nx) b.force(n, {0.0, 0.0, -kLoad * face_weight(m, j, k)});
            }
    std::uint32_t e = 1;
    for (int i = 0; i < m.nx; ++i)
        for (int k = 0; k < m.nz; ++k)
            for (int j = 0; j < m.ny; ++j, ++e)
                b.element(e, 1, testsupport::kHexahedronClass,
                          {m.id(i, j, k), m.id(i + 1, j, k), m.id(i + 1, j + 1, k), m.id(i, j + 1, k),
                           m.id(i, j, k + 1), m.id(i + 1, j, k + 1), m.id(i + 1, j + 1, k + 1), m.id(i, j + 1, k + 1)});
    return b.write();
}

// The same model as a ccx deck.
testsupport::CcxModel ccx_model(const Mesh& m) {
    testsupport::CcxModel cm;
    cm.E = kE;
    cm.nu = kNu;
    for (int i = 0; i <= m.nx; ++i)
        for (int k = 0; k <= m.nz; ++k)
            for (int j = 0; j <= m.ny; ++j) {
                const int n = m.id(i, j, k);
                cm.nodes.push_back({n, kH * i, kH * j, kH * k});
                if (i == 0) cm.fixed.push_back({n, 111});
                if (i == m.nx) cm.loads.push_back({n, 0.0, 0.0, -kLoad * face_weight(m, j, k)});
            }
    int e = 1;
    for (int i = 0; i < m.nx; ++i)
        for (int k = 0; k < m.nz; ++k)
            for (int j = 0; j < m.ny; ++j, ++e)
                cm.hexas.push_back(
                    {e,
                     {m.id(i, j, k), m.id(i + 1, j, k), m.id(i + 1, j + 1, k), m.id(i, j + 1, k), m.id(i, j, k + 1),
                      m.id(i + 1, j, k + 1), m.id(i + 1, j + 1, k + 1), m.id(i, j + 1, k + 1)}});
    return cm;
}

// Node number -> (ux, uy, uz) of load case 1 in ".LCD"; empty when unreadable.
std::map<int, std::array<double, 3>> lcd_displacements(const std::string& path) {
    std::map<int, std::array<double, 3>> out;
    const std::vector<std::uint8_t> b = testsupport::read_file(path);
    if (b.size() < formats::kLcdHeaderBytes) return out;
    formats::LcdHeader h;
    formats::lcd_decode_header(b.data(), h);
    const formats::LcdSlot s = h.slot[0];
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
        if (line.find("method") != std::string::npos || line.find("Memory required") != std::string::npos)
            out += "    " + line + "\n";
    return out.empty() ? "    (log names no method)\n" : out;
}

double run_timed(const std::string& path, const std::vector<std::string>& args, const std::string& cwd,
                 const std::vector<std::string>& env, int limit, testsupport::RunResult& r) {
    const auto t0 = std::chrono::steady_clock::now();
    r = testsupport::run_program(path, args, "", cwd, env, limit);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

bool run_one(const Mesh& m, const Options& o) {
    std::printf("\n=== mesh %dx%dx%d: %d nodes, %d hexahedra, %d unknowns ===\n", m.nx, m.ny, m.nz, m.nodes(),
                m.elements(), m.unknowns());
    testsupport::TempDir dir;
    if (!write_database(m, dir.path(), o.direct) ||
        !testsupport::write_text(dir.file("peer.inp"), testsupport::ccx_deck(ccx_model(m)))) {
        std::printf("could not write the model files in %s\n", dir.path().c_str());
        return false;
    }

    testsupport::RunResult ours, peer;
    const double t_ours = run_timed(o.statsolve, {"m", "-info"}, dir.path(), {}, o.limit, ours);
    if (ours.exit_code != 0) {
        std::printf("statsolve failed (exit %d, signal %d):\n%s\n", ours.exit_code, ours.signal, ours.err.c_str());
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

    // Tip displacements: every node of the loaded face, uz compared against
    // the largest peer deflection there.
    const auto u = lcd_displacements(dir.file("m.LCD"));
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

    std::printf("%-34s %12.2f s\n", "statsolve wall time", t_ours);
    std::printf("%-34s %12.2f s  (%d thread%s)\n", "ccx wall time", t_peer, o.ccx_threads,
                o.ccx_threads == 1 ? "" : "s");
    std::printf("%-34s %12.2f\n", "ratio statsolve / ccx", t_peer > 0 ? t_ours / t_peer : 0.0);
    std::printf("%-34s %12.6e (ccx %.6e)\n", "tip uz, centre of loaded face", tip_ours, tip_peer_centre);
    std::printf("%-34s %12.3e  over %d of %d tip nodes\n", "max |u - u_ccx| / max|uz_ccx|",
                tip_peer > 0 ? worst / tip_peer : 0.0, compared, (m.ny + 1) * (m.nz + 1));
    std::printf("statsolve's solution method (diagnostic log):\n%s", method_lines(dir.file("m.bbx")).c_str());
    const std::string report = testsupport::read_text(dir.file("m.OUT"));
    const std::string log = bench::section(report, "S O L U T I O N   T I M E   L O G", "T O T A L");
    std::printf("statsolve's time log (whole seconds):\n%s", log.empty() ? "    (none in the report)\n" : log.c_str());
    return compared > 0;
}

bool parse_mesh(const char* text, Mesh& m) { return bench::parse_dims(text, m.nx, m.ny, m.nz); }

}  // namespace

int main(int argc, char** argv) {
    Options o;
    o.statsolve = bench::build_dir() + "/apps/statsolve";
    for (int a = 1; a < argc; ++a) {
        const std::string arg = argv[a];
        const bool has_value = a + 1 < argc;
        Mesh m;
        if (arg == "--mesh" && has_value && parse_mesh(argv[a + 1], m)) {
            o.meshes.push_back(m);
            ++a;
        } else if (arg == "--statsolve" && has_value) {
            o.statsolve = argv[++a];
        } else if (arg == "--ccx" && has_value) {
            o.ccx = argv[++a];
        } else if (arg == "--ccx-threads" && has_value && std::atoi(argv[a + 1]) > 0) {
            o.ccx_threads = std::atoi(argv[++a]);
        } else if (arg == "--limit" && has_value && std::atoi(argv[a + 1]) > 0) {
            o.limit = std::atoi(argv[++a]);
        } else if (arg == "--direct") {
            o.direct = true;
        } else {
            std::fprintf(stderr,
                         "usage: %s [--mesh NXxNYxNZ]... [--statsolve PATH] [--ccx PATH] [--ccx-threads N] "
                         "[--limit SECONDS] [--direct]\n",
                         argv[0]);
            return 2;
        }
    }
    if (o.meshes.empty()) o.meshes = {{80, 20, 20}, {120, 28, 28}};
    if (access(o.statsolve.c_str(), X_OK) != 0 || access(o.ccx.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "needs the built statsolve (%s) and ccx (%s)\n", o.statsolve.c_str(), o.ccx.c_str());
        return 2;
    }
    bool ok = true;
    for (const Mesh& m : o.meshes) ok = run_one(m, o) && ok;
    return ok ? 0 : 1;
}
