// Sparse containers of the solvers: the compressed-row graph head, the
// symmetric matrix of B x B blocks, the rectangular coupling matrix and the
// compressed-column Cholesky factor, with their graph operations, the swap-file
// protocol, the byte estimates and the permutation utilities. B = 3 gives the
// static solver's 3x3 node blocks, B = 1 the thermal program's scalar entries;
// graph operations take an index base (0, or 1 for the one-based thermal graphs).
// A "null" array is an empty vector; counts and file positions survive a free.
#pragma once

#include <cstddef>
#include <array>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "platform/address_space.h"
#include "solver/frame/fatal.h"
#include "solver/frame/swapfile.h"

namespace sparse {

// Unknowns per node of the static and frequency analyses (three
// translations, or the three rotations of a rotation pseudo-node): the block
// size of their matrices and factors. The thermal program's blocks are 1.
constexpr int kNodeBlock = 3;

// Compressed-row graph head that every container begins with.
struct AdjacencyGraph {
    std::int32_t n = 0;
    std::int32_t n_adj = 0;
    std::vector<std::int32_t> row_start;  // n + 1 entries
    std::vector<std::int32_t> col_index;  // n_adj entries (or the room while building)
};

// Symmetric matrix of B x B blocks: strict upper triangle in the graph, the
// diagonal implicit. Off-diagonal blocks row-major (B*B values), diagonal blocks
// packed upper triangle (xx, xy, xz, yy, yz, zz for B = 3), rhs always float.
template <typename T, int B>
struct SymMatrix : AdjacencyGraph {
    static constexpr int kBlock = B * B;
    static constexpr int kDiag = B * (B + 1) / 2;
    using Value = T;
    std::vector<T> offdiag;
    std::vector<T> diag;
    std::vector<float> rhs;
    std::int64_t graph_pos = -1;
    std::int64_t values_pos = -1;
};

// Rectangular matrix of B x B blocks without diagonal or right-hand side.
template <typename T, int B>
struct Coupling : AdjacencyGraph {
    static constexpr int kBlock = B * B;
    using Value = T;
    std::vector<T> blocks;
    std::int64_t graph_pos = -1;
    std::int64_t values_pos = -1;
};

// Block Cholesky factor in compressed-column (SPARSPAK) form. The values are
// single or double precision by is_double (always single for B = 1).
template <int B>
struct Factor {
    static constexpr int kBlock = B * B;
    static constexpr int kDiag = B * (B + 1) / 2;
    std::int32_t n = 0;
    std::int32_t n_sub = 0;
    std::int32_t n_mat = 0;
    std::vector<std::int32_t> col_start;
    std::vector<std::int32_t> sub_start;
    std::vector<std::int32_t> subscripts;
    std::int32_t is_double = 0;
    std::vector<float> offdiag_f;
    std::vector<float> diag_f;
    std::vector<double> offdiag_d;
    std::vector<double> diag_d;
    std::int64_t structure_pos = -1;
    std::int64_t values_pos = -1;
    // Bytes of the numeric factorisation's work arrays, taken with the structure.
    std::uint64_t work_bytes = 0;
    // Block multiply-adds of the numeric factorisation, set with the
    // structure: the square of each block column's count, its diagonal
    // block included.
    double multiply_adds = 0.0;
    // Kept for the triangular solves once the values are factored (empty
    // before): the first block column of every supernode, then n; and the
    // solves' work vector (B doubles per block row below the tallest
    // supernode). Together at most 4 (n + 1) + 8 B n bytes beyond the
    // estimates; freed with the structure.
    mutable std::vector<std::int32_t> supernode_start;
    mutable std::vector<double> solve_work;
    // Set by the factorisation, judging each pivot block S (the diagonal
    // block its column has left after the updates) against the block A it
    // started from and against the model's scale, the largest diagonal
    // entry of the matrix factored: every block whose ratio w^T S w /
    // w^T A w (the block's lowest, over its directions w) lies below 1e-3,
    // or whose share, its lowest eigenvalue over the model's scale, lies
    // within what the factor's rounding leaves of a zero pivot on that
    // scale (`scale_rounding_bound`), in rising order of ratio, with its
    // block column and direction (the one of the lowest ratio, or of the
    // lowest eigenvalue where only the share is small). A sound soft motion
    // may have a smaller pivot than a mechanism's in the same model, and a
    // model may have many such motions: the kSmallPivots smallest are
    // always judged, the others where their ratio or their share may be
    // what the factor's rounding left of a zero pivot (statics' judge of
    // the motions). At most 48 bytes a block column beyond the estimates
    // (none on most models), freed with the structure.
    struct SmallPivot {
        double ratio;
        double share;
        std::int32_t column;
        std::array<double, B> direction;
    };
    static constexpr int kSmallPivots = 4;
    // The ratio to its starting block below which a pivot is kept whatever
    // its share of the model's scale (the smallest few of these are always
    // judged); from it up, pivot ratios are not told apart (the eigenvalues
    // of a pivot block are sought only below it).
    static constexpr double kKeptRatio = 1e-3;
    // A pivot's lowest eigenvalue may be what rounding left of a zero one
    // where it lies below this many units of the factor's rounding (that of
    // its stored values) times the model's scale: a motion without energy
    // leaves, of the stiffness its pivot cancels (at most the model's
    // scale), the rounding of the sums that cancel it. Against its own
    // starting block such a pivot can look large, where that block is
    // itself soft (a node held by a nearly collinear pair of bars and the
    // bending of a slender beam: 1e-3 of its block, 2e-17 of the model's
    // scale).
    static constexpr double kScaleRoundingUnits = 1e4;
    static double scale_rounding_bound(bool is_double) {
        const double unit = is_double ? 1.1102230246251565e-16 : 5.9604644775390625e-8;
        return kScaleRoundingUnits * unit;
    }
    std::vector<SmallPivot> small_pivots;
};

using BlockMatrixF = SymMatrix<float, kNodeBlock>;
using BlockMatrixD = SymMatrix<double, kNodeBlock>;
using CouplingMatrixF = Coupling<float, kNodeBlock>;
using CouplingMatrixD = Coupling<double, kNodeBlock>;
using FactorStructure = Factor<kNodeBlock>;
using ScalarMatrixF = SymMatrix<float, 1>;
using ScalarMatrixD = SymMatrix<double, 1>;
using ScalarCoupling = Coupling<float, 1>;
using ScalarFactor = Factor<1>;

// ---------------------------------------------------------------- allocation

// Sizes v to count entries when it is empty and count is not 0; an allocation
// failure takes the one out-of-memory path. The room is taken before it is
// filled, so that a large array can be backed by large pages.
template <typename V>
inline void alloc_array(V& v, std::size_t count) {
    if (!v.empty() || count == 0) return;
    try {
        v.reserve(count);
        platform::advise_large_pages(v.data(), count * sizeof(typename V::value_type));
        v.resize(count);
    } catch (const std::bad_alloc&) {
        frame::out_of_memory();
    } catch (const std::length_error&) {
        frame::out_of_memory();
    }
}
template <typename V>
inline void free_array(V& v) {
    V().swap(v);
}
// Shrinks v to count entries, returning the room left over.
template <typename V>
inline void shrink_array(V& v, std::size_t count) {
    if (v.size() <= count) return;
    try {
        V(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(count)).swap(v);
    } catch (const std::bad_alloc&) {
        frame::out_of_memory();
    }
}

// ---------------------------------------------------------------- graph operations

void graph_clear(AdjacencyGraph& g);
void graph_alloc(AdjacencyGraph& g);
void graph_free(AdjacencyGraph& g);
void graph_copy(AdjacencyGraph& dst, const AdjacencyGraph& src);
void graph_sort_rows(AdjacencyGraph& g);
// Removes the repeated columns of each sorted row, packing the rows.
void graph_drop_repeats(AdjacencyGraph& g);
// Keeps only the entries whose column is greater than the row (Base 0: plain
// numbers; Base 1: one-based row starts and columns).
template <int Base>
void graph_keep_upper_base(AdjacencyGraph& g);
inline void graph_keep_upper(AdjacencyGraph& g) { graph_keep_upper_base<0>(g); }
inline void graph_keep_upper_1based(AdjacencyGraph& g) { graph_keep_upper_base<1>(g); }
// Column-to-row graph of src with m rows; columns of m or more are dropped.
void graph_transpose(AdjacencyGraph& dst, std::int32_t m, const AdjacencyGraph& src);
// Diagonal block of the positions [lo, hi) of src in the given order.
template <int Base>
void graph_extract_block_base(AdjacencyGraph& dst, const AdjacencyGraph& src, const std::int32_t* inv,
                              const std::int32_t* order, std::int32_t lo, std::int32_t hi);
// Coupling of positions [0, b) with positions b and beyond.
template <int Base>
void graph_extract_coupling_base(AdjacencyGraph& dst, const AdjacencyGraph& src, const std::int32_t* inv,
                                 const std::int32_t* order, std::int32_t b);
inline void graph_extract_block(AdjacencyGraph& dst, const AdjacencyGraph& src, const std::int32_t* inv,
                                const std::int32_t* order, std::int32_t lo, std::int32_t hi) {
    graph_extract_block_base<0>(dst, src, inv, order, lo, hi);
}
inline void graph_extract_block_1based(AdjacencyGraph& dst, const AdjacencyGraph& src, const std::int32_t* inv,
                                       const std::int32_t* order, std::int32_t lo, std::int32_t hi) {
    graph_extract_block_base<1>(dst, src, inv, order, lo, hi);
}
inline void graph_extract_coupling(AdjacencyGraph& dst, const AdjacencyGraph& src, const std::int32_t* inv,
                                   const std::int32_t* order, std::int32_t b) {
    graph_extract_coupling_base<0>(dst, src, inv, order, b);
}
inline void graph_extract_coupling_1based(AdjacencyGraph& dst, const AdjacencyGraph& src, const std::int32_t* inv,
                                          const std::int32_t* order, std::int32_t b) {
    graph_extract_coupling_base<1>(dst, src, inv, order, b);
}

// ---------------------------------------------------------------- containers

template <typename T, int B>
void blockmat_init(SymMatrix<T, B>& m) {
    m = SymMatrix<T, B>();
}
template <typename T, int B>
void coupling_init(Coupling<T, B>& m) {
    m = Coupling<T, B>();
}
template <int B>
void factor_init(Factor<B>& f) {
    f = Factor<B>();
}

template <typename T, int B>
void blockmat_alloc_values(SymMatrix<T, B>& m) {
    alloc_array(m.offdiag, std::size_t(m.n_adj) * m.kBlock);
    alloc_array(m.diag, std::size_t(m.n) * m.kDiag);
    alloc_array(m.rhs, std::size_t(m.n) * B);
}
template <typename T, int B>
void blockmat_alloc(SymMatrix<T, B>& m) {
    graph_alloc(m);
    blockmat_alloc_values(m);
}
template <typename T, int B>
void blockmat_free(SymMatrix<T, B>& m) {
    graph_free(m);
    free_array(m.offdiag);
    free_array(m.diag);
    free_array(m.rhs);
}
template <typename T, int B>
void coupling_alloc_values(Coupling<T, B>& m) {
    alloc_array(m.blocks, std::size_t(m.n_adj) * m.kBlock);
}
template <typename T, int B>
void coupling_alloc(Coupling<T, B>& m) {
    graph_alloc(m);
    coupling_alloc_values(m);
}
template <typename T, int B>
void coupling_free(Coupling<T, B>& m) {
    graph_free(m);
    free_array(m.blocks);
}

template <int B>
void factor_alloc_structure(Factor<B>& f) {
    alloc_array(f.col_start, std::size_t(f.n) + 1);
    alloc_array(f.sub_start, std::size_t(f.n) + 1);
    alloc_array(f.subscripts, std::size_t(f.n_sub));
}
template <int B>
void factor_alloc_values(Factor<B>& f) {
    if (f.is_double) {
        alloc_array(f.offdiag_d, std::size_t(f.n_mat) * f.kBlock);
        alloc_array(f.diag_d, std::size_t(f.n) * f.kDiag);
    } else {
        alloc_array(f.offdiag_f, std::size_t(f.n_mat) * f.kBlock);
        alloc_array(f.diag_f, std::size_t(f.n) * f.kDiag);
    }
}
template <int B>
void factor_alloc(Factor<B>& f) {
    factor_alloc_structure(f);
    factor_alloc_values(f);
}
template <int B>
void factor_free_values(Factor<B>& f) {
    free_array(f.offdiag_f);
    free_array(f.diag_f);
    free_array(f.offdiag_d);
    free_array(f.diag_d);
}
template <int B>
void factor_free(Factor<B>& f) {
    free_array(f.col_start);
    free_array(f.sub_start);
    free_array(f.subscripts);
    free_array(f.supernode_start);
    free_array(f.solve_work);
    free_array(f.small_pivots);
    factor_free_values(f);
}
template <int B>
bool factor_has_values(const Factor<B>& f) {
    return f.is_double ? !f.diag_d.empty() : !f.diag_f.empty();
}

// ---------------------------------------------------------------- swap-file protocol

template <typename V>
inline void swap_write_array(const V& v, std::size_t count) {
    if (count) frame::tmp_write(v.data(), sizeof(typename V::value_type), count);
}
template <typename V>
inline void swap_read_array(V& v, std::size_t count) {
    if (count) frame::tmp_read(v.data(), sizeof(typename V::value_type), count);
}

// Writes row starts and columns at the cursor when row_start exists; returns the
// offset of the first write (keeps old when nothing is written).
inline void graph_swap_out(AdjacencyGraph& g, std::int64_t& pos) {
    if (g.row_start.empty()) return;
    pos = frame::tmp_tell();
    swap_write_array(g.row_start, std::size_t(g.n) + 1);
    swap_write_array(g.col_index, std::size_t(g.n_adj));
}
inline void graph_reload(AdjacencyGraph& g, std::int64_t pos) {
    if (pos < 0) return;
    frame::tmp_seek(pos, 0);
    swap_read_array(g.row_start, std::size_t(g.n) + 1);
    swap_read_array(g.col_index, std::size_t(g.n_adj));
}

template <typename T, int B>
void blockmat_swap_out_graph(SymMatrix<T, B>& m) {
    graph_swap_out(m, m.graph_pos);
}
template <typename T, int B>
void blockmat_swap_out_values(SymMatrix<T, B>& m) {
    if (m.diag.empty()) return;
    m.values_pos = frame::tmp_tell();
    swap_write_array(m.offdiag, std::size_t(m.n_adj) * m.kBlock);
    swap_write_array(m.diag, std::size_t(m.n) * m.kDiag);
    swap_write_array(m.rhs, std::size_t(m.n) * B);
}
template <typename T, int B>
void blockmat_swap_out(SymMatrix<T, B>& m) {
    blockmat_swap_out_graph(m);
    blockmat_swap_out_values(m);
}
template <typename T, int B>
void blockmat_reload_graph(SymMatrix<T, B>& m) {
    graph_reload(m, m.graph_pos);
}
template <typename T, int B>
void blockmat_reload_values(SymMatrix<T, B>& m) {
    if (m.values_pos < 0) return;
    frame::tmp_seek(m.values_pos, 0);
    swap_read_array(m.offdiag, std::size_t(m.n_adj) * m.kBlock);
    swap_read_array(m.diag, std::size_t(m.n) * m.kDiag);
    swap_read_array(m.rhs, std::size_t(m.n) * B);
}
template <typename T, int B>
void blockmat_reload(SymMatrix<T, B>& m) {
    blockmat_reload_graph(m);
    blockmat_reload_values(m);
}

template <typename T, int B>
void coupling_swap_out_graph(Coupling<T, B>& m) {
    graph_swap_out(m, m.graph_pos);
}
template <typename T, int B>
void coupling_swap_out_values(Coupling<T, B>& m) {
    if (m.blocks.empty()) return;
    m.values_pos = frame::tmp_tell();
    swap_write_array(m.blocks, std::size_t(m.n_adj) * m.kBlock);
}
template <typename T, int B>
void coupling_swap_out(Coupling<T, B>& m) {
    coupling_swap_out_graph(m);
    coupling_swap_out_values(m);
}
template <typename T, int B>
void coupling_reload_graph(Coupling<T, B>& m) {
    graph_reload(m, m.graph_pos);
}
template <typename T, int B>
void coupling_reload_values(Coupling<T, B>& m) {
    if (m.values_pos < 0) return;
    frame::tmp_seek(m.values_pos, 0);
    swap_read_array(m.blocks, std::size_t(m.n_adj) * m.kBlock);
}
template <typename T, int B>
void coupling_reload(Coupling<T, B>& m) {
    coupling_reload_graph(m);
    coupling_reload_values(m);
}

template <int B>
void factor_swap_out_structure(Factor<B>& f) {
    if (f.col_start.empty()) return;
    f.structure_pos = frame::tmp_tell();
    swap_write_array(f.col_start, std::size_t(f.n) + 1);
    swap_write_array(f.sub_start, std::size_t(f.n) + 1);
    swap_write_array(f.subscripts, std::size_t(f.n_sub));
}
template <int B>
void factor_swap_out_values(Factor<B>& f) {
    if (!factor_has_values(f)) return;
    f.values_pos = frame::tmp_tell();
    if (f.is_double) {
        swap_write_array(f.offdiag_d, std::size_t(f.n_mat) * f.kBlock);
        swap_write_array(f.diag_d, std::size_t(f.n) * f.kDiag);
    } else {
        swap_write_array(f.offdiag_f, std::size_t(f.n_mat) * f.kBlock);
        swap_write_array(f.diag_f, std::size_t(f.n) * f.kDiag);
    }
}
template <int B>
void factor_reload_structure(Factor<B>& f) {
    if (f.structure_pos < 0) return;
    frame::tmp_seek(f.structure_pos, 0);
    swap_read_array(f.col_start, std::size_t(f.n) + 1);
    swap_read_array(f.sub_start, std::size_t(f.n) + 1);
    swap_read_array(f.subscripts, std::size_t(f.n_sub));
}
template <int B>
void factor_reload_values(Factor<B>& f) {
    if (f.values_pos < 0) return;
    frame::tmp_seek(f.values_pos, 0);
    if (f.is_double) {
        swap_read_array(f.offdiag_d, std::size_t(f.n_mat) * f.kBlock);
        swap_read_array(f.diag_d, std::size_t(f.n) * f.kDiag);
    } else {
        swap_read_array(f.offdiag_f, std::size_t(f.n_mat) * f.kBlock);
        swap_read_array(f.diag_f, std::size_t(f.n) * f.kDiag);
    }
}
template <int B>
void factor_reload(Factor<B>& f) {
    factor_reload_structure(f);
    factor_reload_values(f);
}

// ---------------------------------------------------------------- byte estimates
// 64-bit sums: the 32-bit wrap of very large models would misreport the memory.
//
// Each figure is the bytes of the arrays a container holds, counted per row
// (or column) and per stored block; indexes are 4-byte integers, values 4
// (float) or 8 (double) bytes. The right-hand side of a matrix is not counted.
// Node blocks (B = 3: a block of 9 values, a packed diagonal block of 6):
// - symmetric matrix, float: a row has its row start (4) and diagonal block
//   (6 x 4 = 24), 28; a block its column (4) and values (9 x 4 = 36), 40.
// - symmetric matrix, double: a row 4 + 6 x 8 = 52; a block 4 + 9 x 8 = 76.
// - coupling, float: a row its row start, 4; a block 4 + 36 = 40, so 4 x 10.
// - coupling, double: a row 4; a block 4 + 9 x 8 = 76.
// - factor: a block column has its column start and subscript start (4 + 4)
//   and diagonal block, 8 + 24 = 32 in float and 8 + 48 = 56 in double; a
//   stored block 36 (float) or 72 (double); a subscript 4.
// Scalar entries (B = 1: one value per block and per diagonal):
// - symmetric matrix: row start and diagonal, 4 + 4 = 8 (float) or 4 + 8 = 12
//   (double) a row; column and value, 8 or 12 an entry.
// - coupling: 4 a row; column and value, 4 + 4 = 8 an entry.
// - factor (always float): column start, subscript start and diagonal, 3 x 4
//   a column; 4 an entry; 4 a subscript.

inline std::uint64_t blockmat_bytes_f32(const AdjacencyGraph& m) {
    return 28ull * std::uint32_t(m.n) + 40ull * std::uint32_t(m.n_adj);
}
inline std::uint64_t blockmat_bytes_f64(const AdjacencyGraph& m) {
    return 52ull * std::uint32_t(m.n) + 76ull * std::uint32_t(m.n_adj);
}
inline std::uint64_t coupling_bytes_f32(const AdjacencyGraph& m) {
    return 4ull * (std::uint32_t(m.n) + 10ull * std::uint32_t(m.n_adj));
}
inline std::uint64_t coupling_bytes_f64(const AdjacencyGraph& m) {
    return 4ull * std::uint32_t(m.n) + 76ull * std::uint32_t(m.n_adj);
}
// A node-block factor of n block columns, n_mat stored blocks and n_sub
// subscripts, from counts of any size.
inline std::uint64_t factor_bytes_of(bool is_double, std::uint64_t n, std::uint64_t n_mat, std::uint64_t n_sub) {
    return (is_double ? 72 : 36) * n_mat + (is_double ? 56 : 32) * n + 4 * n_sub;
}
inline std::uint64_t factor_bytes(const FactorStructure& f) {
    return factor_bytes_of(f.is_double != 0, std::uint32_t(f.n), std::uint32_t(f.n_mat), std::uint32_t(f.n_sub));
}
inline std::uint64_t blockmat_bytes_f32_scalar(const AdjacencyGraph& m) {
    return 8ull * (std::uint32_t(m.n) + std::uint64_t(std::uint32_t(m.n_adj)));
}
inline std::uint64_t blockmat_bytes_f64_scalar(const AdjacencyGraph& m) {
    return 12ull * (std::uint32_t(m.n) + std::uint64_t(std::uint32_t(m.n_adj)));
}
inline std::uint64_t coupling_bytes_f32_scalar(const AdjacencyGraph& m) {
    return 4ull * (std::uint32_t(m.n) + 2ull * std::uint32_t(m.n_adj));
}
inline std::uint64_t factor_bytes_scalar(const ScalarFactor& f) {
    return 4ull * (3ull * std::uint32_t(f.n) + std::uint32_t(f.n_mat) + std::uint64_t(std::uint32_t(f.n_sub)));
}

// ---------------------------------------------------------------- utilities

void perm_invert(std::int32_t* inverse, const std::int32_t* order, std::int32_t n);
// Record i moves to position order[i] (scatter) / position i receives the old
// record order[i] (gather). The order comes back unchanged; a non-permutation
// is internal error 1.
void perm_scatter_records(void* base, std::size_t record_size, std::int32_t n, std::int32_t* order);
void perm_gather_records(void* base, std::size_t record_size, std::int32_t n, std::int32_t* order);
void mem_swap_bytes(void* a, void* b, std::size_t length);
int compare_ints(const void* a, const void* b);
void sort_ints(std::int32_t* array, std::int32_t n);
// First k in [lo, hi) with col_index[k] == c; internal error 8 when absent.
std::int32_t csr_find_column(std::int32_t c, const std::int32_t* col_index, std::int32_t lo, std::int32_t hi);

}  // namespace sparse
