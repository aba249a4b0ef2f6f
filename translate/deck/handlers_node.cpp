// Nodes: N, NBLOCK, NDELE, node access and field-range transfers by field
// kind. Points are stored in global Cartesian coordinates; a point given in a
// system that is not defined is taken as read, as global coordinates, and the
// line is told so: a node that elements name is never lost. Node numbers read
// from block lines are checked against the capacity.
#include <algorithm>
#include <bit>
#include <cmath>

#include "translate/deck/csys.h"
#include "translate/deck/deck_reader.h"
#include "translate/deck/handlers.h"
#include "translate/deck/numtext.h"
#include "translate/deck/store_access.h"
#include "translate/shell/utility.h"

namespace deck {

using namespace shell;

// ---------------------------------------------------------------- node access

int node_get(DeckContext& d, std::int32_t node, float point[3], std::int32_t& system) {
    point[0] = point[1] = point[2] = 0.0f;
    if (!present(d, TBL_NOD, node)) return 1;
    rec_read_fields(d, TBL_NOD, node, 2, 5);
    for (int i = 0; i < 3; ++i) point[i] = static_cast<float>(d.record_buffer[2 + i]);
    system = static_cast<std::int32_t>(d.record_buffer[5]);
    return 0;
}

bool node_put(DeckContext& d, std::int32_t node, const float point[3], std::int32_t system) {
    if (node < 1 || node > d.ts.node_limit) return false;
    float p[3] = {point[0], point[1], point[2]};
    // A point of a system that is not defined stays as given: global.
    csys_to_global(d, system, p);
    put_i(d, TBL_NOD, node, 1, node);
    // Fields 2-4 and 6-8 the point, field 5 the system 0: one call.
    const std::int32_t fields[7] = {
        std::bit_cast<std::int32_t>(p[0]), std::bit_cast<std::int32_t>(p[1]), std::bit_cast<std::int32_t>(p[2]), 0,
        std::bit_cast<std::int32_t>(p[0]), std::bit_cast<std::int32_t>(p[1]), std::bit_cast<std::int32_t>(p[2])};
    shell::store_put_ints(*d.store, TBL_NOD, node, 2, 7, fields);
    return true;
}

namespace {

enum class Kind { None, Int, Real };

// Which fields of a record a transfer moves, and as what. The range asked is
// narrowed to the fields the table's kinds cover.
Kind field_kind(int table, std::int32_t record, int f) {
    switch (table) {
    case TBL_NOD: return f < 1 || f > 32 ? Kind::None : (f == 1 || f == 5) ? Kind::Int : Kind::Real;
    case TBL_ELE: return f < 1 || f > 96 ? Kind::None : Kind::Int;
    case TBL_EGR: return f == 2 ? Kind::Int : Kind::None;
    case TBL_MAS:
        if (record == 4) return f == 1 || f == 2 ? Kind::Int : Kind::None;
        if (record == 40) return f < 1 || f > 16 ? Kind::None : f <= 3 ? Kind::Real : Kind::Int;
        return Kind::None;
    case TBL_MSH:
        if (f < 1 || f > 21) return Kind::None;
        return f == 5 || f == 11 || f == 12 || f == 13 || f == 21 ? Kind::Real : Kind::Int;
    case TBL_LIN: return f < 1 || f > 22 ? Kind::None : f <= 10 ? Kind::Int : Kind::Real;
    case TBL_ARE: return f < 1 || f > 58 ? Kind::None : f <= 10 ? Kind::Int : Kind::Real;
    case TBL_VOL: return f < 1 || f > 10 ? Kind::None : Kind::Int;
    default: return Kind::None;
    }
}

// The fields a transfer moves: the element-type table always gives field 2 and
// master record 4 always moves fields 1 and 2, whatever range is asked.
void transfer_range(int table, std::int32_t record, int& first, int& last) {
    if (table == TBL_EGR)
        first = last = 2;
    else if (table == TBL_MAS && record == 4) {
        first = 1;
        last = 2;
    }
    first = std::max(first, 1);
    last = std::min(last, 96);
}

std::int32_t buffer_to_int(double v) {
    if (!(v == v)) return 0;
    return static_cast<std::int32_t>(std::clamp(std::trunc(v), -2147483648.0, 2147483647.0));
}

}  // namespace

void rec_read_fields(DeckContext& d, int table, std::int32_t record, int first, int last) {
    transfer_range(table, record, first, last);
    for (int f = first; f <= last; ++f) {
        const Kind k = field_kind(table, record, f);
        if (k == Kind::Int)
            d.record_buffer[f] = get_i(d, table, record, f);
        else if (k == Kind::Real)
            d.record_buffer[f] = get_r(d, table, record, f);
    }
}

void rec_write_fields(DeckContext& d, int table, std::int32_t record, int first, int last) {
    if (table == TBL_EGR) return;  // read only
    transfer_range(table, record, first, last);
    for (int f = first; f <= last; ++f) {
        const Kind k = field_kind(table, record, f);
        if (k == Kind::Int)
            put_i(d, table, record, f, buffer_to_int(d.record_buffer[f]));
        else if (k == Kind::Real)
            put_r(d, table, record, f, static_cast<float>(d.record_buffer[f]));
    }
}

// ---------------------------------------------------------------- commands

namespace {

// A node given in the active coordinate system on deck line `line` (taken as
// global, with a note, when that system is not defined).
bool store_node(DeckContext& d, std::int32_t node, const float p[3], std::int64_t line) {
    return node_put(d, node, p, csys_or_global(d, d.ts.current_csys, line));
}

}  // namespace

void cmd_n(DeckContext& d, int) {
    const int tag = d.cmd.format_flag;
    std::int32_t node = 0;
    const int node_field = tag == 0 ? 2 : 3;
    if (field_get_int(d, node, 0, 0, 0, node_field) != 0) return deck_reject_command();
    if (node > d.ts.node_limit) {
        // A repeat or a generator that runs past the table: said, not lost silently.
        deck_refusal_note(d, "Line " + std::to_string(deck_line_number(d)) + ": node " + std::to_string(node) +
                                 " is past the capacity of " + std::to_string(d.ts.node_limit) +
                                 " nodes; the command is ignored");
        return deck_reject_command();
    }
    if (node < 1) {
        // N,R5.3,LOC,-1 ends a node block: nothing to store and nothing to tell.
        if (tag == 0 || node != -1) field_note_outside(d, node_field, 1, d.ts.node_limit);
        return deck_reject_command();
    }
    const bool angle = tag != 0 && d.cmd.field(2) == "ANG";
    int first = 3;
    if (tag != 0) first = angle || d.cmd.field(4).find('.') != std::string::npos ? 4 : 4 + tag;
    float p[3];
    for (int i = 0; i < 3; ++i)
        if (field_get_real(d, p[i], 0.0f, 0.0f, 0.0f, first + i) != 0) return deck_reject_command();
    d.ts.previous_node = d.ts.last_node;
    d.ts.last_node = node;
    if (angle) {
        put_i(d, TBL_NOD, node, 29, d.ts.circle_system);
        return;
    }
    store_node(d, node, p, deck_line_number(d));
}

void cmd_nblock(DeckContext& d, int) {
    const std::int64_t command_line = deck_line_number(d);
    LineSource* src = d.reading;
    std::string line;
    std::vector<FormatItem> items;
    const bool have_format = src != nullptr && src->next(line);
    bool format_ok = have_format && parse_block_format(line, items) && !items.empty() && items[0].kind == 'i';
    std::vector<std::size_t> coords;  // items holding x, y, z
    for (std::size_t i = 0; format_ok && i < items.size() && coords.size() < 3; ++i)
        if (items[i].kind == 'r') coords.push_back(i);
    if (coords.size() < 3) format_ok = false;
    if (!format_ok) return block_format_refused(d, "NBLOCK", src, have_format, line);
    const std::int32_t count = d.numoff.node;
    std::int64_t nodes_read = 0, highest_read = 0;
    // A line that cannot be read, or whose numbers the tables cannot take, is
    // told and skipped; the block goes on to its end line.
    while (src->next(line)) {
        if (block_line_ends_block(line)) {
            src->push_back(line);  // the end line N,R5.3,LOC,-1 or the next command
            break;
        }
        std::vector<std::string_view> f = cut_fields(line, items);
        std::int64_t node = 0;
        if (!fixed_int(f[0], node)) {
            block_line_skipped(d, "NBLOCK", line, "cannot be read");
            continue;
        }
        if (node == -1) break;  // the block's own end line
        double v[3];
        bool ok = true;
        for (int i = 0; i < 3; ++i) {
            const std::size_t c = coords[static_cast<std::size_t>(i)];
            ok = ok && fixed_real(f[c], items[c].decimals, v[i]);
        }
        if (!ok) {
            block_line_skipped(d, "NBLOCK", line, "cannot be read");
            continue;
        }
        if (node < 1 || node > d.ts.node_limit) {
            block_line_skipped(d, "NBLOCK", line, "names a node outside 1 to " + std::to_string(d.ts.node_limit));
            continue;
        }
        // Coordinates are single precision: a value beyond it is refused as N
        // refuses it, never stored as an infinity.
        float p[3] = {static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2])};
        if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) {
            block_line_skipped(d, "NBLOCK", line, "has a coordinate out of range");
            continue;
        }
        store_node(d, static_cast<std::int32_t>(node), p, command_line);
        d.ts.last_node = d.ts.previous_node = static_cast<std::int32_t>(node);
        ++nodes_read;
        highest_read = std::max(highest_read, node);
    }
    // NUMOFF's node figure is a cross-check when the deck gives one: it is
    // met by the number of nodes read or by the highest node number.
    if (count > 0 && nodes_read != count && highest_read != count) {
        deck_warning_box(d, "Nodes in NUMOFF,NODE=" + shell::num12(count) + "\r Nodes in NBLOCK =" +
                                shell::num12(nodes_read));
    }
}

void cmd_ndele(DeckContext& d, int) {
    std::int32_t first = 0, last = 0, inc = 0;
    std::int64_t n = 0;
    if (field_get_range(d, 1, d.ts.node_limit, first, last, inc, n) != 0) return deck_reject_command();
    for (std::int64_t i = 0; i < n; ++i) {
        const auto node = static_cast<std::int32_t>(first + i * inc);
        put_i(d, TBL_DSP, node, 1, 0);
        put_i(d, TBL_LOD, node, 1, 0);
        put_i(d, TBL_NOD, node, 1, 0);
    }
    if (first == d.ts.previous_node) d.ts.previous_node = 0;
    if (first == d.ts.last_node) d.ts.last_node = d.ts.previous_node;
    if (first != last && last == d.ts.last_node) d.ts.last_node = 0;
}

}  // namespace deck
