// Matrix graphs of the model: the corner matrix k11 (corner nodes and rotation
// pseudo-nodes), the corner-midside coupling k12, the midside matrix k22, the
// rotation-continuity rows rc11 / rc12 and cct11, built once from the element
// records, and the set-up that orders them and chooses the method.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "solver/frame/fatal.h"
#include "solver/frame/model.h"
#include "solver/sparse/state.h"

namespace sparse {

// Builds every graph, the structure variants and the method choice from the
// loaded model; parks the graphs on the temporary file. Returns the counts
// that the model keeps.
frame::SparseCounts sparse_setup();

// The incidence of rows [0, rows) and elements: row r lists the ids of the
// elements that name it, in the order they are visited. `visit(add)` calls
// add(row, id) for every row of every element; it runs twice (count, then
// fill) and must visit the same pairs in the same order both times.
template <class Visit>
void graph_incidence(AdjacencyGraph& g, std::int32_t rows, Visit&& visit) {
    graph_clear(g);
    g.n = rows;
    alloc_array(g.row_start, std::size_t(rows) + 1);
    std::fill(g.row_start.begin(), g.row_start.end(), 0);
    visit([&](std::int32_t row, std::int32_t) { ++g.row_start[std::size_t(row) + 1]; });
    for (std::int32_t r = 0; r < rows; ++r) g.row_start[std::size_t(r) + 1] += g.row_start[std::size_t(r)];
    g.n_adj = g.row_start[std::size_t(rows)];
    alloc_array(g.col_index, std::size_t(g.n_adj));
    std::vector<std::int32_t> fill(g.row_start.begin(), g.row_start.end() - 1);
    visit([&](std::int32_t row, std::int32_t id) { g.col_index[std::size_t(fill[std::size_t(row)]++)] = id; });
}

// Appends columns to rows in row order, each column once per row (the first
// time it is added), stored plus Base; the row starts count from Base too.
// With a room (>= 0) the column array is set aside once and passing it is the
// internal error `overflow_error`; with kGrow it grows as needed and passing
// the 32-bit range is that error. finish(true) sorts each row's columns.
template <int Base = 0>
struct RowBuilder {
    static constexpr std::int64_t kGrow = -1;
    AdjacencyGraph& g;
    std::vector<std::int32_t> marker;
    std::int64_t room;
    frame::InternalError overflow_error;
    std::int32_t row = -1;
    std::int32_t count = 0;

    RowBuilder(AdjacencyGraph& graph, std::int32_t rows, std::int32_t columns, std::int64_t room_,
               frame::InternalError error)
        : g(graph), room(room_), overflow_error(error) {
        graph_clear(g);
        g.n = rows;
        if (room >= 0) {
            if (room > 0x7FFFFFFF) frame::out_of_memory();
            g.n_adj = static_cast<std::int32_t>(room);
            graph_alloc(g);
        } else {
            alloc_array(g.row_start, std::size_t(rows) + 1);
        }
        alloc_array(marker, std::size_t(std::max(columns, 0)) + 1);
        std::fill(marker.begin(), marker.end(), -1);
    }
    void begin(std::int32_t r) {
        end_row();
        row = r;
        g.row_start[std::size_t(r)] = count + Base;
    }
    void add(std::int32_t c) {
        if (marker[std::size_t(c)] == row) return;
        marker[std::size_t(c)] = row;
        if (room >= 0) {
            if (count >= room) frame::internal_error(overflow_error);
            g.col_index[std::size_t(count)] = c + Base;
        } else {
            try {
                g.col_index.push_back(c + Base);
            } catch (const std::bad_alloc&) {
                frame::out_of_memory();
            }
        }
        ++count;
    }
    void finish(bool sort) {
        end_row();
        g.row_start[std::size_t(g.n)] = count + Base;
        g.n_adj = count;
        if (room >= 0)
            shrink_array(g.col_index, std::size_t(count));
        else
            g.col_index.shrink_to_fit();
        if (sort) graph_sort_rows(g);
    }

private:
    // A growing array stays within the 32-bit range of the row starts.
    void end_row() {
        if (room < 0 && count > 0x7FFFFFF0) frame::internal_error(overflow_error);
    }
};

void graph_corner_incidence(AdjacencyGraph& g);
void graph_midside_incidence(AdjacencyGraph& g);
void graph_build_k11(BlockMatrixD& k11);
void graph_build_k12(CouplingMatrixD& k12);
void graph_build_k22(BlockMatrixD& k22);
void graph_build_rc11(CouplingMatrixD& rc11);
void graph_build_rc12(CouplingMatrixD& rc12);
void graph_build_cct11(BlockMatrixD& cct11);
// Orders cct11 by minimum degree and factorises it symbolically into `factor`;
// `order_out` gets, per cct11 row, its position in the factor.
void sparse_order_cct11(FactorStructure& factor, std::vector<std::int32_t>& order_out, BlockMatrixD& graph);

}  // namespace sparse
