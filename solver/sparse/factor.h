// Numeric block Cholesky factorisation K = U^T U of a compressed-column factor
// of B x B blocks (supernodal, left-looking, dense products from BLAS and
// LAPACK on double panels) and the triangular solves. Single-precision storage is
// updated in double precision; vectors are double B-vectors in the factor's
// numbering. Base is the index base of the factor's column starts and
// subscripts (0, or 1 for the thermal program's one-based structures).
// The values are filled column by column (blocks in subscript order);
// factorisation leaves each supernode in panel form in the same room, which
// only factor_solve reads.
#pragma once

#include <cstdint>
#include <vector>

#include "solver/sparse/block.h"
#include "solver/sparse/containers.h"

namespace sparse {

// Factorises in place with the storage the factor holds (is_double); 0 on
// success, else the number of columns not completed (a pivot that is not
// positive or not a number stops it).
template <int B, int Base = 0>
int factor_cholesky(Factor<B>& f);
// First block column of every supernode (runs of columns whose subscript
// lists nest), then n.
template <int B, int Base = 0>
std::vector<std::int32_t> factor_supernodes(const Factor<B>& f);
// Bytes of the work arrays factor_cholesky allocates for this structure (the
// largest supernode's double panel, two update chunks and the index arrays).
template <int B, int Base = 0>
std::uint64_t factor_work_bytes(const Factor<B>& f);
// Solves U^T U x = b in place (x holds B n doubles).
template <int B, int Base = 0>
void factor_solve(const Factor<B>& f, double* x);
// The same solve with the kernels on two lanes of doubles or, `wide`, on
// four (only where `factor_solve_has_wide_lanes`): both give the same bits,
// and factor_solve takes the wide ones where the processor has them.
template <int B, int Base = 0>
void factor_solve_lanes(const Factor<B>& f, double* x, bool wide);
bool factor_solve_has_wide_lanes();
// The motion z of small pivot `which` of a factored U (block column c,
// direction w: `small_pivots`): z_c = w, zero on every later column,
// and the earlier ones those that make its energy z^T U^T U z the least,
// w^T S_c w, S_c the pivot block: U z = U_cc w on block c alone, one backward
// substitution. A pivot small against the block its column started from
// makes z a motion of small energy.
template <int B, int Base = 0>
void factor_pivot_vector(const Factor<B>& f, int which, double* z);

// Index of the off-diagonal block of column `col` in row `row` while the
// values are filled column by column; internal error 9 when the column's
// subscripts do not contain the row.
std::int32_t factor_find_block(const FactorStructure& f, std::int32_t col, std::int32_t row);

}  // namespace sparse
