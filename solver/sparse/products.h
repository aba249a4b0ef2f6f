// Products of the sparse block matrices with vectors of double B-vectors:
// the symmetric matrices stored as diagonal blocks plus, by rows, the blocks
// right of the diagonal, and the rectangular couplings. Sums are formed in
// the matrices' storage order.
#pragma once

#include <cstddef>
#include <cstdint>

#include "solver/sparse/block.h"
#include "solver/sparse/containers.h"

namespace sparse {

// Row r's B-vector stands at position r.
struct SamePosition {
    std::int32_t operator()(std::int32_t r) const { return r; }
};

// y += A u; `at(r)` is the position of row r's B-vector in u and y (a
// permutation or a shift of the matrix's rows). u and y are distinct. Row
// r's own B-vectors are held in locals while its blocks are summed (the
// blocks right of the diagonal write other rows only): the sums are the
// same, without a load and a store of y(r) per block.
template <typename T, int B, typename At = SamePosition>
void sym_product_add(const SymMatrix<T, B>& a, const double* u, double* y, At at = {}) {
    constexpr std::size_t kBlock = B * B;
    constexpr std::size_t kDiag = B * (B + 1) / 2;
    for (std::int32_t r = 0; r < a.n; ++r) {
        double ur[B], yr[B];
        double* y_row = y + B * std::size_t(at(r));
        for (int p = 0; p < B; ++p) {
            ur[p] = u[B * std::size_t(at(r)) + p];
            yr[p] = y_row[p];
        }
        blk::sym_mul_add<B>(a.diag.data() + kDiag * std::size_t(r), ur, yr);
        for (std::int32_t e = a.row_start[r]; e < a.row_start[r + 1]; ++e) {
            const T* b = a.offdiag.data() + kBlock * std::size_t(e);
            const std::size_t c = B * std::size_t(at(a.col_index[e]));
            blk::mul_add<B>(b, u + c, yr);
            blk::mul_t_add<B>(b, ur, y + c);
        }
        for (int p = 0; p < B; ++p) y_row[p] = yr[p];
    }
}

// y(row) += C u(column), or -= with Subtract; u and y are distinct.
template <bool Subtract = false, typename T, int B>
void coupling_product(const Coupling<T, B>& c, const double* u, double* y) {
    for (std::int32_t r = 0; r < c.n; ++r) {
        double yr[B];
        for (int p = 0; p < B; ++p) yr[p] = y[B * std::size_t(r) + p];
        for (std::int32_t e = c.row_start[r]; e < c.row_start[r + 1]; ++e) {
            const T* b = c.blocks.data() + std::size_t(B * B) * std::size_t(e);
            const double* x = u + B * std::size_t(c.col_index[e]);
            if constexpr (Subtract)
                blk::mul_sub<B>(b, x, yr);
            else
                blk::mul_add<B>(b, x, yr);
        }
        for (int p = 0; p < B; ++p) y[B * std::size_t(r) + p] = yr[p];
    }
}

// y(column) += C^T u(row), or -= with Subtract; u and y are distinct.
template <bool Subtract = false, typename T, int B>
void coupling_product_t(const Coupling<T, B>& c, const double* u, double* y) {
    for (std::int32_t r = 0; r < c.n; ++r) {
        double ur[B];
        for (int p = 0; p < B; ++p) ur[p] = u[B * std::size_t(r) + p];
        for (std::int32_t e = c.row_start[r]; e < c.row_start[r + 1]; ++e) {
            const T* b = c.blocks.data() + std::size_t(B * B) * std::size_t(e);
            double* x = y + B * std::size_t(c.col_index[e]);
            if constexpr (Subtract)
                blk::mul_t_sub<B>(b, ur, x);
            else
                blk::mul_t_add<B>(b, ur, x);
        }
    }
}

// y_rows(row) += C u_cols(column) and y_cols(column) += C^T u_rows(row) in one
// pass over C: each sum is formed as by `coupling_product` and
// `coupling_product_t`, in the same order. The four ranges are distinct.
template <typename T, int B>
void coupling_products_add(const Coupling<T, B>& c, const double* u_cols, double* y_rows, const double* u_rows,
                           double* y_cols) {
    for (std::int32_t r = 0; r < c.n; ++r) {
        double ur[B], yr[B];
        for (int p = 0; p < B; ++p) {
            ur[p] = u_rows[B * std::size_t(r) + p];
            yr[p] = y_rows[B * std::size_t(r) + p];
        }
        for (std::int32_t e = c.row_start[r]; e < c.row_start[r + 1]; ++e) {
            const T* b = c.blocks.data() + std::size_t(B * B) * std::size_t(e);
            const std::size_t col = B * std::size_t(c.col_index[e]);
            blk::mul_add<B>(b, u_cols + col, yr);
            blk::mul_t_add<B>(b, ur, y_cols + col);
        }
        for (int p = 0; p < B; ++p) y_rows[B * std::size_t(r) + p] = yr[p];
    }
}

}  // namespace sparse
