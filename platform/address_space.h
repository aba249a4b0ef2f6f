// The address space a process has mapped, read with system calls only: it
// works before the libraries are initialised, in the platform's start-up
// check, and in the build's probe of the BLAS's work buffer, which links no
// library of the suite.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

namespace platform {

// Bytes the process has mapped now (the first figure of /proc/self/statm);
// -1 when it cannot be told.
inline long long address_space_used() {
    const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    char text[64];
    const ssize_t got = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (got <= 0) return -1;
    long long pages = 0;
    ssize_t i = 0;
    for (; i < got && text[i] >= '0' && text[i] <= '9'; ++i) pages = pages * 10 + (text[i] - '0');
    if (i == 0) return -1;
    return pages * ::sysconf(_SC_PAGESIZE);
}

// Asks that the untouched memory [p, p + bytes) be backed by large pages
// where the system offers them on request: a solver's factor of some
// hundred megabytes, first touched by its zero fill, then takes one fault
// per 2 MB instead of one per 4 KB. Only the whole large pages inside the
// range are named, so no page outside it changes; a system without large
// pages, or a range holding none, is left as it is.
inline void advise_large_pages(void* p, std::size_t bytes) {
    constexpr std::uintptr_t kLarge = std::uintptr_t(2) << 20;
    if (bytes < 2 * kLarge) return;
    const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(p) + kLarge - 1) & ~(kLarge - 1);
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(p) + bytes) & ~(kLarge - 1);
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace platform
