// Values rounded to single precision and widened again in straight-line code
// must come back rounded: the model's coordinates, the factor's values and the
// result files are single precision, and code that rounds on purpose relies
// on it. Some compilers' vectorisers drop that rounding for neighbouring
// conversions; the build turns the pass off.
#include <gtest/gtest.h>

#include <array>

namespace {

struct Point {
    double x, y, z;
};

[[gnu::noinline]] Point rounded_to_float(const double* v) {
    return {static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2])};
}

TEST(FloatRounding, NeighbouringConversionsRoundEachValue) {
    volatile double in[3] = {0.1, 0.2, 0.3};
    const double v[3] = {in[0], in[1], in[2]};
    const Point p = rounded_to_float(v);
    EXPECT_EQ(p.x, static_cast<double>(0.1f));
    EXPECT_EQ(p.y, static_cast<double>(0.2f));
    EXPECT_EQ(p.z, static_cast<double>(0.3f));
}

}  // namespace
