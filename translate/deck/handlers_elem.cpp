// Elements: E and EN in their three line forms, EMORE, EMODIF, EDELE and the
// EBLOCK data block, on the element table. Node counts stay within the
// record's 35 node fields; numbers read from block lines are range-checked.
#include <algorithm>
#include <cctype>

#include "translate/deck/deck_reader.h"
#include "translate/deck/handlers.h"
#include "translate/deck/numtext.h"
#include "translate/deck/store_access.h"
#include "translate/shell/utility.h"

namespace deck {

using namespace shell;

bool block_line_ends_block(const std::string& line) {
    for (char c : line) {
        if (c == ' ' || c == '\t') continue;
        return std::isalpha(static_cast<unsigned char>(c)) || c == '/' || c == '*' || c == '!';
    }
    return true;
}

void block_line_skipped(DeckContext& d, const char* block, const std::string& line, const std::string& why,
                        const std::string& what) {
    std::string shown = message_quote(line);
    while (!shown.empty() && shown.front() == ' ') shown.erase(shown.begin());
    deck_note(
        d, "Line " + std::to_string(deck_line_number(d)) + ": " + block + " line " + why + "; " + what + ": " + shown);
}

void block_format_refused(DeckContext& d, const char* block, LineSource* src, bool have_format, std::string& line) {
    const std::string text = std::string(block) + " format line cannot be read:\r" + message_quote(line);
    if (!have_format || block_line_ends_block(line)) {
        if (have_format) src->push_back(std::move(line));
        deck_repeat_futile(d);
    }
    if (d.ui.stop_box) d.ui.stop_box(text);
}

// Links the real-constant set to the element type it serves, once real
// constants have been seen in the deck.
void real_set_link(DeckContext& d, std::int32_t real, std::int32_t type) {
    if (d.ts.real_constants_given == 1 && real > 0 && type != 0) {
        put_i(d, TBL_RLC, real, 1, real);
        put_i(d, TBL_RLC, real, 3, type);
    }
}

void store_element(DeckContext& d, std::int32_t e, std::int32_t type, std::int32_t mat, std::int32_t real,
                   const std::vector<std::int32_t>& nodes, std::int32_t ecs) {
    put_i(d, TBL_ELE, e, 1, e);
    // Fields 2 to 5 + n in one call: type, material, real set, node count, nodes.
    std::int32_t fields[4 + kElementNodeSlots] = {type, mat, real, static_cast<std::int32_t>(nodes.size())};
    const std::size_t n = std::min<std::size_t>(nodes.size(), kElementNodeSlots);
    std::copy(nodes.begin(), nodes.begin() + static_cast<std::ptrdiff_t>(n), fields + 4);
    shell::store_put_ints(*d.store, TBL_ELE, e, 2, 4 + static_cast<int>(n), fields);
    put_i(d, TBL_ELE, e, 41, ecs);
}

namespace {

void e_old_form(DeckContext& d, int k) {
    std::int32_t e = 0;
    const std::int64_t next = static_cast<std::int64_t>(highest(d, TBL_ELE)) + 1;
    if (k == 2) {
        if (field_get_int(d, e, static_cast<std::int32_t>(std::min<std::int64_t>(next, INT32_MAX)), 1,
                          d.ts.element_limit, 2) != 0)
            return deck_reject_command();
    } else {
        if (next > d.ts.element_limit) {
            deck_refusal_note(d, "Line " + std::to_string(deck_line_number(d)) + ": element " + std::to_string(next) +
                                     " is past the capacity of " + std::to_string(d.ts.element_limit) +
                                     " elements; the command is ignored");
            return deck_reject_command();
        }
        e = static_cast<std::int32_t>(next);
    }
    const int n = d.cmd.count() - k;
    if (n > kElementNodeSlots) {
        deck_refuse(d, "E", "an element holds at most " + std::to_string(kElementNodeSlots) + " nodes");
        return deck_reject_command();
    }
    std::vector<std::int32_t> nodes;
    bool any = false;
    for (int f = k + 1; f <= d.cmd.count(); ++f) {
        std::int32_t v = 0;
        if (field_get_int(d, v, 0, 0, d.ts.node_limit, f) != 0) return deck_reject_command();
        nodes.push_back(v);
        any = any || v != 0;
    }
    d.ts.last_element = e;
    if (!any) return;
    store_element(d, e, d.ts.current_type, d.ts.current_mat, d.ts.current_real, nodes, -1);
    real_set_link(d, d.ts.current_real, d.ts.current_type);
}

void e_tagged_form(DeckContext& d, ElementLineState& st, int element_field) {
    if (d.cmd.field(2) == "ATTR") {
        std::int32_t count = 0, mat = 0, type = 0, real = 0, e = 0;
        if (field_get_int(d, count, 0, 0, 20, 3) != 0) return deck_reject_command();
        if (field_get_int(d, mat, 0, 0, 0, 4) != 0 || field_get_int(d, type, 0, 0, 0, 5) != 0 ||
            field_get_int(d, real, 0, 0, 0, 6) != 0 || field_get_int(d, e, 0, 0, 0, element_field) != 0)
            return deck_reject_command();
        if (e < 1 || e > d.ts.element_limit) {
            field_note_outside(d, element_field, 1, d.ts.element_limit);
            return deck_reject_command();
        }
        d.ts.current_mat = mat;
        d.ts.current_type = type;
        d.ts.current_real = real;
        d.ts.last_element = e;
        put_i(d, TBL_ELE, e, 1, e);
        put_i(d, TBL_ELE, e, 2, type);
        put_i(d, TBL_ELE, e, 3, mat);
        put_i(d, TBL_ELE, e, 4, real);
        put_i(d, TBL_ELE, e, 5, count);
        real_set_link(d, real, type);
        st.node_count = count;
        st.first_expected = 1;
        st.last_expected = std::min(count, 8);
        return;
    }
    const int m = st.last_expected - st.first_expected + 1;
    if (m <= 0) return;
    std::vector<std::int32_t> nodes(static_cast<std::size_t>(m));
    for (int i = 0; i < m; ++i)
        if (field_get_int(d, nodes[static_cast<std::size_t>(i)], 0, 0, d.ts.node_limit, 3 + i) != 0)
            return deck_reject_command();
    for (int i = 0; i < m; ++i)
        put_i(d, TBL_ELE, d.ts.last_element, st.first_expected + 5 + i, nodes[static_cast<std::size_t>(i)]);
    st.first_expected = st.last_expected + 1;
    st.last_expected = std::min(st.node_count, st.last_expected + 8);
}

}  // namespace

void cmd_e(DeckContext& d, int k) {
    if (d.cmd.format_flag == 1) return e_tagged_form(d, d.r50, 7);
    if (d.cmd.format_flag == 3) return e_tagged_form(d, d.r55, 9);
    e_old_form(d, k);
}

void cmd_emore(DeckContext& d, int) {
    const std::int32_t e = d.ts.last_element;
    std::int32_t n = std::clamp(get_i(d, TBL_ELE, e, 5), 0, kElementNodeSlots);
    for (int f = 2; f <= d.cmd.count(); ++f) {
        std::int32_t v = 0;
        if (field_get_int(d, v, 0, 1, d.ts.node_limit, f) != 0) return deck_reject_command();
        if (n + 1 > kElementNodeSlots) {
            deck_refuse(d, "EMORE", "an element holds at most " + std::to_string(kElementNodeSlots) + " nodes");
            return deck_reject_command();
        }
        ++n;
        put_i(d, TBL_ELE, e, 5 + n, v);
    }
    put_i(d, TBL_ELE, e, 5, n);
}

void cmd_emodif(DeckContext& d, int) {
    if (get_i(d, TBL_RLC, d.ts.current_real, 3) != d.ts.current_type) {
        deck_refuse(d, "EMODIF",
                    "real constant set " + std::to_string(d.ts.current_real) + " is not linked to element type " +
                        std::to_string(d.ts.current_type));
        return deck_reject_command();
    }
    std::int32_t e = 0, pos = 0;
    if (field_get_int(d, e, 0, 1, highest(d, TBL_ELE), 2) != 0) return deck_reject_command();
    const std::int32_t count = std::clamp(get_i(d, TBL_ELE, e, 5), 0, kElementNodeSlots);
    if (field_get_int(d, pos, 0, 1, count, 3) != 0) return deck_reject_command();
    std::vector<std::int32_t> nodes;
    for (std::int32_t p = pos; p <= count; ++p) {
        std::int32_t v = 0;
        if (field_get_int(d, v, get_i(d, TBL_ELE, e, p + 5), 1, highest(d, TBL_NOD), 4 + (p - pos)) != 0)
            return deck_reject_command();
        nodes.push_back(v);
    }
    for (std::size_t i = 0; i < nodes.size(); ++i)
        if (nodes[i] != 0) put_i(d, TBL_ELE, e, pos + 5 + static_cast<int>(i), nodes[i]);
    put_i(d, TBL_ELE, e, 2, d.ts.current_type);
    put_i(d, TBL_ELE, e, 3, d.ts.current_mat);
    put_i(d, TBL_ELE, e, 4, d.ts.current_real);
    put_i(d, TBL_ELE, e, 41, -1);
    if (d.ts.real_constants_given == 1 && d.ts.current_real >= 1) {
        put_i(d, TBL_RLC, d.ts.current_real, 1, d.ts.current_real);
        put_i(d, TBL_RLC, d.ts.current_real, 3, d.ts.current_type);
    }
}

void cmd_edele(DeckContext& d, int) {
    std::int32_t first = 0, last = 0, inc = 0;
    std::int64_t n = 0;
    if (field_get_range(d, 0, d.ts.element_limit, first, last, inc, n) != 0) return deck_reject_command();
    for (std::int64_t i = 0; i < n; ++i) {
        const std::int64_t e = first + i * inc;
        put_i(d, TBL_ELE, static_cast<std::int32_t>(e), 1, 0);
        put_i(d, TBL_PSR, static_cast<std::int32_t>(e), 1, 0);
    }
}

// ---------------------------------------------------------------- EBLOCK

namespace {

// Reads the integer values of one line by the block's format. `present` is
// the number of fields up to the last one that is not blank.
bool read_int_line(const std::string& line, const std::vector<FormatItem>& items, std::vector<std::int64_t>& out,
                   std::size_t* present = nullptr) {
    out.clear();
    std::size_t last = 0;
    for (std::string_view f : cut_fields(line, items)) {
        std::int64_t v = 0;
        if (!fixed_int(f, v)) return false;
        out.push_back(v);
        if (f.find_first_not_of(' ') != std::string_view::npos) last = out.size();
    }
    if (present) *present = last;
    return true;
}

// One element of the block as read from its line(s).
struct BlockElement {
    std::int64_t e = 0, type = 0, mat = 0, real = 0;
    std::vector<std::int64_t> nodes;
};

}  // namespace

// Two record forms, told apart by field 3 of the command. The solid form
// (SOLID in field 3, or no field 3 as older decks write it): material, type,
// real set, five values not used, node count, one not used, element number,
// nodes (block form 18: material, type, real set, element number, four not
// used, node count, one not used, nodes). The other form (field 3 present
// and not SOLID, as written for shells, beams and other line and surface
// elements): element number, type, real set, material, element coordinate
// system, then the nodes up to the end of the line, running on to the next
// line when the line is full and field 2 asks for more nodes.
void cmd_eblock(DeckContext& d, int) {
    d.ts.last_element = 0;
    std::int32_t form = 0;
    field_get_int(d, form, 0, 0, 0, 2);
    const bool solid = d.cmd.count() < 3 || field_is(d, 3, "SOLID");
    LineSource* src = d.reading;
    std::string line;
    std::vector<FormatItem> items;
    const bool have_format = src != nullptr && src->next(line);
    bool format_ok = have_format && parse_block_format(line, items) &&
                     std::all_of(items.begin(), items.end(), [](const FormatItem& f) { return f.kind == 'i'; });
    // Values ahead of the nodes: the block form 18 has ten, every other solid
    // form eleven, the other form five.
    const std::size_t header = !solid ? 5 : form == 18 ? 10 : 11;
    if (format_ok && items.size() <= header) format_ok = false;
    if (!format_ok) return block_format_refused(d, "EBLOCK", src, have_format, line);
    const std::int32_t count = d.numoff.elem;
    std::int64_t elements_read = 0;
    std::int32_t highest_read = 0;  // a block need not be in number order
    std::vector<std::int64_t> vals, more;
    // Reads the next data line into out; false (the line handed back) at the
    // block's end or a command line, or at the end of the file.
    const auto next_data = [&](std::string& l) {
        if (!src->next(l)) return false;
        if (block_line_ends_block(l)) {
            src->push_back(l);
            return false;
        }
        return true;
    };
    // A line that cannot be read, or whose numbers the tables cannot take, is
    // told and skipped; the block goes on to its end line.
    while (next_data(line)) {
        std::size_t present = 0;
        if (!read_int_line(line, items, vals, &present)) {
            block_line_skipped(d, "EBLOCK", line, "cannot be read");
            continue;
        }
        if (vals[0] == -1) break;  // the block's own end line
        BlockElement el;
        std::int64_t nn = 0;
        if (!solid) {
            el.e = vals[0];
            el.type = vals[1];
            el.real = vals[2];
            el.mat = vals[3];
            nn = static_cast<std::int64_t>(present > header ? present - header : 0);
            if (present == items.size() && form > static_cast<std::int64_t>(items.size() - header))
                nn = std::min<std::int64_t>(form, kElementNodeSlots + 1);
        } else if (form == 18) {
            el.mat = vals[0];
            el.type = vals[1];
            el.real = vals[2];
            el.e = vals[3];
            nn = vals[8];
        } else {
            el.mat = vals[0];
            el.type = vals[1];
            el.real = vals[2];
            nn = vals[8];
            el.e = vals[10];
        }
        if (nn < 0 || nn > kElementNodeSlots) {
            block_line_skipped(d, "EBLOCK", line, "has a node count outside 0 to " + std::to_string(kElementNodeSlots));
            continue;
        }
        // A line must hold every value its record names: the values ahead of
        // the nodes and, in the solid form, whose record names its node
        // count, every node the count puts on the line. A line cut short is
        // not read with zeros for what it lacks.
        const std::size_t named =
            header + (solid ? std::min<std::size_t>(static_cast<std::size_t>(nn), items.size() - header) : 0);
        if (present < named) {
            block_line_skipped(d, "EBLOCK", line, "cannot be read");
            continue;
        }
        el.nodes.assign(vals.begin() + static_cast<std::ptrdiff_t>(header), vals.end());
        bool ok = true;
        while (static_cast<std::int64_t>(el.nodes.size()) < nn) {
            std::string cont;
            std::size_t got = 0;
            if (!next_data(cont)) {
                block_line_skipped(d, "EBLOCK", line, "misses the line with the rest of its nodes",
                                   "element " + std::to_string(el.e) + " skipped");
                ok = false;
                break;
            }
            const std::size_t wanted =
                std::min<std::size_t>(static_cast<std::size_t>(nn) - el.nodes.size(), items.size());
            if (!read_int_line(cont, items, more, &got) || (solid && got < wanted)) {
                block_line_skipped(d, "EBLOCK", cont, "cannot be read", "element " + std::to_string(el.e) + " skipped");
                ok = false;
                break;
            }
            if (!solid) more.resize(got);  // a short last line ends the nodes
            el.nodes.insert(el.nodes.end(), more.begin(), more.end());
            if (!solid && got < items.size()) nn = static_cast<std::int64_t>(el.nodes.size());
        }
        if (!ok) continue;
        el.nodes.resize(static_cast<std::size_t>(std::min<std::int64_t>(nn, kElementNodeSlots)));
        const auto in32 = [](std::int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; };
        bool fits = el.e >= 1 && el.e <= d.ts.element_limit && in32(el.mat) && in32(el.type) && in32(el.real);
        for (std::int64_t n : el.nodes) fits = fits && n >= 0 && n <= d.ts.node_limit;
        if (!fits) {
            block_line_skipped(d, "EBLOCK", line, "names an element or node outside the tables");
            continue;
        }
        std::vector<std::int32_t> nodes(el.nodes.begin(), el.nodes.end());
        d.ts.current_mat = static_cast<std::int32_t>(el.mat);
        d.ts.current_type = static_cast<std::int32_t>(el.type);
        d.ts.current_real = static_cast<std::int32_t>(el.real);
        store_element(d, static_cast<std::int32_t>(el.e), d.ts.current_type, d.ts.current_mat, d.ts.current_real, nodes,
                      -1);
        real_set_link(d, d.ts.current_real, d.ts.current_type);
        d.ts.last_element = static_cast<std::int32_t>(el.e);
        highest_read = std::max(highest_read, d.ts.last_element);
        ++elements_read;
    }
    // NUMOFF's element figure is a cross-check when the deck gives one: it is
    // met by the number of elements read or by the highest element number.
    if (count > 0 && elements_read != count && highest_read != count) {
        deck_warning_box(d, "Elements in NUMOFF,ELEM=" + shell::num12(count) + "\r Elements in EBLOCK=" +
                                shell::num12(elements_read));
    }
}

}  // namespace deck
