// Unit tests of the frequency solver's own pieces that need no model: the
// start vector's generator, the ending of a second-order run whose whole
// factor does not fit the memory, how a run ends after its mode search.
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

// How the run ends after its mode search. A search that could not go on
// ends the run with exit 1 whether it stopped before the wanted modes were
// kept or after them: the searches after them look for a lower mode that
// the earlier ones skipped, and one that stalls may have missed it (the
// build before ended such a run "Problem solved"). A search that ran out of
// modes with mass, or one that was never asked for a mode, is a solved run.
struct EndingCase {
    const char* name;
    freqsolve::StopReason stop;
    std::int32_t wanted, kept;
    bool limited, above_limit;
    freqsolve::SearchEnding ending;
};

TEST(FreqsolveSearchEnding, EverySearchThatCouldNotGoOnEndsTheRunWithExitOne) {
    using freqsolve::SearchEnding;
    const freqsolve::StopReason none = freqsolve::kStopNone, no_mass = freqsolve::kStopNoMass,
                                numerical = freqsolve::kStopNumerical;
    const EndingCase cases[] = {
        {"all found, nothing stopped", none, 4, 4, false, false, SearchEnding::kSolved},
        {"out of modes with mass before the count", no_mass, 4, 2, false, false, SearchEnding::kSolved},
        {"out of modes with mass in the check", no_mass, 4, 4, false, false, SearchEnding::kSolved},
        {"no mode wanted, a search stalled", numerical, 0, 0, false, false, SearchEnding::kSolved},
        {"stalled before the count", numerical, 4, 2, false, false, SearchEnding::kShort},
        {"stalled below the limit", numerical, 200, 2, true, false, SearchEnding::kLimitShort},
        {"stalled in the check after the count", numerical, 4, 4, false, false, SearchEnding::kUnchecked},
        {"stalled in the check past the limit", numerical, 200, 3, true, true, SearchEnding::kUnchecked},
        {"stalled in the check, all below the limit kept", numerical, 3, 3, true, false, SearchEnding::kUnchecked},
    };
    for (const EndingCase& c : cases)
        EXPECT_EQ(freqsolve::search_ending(c.stop, c.wanted, c.kept, c.limited, c.above_limit), c.ending) << c.name;
}
