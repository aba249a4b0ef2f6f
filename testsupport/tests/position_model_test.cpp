// Nodes made on first use of their position: numbers handed out in order,
// shared corners and midsides of neighbouring elements, and positions kept as
// the database holds them.
#include <gtest/gtest.h>

#include <vector>

#include "testsupport/position_model.h"
#include "testsupport/temp_dir.h"

namespace {

using testsupport::PositionModel;

TEST(PositionModel, NeighboursShareTheNodesOfTheirCommonEdge) {
    testsupport::TempDir dir;
    PositionModel m(dir.path());
    // Corners 1-4, midsides 5-8 at (0.5, 0), (1, 0.5), (0.5, 1), (0, 0.5).
    EXPECT_EQ(m.element(1, testsupport::kQuadrilateralClass, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}},
                        testsupport::kQuadMidsideCorners),
              (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
    // The right neighbour: its left edge is corners 2 and 3 with midside 6.
    EXPECT_EQ(m.element(1, testsupport::kQuadrilateralClass, {{1, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1, 1, 0}},
                        testsupport::kQuadMidsideCorners),
              (std::vector<int>{2, 9, 10, 3, 11, 12, 13, 6}));
    EXPECT_EQ(m.elements, 2u);
    EXPECT_EQ(m.coords.size(), 13u);
    EXPECT_EQ(m.coords.at(12), (testsupport::Vec3d{2, 0.5, 0}));
    EXPECT_TRUE(m.write());
}

TEST(PositionModel, PositionsEqualToAThousandthAreOneNodeHeldInSinglePrecision) {
    testsupport::TempDir dir;
    PositionModel m(dir.path());
    EXPECT_EQ(m.node({0.1, 0.2, 0.3}), 1);
    EXPECT_EQ(m.node({0.1004, 0.1996, 0.3}), 1);
    EXPECT_EQ(m.node({0.1006, 0.2, 0.3}), 2);
    const testsupport::Vec3d held = {0.1f, 0.2f, 0.3f};
    EXPECT_EQ(m.coords.at(1), held);
}

}  // namespace
