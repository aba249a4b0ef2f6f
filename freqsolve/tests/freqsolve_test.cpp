// Unit tests of the frequency solver's own pieces that need no model: the
// start vector's generator, the ending of a second-order run whose whole
// factor does not fit the memory.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "freqsolve/freqsolve.h"
#include "solver/frame/solver_main.h"
#include "solver/sparse/state.h"

namespace {

// The generator state x 214013 + 2531011 (mod 2^32) from 1, value bits 16..30:
// the classic sequence 41, 18467, 6334, 26500, ...
TEST(FreqsolveStartVector, GeneratorGivesTheFixedSequence) {
    freqsolve::freq.random_state = 1;
    const std::vector<int> want = {41, 18467, 6334, 26500, 19169, 15724, 11478, 29358, 26962, 24464};
    std::vector<int> got;
    for (std::size_t k = 0; k < want.size(); ++k) got.push_back(freqsolve::freq_random());
    EXPECT_EQ(got, want);
    // It is never reseeded: the next value continues the sequence.
    EXPECT_EQ(freqsolve::freq_random(), 5705);
}

// A second-order model whose whole system's factor does not fit the memory
// (the set-up chose the loops) ends before its assembly for want of memory:
// without that factor the search took vectors between modes for modes.
// First-order models and second-order ones that fit go on.
TEST(FreqsolveMemoryDeathTest, SecondOrderWithoutRoomForTheWholeFactorEndsOutOfMemory) {
    sparse::g_sparse = sparse::SparseState();
    sparse::g_sparse.order = 2;
    sparse::g_sparse.midside_count = 12;
    sparse::g_sparse.whole_direct = false;
    frame::PhaseTimes times;
    EXPECT_EXIT(freqsolve::freq_analysis(times), ::testing::ExitedWithCode(1), "Out of memory or swap space");
    sparse::g_sparse = sparse::SparseState();
}

}  // namespace
