// Tests of the shared element assembly loop and its scatter: entries found in
// one-based scalar graphs and in zero-based 3x3 block graphs, blocks met below
// the diagonal stored transposed, the split of unknowns between k11, k12 and
// k22, and the loop's order of calls with a workspace cleared per element.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "solver/elements/assembly_loop.h"

namespace {

using namespace elements;

using ScalarSystem = SystemScatter<1, 1, LoadRounding::kRoundTerm>;

// Two first unknowns coupled to each other and both to one midside unknown,
// in one-based graphs: k11 row 0 holds column 1, k12 rows 0 and 1 hold column 0.
struct ScalarFixture {
    sparse::ScalarMatrixD k11;
    sparse::ScalarCoupling k12;
    sparse::ScalarMatrixF k22;
    ScalarFixture() {
        k11.n = 2;
        k11.n_adj = 1;
        k11.row_start = {1, 2, 2};
        k11.col_index = {2};
        k11.offdiag.assign(1, 0.0);
        k11.diag.assign(2, 0.0);
        k11.rhs.assign(2, 0.0f);
        k12.n = 2;
        k12.n_adj = 2;
        k12.row_start = {1, 2, 3};
        k12.col_index = {1, 1};
        k12.blocks.assign(2, 0.0f);
        k22.n = 1;
        k22.row_start = {1, 1};
        k22.diag.assign(1, 0.0f);
        k22.rhs.assign(1, 0.0f);
    }
    ScalarSystem system() {
        ScalarSystem s;
        s.k11 = &k11;
        s.k12 = &k12;
        s.k22 = &k22;
        return s;
    }
};

// Unknowns out of order: the midside unknown first, so the coupling terms
// arrive as (midside, first) pairs and must land in k12's rows of the first.
TEST(AssemblyLoop, ScalarScatterFindsOneBasedEntriesAndSplitsTheUnknowns) {
    ScalarFixture f;
    const double triangle[6] = {1, 2, 3, 4, 5, 6};  // (0,0) (0,1) (0,2) (1,1) (1,2) (2,2)
    const double loads[3] = {10, 20, 30};
    const std::int32_t unknowns[3] = {2, 0, 1};
    f.system().add_element(triangle, loads, unknowns, 3);
    EXPECT_EQ(f.k22.diag[0], 1.0f);
    EXPECT_EQ(f.k12.blocks[0], 2.0f);  // (2, 0)
    EXPECT_EQ(f.k12.blocks[1], 3.0f);  // (2, 1)
    EXPECT_EQ(f.k11.diag[0], 4.0);
    EXPECT_EQ(f.k11.offdiag[0], 5.0);
    EXPECT_EQ(f.k11.diag[1], 6.0);
    EXPECT_EQ(f.k22.rhs[0], 10.0f);
    EXPECT_EQ(f.k11.rhs[0], 20.0f);
    EXPECT_EQ(f.k11.rhs[1], 30.0f);
}

// A 3x3 block met as (1, 0) is stored transposed at (0, 1); a diagonal block
// keeps its upper triangle. Entries absent from the graph are internal errors.
TEST(AssemblyLoop, BlockScatterStoresLowerBlocksTransposed) {
    sparse::BlockMatrixD k11;
    k11.n = 2;
    k11.n_adj = 1;
    k11.row_start = {0, 1, 1};
    k11.col_index = {1};
    k11.offdiag.assign(9, 0.0);
    k11.diag.assign(12, 0.0);
    k11.rhs.assign(6, 0.0f);
    SystemScatter<3, 0, LoadRounding::kRoundSum> s;
    s.k11 = &k11;
    const double block[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    s.add_block(block, 1, 0);
    const double transposed[9] = {1, 4, 7, 2, 5, 8, 3, 6, 9};
    for (int t = 0; t < 9; ++t) EXPECT_EQ(k11.offdiag[static_cast<std::size_t>(t)], transposed[t]) << t;
    s.add_block(block, 1, 1);
    const double packed[6] = {1, 2, 3, 5, 6, 9};
    for (int t = 0; t < 6; ++t) EXPECT_EQ(k11.diag[6 + static_cast<std::size_t>(t)], packed[t]) << t;
    EXPECT_EXIT(s.add_block(block, 0, 2), ::testing::ExitedWithCode(1), "Internal error #8");
}

// A policy that records the calls and adds its terms with +=, so that a
// workspace not cleared between elements would carry the first element's
// terms into the second.
struct RecordingTerms {
    static constexpr int kBlock = 1;
    using System = ScalarSystem;
    using Workspace = ElementWorkspace<kBlock>;
    System sys;
    std::vector<std::uint32_t> records = {0, 0};
    std::string calls;
    const System& system() const { return sys; }
    int element_count() const { return 2; }
    const std::uint32_t* first_record() const { return records.data(); }
    const std::uint32_t* next_record(const std::uint32_t* r) const { return r + 1; }
    void bind(Workspace& w) {
        calls += "b";
        // Garbage in the workspace before the first element.
        for (auto& v : w.matrix.block) v[0] = 1e6;
        for (auto& v : w.loads.load) v[0] = 1e6;
    }
    int prepare(const std::uint32_t*, int i, Workspace& w) {
        calls += "p" + std::to_string(i);
        w.unknowns[0] = 0;
        w.unknowns[1] = i == 0 ? 1 : 2;
        return 2;
    }
    void compute(const std::uint32_t*, int i, Workspace& w) {
        calls += "c" + std::to_string(i);
        const double* b = w.blocks();
        if (b[0] != 0.0 || b[1] != 0.0 || b[2] != 0.0 || w.load_values()[0] != 0.0) calls += "!";
        double* m = w.blocks();
        m[0] += 1.0;
        m[1] += -1.0;
        m[2] += 1.0;
        w.load_values()[0] += 0.5;
    }
    void finish(const std::uint32_t*, int i, Workspace&) { calls += "f" + std::to_string(i); }
    void unbind() { calls += "u"; }
};

TEST(AssemblyLoop, LoopRunsEachElementOnAClearedWorkspace) {
    ScalarFixture f;
    RecordingTerms terms;
    terms.sys = f.system();
    assemble_elements(terms);
    EXPECT_EQ(terms.calls, "bp0c0f0p1c1f1u");
    // Element 0 couples unknowns 0 and 1, element 1 unknowns 0 and 2.
    EXPECT_EQ(f.k11.diag[0], 2.0);
    EXPECT_EQ(f.k11.diag[1], 1.0);
    EXPECT_EQ(f.k22.diag[0], 1.0f);
    EXPECT_EQ(f.k11.offdiag[0], -1.0);
    EXPECT_EQ(f.k12.blocks[0], -1.0f);
    EXPECT_EQ(f.k12.blocks[1], 0.0f);
    EXPECT_EQ(f.k11.rhs[0], 1.0f);
}

}  // namespace
