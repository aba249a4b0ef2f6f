// Fatal errors and run-wide utilities of the solvers: the one printf-style
// error routine that reports, writes the report entry and ends the process
// with exit code 1, its fixed-text variants, the usable-memory estimate, the
// elapsed clock and the record-zeroing family.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <source_location>
#include <thread>

namespace frame {

// Nine memory figures in bytes; all ones where a figure is not known.
// Index 0: usable physical memory; index 3: available physical + swap.
// `limited`: index 0 is the smaller room that a limit set on the process
// leaves it (address space, data segment, control group), not physical
// memory.
struct MemoryStatus {
    std::uint64_t figure[9];
    bool limited = false;
};
// The report's caption of index 0: "Physical memory available", or "Memory
// available to the run" where a limit set on the process leaves less.
const char* memory_available_caption(const MemoryStatus& status);
constexpr std::uint64_t kMemoryUnknown = ~std::uint64_t{0};
// Bytes kept back from the physical memory, by the processor architecture
// named in PROCESSOR_ARCHITECTURE: "x86" 13 MB, "MIPS" 20 MB, "ALPHA" 23 MB;
// any other name or none (the usual case on Linux) 13 MB.
constexpr std::uint64_t kMemoryReserve = 13631488;
std::uint64_t mem_reserve(const char* architecture);

// Process-wide state of the fatal-error path and the run-wide utilities.
struct FatalState {
    std::atomic<bool> guard{false};          // set by the first fatal error (or a close)
    std::atomic<std::thread::id> holder{};   // the thread that set it
    std::atomic<bool> quiet{false};          // no box; set from the master table's options
    std::atomic<bool> error_written{false};  // the report's error entry exists
    MemoryStatus memory{};                   // the record for callers that pass none
    bool clock_started = false;
    std::int64_t clock_start = 0;
    bool run_completed = false;  // the status word says so (fatal_run_completing_end)
    // As at start-up (for test fixtures).
    void reset() {
        guard = false;
        holder = std::thread::id{};
        quiet = false;
        error_written = false;
        memory = MemoryStatus{};
        clock_started = false;
        clock_start = 0;
        run_completed = false;
    }
};
extern FatalState fatal_state;

// Takes the once-guard for another path that ends the process (a closed
// window); false when a fatal error holds it already.
bool fatal_claim_guard();
// The run's last status word says it completed: between these two calls a
// request to end the run (gui_on_close) waits, and after them it is
// ignored, so that the exit status, the status word and the report tell
// the same story. Begin returns only when no ending has begun (else the
// calling thread waits for that end).
void fatal_run_completing_begin();
void fatal_run_completing_end();
// For the close path: false once the run has completed (the request is
// ignored); true with the guard claimed when the run may end.
bool fatal_claim_guard_unless_completed();

// Sets memory aside for the out-of-memory path (called once at start-up):
// out_of_memory gives it back first, so that saying the memory ran out
// (message, box, report entry, clean-ups) does not itself run out of it.
void fatal_reserve_memory();
constexpr std::size_t kOutOfMemoryReserve = 1 << 20;

// Never returns. The first fatal error of the process wins (atomic guard).
// A later one on the thread that holds the guard (an error while reporting)
// ends the process at once with code 1; one on the other thread waits for
// the holder to end the process, so the report entry is written once and
// the clean-ups run once.
[[noreturn]] void fatal_error(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The same for a run that ends before it touches any file of its problem
// (another run holds the problem): no report entry, since the report is one
// of those files.
[[noreturn]] void fatal_error_untouched(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Sets the guard, shows the box (unless quiet), writes the report entry.
void fatal_error_box(const char* format, va_list args);
// Writes the "*** ERROR ***" block and "<message>." into the report, once
// per process (a second entry is dropped); before the problem is named there
// is no report, and nothing is written.
void report_error(const char* message);
// The checks that end a run with "Internal error #<number>": a state that the
// program's own set-up should have made impossible. The numbers are fixed.
enum class InternalError : int {
    kInternalNotAPermutation = 1,     // an order to permute records by is not a permutation of 0..n-1
    kInternalBlockGraphRoom = 2,      // an extracted diagonal-block graph holds more entries than its source
    kInternalCouplingGraphRoom = 3,   // an extracted coupling graph holds more entries than its source
    kInternalSymbolicFactorRoom = 4,  // a symbolic factor's subscripts do not fit their room
    kInternalK11GraphRoom = 5,        // the graph of k11, rc11, rc12 or cct11 outgrows its room
    kInternalK12GraphRoom = 6,        // the graph of k12 outgrows its room
    kInternalK22GraphRoom = 7,        // the graph of k22 outgrows its room
    kInternalMissingColumn = 8,       // a matrix block to add has no entry in the row of its graph
    kInternalMissingFactorBlock = 9,  // a block to store has no place in the factor's (or b2g's, b12's) structure
    kInternalIterationLimit = 10,     // a conjugate-gradient or eigen iteration reaches its iteration limit
    kInternalShapePoint = 11,         // a shape-function table is asked for a point it does not have
    kInternalElementSetup = 12,       // an element kind, block-node count or solver seam the assembly cannot handle
    kInternalMasField = 13,           // a master-table field read from a record other than the one that holds it
    kInternalSteRecordLength = 14,    // an element stress record of another length than the stress file's rule gives it
};
// The checks by their own names: frame::kInternalShapePoint.
using enum InternalError;
// A value that a failed check looked at, by the name the check gives it.
struct FailedValue {
    const char* name;
    std::int64_t value;
};
// Ends the run with "Internal error #<number>", the check's fixed number.
// First the place of the check and the values it looked at go to the
// diagnostic log ("Internal error #9 at solver/sparse/factor.cpp:509 in
// <function>: row = 7, column = 3"), for whoever has to find the cause.
[[noreturn]] void internal_error(InternalError check, std::initializer_list<FailedValue> values = {},
                                 std::source_location where = std::source_location::current());
// Ends the run with "Out of memory or swap space"; inside a MemoryTrial on
// the calling thread it throws MemoryShort instead.
[[noreturn]] void out_of_memory();
// A step that has a way back where its memory runs out (a direct factor
// tried where a loop can go on without it) runs inside a MemoryTrial: there
// out_of_memory() throws MemoryShort, which the step catches (with
// std::bad_alloc), to release what it took and take its way back. Trials
// nest; they belong to the thread that makes them.
struct MemoryShort {};
class MemoryTrial {
public:
    MemoryTrial();
    ~MemoryTrial();
    MemoryTrial(const MemoryTrial&) = delete;
    MemoryTrial& operator=(const MemoryTrial&) = delete;
};
[[noreturn]] void error_improper_model();
// Called by error_improper_model before the run ends (none when null): a
// program whose result files would read as the refused run's answer drops
// them there.
extern void (*improper_model_hook)();

// Figures from total and available physical memory and free swap (bytes),
// with the reserve taken off the total. The usable memory (index 0) is at
// most `limit_left`, the room the limits set on the process leave
// (kMemoryUnknown: none), whether or not the other figures are known.
MemoryStatus mem_status_from(bool known, std::uint64_t total_physical, std::uint64_t available_physical,
                             std::uint64_t free_swap, std::uint64_t reserve = kMemoryReserve,
                             std::uint64_t limit_left = kMemoryUnknown);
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
