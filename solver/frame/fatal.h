// Fatal errors and run-wide utilities of the solvers: the one printf-style
// error routine that reports, writes the report entry and ends the process
// with exit code 1, its fixed-text variants, the usable-memory estimate, the
// elapsed clock and the record-zeroing family.
#pragma once

#include <cstddef>
#include <cstdarg>
#include <cstdint>

namespace frame {

// Never returns. The first fatal error of the process wins (atomic guard);
// any later one, from either thread, ends the process at once with code 1.
[[noreturn]] void fatal_error(const char* format, ...)
    __attribute__((format(printf, 1, 2)));
// Sets the guard, shows the box (unless quiet), writes the report entry.
void fatal_error_box(const char* format, va_list args);
// Writes the "*** ERROR ***" block and "<message>." into the report.
void report_error(const char* message);
[[noreturn]] void internal_error(int number);
[[noreturn]] void out_of_memory();
[[noreturn]] void error_improper_model();

// Nine memory figures in bytes; all ones where a figure is not known.
// Index 0: usable physical memory; index 3: available physical + swap.
struct MemoryStatus {
    std::uint64_t figure[9];
};
// Fills `status` (or the process-wide record when null) and returns it.
MemoryStatus* mem_status(MemoryStatus* status);

// 0 on the first call, whole wall-clock seconds since then afterwards.
double elapsed_seconds();
// The smaller of a and b; a when they are equal.
double min_double(double a, double b);

// Each sets n consecutive records of the named byte size to zero.
int zero_recs4(void* p, std::size_t n);
void zero_recs12(void* p, std::size_t n);
void zero_recs24(void* p, std::size_t n);
void zero_recs36(void* p, std::size_t n);
void zero_recs48(void* p, std::size_t n);
void zero_recs72(void* p, std::size_t n);
void zero_recs288(void* p, std::size_t n);

}  // namespace frame
