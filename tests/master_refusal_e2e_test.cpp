// Features of the master table that the solvers refuse, through the built
// programs: arbitrary reference planes and bonding stop every analysis with
// their message and exit code 1; coupling and crack elements stop the
// structural ones, while a thermal run goes on without them. With two
// features set, the first in the order reference planes, coupling, bonding,
// crack elements is the one named.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "formats/db_schema.h"
#include "testsupport/heat_model.h"
#include "testsupport/model_builder.h"
#include "testsupport/run.h"
#include "testsupport/temp_dir.h"

namespace {

namespace mas = formats::db::mas;
using testsupport::ModelBuilder;
using testsupport::TempDir;

// A model the program solves when no refused feature is set.
void structural_model(ModelBuilder& b) {
    testsupport::build_unit_cube(b);
    b.frequency_options({.modes = 1});
}

void thermal_model(testsupport::HeatModel& m) {
    const testsupport::Bar bar = testsupport::build_bar(m, 2, 1.0, false);
    testsupport::fix_station(m, bar, 0.0, 0.0);
    testsupport::fix_station(m, bar, 1.0, 100.0);
}

struct RefusalCase {
    const char* name;
    const char* program;
    std::vector<formats::db::MasField> words;  // each set to 1
    const char* message;                       // nullptr: the run is solved
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class MasterRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(MasterRefusal, StopsOrSolves) {
    const RefusalCase& c = GetParam();
    TempDir dir;
    const bool thermal = std::string(c.program) == "heatsolve";
    testsupport::HeatModel heat(dir, "h");
    ModelBuilder structural(dir.path(), "s");
    ModelBuilder& b = thermal ? static_cast<ModelBuilder&>(heat) : structural;
    if (thermal)
        thermal_model(heat);
    else
        structural_model(structural);
    for (const formats::db::MasField& f : c.words) b.mas_i32(f, 1);
    ASSERT_TRUE(b.write());
    const auto r =
        testsupport::run_program(testsupport::program_path(c.program), {thermal ? "h" : "s"}, "", dir.path());
    EXPECT_EQ(r.signal, 0);
    if (c.message == nullptr) {
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_NE(r.err.find("Problem solved"), std::string::npos) << r.err;
        return;
    }
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Problem solved"), std::string::npos) << r.err;
}

constexpr const char* kPlanes = "Analysis does not support arbitrary reference planes";
constexpr const char* kCoupling = "Coupling is not supported";
constexpr const char* kBonding = "Bonding is not supported";
constexpr const char* kCracks = "Crack elements are not supported";

INSTANTIATE_TEST_SUITE_P(
    Solvers, MasterRefusal,
    ::testing::Values(
        RefusalCase{"StatsolveNothingSet", "statsolve", {}, nullptr},
        RefusalCase{"StatsolveReferencePlanes", "statsolve", {mas::kReferencePlanes}, kPlanes},
        RefusalCase{"StatsolveCoupling", "statsolve", {mas::kCoupling2}, kCoupling},
        RefusalCase{"StatsolveBonding", "statsolve", {mas::kBonding3}, kBonding},
        RefusalCase{"StatsolveCrackElements", "statsolve", {mas::kCrackElements}, kCracks},
        RefusalCase{"StatsolvePlanesBeforeCoupling", "statsolve", {mas::kCoupling1, mas::kReferencePlanes}, kPlanes},
        RefusalCase{"FreqsolveNothingSet", "freqsolve", {}, nullptr},
        RefusalCase{"FreqsolveReferencePlanes", "freqsolve", {mas::kReferencePlanes}, kPlanes},
        RefusalCase{"FreqsolveCoupling", "freqsolve", {mas::kCoupling1}, kCoupling},
        RefusalCase{"FreqsolveBonding", "freqsolve", {mas::kBonding1}, kBonding},
        RefusalCase{"FreqsolveCrackBonding", "freqsolve", {mas::kCrackBonding}, kBonding},
        RefusalCase{"FreqsolveCrackElements", "freqsolve", {mas::kCrackElements}, kCracks},
        RefusalCase{"FreqsolveCouplingBeforeBonding", "freqsolve", {mas::kBonding2, mas::kCoupling2}, kCoupling},
        RefusalCase{"FreqsolveBondingBeforeCracks", "freqsolve", {mas::kCrackElements, mas::kCrackBonding}, kBonding},
        RefusalCase{"HeatsolveNothingSet", "heatsolve", {}, nullptr},
        RefusalCase{"HeatsolveReferencePlanes", "heatsolve", {mas::kReferencePlanes}, kPlanes},
        RefusalCase{"HeatsolveBonding", "heatsolve", {mas::kBonding2}, kBonding},
        RefusalCase{"HeatsolveCrackBonding", "heatsolve", {mas::kCrackBonding}, kBonding},
        RefusalCase{"HeatsolveGoesOnWithCoupling", "heatsolve", {mas::kCoupling1, mas::kCoupling2}, nullptr},
        RefusalCase{"HeatsolveGoesOnWithCrackElements", "heatsolve", {mas::kCrackElements}, nullptr},
        RefusalCase{"HeatsolvePlanesBeforeBonding", "heatsolve", {mas::kBonding1, mas::kReferencePlanes}, kPlanes}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
