// Sparsity structure of the thermal system and the spill of the model arrays
// and system matrices: the one-based graphs of k11 (corner temperatures), k12
// and k22 (hierarchical edge unknowns), the numbering of element edges when a
// second-order run meets a mesh without midside nodes, the midside edge table,
// the orderings of k11 (nested dissection or minimum degree, the one with less
// fill, or two blocks by one-way dissection) with the symbolic factors, the
// choice between the direct and the iterative method, the whole second-order
// system's symbolic factor for the direct method, and the temporary-file
// traffic of the step loop.
#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "heatsolve/heat.h"
#include "solver/frame/fatal.h"
#include "solver/frame/loader_util.h"
#include "solver/frame/progress.h"
#include "solver/frame/swapfile.h"
#include "solver/sparse/factor.h"
#include "solver/sparse/graphs.h"
#include "solver/sparse/orderings.h"
#include "solver/sparse/variants.h"

namespace heatsolve {

namespace {

using frame::fatal_error;

template <class F>
void for_each_element(F&& f) {
    const std::uint32_t* r = heat.elements.data();
    const std::uint32_t* end = r + heat.elements.size();
    for (int e = 0; r < end; r = heat_elem_next(r), ++e) f(r, e);
}

// Incidence: for each row (node equation in [lo, lo + rows)), the indexes in
// `records` of the elements whose corner (or edge, or any) equations include it.
void build_incidence(std::int32_t lo, std::int32_t rows, bool corners, sparse::AdjacencyGraph& incidence,
                     std::vector<const std::uint32_t*>& records, bool every_slot = false) {
    records.clear();
    for_each_element([&](const std::uint32_t* r, int) {
        try {
            records.push_back(r);
        } catch (const std::bad_alloc&) {
            frame::out_of_memory();
        }
    });
    std::int32_t eq[20];
    sparse::graph_incidence(incidence, rows, [&](auto&& add) {
        for (std::size_t e = 0; e < records.size(); ++e) {
            const std::uint32_t* r = records[e];
            const int nc = heat_elem_corners(r);
            const int n = heat_elem_equations(r, eq);
            for (int k = corners || every_slot ? 0 : nc; k < (corners && !every_slot ? nc : n); ++k) {
                const std::int32_t row = eq[k] - lo;
                if (row >= 0 && row < rows) add(row, static_cast<std::int32_t>(e));
            }
        }
    });
}

// One-based graph of rows [row_lo, row_lo + rows) against the equations
// [col_lo, col_hi) of the same elements; `upper` keeps columns above the row
// only (same numbering), else every other column.
void build_graph(sparse::AdjacencyGraph& g, std::int32_t row_lo, std::int32_t rows, bool row_corners,
                 std::int32_t col_lo, std::int32_t col_hi, bool upper, frame::InternalError overflow_error,
                 bool every_slot = false) {
    sparse::AdjacencyGraph incidence;
    std::vector<const std::uint32_t*> records;
    build_incidence(row_lo, rows, row_corners, incidence, records, every_slot);
    const std::vector<std::int32_t>& start = incidence.row_start;
    const std::vector<std::int32_t>& elems = incidence.col_index;
    // Rows keep their columns in the order the elements name them.
    sparse::RowBuilder<1> b(g, rows, col_hi - col_lo, sparse::RowBuilder<1>::kGrow, overflow_error);
    std::int32_t eq[20];
    for (std::int32_t i = 0; i < rows; ++i) {
        b.begin(i);
        for (std::int32_t p = start[static_cast<std::size_t>(i)]; p < start[static_cast<std::size_t>(i) + 1]; ++p) {
            const std::uint32_t* r = records[static_cast<std::size_t>(elems[static_cast<std::size_t>(p)])];
            const int n = heat_elem_equations(r, eq);
            for (int k = 0; k < n; ++k) {
                const std::int32_t c = eq[k] - col_lo;
                if (eq[k] < col_lo || eq[k] >= col_hi) continue;
                if (row_lo == col_lo && (upper ? c <= i : c == i)) continue;
                b.add(c);
            }
        }
    }
    b.finish(false);
}

// Second-order run of a mesh without midside nodes: every element edge
// becomes a hierarchical unknown nc + m, numbered in order of first
// appearance (element order, then the family's edge order).
void midside_number_edges_heat() {
    const std::int32_t nc = heat.corner_count;
    std::unordered_map<std::uint64_t, std::int32_t> seen;
    std::int32_t next = 0;
    std::uint32_t* r = heat.elements.data();
    std::uint32_t* end = r + heat.elements.size();
    for (; r < end; r = heat_elem_next(r)) {
        if (heat_elem_edge_unknowns(r) == 0) continue;
        const frame::ElementKindEntry& fam = heat_family(heat_elem_family(r));
        std::int32_t* nodes = heat_elem_nodes(r);
        for (int k = 0; k < fam.edges; ++k) {
            std::int32_t a = nodes[fam.edge[k].a], b = nodes[fam.edge[k].b];
            if (a > b) std::swap(a, b);
            const std::uint64_t key = (static_cast<std::uint64_t>(a) << 32) | static_cast<std::uint32_t>(b);
            auto [it, fresh] = seen.try_emplace(key, next);
            if (fresh) ++next;
            nodes[fam.corners + k] = nc + it->second;
        }
    }
}

}  // namespace

int heat_elem_equations(const std::uint32_t* r, std::int32_t* eq) {
    const int nc = heat_elem_corners(r);
    const int ne = heat_elem_edge_unknowns(r);
    const std::int32_t* nodes = heat_elem_nodes(r);
    for (int k = 0; k < nc + ne; ++k) eq[k] = nodes[k];
    return nc + ne;
}

frame::MidsideEdgeTable midside_build_edge_table_heat() {
    frame::MidsideEdgeTable t;
    const std::int32_t nc = heat.corner_count;
    t.reset(heat.k22.n);
    std::size_t e = 0;
    for_each_element([&](const std::uint32_t* r, int) {
        const int ne = heat_elem_edge_unknowns(r);
        const frame::ElementKindEntry& fam = heat_family(heat_elem_family(r));
        const std::int32_t* nodes = heat_elem_nodes(r);
        for (int k = 0; k < ne; ++k) {
            const std::int32_t m = nodes[fam.corners + k] - nc;
            if (m < 0 || m >= heat.k22.n) continue;  // no unknown in this slot
            if (!t.give(m, nodes[fam.edge[k].a], nodes[fam.edge[k].b]))
                fatal_error("Improper mesh near element %d", heat.element_list[e] + 1);
        }
        ++e;
    });
    return t;
}

namespace {

// Byte counts add and multiply without wrapping: a count past the 64-bit range
// stays at the largest value.
std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) { return a > ~b ? ~std::uint64_t{0} : a + b; }

// Builds the three structure variants from k11's full symmetric graph. When
// one-way dissection finds no separator the two-block variant is the
// minimum-degree one and stands for it as well. A factor holds every entry
// of the matrix below its diagonal, so a first-order system whose graph has
// more of them than the direct method's limit is past it in any ordering:
// its two-block variant is made first. The one-block variants then serve
// the report's figures under -info and the direct way out of a loop that
// stalls (heat_choose_method), which a run keeps where the memory left is
// known. Without -info only the nested-dissection one is made for that way
// out, and stands for the minimum-degree one: on a box of 206,025 nodes
// whose loop never stalls the whole graph's minimum-degree ordering took 15 %
// of the run, the nested dissection 3 %. Where the memory is unknown
// neither is made, unless the two-block variant has no separator.
void build_variants() {
    HeatRunState& h = heat;
    h.one_block_variants = true;
    if (!h.info && sparse::direct_factor_past_limit(h.order, h.k11.n_adj / 2)) {
        HeatStructure& two = h.variants[kVariantTwoBlock];
        sparse::build_structure_variant<1>(h.k11, kVariantTwoBlock, two.b1, two.b2, two.b12, two.b2g, two.perm_pos);
        frame::progress_set_fraction(0.5);
        if (two.b1.n > 0 && frame::model.available_memory == frame::kMemoryUnknown) {
            h.one_block_variants = false;
        } else {
            HeatStructure& nd = h.variants[kVariantNestedDissection];
            sparse::build_structure_variant<1>(h.k11, kVariantNestedDissection, nd.b1, nd.b2, nd.b12, nd.b2g,
                                               nd.perm_pos);
            h.variants[kVariantMinimumDegree] = two.b1.n == 0 ? two : nd;
        }
        frame::progress_set_fraction(1.0);
        return;
    }
    for (int v = 0; v < 3; ++v) {
        frame::progress_set_fraction(v / 3.0);
        HeatStructure& s = h.variants[v];
        sparse::build_structure_variant<1>(h.k11, v, s.b1, s.b2, s.b12, s.b2g, s.perm_pos);
        if (v == kVariantTwoBlock && s.b1.n == 0) {
            h.variants[kVariantMinimumDegree] = s;
            break;
        }
    }
    frame::progress_set_fraction(1.0);
}

// Bytes of a scalar factor whose values are double precision, as the
// thermal solution factorises them: the single-precision figure and four
// more bytes per value.
std::uint64_t factor_bytes_double(const sparse::ScalarFactor& f) {
    return sat_add(sparse::factor_bytes_scalar(f),
                   4ull * (static_cast<std::uint64_t>(static_cast<std::uint32_t>(f.n)) +
                           static_cast<std::uint32_t>(f.n_mat)));
}

}  // namespace

std::uint64_t heat_first_order_direct_bytes(const sparse::ScalarFactor& b2) {
    const HeatRunState& h = heat;
    const std::uint64_t n11 = static_cast<std::uint32_t>(h.k11.n);
    return sat_add(sat_add(sat_add(sparse::blockmat_bytes_f64_scalar(h.k11), factor_bytes_double(b2)),
                           sat_add(sparse::kVectorBytesPerUnknown * n11, b2.work_bytes)),
                   sparse::kOrderBytesPerRow * n11);
}

HeatMemoryEstimate heat_memory_estimate() {
    const HeatRunState& h = heat;
    const HeatStructure& two = h.variants[kVariantTwoBlock];
    const std::uint64_t n11 = static_cast<std::uint32_t>(h.k11.n);
    const std::uint64_t n22 = static_cast<std::uint32_t>(h.k22.n);
    std::uint64_t common = 0, direct = 0, iterative = 0;
    // The factorisation's work arrays live while one block is factorised.
    iterative =
        sat_add(sat_add(factor_bytes_double(two.b1), factor_bytes_double(two.b2)),
                sat_add(sparse::coupling_bytes_f32_scalar(two.b12) + 4ull * static_cast<std::uint32_t>(two.b12.n_adj),
                        std::max(two.b1.work_bytes, two.b2.work_bytes)));
    if (h.order > 1) {
        common = sat_add(sat_add(sparse::blockmat_bytes_f64_scalar(h.k11), sparse::blockmat_bytes_f64_scalar(h.k22)),
                         sat_add(sparse::coupling_bytes_f32_scalar(h.k12) + 4ull * static_cast<std::uint32_t>(h.k12.n_adj),
                                 sparse::kOrderBytesPerRow * n11 + sparse::kVectorBytesPerUnknown * (n11 + n22)));
        direct = sat_add(factor_bytes_double(h.current.b2), h.current.b2.work_bytes);
    } else {
        common = sparse::kOrderBytesPerRow * n11;
        direct = heat_first_order_direct_bytes(h.current.b2) - common;
        const std::uint64_t vectors =
            sparse::kBlock1VectorBytesPerUnknown * static_cast<std::uint64_t>(static_cast<std::uint32_t>(two.b1.n)) +
            sparse::kVectorBytesPerUnknown * static_cast<std::uint64_t>(static_cast<std::uint32_t>(two.b2.n));
        // The coupling and block 2's matrix hold double-precision values.
        const std::uint64_t block2 = sparse::blockmat_bytes_f32_scalar(two.b2g) +
                                     4ull * (static_cast<std::uint32_t>(two.b2g.n) + static_cast<std::uint32_t>(two.b2g.n_adj));
        iterative = sat_add(sat_add(iterative, block2), vectors);
    }
    return {sat_add(direct, common), sat_add(iterative, common)};
}

HeatMethod heat_method_for(std::uint64_t direct_bytes, std::uint64_t memory, int order, std::int32_t direct_n_mat) {
    if (memory != frame::kMemoryUnknown && direct_bytes <= memory &&
        !sparse::direct_factor_past_limit(order, direct_n_mat))
        return HeatMethod::kDirect;
    if (memory == frame::kMemoryUnknown || direct_bytes <= memory) return HeatMethod::kIterativeIneffective;
    return HeatMethod::kIterativeMemory;
}

void heat_choose_method() {
    HeatRunState& h = heat;
    const HeatStructure& nd = h.variants[kVariantNestedDissection];
    const HeatStructure& two = h.variants[kVariantTwoBlock];
    const HeatStructure& qmd = h.variants[kVariantMinimumDegree];
    if (!h.one_block_variants) {
        h.current = two;
        return;
    }
    report_info_printf("Number of elements in factorized matrix for ND: %d\n", nd.b2.n_mat);
    report_info_printf("Number of elements in factorized matrix for QMD: %d\n", qmd.b2.n_mat);
    report_info_printf("Number of elements in factorized matrices for two blocks QMD: %lld\n",
                       static_cast<long long>(two.b1.n_mat) + two.b2.n_mat);
    h.direct_fallback = -1;
    const int direct_variant = sparse::choose_direct_ordering(h.order, nd.b2.n_mat, qmd.b2.n_mat).variant;
    h.current = h.variants[direct_variant];
    if (two.b1.n == 0) {
        report_info_printf("Direct method is the only suitable\n");
        return;
    }
    const HeatMemoryEstimate m = heat_memory_estimate();
    const std::uint64_t memory = frame::model.available_memory;
    // An unknown figure (all ones) prints as 0 KB.
    report_info_printf("Available RAM = %lld KB\n", static_cast<long long>(memory) / 1024);
    report_info_printf("Memory required = %llu KB for direct, %llu KB for iterative\n",
                       static_cast<unsigned long long>(m.direct >> 10),
                       static_cast<unsigned long long>(m.iterative >> 10));
    report_info_printf("Elements order: %d\n", h.order);
    const HeatMethod method = heat_method_for(m.direct, memory, h.order, h.current.b2.n_mat);
    if (method == HeatMethod::kDirect) {
        report_info_printf("Direct method is chosen\n");
        return;
    }
    if (method == HeatMethod::kIterativeIneffective && memory != frame::kMemoryUnknown && h.order == 1)
        h.direct_fallback = direct_variant;
    h.current = two;
    report_info_printf("Direct method is rejected because %s\n", method == HeatMethod::kIterativeMemory
                                                                     ? "it requires too much memory"
                                                                     : "it is ineffective for this size problem");
}

namespace {

// Subscripts per row that the symbolic factor of the whole second-order
// system may take, as the statics' whole factor.
constexpr std::int32_t kWholeSubscriptRoom = 120;

// The whole second-order system's factor structure, for a run of the direct
// method, taken once the loops prove slower than its factorisation: the full symmetric graph of every equation, ordered as the corner
// block is (nested dissection or minimum degree), its structure and inverse
// order written to the temporary file. A factor past the 32-bit counts, or
// one that with the matrices does not fit the memory, leaves the run on the
// corner factor and the loops (whole.n = 0).
void build_whole_structure() {
    HeatRunState& h = heat;
    sparse::factor_init(h.whole);
    h.whole_perm_pos = -1;
    const std::int32_t n = h.equation_count;
    if (h.order < 2 || h.k22.n == 0 || h.current.b1.n != 0 || n != h.k11.n + h.k22.n) return;
    const std::uint64_t memory = frame::model.available_memory;
    if (memory == frame::kMemoryUnknown || sparse::subscript_room(kWholeSubscriptRoom, n) > sparse::kLargestFactorCount)
        return;
    sparse::AdjacencyGraph g;
    build_graph(g, 0, n, true, 0, n, false, frame::kInternalK11GraphRoom, true);
    // The ordering of the kind that gave the corner block less fill: the
    // whole system's graph is that block's mesh with its edges added.
    const bool use_nd = sparse::choose_direct_ordering(h.order, h.variants[kVariantNestedDissection].b2.n_mat,
                                                       h.variants[kVariantMinimumDegree].b2.n_mat)
                            .variant == kVariantNestedDissection;
    std::vector<std::int32_t> order, inverse;
    frame::guarded_resize(order, static_cast<std::size_t>(n) + 1);
    frame::guarded_resize(inverse, static_cast<std::size_t>(n) + 1);
    sparse::ScalarFactor f;
    const bool fits = sparse::order_and_factor_within<1>(
        g, use_nd ? sparse::OrderKind::kNestedDissection : sparse::OrderKind::kMinimumDegree, order.data(),
        inverse.data(), f, kWholeSubscriptRoom);
    sparse::graph_free(g);
    if (!fits) return;
    report_info_printf("Number of elements in factorized second-order system for %s: %d\n", use_nd ? "ND" : "QMD",
                       f.n_mat);
    f.is_double = 1;
    f.work_bytes = sparse::factor_work_bytes<1, 1>(f);
    // The whole factor takes the place of the corner factor beside the
    // matrices and vectors that every second-order run keeps.
    const HeatMemoryEstimate m = heat_memory_estimate();
    const std::uint64_t corner = sat_add(factor_bytes_double(h.current.b2), h.current.b2.work_bytes);
    const std::uint64_t common = m.direct - std::min(m.direct, corner);
    if (sat_add(common, sat_add(factor_bytes_double(f), f.work_bytes)) > memory) {
        report_info_printf("The whole second-order factor is rejected because it requires too much memory\n");
        return;
    }
    h.whole = std::move(f);
    h.whole_work = h.whole.multiply_adds;
    frame::tmp_seek(0, 2);
    sparse::factor_swap_out_structure(h.whole);
    h.whole_perm_pos = frame::tmp_tell();
    frame::tmp_write(inverse.data(), 4, static_cast<std::size_t>(n));
    sparse::factor_free(h.whole);
}

}  // namespace

void heat_build_structure() {
    HeatRunState& h = heat;
    const std::int32_t nc = h.corner_count;
    sparse::blockmat_init(h.k11);
    sparse::coupling_init(h.k12);
    sparse::blockmat_init(h.k22);

    // k11: full symmetric adjacency of the corner temperatures for the orderings.
    build_graph(h.k11, 0, nc, true, 0, nc, false, frame::kInternalK11GraphRoom);
    frame::progress_push();
    frame::progress_set_range(0.2, 0.7);
    build_variants();
    frame::progress_pop();

    sparse::graph_keep_upper_1based(h.k11);
    sparse::blockmat_swap_out_graph(h.k11);
    sparse::graph_free(h.k11);

    if (h.order > 1) {
        if (h.midside_count == 0) midside_number_edges_heat();
        // Hierarchical unknowns: the largest equation named by an edge slot.
        std::int32_t n2 = 0;
        std::int32_t eq[20];
        for_each_element([&](const std::uint32_t* r, int) {
            const int n = heat_elem_equations(r, eq);
            for (int k = heat_elem_corners(r); k < n; ++k) n2 = std::max(n2, eq[k] - nc + 1);
        });
        frame::progress_set_fraction(0.8);
        build_graph(h.k12, 0, nc, true, nc, nc + n2, false, frame::kInternalK12GraphRoom);
        sparse::coupling_swap_out_graph(h.k12);
        sparse::graph_free(h.k12);
        frame::progress_set_fraction(0.9);
        build_graph(h.k22, nc, n2, false, nc, nc + n2, true, frame::kInternalK22GraphRoom);
        sparse::blockmat_swap_out_graph(h.k22);
        sparse::graph_free(h.k22);
        h.equation_count = nc + n2;
    }
    heat_choose_method();
    build_whole_structure();
    const HeatStructure& c = h.current;
    report_info_printf(
        "\n k11.n = %d\n k22.n = %d\n k11.n_adj = %d\n k12.n_adj = %d\n k22.n_adj = %d\n b1.n = %d\n b1.n_mat = %d\n"
        " b1.n_sub = %d\n b2.n = %d\n b2.n_mat = %d\n b2.n_sub = %d\n b2g.n_adj = %d\n b12.n_adj = %d\n\n",
        h.k11.n, h.k22.n, h.k11.n_adj, h.k12.n_adj, h.k22.n_adj, c.b1.n, c.b1.n_mat, c.b1.n_sub, c.b2.n, c.b2.n_mat,
        c.b2.n_sub, c.b2g.n_adj, c.b12.n_adj);
    frame::progress_set_fraction(1.0);
}

// ---------------------------------------------------------------------------
// Model arrays on the temporary file.

void heat_spill_model_arrays() {
    const frame::ModelState& m = frame::model;
    HeatRunState& h = heat;
    if (h.model_pos < 0) {
        frame::tmp_seek(0, 2);
        h.model_pos = frame::tmp_tell();
    } else {
        frame::tmp_seek(h.model_pos, 0);
    }
    frame::tmp_write(m.coords.data(), 4, m.coords.size());
    frame::tmp_write(h.elements.data(), 4, h.elements.size());
    frame::tmp_write(m.node_map.data(), 4, m.node_map.size());
    frame::tmp_write(h.element_list.data(), 4, h.element_list.size());
}

void heat_alloc_model_arrays() {
    frame::ModelState& m = frame::model;
    frame::guarded_resize(m.coords, 3 * static_cast<std::size_t>(m.node_count));
    frame::guarded_resize(heat.elements, static_cast<std::size_t>(heat.element_words));
    frame::guarded_resize(m.node_map, static_cast<std::size_t>(m.highest_node));
    frame::guarded_resize(heat.element_list, static_cast<std::size_t>(m.element_count));
}

void heat_reload_model_arrays() {
    frame::ModelState& m = frame::model;
    HeatRunState& h = heat;
    frame::tmp_seek(h.model_pos, 0);
    if (!m.coords.empty()) frame::tmp_read(m.coords.data(), 4, m.coords.size());
    if (!h.elements.empty()) frame::tmp_read(h.elements.data(), 4, h.elements.size());
    if (!m.node_map.empty()) frame::tmp_read(m.node_map.data(), 4, m.node_map.size());
    if (!h.element_list.empty()) frame::tmp_read(h.element_list.data(), 4, h.element_list.size());
}

void heat_free_model_arrays() {
    std::vector<float>().swap(frame::model.coords);
    std::vector<std::uint32_t>().swap(heat.elements);
    std::vector<std::int32_t>().swap(frame::model.node_map);
    std::vector<std::int32_t>().swap(heat.element_list);
}

// ---------------------------------------------------------------------------
// System matrices.

void heat_alloc_matrix_arrays() {
    HeatRunState& h = heat;
    sparse::blockmat_alloc(h.k11);
    sparse::coupling_alloc(h.k12);
    sparse::blockmat_alloc(h.k22);
}

void heat_reload_matrix_structures() {
    HeatRunState& h = heat;
    sparse::blockmat_reload_graph(h.k11);
    if (h.order > 1) {
        sparse::coupling_reload_graph(h.k12);
        sparse::blockmat_reload_graph(h.k22);
    }
}

namespace {

void free_matrices() {
    HeatRunState& h = heat;
    sparse::blockmat_free(h.k11);
    sparse::coupling_free(h.k12);
    sparse::blockmat_free(h.k22);
}

}  // namespace

void heat_respill_matrices() {
    HeatRunState& h = heat;
    // Values go to one reserved area that every later spill overwrites.
    if (h.values_pos < 0) {
        frame::tmp_seek(0, 2);
        h.values_pos = frame::tmp_tell();
    } else {
        frame::tmp_seek(h.values_pos, 0);
    }
    sparse::blockmat_swap_out_values(h.k11);
    sparse::coupling_swap_out_values(h.k12);
    sparse::blockmat_swap_out_values(h.k22);
    free_matrices();
    heat_alloc_matrix_arrays();
    heat_reload_matrix_structures();
    sparse::blockmat_reload_values(h.k11);
    sparse::coupling_reload_values(h.k12);
    sparse::blockmat_reload_values(h.k22);
}

}  // namespace heatsolve
