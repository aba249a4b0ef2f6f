// End-to-end check of the total strain energy in the report of the built
// statsolve: on the bundled cantilever (ten hexahedra, tip load shared by the
// four end nodes) it must equal the work of the load, 0.5 F . u (Clapeyron).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "formats/lcd.h"
#include "testsupport/results.h"
#include "testsupport/run.h"
#include "testsupport/temp_dir.h"

namespace {

// The number printed after `label` in the report, or NaN.
double number_after(const std::string& text, const std::string& label) {
    const std::size_t at = text.find(label);
    double v = std::nan("");
    if (at == std::string::npos || std::sscanf(text.c_str() + at + label.size(), "%lf", &v) != 1) return std::nan("");
    return v;
}

// Case 1's node records of ".LCD", by node number.
std::map<std::uint32_t, formats::LcdNodeRecord> lcd_case1(const std::string& path) {
    return testsupport::read_lcd_case(path, 1);
}

TEST(StrainEnergyEndToEnd, CantileverEnergyIsHalfTheWorkOfTheTipLoad) {
    testsupport::TempDir dir;
    const std::string src = std::string(SUITE_SOURCE_DIR) + "/examples/cantilever/";
    for (const char* ext : {".CSY", ".DSP", ".EGR", ".ELE", ".LOD", ".MAS", ".MAT", ".NOD"})
        ASSERT_TRUE(testsupport::write_file(dir.file(std::string("cantilever") + ext),
                                            testsupport::read_file(src + "cantilever" + ext)))
            << ext;
    const auto r = testsupport::run_program(testsupport::program_path("statsolve"), {"cantilever"}, "", dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string report = testsupport::read_text(dir.file("cantilever.OUT"));

    // The applied load is the negative of the total reaction; it is shared
    // equally by the four end nodes 41 to 44, so the work of the load is
    // 0.5 x F x (their mean deflection).
    const std::size_t reactions = report.find("Components of Total Reaction Force");
    ASSERT_NE(reactions, std::string::npos);
    const std::size_t values = report.find("Fz\n", reactions);
    ASSERT_NE(values, std::string::npos);
    double R[3];
    ASSERT_EQ(std::sscanf(report.c_str() + values + 3, "%lf %lf %lf", &R[0], &R[1], &R[2]), 3);
    const double Fz = -R[2];
    ASSERT_NEAR(Fz, -1000.0, 1e-3);
    const auto lcd = lcd_case1(dir.file("cantilever.LCD"));
    double tip = 0;
    for (std::uint32_t n = 41; n <= 44; ++n) {
        ASSERT_TRUE(lcd.count(n)) << n;
        tip += lcd.at(n).displacement[2] / 4;
    }
    ASSERT_LT(tip, 0.0);
    const double work = 0.5 * Fz * tip;
    const double energy = number_after(report, " Total Strain Energy:");
    EXPECT_NEAR(energy, work, 0.01 * work);
}

}  // namespace
