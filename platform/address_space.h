// The address space a process has mapped, read with system calls only: it
// works before the libraries are initialised, in the platform's start-up
// check, and in the build's probe of the BLAS's work buffer, which links no
// library of the suite.
#pragma once

#include <fcntl.h>
#include <unistd.h>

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

}  // namespace platform
