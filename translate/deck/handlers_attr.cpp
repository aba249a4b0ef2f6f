// Start state of a run, the attribute commands (CSYS, TYPE, MAT, REAL), the
// analysis type (KAN, ANTYPE), NUMOFF and the next load case (LWRITE).
#include <cstring>

#include "translate/deck/csys.h"
#include "translate/deck/deck_reader.h"
#include "translate/deck/handlers.h"
#include "translate/deck/store_access.h"

namespace deck {

using namespace shell;

// Replaces the whole translator state with a default one, carrying over two table limits and the
// real-constants flag. These must be copied out first, because the assignment to d.ts wipes them.
void deck_reset_state(DeckContext& d) {
    const std::int32_t node_limit = d.ts.node_limit, element_limit = d.ts.element_limit;
    const std::int32_t given = d.ts.real_constants_given;  // cleared by the unit setup, not here
    d.ts = TranslatorState{};
    d.ts.node_limit = node_limit;
    d.ts.element_limit = element_limit;
    d.ts.real_constants_given = given;
    // These members lie outside d.ts, so the fresh TranslatorState does not reach them and each
    // needs its own reset.
    d.r50 = ElementLineState{};
    d.r55 = ElementLineState{};
    d.asked.clear();
    d.asked_names.clear();
    csys_clear_cache(d);
    put_i(d, TBL_CSY, 1, 1, 1);
    put_i(d, TBL_CSY, 1, 2, -3);
    put_i(d, TBL_CSY, 2, 1, 2);
    put_i(d, TBL_CSY, 2, 2, -2);
}

// Kind 1 takes its own path because a system must exist before it can be made active. The other
// kinds share one unchecked read and are stored even if nothing is defined under that number yet.
void cmd_attribute(DeckContext& d, int kind) {
    std::int32_t v = 0;
    if (kind == 1) {
        // A system number outside the coordinate-system table is refused.
        if (field_get_int(d, v, 0, 0, d.ts.csys_limit, 2) != 0 || v < 0) return deck_reject_command();
        // Only a defined system can become active: points given in any other
        // would have no meaning.
        if (csys_kind(d, v) == 0) {
            deck_refuse(d, "CSYS," + std::to_string(v), "coordinate system " + std::to_string(v) + " is not defined");
            return deck_reject_command();
        }
        // CP, CPNGEN and CE copy this value into the records they write, so a later CSYS does not
        // alter sets and equations already stored.
        d.ts.current_csys = v;
        return;
    }
    if (field_get_int(d, v, 0, 0, 0, 2) != 0) return deck_reject_command();
    if (kind == 2)
        d.ts.current_type = v;
    else if (kind == 3)
        d.ts.current_mat = v;
    else if (kind == 4) {
        // The current type is written into the real set's record at this moment. TYPE,2 followed
        // by REAL,5 puts 2 in field 3 of record 5, and a TYPE,3 after that leaves it there. Number
        // 0 has no record to link.
        d.ts.current_real = v;
        if (v != 0) put_i(d, TBL_RLC, v, 3, d.ts.current_type);
    }
}

// Shares master record 5, field 7 with cmd_antype, so whichever of the two comes last decides the
// analysis type.
void cmd_kan(DeckContext& d, int) {
    std::int32_t v = 0;
    if (field_get_int(d, v, 0, 0, 0, 2) != 0) return deck_reject_command();
    put_i(d, TBL_MAS, 5, 7, v);
}

// A word matches on its first len characters, so longer spellings pass, while a shorter one such
// as STAT matches nothing. Whatever matches no word is read as a number and stored as it stands.
void cmd_antype(DeckContext& d, int) {
    static const struct {
        const char* word;
        std::size_t len;
        std::int32_t value;
    } kTypes[] = {{"STATIC", 6, 0}, {"BUCKLE", 6, 1}, {"MODAL", 5, 2}, {"HARMIC", 6, 3},
                  {"TRANS", 5, -1}, {"SUBSTR", 6, 7}, {"SPECTR", 6, 8}};
    const std::string& f = d.cmd.field(2);
    for (const auto& t : kTypes) {
        if (f.compare(0, t.len, t.word) == 0) {
            put_i(d, TBL_MAS, 5, 7, t.value);
            return;
        }
    }
    std::int32_t v = 0;
    if (field_get_int(d, v, 0, 0, 0, 2) != 0) return deck_reject_command();
    put_i(d, TBL_MAS, 5, 7, v);
}

// The label picks a member of NumoffCounts and its limit from the table. An unknown label or a bad
// count leaves the counts as they were, without rejecting the command.
void cmd_numoff(DeckContext& d, int) {
    struct Label {
        const char* name;
        std::int32_t NumoffCounts::*count;
        std::int32_t limit;
    };
    static const Label kLabels[] = {{"NODE", &NumoffCounts::node, kRecordCapacity},
                                    {"ELEM", &NumoffCounts::elem, kRecordCapacity},
                                    {"MAT", &NumoffCounts::mat, 20000},
                                    {"REAL", &NumoffCounts::real, 5000},
                                    {"CEQN", &NumoffCounts::ceqn, 5000},
                                    {"TYPE", &NumoffCounts::type, 5000},
                                    {"CSYS", &NumoffCounts::csys, 5000}};
    for (const Label& l : kLabels) {
        if (field_is(d, 2, l.name)) {
            std::int32_t n = 0;
            if (field_get_int(d, n, 0, 0, l.limit, 3) == 0 && n >= 0) d.numoff.*l.count = n;
            return;
        }
    }
}

// An unset counter counts as load case 1, so the first LWRITE stores 2 and the second 3.
void cmd_lwrite(DeckContext& d, int) {
    std::int32_t v = get_i(d, TBL_MAS, 3, 31);
    if (v == 0) v = 1;
    put_i(d, TBL_MAS, 3, 31, v + 1);
}

}  // namespace deck
