// Unit tests of the frequency solver's own pieces that need no model: the
// start vector's generator, the ending of a second-order run whose whole
// factor does not fit the memory, how a run ends after its mode search, the
// held space's projection and what it takes as spanned.
#include <gtest/gtest.h>

#include <cmath>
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

namespace {

// A direction is added to a set of orthonormal ones only where what is left
// of it beyond them is more than rounding: a straight chain's twist found
// twice (once off the line by the coordinates' rounding) is held once,
// while a direction a small real share off the set is added, of unit length
// and orthogonal to it.
TEST(FreqsolveHeldSpace, AddsADirectionOnlyWhereTheSetDoesNotSpanIt) {
    using freqsolve::HeldSpace;
    struct Case {
        const char* what;
        double off;  // the direction's component across the set, of a unit one along it
        bool added;
    };
    const Case cases[] = {
        {"along the set", 0.0, false},
        {"off it by single-precision rounding", 6e-8, false},
        {"off it by a real share", 1e-3, true},
        {"across it", 1e6, true},
    };
    const double s = std::sqrt(0.5);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::vector<double>> set = {{s, s, 0.0, 0.0}};
        HeldSpace::add_unless_spanned(set, {s - c.off * s, s + c.off * s, 0.0, 0.0});
        ASSERT_EQ(set.size(), c.added ? 2u : 1u);
        if (!c.added) continue;
        const std::vector<double>& z = set[1];
        EXPECT_NEAR(z[0] * z[0] + z[1] * z[1] + z[2] * z[2] + z[3] * z[3], 1.0, 1e-12);
        EXPECT_NEAR(z[0] * s + z[1] * s, 0.0, 1e-12);
    }
    // A zero direction is spanned by any set.
    std::vector<std::vector<double>> none;
    HeldSpace::add_unless_spanned(none, {0.0, 0.0, 0.0});
    EXPECT_TRUE(none.empty());
}

// The projection takes out a row's held axes of a turned system, the free
// rotations' held directions and the massless directions, and for a stored
// mode the held midside rows' axes too, and leaves every other component
// alone: all from the object's own copies, whatever the run's state holds.
TEST(FreqsolveHeldSpace, ProjectionTakesOutEveryHeldDirection) {
    using freqsolve::HeldRow;
    const double c = std::cos(0.3), s = std::sin(0.3);
    // Row 0 held along its turned first axis; row 2 (a midside row) along z.
    HeldRow turned;
    turned.row = 0;
    turned.count = 1;
    turned.axis[0][0] = c;
    turned.axis[0][1] = s;
    HeldRow midside;
    midside.row = 2;
    midside.count = 1;
    midside.axis[0][2] = 1.0;
    // Row 1's rotation held without stiffness along z.
    HeldRow free_rotation;
    free_rotation.row = 1;
    free_rotation.count = 1;
    free_rotation.axis[0][2] = 1.0;
    freqsolve::HeldSpace space;
    space.set_held({turned});
    space.set_free_rotations({free_rotation});
    space.set_midside({midside});
    // A massless turn of row 1 about x.
    space.hold_massless({{0, 0, 0, 1, 0, 0}}, true);
    std::vector<double> x = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    std::vector<double> mode = x;
    space.project(x.data());
    EXPECT_NEAR(x[0] * c + x[1] * s, 0.0, 1e-15);
    EXPECT_NEAR(-x[0] * s + x[1] * c, -1.0 * s + 2.0 * c, 1e-15);
    EXPECT_EQ((std::vector<double>(x.begin() + 2, x.end())), (std::vector<double>{3, 0, 5, 0, 7, 8, 9}));
    space.project_mode(mode.data());
    x[8] = 0.0;
    EXPECT_EQ(mode, x);
}

}  // namespace
