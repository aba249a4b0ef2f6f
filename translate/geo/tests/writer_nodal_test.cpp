// Nodal values and couplings in the command file, against hand-worked lines:
// runs of equal constraints, a gap that splits a run, single-value passes,
// coupled sets split into lines of nine nodes and equations of three terms.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "geo_fixture.h"

namespace geo {
namespace {

using namespace shell;

// Checks how nodal constraints, temperatures, coupled sets and equations are grouped into lines.
// Most tests put the records straight into the store and write without an analysis, so each field
// the writer reads has to be filled by hand; the last one takes the same path from deck text.
// Expected lines are picked by prefix, which leaves the rest of the file out of the comparison.
class NodalWriter : public GeoFixture {
protected:
    // Node n fixed in the components of the flag word with one value.
    void fix(std::int32_t n, std::int32_t flags, float value) {
        pi(TBL_DSP, n, 1, n);
        // The flags are decimal digits, the ones digit for UX, then UY, UZ and RX: 111 fixes the
        // three displacements.
        pi(TBL_DSP, n, 3, flags);
        // All six values are filled, but only components flagged above reach the file.
        for (int k = 0; k < 6; ++k) pr(TBL_DSP, n, 4 + k, value);
    }
};

TEST_F(NodalWriter, EqualConstraintsBecomeOneLine) {
    for (int n = 1; n <= 10; ++n) fix(n, 111, 0.0f);
    EXPECT_EQ(starting_with({"DND", "ACTSET,CS"}), (std::vector<std::string>{"ACTSET,CS,0", "DND,1,UX,,10,,UY,UZ"}));
}

// Node 4 starts a new run because its value differs, and node 6 because node 5 is missing,
// although 4 and 6 are equal.
TEST_F(NodalWriter, ValuesAndGapsBreakRuns) {
    for (int n = 1; n <= 3; ++n) fix(n, 1, 0.0f);
    fix(4, 1, 0.5f);
    fix(6, 1, 0.5f);  // node 5 absent
    EXPECT_EQ(starting_with({"DND"}),
              (std::vector<std::string>{"DND,1,UX,,3,", "DND,4,UX,0.500000,4,", "DND,6,UX,0.500000,6,"}));
}

// UX and RX are both 0 and share a line even though UY lies between them; UY with 2.0 follows in a
// second pass.
TEST_F(NodalWriter, ComponentsWithDifferentValuesGetLinesOfTheirOwn) {
    pi(TBL_DSP, 1, 1, 1);
    pi(TBL_DSP, 1, 3, 1011);  // UX, UY, RX
    pr(TBL_DSP, 1, 4, 0.0f);
    pr(TBL_DSP, 1, 5, 2.0f);
    pr(TBL_DSP, 1, 7, 0.0f);
    EXPECT_EQ(starting_with({"DND"}), (std::vector<std::string>{"DND,1,UX,,1,,RX", "DND,1,UY,2.00000,1,"}));
}

TEST_F(NodalWriter, NodeTemperatures) {
    for (int n = 1; n <= 6; ++n) {
        pi(TBL_DSP, n, 1, n);
        // Field 12 marks the temperature as set and field 13 holds it.
        pi(TBL_DSP, n, 12, 1);
        pr(TBL_DSP, n, 13, n <= 5 ? 20.0f : 30.0f);
    }
    EXPECT_EQ(starting_with({"NTND"}), (std::vector<std::string>{"NTND,1,20.0000,5", "NTND,6,30.0000,6"}));
}

// Each further line repeats node 101, which ties the pieces together, and so has room for eight
// new nodes: 9 + 8 + 3 = 20. Every piece takes its own set number.
TEST_F(NodalWriter, CoupledSetsOfMoreThanNineNodesShareTheirFirst) {
    pi(TBL_MAS, 4, 6, 1);
    pi(TBL_ICT, 1, 1, 1);
    pi(TBL_ICT, 1, 2, 1);
    pi(TBL_ICT, 1, 3, 2);  // UY
    pi(TBL_ICT, 1, 5, 20);
    for (int i = 0; i < 20; ++i) pi(TBL_ICT, 1, 6 + i, 101 + i);
    EXPECT_EQ(starting_with({"CPDOF"}), (std::vector<std::string>{
                                       "CPDOF,1,UY,9,101,102,103,104,105,106,107,108,109",
                                       "CPDOF,2,UY,9,101,110,111,112,113,114,115,116,117",
                                       "CPDOF,3,UY,4,101,118,119,120,",
                                   }));
}

TEST_F(NodalWriter, EquationsInLinesOfThreeTerms) {
    pi(TBL_MAS, 4, 7, 1);
    pi(TBL_ICT, 2, 1, 2);
    pi(TBL_ICT, 2, 2, 1);
    pi(TBL_ICT, 2, 4, 4);
    const struct {
        int node, dof;
        float c;
    } terms[] = {{5, 1, 1.0f}, {6, 2, -1.0f}, {7, 3, 0.5f}, {8, 7, 2.0f}};
    for (int k = 1; k <= 4; ++k) {
        // Term k fills fields 3k+2 to 3k+4, so the first lies in 5 to 7 and the fourth in 14 to
        // 16.
        pi(TBL_ICT, 2, 3 * k + 2, terms[k - 1].node);
        pi(TBL_ICT, 2, 3 * k + 3, terms[k - 1].dof);
        pr(TBL_ICT, 2, 3 * k + 4, terms[k - 1].c);
    }
    // The prefix also matches CPEQNVAL, so this shows that an equation without a constant gets no
    // such line. The second line starts at term 4 and holds one term.
    EXPECT_EQ(starting_with({"CPEQN"}), (std::vector<std::string>{
                                       "CPEQN,1,1,3,5,UX,1.00000,6,UY,-1.00000,7,UZ,0.500000",
                                       "CPEQN,1,4,1,8,TE,2.00000,",
                                   }));
    pr(TBL_ICT, 2, 3, 1.5f);
    EXPECT_EQ(starting_with({"CPEQNVAL"}), (std::vector<std::string>{"CPEQNVAL,1,1.50000"}));
}

// The constant 0.25 of the CE command ends up on the CPEQNVAL line after its terms.
TEST_F(NodalWriter, ADeckOfCouplingsTranslates) {
    deck("N,1\nN,2,1\nN,3,2\nCP,1,UX,1,2,3\nCE,1,0.25,1,UZ,1.0,3,UZ,-1.0\n");
    EXPECT_EQ(starting_with({"CPDOF", "CPEQN"}), (std::vector<std::string>{
                                                "CPDOF,1,UX,3,1,2,3,",
                                                "CPEQN,1,1,2,1,UZ,1.00000,3,UZ,-1.00000,",
                                                "CPEQNVAL,1,0.250000",
                                            }));
}

}  // namespace
}  // namespace geo
