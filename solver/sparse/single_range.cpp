/*
 * Casts the assembled values to float to find any that overflow, then reports an improper model,
 * keeps the precision flags or sets them to double.
 */
#include "solver/sparse/single_range.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "solver/frame/diaglog.h"
#include "solver/frame/fatal.h"
#include "solver/sparse/state.h"

namespace sparse {

namespace {

template <typename T>
bool all_single(const std::vector<T>& v) {
    // The cast precedes the test, so 1e39 turns infinite and fails, while 1e-50 becomes zero and
    // passes, as does an empty array.
    return std::all_of(v.begin(), v.end(), [](T x) { return std::isfinite(static_cast<float>(x)); });
}

}  // namespace

void factor_choose_precision() {
    SparseState& s = g_sparse;
    const bool singles = all_single(s.k11.rhs) && all_single(s.k12.blocks) && all_single(s.k22.diag) &&
                         all_single(s.k22.offdiag) && all_single(s.k22.rhs) && all_single(s.b2g.diag) &&
                         all_single(s.b2g.offdiag) && all_single(s.b12.blocks);
    if (!singles) frame::error_improper_model();
    if (s.b2.is_double || (all_single(s.k11.diag) && all_single(s.k11.offdiag))) return;
    // The iterative structure multiplies with single-precision copies of k11.
    if (s.b1.n > 0) frame::error_improper_model();
    // Must precede the fill in factor_step: factor_fill_f32 reads b2.is_double to divert to the
    // double fill.
    s.b1.is_double = 1;
    s.b2.is_double = 1;
    frame::info_log("Switched to double precision\n");
    ++s.precision_switches;
}

}  // namespace sparse
