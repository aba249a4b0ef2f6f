// Configure-time probe: prints the address space (bytes) that the BLAS takes
// on its first calls of the three dense kernels of the numeric factor, run
// on one thread as the solvers run them. The solvers make sure of that much
// room before their first call (solver/frame/dense_start.cpp).
#include <cstdio>

#include <unistd.h>

#include <cblas.h>
#include <lapack.h>

namespace {

long address_space_bytes() {
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return -1;
    long pages = -1;
    if (std::fscanf(f, "%ld", &pages) != 1) pages = -1;
    std::fclose(f);
    return pages < 0 ? -1 : pages * ::sysconf(_SC_PAGESIZE);
}

}  // namespace

int main() {
    openblas_set_num_threads(1);
    const long before = address_space_bytes();
    double a = 1.0, b = 1.0, c = 0.0;
    const lapack_int one = 1;
    lapack_int info = 0;
    LAPACK_dpotrf("L", &one, &a, &one, &info);
    cblas_dgemm(CblasColMajor, CblasNoTrans, CblasTrans, 1, 1, 1, 1.0, &a, 1, &a, 1, 0.0, &c, 1);
    cblas_dtrsm(CblasColMajor, CblasRight, CblasLower, CblasTrans, CblasNonUnit, 1, 1, 1.0, &a, 1, &b, 1);
    const long after = address_space_bytes();
    if (before < 0 || after < 0 || info != 0) return 1;
    std::printf("%ld\n", after > before ? after - before : 0L);
    return 0;
}
