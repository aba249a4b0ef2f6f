// A deck meshed by AMESH gives the same command file as the deck that lists
// the same nodes and elements with N and E.
#include "translate/geo/tests/geo_fixture.h"

namespace geo {
namespace {
using namespace shell;

class MeshedDeck : public GeoFixture {
protected:
    std::vector<std::string> translate(const std::string& text) {
        deck(text);
        analyze();
        return write();
    }
    // A second, empty store for the next deck.
    void new_store() {
        shell::model_store_create(second_, dir_.file("u%"), kCapacity);
        d.store = &second_;
        g.store = &second_;
        second_open_ = true;
    }
    void TearDown() override {
        if (second_open_) {
            shell::store_shut(second_);
        }
        GeoFixture::TearDown();
    }
    shell::ModelStore second_;
    bool second_open_ = false;
};

TEST_F(MeshedDeck, CommandFileEqualsTheExplicitDeck) {
    // 4 by 3 nodes on a 7 by 2 rectangle; the bottom graded 1:2:4 from K1, the
    // top (run from K3) 4:2:1, so the columns lie at x = 0, 1, 3, 7 in every row.
    const std::vector<std::string> meshed = translate(
        "ET,1,42\nMAT,2\nK,1\nK,2,7\nK,3,7,2\nK,4,0,2\nL,1,2,3,4\nL,3,4,3,0.25\n"
        "CESIZE,3,2\nA,1,2,3,4\nAMESH,1\n");
    EXPECT_EQ(gi(TBL_ARE, 1, 1), 1);
    new_store();
    std::string text = "ET,1,42\nMAT,2\n";
    const int x[] = {0, 1, 3, 7};
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 4; ++i)
            text += "N," + std::to_string(1 + i + 4 * j) + "," + std::to_string(x[i]) + "," + std::to_string(j) + "\n";
    for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 3; ++i) {
            const int a = 1 + i + 4 * j;
            text += "E," + std::to_string(a) + "," + std::to_string(a + 1) + "," + std::to_string(a + 5) + "," +
                    std::to_string(a + 4) + "\n";
        }
    const std::vector<std::string> explicit_deck = translate(text);
    ASSERT_EQ(meshed.size(), explicit_deck.size());
    for (std::size_t l = 0; l < meshed.size(); ++l) EXPECT_EQ(meshed[l], explicit_deck[l]) << "line " << l + 3;
    EXPECT_EQ(meshed[1], "ND,1,0.00000,0.00000,0.00000");
    EXPECT_EQ(meshed.size(), 12u + 6u + 7u);
}

}  // namespace
}  // namespace geo
