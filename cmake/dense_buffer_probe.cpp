// Configure-time probe: prints the address space (bytes) that the BLAS takes
// on its first calls of the three dense kernels of the numeric factor, run
// on one thread as the solvers run them. The solvers make sure of that much
// room before their first call (solver/frame/dense_start.cpp).
#include <cstdio>

#include <unistd.h>

#include "solver/frame/dense_first_calls.h"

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
    const bool factored = frame::dense_first_calls();
    const long after = address_space_bytes();
    if (before < 0 || after < 0 || !factored) return 1;
    std::printf("%ld\n", after > before ? after - before : 0L);
    return 0;
}
