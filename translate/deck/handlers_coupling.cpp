// Coupled sets (CP, CPNGEN, CPLGEN, CPSGEN, CPDELE) and constraint equations
// (CE, CEDELE, CECMOD) in the coupling table: set n in record 2n - 1, equation
// n in record 2n; the highest numbers in use are master record 4, fields 6 and
// 7. A command that would not fit its record or the table is refused with a
// note before anything is written.
#include <algorithm>
#include <string>
#include <vector>

#include "translate/deck/deck_reader.h"
#include "translate/deck/handlers.h"
#include "translate/deck/store_access.h"

namespace deck {

using namespace shell;

namespace {

// Sets and equations share one table by interleaving: number 1 uses records 1 and 2, number 2500
// uses records 4999 and 5000. Raising this limit therefore needs two more records for each added
// number.
constexpr std::int32_t kCouplingNumbers = 2500;  // sets and equations: 1..2500
constexpr int kSetNodes = 91;                    // fields 6..96
constexpr int kEquationTerms = 10;               // fields 5..34, clear of field 35

// Coupled-set record fields.
constexpr int kSetNumber = 2, kSetDof = 3, kSetCsys = 4, kSetCount = 5, kSetFirstNode = 6;
// Constraint-equation record fields.
constexpr int kEqNumber = 2, kEqConstant = 3, kEqCount = 4, kEqCsys = 35;
// First field of term k, counted from 1; the label and the coefficient follow it. Term 1 takes
// fields 5 to 7 and term 10 fields 32 to 34. An eleventh would start at field 35 and overwrite the
// equation's coordinate system.
int term_node_field(int k) { return 3 * k + 2; }

// Master record 4: highest set and highest equation in use.
constexpr std::int32_t kCounterRecord = 4;
constexpr int kHighestSet = 6, kHighestEquation = 7;

std::int32_t set_record(std::int32_t n) { return 2 * n - 1; }
std::int32_t equation_record(std::int32_t n) { return 2 * n; }

std::int32_t highest_set(DeckContext& d) { return get_i(d, TBL_MAS, kCounterRecord, kHighestSet); }
std::int32_t highest_equation(DeckContext& d) { return get_i(d, TBL_MAS, kCounterRecord, kHighestEquation); }
// The highest number is kept both in the master record and in d.ts. Changing it through this
// setter keeps the two equal; the same holds for equations below.
void set_highest_set(DeckContext& d, std::int32_t n) {
    put_i(d, TBL_MAS, kCounterRecord, kHighestSet, n);
    d.ts.highest_cp_set = n;
}
void set_highest_equation(DeckContext& d, std::int32_t n) {
    put_i(d, TBL_MAS, kCounterRecord, kHighestEquation, n);
    d.ts.highest_ce = n;
}

std::string numbers_text() { return "set and equation numbers run from 1 to " + std::to_string(kCouplingNumbers); }

// A set or equation number (default: one above the highest in use); refused
// with a note outside the table.
bool read_number(DeckContext& d, const std::string& command, int k, std::int32_t highest_in_use, std::int32_t& n) {
    // The sum is formed in 64 bits and then capped, because the stored highest number could be
    // INT32_MAX and adding 1 would overflow.
    const std::int64_t next = static_cast<std::int64_t>(highest_in_use) + 1;
    if (field_probe_int(d, n, static_cast<std::int32_t>(std::min<std::int64_t>(next, INT32_MAX)), 1, kCouplingNumbers,
                        k) != 0) {
        deck_refuse(d, command, numbers_text());
        return false;
    }
    return true;
}

// Nodes of a set as stored (none for a deleted set).
std::vector<std::int32_t> set_nodes(DeckContext& d, std::int32_t n) {
    const std::int32_t r = set_record(n);
    std::vector<std::int32_t> nodes;
    // Deleting a set clears only its number field. The old count and nodes are still in the
    // record, so this test must come before they are read.
    if (get_i(d, TBL_ICT, r, kSetNumber) == 0) return nodes;
    // The clamp keeps a count outside 0 to 91 from leading the loop past field 96.
    const int m = std::clamp(get_i(d, TBL_ICT, r, kSetCount), 0, kSetNodes);
    for (int i = 0; i < m; ++i) nodes.push_back(get_i(d, TBL_ICT, r, kSetFirstNode + i));
    return nodes;
}

// Overwrites the set completely as far as readers can tell: nodes left from a longer earlier list
// stay in the record, but the new count hides them. It does not check the size, so callers must
// pass no more than 91 nodes. The highest number is only ever raised here; lowering it is left to
// cmd_cpdele.
void write_set(DeckContext& d, std::int32_t n, int dof, std::int32_t csys, const std::vector<std::int32_t>& nodes) {
    const std::int32_t r = set_record(n);
    put_i(d, TBL_ICT, r, 1, r);
    put_i(d, TBL_ICT, r, kSetNumber, n);
    put_i(d, TBL_ICT, r, kSetDof, dof);
    put_i(d, TBL_ICT, r, kSetCsys, csys);
    for (std::size_t i = 0; i < nodes.size(); ++i) put_i(d, TBL_ICT, r, kSetFirstNode + static_cast<int>(i), nodes[i]);
    put_i(d, TBL_ICT, r, kSetCount, static_cast<std::int32_t>(nodes.size()));
    if (n > highest_set(d)) set_highest_set(d, n);
}

// `fixed` when no repetition of the command can change the count.
bool fits_set(DeckContext& d, const std::string& command, std::size_t count, bool fixed = false) {
    if (count <= static_cast<std::size_t>(kSetNodes)) return true;
    deck_refuse(d, command, "a coupled set holds at most " + std::to_string(kSetNodes) + " nodes");
    if (fixed) deck_repeat_futile(d);
    return false;
}

// A delete range of set or equation numbers: first (field 2, default 1),
// last (field 3, default first, not below first), step (field 4, default 1).
bool read_delete_range(DeckContext& d, std::int32_t& first, std::int32_t& last, std::int32_t& step) {
    // The first number must be read before the last, since it serves as both default and lower
    // bound there. Fields 3, 9, 3 select numbers 3, 6 and 9, while a lone 5 selects just 5.
    if (field_get_int(d, first, 1, 1, kCouplingNumbers, 2) != 0) return false;
    if (field_get_int(d, last, first, first, kCouplingNumbers, 3) != 0) return false;
    return field_get_int(d, step, 1, 1, kCouplingNumbers, 4) == 0;
}

}  // namespace

// Extends a set instead of replacing it: the stored nodes are fetched, those of the line are
// appended, and the whole set is written back with the line's label and the active system. If set
// 3 holds 10 and 11 and the line gives 12, it ends with 10, 11, 12. Duplicates are not filtered
// out. Writing waits until every field has been read, so a refused line leaves the set unchanged.
void cmd_cp(DeckContext& d, int) {
    // With format_flag 1 everything sits one field further on: the number in field 3, the label in
    // 4 and nodes from 5, instead of 2, 3 and 4.
    const int s = d.cmd.format_flag == 1 ? 1 : 0;
    std::int32_t n = 0;
    int dof = 0;
    if (!read_number(d, "CP", s + 2, highest_set(d), n)) return deck_reject_command();
    if (field_dof_code(d, s + 3, dof) != 0) return deck_reject_command();
    std::vector<std::int32_t> nodes = set_nodes(d, n);
    for (int k = s + 4; k <= d.cmd.count(); ++k) {
        std::int32_t node = 0;
        if (field_get_int(d, node, 0, 1, d.ts.node_limit, k) != 0) return deck_reject_command();
        nodes.push_back(node);
    }
    // Without nodes the line gives an existing set its new label (and the
    // active system); a set without nodes is never made.
    if (nodes.empty()) {
        deck_refuse(d, "CP", "set " + std::to_string(n) + " has no nodes and the line gives none");
        return deck_reject_command();
    }
    // The line's own nodes are as many in every repetition; too many of them
    // would be refused by all.
    const bool line_too_long = d.cmd.count() - (s + 3) > kSetNodes;
    // The limit applies to stored and new nodes together. With 60 stored, a line of 40 is refused
    // at 100, yet a repetition naming another set could still fit, so only an overlong line itself
    // counts as fixed.
    if (!fits_set(d, "CP", nodes.size(), line_too_long)) return deck_reject_command();
    write_set(d, n, dof, d.ts.current_csys, nodes);
    d.ts.last_cp_set = n;
}

// Builds the node list from a range and, unlike cmd_cp, does not fetch the stored nodes first, so
// an existing set of that number loses its old ones.
void cmd_cpngen(DeckContext& d, int) {
    std::int32_t n = 0, first = 0, last = 0, step = 0;
    int dof = 0;
    if (!read_number(d, "CPNGEN", 2, highest_set(d), n)) return deck_reject_command();
    if (field_dof_code(d, 3, dof) != 0) return deck_reject_command();
    if (field_get_int(d, first, 0, 1, d.ts.node_limit, 4) != 0) return deck_reject_command();
    // The default range is a pair of neighbouring nodes. At the last node of the table there is no
    // neighbour, and the range shrinks to that one node.
    const std::int32_t last_default = first < d.ts.node_limit ? first + 1 : first;
    if (field_get_int(d, last, last_default, 1, d.ts.node_limit, 5) != 0) return deck_reject_command();
    if (field_get_int(d, step, 1, 0, 0, 6) != 0 || step <= 0 || last < first) return deck_reject_command();
    // A last node that the step does not hit is left out: 10 to 20 by 4 gives 10 / 4 + 1 = 3
    // nodes, namely 10, 14 and 18. The count is tested before the list is built, so a huge range
    // costs no memory.
    const std::int64_t count = (static_cast<std::int64_t>(last) - first) / step + 1;
    if (!fits_set(d, "CPNGEN", static_cast<std::size_t>(count))) return deck_reject_command();
    std::vector<std::int32_t> nodes;
    for (std::int64_t i = 0; i < count; ++i) nodes.push_back(static_cast<std::int32_t>(first + i * step));
    write_set(d, n, dof, d.ts.current_csys, nodes);
    d.ts.last_cp_set = n;
}

// Makes one new set for each label from field 3 on, with the nodes and coordinate system of the
// source set. The new sets are numbered upwards from the highest in use, not from the source.
void cmd_cplgen(DeckContext& d, int) {
    const std::int32_t highest = highest_set(d);
    std::int32_t source = 0;
    if (highest < 1) {
        deck_refuse(d, "CPLGEN", "no coupled set is defined");
        return deck_reject_command();
    }
    if (field_get_int(d, source, 0, 1, highest, 2) != 0) return deck_reject_command();
    const std::int32_t r = set_record(source);
    if (get_i(d, TBL_ICT, r, kSetNumber) == 0) {
        deck_refuse(d, "CPLGEN", "set " + std::to_string(source) + " is not defined");
        return deck_reject_command();
    }
    // Room is checked for all the label fields at once, before the first set is written. With
    // highest set 5 and two labels, the new sets are 6 and 7.
    const std::int64_t wanted = d.cmd.count() - 2;
    if (static_cast<std::int64_t>(highest) + wanted > kCouplingNumbers) {
        deck_refuse(d, "CPLGEN", numbers_text());
        return deck_reject_command();
    }
    const std::vector<std::int32_t> nodes = set_nodes(d, source);
    // The copies keep the system stored with the source; the currently active one plays no part.
    const std::int32_t csys = get_i(d, TBL_ICT, r, kSetCsys);
    std::int32_t next = highest;
    for (int k = 3; k <= d.cmd.count(); ++k) {
        int dof = 0;
        if (field_probe_dof_code(d, k, dof) != 0) break;  // the sets made so far stay
        // The number advances only after its label has been read, so stopping at a bad label
        // leaves no gap in the numbering.
        write_set(d, ++next, dof, csys, nodes);
    }
}

// Copies a range of sets several times, moving the nodes by node_inc for each copy. It first
// checks the numbers and the nodes, then makes a second pass that writes.
void cmd_cpsgen(DeckContext& d, int) {
    std::int32_t copies = 0, node_inc = 0, first = 0, last = 0, step = 0;
    if (field_get_int(d, copies, 1, 1, kCouplingNumbers, 2) != 0) return deck_reject_command();
    if (field_get_int(d, node_inc, 1, 0, 0, 3) != 0) return deck_reject_command();
    if (field_get_int(d, first, 1, 1, kCouplingNumbers, 4) != 0) return deck_reject_command();
    if (field_get_int(d, last, first, first, kCouplingNumbers, 5) != 0) return deck_reject_command();
    if (field_get_int(d, step, 1, 0, 0, 6) != 0 || step <= 0) return deck_reject_command();
    // Taken once and kept, because write_set raises the highest number during the copying while
    // the numbering below must start from the original value.
    const std::int32_t h = highest_set(d);
    // Counts the source numbers in the range, whether or not a set exists under each. Sets 1 to 3
    // copied twice from a highest of 3 need numbers up to 3 + 2 * 3 = 9.
    const std::int64_t p = (static_cast<std::int64_t>(last) - first) / step + 1;
    if (h + copies * p > kCouplingNumbers) {
        deck_refuse(d, "CPSGEN", numbers_text());
        return deck_reject_command();
    }
    // Every copied node must land in the node table.
    for (std::int64_t k = 0; k < p; ++k)
        for (std::int32_t node : set_nodes(d, static_cast<std::int32_t>(first + k * step)))
            for (std::int64_t c : {std::int64_t{1}, static_cast<std::int64_t>(copies)}) {
                // The shift grows evenly with the copy number, so if the first and the last copy
                // lie inside the table, those between do too. Node 100 with increment -60 and two
                // copies gives 40 and then -20, which refuses the command.
                const std::int64_t moved = node + c * node_inc;
                if (moved < 1 || moved > d.ts.node_limit) {
                    deck_refuse(d, "CPSGEN", "node " + std::to_string(moved) + " lies outside the node table");
                    return deck_reject_command();
                }
            }
    for (std::int64_t k = 1; k <= p; ++k) {
        const auto src = static_cast<std::int32_t>(first + (k - 1) * step);
        const std::int32_t r = set_record(src);
        // A missing source is skipped but keeps its place in the numbering. In the case of sets 1
        // to 3 above, a deleted set 2 leaves numbers 5 and 8 unused.
        if (get_i(d, TBL_ICT, r, kSetNumber) == 0) continue;
        const std::vector<std::int32_t> nodes = set_nodes(d, src);
        const int dof = get_i(d, TBL_ICT, r, kSetDof);
        const std::int32_t csys = get_i(d, TBL_ICT, r, kSetCsys);
        for (std::int64_t c = 1; c <= copies; ++c) {
            std::vector<std::int32_t> moved = nodes;
            for (std::int32_t& node : moved) node = static_cast<std::int32_t>(node + c * node_inc);
            // Each round of copies fills its own block of p numbers, in source order. With h = 3
            // and p = 3, the second source's second copy becomes set 3 + 2 + 3 = 8.
            write_set(d, static_cast<std::int32_t>(h + k + (c - 1) * p), dof, csys, moved);
        }
    }
}

// Marks sets as deleted by zeroing their number field, then searches downwards for the highest one
// left. With sets 3 and 5 in use, deleting 5 brings the highest back to 3, so the next CP without
// a number makes set 4. If none remains, the highest becomes 0.
void cmd_cpdele(DeckContext& d, int) {
    std::int32_t first = 0, last = 0, step = 0;
    if (!read_delete_range(d, first, last, step)) return deck_reject_command();
    for (std::int64_t n = first; n <= last; n += step)
        put_i(d, TBL_ICT, set_record(static_cast<std::int32_t>(n)), kSetNumber, 0);
    // No set lies above the highest one: the look for the new highest starts
    // there, not at the last number.
    std::int32_t highest = 0;
    for (std::int32_t n = std::min(highest_set(d), kCouplingNumbers); n >= 1 && highest == 0; --n)
        if (get_i(d, TBL_ICT, set_record(n), kSetNumber) != 0) highest = n;
    set_highest_set(d, highest);
}

// Handles four layouts of the command, then reads and checks everything before touching the
// record. Terms are added to those the equation already has, even when the line also gives the
// number and constant anew.
void cmd_ce(DeckContext& d, int) {
    enum class Form { OneLine, Definition, Terms, Both };
    Form form = Form::OneLine;
    if (d.cmd.format_flag == 1) {
        if (field_is(d, 2, "DEFI"))
            form = Form::Definition;
        else if (field_is(d, 2, "NODE"))
            form = Form::Terms;
        else
            form = Form::Both;
    }
    const bool defines = form != Form::Terms;
    const bool has_terms = form != Form::Definition;
    // The one-line form has number, constant and terms from fields 2, 3 and 4. With format_flag 1
    // the number and constant move to 4 and 5; terms start at 6, or at 3 on a NODE line, which
    // carries no number.
    const int def_field = form == Form::OneLine ? 2 : 4;
    const int first_term = form == Form::OneLine ? 4 : form == Form::Terms ? 3 : 6;

    // A term line belongs to the equation written last, so this value stands unless the line
    // defines a number of its own.
    std::int32_t n = d.ts.last_ce;
    float constant = 0.0f;
    if (defines) {
        if (!read_number(d, "CE", def_field, highest_equation(d), n)) return deck_reject_command();
        if (field_get_real(d, constant, 0.0f, 0.0f, 0.0f, def_field + 1) != 0) return deck_reject_command();
    } else if (n == 0) {
        deck_refuse(d, "CE", "a term line comes before any equation is defined");
        return deck_reject_command();
    }
    struct Term {
        std::int32_t node;
        int dof;
        float coefficient;
    };
    std::vector<Term> terms;
    if (has_terms) {
        // Only full triples count; one or two fields left at the end are ignored. With terms from
        // field 4, both 9 and 10 fields give two terms. The lower bound of 0 covers a line that
        // ends before its first term.
        const int count = std::max(0, (d.cmd.count() - first_term + 1) / 3);
        for (int j = 0; j < count; ++j) {
            const int k = first_term + 3 * j;
            Term t{0, 0, 0.0f};
            // Node 0 has to pass this read because it marks a blank term, so the table range is
            // tested separately below. Blank terms take no place among the ten.
            if (field_get_int(d, t.node, 0, 0, 0, k) != 0) return deck_reject_command();
            if (t.node == 0) continue;  // a blank term
            if (t.node < 1 || t.node > d.ts.node_limit) {
                deck_refuse(d, "CE", "node " + std::to_string(t.node) + " lies outside the node table");
                return deck_reject_command();
            }
            if (field_probe_dof_code(d, k + 1, t.dof) != 0) {
                deck_refuse(d, "CE",
                            "label " + message_quote(d.cmd.field(k + 1)) + " of node " + std::to_string(t.node) + " is not known");
                return deck_reject_command();
            }
            if (field_get_real(d, t.coefficient, 0.0f, 0.0f, 0.0f, k + 2) != 0) return deck_reject_command();
            terms.push_back(t);
        }
    }
    const std::int32_t r = equation_record(n);
    // A deleted equation still holds its old count, which must not be taken for live terms; it
    // therefore starts from 0. With 8 terms stored, 3 more make 11 and the line is refused.
    const int had =
        get_i(d, TBL_ICT, r, kEqNumber) == 0 ? 0 : std::clamp(get_i(d, TBL_ICT, r, kEqCount), 0, kEquationTerms);
    if (had + static_cast<int>(terms.size()) > kEquationTerms) {
        deck_refuse(
            d, "CE",
            "equation " + std::to_string(n) + " would have more than " + std::to_string(kEquationTerms) + " terms");
        return deck_reject_command();
    }
    put_i(d, TBL_ICT, r, 1, r);
    // This must happen before the number is written, as afterwards a new equation looks like an
    // existing one. A definition line returns without storing a count, so without this reset the
    // terms of a deleted equation would come back to life.
    if (get_i(d, TBL_ICT, r, kEqNumber) == 0) put_i(d, TBL_ICT, r, kEqCount, 0);
    put_i(d, TBL_ICT, r, kEqNumber, n);
    d.ts.last_ce = n;
    if (n > highest_equation(d)) set_highest_equation(d, n);
    // A term line carries no constant, and the one stored by the defining line must survive it.
    if (defines) put_r(d, TBL_ICT, r, kEqConstant, constant);
    if (!has_terms) return;
    for (std::size_t j = 0; j < terms.size(); ++j) {
        // New terms go behind the stored ones: with two present, the first new one is term 3, in
        // fields 11 to 13.
        const int k = had + static_cast<int>(j) + 1;
        put_i(d, TBL_ICT, r, term_node_field(k), terms[j].node);
        put_i(d, TBL_ICT, r, term_node_field(k) + 1, terms[j].dof);
        put_r(d, TBL_ICT, r, term_node_field(k) + 2, terms[j].coefficient);
    }
    put_i(d, TBL_ICT, r, kEqCount, had + static_cast<std::int32_t>(terms.size()));
    // Reached only by lines that carry terms. The equation thus takes the system active at its
    // latest such line, and a pure definition line leaves this field alone.
    put_i(d, TBL_ICT, r, kEqCsys, d.ts.current_csys);
}

// Works like cmd_cpdele, on the even records. Constant, count and terms remain in the record, and
// cmd_ce drops the old count when the number is used again.
void cmd_cedele(DeckContext& d, int) {
    std::int32_t first = 0, last = 0, step = 0;
    if (!read_delete_range(d, first, last, step)) return deck_reject_command();
    for (std::int64_t n = first; n <= last; n += step)
        put_i(d, TBL_ICT, equation_record(static_cast<std::int32_t>(n)), kEqNumber, 0);
    std::int32_t highest = 0;
    // The search covers all equation numbers from the top, so its result does not depend on the
    // stored highest number.
    for (std::int32_t n = kCouplingNumbers; n >= 1 && highest == 0; --n)
        if (get_i(d, TBL_ICT, equation_record(n), kEqNumber) != 0) highest = n;
    set_highest_equation(d, highest);
}

void cmd_cecmod(DeckContext& d, int) {
    float constant = 0.0f;
    std::int32_t n = 0;
    // Zero is also what a blank field yields, so it is taken as no constant given. An equation's
    // constant can therefore not be set to zero with this command.
    if (field_get_real(d, constant, 0.0f, 0.0f, 0.0f, 3) != 0 || constant == 0.0f) return deck_reject_command();
    if (field_get_int(d, n, 0, 1, kCouplingNumbers, 2) != 0) return deck_reject_command();
    // Only an equation that exists takes a new constant.
    if (get_i(d, TBL_ICT, equation_record(n), kEqNumber) == 0) {
        deck_refuse(d, "CECMOD", "equation " + std::to_string(n) + " is not defined");
        return deck_reject_command();
    }
    // Only the constant changes; the terms, their count and the stored system stay, and the
    // equation that later term lines extend remains the same.
    put_r(d, TBL_ICT, equation_record(n), kEqConstant, constant);
}

}  // namespace deck
