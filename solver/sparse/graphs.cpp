// Graph builders of the model's matrices and the once-per-run sparse set-up.
// Reads the loaded model (element records with 0-based node indexes, corner
// nodes first: without rotations, shared, structural-only; midside nodes after
// them). One marker array per builder keeps each column once per row; the
// rooms are fixed multiples of the row counts, exceeding one is an internal error.
#include "solver/sparse/graphs.h"

#include <algorithm>

#include "solver/frame/diaglog.h"
#include "solver/frame/fatal.h"
#include "solver/frame/model.h"
#include "solver/frame/progress.h"
#include "solver/sparse/orderings.h"
#include "solver/sparse/system.h"
#include "solver/sparse/variants.h"

namespace sparse {

namespace {

using frame::model;

// Offsets count 32-bit words from the start of the element array, not elements, because records
// vary in length.
const std::uint32_t* record_at(std::int32_t offset) { return model.elements.data() + offset; }

// Word offsets of the element records, in element order.
std::vector<std::int32_t> element_offsets() {
    std::vector<std::int32_t> offsets;
    alloc_array(offsets, std::size_t(model.element_count) + 1);
    const std::uint32_t* base = model.elements.data();
    const std::uint32_t* p = base;
    const std::uint32_t* end = base + model.elements.size();
    std::int32_t count = 0;
    for (std::int32_t e = 0; e < model.element_count && p + 2 <= end; ++e) {
        // The test above only guarantees the two leading words. This one needs them to learn the
        // record's length, and must pass before the offset is stored.
        if (p + 2 + frame::elem_node_words(p) > end) break;
        offsets[count++] = static_cast<std::int32_t>(p - base);
        frame::elem_next(&p);
    }
    offsets.resize(count);
    return offsets;
}

// Corner nodes of a record within [0, corner count).
template <typename F>
void for_corners(const std::uint32_t* r, F f) {
    const std::int32_t* nodes = frame::elem_nodes(r);
    // The count is capped by the node words the record really has, so a short record is not read
    // beyond its end.
    int count = std::min(frame::elem_corner_count(r), frame::elem_node_words(r));
    for (int k = 0; k < count; ++k)
        if (nodes[k] >= 0 && nodes[k] < g_sparse.corner_count) f(nodes[k]);
}

// Midside nodes (numbered from 0) of a non-rotational record of a second-order run.
template <typename F>
void for_midsides(const std::uint32_t* r, F f) {
    if (frame::elem_is_rotational(r)) return;
    const std::int32_t* nodes = frame::elem_nodes(r);
    int first = frame::elem_corner_count(r);
    int last = std::min(first + frame::elem_midside_count(r), frame::elem_node_words(r));
    for (int k = first; k < last; ++k) {
        // Midside nodes follow the corners in the model's numbering: with 100 corners, node 103 is
        // midside 3. Numbers outside the midside range are skipped.
        std::int32_t m = nodes[k] - g_sparse.corner_count;
        if (nodes[k] >= 0 && m >= 0 && m < g_sparse.midside_count) f(m);
    }
}

bool is_shared(std::int32_t v) {
    const SparseState& s = g_sparse;
    return v >= s.first_shared && v < s.first_shared + s.shared_count;
}

// Maps a corner from first_shared on to its second block row, placed after all the corner rows.
// With 100 corners and first_shared 60, node 63 gets row 103. It is meaningful only for v >=
// first_shared.
std::int32_t pseudo_node(std::int32_t v) {
    const SparseState& s = g_sparse;
    return v + (s.corner_count - s.first_shared);
}

}  // namespace

// Lists for each corner the elements touching it. The entries are word offsets, so the builders
// below pass col_index values straight to record_at.
void graph_corner_incidence(AdjacencyGraph& g) {
    const std::vector<std::int32_t> offsets = element_offsets();
    graph_incidence(g, g_sparse.corner_count, [&](auto&& add) {
        for (std::int32_t off : offsets) for_corners(record_at(off), [&](std::int32_t v) { add(v, off); });
    });
}

void graph_midside_incidence(AdjacencyGraph& g) {
    const std::vector<std::int32_t> offsets = element_offsets();
    graph_incidence(g, g_sparse.midside_count, [&](auto&& add) {
        for (std::int32_t off : offsets) for_midsides(record_at(off), [&](std::int32_t m) { add(m, off); });
    });
}

// Builds both triangles of the pattern without the diagonal; sparse_setup drops the lower one
// later. The caller must have set k11.n, which counts the corner rows plus the second rows of
// shared and structural-only nodes.
void graph_build_k11(BlockMatrixD& k11) {
    const SparseState& s = g_sparse;
    AdjacencyGraph inc;
    graph_corner_incidence(inc);
    const std::int32_t n = k11.n;
    // Thirty entries per row, and sixty more per shared node under continuity, where rows reach
    // further. For n = 140 and 10 shared nodes that is 30 * (140 + 20) = 4800.
    std::int64_t room = 30ll * (std::int64_t(n) + (s.continuity ? 2ll * s.shared_count : 0ll));
    RowBuilder b(k11, n, n, room, frame::kInternalK11GraphRoom);
    for (std::int32_t r = 0; r < s.corner_count; ++r) {
        b.begin(r);
        for (std::int32_t k = inc.row_start[r]; k < inc.row_start[r + 1]; ++k) {
            const std::uint32_t* e = record_at(inc.col_index[k]);
            const bool rotational = frame::elem_is_rotational(e);
            for_corners(e, [&](std::int32_t v) {
                if (v != r) b.add(v);
                // Under continuity a shared node ties together all corners of the non-rotational
                // elements around it, the same set graph_build_rc11 stores as its row. So row r
                // reaches past its own elements, to the corners of every such element at v. This
                // also runs for v == r, which links r to its own second row.
                if (s.continuity && is_shared(v) && !rotational) {
                    for (std::int32_t k2 = inc.row_start[v]; k2 < inc.row_start[v + 1]; ++k2) {
                        const std::uint32_t* e2 = record_at(inc.col_index[k2]);
                        if (frame::elem_is_rotational(e2)) continue;
                        for_corners(e2, [&](std::int32_t w) {
                            if (w != r) b.add(w);
                        });
                    }
                    b.add(pseudo_node(v));
                } else if (rotational && v >= s.first_shared) {
                    b.add(pseudo_node(v));
                }
            });
        }
    }
    for (std::int32_t row = s.corner_count; row < n; ++row) {
        b.begin(row);
        // Inverse of pseudo_node: with the numbers above, row 103 gives back corner 63.
        std::int32_t base = s.first_shared + (row - s.corner_count);
        if (base >= s.corner_count) continue;
        for (std::int32_t k = inc.row_start[base]; k < inc.row_start[base + 1]; ++k) {
            const std::uint32_t* e = record_at(inc.col_index[k]);
            if (frame::elem_is_rotational(e)) {
                for_corners(e, [&](std::int32_t w) {
                    b.add(w);
                    // Second rows couple to each other only through rotational elements; the row
                    // itself is left out as the diagonal.
                    if (w >= s.first_shared && pseudo_node(w) != row) b.add(pseudo_node(w));
                });
            } else if (s.continuity && is_shared(base)) {
                for_corners(e, [&](std::int32_t w) { b.add(w); });
            }
        }
    }
    b.finish(true);
}

// Couples k11 rows to midside nodes through shared non-rotational elements. The room comes from
// k11.n_adj, so k11 must be built first and midside_count set.
void graph_build_k12(CouplingMatrixD& k12) {
    const SparseState& s = g_sparse;
    AdjacencyGraph inc;
    graph_corner_incidence(inc);
    RowBuilder b(k12, s.k11.n, s.midside_count, 8ll * s.k11.n_adj, frame::kInternalK12GraphRoom);
    for (std::int32_t r = 0; r < s.k11.n; ++r) {
        b.begin(r);
        // Second rows have no midside coupling, but each is still begun so that the row numbering
        // matches k11.
        if (r >= s.corner_count) continue;
        for (std::int32_t k = inc.row_start[r]; k < inc.row_start[r + 1]; ++k)
            for_midsides(record_at(inc.col_index[k]), [&](std::int32_t m) { b.add(m); });
    }
    b.finish(true);
}

void graph_build_k22(BlockMatrixD& k22) {
    const SparseState& s = g_sparse;
    AdjacencyGraph inc;
    graph_midside_incidence(inc);
    RowBuilder b(k22, s.midside_count, s.midside_count, 8ll * s.k11.n_adj, frame::kInternalK22GraphRoom);
    for (std::int32_t m = 0; m < s.midside_count; ++m) {
        b.begin(m);
        for (std::int32_t k = inc.row_start[m]; k < inc.row_start[m + 1]; ++k)
            for_midsides(record_at(inc.col_index[k]), [&](std::int32_t q) {
                // Stores each pair once, in the lower-numbered row: midsides 3 and 7 of one
                // element give entry 7 in row 3 and nothing in row 7. No later trimming to the
                // upper triangle is needed.
                if (q > m) b.add(q);
            });
    }
    b.finish(true);
}

// One row per shared node, numbered from 0, holding the corners of the non-rotational elements
// around it, itself included. Without shared nodes or continuity the matrix stays as initialised.
void graph_build_rc11(CouplingMatrixD& rc11) {
    const SparseState& s = g_sparse;
    coupling_init(rc11);
    if (s.shared_count == 0 || !s.continuity) return;
    AdjacencyGraph inc;
    graph_corner_incidence(inc);
    RowBuilder b(rc11, s.shared_count, s.corner_count, 45ll * s.shared_count, frame::kInternalK11GraphRoom);
    for (std::int32_t i = 0; i < s.shared_count; ++i) {
        b.begin(i);
        std::int32_t v = s.first_shared + i;
        for (std::int32_t k = inc.row_start[v]; k < inc.row_start[v + 1]; ++k) {
            const std::uint32_t* e = record_at(inc.col_index[k]);
            if (!frame::elem_is_rotational(e)) for_corners(e, [&](std::int32_t w) { b.add(w); });
        }
    }
    b.finish(true);
}

void graph_build_rc12(CouplingMatrixD& rc12) {
    const SparseState& s = g_sparse;
    coupling_init(rc12);
    // The order tested here is the one sparse_setup has settled, already lowered to 1 when the
    // model turned out to have no midsides.
    if (s.shared_count == 0 || !s.continuity || s.order != 2) return;
    AdjacencyGraph inc;
    graph_corner_incidence(inc);
    RowBuilder b(rc12, s.shared_count, std::max(s.midside_count, 1), 90ll * s.shared_count,
                 frame::kInternalK11GraphRoom);
    for (std::int32_t i = 0; i < s.shared_count; ++i) {
        b.begin(i);
        std::int32_t v = s.first_shared + i;
        for (std::int32_t k = inc.row_start[v]; k < inc.row_start[v + 1]; ++k)
            for_midsides(record_at(inc.col_index[k]), [&](std::int32_t m) { b.add(m); });
    }
    b.finish(true);
}

// Pattern of rc11 times its transpose: two shared nodes are linked when their rows have a corner
// in common. If rows 0 and 2 both hold corner 17, row 17 of the transpose lists 0 and 2, so each
// gets the other. Both triangles are produced.
void graph_build_cct11(BlockMatrixD& cct11) {
    const SparseState& s = g_sparse;
    blockmat_init(cct11);
    const CouplingMatrixD& rc = s.rc11;
    if (rc.n == 0) return;
    AdjacencyGraph t;
    graph_transpose(t, s.first_shared + s.shared_count, rc);
    RowBuilder b(cct11, rc.n, rc.n, 45ll * rc.n, frame::kInternalK11GraphRoom);
    for (std::int32_t i = 0; i < rc.n; ++i) {
        b.begin(i);
        for (std::int32_t e = rc.row_start[i]; e < rc.row_start[i + 1]; ++e) {
            std::int32_t c = rc.col_index[e];
            // The transpose has rows only up to the last shared node; structural-only corners lie
            // beyond it and would index past its row starts.
            if (c >= t.n) continue;
            for (std::int32_t q = t.row_start[c]; q < t.row_start[c + 1]; ++q)
                if (t.col_index[q] != i) b.add(t.col_index[q]);
        }
    }
    b.finish(true);
}

// Orders the graph by minimum degree and builds the factor's structure. An empty graph leaves
// order_out empty and factor.n zero. The graph must still hold both triangles when passed in.
void sparse_order_cct11(FactorStructure& factor, std::vector<std::int32_t>& order_out, BlockMatrixD& graph) {
    factor_init(factor);
    factor.n = graph.n;
    free_array(order_out);
    if (graph.n == 0) return;
    alloc_array(order_out, std::size_t(graph.n) + 1);
    std::vector<std::int32_t> order;
    alloc_array(order, std::size_t(graph.n) + 1);
    order_and_factor<0>(graph, OrderKind::kMinimumDegree, order.data(), order_out.data(), factor);
}

// Runs once the model is loaded and fills g_sparse, which the builders read directly. The order of
// steps matters: each builder relies on counts and graphs set by earlier ones.
frame::SparseCounts sparse_setup() {
    SparseState& s = g_sparse;
    s.order = model.element_order == 1 ? 1 : 2;
    s.corner_count = model.corner_count;
    s.first_shared = model.nodes_without_rotations;
    s.shared_count = model.shared_corner_count;
    s.continuity = model.continuity != 0;
    s.options = static_cast<std::uint32_t>(model.options);
    s.shells = model.shells != 0;
    s.active_load_cases = model.active_count;
    s.midside_count = 0;

    blockmat_init(s.k11);
    // Shared and structural-only corners count twice, once as corners and once for their second
    // rows: 100 corners with 10 shared and 30 structural-only give 140.
    s.k11.n = model.corner_count + model.shared_corner_count + model.structural_corner_count;
    graph_build_k11(s.k11);

    frame::progress_push();
    frame::progress_set_range(0.2, 0.7);
    // Runs while k11 still has both triangles, before the trimming below.
    sparse_build_variants();
    frame::progress_pop();

    graph_keep_upper(s.k11);
    shrink_array(s.k11.col_index, std::size_t(s.k11.n_adj));
    blockmat_swap_out_graph(s.k11);

    coupling_init(s.k12);
    blockmat_init(s.k22);
    if (s.order == 2) {
        if (model.all_second_order == 0) frame::midside_number_edges();
        frame::progress_set_fraction(0.8);
        // Read only after the edges may have been numbered, since that step can settle the count.
        s.midside_count = model.midside_count;
        if (s.midside_count != 0) {
            graph_build_k12(s.k12);
            coupling_swap_out_graph(s.k12);
            frame::progress_set_fraction(0.9);
            graph_build_k22(s.k22);
            blockmat_swap_out_graph(s.k22);
        } else {
            // Without midsides the run continues as first order, so graph_build_rc12 returns early
            // and the caller is told order 1.
            s.order = 1;
        }
    }
    s.midside_count = s.k22.n;
    s.system_node_count = s.k11.n + s.k22.n;
    graph_build_rc11(s.rc11);
    graph_build_rc12(s.rc12);
    system_factor_structure();
    // The counts n and n_adj of these matrices are still read below, for the log and the returned
    // result, so only their arrays may go.
    blockmat_free(s.k11);
    coupling_free(s.k12);
    blockmat_free(s.k22);

    // Needs the columns of rc11 in memory, so it comes before rc11 is swapped out.
    graph_build_cct11(s.cct11);
    sparse_order_cct11(s.cct_factor, s.cct11_order, s.cct11);
    // Trimmed only after the ordering, which worked on the full pattern.
    graph_keep_upper(s.cct11);
    shrink_array(s.cct11.col_index, std::size_t(s.cct11.n_adj));

    coupling_swap_out_graph(s.rc11);
    coupling_swap_out_graph(s.rc12);
    blockmat_swap_out_graph(s.cct11);
    factor_swap_out_structure(s.cct_factor);
    factor_free(s.cct_factor);

    sparse_choose_method();
    sparse_choose_second_order();

    frame::info_log("\n k11.n = %d\n k22.n = %d\n k11.n_adj = %d\n k12.n_adj = %d\n k22.n_adj = %d\n", s.k11.n, s.k22.n,
                    s.k11.n_adj, s.k12.n_adj, s.k22.n_adj);
    frame::info_log(" rc11.n = %d\n", s.rc11.n);
    frame::info_log(" rc11.n_adj = %d\n", s.rc11.n_adj);
    frame::info_log(" rc12.n_adj = %d\n", s.rc12.n_adj);
    frame::info_log(" cct11.n_adj = %d\n", s.cct11.n_adj);
    frame::info_log(
        " b1.n = %d\n b1.n_mat = %d\n b1.n_sub = %d\n b2.n = %d\n b2.n_mat = %d\n b2.n_sub = %d\n"
        " b2g.n_adj = %d\n b12.n_adj = %d\n\n",
        s.b1.n, s.b1.n_mat, s.b1.n_sub, s.b2.n, s.b2.n_mat, s.b2.n_sub, s.b2g.n_adj, s.b12.n_adj);
    frame::progress_set_fraction(1.0);

    frame::SparseCounts counts;
    counts.first_block_rows = s.k11.n;
    counts.system_node_count = s.system_node_count;
    // This can be 1 although the model asked for second order.
    counts.element_order = s.order;
    return counts;
}

}  // namespace sparse
