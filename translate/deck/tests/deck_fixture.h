// A record store in a temporary folder and a deck context over it, with the
// window services replaced by recorders; decks are given as text.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "translate/deck/deck.h"
#include "translate/deck/deck_reader.h"
#include "translate/shell/model_store.h"
#include "translate/shell/store_schema.h"
#include "translate/shell/tests/store_fixture.h"

namespace deck {

class DeckFixture : public shell_test::StoreFixture {
protected:
    void SetUp() override {
        StoreFixture::SetUp();
        d.store = &store_;
        d.ts.node_limit = d.ts.element_limit = kCapacity;
        d.ui.show_word = [this](const std::string& w) { shown.push_back(w); };
        d.ui.stop_box = [this](const std::string& t) { boxes.push_back(t); };
        d.ui.ask_ok = [this](const std::string& t) {
            questions.push_back(t);
            return answer_ok;
        };
        d.ui.abort = [this] { ++aborts; };
        d.ui.note = [this](const std::string& t) { notes.push_back(t); };
    }

    // Runs the text as a deck from a fresh translator state.
    void run(const std::string& text) {
        std::istringstream in(text);
        LineSource src;
        src.in = &in;
        read_deck(d, src);
        d.reading = nullptr;  // the source ends here; later notes name no line
    }
    // Runs more lines without resetting the state.
    void more(const std::string& text) {
        std::istringstream in(text);
        LineSource src;
        src.in = &in;
        deck_run_file(d, src);
        d.reading = nullptr;
    }

    bool has(int t, std::int32_t r) { return gi(t, r, 1) != 0; }
    // The records of table t that exist.
    int count(int t) {
        int c = 0;
        for (std::int32_t r = 1; r <= kCapacity; ++r) c += has(t, r) ? 1 : 0;
        return c;
    }
    // The node words of element e, as many as its record counts.
    std::vector<std::int32_t> element_nodes(std::int32_t e) {
        std::vector<std::int32_t> n;
        for (int f = 0; f < gi(shell::TBL_ELE, e, 5); ++f) n.push_back(gi(shell::TBL_ELE, e, 6 + f));
        return n;
    }

    DeckContext d;
    std::vector<std::string> shown, boxes, questions, notes;
    bool answer_ok = true;
    int aborts = 0;
};

}  // namespace deck
