// Structure variants and the choice of method: the automatic rule on both
// sides of its factor-size threshold, the forcing option bits, the cases in
// which only the direct method is possible, tie-breaking between the two
// direct orderings and the double-precision option on every variant.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/address_space.h"
#include "solver/frame/fatal.h"
#include "solver/frame/swapfile.h"
#include "solver/sparse/tests/system_fixture.h"
#include "solver/sparse/variants.h"

namespace {

using namespace sparse_test;
using sparse::g_sparse;

// Node graph of an n x n x n hexahedral mesh.
Adjacency hex_mesh(int n) { return grid_graph(n + 1, n + 1, n + 1, true); }

struct ChoiceCase {
    const char* name;
    int mesh;  // elements per edge
    std::uint32_t options;
    int order;
    bool shells;
    bool shared_with_continuity;
    bool expect_iterative;
};

class MethodChoice : public ::testing::Test {
protected:
    void TearDown() override { frame::tmp_close_delete(); }
};

TEST_F(MethodChoice, RuleAndOptionBits) {
    // A 16-element mesh has a direct factor of more than kDirectFactorLimit
    // blocks, an 8-element mesh far fewer; both have a usable two-block partition.
    const ChoiceCase cases[] = {
        {"small solid model: direct", 8, 0, 1, false, false, false},
        {"large solid model: iterative", 16, 0, 1, false, false, true},
        {"large model, direct forced", 16, 0x01, 1, false, false, false},
        {"small model, iterative forced", 8, 0x02, 1, false, false, true},
        {"large model with shells: direct", 16, 0, 1, true, false, false},
        {"large second-order model: direct", 16, 0, 2, false, false, false},
        {"second-order model, iterative forced", 8, 0x02, 2, false, false, true},
        {"continuity with shared nodes, iterative forced: direct", 8, 0x02, 1, false, true, false},
        {"continuity with shared nodes, large: direct", 16, 0, 1, false, true, false},
    };
    for (const ChoiceCase& c : cases) {
        SCOPED_TRACE(c.name);
        fresh_state("choice");
        g_sparse.order = c.order;
        g_sparse.shells = c.shells;
        if (c.shared_with_continuity) {
            g_sparse.shared_count = 4;
            g_sparse.continuity = true;
        }
        Adjacency a = hex_mesh(c.mesh);
        setup_first_order(a, c.options);
        EXPECT_EQ(sparse::sparse_is_iterative(), c.expect_iterative);
        EXPECT_EQ(g_sparse.variants[1].unusable, c.shared_with_continuity ? 1 : 0);
        if (!c.expect_iterative) {
            // The direct structure covers the whole matrix with the sparser ordering.
            EXPECT_EQ(g_sparse.b1.n, 0);
            EXPECT_EQ(g_sparse.b2.n, g_sparse.k11.n);
            EXPECT_EQ(g_sparse.b2.n_mat, std::min(g_sparse.variants[0].b2.n_mat, g_sparse.variants[2].b2.n_mat));
        } else {
            EXPECT_EQ(g_sparse.perm_pos, g_sparse.variants[1].perm_pos);
        }
        if (c.mesh == 16) {
            EXPECT_GT(std::min(g_sparse.variants[0].b2.n_mat, g_sparse.variants[2].b2.n_mat),
                      sparse::kDirectFactorLimit);
        }
        if (c.mesh == 8) {
            EXPECT_LT(std::max(g_sparse.variants[0].b2.n_mat, g_sparse.variants[2].b2.n_mat),
                      sparse::kDirectFactorLimit);
        }
    }
}

TEST_F(MethodChoice, MinimumDegreeWinsTies) {
    // Complete graph: every ordering fills completely, so the counts tie.
    Adjacency k6(6);
    for (int i = 0; i < 6; ++i)
        for (int j = i + 1; j < 6; ++j) connect(k6, i, j);
    fresh_state("tie");
    setup_first_order(k6, 0);
    EXPECT_EQ(g_sparse.variants[0].b2.n_mat, 15);
    EXPECT_EQ(g_sparse.variants[2].b2.n_mat, 15);
    EXPECT_EQ(g_sparse.perm_pos, g_sparse.variants[2].perm_pos);
    EXPECT_NE(g_sparse.perm_pos, g_sparse.variants[0].perm_pos);
}

TEST_F(MethodChoice, EmptyFirstBlockMakesDirectTheOnlyMethod) {
    // A 30-node path is one component below 50 nodes: the whole path is the
    // dissector, block 1 is empty, variant 2 is a copy of variant 1.
    fresh_state("empty");
    setup_first_order(path_graph(30), 0x02);
    EXPECT_EQ(g_sparse.variants[1].b1.n, 0);
    EXPECT_EQ(g_sparse.variants[2].perm_pos, g_sparse.variants[1].perm_pos);
    EXPECT_FALSE(sparse::sparse_is_iterative());
}

TEST_F(MethodChoice, DoublePrecisionOptionReachesEveryVariant) {
    fresh_state("dbl");
    setup_first_order(hex_mesh(6), 0x20);
    for (int v = 0; v < 3; ++v) {
        EXPECT_EQ(g_sparse.variants[v].b1.is_double, 1) << v;
        EXPECT_EQ(g_sparse.variants[v].b2.is_double, 1) << v;
    }
}

// The whole second-order factor is taken only when it fits the memory
// together with what the run keeps beside it: a frequency run's corner
// factor and mode vectors. Counts are set directly; nothing is allocated.
TEST_F(MethodChoice, SecondOrderFactorFitsWithWhatTheRunKeeps) {
    const std::uint64_t memory = frame::mem_status(nullptr)->figure[0];
    if (memory / 72 > std::uint64_t(INT32_MAX)) GTEST_SKIP() << "more memory than one factor's counts can pass";
    struct Case {
        const char* what;
        bool frequency;
        double corner_share;  // the corner factor's bytes against the memory
        double vector_share;  // the kept vectors' bytes against the memory
        bool whole;
    };
    const Case cases[] = {
        {"statics: the whole factor alone fits", false, 0.7, 0.0, true},
        {"frequency: with the corner factor it does not", true, 0.7, 0.0, false},
        {"frequency: a small corner factor leaves room", true, 0.01, 0.0, true},
        {"frequency: the mode vectors count too", true, 0.01, 0.7, false},
    };
    constexpr std::int32_t kNodes = 100000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_sparse = sparse::SparseState();
        g_sparse.order = 2;
        g_sparse.direct_only = c.frequency;
        g_sparse.kept_vectors = std::int32_t(c.vector_share * double(memory) / (24.0 * kNodes));
        g_sparse.k11.n = kNodes;
        g_sparse.k22.n = 0;
        g_sparse.whole.n = kNodes;
        g_sparse.whole.is_double = 1;
        g_sparse.whole.n_mat = std::int32_t(0.45 * double(memory) / 72.0);
        g_sparse.b2.n = kNodes;
        g_sparse.b2.is_double = 1;
        g_sparse.b2.n_mat = std::int32_t(c.corner_share * double(memory) / 72.0);
        sparse::sparse_choose_second_order();
        EXPECT_EQ(g_sparse.whole_direct, c.whole);
    }
    g_sparse = sparse::SparseState();
}

// The memory the choice reads is at most what the address-space limit
// leaves: in a child under a limit 64 MiB above what it has mapped, a whole
// factor of 100 MiB goes to the loops and one of 16 MiB is factored, however
// much physical memory the machine has.
TEST_F(MethodChoice, SecondOrderFactorFitsTheAddressSpaceLimit) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer maps terabytes of shadow memory: no address-space limit leaves it room";
#endif
    constexpr std::uint64_t kMiB = 1 << 20;
    for (const std::uint64_t need : {100 * kMiB, 16 * kMiB}) {
        SCOPED_TRACE(need / kMiB);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            rlimit limit{};
            limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(platform::address_space_used()) + 64 * kMiB;
            if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(3);
            g_sparse = sparse::SparseState();
            g_sparse.order = 2;
            g_sparse.k11.n = 1;
            g_sparse.whole.n = 1;
            g_sparse.whole.is_double = 1;
            g_sparse.whole.n_mat = std::int32_t(need / 72);
            sparse::sparse_choose_second_order();
            ::_exit(g_sparse.whole_direct ? 1 : 2);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), need > 64 * kMiB ? 2 : 1);
    }
}

}  // namespace
