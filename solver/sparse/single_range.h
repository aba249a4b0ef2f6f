#pragma once
// What single precision can hold of the assembled structural system.

namespace sparse {

// Chooses the precision of the factor before it is filled, and refuses a
// system that single precision cannot carry. A k11 value beyond the single
// range would be an infinite pivot in a single-precision factor, which the
// solves take as a zero solution: such a system is factorised in double
// precision. The block-2 copies and coupling of the iterative structure
// are kept in single precision and must be finite there; so must k12, k22
// and the right-hand sides, though held in double precision, or the model
// is improper.
void factor_choose_precision();

}  // namespace sparse
