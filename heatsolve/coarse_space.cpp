// The coarse space of the Schur-complement loop (see coarse_space.h).
#include "heatsolve/coarse_space.h"

#include <algorithm>
#include <cmath>

#include "solver/sparse/graphs.h"
#include "solver/sparse/union_find.h"

namespace heatsolve {

namespace {

// Calls f(row, column, position) for every stored entry of a one-based graph
// (row and column 0-based, position into its value array).
template <class F>
void each_entry(const sparse::AdjacencyGraph& g, F&& f) {
    for (std::int32_t i = 0; i < g.n; ++i)
        for (std::int32_t q = g.row_start[static_cast<std::size_t>(i)] - 1;
             q < g.row_start[static_cast<std::size_t>(i) + 1] - 1; ++q)
            f(i, g.col_index[static_cast<std::size_t>(q)] - 1, q);
}

// The bytes the coarse space takes while it is made, against the room it
// was given: each array is counted before it is allocated, and what is
// freed is given back, so that the count is what the making really holds
// at its peak.
struct Ledger {
    double room = 0.0, used = 0.0;
    bool take(double bytes) {
        if (!(used + bytes <= room)) return false;
        used += bytes;
        return true;
    }
    void give(double bytes) { used -= bytes; }
};

// The bytes a list holds.
double list_bytes(const RowLists& l) {
    return 4.0 * (static_cast<double>(l.row_start.capacity()) + static_cast<double>(l.col_index.capacity()));
}

// Gives a list's memory back.
void list_free(RowLists& l, Ledger& ledger) {
    ledger.give(list_bytes(l));
    l = RowLists();
}

// The lists of `rows` rows over `items` items from the pairs that
// `pairs(put)` passes to put(row, item) (called twice, counting then
// filling), each row's repeats then squeezed out and the list cut to its
// size. The pairs are counted in 64 bits before anything is allocated: a
// list whose pairs pass the 32-bit positions or the ledger's room is not
// built (false).
template <class Pairs>
bool row_lists(RowLists& l, std::int32_t rows, std::int32_t items, Ledger& ledger, Pairs&& pairs) {
    l = RowLists();
    std::int64_t total = 0;
    pairs([&](std::int32_t, std::int32_t) { ++total; });
    const double raw = 4.0 * (static_cast<double>(rows) + 1.0 + static_cast<double>(total) + items);
    if (total > 0x7FFFFFFF || !ledger.take(raw)) return false;
    l.n = rows;
    l.row_start.assign(static_cast<std::size_t>(rows) + 1, 0);
    pairs([&](std::int32_t r, std::int32_t) { ++l.row_start[static_cast<std::size_t>(r) + 1]; });
    for (std::int32_t r = 0; r < rows; ++r) l.row_start[static_cast<std::size_t>(r) + 1] += l.row_start[static_cast<std::size_t>(r)];
    l.col_index.resize(static_cast<std::size_t>(total));
    {
        std::vector<std::int32_t> fill(l.row_start.begin(), l.row_start.end() - 1);
        pairs([&](std::int32_t r, std::int32_t item) {
            l.col_index[static_cast<std::size_t>(fill[static_cast<std::size_t>(r)]++)] = item;
        });
    }
    std::vector<std::int32_t> seen(static_cast<std::size_t>(items), -1);
    std::int32_t out = 0;
    for (std::int32_t r = 0; r < rows; ++r) {
        const std::int32_t begin = l.begin(r), end = l.end(r);
        l.row_start[static_cast<std::size_t>(r)] = out;
        for (std::int32_t q = begin; q < end; ++q) {
            const std::int32_t v = l.at(q);
            if (seen[static_cast<std::size_t>(v)] == r) continue;
            seen[static_cast<std::size_t>(v)] = r;
            l.col_index[static_cast<std::size_t>(out++)] = v;
        }
    }
    l.row_start[static_cast<std::size_t>(rows)] = out;
    l.n_adj = out;
    std::vector<std::int32_t>().swap(seen);
    ledger.give(4.0 * items);
    // Cut to size where the repeats were many: the copy is counted while
    // both are held.
    if (out < total && ledger.take(4.0 * out)) {
        std::vector<std::int32_t>(l.col_index.begin(), l.col_index.begin() + out).swap(l.col_index);
        ledger.give(4.0 * static_cast<double>(total));
    }
    return true;
}

// Cuts the connected pieces of a graph into parts: breadth-first from the
// first vertex not yet taken, `size` vertices at most; a part left with
// fewer than a quarter of that joins a neighbouring one. Returns the number
// of parts.
std::int32_t coarse_parts(const RowLists& adjacent, std::int32_t size, std::vector<std::int32_t>& part) {
    const std::int32_t n = adjacent.n;
    std::vector<std::int32_t> taken(static_cast<std::size_t>(n), -1), queue, sizes;
    std::int32_t count = 0;
    for (std::int32_t v = 0; v < n; ++v) {
        if (taken[static_cast<std::size_t>(v)] >= 0) continue;
        queue.assign(1, v);
        taken[static_cast<std::size_t>(v)] = count;
        for (std::size_t head = 0; head < queue.size() && static_cast<std::int32_t>(queue.size()) < size; ++head) {
            const std::int32_t u = queue[head];
            for (std::int32_t q = adjacent.begin(u); q < adjacent.end(u) && static_cast<std::int32_t>(queue.size()) < size; ++q) {
                const std::int32_t w = adjacent.at(q);
                if (taken[static_cast<std::size_t>(w)] >= 0) continue;
                taken[static_cast<std::size_t>(w)] = count;
                queue.push_back(w);
            }
        }
        sizes.push_back(static_cast<std::int32_t>(queue.size()));
        ++count;
    }
    std::vector<std::int32_t> into(static_cast<std::size_t>(count));
    for (std::int32_t p = 0; p < count; ++p) into[static_cast<std::size_t>(p)] = p;
    for (std::int32_t v = 0; v < n; ++v) {
        const std::int32_t p = taken[static_cast<std::size_t>(v)];
        if (4 * sizes[static_cast<std::size_t>(p)] >= size || into[static_cast<std::size_t>(p)] != p) continue;
        for (std::int32_t q = adjacent.begin(v); q < adjacent.end(v); ++q) {
            const std::int32_t o = taken[static_cast<std::size_t>(adjacent.at(q))];
            if (o != p && into[static_cast<std::size_t>(o)] == o) {
                into[static_cast<std::size_t>(p)] = o;
                break;
            }
        }
    }
    std::vector<std::int32_t> number(static_cast<std::size_t>(count), -1);
    std::int32_t kept = 0;
    for (std::int32_t p = 0; p < count; ++p)
        if (into[static_cast<std::size_t>(p)] == p) number[static_cast<std::size_t>(p)] = kept++;
    part.resize(static_cast<std::size_t>(n));
    for (std::int32_t v = 0; v < n; ++v)
        part[static_cast<std::size_t>(v)] =
            number[static_cast<std::size_t>(into[static_cast<std::size_t>(taken[static_cast<std::size_t>(v)])])];
    return kept;
}

// The bytes coarse_parts holds on a graph of n vertices beside its result:
// the part of each vertex, and at most as many parts' sizes, joins and
// numbers.
double parts_bytes(std::int32_t n) { return 16.0 * n; }

// coarse_parts within the ledger, its result of n vertices counted; false
// where it has no room.
bool coarse_parts_counted(const RowLists& graph, std::int32_t size, std::vector<std::int32_t>& part, std::int32_t& count,
                          Ledger& ledger) {
    const double own = 4.0 * graph.n, work = parts_bytes(graph.n) + 4.0 * size;
    if (!ledger.take(own + work)) return false;
    count = coarse_parts(graph, size, part);
    ledger.give(work);
    return true;
}

// The parts each block-1 piece touches.
bool slab_touches(RowLists& touches, const CoarseSystem& s, const CoarseSpace& c, Ledger& ledger) {
    return row_lists(touches, s.slabs, c.count, ledger, [&](auto&& put) {
        each_entry(*s.b12, [&](std::int32_t i, std::int32_t j, std::int32_t) {
            put((*s.slab)[static_cast<std::size_t>(i)], c.part[static_cast<std::size_t>(j)]);
        });
    });
}

// The graph of the parts that meet: that touch one block-1 piece (each
// piece's parts joined in a path) or lie side by side in block 2.
bool meets_graph(RowLists& meets, const CoarseSystem& s, const RowLists& adjacent, const CoarseSpace& c,
                 Ledger& ledger) {
    RowLists touches;
    if (!slab_touches(touches, s, c, ledger)) return false;
    const bool built = row_lists(meets, c.count, c.count, ledger, [&](auto&& put) {
        for (std::int32_t t = 0; t < s.slabs; ++t)
            for (std::int32_t q = touches.begin(t) + 1; q < touches.end(t); ++q) {
                put(touches.at(q - 1), touches.at(q));
                put(touches.at(q), touches.at(q - 1));
            }
        for (std::int32_t j = 0; j < s.n2; ++j)
            for (std::int32_t q = adjacent.begin(j); q < adjacent.end(j); ++q) {
                const std::int32_t a = c.part[static_cast<std::size_t>(j)];
                const std::int32_t b = c.part[static_cast<std::size_t>(adjacent.at(q))];
                if (a != b) put(a, b);
            }
    });
    list_free(touches, ledger);
    return built;
}

// How a joining of parts ended.
enum class Joined { kJoined, kNone, kNoRoom };

// Joins neighbouring parts until there are at most `most` of them: the
// parts are cut into groups of meeting parts as a separator piece is cut
// into parts (coarse_parts), each group at most ceil(count / most) parts,
// which takes a chain of separators in runs of neighbours. kNone where a
// pass joins none (parts that meet nowhere).
Joined coarse_join(const CoarseSystem& s, const RowLists& adjacent, std::int32_t most, CoarseSpace& c, Ledger& ledger) {
    while (c.count > most) {
        RowLists meets;
        if (!meets_graph(meets, s, adjacent, c, ledger)) return Joined::kNoRoom;
        const std::int32_t group = (c.count + most - 1) / most;
        std::vector<std::int32_t> into;
        std::int32_t joined = 0;
        const bool parted = coarse_parts_counted(meets, group, into, joined, ledger);
        list_free(meets, ledger);
        if (!parted) return Joined::kNoRoom;
        ledger.give(4.0 * static_cast<double>(into.size()));
        if (joined >= c.count) return Joined::kNone;
        for (std::int32_t& p : c.part) p = into[static_cast<std::size_t>(p)];
        c.count = joined;
    }
    return Joined::kJoined;
}

// Numbers the parts in the reverse of a breadth-first order over the parts
// that meet, so that E, whose entries join meeting parts, keeps a narrow
// envelope (a chain of separators a band). False where it has no room.
bool coarse_renumber(const CoarseSystem& s, const RowLists& adjacent, CoarseSpace& c, Ledger& ledger) {
    RowLists meets;
    if (!meets_graph(meets, s, adjacent, c, ledger)) return false;
    const double work = 8.0 * c.count;
    if (!ledger.take(work)) {
        list_free(meets, ledger);
        return false;
    }
    std::vector<std::int32_t> order, number(static_cast<std::size_t>(c.count), -1);
    order.reserve(static_cast<std::size_t>(c.count));
    for (std::int32_t seed = 0; seed < c.count; ++seed) {
        if (number[static_cast<std::size_t>(seed)] >= 0) continue;
        number[static_cast<std::size_t>(seed)] = 0;
        order.push_back(seed);
        for (std::size_t head = order.size() - 1; head < order.size(); ++head)
            for (std::int32_t q = meets.begin(order[head]); q < meets.end(order[head]); ++q)
                if (number[static_cast<std::size_t>(meets.at(q))] < 0) {
                    number[static_cast<std::size_t>(meets.at(q))] = 0;
                    order.push_back(meets.at(q));
                }
    }
    for (std::size_t k = 0; k < order.size(); ++k)
        number[static_cast<std::size_t>(order[k])] = c.count - 1 - static_cast<std::int32_t>(k);
    for (std::int32_t& p : c.part) p = number[static_cast<std::size_t>(p)];
    list_free(meets, ledger);
    ledger.give(work);
    return true;
}

// The envelope of E from the parts of each row's S Z entries: row i of E
// holds columns first[i]..i; returns its number of values.
std::int64_t coarse_envelope(const RowLists& columns, CoarseSpace& c) {
    c.first.resize(static_cast<std::size_t>(c.count));
    for (std::int32_t i = 0; i < c.count; ++i) c.first[static_cast<std::size_t>(i)] = i;
    for (std::int32_t j = 0; j < columns.n; ++j) {
        const std::int32_t a = c.part[static_cast<std::size_t>(j)];
        for (std::int32_t q = columns.begin(j); q < columns.end(j); ++q) {
            const std::int32_t b = columns.at(q);
            std::int32_t& f = c.first[static_cast<std::size_t>(std::max(a, b))];
            f = std::min(f, std::min(a, b));
        }
    }
    c.row_at.resize(static_cast<std::size_t>(c.count) + 1);
    c.row_at[0] = 0;
    for (std::int32_t i = 0; i < c.count; ++i)
        c.row_at[static_cast<std::size_t>(i) + 1] = c.row_at[static_cast<std::size_t>(i)] + i - c.first[static_cast<std::size_t>(i)] + 1;
    return c.row_at.back();
}

// The lists of the block-2 graph's neighbours, both ways.
bool block2_neighbours(RowLists& adjacent, const CoarseSystem& s, Ledger& ledger) {
    return row_lists(adjacent, s.n2, s.n2, ledger, [&](auto&& put) {
        each_entry(*s.b2g, [&](std::int32_t i, std::int32_t j, std::int32_t) {
            put(i, j);
            put(j, i);
        });
    });
}

// The separator pieces: the piece of each block-2 unknown (counted), and
// while they are found the joins. False where there is no room.
bool separator_pieces(const CoarseSystem& s, std::vector<std::int32_t>& piece, std::int32_t& pieces, Ledger& ledger) {
    if (!ledger.take(8.0 * s.n2)) return false;
    {
        sparse::UnionFind separators(s.n2);
        each_entry(*s.b2g, [&](std::int32_t i, std::int32_t j, std::int32_t) { separators.join(i, j); });
        pieces = separators.number(piece);
    }
    ledger.give(4.0 * s.n2);
    return true;
}

// The block-1 pieces each block-2 row touches.
bool block2_near(RowLists& near, const CoarseSystem& s, Ledger& ledger) {
    return row_lists(near, s.n2, s.slabs, ledger, [&](auto&& put) {
        each_entry(*s.b12, [&](std::int32_t i, std::int32_t j, std::int32_t) {
            put(j, (*s.slab)[static_cast<std::size_t>(i)]);
        });
    });
}

// The parts of each block-2 row's S Z entries: its own, those of its
// neighbours in block 2 and those of the block-1 pieces it touches.
bool entry_columns(RowLists& columns, const CoarseSystem& s, const RowLists& adjacent, const RowLists& near,
                   const RowLists& touches, const CoarseSpace& c, Ledger& ledger) {
    auto part_of = [&](std::int32_t j) { return c.part[static_cast<std::size_t>(j)]; };
    return row_lists(columns, s.n2, c.count, ledger, [&](auto&& put) {
        for (std::int32_t j = 0; j < s.n2; ++j) {
            put(j, part_of(j));
            for (std::int32_t q = adjacent.begin(j); q < adjacent.end(j); ++q) put(j, part_of(adjacent.at(q)));
            for (std::int32_t q = near.begin(j); q < near.end(j); ++q)
                for (std::int32_t u = touches.begin(near.at(q)); u < touches.end(near.at(q)); ++u)
                    put(j, touches.at(u));
        }
    });
}

// The parts, renumbered, with the lists of the parts each block-1 piece
// touches and of each row's S Z entries, and E's envelope: the parts are
// joined in pairs of neighbours until the envelope holds at most c.limit
// values (at the latest where E's dense matrix does, at
// coarse_most_parts), and until the row lists, whose length is known
// before they are built, fit the room: a block-1 piece that touches many
// parts gives each of its rows all of them. kMade where they fit.
CoarseOutcome fit_parts(const CoarseSystem& s, const RowLists& adjacent, const RowLists& near, RowLists& touches,
                        RowLists& columns, CoarseSpace& c, Ledger& ledger) {
    for (;;) {
        if (!coarse_renumber(s, adjacent, c, ledger)) return CoarseOutcome::kNoRoom;
        list_free(touches, ledger);
        list_free(columns, ledger);
        if (!slab_touches(touches, s, c, ledger)) return CoarseOutcome::kNoRoom;
        const bool listed = entry_columns(columns, s, adjacent, near, touches, c, ledger);
        bool fits = false;
        if (listed) {
            const double envelope = 4.0 * c.count + 8.0 * (static_cast<double>(c.count) + 1.0);
            if (!ledger.take(envelope)) return CoarseOutcome::kNoRoom;
            c.values = coarse_envelope(columns, c);
            fits = static_cast<double>(c.values) <= c.limit;
            if (!fits) {
                std::vector<std::int32_t>().swap(c.first);
                std::vector<std::int64_t>().swap(c.row_at);
                ledger.give(envelope);
            }
        }
        if (fits) return CoarseOutcome::kMade;
        list_free(columns, ledger);
        const Joined joined = c.count < 2 ? Joined::kNone : coarse_join(s, adjacent, c.count / 2, c, ledger);
        if (joined == Joined::kNoRoom) return CoarseOutcome::kNoRoom;
        if (joined == Joined::kNone) return listed ? CoarseOutcome::kTooFewParts : CoarseOutcome::kNoRoom;
    }
}

// The order of colouring: the separator pieces breadth-first over the
// block-1 pieces between them, each piece's parts together (a part joined
// from several pieces with the first of them). Counts its own work and
// the order it leaves (8 bytes a part); false where there is no room.
bool colouring_order(const CoarseSystem& s, const CoarseSpace& c, const std::vector<std::int32_t>& piece,
                     std::int32_t pieces, const RowLists& touches, const RowLists& slabs_of_part,
                     std::vector<std::int32_t>& order, Ledger& ledger) {
    auto part_of = [&](std::int32_t j) { return c.part[static_cast<std::size_t>(j)]; };
    const double ordering = 4.0 * pieces + 9.0 * c.count;
    if (!ledger.take(ordering + 8.0 * c.count)) return false;
    order.reserve(static_cast<std::size_t>(c.count));
    RowLists parts_of_piece;
    if (!row_lists(parts_of_piece, pieces, c.count, ledger, [&](auto&& put) {
            for (std::int32_t j = 0; j < s.n2; ++j) put(piece[static_cast<std::size_t>(j)], part_of(j));
        }))
        return false;
    std::vector<std::int32_t> piece_of_part(static_cast<std::size_t>(c.count)), chain;
    chain.reserve(static_cast<std::size_t>(pieces));
    for (std::int32_t j = s.n2 - 1; j >= 0; --j)
        piece_of_part[static_cast<std::size_t>(part_of(j))] = piece[static_cast<std::size_t>(j)];
    std::vector<char> queued(static_cast<std::size_t>(pieces), 0), placed(static_cast<std::size_t>(c.count), 0);
    for (std::int32_t seed = 0; seed < pieces; ++seed) {
        if (queued[static_cast<std::size_t>(seed)]) continue;
        queued[static_cast<std::size_t>(seed)] = 1;
        chain.push_back(seed);
        for (std::size_t head = chain.size() - 1; head < chain.size(); ++head) {
            const std::int32_t g = chain[head];
            for (std::int32_t q = parts_of_piece.begin(g); q < parts_of_piece.end(g); ++q) {
                const std::int32_t p = parts_of_piece.at(q);
                if (placed[static_cast<std::size_t>(p)]) continue;
                placed[static_cast<std::size_t>(p)] = 1;
                order.push_back(p);
                for (std::int32_t u = slabs_of_part.begin(p); u < slabs_of_part.end(p); ++u)
                    for (std::int32_t k = touches.begin(slabs_of_part.at(u)); k < touches.end(slabs_of_part.at(u)); ++k) {
                        const std::int32_t o = piece_of_part[static_cast<std::size_t>(touches.at(k))];
                        if (queued[static_cast<std::size_t>(o)]) continue;
                        queued[static_cast<std::size_t>(o)] = 1;
                        chain.push_back(o);
                    }
            }
        }
    }
    list_free(parts_of_piece, ledger);
    ledger.give(ordering);
    return true;
}

// Colours the parts greedily in `order`: the parts that touch one block-1
// piece differ. Returns the number of colours.
std::int32_t colour_parts(const CoarseSpace& c, const std::vector<std::int32_t>& order, const RowLists& touches,
                          const RowLists& slabs_of_part, std::vector<std::int32_t>& colour) {
    colour.assign(static_cast<std::size_t>(c.count), -1);
    std::vector<std::int32_t> used;
    std::int32_t colours = 0;
    for (const std::int32_t p : order) {
        for (std::int32_t q = slabs_of_part.begin(p); q < slabs_of_part.end(p); ++q) {
            const std::int32_t t = slabs_of_part.at(q);
            for (std::int32_t k = touches.begin(t); k < touches.end(t); ++k) {
                const std::int32_t other = colour[static_cast<std::size_t>(touches.at(k))];
                if (other < 0) continue;
                if (static_cast<std::int32_t>(used.size()) <= other) used.resize(static_cast<std::size_t>(other) + 1, -1);
                used[static_cast<std::size_t>(other)] = p;
            }
        }
        std::int32_t k = 0;
        while (k < static_cast<std::int32_t>(used.size()) && used[static_cast<std::size_t>(k)] == p) ++k;
        colour[static_cast<std::size_t>(p)] = k;
        colours = std::max(colours, k + 1);
    }
    return colours;
}

// The values of S Z = K22 Z - K21 K11^-1 K12 Z by entry of the row lists,
// the second term a colour at a time: the block-1 vector of a solve, the
// product by row and block-1 piece it comes through, the slab's part of
// the colour. kMissingEntry where an entry has no place in its row's list
// (a list built short).
CoarseOutcome entry_values(const CoarseSystem& s, const CoarseSpace& c, const RowLists& columns, const RowLists& near,
                           const RowLists& touches, const std::vector<std::int32_t>& colour, std::int32_t colours,
                           std::vector<double>& value) {
    auto part_of = [&](std::int32_t j) { return c.part[static_cast<std::size_t>(j)]; };
    auto slab_of = [&](std::int32_t i) { return (*s.slab)[static_cast<std::size_t>(i)]; };
    const std::int32_t n2 = s.n2, slabs = s.slabs;
    value.assign(columns.size(), 0.0);
    bool missing = false;
    auto add = [&](std::int32_t j, std::int32_t p, double v) {
        const std::int32_t q = columns.find(j, p);
        if (q < 0)
            missing = true;
        else
            value[static_cast<std::size_t>(q)] += v;
    };
    for (std::int32_t j = 0; j < n2; ++j) add(j, part_of(j), s.block2_diag[j]);
    each_entry(*s.b2g, [&](std::int32_t i, std::int32_t j, std::int32_t q) {
        const double a = s.block2_offdiag[q];
        add(i, part_of(j), a);
        add(j, part_of(i), a);
    });
    // A coupling entry's colour is that of its block-2 row's part, and its
    // product is summed by the block-1 piece it comes through (its place in
    // its block-2 row's list of pieces), whose part of that colour it
    // belongs to.
    each_entry(*s.b12, [&](std::int32_t i, std::int32_t j, std::int32_t) {
        if (near.find(j, slab_of(i)) < 0) missing = true;
    });
    if (missing) return CoarseOutcome::kMissingEntry;
    std::vector<std::int32_t> slab_part(static_cast<std::size_t>(slabs));
    std::vector<double> w(static_cast<std::size_t>(s.nb1)), through(near.size());
    for (std::int32_t k = 0; k < colours; ++k) {
        for (std::int32_t t = 0; t < slabs; ++t) {
            slab_part[static_cast<std::size_t>(t)] = -1;
            for (std::int32_t q = touches.begin(t); q < touches.end(t); ++q)
                if (colour[static_cast<std::size_t>(touches.at(q))] == k) slab_part[static_cast<std::size_t>(t)] = touches.at(q);
        }
        std::fill(w.begin(), w.end(), 0.0);
        each_entry(*s.b12, [&](std::int32_t i, std::int32_t j, std::int32_t q) {
            if (colour[static_cast<std::size_t>(part_of(j))] == k) w[static_cast<std::size_t>(i)] += s.coupling[q];
        });
        s.block1_solve(w.data());
        std::fill(through.begin(), through.end(), 0.0);
        each_entry(*s.b12, [&](std::int32_t i, std::int32_t j, std::int32_t q) {
            through[static_cast<std::size_t>(near.find(j, slab_of(i)))] += s.coupling[q] * w[static_cast<std::size_t>(i)];
        });
        for (std::int32_t j = 0; j < n2; ++j)
            for (std::int32_t u = near.begin(j); u < near.end(j); ++u) {
                const std::int32_t p = slab_part[static_cast<std::size_t>(near.at(u))];
                if (p >= 0) add(j, p, -through[static_cast<std::size_t>(u)]);
            }
    }
    return missing ? CoarseOutcome::kMissingEntry : CoarseOutcome::kMade;
}

// E = Zt S Z from every entry, made symmetric, in its envelope.
void assemble_coarse_matrix(const RowLists& columns, const std::vector<double>& value, CoarseSpace& c) {
    c.chol.assign(static_cast<std::size_t>(c.values), 0.0);
    for (std::int32_t j = 0; j < columns.n; ++j)
        for (std::int32_t q = columns.begin(j); q < columns.end(j); ++q) {
            const std::int32_t a = c.part[static_cast<std::size_t>(j)], b = columns.at(q);
            const double v = value[static_cast<std::size_t>(q)];
            c.chol[static_cast<std::size_t>(c.at(std::max(a, b), std::min(a, b)))] += a == b ? v : 0.5 * v;
        }
}

// S Z without its negligible entries, squeezed in place into the row
// lists' own arrays, which the coarse space then keeps.
void keep_entries(RowLists& columns, std::vector<double>& value, CoarseSpace& c) {
    const std::int32_t n2 = columns.n;
    std::int32_t out = 0;
    for (std::int32_t j = 0; j < n2; ++j) {
        const std::int32_t begin = columns.begin(j), end = columns.end(j);
        double largest = 0.0;
        for (std::int32_t q = begin; q < end; ++q) largest = std::max(largest, std::fabs(value[static_cast<std::size_t>(q)]));
        columns.row_start[static_cast<std::size_t>(j)] = out;
        for (std::int32_t q = begin; q < end; ++q)
            if (std::fabs(value[static_cast<std::size_t>(q)]) > kCoarseEntryShare * largest) {
                columns.col_index[static_cast<std::size_t>(out)] = columns.at(q);
                value[static_cast<std::size_t>(out++)] = value[static_cast<std::size_t>(q)];
            }
    }
    columns.row_start[static_cast<std::size_t>(n2)] = out;
    columns.col_index.resize(static_cast<std::size_t>(out));
    value.resize(static_cast<std::size_t>(out));
    c.start = std::move(columns.row_start);
    c.column = std::move(columns.col_index);
    c.value = std::move(value);
}

}  // namespace

std::int32_t RowLists::find(std::int32_t r, std::int32_t item) const {
    for (std::int32_t q = begin(r); q < end(r); ++q)
        if (at(q) == item) return q;
    return -1;
}

std::int32_t coarse_most_parts(std::int32_t n2) {
    return static_cast<std::int32_t>(std::floor(std::sqrt(coarse_factor_limit(n2))));
}

double coarse_factor_limit(std::int32_t n2) { return kCoarseDenseShare * std::max(n2, 0); }

bool coarse_factor(CoarseSpace& c) {
    // Row by row: L(i, j) = (E(i, j) - sum_k L(i, k) L(j, k)) / L(j, j), over
    // the columns k that both rows' envelopes hold.
    for (std::int32_t i = 0; i < c.count; ++i) {
        const std::int32_t fi = c.first[static_cast<std::size_t>(i)];
        double* row = c.chol.data() + c.row_at[static_cast<std::size_t>(i)] - fi;
        for (std::int32_t j = fi; j <= i; ++j) {
            const std::int32_t fj = c.first[static_cast<std::size_t>(j)];
            const double* other = c.chol.data() + c.row_at[static_cast<std::size_t>(j)] - fj;
            long double v = row[j];
            for (std::int32_t k = std::max(fi, fj); k < j; ++k) v -= static_cast<long double>(row[k]) * other[k];
            if (j < i) {
                row[j] = static_cast<double>(v / other[j]);
            } else {
                if (!(v > 0.0L) || !std::isfinite(static_cast<double>(v))) return false;
                row[i] = std::sqrt(static_cast<double>(v));
            }
        }
    }
    return true;
}

CoarseOutcome coarse_space_make(const CoarseSystem& s, CoarseSpace& c) {
    c = CoarseSpace();
    const std::int32_t n2 = s.n2;
    // Every array below is counted against the room before it is made.
    Ledger ledger{s.room};
    RowLists adjacent;
    if (!block2_neighbours(adjacent, s, ledger)) return CoarseOutcome::kNoRoom;
    std::vector<std::int32_t> piece;
    std::int32_t pieces = 0;
    if (!separator_pieces(s, piece, pieces, ledger)) return CoarseOutcome::kNoRoom;
    if (pieces < kCoarseFewestPieces) return CoarseOutcome::kFewPieces;
    const std::int32_t size =
        s.part_size > 0 ? s.part_size
                        : std::max<std::int32_t>(kCoarsePartSize,
                                                 static_cast<std::int32_t>(std::ceil(std::sqrt(n2 / kCoarseDenseShare))));
    if (!coarse_parts_counted(adjacent, size, c.part, c.count, ledger)) return CoarseOutcome::kNoRoom;
    c.limit = s.factor_limit > 0 ? s.factor_limit : coarse_factor_limit(n2);
    RowLists near, touches, columns;
    if (!block2_near(near, s, ledger)) return CoarseOutcome::kNoRoom;
    const CoarseOutcome fitted = fit_parts(s, adjacent, near, touches, columns, c, ledger);
    if (fitted != CoarseOutcome::kMade) return fitted;
    // Colours: the parts that touch one block-1 piece differ, so that a
    // colour's product on a block-1 piece comes from one part. They are
    // given greedily in breadth-first order over the parts that meet that
    // way, which takes a chain of separators end to end.
    RowLists slabs_of_part;
    if (!row_lists(slabs_of_part, c.count, s.slabs, ledger, [&](auto&& put) {
            for (std::int32_t t = 0; t < s.slabs; ++t)
                for (std::int32_t q = touches.begin(t); q < touches.end(t); ++q) put(touches.at(q), t);
        }))
        return CoarseOutcome::kNoRoom;
    std::vector<std::int32_t> order;
    if (!colouring_order(s, c, piece, pieces, touches, slabs_of_part, order, ledger)) return CoarseOutcome::kNoRoom;
    std::vector<std::int32_t>().swap(piece);
    ledger.give(4.0 * n2);
    std::vector<std::int32_t> colour;
    const std::int32_t colours = colour_parts(c, order, touches, slabs_of_part, colour);
    list_free(slabs_of_part, ledger);
    // S Z's values by entry of the row lists, the block-1 vector of a
    // solve, the product by row and block-1 piece, the slab's part of a
    // colour; then E in its envelope.
    const double products = 8.0 * static_cast<double>(columns.size()) + 8.0 * s.nb1 +
                            8.0 * static_cast<double>(near.size()) + 4.0 * s.slabs + 8.0 * static_cast<double>(c.values);
    if (!ledger.take(products)) return CoarseOutcome::kNoRoom;
    std::vector<double> value;
    const CoarseOutcome valued = entry_values(s, c, columns, near, touches, colour, colours, value);
    if (valued != CoarseOutcome::kMade) return valued;
    assemble_coarse_matrix(columns, value, c);
    if (!coarse_factor(c)) return CoarseOutcome::kNotDefinite;
    keep_entries(columns, value, c);
    c.a.resize(static_cast<std::size_t>(c.count));
    c.b.resize(static_cast<std::size_t>(c.count));
    c.colours = colours;
    c.built = true;
    return CoarseOutcome::kMade;
}

namespace {

// u := E^-1 u.
void coarse_solve(const CoarseSpace& c, double* u) {
    const std::int32_t m = c.count;
    for (std::int32_t i = 0; i < m; ++i) {
        double v = u[i];
        for (std::int32_t k = c.first[static_cast<std::size_t>(i)]; k < i; ++k) v -= c.chol[static_cast<std::size_t>(c.at(i, k))] * u[k];
        u[i] = v / c.chol[static_cast<std::size_t>(c.at(i, i))];
    }
    for (std::int32_t i = m - 1; i >= 0; --i) {
        const double v = u[i] / c.chol[static_cast<std::size_t>(c.at(i, i))];
        u[i] = v;
        for (std::int32_t k = c.first[static_cast<std::size_t>(i)]; k < i; ++k) u[k] -= c.chol[static_cast<std::size_t>(c.at(i, k))] * v;
    }
}

}  // namespace

void coarse_space_precondition(CoarseSpace& c, std::int32_t n, double* z, const double* r,
                               const std::function<void(double*)>& block2_solve) {
    double* a = c.a.data();
    double* b = c.b.data();
    auto entries = [&](std::int32_t i, auto&& f) {
        for (std::int32_t q = c.start[static_cast<std::size_t>(i)]; q < c.start[static_cast<std::size_t>(i) + 1]; ++q)
            f(static_cast<std::size_t>(c.column[static_cast<std::size_t>(q)]), c.value[static_cast<std::size_t>(q)]);
    };
    // a = E^-1 Zt r; z = M^-1 (r - S Z a).
    std::fill(c.a.begin(), c.a.end(), 0.0);
    for (std::int32_t i = 0; i < n; ++i) a[c.part[static_cast<std::size_t>(i)]] += r[i];
    coarse_solve(c, a);
    for (std::int32_t i = 0; i < n; ++i) {
        double v = r[i];
        entries(i, [&](std::size_t p, double e) { v -= e * a[p]; });
        z[i] = v;
    }
    block2_solve(z);
    // z += Z (a - E^-1 (S Z)t z).
    std::fill(c.b.begin(), c.b.end(), 0.0);
    for (std::int32_t i = 0; i < n; ++i) {
        const double zi = z[i];
        entries(i, [&](std::size_t p, double e) { b[p] += e * zi; });
    }
    coarse_solve(c, b);
    for (std::int32_t i = 0; i < n; ++i) {
        const std::size_t p = static_cast<std::size_t>(c.part[static_cast<std::size_t>(i)]);
        z[i] += a[p] - b[p];
    }
}

}  // namespace heatsolve
