// Structure variants of the corner matrix and the choice between the direct
// and the iterative method. Needs k11's full symmetric graph in memory and the
// temporary file open; leaves every variant's parts on the temporary file.
#include "solver/sparse/variants.h"

#include <algorithm>
#include <cinttypes>
#include <numeric>
#include <vector>

#include "solver/frame/diaglog.h"
#include "solver/frame/fatal.h"
#include "solver/frame/progress.h"
#include "solver/sparse/factor.h"
#include "solver/sparse/orderings.h"
#include "solver/sparse/system.h"

namespace sparse {

// Builds up to three elimination structures of the corner graph, parks their arrays on the
// temporary file, and uses their sizes to pick the direct or the iterative method. Each build goes
// through the active fields of g_sparse and is then recorded in a variant slot; installing a
// variant copies a slot back into those fields. The method choice reads the slots, so it has to
// follow the build. The second-order decision is separate: it compares a memory estimate with the
// available RAM and can later be withdrawn when more vectors are kept.
SparseState g_sparse;

void sparse_order_block(FactorStructure& factor, AdjacencyGraph& block, std::int32_t* inverse_out, int v) {
    order_block<0>(factor, block, inverse_out, v);
}

// Variant 0 is ordered by nested dissection, 1 and 2 by minimum degree. The order itself is
// dropped on return; callers keep only its inverse and the factor structure.
template <int Base, int B>
void order_block(Factor<B>& factor, AdjacencyGraph& block, std::int32_t* inverse_out, int v) {
    std::vector<std::int32_t> order;
    alloc_array(order, std::size_t(block.n) + 1);
    order_and_factor<Base>(block, v == 0 ? OrderKind::kNestedDissection : OrderKind::kMinimumDegree, order.data(),
                           inverse_out, factor);
}

// Splits the rows into a first block of nb1 and a second with the rest, and orders each on its
// own. Every part is swapped out before it is freed, and the first block is released before the
// second is ordered, so their structures are not held together. The counts and work_bytes left in
// the handles are what the method choice reads later.
template <int Base, int B>
void build_structure_variant(AdjacencyGraph& k11, int v, Factor<B>& b1, Factor<B>& b2, Coupling<float, B>& b12,
                             SymMatrix<float, B>& b2g, std::int64_t& perm_pos) {
    const std::int32_t n = k11.n;
    std::vector<std::int32_t> perm, inv_perm;
    alloc_array(perm, std::size_t(n) + 1);
    alloc_array(inv_perm, std::size_t(n) + 1);
    std::int32_t nb1 = 0;
    if (v == 1 && n > 0) {
        // The spacing depends on the average number of neighbours per row: 8000 entries over 1000
        // rows give 8.0 and a spacing of 5, 9000 give 9.0 and a spacing of 2.
        double spacing = double(k11.n_adj) / double(n) <= 8.4 ? 5.0 : 2.0;
        std::vector<std::int32_t> xblk;
        alloc_array(xblk, std::size_t(n) + 1);
        std::int32_t nblks = 0;
        order_one_way_dissection<Base>(n, k11, spacing, perm.data(), nblks, xblk.data());
        // The second block is the last piece of the dissection and the first block is everything
        // before it. With three pieces starting at 0, 40 and 70, nb1 is 70.
        nb1 = xblk[nblks - 1];
    } else {
        // Variants 0 and 2 keep nb1 at 0, so the first block is empty and the second holds all
        // rows in their original order.
        std::iota(perm.begin(), perm.begin() + n, 0);
    }
    perm_invert(inv_perm.data(), perm.data(), n);

    std::vector<std::int32_t> inverse;
    alloc_array(inverse, std::size_t(n) + 1);
    AdjacencyGraph block;
    graph_extract_block_base<Base>(block, k11, inv_perm.data(), perm.data(), 0, nb1);
    order_block<Base>(b1, block, inverse.data(), v);
    b1.n = nb1;
    b1.work_bytes = factor_work_bytes<B, Base>(b1);
    graph_free(block);
    factor_swap_out_structure(b1);
    factor_free(b1);

    graph_extract_block_base<Base>(block, k11, inv_perm.data(), perm.data(), nb1, n);
    order_block<Base>(b2, block, inverse.data() + nb1, v);
    b2.n = n - nb1;
    b2.work_bytes = factor_work_bytes<B, Base>(b2);
    graph_free(block);
    factor_swap_out_structure(b2);
    factor_free(b2);

    // Compose the partition with each block's own order.
    perm_scatter_records(perm.data(), sizeof(std::int32_t), nb1, inverse.data());
    perm_scatter_records(perm.data() + nb1, sizeof(std::int32_t), n - nb1, inverse.data() + nb1);
    // The scatters reorder rows only inside their own block, so the split at nb1 still holds, but
    // the earlier inverse is now stale. It must be rebuilt before the coupling and the second
    // block's graph are extracted, or their indices would not match the factors.
    perm_invert(inv_perm.data(), perm.data(), n);

    coupling_init(b12);
    graph_extract_coupling_base<Base>(b12, k11, inv_perm.data(), perm.data(), nb1);
    coupling_swap_out_graph(b12);
    coupling_free(b12);

    blockmat_init(b2g);
    // Without a first block this graph stays empty, but it is still swapped out below like the
    // others.
    if (nb1 > 0) {
        graph_extract_block_base<Base>(b2g, k11, inv_perm.data(), perm.data(), nb1, n);
        graph_keep_upper_base<Base>(b2g);
    }
    blockmat_swap_out_graph(b2g);
    blockmat_free(b2g);

    // The position is taken before the write, so it marks the start of the n entries of inv_perm.
    perm_pos = frame::tmp_tell();
    swap_write_array(inv_perm, std::size_t(n));
}

// The template is defined only in this source file, so other sources can link only to the
// combinations instantiated here; a new base or block size needs its own line.
template void build_structure_variant<0, kNodeBlock>(AdjacencyGraph&, int, FactorStructure&, FactorStructure&,
                                                     CouplingMatrixF&, BlockMatrixF&, std::int64_t&);
template void build_structure_variant<1, 1>(AdjacencyGraph&, int, ScalarFactor&, ScalarFactor&, ScalarCoupling&,
                                            ScalarMatrixF&, std::int64_t&);

void sparse_build_variant(int v) {
    SparseState& s = g_sparse;
    build_structure_variant<0>(s.k11, v, s.b1, s.b2, s.b12, s.b2g, s.perm_pos);
}

// Copies the recorded handles without reading the temporary file. It does not look at the slot's
// unusable flag, so callers must have ruled that out.
void sparse_install_variant(int v) {
    SparseState& s = g_sparse;
    const StructureVariant<kNodeBlock>& slot = s.variants[v];
    s.b1 = slot.b1;
    s.b2 = slot.b2;
    s.b12 = slot.b12;
    s.b2g = slot.b2g;
    s.perm_pos = slot.perm_pos;
}

void sparse_build_variants() {
    SparseState& s = g_sparse;
    for (int v = 0; v < 3; ++v) {
        frame::progress_set_fraction(v * 0.3333333333333333);
        StructureVariant<kNodeBlock>& slot = s.variants[v];
        // The two-block variant is skipped when only a direct solution can be used or when shared
        // nodes come with continuity; the flag keeps the method choice from installing it.
        if (v == 1 && ((s.shared_count > 0 && s.continuity) || s.direct_only)) {
            slot.unusable = 1;
            continue;
        }
        slot.unusable = 0;
        sparse_build_variant(v);
        // The flags go in before the slot is recorded, so a variant installed later carries the
        // same precision.
        if (s.options & kOptionDoubleFactor) {
            s.b1.is_double = 1;
            s.b2.is_double = 1;
        }
        slot.b1 = s.b1;
        slot.b2 = s.b2;
        slot.b12 = s.b12;
        slot.b2g = s.b2g;
        slot.perm_pos = s.perm_pos;
        // An empty first block means everything was ordered by minimum degree as one block, which
        // is what variant 2 would build apart from its starting row order. The slot is reused, and
        // the active fields already hold it.
        if (v == 1 && s.b1.n == 0) {
            s.variants[2] = slot;
            break;
        }
    }
    frame::progress_set_fraction(1.0);
}

std::uint64_t second_order_matrix_bytes() {
    const SparseState& s = g_sparse;
    // Counts pass through uint32 so that widening to 64 bits cannot sign-extend them.
    const std::uint64_t n = std::uint32_t(s.k11.n) + std::uint64_t(std::uint32_t(s.k22.n));
    return blockmat_bytes_f64(s.k11) + blockmat_bytes_f64(s.k22) + coupling_bytes_f64(s.k12) +
           kNodeBlock * kVectorBytesPerUnknown * n;
}

// Counts the second block alone, because the direct variants leave the first one empty.
std::uint64_t direct_solution_bytes(const FactorStructure& b2, bool is_double) {
    const std::uint64_t n11 = std::uint32_t(g_sparse.k11.n);
    return factor_bytes_of(is_double, std::uint32_t(b2.n), std::uint32_t(b2.n_mat), std::uint32_t(b2.n_sub)) +
           b2.work_bytes + (kOrderBytesPerRow + kNodeBlock * kVectorBytesPerUnknown) * n11;
}

void sparse_choose_method() {
    SparseState& s = g_sparse;
    const StructureVariant<kNodeBlock>& nd = s.variants[0];
    const StructureVariant<kNodeBlock>& qmd = s.variants[2];
    frame::info_log("Number of elements in factorized matrix for ND: %d\n", nd.b2.n_mat);
    frame::info_log("Number of elements in factorized matrix for QMD: %d\n", qmd.b2.n_mat);
    // The active structure is the minimum-degree one until nested dissection
    // is installed.
    const DirectOrdering direct_order = choose_direct_ordering(s.order, nd.b2.n_mat, qmd.b2.n_mat);
    if (direct_order.variant == kVariantNestedDissection) sparse_install_variant(kVariantNestedDissection);
    const std::uint64_t ram = frame::mem_status(nullptr)->figure[0];
    frame::info_log("Available RAM = %" PRIu64 " KB\n", ram / 1024);

    const std::uint64_t n11 = std::uint32_t(s.k11.n);
    std::uint64_t direct = 0;
    if (s.order == 1) {
        // s.b2 is by now the structure of the chosen ordering, so this has to come after the
        // installation above.
        direct = direct_solution_bytes(s.b2, s.b2.is_double != 0) + blockmat_bytes_f64(s.k11);
    } else {
        direct = factor_bytes(s.b2) + s.b2.work_bytes + second_order_matrix_bytes() + kOrderBytesPerRow * n11;
    }
    const StructureVariant<kNodeBlock>& two = s.variants[kVariantTwoBlocks];
    // The larger work area is counted, not the sum: 300 KB and 500 KB add 500. That holds only
    // while the two blocks do not need theirs at the same time.
    std::uint64_t iterative = std::max(two.b1.work_bytes, two.b2.work_bytes);
    if (!two.unusable) {
        frame::info_log("Number of elements in factorized matrices for two blocks QMD: %d\n",
                        two.b1.n_mat + two.b2.n_mat);
        if (s.order == 1) {
            iterative += factor_bytes(two.b1) + factor_bytes(two.b2) + coupling_bytes_f32(two.b12) +
                         blockmat_bytes_f32(two.b2g) +
                         kNodeBlock * (kBlock1VectorBytesPerUnknown * std::uint64_t(std::uint32_t(two.b1.n)) +
                                       kVectorBytesPerUnknown * std::uint64_t(std::uint32_t(two.b2.n))) +
                         kOrderBytesPerRow * n11;
        } else {
            iterative += factor_bytes(two.b1) + factor_bytes(two.b2) + coupling_bytes_f32(two.b12) +
                         second_order_matrix_bytes() + kOrderBytesPerRow * n11;
        }
    }
    // Returns before the options are read, so even a forced iterative method ends up direct here.
    if (two.unusable || two.b1.n == 0) {
        frame::info_log("Direct method is the only suitable\n");
        frame::info_log("Memory required = %" PRIu64 " KB\n", direct >> 10);
        return;
    }
    frame::info_log("Memory required = %" PRIu64 " KB for direct, %" PRIu64 " KB for iterative\n", direct >> 10,
                    iterative >> 10);
    frame::info_log("Elements order: %d\n", s.order);
    const std::uint32_t method = s.options & kOptionMethodMask;
    s.direct_fallback = -1;
    if (method == 1) {
        frame::info_log("Direct method is forced\n");
    } else if (method == 2) {
        frame::info_log("Iterative method is forced\n");
        sparse_install_variant(kVariantTwoBlocks);
    } else if (!s.shells && direct_order.past_limit) {
        // Size, not memory, causes the rejection; the RAM comparison only picks the message and
        // decides whether the direct ordering is remembered as a fallback. The direct estimate was
        // made earlier, so overwriting the active structure no longer affects it.
        sparse_install_variant(kVariantTwoBlocks);
        frame::info_log("Direct method is rejected because %s\n",
                        direct > ram ? "it requires too much memory" : "it is inefficient for this size problem");
        if (direct <= ram) s.direct_fallback = direct_order.variant;
    } else {
        frame::info_log("Direct method is chosen\n");
    }
}

namespace {

// What the whole second-order factor needs beside what a frequency run keeps
// with it: the corner factor and the mode vectors, all held at once.
std::uint64_t second_order_need() {
    const SparseState& s = g_sparse;
    const std::uint64_t n = std::uint32_t(s.k11.n) + std::uint64_t(std::uint32_t(s.k22.n));
    const std::uint64_t kept = s.direct_only ? factor_bytes(s.b2) + s.b2.work_bytes : 0;
    return system_factor_bytes() + kept + std::uint64_t(std::uint32_t(s.kept_vectors)) * kNodeBlock * sizeof(double) * n;
}

void log_second_order_need(std::uint64_t need) {
    frame::info_log("Memory required = %" PRIu64 " KB for the second-order system factor\n", need >> 10);
}

}  // namespace

void sparse_choose_second_order() {
    SparseState& s = g_sparse;
    // Cleared before the early return, so a first-order or empty system cannot keep a decision
    // from an earlier call.
    s.whole_direct = false;
    if (s.order != 2 || s.whole.n == 0) return;
    const std::uint64_t need = second_order_need();
    s.second_order_room = frame::mem_status(nullptr)->figure[0];
    s.whole_direct = need <= s.second_order_room;
    log_second_order_need(need);
    frame::info_log(s.whole_direct ? "Second-order system is factorized\n"
                                   : "Second-order system is solved iteratively\n");
}

// Can only withdraw the whole factorization, not grant it: once the flag is false, a smaller count
// is stored but the flag stays false until the choice is made anew. The comparison uses the RAM
// figure saved at that choice, not a fresh reading.
void sparse_recount_kept_vectors(std::int32_t kept) {
    SparseState& s = g_sparse;
    if (kept == s.kept_vectors) return;
    s.kept_vectors = kept;
    if (!s.whole_direct) return;
    const std::uint64_t need = second_order_need();
    log_second_order_need(need);
    s.whole_direct = need <= s.second_order_room;
}

}  // namespace sparse
