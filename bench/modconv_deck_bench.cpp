// Speed of modconv on structured decks in the current CDWRITE form: a cube of
// n x n x n 8-node hexahedra (NBLOCK and EBLOCK), and a small deck whose node
// numbers are spread far apart (sparse numbering). Each deck is written to a
// temporary folder, modconv is run once on it with -batch, and the wall,
// user and system times are printed with the time per node. A plain program
// (not a test): it needs a built modconv.
//
// Usage: modconv_deck_bench [--cube N]... [--sparse NODES,HIGHEST]... [--modconv PATH] [--keep DIR]
// --keep writes the decks and command files into DIR and leaves them there.
// Without sizes it runs the cubes 20, 45 and 100 (9,261, 97,336 and 1,030,301
// nodes) and a sparse deck of 584 nodes numbered up to 434,813.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "testsupport/temp_dir.h"

namespace {

// Writes a cube of n^3 hexahedra of edge 1 / n in the CDWRITE layout.
bool write_cube(const std::string& path, int n) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return false;
    const long long m = n + 1, nodes = m * m * m, elems = static_cast<long long>(n) * n * n;
    const auto id = [m](long long i, long long j, long long k) { return 1 + i + m * (j + m * k); };
    std::fprintf(f, "/PREP7\nET,       1,45\nNUMOFF,NODE,%9lld\nNUMOFF,ELEM,%9lld\n", nodes, elems);
    std::fprintf(f, "NBLOCK,6,SOLID,%10lld,%10lld\n(3i9,6e21.13e3)\n", nodes, nodes);
    const double h = 1.0 / n;
    for (long long k = 0; k < m; ++k)
        for (long long j = 0; j < m; ++j)
            for (long long i = 0; i < m; ++i)
                std::fprintf(f, "%9lld%9d%9d%21.13E%21.13E%21.13E\n", id(i, j, k), 0, 0, i * h, j * h, k * h);
    std::fprintf(f, "N,R5.3,LOC,       -1,\n");
    std::fprintf(f, "EBLOCK,19,SOLID,%10lld,%10lld\n(19i9)\n", elems, elems);
    long long e = 0;
    for (long long k = 0; k < n; ++k)
        for (long long j = 0; j < n; ++j)
            for (long long i = 0; i < n; ++i) {
                ++e;
                std::fprintf(f, "%9d%9d%9d%9d%9d%9d%9d%9d%9d%9d%9lld", 1, 1, 1, 1, 0, 0, 0, 0, 8, 0, e);
                const long long c[8] = {
                    id(i, j, k),     id(i + 1, j, k),     id(i + 1, j + 1, k),     id(i, j + 1, k),
                    id(i, j, k + 1), id(i + 1, j, k + 1), id(i + 1, j + 1, k + 1), id(i, j + 1, k + 1)};
                for (int q = 0; q < 8; ++q) std::fprintf(f, "%9lld", c[q]);
                std::fprintf(f, "\n");
            }
    std::fprintf(f, "       -1\nFINISH\n");
    return std::fclose(f) == 0;
}

// A line of nodes numbered evenly from 1 to `highest`, joined by 2-node links.
bool write_sparse(const std::string& path, int count, long long highest) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return false;
    std::vector<long long> ids;
    for (int i = 0; i < count; ++i) ids.push_back(1 + (highest - 1) * i / (count - 1));
    std::fprintf(f, "/PREP7\nET,       1,8\nNBLOCK,6,SOLID,%10lld,%10d\n(3i9,6e21.13e3)\n", highest, count);
    for (int i = 0; i < count; ++i) std::fprintf(f, "%9lld%9d%9d%21.13E\n", ids[i], 0, 0, static_cast<double>(i));
    std::fprintf(f, "N,R5.3,LOC,       -1,\nEBLOCK,19,SOLID,%10d,%10d\n(19i9)\n", count - 1, count - 1);
    for (int i = 0; i + 1 < count; ++i)
        std::fprintf(f, "%9d%9d%9d%9d%9d%9d%9d%9d%9d%9d%9lld%9lld%9lld\n", 1, 1, 1, 1, 0, 0, 0, 0, 2, 0, ids[i], ids[i],
                     ids[i + 1]);
    std::fprintf(f, "       -1\nFINISH\n");
    return std::fclose(f) == 0;
}

struct Times {
    double wall = 0, user = 0, sys = 0;
    int code = -1;
};

Times run(const std::string& program, const std::string& dir, const std::string& deck) {
    Times t;
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(dir.c_str()) != 0) ::_exit(127);
        std::FILE* null = std::freopen("/dev/null", "w", stderr);
        (void)null;
        ::execl(program.c_str(), program.c_str(), deck.c_str(), "-batch", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    struct rusage ru {};
    if (pid < 0 || ::wait4(pid, &status, 0, &ru) != pid) return t;
    t.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    t.user = ru.ru_utime.tv_sec + ru.ru_utime.tv_usec * 1e-6;
    t.sys = ru.ru_stime.tv_sec + ru.ru_stime.tv_usec * 1e-6;
    t.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return t;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> cubes;
    std::vector<std::pair<int, long long>> sparse;
    // The program beside this one in the build tree: <build>/bench/.. /apps/modconv.
    std::string self = argv[0];
    std::string program =
        (self.find('/') == std::string::npos ? std::string(".") : self.substr(0, self.rfind('/'))) + "/../apps/modconv";
    std::string keep;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--cube" && i + 1 < argc)
            cubes.push_back(std::atoi(argv[++i]));
        else if (a == "--sparse" && i + 1 < argc) {
            int n = 0;
            long long h = 0;
            if (std::sscanf(argv[++i], "%d,%lld", &n, &h) == 2 && n >= 2 && h >= n) sparse.emplace_back(n, h);
        } else if (a == "--modconv" && i + 1 < argc)
            program = argv[++i];
        else if (a == "--keep" && i + 1 < argc)
            keep = argv[++i];
        else {
            std::fprintf(stderr, "usage: %s [--cube N]... [--sparse NODES,HIGHEST]... [--modconv PATH] [--keep DIR]\n",
                         argv[0]);
            return 2;
        }
    }
    if (cubes.empty() && sparse.empty()) {
        cubes = {20, 45, 100};
        sparse = {{584, 434813}};
    }
    if (char* full = ::realpath(program.c_str(), nullptr)) {  // the run starts in the deck's folder
        program = full;
        std::free(full);
    }
    testsupport::TempDir temp;
    const std::string folder = keep.empty() ? temp.path() : keep;
    const auto file = [&folder](const std::string& name) { return folder + "/" + name; };
    std::printf("%-28s %10s %10s %9s %9s %9s %12s\n", "deck", "nodes", "elements", "wall s", "user s", "sys s",
                "us per node");
    const auto report = [&](const std::string& name, long long nodes, long long elems, const std::string& deck) {
        const Times t = run(program, folder, deck);
        std::printf("%-28s %10lld %10lld %9.2f %9.2f %9.2f %12.2f%s\n", name.c_str(), nodes, elems, t.wall, t.user,
                    t.sys, 1e6 * t.wall / static_cast<double>(nodes), t.code == 0 ? "" : "  (failed)");
        std::fflush(stdout);
        if (keep.empty()) {
            std::remove(file(deck).c_str());
            std::remove(file(deck.substr(0, deck.size() - 4) + ".GEO").c_str());
        }
    };
    for (int n : cubes) {
        const std::string deck = "cube" + std::to_string(n) + ".cdb";
        if (n < 1 || !write_cube(file(deck), n)) return 1;
        const long long m = n + 1;
        report("cube " + std::to_string(n) + "^3 hexahedra", m * m * m, static_cast<long long>(n) * n * n, deck);
    }
    for (const auto& [count, highest] : sparse) {
        const std::string deck = "sparse" + std::to_string(count) + ".cdb";
        if (!write_sparse(file(deck), count, highest)) return 1;
        report("sparse to " + std::to_string(highest), count, count - 1, deck);
    }
    return 0;
}
