// End-to-end tests of modconv's frame: the built program run on small decks in
// temporary folders: command-line forms and dialogs, -batch and -silent, a
// missing or unreadable deck, refusals that protect the deck, write errors,
// stop by signal; exit codes and the files left behind (a run that does not
// complete leaves an older command file as it was).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/case_name.h"
#include "testsupport/run.h"
#include "testsupport/temp_dir.h"

namespace {

using testsupport::RunResult;
using testsupport::TempDir;

const char* const kDeck = "/PREP7\nN,1,0,0,0\nN,2,1,0,0\n";
// A deck whose element type modconv asks about (OK goes on without it).
const char* const kUnsupportedDeck = "/PREP7\nET,1,152\nN,1\nN,2,1\nN,3,1,1\nE,1,2,3\n";

// What `yes WORD |` gives a program: the word on every line, without end.
std::string every_line(const std::string& word) {
    std::string text;
    for (int i = 0; i < 200; ++i) text += word + "\n";
    return text;
}
const std::string kOkOnEveryLine = every_line("Ok");
const std::string kRetryOnEveryLine = every_line("Retry");

struct FormCase {
    const char* name;
    std::vector<std::string> args;
    const char* input;                // standard input (dialog answers)
    std::vector<std::string> before;  // files made first (decks hold kDeck, others "old"; "x/" a folder)
    int exit_code;
    std::vector<std::string> after;  // every file left in the folder
    const char* err_part;            // part of the transcript, "" for any
    const char* deck = kDeck;        // what the decks hold
};

const FormCase kForms[] = {
    {"one name", {"plate.cdb"}, "", {"plate.cdb"}, 0, {"plate.GEO", "plate.cdb"}, "Creating VERDAN database"},
    {"two names: the output's extension is replaced",
     {"plate.cdb", "x.txt"},
     "",
     {"plate.cdb"},
     0,
     {"plate.cdb", "x.GEO"},
     ""},
    {"batch", {"plate.cdb", "-batch"}, "", {"plate.cdb"}, 0, {"plate.GEO", "plate.cdb"}, ""},
    {"silent", {"plate.cdb", "out.geo", "-silent"}, "", {"plate.cdb"}, 0, {"out.GEO", "plate.cdb"}, ""},
    {"option first is no file name", {"-batch", "plate.cdb"}, "", {"plate.cdb"}, 0, {"plate.GEO", "plate.cdb"}, ""},
    {"window handle and its value are no file names",
     {"plate.cdb", "-HWND", "1234"},
     "",
     {"plate.cdb"},
     0,
     {"plate.GEO", "plate.cdb"},
     ""},
    {"old command file and store files are replaced",
     {"plate.cdb"},
     "",
     {"plate.cdb", "plate.GEO", "plate%.NOD"},
     0,
     {"plate.GEO", "plate.cdb"},
     ""},
    {"dialogs: the save dialog writes nothing into the chosen file",
     {},
     "plate.cdb\nres.txt\n",
     {"plate.cdb"},
     0,
     {"plate.cdb", "res.GEO"},
     "Save Converted VERDAN Input File As"},
    {"open dialog refuses an empty deck",
     {},
     "empty.cdb\nplate.cdb\nres.GEO\n",
     {"plate.cdb", "empty.cdb"},
     0,
     {"empty.cdb", "plate.cdb", "res.GEO"},
     "Zero bytes read."},
    {"open dialog cancelled", {}, "", {"plate.cdb"}, 1, {"plate.cdb"}, "Translation Terminated"},
    {"save dialog cancelled", {}, "plate.cdb\n", {"plate.cdb"}, 1, {"plate.cdb"}, "Translation Terminated"},
    {"missing deck, no answer", {"missing.cdb"}, "", {}, 1, {}, "Ansys input file does not exist"},
    {"missing deck, cancel", {"missing.cdb"}, "cancel\n", {}, 1, {}, "[Retry/Cancel]"},
    {"missing deck, retry with another",
     {"missing.cdb"},
     "retry\nplate.cdb\n",
     {"plate.cdb"},
     0,
     {"plate.GEO", "plate.cdb"},
     "Input Ansys File"},
    {"missing deck, another word on every line: the question stops asking",
     {"missing.cdb"},
     kOkOnEveryLine.c_str(),
     {},
     1,
     {},
     "Please answer Retry or Cancel\nNo valid answer in 3 lines - answered Cancel\n"},
    {"missing deck, retry on every line: the open dialog stops asking",
     {"missing.cdb"},
     kRetryOnEveryLine.c_str(),
     {},
     1,
     {},
     "File open failed. [OK]\nNo file that can be read was chosen in 3 tries - Translation Terminated\n"},
    {"folder as deck, another word on every line",
     {"."},
     kOkOnEveryLine.c_str(),
     {},
     1,
     {},
     "Is a directory Press Retry to continue Press Cancel to quit [Retry/Cancel]\nPlease answer Retry or Cancel\n"
     "Please answer Retry or Cancel\nNo valid answer in 3 lines - answered Cancel\n"},
    {"missing deck in batch",
     {"missing.cdb", "-batch"},
     "",
     {},
     1,
     {},
     "Ansys input file does not exist Press Retry to continue Press Cancel to quit - answered Cancel"},
    {"missing deck, silent", {"missing.cdb", "-silent"}, "", {}, 1, {}, "Ansys input file does not exist"},
    {"no deck named in batch", {"-batch"}, "", {}, 1, {}, "Input Ansys File: no file can be chosen in a batch run"},
    {"deck named like the command file",
     {"deck.GEO"},
     "",
     {"deck.GEO"},
     1,
     {"deck.GEO"},
     "would replace the input file"},
    {"the deck named twice",
     {"deck.GEO", "deck.GEO", "-batch"},
     "",
     {"deck.GEO"},
     1,
     {"deck.GEO"},
     "would replace the input file"},
    {"a store file would be the deck",
     {"plate%.NOD", "plate"},
     "",
     {"plate%.NOD"},
     1,
     {"plate%.NOD"},
     "would replace the input file"},
    {"the store's lock file would be the deck",
     {"plate%.lock", "plate"},
     "",
     {"plate%.lock"},
     1,
     {"plate%.lock"},
     "would replace the input file"},
    {"command file cannot be created",
     {"plate.cdb", "nodir/x.geo"},
     "",
     {"plate.cdb"},
     1,
     {"plate.cdb"},
     "Cannot create file nodir/x.GEO: No such file or directory"},
    {"the command file's name is taken by a folder",
     {"plate.cdb", "-batch"},
     "",
     {"plate.cdb", "plate.GEO/"},
     1,
     {"plate.cdb"},
     "Error writing file plate.GEO: Is a directory"},
    {"command file in a folder that is a file",
     {"plate.cdb", "plate.cdb/x", "-batch"},
     "",
     {"plate.cdb"},
     1,
     {"plate.cdb"},
     "Cannot create file plate.cdb/x.GEO: Not a directory"},
    {"unsupported element type in batch: the old command file stays",
     {"plate.cdb", "-batch"},
     "",
     {"plate.cdb", "plate.GEO"},
     1,
     {"plate.GEO", "plate.cdb"},
     "Elements type= 152 is not supported",
     kUnsupportedDeck},
    {"unsupported element type cancelled: the old command file stays",
     {"plate.cdb"},
     "cancel\n",
     {"plate.cdb", "plate.GEO"},
     1,
     {"plate.GEO", "plate.cdb"},
     "152 is not supported",
     kUnsupportedDeck},
    {"unsupported element type passed over: the old command file is replaced",
     {"plate.cdb"},
     "ok\n",
     {"plate.cdb", "plate.GEO"},
     0,
     {"plate.GEO", "plate.cdb"},
     "152 is not supported",
     kUnsupportedDeck},
};

void PrintTo(const FormCase& c, std::ostream* os) { *os << c.name; }

class ModconvForms : public ::testing::TestWithParam<FormCase> {};

TEST_P(ModconvForms, ExitCodeAndFilesLeft) {
    const FormCase& c = GetParam();
    TempDir dir;
    auto is_deck = [](const std::string& f) {
        return (f.find(".cdb") != std::string::npos && f != "empty.cdb") || f == "deck.GEO" || f == "plate%.NOD" ||
               f == "plate%.lock";
    };
    for (const std::string& f : c.before) {
        if (f.back() == '/')
            std::filesystem::create_directory(dir.file(f));
        else
            testsupport::write_text(dir.file(f), is_deck(f) ? c.deck : "");
    }
    if (std::filesystem::is_regular_file(dir.file("plate.GEO"))) testsupport::write_text(dir.file("plate.GEO"), "old");
    RunResult r = testsupport::run_program(testsupport::program_path("modconv"), c.args, c.input, dir.path(), {}, 60);
    ASSERT_FALSE(r.timed_out) << c.name;
    EXPECT_EQ(r.exit_code, c.exit_code) << c.name << "\n" << r.err;
    EXPECT_EQ(testsupport::list_files(dir.path()), c.after) << c.name;
    EXPECT_NE(r.err.find(c.err_part), std::string::npos) << c.name << "\n" << r.err;
    if (c.exit_code != 0) {
        EXPECT_EQ(r.err.find("Translation completed"), std::string::npos) << c.name << "\n" << r.err;
    }
    // However the input goes on, no question or dialog asks more than three times.
    for (const char* again : {"Please answer", "File open failed.", "Zero bytes read."}) {
        std::size_t n = 0;
        for (std::size_t at = r.err.find(again); at != std::string::npos; at = r.err.find(again, at + 1)) ++n;
        EXPECT_LE(n, 3u) << c.name << ": " << again << "\n" << r.err.substr(0, 2000);
    }
    for (const std::string& f : c.before) {
        if (is_deck(f) && testsupport::file_exists(dir.file(f))) {
            EXPECT_EQ(testsupport::read_text(dir.file(f)), c.deck) << "deck " << f << " changed";
        }
    }
    if (c.exit_code != 0 && std::filesystem::is_regular_file(dir.file("plate.GEO"))) {
        EXPECT_EQ(testsupport::read_text(dir.file("plate.GEO")), "old") << c.name;
    }
    if (c.exit_code == 0 && std::filesystem::is_regular_file(dir.file("plate.GEO"))) {
        // Made anew from the deck, never appended to the old file.
        const std::string geo = testsupport::read_text(dir.file("plate.GEO"));
        EXPECT_EQ(geo.rfind("C*** Output from modconv translator", 0), 0u) << geo;
        EXPECT_EQ(geo.find("old"), std::string::npos) << geo;
    }
}

INSTANTIATE_TEST_SUITE_P(CommandLines, ModconvForms, ::testing::ValuesIn(kForms), testsupport::NamedCase());

// Runs modconv as the user "nobody" (root reads every file, so a file's
// permissions count only for another user): from a copy of the program in
// the folder's "bin", which that user can reach wherever the build lies, in
// a folder that user may write. Standard input is empty.
RunResult run_modconv_as_nobody(const TempDir& dir, const std::vector<std::string>& args, uid_t uid, gid_t gid) {
    RunResult r;
    const std::string bin = dir.file("bin"), program = dir.file("bin/modconv");
    std::error_code ec;
    std::filesystem::create_directory(bin, ec);
    std::filesystem::copy_file(testsupport::program_path("modconv"), program,
                               std::filesystem::copy_options::overwrite_existing, ec);
    if (ec || ::chmod(bin.c_str(), 0755) != 0 || ::chmod(program.c_str(), 0755) != 0 ||
        ::chmod(dir.path().c_str(), 0777) != 0) {
        ADD_FAILURE() << "cannot lay out " << program << " for another user";
        return r;
    }
    std::FILE* err = std::tmpfile();
    if (!err) {
        ADD_FAILURE() << "no temporary file for the error output";
        return r;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null_in = ::open("/dev/null", O_RDONLY);
        ::dup2(null_in, 0);
        ::dup2(::fileno(err), 1);
        ::dup2(::fileno(err), 2);
        if (::chdir(dir.path().c_str()) != 0 || ::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 ||
            ::setuid(uid) != 0)
            ::_exit(126);
        std::vector<char*> argv = {const_cast<char*>(program.c_str())};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (::waitpid(pid, &status, WNOHANG) != pid) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            r.timed_out = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
    std::rewind(err);
    for (int c; (c = std::fgetc(err)) != EOF;) r.err += static_cast<char>(c);
    std::fclose(err);
    r.files = testsupport::list_files(dir.path());
    return r;
}

// A deck that exists but cannot be read is said to be unreadable, with the
// system's reason, never to be missing. The folder and the looping link
// cannot be read by root either; the deck without permissions (mode 000) is
// read by another user when the test runs as root. The deck lies in a folder
// of its own ("in").
struct UnreadableCase {
    const char* name;
    std::function<bool(const std::string& deck)> make;
    const char* reason;
    bool permissions = false;  // root would read it
};

const UnreadableCase kUnreadable[] = {
    {"folder", [](const std::string& deck) { return ::mkdir(deck.c_str(), 0755) == 0; }, "Is a directory"},
    {"looping link", [](const std::string& deck) { return ::symlink("plate.cdb", deck.c_str()) == 0; },
     "Too many levels of symbolic links"},
    {"no permissions",
     [](const std::string& deck) { return testsupport::write_text(deck, kDeck) && ::chmod(deck.c_str(), 0) == 0; },
     "Permission denied", true},
};

TEST(Modconv, UnreadableDeckIsNotCalledMissing) {
    const passwd* nobody = ::getpwnam("nobody");
    for (const UnreadableCase& c : kUnreadable) {
        TempDir dir;
        ASSERT_EQ(::mkdir(dir.file("in").c_str(), 0755), 0);
        ASSERT_TRUE(c.make(dir.file("in/plate.cdb"))) << c.name;
        testsupport::write_text(dir.file("out.GEO"), "old");
        const std::vector<std::string> args = {"in/plate.cdb", "out", "-batch"};
        RunResult r;
        if (c.permissions && ::geteuid() == 0) {
            if (!nobody) GTEST_SKIP() << c.name << ": no user \"nobody\" to read the deck without root's rights";
            r = run_modconv_as_nobody(dir, args, nobody->pw_uid, nobody->pw_gid);
        } else {
            r = testsupport::run_program(testsupport::program_path("modconv"), args, "", dir.path(), {}, 60);
        }
        EXPECT_FALSE(r.timed_out) << c.name;
        EXPECT_EQ(r.exit_code, 1) << c.name << "\n" << r.err;
        EXPECT_NE(r.err.find(std::string("Ansys input file in/plate.cdb cannot be read: ") + c.reason),
                  std::string::npos)
            << c.name << "\n" << r.err;
        EXPECT_EQ(r.err.find("does not exist"), std::string::npos) << c.name << "\n" << r.err;
        EXPECT_EQ(r.files, (std::vector<std::string>{"out.GEO"})) << c.name;
        EXPECT_EQ(testsupport::read_text(dir.file("out.GEO")), "old") << c.name;
        ::chmod(dir.file("in/plate.cdb").c_str(), 0600);
    }
}

// Silent runs draw no window (no command words), but each status line of the
// run is one plain line on stderr.
TEST(Modconv, SilentRunsShowStatusLinesOnly) {
    TempDir dir;
    testsupport::write_text(dir.file("plate.cdb"), kDeck);
    RunResult r = testsupport::run_program(testsupport::program_path("modconv"), {"plate.cdb", "-silent"}, "",
                                           dir.path(), {}, 60);
    EXPECT_EQ(r.exit_code, 0);
    for (const char* line :
         {"\nCreating VERDAN database\n", "\nAnalyzing the input data\n", "\nTranslation completed\n"})
        EXPECT_NE(r.err.find(line), std::string::npos) << line << r.err;
    EXPECT_EQ(r.err.find("\nN\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("PREP7"), std::string::npos) << r.err;
}

TEST(Modconv, LongNamesAreKeptWhole) {
    TempDir dir;
    const std::string sub = std::string(120, 'd') + ".v2";
    const std::string deep = sub + "/" + sub + "/" + std::string(100, 'p');
    std::filesystem::create_directories(dir.file(sub + "/" + sub));
    testsupport::write_text(dir.file(deep + ".cdb"), kDeck);
    RunResult r = testsupport::run_program(testsupport::program_path("modconv"), {deep + ".cdb", "-batch"}, "",
                                           dir.path(), {}, 60);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(testsupport::file_exists(dir.file(deep + ".GEO")));
    EXPECT_EQ(testsupport::list_files(dir.file(sub + "/" + sub)),
              (std::vector<std::string>{std::string(100, 'p') + ".GEO", std::string(100, 'p') + ".cdb"}));
}

// A file-size limit is told as what it is, not as a full disk.
TEST(Modconv, FileSizeLimitIsReportedAndLeavesNothing) {
    TempDir dir;
    testsupport::write_text(dir.file("plate.cdb"), kDeck);
    // A file-size limit below the size of every store table (the master table
    // has 28,416 bytes); whichever table meets it first is named.
    RunResult r = testsupport::run_program(
        "/bin/sh",
        {"-c", "trap '' XFSZ; ulimit -f 20; exec \"$0\" plate.cdb -batch", testsupport::program_path("modconv")}, "",
        dir.path(), {}, 60);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    const std::size_t at = r.err.find("Error writing file plate%.");
    ASSERT_NE(at, std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(": File too large\n", at), at + 29) << r.err;
    EXPECT_EQ(testsupport::list_files(dir.path()), (std::vector<std::string>{"plate.cdb"}));
}

// A modconv run started with standard input left open, waiting at a
// question or dialog.
struct WaitingRun {
    pid_t pid = -1;
    int in = -1;       // its standard input
    int err = -1;      // its error output
    std::string text;  // what it said so far
};

// Starts modconv with `args` and waits until its error output shows `prompt`
// (a question or dialog that waits for an answer); false when it never does.
bool start_until(WaitingRun& run, const std::string& cwd, const std::vector<std::string>& args,
                 const std::string& prompt) {
    int in[2], er[2];
    if (::pipe(in) != 0 || ::pipe(er) != 0) return false;
    const std::string path = testsupport::program_path("modconv");
    run.pid = ::fork();
    if (run.pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(er[1], 2);
        ::close(in[1]);
        ::close(er[0]);
        if (::chdir(cwd.c_str()) != 0) ::_exit(127);
        std::vector<char*> argv = {const_cast<char*>(path.c_str())};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(path.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(er[1]);
    run.in = in[1];
    run.err = er[0];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    char buf[512];
    while (run.text.find(prompt) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd p{run.err, POLLIN, 0};
        if (::poll(&p, 1, 200) > 0) {
            ssize_t n = ::read(run.err, buf, sizeof buf);
            if (n <= 0) break;
            run.text.append(buf, static_cast<size_t>(n));
        }
    }
    return run.text.find(prompt) != std::string::npos;
}

// Ends a waiting run by the signal `sig`, or (sig 0) by the answer on its
// standard input, and returns its exit status; its whole error output is
// then in `run.text`.
int end_waiting(WaitingRun& run, int sig, const std::string& answer = {}) {
    if (sig)
        ::kill(run.pid, sig);
    else if (::write(run.in, answer.data(), answer.size()) != static_cast<ssize_t>(answer.size()))
        ::kill(run.pid, SIGKILL);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int status = 0;
    for (;;) {
        if (::waitpid(run.pid, &status, WNOHANG) == run.pid) break;
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(run.pid, SIGKILL);
            ::waitpid(run.pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The rest of the error output: the program has ended, so the pipe ends.
    char buf[512];
    for (ssize_t n; (n = ::read(run.err, buf, sizeof buf)) > 0;) run.text.append(buf, static_cast<size_t>(n));
    ::close(run.in);
    ::close(run.err);
    return status;
}

// Starts modconv, waits at `prompt` and sends the signal; returns the exit
// status, with the whole error output in `err`.
int stop_while_waiting(const std::string& cwd, int sig, std::string& err, const std::vector<std::string>& args = {},
                       const std::string& prompt = "Open:") {
    WaitingRun run;
    start_until(run, cwd, args, prompt);
    const int status = run.pid > 0 ? end_waiting(run, sig) : -1;
    err = run.text;
    return status;
}

TEST(Modconv, StopBySignalEndsWithCodeOne) {
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        TempDir dir;
        testsupport::write_text(dir.file("plate.cdb"), kDeck);
        std::string err;
        const int status = stop_while_waiting(dir.path(), sig, err);
        ASSERT_TRUE(WIFEXITED(status)) << "signal " << sig << " status " << status << "\n" << err;
        EXPECT_EQ(WEXITSTATUS(status), 1) << "signal " << sig;
        EXPECT_NE(err.find("\nTerminated by user\n"), std::string::npos) << "signal " << sig << "\n" << err;
        EXPECT_EQ(testsupport::list_files(dir.path()), (std::vector<std::string>{"plate.cdb"}));
    }
}

// Stopped while its command file is under way (the run waits at a question
// after the file was opened): the older command file stays as it was, and
// neither the new one nor a store file is left.
TEST(Modconv, StopBySignalKeepsTheOldCommandFile) {
    TempDir dir;
    testsupport::write_text(dir.file("plate.cdb"), kUnsupportedDeck);
    testsupport::write_text(dir.file("plate.GEO"), "old");
    std::string err;
    const int status = stop_while_waiting(dir.path(), SIGTERM, err, {"plate.cdb"}, "[OK/Cancel]");
    ASSERT_NE(err.find("152 is not supported"), std::string::npos) << err;
    ASSERT_TRUE(WIFEXITED(status)) << status << "\n" << err;
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(err.find("\nTerminated by user\n"), std::string::npos) << err;
    EXPECT_EQ(testsupport::list_files(dir.path()), (std::vector<std::string>{"plate.GEO", "plate.cdb"}));
    EXPECT_EQ(testsupport::read_text(dir.file("plate.GEO")), "old");
}

// ---- one run per store: the store's files and the command file have fixed
// names made from the output name, so a run takes them for itself (a lock on
// "<output>%.lock", removed at its end) before it touches any of them.

// Every entry of a folder by name: its kind, inode and bytes (a link's
// target), so that a file removed and made anew under its name shows.
std::map<std::string, std::string> entries(const std::string& folder) {
    std::map<std::string, std::string> seen;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        struct stat st {};
        const std::string path = e.path().string();
        if (::lstat(path.c_str(), &st) != 0) continue;
        std::string what = std::to_string(st.st_mode & S_IFMT) + " " + std::to_string(st.st_ino) + " ";
        if (S_ISREG(st.st_mode)) what += testsupport::read_text(path);
        if (S_ISLNK(st.st_mode)) what += std::filesystem::read_symlink(path).string();
        seen[e.path().filename().string()] = what;
    }
    return seen;
}

RunResult modconv_batch(const TempDir& dir, const std::vector<std::string>& args) {
    std::vector<std::string> words = args;
    words.push_back("-batch");
    return testsupport::run_program(testsupport::program_path("modconv"), words, "", dir.path(), {}, 60);
}

// Two runs of one output at once: the first waits at a question with its
// store half filled; the second (another deck, the same output) is refused
// and touches none of the first's files; the first then completes, and its
// command file is whole.
TEST(ModconvStore, SecondRunOfOneOutputIsRefusedWhileTheFirstRuns) {
    TempDir dir;
    testsupport::write_text(dir.file("plate.cdb"), kUnsupportedDeck);
    testsupport::write_text(dir.file("other.cdb"), kDeck);
    testsupport::write_text(dir.file("plate.GEO"), "old");
    WaitingRun first;
    ASSERT_TRUE(start_until(first, dir.path(), {"plate.cdb"}, "[OK/Cancel]")) << first.text;
    const auto during = entries(dir.path());
    EXPECT_TRUE(during.count("plate%.MAS")) << "the first run's store is not under way";
    const RunResult second = modconv_batch(dir, {"other.cdb", "plate"});
    EXPECT_EQ(second.exit_code, 1) << second.err;
    EXPECT_NE(second.err.find("The command file plate.GEO is in use by another run\n"), std::string::npos)
        << second.err;
    EXPECT_EQ(second.err.find("Translation completed"), std::string::npos) << second.err;
    EXPECT_EQ(entries(dir.path()), during);
    const int status = end_waiting(first, 0, "ok\n");
    ASSERT_TRUE(WIFEXITED(status)) << status << "\n" << first.text;
    EXPECT_EQ(WEXITSTATUS(status), 0) << first.text;
    EXPECT_EQ(testsupport::list_files(dir.path()), (std::vector<std::string>{"other.cdb", "plate.GEO", "plate.cdb"}));
    const std::string geo = testsupport::read_text(dir.file("plate.GEO"));
    EXPECT_EQ(geo.rfind("C*** Output from modconv translator", 0), 0u) << geo;
    for (const char* node : {"\nND,1,", "\nND,2,", "\nND,3,"}) EXPECT_NE(geo.find(node), std::string::npos) << geo;
}

// What the store's lock name may hold when a run starts: the lock of a run
// under way refuses the run, which touches nothing; a file a killed run left
// is taken over and removed at the end; a link, a folder or a FIFO is no
// file of the run's and refuses it, followed and waited on by nothing.
enum class LockName { HeldByAnotherRun, LeftByAKilledRun, LinkElsewhere, Folder, Fifo };

struct LockNameCase {
    const char* name;
    LockName holds;
    int exit_code;
    const char* said;  // part of the error output, "" for none
};
void PrintTo(const LockNameCase& c, std::ostream* os) { *os << c.name; }

const LockNameCase kLockNames[] = {
    {"held by another run", LockName::HeldByAnotherRun, 1, "The command file plate.GEO is in use by another run\n"},
    {"left by a killed run", LockName::LeftByAKilledRun, 0, ""},
    {"link to a file elsewhere", LockName::LinkElsewhere, 1, "Cannot create file plate%.lock - Not a regular file\n"},
    {"folder", LockName::Folder, 1, "Cannot create file plate%.lock - Not a regular file\n"},
    {"fifo", LockName::Fifo, 1, "Cannot create file plate%.lock - Not a regular file\n"},
};

class ModconvStoreLock : public ::testing::TestWithParam<LockNameCase> {};

TEST_P(ModconvStoreLock, RefusesOrTakesOverAsItHolds) {
    const LockNameCase& c = GetParam();
    TempDir dir, elsewhere;
    testsupport::write_text(dir.file("plate.cdb"), kDeck);
    testsupport::write_text(dir.file("plate.GEO"), "old");
    // Store files of another run, or of a killed one.
    testsupport::write_text(dir.file("plate%.MAS"), "store");
    testsupport::write_text(dir.file("plate%.NOD"), "store");
    const std::string lock = dir.file("plate%.lock"), target = elsewhere.file("kept");
    testsupport::write_text(target, "kept");
    int held = -1;
    switch (c.holds) {
    case LockName::HeldByAnotherRun:
        held = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_TRUE(held >= 0 && ::flock(held, LOCK_EX | LOCK_NB) == 0);
        break;
    case LockName::LeftByAKilledRun: ASSERT_TRUE(testsupport::write_text(lock, "")); break;
    case LockName::LinkElsewhere: ASSERT_EQ(::symlink(target.c_str(), lock.c_str()), 0); break;
    case LockName::Folder: ASSERT_EQ(::mkdir(lock.c_str(), 0755), 0); break;
    case LockName::Fifo: ASSERT_EQ(::mkfifo(lock.c_str(), 0644), 0); break;
    }
    const auto before = entries(dir.path());
    const RunResult r = modconv_batch(dir, {"plate.cdb"});
    if (held >= 0) ::close(held);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    EXPECT_EQ(testsupport::read_text(target), "kept");
    if (c.exit_code == 0) {
        EXPECT_EQ(testsupport::list_files(dir.path()), (std::vector<std::string>{"plate.GEO", "plate.cdb"}));
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(lock)));
        EXPECT_EQ(testsupport::read_text(dir.file("plate.GEO")).rfind("C*** Output from modconv translator", 0), 0u);
    } else {
        EXPECT_EQ(r.err.find("Translation completed"), std::string::npos) << r.err;
        EXPECT_EQ(entries(dir.path()), before);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ModconvStoreLock, ::testing::ValuesIn(kLockNames), testsupport::NamedCase());

}  // namespace
