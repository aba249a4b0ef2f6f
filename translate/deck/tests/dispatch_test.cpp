// The keyword table: which handler a command word reaches, prefixes, words
// passed over, unknown words, and the companion flags that skip handlers.
#include <gtest/gtest.h>

#include "deck_fixture.h"
#include "translate/deck/keywords.h"

namespace deck {
namespace {

TEST(Keywords, WordsReachTheirHandlers) {
    const struct {
        const char* word;
        const char* handler;
        int arg;
    } cases[] = {
        {"E", "cmd_e", 1},
        {"EN", "cmd_e", 2},
        {"EX", "cmd_property", 0},
        {"EMIS", "cmd_property", 0},
        {"C", "cmd_property", 0},
        {"CSYS", "cmd_attribute", 1},
        {"TYPE", "cmd_attribute", 2},
        {"MAT", "cmd_attribute", 3},
        {"REAL", "cmd_attribute", 4},
        {"KEYOP", "cmd_keyop", 0},
        {"KEYOPT", "cmd_keyop", 0},
        {"CGOMGA", "cmd_cgom", 0},
        {"DCGOMG", "cmd_dcgom", 0},
        {"DDELE", "cmd_nodal_dele", 1},
        {"FDELE", "cmd_nodal_dele", 2},
        {"NTDELE", "cmd_nodal_dele", 3},
        {"HFDELE", "cmd_nodal_dele", 4},
        {"LDELE", "cmd_ldele", 1},
        {"LWRITE", "cmd_lwrite", 0},
        {"LSWRITE", "cmd_lwrite", 0},
        {"CLOCAL", "cmd_local", 0},
        {"LOCAL", "cmd_local", 0},
        {"NBLOCK", "cmd_nblock", 0},
        {"EBLOCK", "cmd_eblock", 0},
        {"RLBLOCK", "cmd_rlblock", 0},
        {"NUMOFF", "cmd_numoff", 0},
        {"ANTYPE", "cmd_antype", 0},
        {"KAN", "cmd_kan", 0},
        {"ETDELE", "cmd_etdele", 0},
        {"SFE", "cmd_sfe_after_continuation", 0},
        {"RMORE", "cmd_rmore", 0},
        {"KXX", "cmd_property", 0},
        {"VISC", "cmd_property", 0},
    };
    for (const auto& c : cases) {
        const KeywordEntry* e = deck_find_keyword(c.word);
        ASSERT_NE(e, nullptr) << c.word;
        EXPECT_STREQ(e->handler_name, c.handler) << c.word;
        EXPECT_EQ(e->arg, c.arg) << c.word;
    }
}

TEST(Keywords, PassedOverAndUnknownWords) {
    // Known and passed over: an entry without a handler.
    for (const char* w :
         {"PRES", "NODE", "AOFFST", "NSUBST", "RPOLY", "RPRISM", "RPR4", "RPSD", "BCDCNV", "VLSEL", "M", "P", "V"}) {
        const KeywordEntry* e = deck_find_keyword(w);
        ASSERT_NE(e, nullptr) << w;
        EXPECT_EQ(e->handler, nullptr) << w;
    }
    // Not known at all; J and Y have no routine, I, U, W, X, Z know nothing.
    for (const char* w : {"ZZZ", "JUNK", "YES", "IRLF", "UIMP", "WPSTYL", "XVAR", "KEYO", "CGO", "EXX", "[", ""}) {
        EXPECT_EQ(deck_find_keyword(w), nullptr) << w;
    }
}

class DispatchFixture : public DeckFixture {};

TEST_F(DispatchFixture, CompanionFlagsSkipTheirCommands) {
    d.companion.node = 1;
    run("NUMOFF,NODE,1\nN,5,1,2,3\nNBLOCK\n(3i8,6e16.9)\n       1       0       0 1.000000000E+00\n-1\n");
    EXPECT_FALSE(has(shell::TBL_NOD, 5));
    EXPECT_TRUE(has(shell::TBL_NOD, 1));  // NBLOCK still acts
    d.companion.node = 0;
    d.companion.element = 1;
    more("N,5,1,2,3\nE,1,5\n");
    EXPECT_TRUE(has(shell::TBL_NOD, 5));
    EXPECT_EQ(shell::store_highest_record(store_, shell::TBL_ELE), 0);
}

TEST_F(DispatchFixture, WordShownOncePerLineAndWhenItChanges) {
    run("N,1,0,0 $ N,2,1,0\nN,3\nTYPE,1$N,4\n/COM,x\n");
    EXPECT_EQ(shown, (std::vector<std::string>{"N", "N", "TYPE", "N"}));
    EXPECT_TRUE(has(shell::TBL_NOD, 1) && has(shell::TBL_NOD, 2) && has(shell::TBL_NOD, 4));
}

TEST_F(DispatchFixture, LwriteAdvancesTheLoadCase) {
    run("LWRITE\n");
    EXPECT_EQ(gi(shell::TBL_MAS, 3, 31), 2);
    more("LSWRITE\n");
    EXPECT_EQ(gi(shell::TBL_MAS, 3, 31), 3);
}

TEST_F(DispatchFixture, RepeatAddsTheRepeatLineAsIncrements) {
    run("N,1,0,0\nRP4,1,1.0\n");
    for (int n = 1; n <= 5; ++n) {
        ASSERT_TRUE(has(shell::TBL_NOD, n)) << n;
        EXPECT_FLOAT_EQ(gr(shell::TBL_NOD, n, 6), static_cast<float>(n - 1));
        EXPECT_FLOAT_EQ(gr(shell::TBL_NOD, n, 7), 0.0f);
    }
    EXPECT_FALSE(has(shell::TBL_NOD, 6));
}

// A repeat that runs past the node table (capacity 1000 here) fills it and
// says where it stopped; a count beyond the capacity is said as well.
TEST_F(DispatchFixture, RepeatPastTheCapacityIsSaid) {
    const struct {
        const char* name;
        const char* deck;
        std::int32_t nodes;
        const char* note;
    } cases[] = {
        {"nodes run past the last number", "N,990,0,0\nRP20,1\n", 11,
         "Line 2: node 1001 is past the capacity of 1000 nodes; the command is ignored"},
        {"count beyond the capacity", "N,1,0,0\nRP3000000,1\n", 1000,
         "Line 2: RP3000000 repeats N past the capacity of 1000 records; it is repeated 1000 times"},
        {"elements past the last number", "E,1,2\nRP1000,0,0\n", 1000,
         "Line 2: element 1001 is past the capacity of 1000 elements; the command is ignored"},
    };
    for (const auto& c : cases) {
        notes.clear();
        run(c.deck);
        const int table = c.deck[0] == 'E' ? shell::TBL_ELE : shell::TBL_NOD;
        EXPECT_EQ(shell::store_record_count(store_, table), c.nodes) << c.name;
        ASSERT_FALSE(notes.empty()) << c.name;
        EXPECT_EQ(notes[0], c.note) << c.name;
        EXPECT_LE(notes.size(), static_cast<std::size_t>(kNotesShown)) << c.name;
        TearDown();
        SetUp();
    }
}

// A line is told once however many of its repetitions or commands run past
// the table; the next line is told again. The repetitions refused after the
// first of their line are counted.
TEST_F(DispatchFixture, RunningPastTheCapacityIsToldOncePerLine) {
    run("N,990,0,0\nRP20,1\nN,1001$N,1002\nE,1,2\nRP1000,0,0\n");
    EXPECT_EQ(notes, (std::vector<std::string>{
                         "Line 2: node 1001 is past the capacity of 1000 nodes; the command is ignored",
                         "Line 3: node 1001 is past the capacity of 1000 nodes; the command is ignored",
                         "Line 5: element 1001 is past the capacity of 1000 elements; the command is ignored",
                         "9 more repetitions were refused"}));
}

// A command refused at every repetition of a repeat shows its stop box once;
// the other repetitions are counted with the notes held back, and the lines
// after the repeat run as usual.
TEST_F(DispatchFixture, RepeatedRefusalShowsOneBoxAndACount) {
    run("NBLOCK,6\n(3i8,6e16.9)\n       1       0       0 1.000000000E+00\n      -1\nRP999,1\nN,5\n");
    EXPECT_EQ(boxes, std::vector<std::string>{"NBLOCK format line cannot be read:\rN,5"});
    ASSERT_FALSE(notes.empty());
    EXPECT_EQ(notes.back(), "998 more repetitions were refused");
    EXPECT_TRUE(has(shell::TBL_NOD, 1));
    EXPECT_TRUE(has(shell::TBL_NOD, 5));
    // The box service is the deck's own again after the repeat.
    boxes.clear();
    more("NBLOCK,6\nN,6\n");
    EXPECT_EQ(boxes.size(), 1u);
}

TEST_F(DispatchFixture, RepeatAfterACommentStillRepeatsTheCommandBefore) {
    run("N,1,0,0\n! comment\n/COM\nRP2,1\n");
    EXPECT_TRUE(has(shell::TBL_NOD, 2) && has(shell::TBL_NOD, 3));
    EXPECT_FALSE(has(shell::TBL_NOD, 4));
}

TEST_F(DispatchFixture, CommandsThatOnlyLookLikeRepeatsRunNothing) {
    // RPOLY and RPR4 are other commands: passed over, nothing is repeated.
    run("N,1,0,0\nRPOLY,4,1\nRPR4,1\nRP,1\nRP0,1\nRP-2,1\n");
    EXPECT_EQ(shell::store_record_count(store_, shell::TBL_NOD), 1);
    // A repeat before any command runs nothing.
    DeckContext fresh;
    fresh.store = &store_;
    std::istringstream in("RP3,1\n");
    LineSource src;
    src.in = &in;
    read_deck(fresh, src);
    EXPECT_EQ(shell::store_record_count(store_, shell::TBL_NOD), 1);
}

TEST_F(DispatchFixture, ACommentLineClearsTheLastWord) {
    // ",3,4" takes the last command word; after a comment line there is none.
    run("N,1,0,0\n,2,4\n!note\n,3,4\n");
    EXPECT_TRUE(has(shell::TBL_NOD, 2));
    EXPECT_FLOAT_EQ(gr(shell::TBL_NOD, 2, 6), 4.0f);
    EXPECT_FALSE(has(shell::TBL_NOD, 3));
}

TEST_F(DispatchFixture, MoreThanNinePartsAllRun) {
    std::string line;
    for (int i = 1; i <= 11; ++i) line += (i > 1 ? "$" : "") + std::string("N,") + std::to_string(i);
    run(line + "\n");
    EXPECT_EQ(shell::store_record_count(store_, shell::TBL_NOD), 11);
}

}  // namespace
}  // namespace deck
