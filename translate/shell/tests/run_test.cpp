// Tests of the run driver: the option scan, and whole runs of the program
// entry in a child process with test phases: completion, a failing phase, a
// stop by signal while the store is being filled, write errors and a failed
// allocation; a run that does not complete leaves an older command file as it
// was.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <new>

#include "translate/shell/run.h"
#include "translate/shell/tests/memory_window.h"
#include "translate/shell/tests/temp_dir.h"

using namespace shell;
using shell_test::TempDir;

namespace {

struct OptionCase {
    std::vector<std::string> words;
    std::vector<std::string> files;
    bool silent;
    long parent;
};

const OptionCase kOptions[] = {
    {{"plate.cdb"}, {"plate.cdb"}, false, 0},
    {{"plate.cdb", "out.txt", "-batch"}, {"plate.cdb", "out.txt"}, true, 0},
    {{"plate.cdb", "-silent"}, {"plate.cdb"}, true, 0},
    {{"-batch", "plate.cdb"}, {"plate.cdb"}, true, 0},
    {{"a.cdb", "b.geo", "-HWND", "4711"}, {"a.cdb", "b.geo"}, false, 4711},
    {{"a.cdb", "-HWND"}, {"a.cdb"}, false, 0},
    {{"a.cdb", "-batch", "-HWND", "12"}, {"a.cdb"}, true, 0},  // only the first option counts
    {{"a.cdb", "-HWND", "12", "-silent"}, {"a.cdb"}, false, 12},
    {{"a.cdb", "-Silent"}, {"a.cdb", "-Silent"}, false, 0},  // options match exactly
    {{}, {}, false, 0},
};

TEST(RunDriver, OptionWordsAreNeverFileNames) {
    for (const OptionCase& c : kOptions) {
        CommandLine cl = parse_command_line(c.words);
        EXPECT_EQ(cl.file_args, c.files);
        EXPECT_EQ(cl.silent, c.silent);
        EXPECT_EQ(cl.parent, c.parent);
    }
}

// ---- whole runs in a child process ----------------------------------------

std::string g_dir;

int run_program(const std::string& deck, TranslatorPhases phases) {
    std::string d = deck, flag = "-batch";
    char* argv[] = {const_cast<char*>("modconv"), d.data(), flag.data(), nullptr};
    return shell_main(3, argv, phases);
}

std::string make_deck(const TempDir& dir) {
    const std::string deck = dir.file("plate.cdb");
    std::ofstream(deck) << "/PREP7\nN,1\n";
    return deck;
}

std::vector<std::string> files_in(const TempDir& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

bool fill_nodes() {
    for (std::int32_t r = 1; r <= 50; ++r) {
        store_put_int(run_store(), TBL_NOD, r, 1, 1);
        store_put_real(run_store(), TBL_NOD, r, 3, 0.5f * r);
    }
    return true;
}

bool write_nodes() {
    for (std::int32_t r = 1; r <= store_highest_record(run_store(), TBL_NOD); ++r)
        std::fprintf(run_files().command_file, "ND,%d,%g\n", static_cast<int>(r),
                     store_get_real(run_store(), TBL_NOD, r, 3));
    return run_close_command_file();
}

TEST(RunDriverDeathTest, CompleteRunLeavesOnlyTheCommandFile) {
    TempDir dir;
    const std::string deck = make_deck(dir);
    TranslatorPhases p;
    p.read_model = fill_nodes;
    p.write_file = write_nodes;
    EXPECT_EXIT(run_program(deck, p), ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(files_in(dir), (std::vector<std::string>{"plate.GEO", "plate.cdb"}));
    std::ifstream in(dir.file("plate.GEO"));
    std::string first, last, line;
    std::getline(in, first);
    while (std::getline(in, line)) last = line;
    EXPECT_EQ(first, "ND,1,0.5");
    EXPECT_EQ(last, "ND,50,25");
}

bool refuse() { return false; }

// Stops the run by a signal in the middle of filling the store and goes on
// writing: the window thread's clean-up must still leave no file behind.
bool fill_until_stopped() {
    fill_nodes();
    ::kill(::getpid(), SIGTERM);
    for (int round = 0; round < 200000; ++round) {
        const std::int32_t r = 1 + round % 1000;
        store_put_int(run_store(), TBL_ELE, r, 1, 1);
        store_put_int(run_store(), TBL_LOD + round % 5, r, 1, 1);
        store_put_int(run_store(), TBL_ELE, r, 1, 0);
    }
    return true;
}

void limit_file_size(rlim_t bytes) {
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim {};
    lim.rlim_cur = lim.rlim_max = bytes;
    ::setrlimit(RLIMIT_FSIZE, &lim);
}

bool fill_beyond_disk() {
    limit_file_size(1 << 20);
    return fill_nodes();  // the node table's index alone is 8 MB
}

bool write_beyond_disk() {
    limit_file_size(4096);
    for (int i = 0; i < 2000; ++i) std::fprintf(run_files().command_file, "ND,%d,1.0,2.0,3.0\n", i);
    return run_close_command_file();
}

// Writes and closes the command file, then the store fails.
bool write_then_store_fails() {
    if (!write_nodes()) return false;
    limit_file_size(1 << 20);
    store_put_int(run_store(), TBL_ELE, 1, 1, 1);  // the element table's index is 8 MB
    return true;
}

// Memory runs out while the model is analysed.
bool analyze_out_of_memory() { throw std::bad_alloc(); }

// ... or while the command file is half written.
bool write_out_of_memory() {
    std::fprintf(run_files().command_file, "ND,1,1.0\n");
    throw std::bad_alloc();
}

struct EndingCase {
    const char* name;
    bool (*read_model)();
    bool (*analyze)();
    bool (*write_file)();
    const char* message;  // expected on the error output
};

// Every ending but completion: exit code 1 and nothing left but the deck.
const EndingCase kEndings[] = {
    {"failed phase", fill_nodes, refuse, write_nodes, ""},
    {"stop by signal while the store fills", fill_until_stopped, nullptr, write_nodes, ""},
    {"store write error", fill_beyond_disk, nullptr, write_nodes, "Error writing file .*plate%\\.NOD: File too large"},
    {"command file write error", fill_nodes, nullptr, write_beyond_disk,
     "Error writing file .*plate\\.GEO: File too large"},
    {"store fails after the command file was closed", fill_nodes, nullptr, write_then_store_fails,
     "Error writing file .*plate%\\.ELE: File too large"},
    {"out of memory in a phase", fill_nodes, analyze_out_of_memory, write_nodes, "Out of memory or swap space"},
    {"out of memory while writing", fill_nodes, nullptr, write_out_of_memory, "Out of memory or swap space"},
};

// Each ending without and with a command file of an earlier run: the earlier
// file stays as it was, and no new or partial one is left.
TEST(RunDriverDeathTest, EveryOtherEndingLeavesOnlyTheDeckAndAnOldCommandFile) {
    for (const bool old_file : {false, true}) {
        for (const EndingCase& c : kEndings) {
            TempDir dir;
            const std::string deck = make_deck(dir);
            if (old_file) std::ofstream(dir.file("plate.GEO")) << "old command file\n";
            TranslatorPhases p;
            p.read_model = c.read_model;
            p.analyze = c.analyze;
            p.write_file = c.write_file;
            EXPECT_EXIT(run_program(deck, p), ::testing::ExitedWithCode(1), c.message) << c.name;
            if (old_file) {
                EXPECT_EQ(files_in(dir), (std::vector<std::string>{"plate.GEO", "plate.cdb"})) << c.name;
                EXPECT_EQ(testsupport::read_text(dir.file("plate.GEO")), "old command file\n") << c.name;
            } else {
                EXPECT_EQ(files_in(dir), (std::vector<std::string>{"plate.cdb"})) << c.name;
            }
        }
    }
}

// ---- Esc ------------------------------------------------------------------

class EscKey : public shell_test::MemoryWindow {
protected:
    static size_t questions() {
        return count_recorded("Request for program termination Do you wish to terminate the program [Yes/No]");
    }
};

TEST_F(EscKey, NoLetsTheRunGoOnAndOtherKeysAskNothing) {
    answer_with("no\n");
    const size_t before = questions();
    shell_key(13);
    EXPECT_EQ(questions(), before);
    shell_key(27);
    EXPECT_EQ(questions(), before + 1);
}

TEST_F(EscKey, IgnoredWhenSilent) {
    answer_with("yes\n");
    shell_state().window.silent = true;
    const size_t before = questions();
    shell_key(27);  // returns: no question, no ending
    EXPECT_EQ(questions(), before);
}

void esc_yes_during_run(const TempDir& dir) {
    model_store_create(run_store(), dir.file("plate%"), 1000);
    store_put_int(run_store(), TBL_NOD, 1, 1, 1);
    shell_key(27);
}

TEST_F(EscKey, YesEndsTheRunAndDeletesTheStore) {
    TempDir dir;
    make_deck(dir);
    answer_with("yes\n");
    EXPECT_EXIT(esc_yes_during_run(dir), ::testing::ExitedWithCode(1), "");
    EXPECT_EQ(files_in(dir), (std::vector<std::string>{"plate.cdb"}));
}

}  // namespace
