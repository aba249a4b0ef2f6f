// Unit tests of the frequency solver's own pieces that need no model: the
// start vector's generator.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "freqsolve/freqsolve.h"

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

}  // namespace
