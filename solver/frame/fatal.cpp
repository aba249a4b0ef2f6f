// The solvers' fatal-error path (box, report entry, exit code 1, an atomic
// once-guard shared by both threads), the usable-memory estimate, the elapsed
// clock and the zeroing family. The box, beep, timer and exit go through the
// platform layer; the report entry through the report file.
#include "solver/frame/fatal.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include <unistd.h>

#include "platform/platform.h"
#include "solver/frame/database.h"
#include "solver/frame/diaglog.h"
#include "solver/frame/report.h"

namespace frame {

FatalState fatal_state;

namespace {

// The guard is held already: the holder's own thread ends at once; the
// other thread waits while the holder ends the process.
[[noreturn]] void end_after_first_error() {
    if (fatal_state.holder.load() == std::this_thread::get_id()) platform::exit_process(1);
    for (;;) pause();
}

bool take_guard() {
    if (fatal_state.guard.exchange(true)) return false;
    fatal_state.holder.store(std::this_thread::get_id());
    return true;
}

}  // namespace

bool fatal_claim_guard() { return take_guard(); }

namespace {
std::mutex completing_lock;
}  // namespace

void fatal_run_completing_begin() {
    completing_lock.lock();
    if (fatal_state.guard.load()) {
        completing_lock.unlock();
        end_after_first_error();
    }
}

void fatal_run_completing_end() {
    fatal_state.run_completed = true;
    completing_lock.unlock();
}

bool fatal_claim_guard_unless_completed() {
    std::lock_guard<std::mutex> l(completing_lock);
    if (fatal_state.run_completed) return false;
    return take_guard();
}

void fatal_error(const char* format, ...) {
    if (fatal_state.guard.load()) end_after_first_error();
    va_list args;
    va_start(args, format);
    fatal_error_box(format, args);
    va_end(args);
    platform::exit_process(1);
}

namespace {

// The box of an error that ends the run (or its line in a quiet run).
void show_error(const std::string& message) {
    std::string caption = platform::get_title().substr(0, 79);
    platform::beep();
    if (!fatal_state.quiet.load()) {
        platform::kill_timer(1);
        platform::message_box(message, caption, platform::Buttons::Ok, platform::Icon::Stop);
    } else {
        // Quiet runs show no box, but the reason the run ends is still said:
        // the report may be the very thing that could not be written.
        platform::write_line(message);
    }
}

}  // namespace

void fatal_error_box(const char* format, va_list args) {
    if (!take_guard()) end_after_first_error();
    std::string message = platform::vformat(format, args);  // any length
    show_error(message);
    report_error(message.c_str());
}

void fatal_error_untouched(const char* format, ...) {
    if (!take_guard()) end_after_first_error();
    va_list args;
    va_start(args, format);
    show_error(platform::vformat(format, args));
    va_end(args);
    platform::exit_process(1);
}

void report_error(const char* message) {
    ReportLock lock;
    // Before the problem is named there is no report to take the entry.
    if (!db_state.path_set) return;
    if (fatal_state.error_written.exchange(true)) return;
    report_open();
    report_printf("\n\n%8s*** ERROR ***\n\n", "");
    report_printf("%s.\n", message);
    // The entry goes to the file now: the process ends next, and the exit
    // does not wait for streams that a blocked worker holds.
    if (report_state.stream) std::fflush(report_state.stream);
    report_state.ended = true;
}

namespace {

// A source file's name from the folder of the sources on: what this file's own
// name holds before "solver/frame/fatal.cpp" is taken off.
std::string source_name(const char* file) {
    static const std::string root = [] {
        const std::string self = std::source_location::current().file_name();
        const std::string tail = "solver/frame/fatal.cpp";
        return self.size() >= tail.size() && self.compare(self.size() - tail.size(), tail.size(), tail) == 0
                   ? self.substr(0, self.size() - tail.size())
                   : std::string();
    }();
    const std::string name = file;
    return !root.empty() && name.compare(0, root.size(), root) == 0 ? name.substr(root.size()) : name;
}

}  // namespace

void internal_error(InternalError check, std::initializer_list<FailedValue> values, std::source_location where) {
    const int number = static_cast<int>(check);
    // The log lives beside the problem: before its name is known there is none.
    if (db_state.path_set) {
        std::string text = "Internal error #" + std::to_string(number) + " at " + source_name(where.file_name()) +
                           ":" + std::to_string(where.line()) + " in " + where.function_name();
        const char* sep = ": ";
        for (const FailedValue& v : values) {
            text += sep + std::string(v.name) + " = " + std::to_string(v.value);
            sep = ", ";
        }
        info_log("%s\n", text.c_str());
    }
    fatal_error("Internal error #%d", number);
}

namespace {

std::atomic<void*> out_of_memory_reserve{nullptr};

thread_local int memory_trials = 0;

}  // namespace

MemoryTrial::MemoryTrial() { ++memory_trials; }
MemoryTrial::~MemoryTrial() { --memory_trials; }

void fatal_reserve_memory() {
    void* expected = nullptr;
    void* reserve = std::malloc(kOutOfMemoryReserve);
    if (reserve && !out_of_memory_reserve.compare_exchange_strong(expected, reserve)) std::free(reserve);
}

void out_of_memory() {
    if (memory_trials > 0) throw MemoryShort{};
    std::free(out_of_memory_reserve.exchange(nullptr));
    fatal_error("Out of memory or swap space");
}

void (*improper_model_hook)() = nullptr;

void error_improper_model() {
    if (improper_model_hook && !fatal_state.guard.load()) improper_model_hook();
    fatal_error("Improper mesh, properties, or boundary conditions");
}

std::uint64_t mem_reserve(const char* architecture) {
    const std::string name = architecture ? architecture : "";
    if (name == "MIPS") return 20971520;
    if (name == "ALPHA") return 24117248;
    return kMemoryReserve;
}

MemoryStatus mem_status_from(bool known, std::uint64_t total_physical, std::uint64_t available_physical,
                             std::uint64_t free_swap, std::uint64_t reserve, std::uint64_t limit_left) {
    MemoryStatus s;
    for (auto& f : s.figure) f = kMemoryUnknown;
    if (known) {
        s.figure[3] = available_physical + free_swap;
        // A reserve larger than the total leaves index 0 at index 3's value.
        std::uint64_t usable = total_physical >= reserve ? total_physical - reserve : kMemoryUnknown;
        s.figure[0] = usable > s.figure[3] ? s.figure[3] : usable;
    }
    // An address-space, data or control-group limit ends a run that passes
    // it as surely as a lack of physical memory does.
    if (limit_left < s.figure[0]) {
        s.figure[0] = limit_left;
        s.limited = true;
    }
    return s;
}

const char* memory_available_caption(const MemoryStatus& status) {
    return status.limited ? "Memory available to the run" : "Physical memory available";
}

MemoryStatus* mem_status(MemoryStatus* status) {
    if (!status) status = &fatal_state.memory;
    platform::MemInfo info = platform::memory_info();
    *status = mem_status_from(info.known, info.total_physical, info.available_physical, info.free_swap,
                              mem_reserve(std::getenv("PROCESSOR_ARCHITECTURE")), platform::memory_limit_left());
    return status;
}

double elapsed_seconds() {
    std::int64_t now = platform::now_seconds();
    if (!fatal_state.clock_started) {
        fatal_state.clock_started = true;
        fatal_state.clock_start = now;
        return 0.0;
    }
    return static_cast<double>(now - fatal_state.clock_start);
}

double min_double(double a, double b) { return b < a ? b : a; }

int zero_recs4(void* p, std::size_t n) {
    std::memset(p, 0, 4 * n);
    return 0;
}
void zero_recs12(void* p, std::size_t n) { std::memset(p, 0, 12 * n); }
void zero_recs24(void* p, std::size_t n) { std::memset(p, 0, 24 * n); }
void zero_recs36(void* p, std::size_t n) { std::memset(p, 0, 36 * n); }
void zero_recs48(void* p, std::size_t n) { std::memset(p, 0, 48 * n); }
void zero_recs72(void* p, std::size_t n) { std::memset(p, 0, 72 * n); }
void zero_recs288(void* p, std::size_t n) { std::memset(p, 0, 288 * n); }

}  // namespace frame
