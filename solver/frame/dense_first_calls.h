// The first calls of the numeric factor's three dense kernels, each once on a
// 1 x 1 matrix: the BLAS takes its work buffer on them. Shared by the
// solvers' start-up (dense_start.cpp) and the build's probe that measures
// that buffer (cmake/dense_buffer_probe.cpp), so that both make the same
// calls. Only the BLAS and LAPACK headers: the probe is built alone.
#pragma once

#include <cblas.h>
#include <lapack.h>

namespace frame {

// True when the factor kernel accepted its 1 x 1 matrix.
inline bool dense_first_calls() {
    double a = 1.0, b = 1.0, c = 0.0;
    const lapack_int one = 1;
    lapack_int info = 0;
    LAPACK_dpotrf("L", &one, &a, &one, &info);
    cblas_dgemm(CblasColMajor, CblasNoTrans, CblasTrans, 1, 1, 1, 1.0, &a, 1, &a, 1, 0.0, &c, 1);
    cblas_dtrsm(CblasColMajor, CblasRight, CblasLower, CblasTrans, CblasNonUnit, 1, 1, 1.0, &a, 1, &b, 1);
    return info == 0;
}

}  // namespace frame
