// A record store in a temporary folder, a deck reader to fill it from deck
// text, and the analysis and writer state over it with recorded services.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "translate/deck/deck.h"
#include "translate/deck/deck_reader.h"
#include "testsupport/temp_dir.h"
#include "translate/geo/analysis.h"
#include "translate/geo/writer.h"
#include "translate/shell/model_store.h"
#include "translate/shell/store_schema.h"
#include "translate/shell/tests/store_fixture.h"

namespace geo {

class GeoFixture : public shell_test::StoreFixture {
protected:
    void SetUp() override {
        StoreFixture::SetUp();
        d.store = &store_;
        d.ts.node_limit = d.ts.element_limit = kCapacity;
        d.ui.ask_ok = [](const std::string&) { return true; };
        g.store = &store_;
        g.node_limit = kCapacity;
        g.ui.message = [this](const std::string& t) { messages.push_back(t); };
        g.ui.progress = [this](int p) { progress.push_back(p); };
    }

    void deck(const std::string& text) {
        std::istringstream in(text);
        deck::LineSource src;
        src.in = &in;
        deck::read_deck(d, src);
    }

    // Lines run after a deck, without a reset.
    void more_deck(const std::string& text) {
        std::istringstream in(text);
        deck::LineSource src;
        src.in = &in;
        deck::deck_run_file(d, src);
    }
    void deck_line(const std::string& line) { more_deck(line + "\n"); }

    void analyze() {
        geo_reset(g);
        model_analyze(g);
    }

    // Writes the command file and returns its lines after the two header lines.
    std::vector<std::string> write() {
        const std::string path = dir_.file("out.GEO");
        g.out = std::fopen(path.c_str(), "w");
        EXPECT_NE(g.out, nullptr);
        EXPECT_TRUE(geo_write_file(g));
        std::fclose(g.out);
        g.out = nullptr;
        std::vector<std::string> lines = testsupport::lines_of(testsupport::read_text(path));
        EXPECT_GE(lines.size(), 2u);
        if (lines.size() >= 2) {
            EXPECT_EQ(lines[0], "C*** Output from modconv translator Version 2.95");
            lines.erase(lines.begin(), lines.begin() + 2);
        }
        return lines;
    }
    // The lines of the written file (after the header) that begin with one of the prefixes.
    std::vector<std::string> starting_with(const std::vector<std::string>& prefixes) {
        return testsupport::lines_starting_with(write(), prefixes);
    }

    void pi(int t, std::int32_t r, int f, std::int32_t v) { shell::store_put_int(store_, t, r, f, v); }
    void pr(int t, std::int32_t r, int f, float v) { shell::store_put_real(store_, t, r, f, v); }

    deck::DeckContext d;
    GeoState g;
    std::vector<std::string> messages;
    std::vector<int> progress;
};

}  // namespace geo
