// Tests of putting a structural file's pair of outputs (.LCD and .STE) in
// place together: both replace their older files, or, when the second cannot
// be put in place after the first was, the first is taken back and both names
// hold what they held before; no temporary file and no older file under
// another name is left in the folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "resconv/output.h"
#include "testsupport/case_name.h"
#include "testsupport/temp_dir.h"

namespace {

using testsupport::TempDir;

struct PairCase {
    const char* name;
    bool older_lcd;      // m.LCD exists before the commit
    bool older_ste;      // m.STE exists before the commit
    bool ste_temp_gone;  // the temporary file of m.STE is removed: its rename fails
};
void PrintTo(const PairCase& c, std::ostream* os) { *os << c.name; }

const PairCase kPairs[] = {
    {"both older files replaced", true, true, false},
    {"new files where there were none", false, false, false},
    {"second rename fails: both older files back", true, true, true},
    {"second rename fails: the first new file goes again", false, true, true},
    {"second rename fails: no older second file", true, false, true},
};

class ResconvOutputPair : public ::testing::TestWithParam<PairCase> {};

TEST_P(ResconvOutputPair, IsPutInPlaceWhole) {
    const PairCase& c = GetParam();
    TempDir dir;
    const std::string lcd = dir.file("m.LCD"), ste = dir.file("m.STE");
    if (c.older_lcd) {
        ASSERT_TRUE(testsupport::write_text(lcd, "older LCD"));
    }
    if (c.older_ste) {
        ASSERT_TRUE(testsupport::write_text(ste, "older STE"));
    }

    const int first = resconv::out_count();
    for (const auto& [name, text] : {std::pair{lcd, std::string("new LCD")}, std::pair{ste, std::string("new STE")}}) {
        const int out = resconv::out_create(name);
        resconv::out_write(out, 0, text.data(), text.size());
        resconv::out_close(out);
    }
    if (c.ste_temp_gone) {
        ASSERT_EQ(::unlink((ste + ".part").c_str()), 0);
    }

    std::string failed;
    const bool placed = resconv::out_commit(first, resconv::out_count(), failed);
    EXPECT_EQ(placed, !c.ste_temp_gone) << failed;
    std::vector<std::string> files;
    if (placed) {
        EXPECT_EQ(failed, "");
        EXPECT_EQ(testsupport::read_text(lcd), "new LCD");
        EXPECT_EQ(testsupport::read_text(ste), "new STE");
        files = {"m.LCD", "m.STE"};
    } else {
        EXPECT_EQ(failed.rfind("Cannot replace file " + ste + ": ", 0), 0u) << failed;
        EXPECT_NE(failed.find(lcd + " is left as it was"), std::string::npos) << failed;
        if (c.older_lcd) {
            EXPECT_EQ(testsupport::read_text(lcd), "older LCD");
            files.push_back("m.LCD");
        }
        if (c.older_ste) {
            EXPECT_EQ(testsupport::read_text(ste), "older STE");
            files.push_back("m.STE");
        }
    }
    EXPECT_EQ(testsupport::list_files(dir.path()), files);
}

INSTANTIATE_TEST_SUITE_P(Cases, ResconvOutputPair, ::testing::ValuesIn(kPairs), testsupport::NamedCase());

// What a killed run can leave of the outputs, cleared before a run writes
// them: temporary files go; an older file moved aside goes back under an
// empty final name and goes when the final name holds a file; files of
// other names, of other problems and that only look alike stay.
TEST(ResconvOutputRecover, ClearsWhatAKilledRunLeft) {
    TempDir dir;
    const std::vector<std::pair<std::string, std::string>> before = {
        {"m.LCD.part", "partial LCD"},       // killed while writing
        {"m.STE", "new STE"},                // placed
        {"m.STE.old.Ab12Cd", "older STE"},   // moved aside, its final name taken
        {"m.LCM.old.zz99QQ", "older LCM"},   // moved aside, its final name empty
        {"m.HTO", "older HTO"},              // kept
        {"m.HTO.old.x1y2z3", ""},            // made empty to take the older file
        {"m.HTO.old.short", "other"},        // not a name the run makes
        {"n.LCD.part", "another problem"},   // another problem's
        {"m.LCD.partial", "other"},          // not a temporary name
    };
    for (const auto& [name, text] : before) ASSERT_TRUE(testsupport::write_text(dir.file(name), text));
    resconv::out_recover({dir.file("m.LCD"), dir.file("m.STE"), dir.file("m.LCM"), dir.file("m.HTO")});
    EXPECT_EQ(resconv::out_take_notes(), std::vector<std::string>{});
    EXPECT_EQ(testsupport::list_files(dir.path()),
              (std::vector<std::string>{"m.HTO", "m.HTO.old.short", "m.LCD.partial", "m.LCM", "m.STE", "n.LCD.part"}));
    EXPECT_EQ(testsupport::read_text(dir.file("m.STE")), "new STE");
    EXPECT_EQ(testsupport::read_text(dir.file("m.LCM")), "older LCM");
    EXPECT_EQ(testsupport::read_text(dir.file("m.HTO")), "older HTO");
}

}  // namespace
