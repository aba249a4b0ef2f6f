// The dense kernels' start-up. The BLAS (OpenBLAS) starts a pool of threads,
// one per processor the process may run on, while it is loaded, and takes a
// large work buffer on its first call, which it keeps for later calls. It has
// no way to fail for want of memory: a pool thread that it cannot create
// ends the process by SIGINT with its own message, and a buffer that it
// cannot map makes it try again for ever. The solvers call the kernels from
// one thread (the worker) and need no pool: while the libraries are
// initialised the process may run on one processor only, so that the BLAS
// makes none, and the processors are given back before main. At start-up
// the room for the buffer is made sure of before the first call. A process
// whose address space cannot hold the buffer at all ends before the
// libraries are initialised (some of them cannot fail cleanly either: the
// BLAS's Fortran run-time crashes when its first allocation fails).
#include "solver/frame/dense_start.h"

#include "platform/platform.h"
#include "solver/frame/dense_first_calls.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cblas.h>

namespace frame {

namespace {

cpu_set_t start_processors;
bool processors_narrowed = false;

void narrow_processors() {
    if (::sched_getaffinity(0, sizeof start_processors, &start_processors) != 0) return;
    int cpu = ::sched_getcpu();
    if (cpu < 0 || cpu >= CPU_SETSIZE || !CPU_ISSET(cpu, &start_processors)) {
        cpu = 0;
        while (cpu < CPU_SETSIZE && !CPU_ISSET(cpu, &start_processors)) ++cpu;
        if (cpu == CPU_SETSIZE) return;
    }
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    processors_narrowed = ::sched_setaffinity(0, sizeof one, &one) == 0;
}

// From the executable's pre-initialisation array: before the initialisers
// of the shared libraries, among them the BLAS's and its Fortran run-time's.
void before_the_libraries(int, char**, char**) {
    const long long left = platform::address_space_left();
    if (left >= 0 && static_cast<unsigned long long>(left) < SUITE_DENSE_BUFFER_BYTES)
        platform::exit_without_room_to_start();
    narrow_processors();
}

// The executable's own initialisers run after those of the shared libraries.
[[gnu::constructor]] void restore_processors() {
    if (processors_narrowed) ::sched_setaffinity(0, sizeof start_processors, &start_processors);
    processors_narrowed = false;
}

[[gnu::used, gnu::section(".preinit_array")]] void (*const before_the_libraries_entry)(int, char**, char**) =
    before_the_libraries;

}  // namespace

std::size_t dense_buffer_bytes() { return SUITE_DENSE_BUFFER_BYTES; }

bool dense_kernels_start() {
    openblas_set_num_threads(1);
    // The room is mapped and given back at once: the BLAS's own mapping of
    // the same size, next, then finds it (no other thread runs yet).
    const std::size_t bytes = dense_buffer_bytes();
    if (bytes > 0) {
        void* room = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (room == MAP_FAILED) return false;
        ::munmap(room, bytes);
    }
    dense_first_calls();
    return true;
}

}  // namespace frame
