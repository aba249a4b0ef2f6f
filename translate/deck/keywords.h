// The keyword table of the deck reader: for each first letter an ordered list
// of command words with their handler (or none: recognised and passed over)
// and the companion flag that makes the dispatch skip the handler.
#pragma once

#include <string>

#include "translate/deck/deck_state.h"

namespace deck {

enum class Skip { None, Element, Node, LoadStep, Material };

using Handler = void (*)(DeckContext&, int arg);

struct KeywordEntry {
    const char* word;
    int prefix;       // 0: whole word; else the number of leading characters compared
    Handler handler;  // nullptr: passed over
    int arg;
    Skip skip;
    const char* handler_name;  // for the reader's own checks and tests
};

// The first entry of the word's letter that matches it; nullptr when no entry does.
const KeywordEntry* deck_find_keyword(const std::string& word);
// Runs the handler of the current command word (d.cmd) once, unless its
// companion flag is set. Returns the entry that matched (nullptr: none).
const KeywordEntry* deck_dispatch(DeckContext& d);

}  // namespace deck
