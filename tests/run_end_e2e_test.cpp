// End-to-end tests of how runs of the built programs end: interrupts at any
// moment of a large statsolve run, a standard error whose reader has gone,
// closed standard streams, a fatal error under the quiet flag, and the
// transcript of identical runs.
// Whatever ends a run, it is said on standard error, the exit code is the
// program's own (never a signal's) and no temporary file is left.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/ansys_result_writer.h"
#include "testsupport/heat_model.h"
#include "testsupport/model_builder.h"
#include "testsupport/run.h"
#include "testsupport/temp_dir.h"

namespace {

using testsupport::lines_of;
using testsupport::RunResult;
using testsupport::TempDir;

// A block of n x n x n unit hexahedra, clamped at z = 0, pulled down at the
// top corners: 3 (n + 1)^3 unknowns less the clamped ones. `quiet` sets the
// problem's quiet flag; `loaded` false leaves the case without any load.
void write_block(const TempDir& dir, int n, bool quiet = false, bool loaded = true) {
    testsupport::ModelBuilder b(dir.path());
    if (quiet) b.quiet();
    testsupport::build_hexahedron_block(b, n);
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) b.support(testsupport::block_node(n, i, j, 0), 111);
    if (loaded)
        for (int j : {0, n})
            for (int i : {0, n}) b.force(testsupport::block_node(n, i, j, n), {0.0, 0.0, -1000.0});
    b.group(1, 45);
    b.material(1, {.young = 2.0e5, .poisson = 0.3});
    ASSERT_TRUE(b.write());
}

std::vector<std::string> env_for(const TempDir& dir) { return {"XDG_CONFIG_HOME=" + dir.path() + "/config"}; }

RunResult solve(const TempDir& dir, const std::function<void(int)>& started = {}) {
    return testsupport::run_program(testsupport::program_path("statsolve"), {"m"}, "", dir.path(), env_for(dir), 300,
                                    started);
}

bool has_temporary_file(const std::vector<std::string>& files) {
    for (const auto& f : files)
        if (f.size() >= 4 && f.compare(f.size() - 4, 4, ".tmp") == 0) return true;
    return false;
}

// True once the process catches SIGINT (its handler is installed): the
// SigCgt mask of /proc/<pid>/status has bit SIGINT - 1.
bool catches_sigint(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("SigCgt:", 0) != 0) continue;
        const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
        return (mask >> (SIGINT - 1)) & 1u;
    }
    return false;
}

// ---------------------------------------------------------------------------
// A block of 30^3 hexahedra (89,373 unknowns). Two whole runs print the same
// transcript, ending with the report's name, with percentages at most once
// per tenth of each phase. Then SIGINT at random moments of the run (the
// first ones as soon as the program catches the signal, before its window
// exists): every run ends with its own exit code and leaves no temporary
// file.
// Under the address sanitizer every run is several times slower, so the
// sanitizer build takes a smaller block and half the interrupts.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kBlockEdge = 20;
constexpr int kInterruptRuns = 12;
#else
constexpr int kBlockEdge = 30;
constexpr int kInterruptRuns = 24;
#endif

class LargeRun : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        write_block(*dir_, kBlockEdge);
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static TempDir* dir_;
};
TempDir* LargeRun::dir_ = nullptr;

TEST_F(LargeRun, IdenticalRunsPrintTheSameTranscript) {
    const RunResult a = solve(*dir_), b = solve(*dir_);
    ASSERT_EQ(a.exit_code, 0) << a.err;
    ASSERT_EQ(b.exit_code, 0) << b.err;
    EXPECT_EQ(a.err, b.err);
    const std::vector<std::string> lines = lines_of(a.err);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.back(), "Report file: m.OUT");
    EXPECT_EQ(lines[lines.size() - 2], "Problem solved");
    // Percentages: within a phase (between two other lines) each tenth once.
    int last_tenth = -1;
    for (const std::string& line : lines) {
        if (line.empty() || line.back() != '%' || line.find_first_not_of("0123456789%") != std::string::npos) {
            last_tenth = -1;
            continue;
        }
        const int tenth = std::stoi(line) / 10;
        EXPECT_GT(tenth, last_tenth) << line << "\n" << a.err;
        last_tenth = tenth;
    }
    for (const char* phase :
         {"Loading the data base", "Building the matrix", "Solution of equations", "Calculation of stresses"})
        EXPECT_NE(a.err.find(std::string(phase) + "\n"), std::string::npos) << phase;
    EXPECT_FALSE(has_temporary_file(a.files));
}

TEST_F(LargeRun, InterruptAtAnyMomentEndsCleanly) {
    // Length of the shortest of three whole runs, to spread the interrupts
    // over a run.
    auto length = std::chrono::milliseconds::max();
    for (int i = 0; i < 3; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        const RunResult whole = solve(*dir_);
        length = std::min(length,
                          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0));
        ASSERT_EQ(whole.exit_code, 0) << whole.err;
    }
    std::mt19937 random(20261214);
    // Over the first half of the shortest run, so that the signals land inside
    // a run even when the machine is busy and the run times vary.
    std::uniform_int_distribution<long> delay_ms(0, std::max<long>(1, static_cast<long>(length.count()) / 2));
    constexpr int kRuns = kInterruptRuns;
    int interrupted = 0;
    for (int run = 0; run < kRuns; ++run) {
        const long delay = run < 4 ? 0 : delay_ms(random);
        std::thread sender;
        auto interrupt = [&](int pid) {
            sender = std::thread([pid, delay] {
                for (int i = 0; i < 20000 && !catches_sigint(pid); ++i) ::usleep(100);
                std::this_thread::sleep_for(std::chrono::milliseconds(delay));
                ::kill(pid, SIGINT);
            });
        };
        const RunResult r = solve(*dir_, interrupt);
        sender.join();
        SCOPED_TRACE("run " + std::to_string(run) + ", SIGINT after " + std::to_string(delay) + " ms");
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.signal, 0) << r.err;
        EXPECT_FALSE(has_temporary_file(r.files));
        if (r.exit_code == 1) {
            ++interrupted;
            // At any moment, the problem named yet or not, the run says why it ended.
            EXPECT_NE(r.err.find("Terminated by user"), std::string::npos) << r.err;
            EXPECT_EQ(r.err.find("Unable to open problem data base"), std::string::npos) << r.err;
        } else {
            // The signal came after the last word: the run is whole.
            EXPECT_EQ(r.exit_code, 0) << r.err;
        }
    }
    EXPECT_GT(interrupted, kRuns / 2);
    std::printf("[ interrupts ] %d runs, %d ended by SIGINT\n", kRuns, interrupted);
}

// ---------------------------------------------------------------------------
// An interrupt while the database is half open: the master table is open (the
// problem is named) and the worker waits at the node table, a pipe that
// nobody writes. SIGINT comes once the program has the master table open. The
// run says "Terminated by user" (never a database error), ends with exit code
// 1, makes no temporary file, and the report takes the entry.
struct OpeningCase {
    const char* name;
    const char* program;
};

void PrintTo(const OpeningCase& c, std::ostream* os) { *os << c.name; }

// True once process `pid` has `path` open.
bool has_open(int pid, const std::string& path) {
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    for (int fd = 0; fd < 64; ++fd) {
        char target[4096];
        const ssize_t n = ::readlink((fds + "/" + std::to_string(fd)).c_str(), target, sizeof target - 1);
        if (n > 0 && std::string(target, static_cast<std::size_t>(n)) == path) return true;
    }
    return false;
}

class InterruptWhileOpening : public ::testing::TestWithParam<OpeningCase> {};

TEST_P(InterruptWhileOpening, IsSaidAsAnInterrupt) {
    const OpeningCase& c = GetParam();
    TempDir dir;
    write_block(dir, 1);
    if (HasFatalFailure()) return;
    const std::string pipe = dir.file("m.NOD");
    std::remove(pipe.c_str());
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const std::string mas = dir.file("m.MAS");
    std::thread sender;
    auto interrupt = [&](int pid) {
        sender = std::thread([pid, mas] {
            for (int i = 0; i < 100000 && !(catches_sigint(pid) && has_open(pid, mas)); ++i) ::usleep(100);
            ::kill(pid, SIGINT);
        });
    };
    const RunResult r = testsupport::run_program(testsupport::program_path(c.program), {"m"}, "", dir.path(),
                                                 env_for(dir), 60, interrupt);
    sender.join();
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_NE(r.err.find("Terminated by user"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Unable to open"), std::string::npos) << r.err;
    EXPECT_FALSE(has_temporary_file(r.files));
    EXPECT_NE(testsupport::read_text(dir.file("m.OUT")).find("*** ERROR ***\n\nTerminated by user.\n"),
              std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Runs, InterruptWhileOpening,
                         ::testing::Values(OpeningCase{"statsolve", "statsolve"}, OpeningCase{"freqsolve", "freqsolve"},
                                           OpeningCase{"heatsolve", "heatsolve"}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// What the standard streams are when the program starts.
enum class Streams {
    NoReader,   // output and error: a pipe whose reader has gone (`prog 2>&1 | head`)
    Closed,     // output and error closed (`prog >&- 2>&-`)
    AllClosed,  // input, output and error closed
};

// Runs the program in `cwd` with its streams as `streams` says (input from
// /dev/null unless closed) and returns its wait status.
int run_with_streams(const std::string& path, const std::vector<std::string>& args, const std::string& cwd,
                     Streams streams) {
    int p[2];
    if (::pipe(p) != 0) return -1;
    ::close(p[0]);
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (streams == Streams::NoReader) {
            ::dup2(p[1], 1);
            ::dup2(p[1], 2);
        } else {
            ::close(1);
            ::close(2);
        }
        ::close(p[1]);
        if (streams == Streams::AllClosed) {
            ::close(0);
        } else {
            const int null_in = ::open("/dev/null", O_RDONLY);
            if (null_in >= 0 && null_in != 0) {
                ::dup2(null_in, 0);
                ::close(null_in);
            }
        }
        if (::chdir(cwd.c_str()) != 0) ::_exit(127);
        const std::string config = "XDG_CONFIG_HOME=" + cwd + "/config";
        ::putenv(const_cast<char*>(config.c_str()));
        std::vector<char*> argv = {const_cast<char*>(path.c_str())};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(path.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(p[1]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

// The inputs of every program: a static block (m), a clamped hexahedron with
// mass (f), a heated bar (h), a deck (plate.cdb) and a static result file of
// two nodes (struct.rst).
void write_inputs(const TempDir& dir) {
    write_block(dir, 4);
    testsupport::ModelBuilder f(dir.path(), "f");
    const double corners[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                                  {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
    for (int i = 0; i < 8; ++i) {
        f.node(static_cast<std::uint32_t>(i + 1), corners[i][0], corners[i][1], corners[i][2]);
        if (i < 4) f.support(static_cast<std::uint32_t>(i + 1), 111);
    }
    f.group(1, 45);
    f.material(1, {.young = 2.0e5, .poisson = 0.3, .density = 7.8e-9});
    f.element(1, 1, testsupport::kHexahedronClass, {1, 2, 3, 4, 5, 6, 7, 8});
    ASSERT_TRUE(f.write());
    testsupport::HeatModel h(dir, "h");
    const testsupport::Bar bar = testsupport::build_bar(h, 4, 1.0, false);
    testsupport::fix_station(h, bar, 0.0, 0.0);
    testsupport::fix_station(h, bar, 1.0, 100.0);
    ASSERT_TRUE(h.write());
    ASSERT_TRUE(testsupport::write_text(dir.file("plate.cdb"), "/PREP7\nN,1,0,0,0\nN,2,1,0,0\n"));
    testsupport::RstFileDescription rst;
    rst.dof_codes = {1, 2, 3};
    rst.node_numbers = {1, 2};
    testsupport::RstSetDescription set;
    set.nodal = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6};
    rst.sets.push_back(set);
    ASSERT_TRUE(testsupport::rst_result_image(rst).write(dir.file("struct.rst")));
}

struct StreamsCase {
    const char* name;
    Streams streams;
    const char* program;
    std::vector<std::string> args;
    std::vector<std::string> made;  // files the run must make
};

void PrintTo(const StreamsCase& c, std::ostream* os) { *os << c.name; }

class StandardStreams : public ::testing::TestWithParam<StreamsCase> {};

// The run goes on without its transcript and ends as it would with the
// streams open: exit code 0, every output made, no temporary or store file.
TEST_P(StandardStreams, RunEndsWhole) {
    const StreamsCase& c = GetParam();
    TempDir dir;
    write_inputs(dir);
    const int status = run_with_streams(testsupport::program_path(c.program), c.args, dir.path(), c.streams);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const auto files = testsupport::list_files(dir.path());
    EXPECT_FALSE(has_temporary_file(files));
    for (const auto& f : files) {
        EXPECT_EQ(f.find('%'), std::string::npos) << f;
        EXPECT_EQ(f.find(".part"), std::string::npos) << f;
    }
    for (const auto& f : c.made) EXPECT_TRUE(testsupport::file_exists(dir.file(f))) << f;
    for (const char* name : {"m.OUT", "f.OUT", "h.OUT"}) {
        if (!testsupport::file_exists(dir.file(name))) continue;
        const std::string report = testsupport::read_text(dir.file(name));
        EXPECT_EQ(report.find("*** ERROR ***"), std::string::npos) << name << "\n" << report;
    }
}

const StreamsCase kStreamsCases[] = {
    {"statsolve_no_reader", Streams::NoReader, "statsolve", {"m"}, {"m.OUT", "m.LCD"}},
    {"modconv_batch_no_reader", Streams::NoReader, "modconv", {"plate.cdb", "-batch"}, {"plate.GEO"}},
    {"resconv_batch_no_reader", Streams::NoReader, "resconv", {"struct", "-batch"}, {"struct.LCD"}},
    {"statsolve_closed", Streams::Closed, "statsolve", {"m"}, {"m.OUT", "m.LCD"}},
    {"freqsolve_closed", Streams::Closed, "freqsolve", {"f"}, {"f.OUT", "f.LCM"}},
    {"heatsolve_closed", Streams::Closed, "heatsolve", {"h"}, {"h.OUT", "h.HTO"}},
    {"modconv_batch_closed", Streams::Closed, "modconv", {"plate.cdb", "-batch"}, {"plate.GEO"}},
    {"resconv_batch_closed", Streams::Closed, "resconv", {"struct", "-batch"}, {"struct.LCD"}},
    {"statsolve_all_closed", Streams::AllClosed, "statsolve", {"m"}, {"m.OUT", "m.LCD"}},
    {"modconv_all_closed", Streams::AllClosed, "modconv", {"plate.cdb"}, {"plate.GEO"}},
    {"resconv_all_closed", Streams::AllClosed, "resconv", {"struct"}, {"struct.LCD"}},
};

INSTANTIATE_TEST_SUITE_P(Runs, StandardStreams, ::testing::ValuesIn(kStreamsCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Memory runs out in the middle of a translation: every allocation of at least
// `bytes` fails (a library preloaded into the program). The run ends with the
// message on standard error and exit code 1, and leaves the older outputs as
// they were and no new or partial one.
struct MemoryCase {
    const char* name;
    const char* program;
    std::vector<std::string> args;
    const char* bytes;
    const char* old_output;  // made before the run with the text "old"
};

void PrintTo(const MemoryCase& c, std::ostream* os) { *os << c.name; }

class OutOfMemory : public ::testing::TestWithParam<MemoryCase> {};

TEST_P(OutOfMemory, MessageExitOneOldOutputKept) {
#ifndef FAIL_ALLOC_SHIM
    GTEST_SKIP() << "no allocation-failure library in a sanitizer build (its allocator is its own)";
#else
    const MemoryCase& c = GetParam();
    TempDir dir;
    write_inputs(dir);
    // Large enough for the result file's nodal solution (60,000 values).
    testsupport::RstFileDescription rst;
    rst.dof_codes = {1, 2, 3};
    for (int n = 1; n <= 20000; ++n) rst.node_numbers.push_back(n);
    testsupport::RstSetDescription set;
    set.nodal.assign(60000, 0.001);
    rst.sets.push_back(set);
    ASSERT_TRUE(testsupport::rst_result_image(rst).write(dir.file("big.rst")));
    ASSERT_TRUE(testsupport::write_text(dir.file(c.old_output), "old"));
    const auto before = testsupport::list_files(dir.path());
    const RunResult r =
        testsupport::run_program(testsupport::program_path(c.program), c.args, "", dir.path(),
                                 {std::string("LD_PRELOAD=") + FAIL_ALLOC_SHIM, std::string("FAIL_ALLOC_BYTES=") + c.bytes},
                                 60);
    EXPECT_EQ(r.signal, 0) << r.err;
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_NE(r.err.find("\nOut of memory or swap space\n"), std::string::npos) << r.err;
    // Besides the problem's lock file, which stays, the folder is as it was.
    std::vector<std::string> left = r.files;
    std::erase_if(left, [](const std::string& f) { return f.ends_with(".lock"); });
    EXPECT_EQ(left, before);
    EXPECT_EQ(testsupport::read_text(dir.file(c.old_output)), "old");
#endif
}

INSTANTIATE_TEST_SUITE_P(
    Translators, OutOfMemory,
    ::testing::Values(MemoryCase{"modconv_store_pages", "modconv", {"plate.cdb", "-batch"}, "65536", "plate.GEO"},
                      MemoryCase{"resconv_nodal_solution", "resconv", {"big", "-batch"}, "262144", "big.LCD"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The quiet flag keeps the box away, not the reason: a fatal error is one
// line on standard error, exit code 1.
struct QuietCase {
    const char* name;
    bool loaded;
    bool report_blocked;  // a folder stands where the report goes
    const char* message;
};

void PrintTo(const QuietCase& c, std::ostream* os) { *os << c.name; }

class QuietFatal : public ::testing::TestWithParam<QuietCase> {};

TEST_P(QuietFatal, MessageIsOneLineOnStandardError) {
    const QuietCase& c = GetParam();
    TempDir dir;
    write_block(dir, 2, true, c.loaded);
    if (c.report_blocked) {
        ASSERT_EQ(::mkdir(dir.file("m.OUT").c_str(), 0700), 0);
    }
    const RunResult r = solve(dir);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    bool found = false;
    for (const std::string& line : lines_of(r.err)) {
        if (line.find(c.message) != std::string::npos) found = true;
    }
    EXPECT_TRUE(found) << r.err;
    EXPECT_EQ(r.err.find("[OK]"), std::string::npos) << "a box in a quiet run\n" << r.err;
    EXPECT_FALSE(has_temporary_file(r.files));
}

INSTANTIATE_TEST_SUITE_P(QuietRuns, QuietFatal,
                         ::testing::Values(QuietCase{"no_load", false, false, "No load is defined"},
                                           QuietCase{"report_cannot_be_created", true, true, "Unable to create file"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
