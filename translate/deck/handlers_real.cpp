// Real constants: R, RMORE, RMODIF, RDELE and the RLBLOCK data block on the
// real-constant table. Value position p lives in field p + 4; positions beyond
// the record's 156 are refused, never written past it.
#include <algorithm>

#include "translate/deck/deck_reader.h"
#include "translate/deck/handlers.h"
#include "translate/deck/numtext.h"
#include "translate/deck/store_access.h"

namespace deck {

using namespace shell;

namespace {

// Reads from field `first` to the command's last field into v. A command that ends before `first`
// succeeds with v empty; on false v may hold the values read so far, so callers drop the command.
bool read_values(DeckContext& d, int first, std::vector<float>& v) {
    v.clear();
    for (int f = first; f <= d.cmd.count(); ++f) {
        float x = 0.0f;
        if (field_get_real(d, x, 0.0f, 0.0f, 0.0f, f) != 0) return false;
        v.push_back(x);
    }
    return true;
}

// Has no bound of its own: callers must have held start + v.size() - 1 to kRealPositions first.
// Start 7 puts v[0] in field 11.
void store_values(DeckContext& d, std::int32_t set, std::int64_t start, const std::vector<float>& v) {
    for (std::size_t i = 0; i < v.size(); ++i)
        put_r(d, TBL_RLC, set, static_cast<int>(start + 4 + static_cast<std::int64_t>(i)), v[i]);
}

// Refuses values that would run past the last position of a set. `fixed`
// when no repetition of the command can move the end: every one would be
// refused the same way.
bool past_positions(DeckContext& d, const char* command, std::int64_t end, bool fixed) {
    // `end` is the last position used, not one past it, so a set filled exactly to kRealPositions
    // passes.
    if (end <= kRealPositions) return false;
    deck_refuse(d, command, "a real constant set holds " + std::to_string(kRealPositions) + " values");
    if (fixed) deck_repeat_futile(d);
    return true;
}

}  // namespace

// Reads and checks the whole command before the first put, so a rejected R changes neither the
// table nor the set that RMORE continues.
void cmd_r(DeckContext& d, int) {
    std::int32_t set = 0, start = 1;
    if (field_get_int(d, set, 0, 1, d.ts.real_limit, 2) != 0) return deck_reject_command();
    int first = 3;
    if (d.cmd.format_flag == 1) {
        // A blank starting location starts at position 1.
        if (field_get_int(d, start, 1, 1, kRealPositions, 4) != 0) return deck_reject_command();
        first = 5;
    }
    std::vector<float> v;
    if (!read_values(d, first, v)) return deck_reject_command();
    // Computed in 64 bits from the inclusive start: start 3 with 4 values ends at 6, and no values
    // give start - 1.
    const std::int64_t end = static_cast<std::int64_t>(start) + static_cast<std::int64_t>(v.size()) - 1;
    // Without the format flag the start is fixed at 1, so a repetition ends at the same place.
    // With it another start could fit, unless the values alone exceed a set.
    if (past_positions(d, "R", end, d.cmd.format_flag != 1 || v.size() > kRealPositions))
        return deck_reject_command();
    d.ts.last_real_set = set;
    put_i(d, TBL_RLC, set, 1, set);
    const std::int32_t c = get_i(d, TBL_RLC, set, 2);
    // The count in field 2 never shrinks here: R with 3 values on a set counted at 12 leaves 12,
    // and RMORE then goes on at 13.
    put_i(d, TBL_RLC, set, 2, static_cast<std::int32_t>(std::max<std::int64_t>(c, end)));
    if (d.ts.current_type != 0) put_i(d, TBL_RLC, set, 3, d.ts.current_type);
    store_values(d, set, start, v);
    d.ts.real_constants_given = 1;
}

void cmd_rmore(DeckContext& d, int) {
    const std::int32_t set = d.ts.last_real_set;
    // The number alone is not enough, because the set may have been deleted since it was given.
    if (set == 0 || !present(d, TBL_RLC, set)) {
        deck_refuse(d, "RMORE", "no real constant set was given before it");
        return deck_reject_command();
    }
    // The clamp keeps a stored count outside the table from producing a start outside it. The
    // count is then rounded up to a full block of six: 0 to 6 start at 7, 8 starts at 13, and 156
    // gives 157, which is refused even when no values follow.
    const std::int32_t c = std::clamp(get_i(d, TBL_RLC, set, 2), 0, kRealPositions);
    // R gives positions 1 to 6; each RMORE gives the next block of six.
    const std::int64_t start = std::max<std::int64_t>(6, (static_cast<std::int64_t>(c) + 5) / 6 * 6) + 1;
    std::vector<float> v;
    if (!read_values(d, 2, v)) return deck_reject_command();
    // A refused RMORE changes nothing its next repetition starts from.
    if (past_positions(d, "RMORE", std::max(start, start + static_cast<std::int64_t>(v.size()) - 1), true))
        return deck_reject_command();
    store_values(d, set, start, v);
    // Counts the whole block even when fewer than six values came, so the next RMORE starts a new
    // block: start 7 stores 12, and the next start is 13.
    put_i(d, TBL_RLC, set, 2, static_cast<std::int32_t>(std::min<std::int64_t>(start + 5, kRealPositions)));
    d.ts.real_constants_given = 1;
}

// Changes values inside an existing set. It leaves last_real_set alone, so a later RMORE still
// continues the set last given by R or RLBLOCK.
void cmd_rmodif(DeckContext& d, int) {
    std::int32_t set = 0, start = 0;
    if (field_get_int(d, set, 0, 1, highest(d, TBL_RLC), 2) != 0) return deck_reject_command();
    // The range check stops at the highest set, but numbers below it can be unused.
    if (!present(d, TBL_RLC, set)) {
        deck_refuse(d, "RMODIF", "set " + std::to_string(set) + " is not defined");
        return deck_reject_command();
    }
    if (field_get_int(d, start, 0, 1, kRealPositions, 3) != 0) return deck_reject_command();
    std::vector<float> v;
    if (!read_values(d, 4, v)) return deck_reject_command();
    const std::int64_t end = static_cast<std::int64_t>(start) + static_cast<std::int64_t>(v.size()) - 1;
    if (past_positions(d, "RMODIF", end, v.size() > kRealPositions)) return deck_reject_command();
    store_values(d, set, start, v);
    // Raises the count only when the new values reach past it: start 10 with 2 values turns a
    // count of 6 into 11.
    if (get_i(d, TBL_RLC, set, 2) < end) put_i(d, TBL_RLC, set, 2, static_cast<std::int32_t>(end));
    d.ts.real_constants_given = 1;
}

void cmd_rdele(DeckContext& d, int) {
    std::int32_t first = 0, last = 0, inc = 0;
    std::int64_t n = 0;
    if (field_get_range(d, 0, d.ts.real_limit, first, last, inc, n) != 0) return deck_reject_command();
    d.ts.real_constants_given = 1;
    // Zeroes field 1, where R and RLBLOCK write the set's own number. The 64-bit i keeps the
    // product from overflowing before the cast.
    for (std::int64_t i = 0; i < n; ++i) put_i(d, TBL_RLC, static_cast<std::int32_t>(first + i * inc), 1, 0);
}

// Reads two format lines, then m sets of fixed-width lines from the source being read. Each set is
// stored once its lines have parsed, so a bad line ends the block but keeps the sets before it.
void cmd_rlblock(DeckContext& d, int) {
    std::int32_t m = 0;
    if (field_get_int(d, m, 0, 1, d.ts.real_limit, 2) != 0) return deck_reject_command();
    d.numoff.real = m;
    LineSource* src = d.reading;
    // Without a line source only the number offset above is recorded.
    if (src == nullptr) return;
    std::string line;
    for (int i = 0; i < 2; ++i) {  // the block's two format lines
        const bool ended = !src->next(line);
        if (ended || block_line_ends_block(line)) {
            const std::string text = "RLBLOCK line cannot be read:\r" + message_quote(line);
            // Handed back so that the reader meets the line that ended the block as its next
            // input. The message is built first because the move empties `line`.
            if (!ended) src->push_back(std::move(line));
            // A repetition of the command would meet the same line, or the
            // end of the file, again.
            if (i == 0 || ended) deck_repeat_futile(d);
            if (d.ui.stop_box) d.ui.stop_box(text);
            return;
        }
    }
    // A set's first line holds its number, its value count and up to six values; continuation
    // lines hold seven.
    const std::vector<FormatItem> first_line = [] {
        std::vector<FormatItem> f{{'i', 8, 0}, {'i', 8, 0}};
        f.insert(f.end(), 6, FormatItem{'r', 16, 9});
        return f;
    }();
    const std::vector<FormatItem> next_line(7, FormatItem{'r', 16, 9});
    const auto bad = [&](const std::string& l, bool hand_back) {
        const std::string text = "RLBLOCK line cannot be read:\r" + message_quote(l);
        if (hand_back) src->push_back(l);
        if (d.ui.stop_box) d.ui.stop_box(text);
    };
    for (std::int32_t s = 0; s < m; ++s) {
        if (!src->next(line)) return bad("", false);
        if (block_line_ends_block(line)) return bad(line, true);
        std::vector<std::string_view> f = cut_fields(line, first_line);
        std::int64_t set = 0, k = 0;
        // Bounding k here is what keeps store_values inside the record. The set number is checked
        // only after the set's lines are consumed.
        if (!fixed_int(f[0], set) || !fixed_int(f[1], k) || k < 0 || k > kRealPositions) return bad(line, false);
        std::vector<float> v;
        for (std::size_t i = 2; i < f.size() && static_cast<std::int64_t>(v.size()) < k; ++i) {
            double x = 0.0;
            if (!fixed_real(f[i], 9, x)) return bad(line, false);
            v.push_back(static_cast<float>(x));
        }
        // k / 7 is the number of continuation lines after the first six values: 6 needs none, 7 to
        // 13 need one, 14 needs two.
        for (std::int64_t j = 0; j < k / 7; ++j) {
            if (!src->next(line)) return bad("", false);
            if (block_line_ends_block(line)) return bad(line, true);
            for (std::string_view g : cut_fields(line, next_line)) {
                if (static_cast<std::int64_t>(v.size()) >= k) break;
                double x = 0.0;
                if (!fixed_real(g, 9, x)) return bad(line, false);
                v.push_back(static_cast<float>(x));
            }
        }
        // Pads with zeros when the lines yielded fewer than k values.
        v.resize(static_cast<std::size_t>(k));
        // Skipped only now, with its continuation lines already read, so the next pass begins at
        // the next set's first line.
        if (set < 1 || set > d.ts.real_limit) continue;  // no such record in the table
        const auto s32 = static_cast<std::int32_t>(set);
        d.ts.last_real_set = s32;
        put_i(d, TBL_RLC, s32, 1, s32);
        put_i(d, TBL_RLC, s32, 2, std::max<std::int32_t>(get_i(d, TBL_RLC, s32, 2), static_cast<std::int32_t>(k)));
        if (d.ts.current_type != 0) put_i(d, TBL_RLC, s32, 3, d.ts.current_type);
        store_values(d, s32, 1, v);
        // Set per stored set as well as after the loop, because a bad line later in the block
        // returns early.
        d.ts.real_constants_given = 1;
    }
    d.ts.real_constants_given = 1;
}

}  // namespace deck
