// Runs of a solver under a limit that the system sets on the process (its
// address space, `ulimit -v`, or its data segment, `ulimit -d`), placed by
// what the run itself says in its diagnostic log: the memory it found left
// ("Available RAM") and what the whole second-order factor needs. The room a
// run's start-up takes (libraries, the BLAS's work buffer, the threads'
// stacks and heaps) differs between machines and builds, and under an
// address-space limit also with the limit (the C library reserves a heap of
// its own for the worker only where the limit leaves room for one), so that
// a limit is planned from a run at or near it, never from a fixed size.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "solver/frame/diaglog.h"
#include "testsupport/run.h"
#include "testsupport/temp_dir.h"

namespace limited {

enum class LimitKind { kAddressSpace, kData };

inline const char* limit_kind_name(LimitKind k) { return k == LimitKind::kAddressSpace ? "AddressSpace" : "Data"; }

// A run that takes longer than this has hung: the loops' runs take a few
// seconds of processor time, far more on a loaded machine.
constexpr int kRunSeconds = 300;

constexpr std::uint64_t kKiB = 1024;
constexpr std::uint64_t kMiB = 1024 * kKiB;

struct Run {
    testsupport::RunResult result;
    std::string log;  // the decoded diagnostic log, empty when the run wrote none
    // From the log, in bytes; -1 when the run did not get that far.
    long long available = -1;     // the memory the run found left at its choice of method
    long long factor_needs = -1;  // what the whole second-order factor needs beside the rest

    bool out_of_memory() const {
        return result.exit_code == 1 && result.signal == 0 && !result.timed_out &&
               result.err.find("Out of memory or swap space") != std::string::npos;
    }
    bool said(const char* line) const { return log.find(line) != std::string::npos; }
};

// The figure in KB that follows `before` and is followed by `after`, in
// bytes, the last one the log gives (a run that counts again what it needs
// logs the new figure); -1 when there is none.
inline long long log_figure(const std::string& log, const std::string& before, const std::string& after) {
    long long figure = -1;
    for (std::size_t at = log.find(before); at != std::string::npos; at = log.find(before, at + 1)) {
        char* end = nullptr;
        const long long kb = std::strtoll(log.c_str() + at + before.size(), &end, 10);
        if (end && std::string(end).compare(0, after.size(), after) == 0) figure = kb * 1024;
    }
    return figure;
}

// Runs `program` on problem "m" in `dir` with the diagnostic log, the BLAS on
// one thread, the settings of a folder of the test's own (so that the log has
// the default key) and, unless `bytes` is 0, the limit.
inline Run run_limited(const std::string& program, const testsupport::TempDir& dir, LimitKind kind,
                       std::uint64_t bytes) {
    for (const char* old : {"m.bbx", "m.LCM", "m.DD3", "m.LCD", "m.STE"}) std::remove(dir.file(old).c_str());
    Run run;
    const std::vector<std::string> env = {"XDG_CONFIG_HOME=" + dir.path() + "/config", "OPENBLAS_NUM_THREADS=1"};
    run.result = testsupport::run_program(testsupport::program_path(program), {"m", "-info"}, "", dir.path(), env,
                                          kRunSeconds, {}, kind == LimitKind::kAddressSpace ? bytes : 0, -1,
                                          kind == LimitKind::kData ? bytes : 0);
    if (!frame::diag_log_decode(testsupport::read_text(dir.file("m.bbx")),
                                reinterpret_cast<const unsigned char*>(frame::kDefaultLogKey), run.log))
        run.log.clear();
    run.available = log_figure(run.log, "Available RAM = ", " KB");
    run.factor_needs = log_figure(run.log, "Memory required = ", " KB for the second-order system factor");
    return run;
}

// The limit at which a run finds `room` bytes left at its choice, from the
// run `at` under a limit `at_limit` of the same kind: what the start-up took
// there, plus `room`.
inline std::uint64_t limit_leaving(const Run& at, std::uint64_t at_limit, long long room) {
    return at_limit - static_cast<std::uint64_t>(at.available) + static_cast<std::uint64_t>(room);
}

// The run under the limit that leaves `room` bytes at the choice, planned
// from the run `run` under `at` (updated to the limit used) and planned
// again, at most `tries` times in all, where the limit changed what the
// start-up takes so that more than `below` bytes were left.
inline Run run_leaving(const std::string& program, const testsupport::TempDir& dir, LimitKind kind, Run run,
                       std::uint64_t& at, long long room, long long below, int tries) {
    for (int k = 0; k < tries; ++k) {
        const std::uint64_t limit = limit_leaving(run, at, room);
        run = run_limited(program, dir, kind, limit);
        at = limit;
        if (run.available < 0 || run.available < below) break;
    }
    return run;
}

}  // namespace limited
