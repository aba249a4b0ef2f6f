// The element assembly loop that every analysis runs, and the scatter of an
// element's terms into the sparse system.
//
// The loop walks the element records once and asks an analysis' element-term
// policy (`Terms`) for the work of each element: the structural analyses
// assemble stiffness (with loads, or with lumped masses), the thermal one
// conductivity and capacity. The loop owns the element workspace (the upper
// triangle of B x B blocks, the B-vectors of loads and the element's global
// unknowns), sized once before the first element; a policy sizes its own
// workspaces and reads the database records it needs in `bind`, before the
// loop, so that nothing is allocated or read from the database per element.
//
// A policy provides:
//   static constexpr int kBlock;                 unknowns per block-node (B)
//   using System = SystemScatter<B, Base, R>;    where the element terms go
//   const System& system() const;
//   int element_count() const;
//   const std::uint32_t* first_record() const;
//   const std::uint32_t* next_record(const std::uint32_t* record) const;
//   void bind(ElementWorkspace<B>& w);           workspaces and load records
//   int prepare(record, i, w);                   element state and w.unknowns;
//                                                returns the block-node count m
//   void compute(record, i, w);                  the element's terms into w
//   void finish(record, i, w);                   what follows the scatter
//                                                (rows, moments, face loads)
//   void unbind();
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "solver/elements/element_state.h"
#include "solver/frame/database.h"
#include "solver/frame/fatal.h"
#include "solver/frame/loader_util.h"
#include "solver/frame/progress.h"
#include "solver/sparse/containers.h"

namespace elements {

// Position of column c in row `row` of a compressed-row graph whose row
// starts and columns count from Base (0, or 1 for the thermal graphs);
// internal error 8 when the row or the entry does not exist.
template <int Base>
std::int32_t find_entry(const sparse::AdjacencyGraph& g, std::int32_t row, std::int32_t c) {
    if (row < 0 || row >= g.n || g.row_start.empty())
        frame::internal_error(frame::kInternalMissingColumn, {{"row", row}, {"rows", g.n}, {"column", c}});
    const std::size_t r = static_cast<std::size_t>(row);
    return sparse::csr_find_column(c + Base, g.col_index.data(), g.row_start[r] - Base, g.row_start[r + 1] - Base);
}

// How a term is added to the single-precision right-hand side: the static
// and frequency programs add in double and round the sum, the thermal program
// rounds the term and adds in single precision.
enum class LoadRounding { kRoundSum, kRoundTerm };

// The system an analysis assembles, seen by the scatter: the matrix of the
// first unknowns (k11, double), their coupling to the midside unknowns (k12)
// and the matrix of the midside unknowns (k22), both of value type Mid
// (double in the structural analyses, single precision in the thermal one);
// the right-hand sides ride on k11 and k22. Global unknown i < k11.n is row i
// of k11, the others row i - k11.n of k22. k12 and k22 may be absent.
template <int B, int Base, LoadRounding R, typename Mid = float>
struct SystemScatter {
    static constexpr int kBlock = B * B;
    sparse::SymMatrix<double, B>* k11 = nullptr;
    sparse::Coupling<Mid, B>* k12 = nullptr;
    sparse::SymMatrix<Mid, B>* k22 = nullptr;

    // Adds a B x B block (row-major) for global unknowns i, j (i > j: its
    // transpose at (j, i)).
    void add_block(const double* block, std::int32_t i, std::int32_t j) const {
        const bool transpose = i > j;
        const std::int32_t lo = std::min(i, j), hi = std::max(i, j);
        const std::int32_t n1 = k11->n;
        if (hi < n1) {
            if (lo == hi) return add_diagonal(&k11->diag[diag_offset(lo)], block);
            add_full(&k11->offdiag[kBlock * static_cast<std::size_t>(find_entry<Base>(*k11, lo, hi))], block,
                     transpose);
        } else if (lo < n1) {
            if (!k12) frame::internal_error(frame::kInternalMissingColumn);
            add_full(&k12->blocks[kBlock * static_cast<std::size_t>(find_entry<Base>(*k12, lo, hi - n1))], block,
                     transpose);
        } else {
            if (!k22) frame::internal_error(frame::kInternalMissingColumn);
            if (lo == hi) return add_diagonal(&k22->diag[diag_offset(lo - n1)], block);
            add_full(&k22->offdiag[kBlock * static_cast<std::size_t>(find_entry<Base>(*k22, lo - n1, hi - n1))], block,
                     transpose);
        }
    }

    // Adds a B-vector to the right-hand side of global unknown i.
    void add_load(const double* v, std::int32_t i) const {
        const std::int32_t n1 = k11->n;
        float* dst = nullptr;
        if (i < n1) {
            dst = &k11->rhs[B * static_cast<std::size_t>(i)];
        } else {
            if (!k22 || i - n1 >= k22->n) frame::internal_error(frame::kInternalMissingColumn, {{"unknown", i}});
            dst = &k22->rhs[B * static_cast<std::size_t>(i - n1)];
        }
        for (int k = 0; k < B; ++k) {
            if constexpr (R == LoadRounding::kRoundSum)
                dst[k] = static_cast<float>(dst[k] + v[k]);
            else
                dst[k] += static_cast<float>(v[k]);
        }
    }

    // Scatters the upper triangle of m x m blocks (row by row) and the m load
    // vectors of an element whose block-node p is global unknown unknowns[p].
    // Rows and columns run over the block-nodes once each, so exactly
    // m(m+1)/2 blocks are read.
    void add_element(const double* blocks, const double* loads, const std::int32_t* unknowns, int m) const {
        int idx = 0;
        for (int p = 0; p < m; ++p) {
            const std::int32_t gp = unknowns[p];
            add_load(loads + B * p, gp);
            for (int q = p; q < m; ++q) add_block(blocks + kBlock * static_cast<std::size_t>(idx++), gp, unknowns[q]);
        }
    }

private:
    static constexpr int kDiag = B * (B + 1) / 2;
    static std::size_t diag_offset(std::int32_t row) { return kDiag * static_cast<std::size_t>(row); }
    // The upper triangle of a row-major block, packed row by row.
    template <typename T>
    static void add_diagonal(T* dst, const double* b) {
        int t = 0;
        for (int r = 0; r < B; ++r)
            for (int c = r; c < B; ++c) dst[t++] += static_cast<T>(b[B * r + c]);
    }
    template <typename T>
    static void add_full(T* dst, const double* b, bool transpose) {
        for (int r = 0; r < B; ++r)
            for (int c = 0; c < B; ++c) dst[B * r + c] += static_cast<T>(transpose ? b[B * c + r] : b[B * r + c]);
    }
};

// The loop's per-element working areas: the element's terms and the global
// unknown of each of its block-nodes.
template <int B>
struct ElementWorkspace {
    BlockTriangle<B> matrix;
    BlockLoads<B> loads;
    std::int32_t unknowns[kMaxBlockNodes];

    double* blocks() { return &matrix.block[0][0]; }
    double* load_values() { return &loads.load[0][0]; }
    // Zeroes the terms of an element with m block-nodes.
    void clear(int m) {
        std::memset(matrix.block, 0, sizeof(double) * B * B * static_cast<std::size_t>(m * (m + 1) / 2));
        std::memset(loads.load, 0, sizeof(double) * B * static_cast<std::size_t>(m));
    }
};

// One pass over the elements: prepare, clear, compute, scatter, finish, with
// the progress fraction after each element.
template <class Terms>
void assemble_elements(Terms& terms) {
    constexpr int B = Terms::kBlock;
    std::vector<ElementWorkspace<B>> space;
    frame::guarded_resize(space, 1);
    ElementWorkspace<B>& w = space[0];
    terms.bind(w);
    const typename Terms::System& system = terms.system();
    const int count = terms.element_count();
    const std::uint32_t* record = terms.first_record();
    for (int i = 0; i < count; ++i) {
        const int m = terms.prepare(record, i, w);
        if (m < 0 || m > kMaxBlockNodes)
            frame::internal_error(frame::kInternalElementSetup, {{"element", i}, {"block nodes", m}});
        w.clear(m);
        terms.compute(record, i, w);
        system.add_element(w.blocks(), w.load_values(), w.unknowns, m);
        terms.finish(record, i, w);
        frame::progress_set_fraction(static_cast<double>(i + 1) / count);
        record = terms.next_record(record);
    }
    terms.unbind();
}

// Records of one database table per element, read in one pass before the
// element loop: for each element that has a record, `length` bytes from
// `offset` (bytes past the record's end read as 0), kept when `keep` says so.
class ElementRecords {
public:
    template <class IdOf, class Keep>
    void read(frame::TableDescriptor& t, int count, IdOf id_of, std::size_t offset, std::size_t length, Keep keep) {
        release();
        length_ = length;
        if (!t.stream || count <= 0) return;
        frame::guarded_assign(slot_, static_cast<std::size_t>(count), std::int32_t{-1});
        std::vector<std::uint8_t> record;
        frame::guarded_assign(record, std::max(static_cast<std::size_t>(std::max(t.record_size, 0)), offset + length),
                              std::uint8_t{0});
        std::size_t kept = 0;
        for (int i = 0; i < count; ++i) {
            if (frame::db_read_record(t, id_of(i), record.data()) != 0) continue;
            if (!keep(record.data() + offset)) continue;
            frame::guarded_resize(bytes_, (kept + 1) * length);
            std::memcpy(bytes_.data() + kept * length, record.data() + offset, length);
            slot_[static_cast<std::size_t>(i)] = static_cast<std::int32_t>(kept++);
        }
    }
    // The kept bytes of element i; null when it has none.
    const std::uint8_t* find(int i) const {
        if (i < 0 || static_cast<std::size_t>(i) >= slot_.size() || slot_[static_cast<std::size_t>(i)] < 0)
            return nullptr;
        return bytes_.data() + static_cast<std::size_t>(slot_[static_cast<std::size_t>(i)]) * length_;
    }
    void release() {
        std::vector<std::int32_t>().swap(slot_);
        std::vector<std::uint8_t>().swap(bytes_);
    }

private:
    std::vector<std::int32_t> slot_;
    std::vector<std::uint8_t> bytes_;
    std::size_t length_ = 0;
};

}  // namespace elements
