// The preconditioners of a second-order system (k11, k12, k22 in model
// numbering) that the static loops and the frequency search share: the
// corner matrix's sweep over its factor, the k22 diagonal blocks, and
// Precond_2a, which joins the two over the whole system. Vectors are arrays
// of double 3-vectors; the matrices and the factor are those of the
// process-wide sparse state.
#pragma once

#include <cstdint>
#include <vector>

namespace sparse {

// One symmetric block Gauss-Seidel sweep over the two-block factor of k11, in
// factor numbering, with exact solves of both blocks: z = r; z2 = B2^-1 z2;
// z1 -= E z2; z1 = B1^-1 z1; z2 = r2; z2 -= E^T z1; z2 = B2^-1 z2. With
// block 1 empty (the direct structure) it is B2^-1 r, the corner factor's
// solve.
void precond_two_block(double* z, const double* r);

// The corner sweep in model numbering: the k11 rows of r reordered into the
// factor's order, `precond_two_block`, and reordered back. It keeps its work
// vectors from one call to the next; z may be r.
class CornerSweep {
public:
    void apply(double* z, const double* r);

private:
    std::vector<double> moved_, swept_;
};

// The Cholesky factors (double precision) of the k22 diagonal blocks, one
// per midside row: the midside part of the second-order preconditioners.
class MidsideBlocks {
public:
    // False when a block is not positive definite: it has no factor.
    [[nodiscard]] bool factor();
    // z_j = D_j^-1 r_j for every midside row j; z may be r.
    void solve(double* z, const double* r) const;

private:
    std::vector<double> l_;
};

// How Precond_2a joins its corner and midside parts.
enum class Precond2aSweep {
    // Side by side (block Jacobi): the corner sweep on the k11 rows, the
    // midside blocks on the midside rows. The static loop 2a's.
    kSideBySide,
    // One symmetric block Gauss-Seidel sweep through the coupling k12:
    // z1 = P11^-1 r1; z2 = D^-1 (r2 - K21 z1); z1 = P11^-1 (r1 - K12 z2).
    // Two corner sweeps a step. The frequency search's.
    kSymmetricGaussSeidel,
};

// Precond_2a on a whole-system vector (model numbering): the corner sweep
// for the k11 rows and the k22 diagonal blocks for the midside rows, joined
// as `sweep` says. `set_up` factors the midside blocks (false when one is
// not positive definite); `apply` keeps its work vectors, so that one
// preconditioner serves a whole loop (z and r are distinct vectors).
class Precond2a {
public:
    explicit Precond2a(Precond2aSweep sweep) : sweep_(sweep) {}
    [[nodiscard]] bool set_up() { return midside_.factor(); }
    void apply(double* z, const double* r);

private:
    Precond2aSweep sweep_;
    MidsideBlocks midside_;
    CornerSweep corner_;
    std::vector<double> w1_, w2_;
};

}  // namespace sparse
