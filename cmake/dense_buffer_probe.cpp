// Configure-time probe: prints the address space (bytes) that the BLAS takes
// on its first calls of the three dense kernels of the numeric factor, run
// on one thread as the solvers run them. The solvers make sure of that much
// room before their first call (solver/frame/dense_start.cpp).
#include <cstdio>

#include "platform/address_space.h"
#include "solver/frame/dense_first_calls.h"

int main() {
    openblas_set_num_threads(1);
    const long long before = platform::address_space_used();
    const bool factored = frame::dense_first_calls();
    const long long after = platform::address_space_used();
    if (before < 0 || after < 0 || !factored) return 1;
    std::printf("%lld\n", after > before ? after - before : 0LL);
    return 0;
}
