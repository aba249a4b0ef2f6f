// The second-order preconditioners of both analyses: the corner sweep over
// the factor of k11, the k22 diagonal blocks and Precond_2a. Expects the
// load case's matrices and the factored active structure in memory.
#include "solver/sparse/precond_2a.h"

#include <algorithm>

#include "solver/sparse/block.h"
#include "solver/sparse/factor.h"
#include "solver/sparse/products.h"
#include "solver/sparse/state.h"

namespace sparse {

namespace {

constexpr int kB = kNodeBlock;
constexpr int kDiag = kB * (kB + 1) / 2;

// v sized to `count` entries (a vector kept from a call on other matrices is
// made anew).
void size_to(std::vector<double>& v, std::size_t count) {
    if (v.size() == count) return;
    std::vector<double>().swap(v);
    alloc_array(v, count);
}

}  // namespace

void precond_two_block(double* z, const double* r) {
    const SparseState& s = g_sparse;
    const std::int32_t nb1 = s.b1.n;
    const std::int32_t n = nb1 + s.b2.n;
    double* z2 = z + kB * std::size_t(nb1);
    std::copy(r, r + kB * std::size_t(n), z);
    if (nb1 == 0) {
        // Block 1 is empty: the sweep is B2^-1 r (its repeated solve gives the same vector).
        factor_solve(s.b2, z2);
        return;
    }
    factor_solve(s.b2, z2);
    coupling_product<true>(s.b12, z2, z);
    factor_solve(s.b1, z);
    std::copy(r + kB * std::size_t(nb1), r + kB * std::size_t(n), z2);
    coupling_product_t<true>(s.b12, z, z2);
    factor_solve(s.b2, z2);
}

void CornerSweep::apply(double* z, const double* r) {
    const SparseState& s = g_sparse;
    const std::int32_t n1 = s.k11.n;
    const std::int32_t* inv = s.factor_inv_perm.data();
    size_to(moved_, kB * std::size_t(n1));
    for (std::int32_t i = 0; i < n1; ++i)
        std::copy(r + kB * std::size_t(i), r + kB * std::size_t(i) + kB, moved_.begin() + kB * std::size_t(inv[i]));
    const double* swept = moved_.data();
    if (s.b1.n == 0) {
        // The direct structure: the sweep is the corner factor's solve, in place.
        factor_solve(s.b2, moved_.data());
    } else {
        size_to(swept_, kB * std::size_t(n1));
        precond_two_block(swept_.data(), moved_.data());
        swept = swept_.data();
    }
    for (std::int32_t i = 0; i < n1; ++i)
        std::copy(swept + kB * std::size_t(inv[i]), swept + kB * std::size_t(inv[i]) + kB, z + kB * std::size_t(i));
}

bool MidsideBlocks::factor() {
    const BlockMatrixD& k22 = g_sparse.k22;
    size_to(l_, kDiag * std::size_t(k22.n));
    for (std::int32_t j = 0; j < k22.n; ++j)
        if (!blk::cholesky<kB>(k22.diag.data() + kDiag * std::size_t(j), l_.data() + kDiag * std::size_t(j)))
            return false;
    return true;
}

void MidsideBlocks::solve(double* z, const double* r) const {
    const std::int32_t n2 = g_sparse.k22.n;
    if (z != r) std::copy(r, r + kB * std::size_t(n2), z);
    for (std::int32_t j = 0; j < n2; ++j) {
        blk::lower_solve<kB>(l_.data() + kDiag * std::size_t(j), z + kB * std::size_t(j));
        blk::upper_solve<kB>(l_.data() + kDiag * std::size_t(j), z + kB * std::size_t(j));
    }
}

void Precond2a::apply(double* z, const double* r) {
    const SparseState& s = g_sparse;
    const std::int32_t n1 = s.k11.n, n2 = s.k22.n;
    double* z2 = z + kB * std::size_t(n1);
    const double* r2 = r + kB * std::size_t(n1);
    corner_.apply(z, r);
    if (sweep_ == Precond2aSweep::kSideBySide) {
        midside_.solve(z2, r2);
        return;
    }
    // z2 = D^-1 (r2 - K21 z1)
    size_to(w2_, kB * std::size_t(n2));
    std::fill(w2_.begin(), w2_.end(), 0.0);
    coupling_product_t(s.k12, z, w2_.data());
    for (std::size_t k = 0; k < kB * std::size_t(n2); ++k) z2[k] = r2[k] - w2_[k];
    midside_.solve(z2, z2);
    // z1 = P11^-1 (r1 - K12 z2)
    size_to(w1_, kB * std::size_t(n1));
    std::copy(r, r + kB * std::size_t(n1), w1_.begin());
    coupling_product<true>(s.k12, z2, w1_.data());
    corner_.apply(z, w1_.data());
}

}  // namespace sparse
