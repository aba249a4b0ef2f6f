// Configure-time probe: prints the address space (bytes) that the BLAS takes
// on its first calls of the three dense kernels of the numeric factor, run
// on one thread as the solvers run them. The solvers make sure of that much
// room before their first call (solver/frame/dense_start.cpp). Like the
// solvers, it runs on one processor while the libraries load: with a pool of
// threads the BLAS takes one to three buffers on the first calls, by how the
// threads happen to start, and the figure would change from one configure
// to the next.
#include <sched.h>

#include <cstdio>

#include "platform/address_space.h"
#include "solver/frame/dense_first_calls.h"

namespace {

// From the executable's pre-initialisation array, before the BLAS is
// initialised.
void one_processor(int, char**, char**) {
    const int cpu = ::sched_getcpu();
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu >= 0 ? cpu : 0, &one);
    ::sched_setaffinity(0, sizeof one, &one);
}

[[gnu::used, gnu::section(".preinit_array")]] void (*const one_processor_entry)(int, char**, char**) = one_processor;

}  // namespace

int main() {
    openblas_set_num_threads(1);
    const long long before = platform::address_space_used();
    const bool factored = frame::dense_first_calls();
    const long long after = platform::address_space_used();
    if (before < 0 || after < 0 || !factored) return 1;
    std::printf("%lld\n", after > before ? after - before : 0LL);
    return 0;
}
