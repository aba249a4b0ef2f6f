// The project's numeric factor against a reference sparse Cholesky on the same
// matrix: the stiffness pattern of an n x n x n grid of 8-node hexahedra (3
// unknowns per node, every node block coupled to its 26 neighbours), filled
// with one set of diagonally dominant values. The project orders it with its
// own nested dissection; the reference (CHOLMOD, supernodal, METIS ordering)
// when the build found it. Both run single-threaded. Prints unknowns, factor
// entries, flops (sum of squared column counts), seconds and GFLOP/s of each,
// the relative residual of the project's solve, and finally
// "reference factor seconds: S" and "factor time ratio: R" (project / reference).
// Argument: n, elements per side (default 30).
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/grid_graph.h"
#include "solver/frame/swapfile.h"
#include "solver/sparse/block.h"
#include "solver/sparse/factor.h"
#include "solver/sparse/products.h"
#include "solver/sparse/state.h"
#include "solver/sparse/system.h"
#include "solver/sparse/variants.h"

#ifdef SUITE_HAVE_CHOLMOD
#include <cholmod.h>
#endif

extern "C" void openblas_set_num_threads(int);

namespace {

using Clock = std::chrono::steady_clock;
double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

constexpr int kB = sparse::kNodeBlock;

// Values on the upper graph: coupling blocks -I with 0.05 off the block
// diagonal, diagonal blocks (1.3 degree + 1) I with 0.1 off the diagonal.
void fill_values(sparse::BlockMatrixD& k) {
    sparse::blockmat_alloc_values(k);
    std::vector<int> degree(std::size_t(k.n), 0);
    for (std::int32_t r = 0; r < k.n; ++r)
        for (std::int32_t e = k.row_start[r]; e < k.row_start[r + 1]; ++e) {
            double* b = k.offdiag.data() + kB * kB * std::size_t(e);
            for (int t = 0; t < kB * kB; ++t) b[t] = (t % (kB + 1) == 0) ? -1.0 : 0.05;
            ++degree[std::size_t(r)];
            ++degree[std::size_t(k.col_index[e])];
        }
    for (std::int32_t r = 0; r < k.n; ++r) {
        double* s = k.diag.data() + 6 * std::size_t(r);
        for (int p = 0; p < kB; ++p)
            for (int q = p; q < kB; ++q)
                s[sparse::blk::packed<kB>(p, q)] = p == q ? 1.3 * degree[std::size_t(r)] + 1.0 : 0.1;
    }
}

// y = K x for the upper block matrix (node numbering).
std::vector<double> product(const sparse::BlockMatrixD& k, const std::vector<double>& x) {
    std::vector<double> y(x.size(), 0.0);
    sparse::sym_product_add(k, x.data(), y.data());
    return y;
}

struct Figures {
    double entries = 0, flops = 0, seconds = 0;
};

void print_row(const char* name, double unknowns, const Figures& f) {
    std::printf("%-10s %10.0f %16.0f %18.4g %10.3f %9.2f\n", name, unknowns, f.entries, f.flops, f.seconds,
                f.flops / f.seconds / 1e9);
}

#ifdef SUITE_HAVE_CHOLMOD
Figures reference_factor(const sparse::BlockMatrixD& k) {
    cholmod_common c;
    cholmod_start(&c);
    c.nmethods = 1;
    c.method[0].ordering = CHOLMOD_METIS;
    c.postorder = 1;
    c.supernodal = CHOLMOD_SUPERNODAL;
    const std::size_t n = std::size_t(k.n) * kB;
    const std::size_t nnz = std::size_t(k.n) * 6 + std::size_t(k.n_adj) * kB * kB;
    cholmod_triplet* t = cholmod_allocate_triplet(n, n, nnz, 1, CHOLMOD_REAL, &c);
    auto* ti = static_cast<int*>(t->i);
    auto* tj = static_cast<int*>(t->j);
    auto* tx = static_cast<double*>(t->x);
    std::size_t at = 0;
    auto put = [&](std::size_t row, std::size_t col, double v) {
        ti[at] = int(row);
        tj[at] = int(col);
        tx[at] = v;
        ++at;
    };
    for (std::int32_t r = 0; r < k.n; ++r) {
        for (int p = 0; p < kB; ++p)
            for (int q = p; q < kB; ++q)
                put(kB * std::size_t(r) + p, kB * std::size_t(r) + q,
                    k.diag[6 * std::size_t(r) + sparse::blk::packed<kB>(p, q)]);
        for (std::int32_t e = k.row_start[r]; e < k.row_start[r + 1]; ++e)
            for (int p = 0; p < kB; ++p)
                for (int q = 0; q < kB; ++q)
                    put(kB * std::size_t(r) + p, kB * std::size_t(k.col_index[e]) + q,
                        k.offdiag[kB * kB * std::size_t(e) + kB * p + q]);
    }
    t->nnz = at;
    cholmod_sparse* a = cholmod_triplet_to_sparse(t, at, &c);
    cholmod_free_triplet(&t, &c);
    cholmod_factor* l = cholmod_analyze(a, &c);
    Figures f;
    f.entries = c.lnz;
    f.flops = c.fl;
    const auto t0 = Clock::now();
    cholmod_factorize(a, l, &c);
    f.seconds = seconds_since(t0);
    if (c.status != CHOLMOD_OK) std::fprintf(stderr, "reference factor status %d\n", c.status);
    cholmod_free_factor(&l, &c);
    cholmod_free_sparse(&a, &c);
    cholmod_finish(&c);
    return f;
}
#endif

}  // namespace

int main(int argc, char** argv) {
    // One thread everywhere: every BLAS copy a library loads and the
    // reference's parallel regions (which ask for a fixed number of threads)
    // read the setting when they start, so the program starts itself again.
    const char* threads = std::getenv("OPENBLAS_NUM_THREADS");
    if (!threads || std::string(threads) != "1") {
        setenv("OPENBLAS_NUM_THREADS", "1", 1);
        setenv("OMP_NUM_THREADS", "1", 1);
        setenv("OMP_THREAD_LIMIT", "1", 1);
        execv("/proc/self/exe", argv);
    }
    openblas_set_num_threads(1);
    const int n = argc > 1 ? std::atoi(argv[1]) : 30;
    if (n < 1 || n > 200) {
        std::fprintf(stderr, "usage: factor_vs_cholmod [n: elements per side, 1 to 200]\n");
        return 1;
    }
    sparse::SparseState& s = sparse::g_sparse;
    const std::string tmp = "/tmp/factor_vs_cholmod_" + std::to_string(::getpid());
    frame::tmp_create(tmp.c_str());
    static_cast<sparse::AdjacencyGraph&>(s.k11) = bench::hex_grid_graph(n);
    s.corner_count = s.k11.n;
    s.options |= sparse::kOptionDoubleFactor;
    sparse::sparse_build_variant(0);
    sparse::graph_keep_upper(s.k11);
    fill_values(s.k11);
    const std::int32_t nodes = s.k11.n;
    const double unknowns = double(nodes) * kB;
    s.factor_inv_perm.resize(std::size_t(nodes));
    s.factor_perm.resize(std::size_t(nodes));
    frame::tmp_seek(s.perm_pos, 0);
    frame::tmp_read(s.factor_inv_perm.data(), 4, std::size_t(nodes));
    for (std::int32_t r = 0; r < nodes; ++r) s.factor_perm[std::size_t(s.factor_inv_perm[std::size_t(r)])] = r;
    sparse::factor_alloc_structure(s.b2);
    sparse::factor_reload_structure(s.b2);
    s.b2.is_double = 1;
    sparse::factor_fill_f64();

    // Scalar column counts (diagonal included) give entries and flops.
    Figures project;
    for (std::int32_t j = 0; j < s.b2.n; ++j) {
        const double below = double(s.b2.col_start[j + 1] - s.b2.col_start[j]) * kB;
        for (int p = 0; p < kB; ++p) {
            const double c = double(kB - p) + below;
            project.entries += c;
            project.flops += c * c;
        }
    }
    const auto t0 = Clock::now();
    const int failed = sparse::factor_cholesky(s.b2);
    project.seconds = seconds_since(t0);
    if (failed) std::fprintf(stderr, "project factor: %d columns not completed\n", failed);

    // Residual of one solve with the right-hand side K 1 (nodes in factor order).
    std::vector<double> ones(std::size_t(nodes) * kB, 1.0);
    const std::vector<double> b = product(s.k11, ones);
    std::vector<double> x(b.size());
    for (std::int32_t r = 0; r < nodes; ++r)
        for (int p = 0; p < kB; ++p)
            x[kB * std::size_t(s.factor_inv_perm[std::size_t(r)]) + p] = b[kB * std::size_t(r) + p];
    sparse::factor_solve(s.b2, x.data());
    std::vector<double> xr(x.size());
    for (std::int32_t r = 0; r < nodes; ++r)
        for (int p = 0; p < kB; ++p)
            xr[kB * std::size_t(r) + p] = x[kB * std::size_t(s.factor_inv_perm[std::size_t(r)]) + p];
    const std::vector<double> kx = product(s.k11, xr);
    double rr = 0, bb = 0;
    for (std::size_t i = 0; i < b.size(); ++i) {
        rr += (b[i] - kx[i]) * (b[i] - kx[i]);
        bb += b[i] * b[i];
    }
    frame::tmp_close_delete();

    std::printf("grid %d x %d x %d, %.0f unknowns\n", n, n, n, unknowns);
    std::printf("%-10s %10s %16s %18s %10s %9s\n", "", "unknowns", "factor entries", "flops", "seconds", "GFLOP/s");
    print_row("project", unknowns, project);
    std::printf("project solve relative residual: %.3g\n", std::sqrt(rr / bb));
#ifdef SUITE_HAVE_CHOLMOD
    const Figures ref = reference_factor(s.k11);
    print_row("reference", unknowns, ref);
    std::printf("entries ratio: %.3f  flop ratio: %.3f\n", project.entries / ref.entries, project.flops / ref.flops);
    std::printf("reference factor seconds: %.3f\n", ref.seconds);
    std::printf("factor time ratio: %.2f\n", project.seconds / ref.seconds);
#endif
    return 0;
}
