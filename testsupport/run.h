// Runs a built program for end-to-end tests: in a given folder, with text on
// its standard input, capturing exit code, standard output, standard error
// and the files it leaves. Built programs are found under SUITE_BINARY_DIR.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace testsupport {

struct RunResult {
    int exit_code = -1;      // the program's exit code; -1 when it did not exit normally
    int signal = 0;          // the signal that ended it, 0 when none
    bool timed_out = false;  // killed after `limit_seconds`
    std::string out;
    std::string err;
    std::vector<std::string> files;  // regular files left in the folder, sorted
};

// Runs `path` with `args` in `cwd` (a TempDir's path). The child is killed
// after `limit_seconds` so that a hanging program fails its test instead of
// stopping the suite. Environment: the caller's, plus `env` ("NAME=value";
// a bare "NAME" removes the variable). `started`, when given, is called once
// with the child's process id as soon as it runs (before its output is
// read), for tests that act on a running program (signals).
// `address_space_bytes`, when not 0, limits the child's address space
// (RLIMIT_AS, soft and hard, as `ulimit -v` sets it) before the program is
// loaded. `file_size_bytes`, when not negative, limits the size of every file
// the child writes (RLIMIT_FSIZE, soft and hard, as `ulimit -f` sets it), with
// SIGXFSZ at its default action as a shell leaves it. `data_bytes`, when not
// 0, limits the child's data segment (RLIMIT_DATA, soft and hard, as `ulimit
// -d` sets it: its heap and private writable mappings).
RunResult run_program(const std::string& path, const std::vector<std::string>& args, const std::string& stdin_text,
                      const std::string& cwd, const std::vector<std::string>& env = {}, int limit_seconds = 120,
                      const std::function<void(int pid)>& started = {}, std::uint64_t address_space_bytes = 0,
                      std::int64_t file_size_bytes = -1, std::uint64_t data_bytes = 0);

// Waits until the process `pid` (a child being run) is stopped (SIGSTOP),
// checking its state every few milliseconds for at most `limit_seconds`;
// false when it ended or did not stop in time.
bool wait_until_stopped(int pid, int limit_seconds = 60);

// Path of a built program of the suite ("statsolve", ...), for test
// executables compiled with SUITE_BINARY_DIR.
#ifdef SUITE_BINARY_DIR
inline std::string program_path(const std::string& name) { return std::string(SUITE_BINARY_DIR) + "/apps/" + name; }
#endif

}  // namespace testsupport

namespace testsupport {

// Path of the executable file `name` in the first folder of PATH that holds
// one; empty when none does (or when `name` is empty or holds a '/').
std::string find_on_path(const std::string& name);
// True when `name` is an executable file in one of the folders of PATH.
bool program_on_path(const std::string& name);
// True when the environment variable CI is set (to anything but empty).
bool running_in_ci();

}  // namespace testsupport

// A peer program that the test needs, found on PATH: without it the test is
// skipped on a developer's machine and fails in CI, where a missing peer is a
// broken setup. The test then runs it by `testsupport::find_on_path(name)`.
#define TESTSUPPORT_REQUIRE_PEER(name)                                                   \
    do {                                                                                 \
        if (!::testsupport::program_on_path(name)) {                                     \
            if (::testsupport::running_in_ci()) FAIL() << (name) << " is not installed"; \
            GTEST_SKIP() << (name) << " is not installed";                               \
        }                                                                                \
    } while (0)
