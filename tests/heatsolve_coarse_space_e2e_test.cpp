// End-to-end tests of the coarse space of heatsolve's two-block loop on a
// long slender model: a needle of 8-node hexahedra, 4 x 4 elements across
// its unit square section and one element per unit of length, held by films
// alone at its ends. One-way dissection cuts it into a chain of one small
// separator per two layers, one coarse part each. The coarse matrix E is
// then banded: its factor, held in its envelope, keeps within 8 n2 values
// (n2 the unknowns of block 2), where E in full would take parts^2 (4.8 n2
// here, 110 n2 at 24,000 layers of 2 x 2). The answer is the closed form of
// one-dimensional conduction through the two films and the bar.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "tests/memory_limited_runs.h"
#include "testsupport/heat_model.h"
#include "testsupport/results.h"
#include "testsupport/run.h"
#include "testsupport/temp_dir.h"

namespace {

using testsupport::HeatModel;
using testsupport::TempDir;

// The integer after `key` in `text`; -1 when it is not there.
long long number_after(const std::string& text, const std::string& key) {
    const std::size_t at = text.find(key);
    return at == std::string::npos ? -1 : std::atoll(text.c_str() + at + key.size());
}

// Steps of the first "1a:" loop of the report.
int first_loop_steps(const std::string& out) {
    std::size_t at = out.find("\n1a:\n");
    if (at == std::string::npos) return -1;
    at += 5;
    int steps = 0;
    for (;;) {
        const std::size_t end = out.find('\n', at);
        if (end == std::string::npos) break;
        const std::string line = out.substr(at, end - at);
        if (line.find(": rnr = ") != std::string::npos)
            ++steps;
        else if (line.rfind("     alpha", 0) != 0)
            break;
        at = end + 1;
    }
    return steps;
}

// A needle of `layers` elements along x, `across` x `across` in section,
// written as problem `name` in `dir`: films h to kHot at x = 0 and to kCold
// at x = L. Returns each node's x.
constexpr double kConductivity = 1.0, kFilm = 2.0, kHot = 100.0, kCold = 0.0;

std::map<int, double> write_needle(const TempDir& dir, const char* name, int layers, int across) {
    HeatModel m(dir, name, static_cast<std::uint32_t>((across + 1) * (across + 1) * (layers + 1) + 10));
    m.material(kConductivity);
    auto x_of = testsupport::build_heat_box(m, layers, across, across, layers);
    // Faces of the brick: 3 at its lower x, 1 at its upper x.
    for (int l = 0; l < across; ++l)
        for (int j = 0; j < across; ++j) {
            const int first = 1 + layers * (j + across * l);
            m.convection(static_cast<std::uint32_t>(first), 3, kFilm, kHot);
            m.convection(static_cast<std::uint32_t>(first + layers - 1), 1, kFilm, kCold);
        }
    EXPECT_TRUE(m.write());
    return x_of;
}

// The needle's `.HTO` against T(x) = hot - q (1/h + x/k),
// q = (hot - cold) / (2/h + L/k).
void expect_closed_form(const std::string& hto, const std::map<int, double>& x_of, int layers, int across) {
    const int nodes = static_cast<int>(x_of.size());
    const auto t = testsupport::read_hto_step(hto, nodes, nodes, layers * across * across, 1);
    ASSERT_EQ(static_cast<int>(t.size()), nodes);
    const double q = (kHot - kCold) / (2.0 / kFilm + layers / kConductivity);
    for (const auto& [id, x] : x_of)
        ASSERT_NEAR(t.at(id), kHot - q * (1.0 / kFilm + x / kConductivity), 1e-6 * (kHot - kCold))
            << "node " << id << " at x = " << x;
}

TEST(HeatCoarseSpace, LongNeedleKeepsTheCoarseFactorWithinEightValuesAnUnknown) {
    const int layers = 1200, across = 4;
    TempDir dir;
    const auto x_of = write_needle(dir, "h", layers, across);
    const auto r = testsupport::run_program(testsupport::program_path("heatsolve"), {"h", "-info"}, "", dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string out = testsupport::read_text(dir.file("h.OUT"));
    const long long n2 = number_after(out, " b2.n = ");
    ASSERT_GT(number_after(out, " b1.n = "), 0) << out.substr(0, 3000);
    // About one separator of (across + 1)^2 unknowns per two layers.
    ASSERT_GT(n2, 0);
    EXPECT_GT(n2 / (across + 1) / (across + 1), layers / 4);
    const std::size_t line = out.find("Coarse space: ");
    ASSERT_NE(line, std::string::npos) << out.substr(0, 3000);
    const std::string coarse = out.substr(line, out.find('\n', line) - line);
    // "Coarse space: P parts of block 2, C colours, V values of its factor (at most L)"
    const long long parts = number_after(coarse, "Coarse space: ");
    const long long values = number_after(coarse, " colours, ");
    const long long most = number_after(coarse, "(at most ");
    EXPECT_GE(parts, layers / 2 - 2) << coarse;
    EXPECT_GT(values, 0) << coarse;
    EXPECT_LE(values, 8 * n2) << coarse;
    EXPECT_EQ(most, 8 * n2) << coarse;
    // One part per separator: the chain is taken at once.
    EXPECT_LE(first_loop_steps(out), 12) << out.substr(out.find("\n1a:\n"), 2000);
    expect_closed_form(dir.file("h.HTO"), x_of, layers, across);
}

// Under an address-space limit the coarse space is kept wherever the run
// completes at all: what it holds while it is made is a small share of the
// run's own arrays. From the lowest limit at which the run completes (to
// 1 MiB) upwards, every run makes it, its first loop takes the chain at
// once, and the answer is the closed form.
TEST(HeatCoarseSpace, NeedleUnderAMemoryLimitKeepsItWhereverTheRunCompletes) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space at start: no address-space limit "
                    "leaves it room to run";
#endif
    using limited::kMiB;
    const int layers = 1200, across = 4;
    TempDir dir;
    const auto x_of = write_needle(dir, "m", layers, across);
    constexpr std::uint64_t kWide = 4096 * kMiB;
    const auto run_at = [&](std::uint64_t limit) {
        return limited::run_limited("heatsolve", dir, limited::LimitKind::kAddressSpace, limit);
    };
    limited::Run wide = run_at(kWide);
    ASSERT_EQ(wide.result.exit_code, 0) << wide.result.err;
    // heatsolve reports the memory it found left at its choice of method.
    wide.available = limited::log_figure(testsupport::read_text(dir.file("m.OUT")), "Available RAM = ", " KB");
    ASSERT_GT(wide.available, 0);
    // Nothing left at the choice of method: the run cannot complete; 64 MiB
    // left: far more than it takes.
    std::uint64_t low = limited::limit_leaving(wide, kWide, 0) / kMiB * kMiB;
    std::uint64_t high = limited::limit_leaving(wide, kWide, 64 * static_cast<long long>(kMiB)) / kMiB * kMiB;
    ASSERT_EQ(run_at(high).result.exit_code, 0);
    while (high - low > kMiB) {
        const std::uint64_t mid = (low + (high - low) / 2) / kMiB * kMiB;
        const limited::Run r = run_at(mid);
        ASSERT_FALSE(r.result.timed_out);
        ASSERT_TRUE(r.result.exit_code == 0 || r.out_of_memory()) << r.result.err;
        (r.result.exit_code == 0 ? high : low) = mid;
    }
    for (const std::uint64_t above : {0, 1, 2, 4, 8, 16}) {
        const std::uint64_t limit = high + above * kMiB;
        const limited::Run r = run_at(limit);
        ASSERT_EQ(r.result.exit_code, 0) << limit / kMiB << " MiB: " << r.result.err;
        const std::string out = testsupport::read_text(dir.file("m.OUT"));
        EXPECT_NE(out.find("Coarse space: "), std::string::npos) << limit / kMiB << " MiB";
        EXPECT_LE(first_loop_steps(out), 12) << limit / kMiB << " MiB";
        expect_closed_form(dir.file("m.HTO"), x_of, layers, across);
    }
}

}  // namespace
