// Tests of the stress recovery's closed forms: von Mises stresses of simple
// states and the relative error measures, including a case without stress.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "solver/elements/stress_recovery.h"

namespace {

using namespace elements;

TEST(StressRecovery, ErrorMeasuresOfAStressFreeCaseAreZero) {
    const double zero[6] = {0, 0, 0, 0, 0, 0};
    EXPECT_EQ(error_measure_solid_value(zero, 1000.0, 0.3, 0.0), 0.0);
    EXPECT_EQ(error_measure_plane_value(zero, 1000.0, 0.3, 0.0, true), 0.0);
    EXPECT_EQ(error_measure_shell_value(zero, 1000.0, 0.3, 0.0), 0.0);
    // Hand-worked: D = (1, 0, 0, 0, 0, 0), E = 1: e = 1; with s = 3: sqrt(1/4) = 0.5, plane 10/4.
    const double d[6] = {1, 0, 0, 0, 0, 0};
    EXPECT_DOUBLE_EQ(error_measure_solid_value(d, 1.0, 0.3, 3.0), 0.5);
    EXPECT_DOUBLE_EQ(error_measure_plane_value(d, 1.0, 0.3, 3.0, true), 2.5);
    // Plane strain: e = (1 - nu^2) = 0.91.
    EXPECT_DOUBLE_EQ(error_measure_plane_value(d, 1.0, 0.3, 0.0, false), 10.0);
    EXPECT_NEAR(error_measure_plane_value(d, 1.0, 0.3, 0.91, false), 5.0, 1e-12);
}

TEST(StressRecovery, VonMisesOfUniaxialAndShearStates) {
    const double uni[6] = {100, 0, 0, 0, 0, 0};
    const double shear[6] = {0, 10, 0, 0, 0, 0};
    EXPECT_DOUBLE_EQ(von_mises(uni), 100.0);
    EXPECT_NEAR(von_mises(shear), std::sqrt(300.0), 1e-12);
    EXPECT_NEAR(von_mises_principal(10, 0, -10), std::sqrt(300.0), 1e-12);
}

}  // namespace
