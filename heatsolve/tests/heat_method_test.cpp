// The choice between the direct and the iterative method: the decision for
// a memory need against the memory figure, estimates that do not wrap past
// 4 GiB, and whole runs of the program (in a forked child, since a run leaves
// process-wide state behind) whose memory figure is set too small for the
// direct method, so that first- and second-order bars are solved on the
// two-block structure and checked against the closed form of 1-D conduction.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "formats/hto.h"
#include "heatsolve/heat.h"
#include "platform/platform.h"
#include "solver/frame/fatal.h"
#include "solver/frame/solver_main.h"
#include "solver/sparse/state.h"
#include "testsupport/heat_model.h"
#include "testsupport/results.h"

namespace {

using heatsolve::HeatMethod;

struct MethodCase {
    const char* name;
    std::uint64_t direct_bytes;
    std::uint64_t memory;
    int order;
    std::int32_t direct_n_mat;
    HeatMethod expected;
};
void PrintTo(const MethodCase& c, std::ostream* os) { *os << c.name; }
class HeatMethodFor : public ::testing::TestWithParam<MethodCase> {};

TEST_P(HeatMethodFor, ChoosesAsTheFigureAndTheFactorSizeSay) {
    const auto& c = GetParam();
    EXPECT_EQ(heatsolve::heat_method_for(c.direct_bytes, c.memory, c.order, c.direct_n_mat), c.expected);
}

constexpr std::uint64_t kUnknown = frame::kMemoryUnknown;
constexpr std::uint64_t kGiB = 1ull << 30;
constexpr std::int32_t kLimit = sparse::kDirectFactorLimit;

INSTANTIATE_TEST_SUITE_P(
    Cases, HeatMethodFor,
    ::testing::Values(MethodCase{"FitsAndSmall", 1000, kGiB, 1, 500, HeatMethod::kDirect},
                      MethodCase{"ExactFitIsDirect", kGiB, kGiB, 1, 500, HeatMethod::kDirect},
                      MethodCase{"OneByteOver", kGiB + 1, kGiB, 1, 500, HeatMethod::kIterativeMemory},
                      MethodCase{"UnknownFigure", 1000, kUnknown, 1, 500, HeatMethod::kIterativeIneffective},
                      MethodCase{"FactorAtTheLimit", 1000, kGiB, 1, kLimit, HeatMethod::kDirect},
                      MethodCase{"FactorAboveTheLimit", 1000, kGiB, 1, kLimit + 1, HeatMethod::kIterativeIneffective},
                      MethodCase{"SecondOrderHasNoFactorLimit", 1000, kGiB, 2, 5000000, HeatMethod::kDirect},
                      MethodCase{"SecondOrderShortOfMemory", 2 * kGiB, kGiB, 2, 500, HeatMethod::kIterativeMemory},
                      MethodCase{"BeyondFourGiB", 5 * kGiB, 4 * kGiB, 2, 500, HeatMethod::kIterativeMemory}),
    [](const auto& info) { return std::string(info.param.name); });

// A direct factor of two thousand million entries needs about 8 GB: the
// estimate says so instead of wrapping at 4 GiB, and the method follows.
TEST(HeatMemoryEstimate, LargeCountsDoNotWrap) {
    heatsolve::HeatRunState saved = std::move(heatsolve::heat);
    heatsolve::heat = heatsolve::HeatRunState();
    heatsolve::HeatRunState& h = heatsolve::heat;
    h.order = 1;
    h.k11.n = 1000;
    h.k11.n_adj = 3000;
    h.current.b2.n = 1000;
    h.current.b2.n_mat = 2000000000;
    h.current.b2.n_sub = 1000;
    const heatsolve::HeatMemoryEstimate e = heatsolve::heat_memory_estimate();
    EXPECT_GT(e.direct, 8000000000ull);
    EXPECT_LT(e.iterative, 1000000ull);
    EXPECT_EQ(heatsolve::heat_method_for(e.direct, 6 * kGiB, 1, h.current.b2.n_mat), HeatMethod::kIterativeMemory);
    heatsolve::heat = std::move(saved);
}

// ---------------------------------------------------------------------------
// Whole runs forced onto the two-block structure.

void (*g_load_model)() = nullptr;

// The thermal program with `load_model` in place of its loading, which
// that function runs first through g_load_model (a function without state:
// the program's hooks are plain function pointers).
frame::SolverProgram program_then(void (*load_model)()) {
    frame::SolverProgram q = heatsolve::heat_program();
    g_load_model = q.load_model;
    q.load_model = load_model;
    return q;
}

// The thermal program whose memory figure, after loading, is too small for
// the direct method; the method is chosen again from the loaded variants.
const frame::SolverProgram& short_of_memory_program() {
    static const frame::SolverProgram p = program_then([] {
        g_load_model();
        frame::model.available_memory = 1024;
        heatsolve::heat_choose_method();
    });
    return p;
}

// Runs `program` on `problem` in a child, with "-info" when asked; its exit
// code.
int run_in_child(const frame::SolverProgram& program, const std::string& problem, bool info = true) {
    const pid_t pid = fork();
    if (pid == 0) {
        platform::open_window({"Verdan/Ostrel Thermal Solver", 70, 16}, platform::Backend::Memory);
        frame::solver_main_state.program = &program;
        std::vector<std::string> words = {"heatsolve", problem};
        if (info) words.push_back("-info");
        std::vector<char*> argv;
        for (auto& w : words) argv.push_back(w.data());
        const int rc = frame::solver_main(static_cast<int>(argv.size()), argv.data());
        platform::exit_process(rc);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct OrderCase {
    const char* name;
    int order;
    const char* loop;  // the trace label of the loop that ends the solution
    int steps;         // 0: steady; else transient steps long enough to reach the steady field
};
void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }
class HeatTwoBlockRun : public ::testing::TestWithParam<OrderCase> {};

// -k T'' = q, T(0) = T(L) = 0 on a bar of hexahedra: T = q x (L - x) / 2k at
// every node, corner and midside (the exact field is quadratic). Transient
// runs solve once per step from a cold start; steps of 10^4 times the
// diffusion time L^2 rho c / k leave the last step at the steady field.
TEST_P(HeatTwoBlockRun, SolvesConductionWithGenerationExactly) {
    testsupport::TempDir dir;
    testsupport::HeatModel m(dir);
    const double k = 1.5, q = 12.0, L = 3.0;
    const int n = 40;
    const int steps = GetParam().steps;
    if (steps > 0) {
        const double dt = 1e4 * L * L / k;
        m.transient(0.0, steps * dt, dt, 0.0, true, GetParam().order);
        m.material(k, 1.0, 1.0);
    } else {
        m.steady(GetParam().order);
        m.material(k);
    }
    const testsupport::Bar b = testsupport::build_bar(m, n, L, GetParam().order == 2);
    for (int e = 1; e <= n; ++e) m.generation(static_cast<std::uint32_t>(e), q);
    testsupport::fix_station(m, b, 0.0, 0.0);
    testsupport::fix_station(m, b, L, 0.0);
    ASSERT_TRUE(m.write());
    ASSERT_EQ(run_in_child(short_of_memory_program(), m.problem_path()), 0);

    const std::string out = testsupport::read_text(m.path(".OUT"));
    EXPECT_NE(out.find("Direct method is rejected because it requires too much memory\n"), std::string::npos) << out;
    EXPECT_NE(out.find(std::string(GetParam().loop) + ":\n"), std::string::npos) << out;
    const int nodes = b.nodes;
    std::FILE* f = std::fopen(m.path(".HTO").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::vector<float> t;
    std::vector<std::uint8_t> present;
    const auto st = formats::hto_read_step(f, {nodes, nodes, n}, std::max(steps, 1), t, present);
    std::fclose(f);
    ASSERT_EQ(st, formats::HtoStatus::ok);
    const double peak = q * L * L / (8 * k);
    for (const auto& [id, x] : b.x_of)
        EXPECT_NEAR(t[static_cast<std::size_t>(id) - 1], q * x * (L - x) / (2 * k), 2e-5 * peak) << "node " << id;
}

// ---------------------------------------------------------------------------
// The direct way out of a stalling loop, kept by a run without -info.

// The thermal program that ends right after loading with 20 plus the
// structure's state: 1 where the run keeps a direct variant for a loop
// that stalls, 2 where it made only the two-block structure.
const frame::SolverProgram& load_and_tell_program() {
    static const frame::SolverProgram p = program_then([] {
        g_load_model();
        const heatsolve::HeatRunState& h = heatsolve::heat;
        platform::exit_process(20 + (h.direct_fallback >= 0 ? 1 : 0) + (h.one_block_variants ? 0 : 2));
    });
    return p;
}

// A first-order box whose matrix alone puts any one-block factor past the
// direct method's limit is solved by the two-block loop; where that loop
// stalls, the run gives it up for the direct variant, which it can only do
// if it made that variant. A run without -info made only the two-block
// structure, so that a radiating ladder of 6-node wedges (108,900 nodes)
// whose loop stalls took 139 s without -info and 8 s with it. A run with a
// known memory figure keeps the way out, -info or not.
TEST(HeatDirectWayOut, KeptWithoutInfoForABoxPastTheFactorLimit) {
    testsupport::TempDir dir;
    testsupport::HeatModel m(dir, "h", 80000);
    const int nx = 70, ns = 24;
    m.material(2.0);
    const auto x_of = testsupport::build_heat_box(m, nx, ns, ns, 4.0);
    for (const auto& [id, x] : x_of)
        if (x == 0.0) m.fixed(static_cast<std::uint32_t>(id), 0.0);
    for (int e = 1; e <= nx * ns * ns; ++e) m.generation(static_cast<std::uint32_t>(e), 1.0);
    ASSERT_TRUE(m.write());
    EXPECT_EQ(run_in_child(load_and_tell_program(), m.problem_path(), false), 21);
}

INSTANTIATE_TEST_SUITE_P(Orders, HeatTwoBlockRun,
                         ::testing::Values(OrderCase{"FirstOrder", 1, "1a", 0}, OrderCase{"SecondOrder", 2, "2b", 0},
                                           OrderCase{"FirstOrderTransient", 1, "1a", 3},
                                           OrderCase{"SecondOrderTransient", 2, "2b", 3}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
