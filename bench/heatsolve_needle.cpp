// Memory and time of heatsolve's two-block method on a long slender model: a
// needle of 8-node hexahedra, 2 x 2 elements across its unit square section
// and one element per unit of length, held by films alone at its two ends
// (h to 100 at x = 0, h to 0 at x = L). One-way dissection cuts it into a
// chain of about layers / 2 separators, which the Schur-complement loop's
// coarse space spans. Each given heatsolve is run on each needle in turn, one
// process at a time, with -info; the rows give the coarse space's parts and
// the values of its matrix E's factor (from the report; a report that does
// not give them, of a build that kept E in full, counts parts^2), the loop's steps to the first solution and
// in all, the wall time, the peak resident memory of the run and the largest
// difference from the closed form of one-dimensional conduction through the
// films and the bar (a run that fails: its last line of standard error).
// A plain program (not a test): it needs the built heatsolve programs.
//
// Usage: heatsolve_needle [--layers N]... [--section NYxNZ] [--heatsolve PATH]...
//                         [--limit SECONDS] [--memory MB]
// --memory runs each heatsolve under an address-space limit of MB megabytes
// (RLIMIT_AS, as `ulimit -v`).
// Without layers: 5000, 10000, 24000 and 50000. Without a program: this
// build's heatsolve.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "formats/hto.h"
#include "testsupport/heat_model.h"
#include "testsupport/temp_dir.h"

namespace {

constexpr double kConductivity = 1.0, kFilm = 2.0, kHot = 100.0, kCold = 0.0;

const std::string kFormatFlag = "-f", kOutputFlag = "-o";

struct Outcome {
    int exit_code = -1;
    bool timed_out = false;
    double seconds = 0.0;
    long peak_kb = 0;
};

// Runs `path` with `args` in `cwd`, its output to files there, killed after
// `limit` seconds, under an address-space limit of `memory_mb` megabytes
// where that is positive; wall time and peak resident memory from wait4.
Outcome run_measured(const std::string& path, const std::vector<std::string>& args, const std::string& cwd,
                     int limit, long memory_mb) {
    Outcome o;
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        // A group of its own, so that a run past its time is killed with
        // the timer in front of it.
        setpgid(0, 0);
        if (chdir(cwd.c_str()) != 0) _exit(127);
        if (memory_mb > 0) {
            const rlimit as{static_cast<rlim_t>(memory_mb) << 20, static_cast<rlim_t>(memory_mb) << 20};
            if (setrlimit(RLIMIT_AS, &as) != 0) _exit(127);
        }
        std::FILE* out = std::freopen("run.stdout", "w", stdout);
        std::FILE* err = std::freopen("run.stderr", "w", stderr);
        if (!out || !err) _exit(127);
        // Through /usr/bin/time where it is there: a forked child's peak
        // counts this program's own pages, which its exec'd program's
        // child does not share.
        const std::string timer = "/usr/bin/time";
        const bool timed = access(timer.c_str(), X_OK) == 0;
        const std::string format = "%M", peak = "run.peak";
        std::vector<char*> argv;
        if (timed)
            for (const std::string* a : {&timer, &kFormatFlag, &format, &kOutputFlag, &peak})
                argv.push_back(const_cast<char*>(a->c_str()));
        argv.push_back(const_cast<char*>(path.c_str()));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(timed ? timer.c_str() : path.c_str(), argv.data());
        _exit(127);
    }
    if (pid < 0) return o;
    int status = 0;
    rusage usage{};
    for (;;) {
        const pid_t done = wait4(pid, &status, WNOHANG, &usage);
        if (done == pid) break;
        const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (t > limit && !o.timed_out) {
            o.timed_out = true;
            kill(-pid, SIGKILL);
        }
        usleep(20000);
    }
    o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    o.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    o.peak_kb = usage.ru_maxrss;
    if (std::FILE* f = std::fopen((cwd + "/run.peak").c_str(), "r")) {
        // The last line of /usr/bin/time's output: the peak in KB.
        char line[256];
        long kb = -1;
        while (std::fgets(line, sizeof line, f)) {
            char* end = nullptr;
            const long v = std::strtol(line, &end, 10);
            if (end != line && (*end == '\n' || *end == '\0')) kb = v;
        }
        std::fclose(f);
        std::remove((cwd + "/run.peak").c_str());
        if (kb >= 0) o.peak_kb = kb;
    }
    return o;
}

// The integer after `key` on the first line that holds it; -1 when none.
long long number_after(const std::string& text, const std::string& key) {
    const std::size_t at = text.find(key);
    return at == std::string::npos ? -1 : std::atoll(text.c_str() + at + key.size());
}

// Steps of each "1a:" loop of the report.
std::vector<int> loop_steps(const std::string& out) {
    std::vector<int> steps;
    std::size_t at = 0;
    while ((at = out.find('\n', at)) != std::string::npos) {
        ++at;
        const std::size_t end = out.find('\n', at);
        const std::string line = out.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (line == "1a:")
            steps.push_back(0);
        else if (!steps.empty() && line.find(": rnr = ") != std::string::npos)
            ++steps.back();
    }
    return steps;
}

bool run_needle(int layers, int ny, int nz, const std::vector<std::string>& programs, int limit, long memory_mb) {
    testsupport::TempDir dir;
    const int nodes = (ny + 1) * (nz + 1) * (layers + 1), elements = ny * nz * layers;
    std::map<int, double> x_of;
    {
        testsupport::HeatModel m(dir, "n", static_cast<std::uint32_t>(nodes + 10));
        m.material(kConductivity);
        x_of = testsupport::build_heat_box(m, layers, ny, nz, layers);
        // Faces of the brick: 3 at its lower x, 1 at its upper x.
        for (int l = 0; l < nz; ++l)
            for (int j = 0; j < ny; ++j) {
                const int first = 1 + layers * (j + ny * l);
                m.convection(static_cast<std::uint32_t>(first), 3, kFilm, kHot);
                m.convection(static_cast<std::uint32_t>(first + layers - 1), 1, kFilm, kCold);
            }
        if (!m.write()) {
            std::fprintf(stderr, "cannot write the needle of %d layers\n", layers);
            return false;
        }
    }
    // q = (Th - Tc) / (1/h + L/k + 1/h); T(x) = Th - q (1/h + x/k).
    const double length = layers;
    const double q = (kHot - kCold) / (2.0 / kFilm + length / kConductivity);
    bool ok = true;
    for (const std::string& program : programs) {
        std::remove(dir.file("n.OUT").c_str());
        std::remove(dir.file("n.HTO").c_str());
        const Outcome o = run_measured(program, {"n", "-info"}, dir.path(), limit, memory_mb);
        const std::string out = testsupport::read_text(dir.file("n.OUT"));
        const long long parts = number_after(out, "Coarse space: ");
        const std::size_t colours = out.find(" colours, ", out.find("Coarse space: "));
        const long long values =
            parts <= 0 ? 0 : colours == std::string::npos ? parts * parts : std::atoll(out.c_str() + colours + 10);
        const std::vector<int> steps = loop_steps(out);
        int all = 0;
        for (const int s : steps) all += s;
        double worst = -1.0;
        if (std::FILE* f = std::fopen(dir.file("n.HTO").c_str(), "rb")) {
            const auto bytes = testsupport::read_file(dir.file("n.HTO"));
            formats::HtoHeader h;
            if (bytes.size() >= formats::kHtoRecordSize) formats::hto_decode_header(bytes.data(), h);
            std::vector<float> t;
            std::vector<std::uint8_t> present;
            if (formats::hto_read_step(f, {nodes, nodes, elements}, h.last_step, t, present) == formats::HtoStatus::ok) {
                worst = 0.0;
                for (const auto& [id, x] : x_of)
                    worst = std::max(worst, std::fabs(t[static_cast<std::size_t>(id) - 1] -
                                                      (kHot - q * (1.0 / kFilm + x / kConductivity))));
            }
            std::fclose(f);
        }
        const double factor_mb = 8.0 * static_cast<double>(values) / 1e6;
        std::printf("%7d  %-44s exit %2d%s  parts %6lld  factor of E %9.1f MB  steps %4d first, %4d all  %8.1f s  "
                    "peak %8.1f MB  off %.2e\n",
                    layers, program.c_str(), o.exit_code, o.timed_out ? " (timed out)" : "", parts, factor_mb,
                    steps.empty() ? 0 : steps[0], all, o.seconds, o.peak_kb / 1024.0, worst);
        if (o.exit_code != 0) {
            // What the run said on its way out.
            std::string err = testsupport::read_text(dir.file("run.stderr"));
            while (!err.empty() && err.back() == '\n') err.pop_back();
            std::printf("         said: %s\n", err.substr(err.rfind('\n') == std::string::npos ? 0 : err.rfind('\n') + 1).c_str());
        }
        std::fflush(stdout);
        ok = ok && o.exit_code == 0;
    }
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> layers;
    std::vector<std::string> programs;
    int limit = 600, ny = 2, nz = 2;
    long memory_mb = 0;
    for (int a = 1; a < argc; ++a) {
        const std::string arg = argv[a];
        if (arg == "--layers" && a + 1 < argc)
            layers.push_back(std::atoi(argv[++a]));
        else if (arg == "--section" && a + 1 < argc) {
            if (std::sscanf(argv[++a], "%dx%d", &ny, &nz) != 2 || ny < 1 || nz < 1) return 2;
        } else if (arg == "--heatsolve" && a + 1 < argc)
            programs.push_back(argv[++a]);
        else if (arg == "--limit" && a + 1 < argc)
            limit = std::atoi(argv[++a]);
        else if (arg == "--memory" && a + 1 < argc)
            memory_mb = std::atol(argv[++a]);
        else {
            std::fprintf(stderr,
                         "usage: heatsolve_needle [--layers N]... [--section NYxNZ] [--heatsolve PATH]... "
                         "[--limit SECONDS] [--memory MB]\n");
            return 2;
        }
    }
    if (layers.empty()) layers = {5000, 10000, 24000, 50000};
    if (programs.empty()) programs.push_back(bench::build_dir() + "/apps/heatsolve");
    bool ok = true;
    for (const int n : layers) ok = run_needle(n, ny, nz, programs, limit, memory_mb) && ok;
    return ok ? 0 : 1;
}
