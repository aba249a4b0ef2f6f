// Coupled sets and constraint equations in the coupling table, worked out by
// hand: appending, generating, deleting and the counters in master record 4;
// the refusals of what would not fit its record or the table.
#include <gtest/gtest.h>

#include <vector>

#include "deck_fixture.h"

namespace deck {
namespace {

using namespace shell;

// Runs short coupling decks through the reader and checks the records they leave in the coupling
// table. Sets and equations share that table: set n is record 2n-1 and equation n is record 2n, so
// neither overwrites the other. Within a test, run starts from a fresh translator state while more
// carries on from the last one; both write to the same store, so later steps build on earlier
// records.
class Coupling : public DeckFixture {
protected:
    // Field 5 holds the node count and the nodes follow from field 6, so set 2 is read from record
    // 3.
    std::vector<std::int32_t> set_nodes(std::int32_t n) {
        std::vector<std::int32_t> v;
        for (int i = 0; i < gi(TBL_ICT, 2 * n - 1, 5); ++i) v.push_back(gi(TBL_ICT, 2 * n - 1, 6 + i));
        return v;
    }
    std::int32_t highest_set() { return gi(TBL_MAS, 4, 6); }
    std::int32_t highest_equation() { return gi(TBL_MAS, 4, 7); }
};

TEST_F(Coupling, CpAppendsAndNumbersAfterTheHighest) {
    run("CP,1,UX,10,11,12\nCP,1,UY,13\n");
    EXPECT_EQ(set_nodes(1), (std::vector<std::int32_t>{10, 11, 12, 13}));
    // A further CP on an existing set adds its nodes and replaces the direction: the set began as
    // UX (1) and ends as UY.
    EXPECT_EQ(gi(TBL_ICT, 1, 3), 2);  // UY
    EXPECT_EQ(highest_set(), 1);
    // A blank set number takes the highest plus one, here 2.
    more("CP,,UZ,5,6\nCP,3,UX,5,,6\n");
    EXPECT_EQ(set_nodes(2), (std::vector<std::int32_t>{5, 6}));
    EXPECT_EQ(gi(TBL_ICT, 3, 2), 2);
    EXPECT_FALSE(has(TBL_ICT, 5));  // the blank node refuses set 3
    EXPECT_EQ(highest_set(), 2);
}

TEST_F(Coupling, GeneratedSets) {
    run("CPNGEN,4,UX,1,9,2\nCPNGEN,5,UY,7\n");
    EXPECT_EQ(set_nodes(4), (std::vector<std::int32_t>{1, 3, 5, 7, 9}));
    EXPECT_EQ(set_nodes(5), (std::vector<std::int32_t>{7, 8}));
    // One copy is made per label, with the nodes of set 4: sets 6 and 7, in records 11 and 13.
    more("CPLGEN,4,UY,UZ\n");
    EXPECT_EQ(set_nodes(6), set_nodes(4));
    EXPECT_EQ(gi(TBL_ICT, 11, 3), 2);
    EXPECT_EQ(gi(TBL_ICT, 13, 3), 3);
    EXPECT_EQ(highest_set(), 7);
    run("CP,1,UX,1,2\nCP,2,UY,3\nCPSGEN,2,100,1,2\n");
    // Sets 1 + 100, 2 + 100, 1 + 200, 2 + 200 after the highest set 7.
    EXPECT_EQ(set_nodes(8), (std::vector<std::int32_t>{101, 102}));
    EXPECT_EQ(set_nodes(9), (std::vector<std::int32_t>{103}));
    EXPECT_EQ(set_nodes(10), (std::vector<std::int32_t>{201, 202}));
    EXPECT_EQ(set_nodes(11), (std::vector<std::int32_t>{203}));
    EXPECT_EQ(highest_set(), 11);
    more("CPDELE,2,11\n");
    EXPECT_EQ(highest_set(), 1);
    EXPECT_EQ(gi(TBL_ICT, 3, 2), 0);  // marked deleted
}

TEST_F(Coupling, EquationsOneLineAndBlockForms) {
    // Each term takes three fields from field 5 on: node, direction code, coefficient. Term k
    // starts at 5 + 3(k-1), so term 3 is at field 11.
    run("CE,1,0.0,5,UX,1.0,6,UX,-1.0\n");
    EXPECT_EQ(gi(TBL_ICT, 2, 4), 2);
    EXPECT_EQ(gi(TBL_ICT, 2, 5), 5);
    EXPECT_EQ(gi(TBL_ICT, 2, 6), 1);
    EXPECT_FLOAT_EQ(gr(TBL_ICT, 2, 7), 1.0f);
    EXPECT_EQ(gi(TBL_ICT, 2, 8), 6);
    EXPECT_FLOAT_EQ(gr(TBL_ICT, 2, 10), -1.0f);
    more("CE,1,,7,UZ,2.5\n");  // appended as term 3
    EXPECT_EQ(gi(TBL_ICT, 2, 4), 3);
    EXPECT_EQ(gi(TBL_ICT, 2, 11), 7);
    EXPECT_EQ(gi(TBL_ICT, 2, 12), 3);
    // The DEFI line gives 3 terms, equation 2 and constant 1.5; the NODE lines then fill the terms
    // in order across lines.
    more("CE,R5.0,DEFI,3,2,1.5\nCE,R5.0,NODE,3,UX,1\nCE,R5.0,NODE,4,UY,2,5,UZ,3\n");
    EXPECT_EQ(gi(TBL_ICT, 4, 2), 2);
    EXPECT_FLOAT_EQ(gr(TBL_ICT, 4, 3), 1.5f);
    EXPECT_EQ(gi(TBL_ICT, 4, 4), 3);
    EXPECT_EQ(gi(TBL_ICT, 4, 11), 5);
    EXPECT_EQ(highest_equation(), 2);
    // A zero constant leaves the 2.5 in place.
    more("CECMOD,1,2.5\nCECMOD,1,0\nCECMOD,9,4\n");
    EXPECT_FLOAT_EQ(gr(TBL_ICT, 2, 3), 2.5f);
    EXPECT_FALSE(has(TBL_ICT, 18));  // an equation never defined stays undefined
    more("CEDELE,1\n");
    EXPECT_EQ(highest_equation(), 2);
    // With equation 1 already deleted, none is left and the counter drops to 0.
    more("CEDELE,2\n");
    EXPECT_EQ(highest_equation(), 0);
}

TEST_F(Coupling, WhatDoesNotFitIsRefusedWithANote) {
    std::string many = "CP,1,UX";
    for (int n = 1; n <= 92; ++n) many += "," + std::to_string(n);
    std::string eleven = "CE,3,0";
    for (int n = 1; n <= 11; ++n) eleven += "," + std::to_string(n) + ",UX,1";
    const struct {
        const char* name;
        std::string line;
        // Record 1 means set 1 must keep its two nodes, 0 means no record is checked, and another
        // number must stay absent.
        int record;
    } cases[] = {
        {"a set of 92 nodes", many, 1},
        {"a set number beyond the table", "CP,2501,UX,1,2", 5001},
        {"an equation of 11 terms", eleven, 6},
        {"a term line before any equation", "CE,R5.0,NODE,4,UY,2", 0},
        {"a term of an unknown label", "CE,4,0,1,AMPS,1", 8},
        {"copies beyond the table", "CPSGEN,2500,1,1", 0},
    };
    for (const auto& c : cases) {
        run("CP,1,UX,1,2\n");
        // Cleared after the setup deck, so the single note expected comes from the refused line.
        notes.clear();
        const std::int32_t highest_before = gi(TBL_MAS, 4, 6);
        more(c.line + "\n");
        ASSERT_EQ(notes.size(), 1u) << c.name;
        EXPECT_NE(notes[0].find("refused"), std::string::npos) << c.name;
        if (c.record == 1) {
            EXPECT_EQ(set_nodes(1), (std::vector<std::int32_t>{1, 2})) << c.name;
        } else if (c.record != 0) {
            EXPECT_FALSE(has(TBL_ICT, c.record)) << c.name;
        }
        EXPECT_EQ(gi(TBL_MAS, 4, 6), highest_before) << c.name;
    }
}

}  // namespace
}  // namespace deck
