// Sparse solver benchmark: the stiffness graph of a structured n x n x n
// hexahedral mesh (27-node stencil, 3 unknowns per node), ordered with each
// structure variant (nested dissection, two-block minimum degree, minimum
// degree), filled with a Laplacian-like SPD matrix, factorised and solved.
// Reports per-phase seconds, factor blocks and fill; the numeric phases are
// skipped when the single-precision factor would exceed SPARSE_BENCH_MAX_MB.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "bench/grid_graph.h"
#include "solver/frame/swapfile.h"
#include "solver/sparse/factor.h"
#include "solver/sparse/orderings.h"
#include "solver/sparse/state.h"
#include "solver/sparse/variants.h"
#include "solver/statics/solve.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Processor seconds of this process (the shared machine's wall clock is noisy).
double cpu_seconds_since(std::clock_t c0) { return double(std::clock() - c0) / CLOCKS_PER_SEC; }

// k11 values on the (upper) graph: -I couplings, (degree + 1) I diagonals, rhs 1.
void fill_laplacian(sparse::BlockMatrixD& k) {
    sparse::blockmat_alloc_values(k);
    std::vector<int> degree(k.n, 0);
    for (std::int32_t r = 0; r < k.n; ++r)
        for (std::int32_t e = k.row_start[r]; e < k.row_start[r + 1]; ++e) {
            double* b = k.offdiag.data() + 9 * std::size_t(e);
            for (int t = 0; t < 9; ++t) b[t] = (t % 4 == 0) ? -1.0 : 0.0;
            ++degree[r];
            ++degree[k.col_index[e]];
        }
    for (std::int32_t r = 0; r < k.n; ++r) {
        double d = degree[r] + 1.0;
        double* s = k.diag.data() + 6 * std::size_t(r);
        s[0] = d;
        s[1] = 0;
        s[2] = 0;
        s[3] = d;
        s[4] = 0;
        s[5] = d;
        for (int t = 0; t < 3; ++t) k.rhs[3 * std::size_t(r) + t] = 1.0f;
    }
}

void BM_HexMesh(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const int v = static_cast<int>(state.range(1));
    const double max_mb = std::getenv("SPARSE_BENCH_MAX_MB") ? std::atof(std::getenv("SPARSE_BENCH_MAX_MB")) : 3000.0;
    std::string tmp = "/tmp/sparse_bench_" + std::to_string(::getpid());
    for (auto _ : state) {
        sparse::SparseState& s = sparse::g_sparse;
        s = sparse::SparseState();
        frame::tmp_create(tmp.c_str());
        sparse::AdjacencyGraph full = bench::hex_grid_graph(n);
        static_cast<sparse::AdjacencyGraph&>(s.k11) = full;
        s.corner_count = s.k11.n;

        auto t0 = Clock::now();
        std::clock_t c0 = std::clock();
        sparse::sparse_build_variant(v);
        const double t_order = seconds_since(t0);
        state.counters["order_cpu_s"] = cpu_seconds_since(c0);

        sparse::graph_keep_upper(s.k11);
        const double upper = s.k11.n_adj;
        const double n_mat = double(s.b1.n_mat) + double(s.b2.n_mat);
        state.counters["unknowns"] = 3.0 * s.k11.n;
        state.counters["order_s"] = t_order;
        state.counters["factor_blocks"] = n_mat;
        state.counters["fill"] = n_mat / upper;
        state.counters["b1_n"] = s.b1.n;

        if (n_mat * 36.0 / 1e6 <= max_mb) {
            fill_laplacian(s.k11);
            // The steps of the first-order driver, timed separately.
            const std::int32_t nn = s.k11.n;
            s.factor_inv_perm.resize(nn);
            s.factor_perm.resize(nn);
            frame::tmp_seek(s.perm_pos, 0);
            frame::tmp_read(s.factor_inv_perm.data(), 4, nn);
            for (std::int32_t r = 0; r < nn; ++r) s.factor_perm[s.factor_inv_perm[r]] = r;
            sparse::factor_alloc_structure(s.b1);
            sparse::factor_alloc_structure(s.b2);
            sparse::factor_reload_structure(s.b1);
            sparse::factor_reload_structure(s.b2);
            sparse::graph_alloc(s.b12);
            sparse::coupling_reload_graph(s.b12);
            if (s.b1.n > 0) {
                sparse::graph_alloc(s.b2g);
                sparse::blockmat_reload_graph(s.b2g);
                sparse::block2_fill_values();
            }
            t0 = Clock::now();
            c0 = std::clock();
            sparse::factor_step();
            state.counters["factor_s"] = seconds_since(t0);
            state.counters["factor_cpu_s"] = cpu_seconds_since(c0);
            std::vector<double> x(3 * std::size_t(nn), 0.0);
            sparse::perm_scatter_records(s.k11.rhs.data(), 12, nn, s.factor_inv_perm.data());
            t0 = Clock::now();
            c0 = std::clock();
            int iterations = statics::pcg_1a(x.data(), s.k11.rhs.data(), sparse::kEps);
            state.counters["solve_s"] = seconds_since(t0);
            state.counters["solve_cpu_s"] = cpu_seconds_since(c0);
            state.counters["iterations"] = iterations;
            sparse::solver_release();
        }
        frame::tmp_close_delete();
        s = sparse::SparseState();
    }
}

// Arguments: elements per edge, variant (0 ND, 1 two-block QMD, 2 QMD).
BENCHMARK(BM_HexMesh)->ArgsProduct({{8, 16, 24, 32, 46}, {0, 1, 2}})->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
