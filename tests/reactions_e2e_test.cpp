// End-to-end checks of the reactions of the built statsolve under element
// loads alone: a clamped column of hexahedra under gravity carries its weight
// at the base; a bar on statically determinate supports, uniformly heated,
// expands freely and has no reaction.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "formats/db_schema.h"
#include "formats/lcd.h"
#include "testsupport/model_builder.h"
#include "testsupport/results.h"
#include "testsupport/run.h"
#include "testsupport/temp_dir.h"

namespace {

// Case 1's node records of ".LCD", by node number.
std::map<std::uint32_t, formats::LcdNodeRecord> lcd_case1(const std::string& path) {
    return testsupport::read_lcd_case(path, 1);
}

// Three unit hexahedra in a row along z (column) or x (bar); node number of
// grid point (station s along the axis, j, k across it) is 1 + 4 s + 2 k + j.
std::uint32_t node_number(int s, int j, int k) { return static_cast<std::uint32_t>(1 + 4 * s + 2 * k + j); }

struct RowCase {
    const char* name;
    bool column;                            // along z under gravity, else along x heated
    std::map<std::uint32_t, int> supports;  // node -> fixed-direction digits (x units)
};

TEST(ReactionsEndToEnd, ElementLoadsAloneGiveWeightOrNoReaction) {
    const float E = 200000.0f, nu = 0.25f, rho = 0.0078125f, alpha = 0.0000152587890625f, T = 80.0f;
    const double g = 9.81;
    const std::vector<RowCase> cases = {
        {"column under gravity", true, {{1, 111}, {2, 111}, {3, 111}, {4, 111}}},
        {"heated bar", false, {{1, 111}, {2, 101}, {3, 1}}},
    };
    for (const RowCase& c : cases) {
        testsupport::TempDir dir;
        {
            testsupport::ModelBuilder b(dir.path());
            if (c.column)
                b.gravity_allowed();
            else
                b.mas_i32(formats::db::mas::kThermalLoads, 1);  // thermal loading, reference 0
            for (int s = 0; s <= 3; ++s)
                for (int k = 0; k < 2; ++k)
                    for (int j = 0; j < 2; ++j) {
                        const std::uint32_t n = node_number(s, j, k);
                        const float x = c.column ? float(j) : float(s), y = c.column ? float(k) : float(j),
                                    z = c.column ? float(s) : float(k);
                        b.node(n, x, y, z);
                        if (!c.column) b.temperature(n, T);
                    }
            b.group(1, 45);
            b.material(1, {.young = E, .poisson = nu, .expansion = alpha, .density = rho});
            for (int s = 0; s < 3; ++s) {
                // Bottom face (lower station) then top face, counter-clockwise
                // seen from the upper station.
                const std::uint32_t nodes[8] = {node_number(s, 0, 0),     node_number(s, 1, 0),
                                                node_number(s, 1, 1),     node_number(s, 0, 1),
                                                node_number(s + 1, 0, 0), node_number(s + 1, 1, 0),
                                                node_number(s + 1, 1, 1), node_number(s + 1, 0, 1)};
                b.element(static_cast<std::uint32_t>(s + 1), 1, testsupport::kHexahedronClass,
                          std::vector<int>(std::begin(nodes), std::end(nodes)));
            }
            for (const auto& [n, code] : c.supports) b.support(n, code);
            if (c.column) b.gravity(1, {0.0, 0.0, -g});
            ASSERT_TRUE(b.write()) << c.name;
        }
        const auto r = testsupport::run_program(testsupport::program_path("statsolve"), {"m"}, "", dir.path());
        ASSERT_EQ(r.exit_code, 0) << c.name << r.err;
        const auto lcd = lcd_case1(dir.file("m.LCD"));
        ASSERT_EQ(lcd.size(), 16u) << c.name;
        double total[3] = {0, 0, 0};
        for (const auto& [n, rec] : lcd) {
            for (int d = 0; d < 3; ++d) total[d] += rec.force[d];
            // Free expansion: every reaction of the heated bar is zero (the
            // nodal thermal forces themselves are of order E alpha T = 244).
            if (!c.column) {
                for (int d = 0; d < 3; ++d) EXPECT_NEAR(rec.force[d], 0.0, 1e-3) << c.name << " node " << n;
            }
        }
        const double weight = c.column ? rho * 3.0 * g : 0.0;
        EXPECT_NEAR(total[0], 0.0, 1e-5) << c.name;
        EXPECT_NEAR(total[1], 0.0, 1e-5) << c.name;
        EXPECT_NEAR(total[2], weight, 1e-5) << c.name;
        if (!c.column) {
            // The free end grows by alpha T L.
            EXPECT_NEAR(lcd.at(node_number(3, 0, 0)).displacement[0], alpha * T * 3.0, 1e-9) << c.name;
        }
    }
}

}  // namespace
