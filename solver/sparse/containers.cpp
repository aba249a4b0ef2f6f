// Graph operations and permutation utilities of the sparse containers. Graphs
// are compressed rows of i32; the one-based variants (thermal program) differ
// only in the index base of row starts and column numbers.
#include "solver/sparse/containers.h"

#include <algorithm>
#include <cstdlib>

namespace sparse {

// Empties the graph completely. Swapping with a temporary vector gives the storage back, which a
// plain clear() would keep, and the zeroed counts make this stronger than graph_free, after which
// graph_alloc can still size the arrays again.
void graph_clear(AdjacencyGraph& g) {
    g.n = 0;
    g.n_adj = 0;
    std::vector<std::int32_t>().swap(g.row_start);
    std::vector<std::int32_t>().swap(g.col_index);
}

// Sizes both arrays from n and n_adj, so these must be set first. An array that already has
// entries is left as it is, whatever its length, which is why the builders below call graph_clear
// before setting new counts.
void graph_alloc(AdjacencyGraph& g) {
    alloc_array(g.row_start, std::size_t(g.n) + 1);
    alloc_array(g.col_index, std::size_t(g.n_adj));
}

void graph_free(AdjacencyGraph& g) {
    free_array(g.row_start);
    free_array(g.col_index);
}

// dst and src must be different graphs, because dst is emptied before src is read. Just the n_adj
// columns in use are copied, so spare room in src is not carried over.
void graph_copy(AdjacencyGraph& dst, const AdjacencyGraph& src) {
    graph_clear(dst);
    dst.n = src.n;
    dst.n_adj = src.n_adj;
    graph_alloc(dst);
    std::copy(src.row_start.begin(), src.row_start.begin() + (src.n + 1), dst.row_start.begin());
    if (src.n_adj) std::copy(src.col_index.begin(), src.col_index.begin() + src.n_adj, dst.col_index.begin());
}

void graph_sort_rows(AdjacencyGraph& g) {
    if (g.n_adj == 0) return;
    // Taking the base from the first row start lets one routine serve both index bases; the column
    // numbers need no shift, since sorting depends on their order alone.
    std::int32_t base = g.row_start[0];
    for (std::int32_t r = 0; r < g.n; ++r) {
        std::int32_t lo = g.row_start[r] - base;
        std::int32_t hi = g.row_start[r + 1] - base;
        sort_ints(g.col_index.data() + lo, hi - lo);
    }
}

// Compares each column with the last one kept, so repeats must be adjacent, as graph_sort_rows
// leaves them. Rows {2, 2, 5} and {5} become {2, 5} and {5}, with zero-based row starts 0, 2, 3.
// The array keeps its length; n_adj gives the part in use.
void graph_drop_repeats(AdjacencyGraph& g) {
    if (g.n < 1) return;
    const std::int32_t base = g.row_start[0];
    std::int32_t kept = 0;
    std::int32_t start = 0;
    for (std::int32_t r = 0; r < g.n; ++r) {
        const std::int32_t end = g.row_start[r + 1] - base;
        const std::int32_t first = kept;
        g.row_start[r] = kept + base;
        // The test against first keeps a row's opening column even when it equals the last column
        // of the row before.
        for (std::int32_t k = start; k < end; ++k)
            if (kept == first || g.col_index[k] != g.col_index[kept - 1]) g.col_index[kept++] = g.col_index[k];
        // The old end is carried over because the next pass overwrites row_start[r + 1] with the
        // packed start before the old value could be read again.
        start = end;
    }
    g.row_start[g.n] = kept + base;
    g.n_adj = kept;
}

// Packs in place: kept never passes k, so no entry is overwritten before it is read. With Base 1,
// row r = 0 drops column 1, its diagonal, and keeps column 2.
template <int Base>
void graph_keep_upper_base(AdjacencyGraph& g) {
    if (g.n < 1) {
        g.n_adj = 0;
        return;
    }
    std::int32_t kept = 0;
    std::int32_t start = g.row_start[0] - Base;
    for (std::int32_t r = 0; r < g.n; ++r) {
        std::int32_t end = g.row_start[r + 1] - Base;
        g.row_start[r] = kept + Base;
        for (std::int32_t k = start; k < end; ++k) {
            std::int32_t c = g.col_index[k];
            if (c - Base > r) g.col_index[kept++] = c;
        }
        start = end;
    }
    g.row_start[g.n] = kept + Base;
    g.n_adj = kept;
}
template void graph_keep_upper_base<0>(AdjacencyGraph&);
template void graph_keep_upper_base<1>(AdjacencyGraph&);

// A counting sort over zero-based graphs: count per column, sum to row starts, then place. Source
// rows {1} and {0, 1} with m = 2 give row starts 0, 1, 3 and columns 1, 0, 1. Source rows are
// visited in rising order, so each result row comes out sorted.
void graph_transpose(AdjacencyGraph& dst, std::int32_t m, const AdjacencyGraph& src) {
    graph_clear(dst);
    dst.n = m;
    dst.n_adj = src.n_adj;
    graph_alloc(dst);
    std::fill(dst.row_start.begin(), dst.row_start.end(), 0);
    for (std::int32_t k = 0; k < src.row_start[src.n]; ++k) {
        std::int32_t c = src.col_index[k];
        // Counting one slot ahead makes the running sum below leave each row's start, not its end,
        // in row_start[r].
        if (c >= 0 && c < m) ++dst.row_start[c + 1];
    }
    for (std::int32_t r = 0; r < m; ++r) dst.row_start[r + 1] += dst.row_start[r];
    // A separate cursor per row advances during placement, so that row_start itself stays intact.
    std::vector<std::int32_t> fill(dst.row_start.begin(), dst.row_start.end() - 1);
    for (std::int32_t r = 0; r < src.n; ++r) {
        for (std::int32_t k = src.row_start[r]; k < src.row_start[r + 1]; ++k) {
            std::int32_t c = src.col_index[k];
            if (c >= 0 && c < m) dst.col_index[fill[c]++] = r;
        }
    }
}

// order gives the source row at each position and inv the position of each source row; both are
// zero-based for either Base. Columns keep the sequence of the source row, so they need not rise
// after renumbering. The room taken is that of the whole source graph, and n_adj is cut to the
// entries found.
template <int Base>
void graph_extract_block_base(AdjacencyGraph& dst, const AdjacencyGraph& src, const std::int32_t* inv,
                              const std::int32_t* order, std::int32_t lo, std::int32_t hi) {
    graph_clear(dst);
    dst.n = hi - lo;
    dst.n_adj = src.n_adj;
    graph_alloc(dst);
    std::int32_t count = 0;
    for (std::int32_t p = lo; p < hi; ++p) {
        dst.row_start[p - lo] = count + Base;
        std::int32_t node = order[p];
        for (std::int32_t k = src.row_start[node] - Base; k < src.row_start[node + 1] - Base; ++k) {
            std::int32_t q = inv[src.col_index[k] - Base];
            if (q < lo || q >= hi) continue;
            if (count >= src.n_adj)
                frame::internal_error(frame::kInternalBlockGraphRoom, {{"row", p - lo}, {"room", src.n_adj}});
            // Renumbered from the start of the block: with lo = 2 and Base 1, position 3 is stored
            // as column 2.
            dst.col_index[count++] = q - lo + Base;
        }
    }
    dst.row_start[dst.n] = count + Base;
    dst.n_adj = count;
}
template void graph_extract_block_base<0>(AdjacencyGraph&, const AdjacencyGraph&, const std::int32_t*,
                                          const std::int32_t*, std::int32_t, std::int32_t);
template void graph_extract_block_base<1>(AdjacencyGraph&, const AdjacencyGraph&, const std::int32_t*,
                                          const std::int32_t*, std::int32_t, std::int32_t);

// Rows are numbered by position from 0 and columns from b, so the result is rectangular: with b =
// 4 and Base 0, position 6 becomes column 2.
template <int Base>
void graph_extract_coupling_base(AdjacencyGraph& dst, const AdjacencyGraph& src, const std::int32_t* inv,
                                 const std::int32_t* order, std::int32_t b) {
    graph_clear(dst);
    dst.n = b;
    dst.n_adj = src.n_adj;
    graph_alloc(dst);
    std::int32_t count = 0;
    for (std::int32_t p = 0; p < b; ++p) {
        dst.row_start[p] = count + Base;
        std::int32_t node = order[p];
        for (std::int32_t k = src.row_start[node] - Base; k < src.row_start[node + 1] - Base; ++k) {
            std::int32_t q = inv[src.col_index[k] - Base];
            if (q < b) continue;
            if (count >= src.n_adj)
                frame::internal_error(frame::kInternalCouplingGraphRoom, {{"row", p}, {"room", src.n_adj}});
            dst.col_index[count++] = q - b + Base;
        }
    }
    dst.row_start[dst.n] = count + Base;
    dst.n_adj = count;
}
template void graph_extract_coupling_base<0>(AdjacencyGraph&, const AdjacencyGraph&, const std::int32_t*,
                                             const std::int32_t*, std::int32_t);
template void graph_extract_coupling_base<1>(AdjacencyGraph&, const AdjacencyGraph&, const std::int32_t*,
                                             const std::int32_t*, std::int32_t);

// With order {2, 0, 1} the inverse is {1, 2, 0}. The two arrays must not overlap, and the entries
// are not checked here.
void perm_invert(std::int32_t* inverse, const std::int32_t* order, std::int32_t n) {
    for (std::int32_t i = 0; i < n; ++i) inverse[order[i]] = i;
}

namespace {

// The sign bit of an order entry, free because valid entries lie in 0 to n - 1. It marks positions
// whose cycle has not been walked, which saves a separate array of flags.
constexpr std::uint32_t kUnused = 0x80000000u;

// Walks the cycles of the order; scatter exchanges each visited record with the
// cycle's start, gather with the previous position of the cycle.
void permute_records(void* base, std::size_t record_size, std::int32_t n, std::int32_t* order, bool scatter) {
    auto* bytes = static_cast<unsigned char*>(base);
    auto* raw = reinterpret_cast<std::uint32_t*>(order);
    for (std::int32_t i = 0; i < n; ++i) {
        // The unsigned comparison rejects negative entries too. The whole range is checked before
        // a record moves; a repeated entry shows up only during the walk, when some records may
        // already have been exchanged.
        if (std::uint32_t(order[i]) >= std::uint32_t(n)) {
            // Takes the marks off again so that the caller's order is restored before the error is
            // raised.
            for (std::int32_t k = 0; k < i; ++k) raw[k] &= ~kUnused;
            frame::internal_error(frame::kInternalNotAPermutation, {{"position", i}, {"entry", order[i]}, {"n", n}});
        }
        raw[i] |= kUnused;
    }
    auto fail = [&](std::int32_t entry) {
        for (std::int32_t k = 0; k < n; ++k) raw[k] &= ~kUnused;
        frame::internal_error(frame::kInternalNotAPermutation, {{"repeated entry", entry}, {"n", n}});
    };
    for (std::int32_t i = 0; i < n; ++i) {
        if (!(raw[i] & kUnused)) continue;
        // The mark must go before order[i] is read, or the entry would come out negative.
        raw[i] &= ~kUnused;
        std::int32_t j = order[i];
        std::int32_t prev = i;
        while (j != i) {
            // A position already unmarked that is not the cycle's start has been reached twice, so
            // the order repeats an entry; without this test the walk might never return to i.
            if (j < 0 || j >= n || !(raw[j] & kUnused)) fail(j);
            raw[j] &= ~kUnused;
            if (scatter) {
                // With order {2, 0, 1}, records a, b, c become c, b, a and then b, c, a: a has
                // moved to position 2, b to 0 and c to 1.
                mem_swap_bytes(bytes + std::size_t(j) * record_size, bytes + std::size_t(i) * record_size, record_size);
            } else {
                // With the same order, a, b, c become c, b, a and then c, a, b: position 0 holds
                // old record 2, position 1 old record 0.
                mem_swap_bytes(bytes + std::size_t(j) * record_size, bytes + std::size_t(prev) * record_size,
                               record_size);
                prev = j;
            }
            j = order[j];
        }
    }
}

}  // namespace

// The order is marked while the records move, so it must be writable and not in use elsewhere
// during the call.
void perm_scatter_records(void* base, std::size_t record_size, std::int32_t n, std::int32_t* order) {
    permute_records(base, record_size, n, order, true);
}

// Undoes perm_scatter_records when given the same order.
void perm_gather_records(void* base, std::size_t record_size, std::int32_t n, std::int32_t* order) {
    permute_records(base, record_size, n, order, false);
}

// Works bytewise, so records of any size and alignment will do, provided they may be moved as raw
// bytes and the two ranges do not partly overlap.
void mem_swap_bytes(void* a, void* b, std::size_t length) {
    auto* pa = static_cast<unsigned char*>(a);
    auto* pb = static_cast<unsigned char*>(b);
    for (std::size_t k = 0; k < length; ++k) std::swap(pa[k], pb[k]);
}

// Compares without forming the difference, which overflows for values of
// opposite sign and large magnitude.
int compare_ints(const void* a, const void* b) {
    std::int32_t x = *static_cast<const std::int32_t*>(a);
    std::int32_t y = *static_cast<const std::int32_t*>(b);
    return (x > y) - (x < y);
}

void sort_ints(std::int32_t* array, std::int32_t n) {
    // The test also keeps a negative n from turning into a huge unsigned count.
    if (n > 1) std::qsort(array, std::size_t(n), sizeof(std::int32_t), compare_ints);
}

// A linear scan, so the row need not be sorted. The result is an index into the whole column
// array, not an offset from lo.
std::int32_t csr_find_column(std::int32_t c, const std::int32_t* col_index, std::int32_t lo, std::int32_t hi) {
    for (std::int32_t k = lo; k < hi; ++k) {
        if (col_index[k] == c) return k;
    }
    frame::internal_error(frame::kInternalMissingColumn, {{"column", c}, {"from", lo}, {"to", hi}});
}

}  // namespace sparse
