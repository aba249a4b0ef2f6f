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
// them, one problem for each point of the kill: temporary files go; an older
// file moved aside, which the group's record names, goes back under an empty
// final name, and over the new files of its group when the kill came amid
// the group's renames, else it goes; a new file placed where there was none
// goes too when its group goes back. Files that no record names (a user's
// files that look like older files moved aside), a record that is not one
// this program writes, and names that only look alike, stay.
struct Leftovers {
    const char* name;
    std::vector<std::pair<std::string, std::string>> before;  // file, text
    std::vector<std::pair<std::string, std::string>> after;   // every file left, sorted
};
void PrintTo(const Leftovers& c, std::ostream* os) { *os << c.name; }

// The record of a group being put in place: each output and where its older
// file goes ("" when it had none).
std::string record(const std::vector<std::pair<std::string, std::string>>& outputs, bool whole = true) {
    std::string text = "resconv outputs being replaced\n";
    for (const auto& [out, aside] : outputs) text += out + "\t" + aside + "\n";
    return whole ? text + "end\n" : text;
}
const std::string kPairRecord = record({{"m.LCD", "m.LCD.old.Ab12Cd"}, {"m.STE", "m.STE.old.x1y2z3"}});

const Leftovers kLeftovers[] = {
    {"killed while writing",
     {{"m.LCD", "older LCD"}, {"m.LCD.part", "partial"}, {"m.STE.part", "partial"}},
     {{"m.LCD", "older LCD"}}},
    {"killed before anything moved",
     {{"m.LCD", "older LCD"}, {"m.LCD.journal", kPairRecord}, {"m.LCD.part", "new LCD"}, {"m.STE", "older STE"},
      {"m.STE.part", "new STE"}},
     {{"m.LCD", "older LCD"}, {"m.STE", "older STE"}}},
    {"killed while the record was written",
     {{"m.LCD", "older LCD"}, {"m.LCD.journal", record({{"m.LCD", "m.LCD.old.Ab12Cd"}}, false)},
      {"m.LCD.part", "new LCD"}, {"m.STE", "older STE"}, {"m.STE.part", "new STE"}},
     {{"m.LCD", "older LCD"}, {"m.STE", "older STE"}}},
    {"killed as the record was made",
     {{"m.LCD", "older LCD"}, {"m.LCD.journal", ""}, {"m.LCD.part", "new LCD"}, {"m.STE", "older STE"},
      {"m.STE.part", "new STE"}},
     {{"m.LCD", "older LCD"}, {"m.STE", "older STE"}}},
    {"killed with the first name empty",
     {{"m.LCD.journal", kPairRecord}, {"m.LCD.old.Ab12Cd", "older LCD"}, {"m.LCD.part", "new LCD"},
      {"m.STE", "older STE"}, {"m.STE.part", "new STE"}},
     {{"m.LCD", "older LCD"}, {"m.STE", "older STE"}}},
    {"killed with the first new file placed",
     {{"m.LCD", "new LCD"}, {"m.LCD.journal", kPairRecord}, {"m.LCD.old.Ab12Cd", "older LCD"},
      {"m.STE", "older STE"}, {"m.STE.part", "new STE"}},
     {{"m.LCD", "older LCD"}, {"m.STE", "older STE"}}},
    {"killed with the first new file placed over an empty older file",
     {{"m.LCD", "new LCD"}, {"m.LCD.journal", kPairRecord}, {"m.LCD.old.Ab12Cd", ""}, {"m.STE", "older STE"},
      {"m.STE.part", "new STE"}},
     {{"m.LCD", ""}, {"m.STE", "older STE"}}},
    {"killed with the first new file placed where there was none",
     {{"m.LCD", "new LCD"}, {"m.LCD.journal", record({{"m.LCD", ""}, {"m.STE", "m.STE.old.x1y2z3"}})},
      {"m.STE", "older STE"}, {"m.STE.part", "new STE"}},
     {{"m.STE", "older STE"}}},
    {"killed with the second name empty",
     {{"m.LCD", "new LCD"}, {"m.LCD.journal", kPairRecord}, {"m.LCD.old.Ab12Cd", "older LCD"},
      {"m.STE.old.x1y2z3", "older STE"}, {"m.STE.part", "new STE"}},
     {{"m.LCD", "older LCD"}, {"m.STE", "older STE"}}},
    {"killed while the older files are removed",
     {{"m.LCD", "new LCD"}, {"m.LCD.journal", kPairRecord}, {"m.STE", "new STE"}, {"m.STE.old.x1y2z3", "older STE"}},
     {{"m.LCD", "new LCD"}, {"m.STE", "new STE"}}},
    {"one output's older file aside, its name empty",
     {{"m.HTO", "older HTO"}, {"m.LCM.journal", record({{"m.LCM", "m.LCM.old.zz99QQ"}})},
      {"m.LCM.old.zz99QQ", "older LCM"}, {"m.LCM.part", "new LCM"}},
     {{"m.HTO", "older HTO"}, {"m.LCM", "older LCM"}}},
    {"files like older files moved aside that no record names",
     {{"m.HTO.old.backup", "user's"}, {"m.LCD.part", "partial"}, {"m.LCM", "older LCM"},
      {"m.LCM.old.backup", "user's"}, {"m.STE.old.x1y2z3", "user's"}},
     {{"m.HTO.old.backup", "user's"}, {"m.LCM", "older LCM"}, {"m.LCM.old.backup", "user's"},
      {"m.STE.old.x1y2z3", "user's"}}},
    {"a record that is not this program's",
     {{"m.HTO.journal", "notes\n"}, {"m.HTO.old.backup", "user's"},
      {"m.LCD.journal", record({{"m.LCD", "../m.LCD.old.Ab12Cd"}})}, {"m.LCD.old.Ab12Cd", "user's"},
      {"m.LCM.journal", record({{"m.HTO", "m.HTO.old.backup"}})}},
     {{"m.HTO.journal", "notes\n"}, {"m.HTO.old.backup", "user's"},
      {"m.LCD.journal", record({{"m.LCD", "../m.LCD.old.Ab12Cd"}})}, {"m.LCD.old.Ab12Cd", "user's"},
      {"m.LCM.journal", record({{"m.HTO", "m.HTO.old.backup"}})}}},
    {"names that only look alike",
     {{"m.HTO.old.short", "other"}, {"m.LCD.partial", "other"}, {"n.LCD.part", "another problem"}},
     {{"m.HTO.old.short", "other"}, {"m.LCD.partial", "other"}, {"n.LCD.part", "another problem"}}},
};

class ResconvOutputRecover : public ::testing::TestWithParam<Leftovers> {};

TEST_P(ResconvOutputRecover, ClearsWhatAKilledRunLeft) {
    const Leftovers& c = GetParam();
    TempDir dir;
    for (const auto& [name, text] : c.before) ASSERT_TRUE(testsupport::write_text(dir.file(name), text));
    resconv::out_recover({{dir.file("m.LCD"), dir.file("m.STE")}, {dir.file("m.LCM")}, {dir.file("m.HTO")}});
    EXPECT_EQ(resconv::out_take_notes(), std::vector<std::string>{});
    std::vector<std::pair<std::string, std::string>> after;
    for (const std::string& f : testsupport::list_files(dir.path()))
        after.emplace_back(f, testsupport::read_text(dir.file(f)));
    EXPECT_EQ(after, c.after);
}

INSTANTIATE_TEST_SUITE_P(Cases, ResconvOutputRecover, ::testing::ValuesIn(kLeftovers), testsupport::NamedCase());

}  // namespace
