// Helpers shared by the programs that time a solver against ccx: the build
// folder the programs sit in, the block mesh of 8-node hexahedra given as
// NXxNYxNZ, the options every comparison takes, the timed run of both
// programs, the timing rows and a section of a text report.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport/run.h"
#include "testsupport/temp_dir.h"

namespace bench {

// The folder of this executable's build tree: <build>/bench/<exe>.
inline std::string build_dir() {
    if (const char* env = std::getenv("SUITE_BINARY_DIR")) return env;
    std::vector<char> buf(4096);
    const ssize_t len = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    if (len <= 0) return ".";
    std::string exe(buf.data(), static_cast<std::size_t>(len));
    exe = exe.substr(0, exe.rfind('/'));
    return exe.substr(0, exe.rfind('/'));
}

// "NXxNYxNZ" with three positive counts.
inline bool parse_dims(const char* text, int& nx, int& ny, int& nz) {
    return std::sscanf(text, "%dx%dx%d", &nx, &ny, &nz) == 3 && nx > 0 && ny > 0 && nz > 0;
}

// A block of nx x ny x nz hexahedra; nodes are numbered from 1 with j
// fastest, then k, then i (the x direction).
struct BlockMesh {
    int nx = 0, ny = 0, nz = 0;
    int id(int i, int j, int k) const { return 1 + i * (ny + 1) * (nz + 1) + k * (ny + 1) + j; }
    int nodes() const { return (nx + 1) * (ny + 1) * (nz + 1); }
    int elements() const { return nx * ny * nz; }
    // Three unknowns a node, the face x = 0 clamped.
    int unknowns() const { return 3 * (nodes() - (ny + 1) * (nz + 1)); }
    // The eight corner nodes of cell (i, j, k), bottom face first.
    std::vector<int> hexa(int i, int j, int k) const {
        return {id(i, j, k),     id(i + 1, j, k),     id(i + 1, j + 1, k),     id(i, j + 1, k),
                id(i, j, k + 1), id(i + 1, j, k + 1), id(i + 1, j + 1, k + 1), id(i, j + 1, k + 1)};
    }
    // f(i, j, k, node) for every node in number order.
    template <class F>
    void each_node(F f) const {
        for (int i = 0; i <= nx; ++i)
            for (int k = 0; k <= nz; ++k)
                for (int j = 0; j <= ny; ++j) f(i, j, k, id(i, j, k));
    }

    // The midside nodes of the 20-node bricks of the same cells, numbered
    // after the corners: the edges along x, then along y, then along z. The
    // edge along axis a from grid point (i, j, k) is `edge(a, i, j, k)`.
    int edges(int a) const {
        return a == 0 ? nx * (ny + 1) * (nz + 1) : (a == 1 ? (nx + 1) * ny * (nz + 1) : (nx + 1) * (ny + 1) * nz);
    }
    int midsides() const { return edges(0) + edges(1) + edges(2); }
    int edge(int a, int i, int j, int k) const {
        if (a == 0) return nodes() + 1 + i * (ny + 1) * (nz + 1) + k * (ny + 1) + j;
        if (a == 1) return nodes() + edges(0) + 1 + i * ny * (nz + 1) + k * ny + j;
        return nodes() + edges(0) + edges(1) + 1 + i * (ny + 1) * nz + k * (ny + 1) + j;
    }
    // f(a, i, j, k, node) for every midside node in number order: (i, j, k)
    // the grid point its edge starts from, a the edge's axis.
    template <class F>
    void each_midside(F f) const {
        const int n[3][3] = {{nx, ny + 1, nz + 1}, {nx + 1, ny, nz + 1}, {nx + 1, ny + 1, nz}};
        for (int a = 0; a < 3; ++a)
            for (int i = 0; i < n[a][0]; ++i)
                for (int k = 0; k < n[a][2]; ++k)
                    for (int j = 0; j < n[a][1]; ++j) f(a, i, j, k, edge(a, i, j, k));
    }
    // The 20 nodes of cell (i, j, k) as a 20-node brick: the corners of
    // `hexa`, then the midsides of the edges 1-2, 2-3, 3-4, 4-1, 5-6, 6-7,
    // 7-8, 8-5, 1-5, 2-6, 3-7, 4-8 (the database's and ccx's order).
    std::vector<int> hexa20(int i, int j, int k) const {
        std::vector<int> v = hexa(i, j, k);
        for (int z = k; z <= k + 1; ++z) {
            v.push_back(edge(0, i, j, z));
            v.push_back(edge(1, i + 1, j, z));
            v.push_back(edge(0, i, j + 1, z));
            v.push_back(edge(1, i, j, z));
        }
        v.push_back(edge(2, i, j, k));
        v.push_back(edge(2, i + 1, j, k));
        v.push_back(edge(2, i + 1, j + 1, k));
        v.push_back(edge(2, i, j + 1, k));
        return v;
    }
    // f(i, j, k, element) for every cell, elements numbered from 1 in the
    // order of the nodes.
    template <class F>
    void each_element(F f) const {
        int e = 1;
        for (int i = 0; i < nx; ++i)
            for (int k = 0; k < nz; ++k)
                for (int j = 0; j < ny; ++j, ++e) f(i, j, k, e);
    }
};

inline bool parse_mesh(const char* text, BlockMesh& m) { return parse_dims(text, m.nx, m.ny, m.nz); }

// What every comparison is told on its command line besides its cases.
struct PeerOptions {
    std::string ours;  // our solver's executable
    std::string ccx = "/usr/bin/ccx";
    int ccx_threads = 1;
    int limit = 3600;  // seconds a run may take
};

// Reads the option at argv[a] when it is one of "--<name> PATH", "--ccx
// PATH", "--ccx-threads N" or "--limit SECONDS" and moves `a` onto its value;
// false for any other word or a missing or non-positive value.
inline bool parse_peer_option(int argc, char** argv, int& a, const std::string& name, PeerOptions& o) {
    const std::string arg = argv[a];
    if (a + 1 >= argc) return false;
    if (arg == "--" + name) {
        o.ours = argv[++a];
    } else if (arg == "--ccx") {
        o.ccx = argv[++a];
    } else if (arg == "--ccx-threads" && std::atoi(argv[a + 1]) > 0) {
        o.ccx_threads = std::atoi(argv[++a]);
    } else if (arg == "--limit" && std::atoi(argv[a + 1]) > 0) {
        o.limit = std::atoi(argv[++a]);
    } else {
        return false;
    }
    return true;
}

// Reads the command line: the program's own options go to `own(arg, value)`
// (value: the word after arg, nullptr at the end), which gives the number of
// words it took: 0 when arg is not one of them, 1 for a switch, 2 for an
// option with its value. The options every comparison takes go to `o`. Any
// other word prints the usage (`own_usage`, the common options, then
// `switches_usage`) and gives false.
template <class Own>
bool read_command_line(int argc, char** argv, const std::string& name, const std::string& own_usage,
                       const std::string& switches_usage, PeerOptions& o, Own own) {
    for (int a = 1; a < argc; ++a) {
        const int taken = own(std::string(argv[a]), a + 1 < argc ? argv[a + 1] : nullptr);
        if (taken > 0) {
            a += taken - 1;
        } else if (!parse_peer_option(argc, argv, a, name, o)) {
            const std::string tail = switches_usage.empty() ? "" : " " + switches_usage;
            std::fprintf(stderr, "usage: %s %s [--%s PATH] [--ccx PATH] [--ccx-threads N] [--limit SECONDS]%s\n",
                         argv[0], own_usage.c_str(), name.c_str(), tail.c_str());
            return false;
        }
    }
    return true;
}

// Runs every case, all of them even after a failure; the exit code: 0 when
// all passed, else 1.
template <class Case, class Run>
int run_each(const std::vector<Case>& cases, Run run) {
    bool ok = true;
    for (const Case& c : cases) ok = run(c) && ok;
    return ok ? 0 : 1;
}

// True when both programs can be run; else says which are needed.
inline bool have_programs(const std::string& name, const PeerOptions& o) {
    if (access(o.ours.c_str(), X_OK) == 0 && access(o.ccx.c_str(), X_OK) == 0) return true;
    std::fprintf(stderr, "needs the built %s (%s) and ccx (%s)\n", name.c_str(), o.ours.c_str(), o.ccx.c_str());
    return false;
}

// Wall times of one run of each program, in seconds.
struct PairTimes {
    double ours = 0.0, peer = 0.0;
};

inline double run_timed(const std::string& path, const std::vector<std::string>& args, const std::string& cwd,
                        const std::vector<std::string>& env, int limit, testsupport::RunResult& r) {
    const auto t0 = std::chrono::steady_clock::now();
    r = testsupport::run_program(path, args, "", cwd, env, limit);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Runs our solver `name` with `args` in `dir`, then ccx on the deck
// "peer.inp" there with every part of it on ccx_threads threads. A failing
// program is reported with its exit, signal and output; false then.
inline bool run_pair(const std::string& name, const std::vector<std::string>& args, const std::string& dir,
                     const PeerOptions& o, PairTimes& t) {
    testsupport::RunResult ours, peer;
    t.ours = run_timed(o.ours, args, dir, {}, o.limit, ours);
    if (ours.exit_code != 0) {
        std::printf("%s failed (exit %d, signal %d):\n%s\n", name.c_str(), ours.exit_code, ours.signal,
                    ours.err.c_str());
        return false;
    }
    const std::string n = std::to_string(o.ccx_threads);
    t.peer = run_timed(o.ccx, {"peer"}, dir,
                       {"OMP_NUM_THREADS=" + n, "CCX_NPROC_EQUATION_SOLVER=" + n, "CCX_NPROC_STIFFNESS=" + n,
                        "CCX_NPROC_RESULTS=" + n},
                       o.limit, peer);
    if (peer.exit_code != 0) {
        std::printf("ccx failed (exit %d, signal %d):\n%s\n%s\n", peer.exit_code, peer.signal, peer.out.c_str(),
                    peer.err.c_str());
        return false;
    }
    return true;
}

// The rows of both wall times and their ratio.
inline void print_times(const std::string& name, const PairTimes& t, const PeerOptions& o) {
    std::printf("%-34s %12.2f s\n", (name + " wall time").c_str(), t.ours);
    std::printf("%-34s %12.2f s  (%d thread%s)\n", "ccx wall time", t.peer, o.ccx_threads,
                o.ccx_threads == 1 ? "" : "s");
    std::printf("%-34s %12.2f\n", ("ratio " + name + " / ccx").c_str(), t.peer > 0 ? t.ours / t.peer : 0.0);
}

// The non-blank lines of `text` after the one containing `from`, up to and
// including the one containing `to`.
inline std::string section(const std::string& text, const std::string& from, const std::string& to) {
    const std::size_t a = text.find(from);
    if (a == std::string::npos) return {};
    std::istringstream in(text.substr(a));
    std::string line, out;
    std::getline(in, line);
    while (std::getline(in, line)) {
        if (line.find_first_not_of(" =") == std::string::npos) continue;
        out += line + "\n";
        if (line.find(to) != std::string::npos) break;
    }
    return out;
}

// The solver's time log from its report `report_path` under `caption`.
inline void print_time_log(const std::string& report_path, const std::string& caption) {
    const std::string report = testsupport::read_text(report_path);
    const std::string log = section(report, "S O L U T I O N   T I M E   L O G", "T O T A L");
    std::printf("%s:\n%s", caption.c_str(), log.empty() ? "    (none in the report)\n" : log.c_str());
}

}  // namespace bench
