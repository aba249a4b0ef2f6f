// Element generators: EGEN (copies of a pattern numbered after the highest
// element), ENGEN (copies numbered by an explicit increment) and the
// reflection copier, which no deck command reaches. Every generated element
// and node number is checked against its table before anything is written.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "translate/deck/deck_reader.h"
#include "translate/deck/handlers.h"
#include "translate/deck/store_access.h"

namespace deck {

using namespace shell;

namespace {

// ANSYS element number of an element type (0 when the type is not defined).
int type_ansys_number(DeckContext& d, std::int32_t type) { return type > 0 ? get_i(d, TBL_EGR, type, 2) : 0; }

struct PatternElement {
    std::int32_t number = 0, type = 0, mat = 0, real = 0, ecs = 0, ansys = 0;
    std::vector<std::int32_t> nodes;
};

// Reads an element record; false when it does not exist.
bool read_element(DeckContext& d, std::int32_t e, PatternElement& p) {
    if (!present(d, TBL_ELE, e)) return false;
    p.number = e;
    p.type = get_i(d, TBL_ELE, e, 2);
    p.mat = get_i(d, TBL_ELE, e, 3);
    p.real = get_i(d, TBL_ELE, e, 4);
    p.ecs = get_i(d, TBL_ELE, e, kElemCsys);
    const int n = std::clamp(get_i(d, TBL_ELE, e, kElemNodeCount), 0, kElementNodeSlots);
    p.nodes.resize(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) p.nodes[static_cast<std::size_t>(i)] = get_i(d, TBL_ELE, e, kElemFirstNode + i);
    p.ansys = type_ansys_number(d, p.type);
    return true;
}

// Which node entries move with the node increment: every node that is given
// (a zero entry stays "no node"), but not the orientation node of the beams
// that take one as their last entry.
bool entry_moves(const PatternElement& p, std::size_t i) {
    if (p.nodes[i] == 0) return false;
    return !((p.ansys == 4 || p.ansys == 24) && i + 1 == p.nodes.size());
}

// The pattern elements of the loop first, first + step, ... (count members)
// that exist with a type.
std::vector<PatternElement> read_pattern(DeckContext& d, std::int64_t first, std::int64_t step, std::int64_t count) {
    std::vector<PatternElement> out;
    for (std::int64_t i = 0; i < count; ++i) {
        const std::int64_t e = first + i * step;
        PatternElement p;
        if (e >= 1 && e <= d.ts.element_limit && read_element(d, static_cast<std::int32_t>(e), p) && p.type != 0)
            out.push_back(std::move(p));
    }
    return out;
}

// Checks that copies 1..copies of every pattern element keep their moving
// nodes inside the node table; refuses with a note otherwise.
bool nodes_fit(DeckContext& d, const char* command, const std::vector<PatternElement>& pattern, std::int64_t copies,
               std::int64_t node_inc) {
    for (const PatternElement& p : pattern)
        for (std::size_t i = 0; i < p.nodes.size(); ++i) {
            if (!entry_moves(p, i)) continue;
            for (std::int64_t t : {std::int64_t{1}, copies}) {
                const std::int64_t n = p.nodes[i] + t * node_inc;
                if (n < 1 || n > d.ts.node_limit) {
                    deck_refuse(d, command,
                                "element " + std::to_string(p.number) + " would get node " + std::to_string(n) +
                                    ", outside the node table (1 to " + std::to_string(d.ts.node_limit) + ")");
                    return false;
                }
            }
        }
    return true;
}

bool elements_fit(DeckContext& d, const char* command, std::int64_t lo, std::int64_t hi) {
    if (lo >= 1 && hi <= d.ts.element_limit) return true;
    deck_refuse(d, command,
                "generated element numbers " + std::to_string(lo) + " to " + std::to_string(hi) +
                    " lie outside the element table (1 to " + std::to_string(d.ts.element_limit) + ")");
    return false;
}

struct Increments {
    std::int32_t node = 1, mat = 0, type = 0, real = 0, ecs = 0;
};

// Checks that copies 1..copies of every pattern element keep their type,
// material and real set numbers and their element system within what the
// records and the command file hold (the element system is written in a
// field of six characters); refuses with a note otherwise.
bool attributes_fit(DeckContext& d, const char* command, const std::vector<PatternElement>& pattern,
                    std::int64_t copies, const Increments& inc) {
    constexpr std::int64_t kEcsLowest = -99999, kEcsHighest = 999999;
    for (const PatternElement& p : pattern)
        for (std::int64_t t : {std::int64_t{1}, copies}) {
            const struct {
                const char* what;
                std::int64_t value, lowest, highest;
            } values[] = {{"type", p.type + t * inc.type, INT32_MIN, INT32_MAX},
                          {"material", p.mat + t * inc.mat, INT32_MIN, INT32_MAX},
                          {"real set", p.real + t * inc.real, INT32_MIN, INT32_MAX},
                          {"element coordinate system", p.ecs + t * inc.ecs, kEcsLowest, kEcsHighest}};
            for (const auto& v : values)
                if (v.value < v.lowest || v.value > v.highest) {
                    deck_refuse(d, command,
                                "a copy of element " + std::to_string(p.number) + " would get " + v.what + " " +
                                    std::to_string(v.value) + ", outside " + std::to_string(v.lowest) + " to " +
                                    std::to_string(v.highest));
                    return false;
                }
        }
    return true;
}

void write_copy(DeckContext& d, std::int32_t e, const PatternElement& p, std::int64_t t, const Increments& inc) {
    std::vector<std::int32_t> nodes = p.nodes;
    for (std::size_t i = 0; i < nodes.size(); ++i)
        if (entry_moves(p, i)) nodes[i] = static_cast<std::int32_t>(nodes[i] + t * inc.node);
    store_element(d, e, static_cast<std::int32_t>(p.type + t * inc.type),
                  static_cast<std::int32_t>(p.mat + t * inc.mat), static_cast<std::int32_t>(p.real + t * inc.real),
                  nodes, static_cast<std::int32_t>(p.ecs + t * inc.ecs));
}

// Reads the four attribute increments from fields k..k + 3.
bool read_increments(DeckContext& d, int k, Increments& inc) {
    return field_get_int(d, inc.mat, 0, 0, 0, k) == 0 && field_get_int(d, inc.type, 0, 0, 0, k + 1) == 0 &&
           field_get_int(d, inc.real, 0, 0, 0, k + 2) == 0 && field_get_int(d, inc.ecs, 0, 0, 0, k + 3) == 0;
}

// A pattern from field k: "ALL" (every element), a negative first (the last
// |first| elements), or first, last and step. False when the step is 0.
bool read_pattern_range(DeckContext& d, int k, std::int64_t& first, std::int64_t& step, std::int64_t& count) {
    const std::int32_t highest_element = highest(d, TBL_ELE);
    std::int32_t f = 0, l = 0, s = 0;
    if (field_is(d, k, "ALL")) {
        f = 1;
        l = highest_element;
        s = 1;
    } else {
        if (field_get_int(d, f, 1, 0, 0, k) != 0) return false;
        if (field_get_int(d, l, f == INT32_MIN ? INT32_MAX : std::abs(f), 0, 0, k + 1) != 0) return false;
        if (field_get_int(d, s, 1, 0, 0, k + 2) != 0) return false;
        if (f < 0) {
            l = highest_element;
            f = static_cast<std::int32_t>(std::max<std::int64_t>(1, static_cast<std::int64_t>(l) + f + 1));
            s = 1;
        }
    }
    if (s == 0) return false;
    first = f;
    step = s;
    count = std::max<std::int64_t>(0, (static_cast<std::int64_t>(l) - f + s) / s);
    count = std::min<std::int64_t>(count, d.ts.element_limit);
    return true;
}

}  // namespace

void cmd_egen(DeckContext& d, int) {
    std::int32_t sets = 0;
    Increments inc;
    if (field_get_int(d, sets, 1, 0, 0, 2) != 0 || field_get_int(d, inc.node, 1, 0, 0, 3) != 0)
        return deck_reject_command();
    std::int64_t first = 0, step = 0, count = 0;
    if (!read_pattern_range(d, 4, first, step, count)) return deck_reject_command();
    if (!read_increments(d, 7, inc)) return deck_reject_command();
    const std::int64_t copies = static_cast<std::int64_t>(sets) - 1;
    if (copies <= 0) return;
    const std::vector<PatternElement> pattern = read_pattern(d, first, step, count);
    if (pattern.empty()) return;
    // Copies are numbered after the highest element, so none is overwritten.
    const std::int64_t next = highest(d, TBL_ELE);
    if (!elements_fit(d, "EGEN", next + 1, next + copies * static_cast<std::int64_t>(pattern.size())))
        return deck_reject_command();
    if (!nodes_fit(d, "EGEN", pattern, copies, inc.node)) return deck_reject_command();
    if (!attributes_fit(d, "EGEN", pattern, copies, inc)) return deck_reject_command();
    std::int64_t e = next;
    for (std::int64_t t = 1; t <= copies; ++t)
        for (const PatternElement& p : pattern) write_copy(d, static_cast<std::int32_t>(++e), p, t, inc);
}

void cmd_engen(DeckContext& d, int) {
    // ENGEN, element-number increment, sets, node increment, pattern (ALL, a
    // negative count of the last elements, or first, last, step), then the
    // material, type, real-set and element-system increments.
    std::int32_t number_inc = 0, sets = 0;
    Increments inc;
    if (field_get_int(d, number_inc, 0, 0, 0, 2) != 0 || field_get_int(d, sets, 1, 0, 0, 3) != 0 ||
        field_get_int(d, inc.node, 1, 0, 0, 4) != 0)
        return deck_reject_command();
    std::int64_t first = 0, step = 0, count = 0;
    if (!read_pattern_range(d, 5, first, step, count)) return deck_reject_command();
    if (!read_increments(d, 8, inc)) return deck_reject_command();
    const std::int64_t copies = static_cast<std::int64_t>(sets) - 1;
    if (copies <= 0) return;
    if (number_inc == 0) {
        deck_refuse(d, "ENGEN", "the element number increment is 0");
        return deck_reject_command();
    }
    const std::vector<PatternElement> pattern = read_pattern(d, first, step, count);
    if (pattern.empty()) return;
    std::int64_t lo = INT64_MAX, hi = INT64_MIN;
    for (const PatternElement& p : pattern)
        for (std::int64_t t : {std::int64_t{1}, copies}) {
            lo = std::min(lo, p.number + t * number_inc);
            hi = std::max(hi, p.number + t * number_inc);
        }
    if (!elements_fit(d, "ENGEN", lo, hi)) return deck_reject_command();
    if (!nodes_fit(d, "ENGEN", pattern, copies, inc.node)) return deck_reject_command();
    if (!attributes_fit(d, "ENGEN", pattern, copies, inc)) return deck_reject_command();
    // The command names the numbers of its copies, so an element already there
    // is replaced by the copy.
    for (std::int64_t t = 1; t <= copies; ++t)
        for (const PatternElement& p : pattern) {
            const auto e = static_cast<std::int32_t>(p.number + t * number_inc);
            for (int f = 1; f <= kElemCsys; ++f) put_i(d, TBL_ELE, e, f, 0);
            write_copy(d, e, p, t, inc);
            real_set_link(d, static_cast<std::int32_t>(p.real + t * inc.real),
                          static_cast<std::int32_t>(p.type + t * inc.type));
        }
    d.numoff.elem = highest(d, TBL_ELE);
}

void elem_reflect_copy(DeckContext& d) {
    const std::int32_t limit = d.ts.element_limit;
    std::int32_t kind = 0, node_inc = 0, first = 0, last = 0, step = 0;
    if (field_get_int(d, kind, 1, 1, 4, 2) != 0 || field_get_int(d, node_inc, 1, 0, 0, 3) != 0 ||
        field_get_int(d, first, 0, -limit, limit, 4) != 0 || field_get_int(d, last, first, -limit, limit, 5) != 0 ||
        field_get_int(d, step, 1, 0, 0, 6) != 0 || step == 0)
        return deck_reject_command();
    const std::int64_t count = std::max<std::int64_t>(0, (static_cast<std::int64_t>(last) - first + step) / step);
    // The copy of the k-th member of the range (k from 1) is element L + k, L
    // being the last element number when the command starts; a member without
    // a record leaves its number unused.
    std::vector<PatternElement> pattern;
    for (std::int64_t k = 0; k < count; ++k) {
        PatternElement p;
        const std::int64_t e = first + k * step;
        if (e >= 1 && e <= limit && read_element(d, static_cast<std::int32_t>(e), p)) pattern.push_back(std::move(p));
    }
    if (pattern.empty()) return;
    const std::int64_t base = d.ts.last_element;
    const auto copy_number = [&](const PatternElement& p) {
        return base + (static_cast<std::int64_t>(p.number) - first) / step + 1;
    };
    if (!elements_fit(d, "Reflection", copy_number(pattern.front()), copy_number(pattern.back())))
        return deck_reject_command();
    for (PatternElement& p : pattern) p.ansys = 0;  // every given node moves, orientation nodes too
    if (!nodes_fit(d, "Reflection", pattern, 1, node_inc)) return deck_reject_command();

    // Corner order of a reflected face: a cyclic shift by kind, then 2 and 4
    // swapped, so that the copy turns the same way as the original.
    const int shift = kind == 1 ? 0 : kind == 2 ? 3 : kind == 3 ? 2 : 1;
    const auto reorder4 = [shift](std::int32_t* n) {
        std::int32_t old[4];
        std::copy(n, n + 4, old);
        for (int i = 0; i < 4; ++i) n[i] = old[(i + shift) % 4];
        std::swap(n[1], n[3]);
    };
    for (const PatternElement& p : pattern) {
        const auto e = static_cast<std::int32_t>(copy_number(p));
        d.ts.last_element = e;
        ++d.numoff.elem;
        std::vector<std::int32_t> nodes = p.nodes;
        for (std::int32_t& n : nodes)
            if (n != 0) n += node_inc;
        const int ansys = type_ansys_number(d, p.type);
        if (nodes.size() == 4) {
            reorder4(nodes.data());
        } else if ((ansys == 45 || ansys == 46) && nodes.size() >= 8) {
            reorder4(nodes.data());
            reorder4(nodes.data() + 4);
            if (nodes.size() > 8)
                for (std::size_t a : {9u, 13u, 17u})
                    if (a + 2 < nodes.size()) std::swap(nodes[a], nodes[a + 2]);
        } else if (nodes.size() == 3 && ansys != 4 && ansys != 14 && ansys != 29 && ansys != 37) {
            std::swap(nodes[1], nodes[2]);
        }
        store_element(d, e, p.type, p.mat, p.real, nodes, p.ecs);
        if (d.ts.real_constants_given == 1 && p.real > 0) {
            put_i(d, TBL_RLC, p.real, 1, p.real);
            put_i(d, TBL_RLC, p.real, 3, p.type);
        }
    }
}

}  // namespace deck
