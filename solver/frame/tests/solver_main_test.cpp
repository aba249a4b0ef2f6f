// Tests of the solvers' shared main routine with a stand-in program: the
// seams in their order, the status words of .MAS (2 while running, then 0, the
// analysis kind and the whole seconds), the report's time log, the -info log
// and a program with a missing seam refused at start-up. Each
// run happens in a forked child, since a run leaves process-wide state behind.
#include <gtest/gtest.h>

#include <ostream>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "formats/endian.h"
#include "formats/table_file.h"
#include "platform/platform.h"
#include "solver/frame/diaglog.h"
#include "solver/frame/gui.h"
#include "solver/frame/model.h"
#include "solver/frame/model_swap.h"
#include "solver/frame/report.h"
#include "solver/frame/solver_main.h"
#include "solver/frame/swapfile.h"
#include "solver/frame/tests/loader_fixture.h"

namespace {

using namespace frame;
using loader_test::TestDb;

std::string g_calls;  // file that the stand-in phases append to
std::int64_t g_now = 5000;
std::int64_t fake_clock() { return g_now; }

void note(const std::string& text) {
    std::FILE* f = std::fopen(g_calls.c_str(), "a");
    std::fputs(text.c_str(), f);
    std::fclose(f);
}

std::int32_t mas_word(const std::string& path, std::uint32_t id, std::uint32_t byte) {
    formats::TableReader r;
    if (formats::table_reader_open(r, path, 2) != formats::TableStatus::ok) return -12345;
    std::vector<std::uint8_t> page;
    std::int32_t v = -12345;
    if (formats::table_reader_read(r, id + 1, page) == formats::TableStatus::ok)
        v = formats::le_get_i32(page.data() + byte);
    formats::table_reader_close(r);
    return v;
}

std::string g_mas;

SparseCounts stub_sparse_setup() {
    info_log(" k11.n = %d\n", model.corner_count);
    return {model.corner_count, model.corner_count, model.element_order};
}
void stub_tables() { note("tables\n"); }
void stub_tmp(const char* path) {
    note("temporary\n");
    tmp_create(path);
}
void stub_load() {
    note("load status " + std::to_string(mas_word(g_mas, 18, 80)) + "\n");
    model.hooks.sparse_setup = stub_sparse_setup;
    model_load();
}
void stub_header() {
    note("header\n");
    report_model_header();
}
// The middle sees the loaded model and the running status, and spends
// 3 + 4 + 1 seconds per active load case.
void stub_analysis(PhaseTimes& t) {
    std::string cases;
    for (int c = 0; c < kMaxLoadCases; ++c)
        if (model.active[c]) cases += " " + std::to_string(c + 1);
    note("analysis cases" + cases + " status " + std::to_string(mas_word(g_mas, 18, 80)) + " coords " +
         std::to_string(model.coords.size()) + "\n");
    for (int c = 0; c < kMaxLoadCases; ++c) {
        if (!model.active[c]) continue;
        t.assembly += 3;
        t.solution += 4;
        t.results += 1;
        g_now += 8;
    }
}
void stub_time_log(const PhaseTimes& t) {
    note("time log\n");
    report_time_log(t.total, t.loading, t.assembly, t.solution, t.results);
}
void stub_status(int status) {
    note("status " + std::to_string(status) + "\n");
    mas_write_status(status);
}
void stub_results(int seconds) {
    note("results " + std::to_string(seconds) + "\n");
    mas_write_results(seconds);
}

SolverProgram stub_program() {
    SolverProgram p;
    p.title = "Verdan/Ostrel Static Solver";
    p.info_bits = kOptionInfo | kOptionDisplTable;
    p.init_tables = stub_tables;
    p.create_temporary = stub_tmp;
    p.load_model = stub_load;
    p.report_header = stub_header;
    p.analysis = stub_analysis;
    p.time_log = stub_time_log;
    p.write_status = stub_status;
    p.write_results = stub_results;
    return p;
}

class SolverMain : public ::testing::Test {
protected:
    void SetUp() override {
        g_calls = db.dir.file("calls.txt");
        g_mas = db.path(".MAS");
        db.nodes(8);
        db.group(1, 45);
        db.material(1);
        db.element(1, 1, loader_test::kHex, {1, 2, 3, 4, 5, 6, 7, 8});
        db.mas_word(22, 1, 0);
        db.mas_word(22, 2, 1);  // load case 2
        db.mas_word(22, 7, 6);  // load case 7
    }
    // Runs the main routine on `program` in a child with the given arguments
    // after the problem path; returns the child's exit code.
    int run(const std::vector<std::string>& extra, const SolverProgram& program = stub_program()) {
        const std::string problem = db.path("");
        pid_t pid = fork();
        if (pid == 0) {
            platform::set_clock(fake_clock);
            platform::open_window({"Verdan/Ostrel Static Solver", 70, 16}, platform::Backend::Memory);
            // Write the tables without opening them: the main routine opens the problem.
            db.open();
            for (auto& t : db_state.tables) db_close_table(t);
            db_state.path_set = false;
            solver_main_state.program = &program;
            std::vector<std::string> words = {"statsolve", problem};
            words.insert(words.end(), extra.begin(), extra.end());
            std::vector<char*> argv;
            for (auto& w : words) argv.push_back(w.data());
            int rc = solver_main(static_cast<int>(argv.size()), argv.data());
            platform::exit_process(rc);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    TestDb db;
};

TEST_F(SolverMain, SeamsInOrderAndStatusWords) {
    ASSERT_EQ(run({}), 0);
    const std::string calls = testsupport::read_text(g_calls);
    // The temporary file is made before the running status goes to disk, and
    // both before the model; the middle runs once on the loaded model with
    // both active cases; the results and the finished status follow the time
    // log.
    EXPECT_EQ(calls,
              "tables\ntemporary\nstatus 2\nload status 2\nheader\nanalysis cases 2 7 status 2 coords 24\n"
              "time log\nresults 16\nstatus 0\n");
    EXPECT_EQ(mas_word(g_mas, 18, 80), 0);   // finished
    EXPECT_EQ(mas_word(g_mas, 21, 68), 0);   // static analysis
    EXPECT_EQ(mas_word(g_mas, 24, 40), 16);  // 2 x (3 + 4 + 1) whole seconds
    const std::string report = testsupport::read_text(db.path(".OUT"));
    // Page 1's header, with the date masked: no form feed before it.
    const std::string rule(78, '-');
    std::string head = report.substr(0, 1 + 79 + 80 + 79 + 2);
    ASSERT_GT(head.size(), 120u);
    const std::size_t date_at = 1 + 79 + 1 + 56 + 1;
    const std::string date = head.substr(date_at, 11);
    EXPECT_TRUE(std::regex_match(date, std::regex("[0-9]{2}-[A-Z][a-z]{2}-[0-9]{4}"))) << date;
    head.replace(date_at, 11, "DD-Mon-YYYY");
    EXPECT_EQ(head, "\n" + rule +
                        "\n Verdan/Ostrel Static Solver 2.9 (2004/180)               DD-Mon-YYYY   Page   1\n" + rule +
                        "\n\n");
    EXPECT_EQ(report.find('\f'), std::string::npos);  // one page
    EXPECT_NE(report.find("Linear static analysis\n"), std::string::npos) << report;
    EXPECT_NE(report.find("S O L U T I O N   T I M E   L O G"), std::string::npos);
    EXPECT_NE(report.find("Assemblage of matrices                          =      6 sec"), std::string::npos) << report;
    EXPECT_NE(report.find("Solution of equations                           =      8 sec"), std::string::npos);
    EXPECT_NE(report.find("Calculation of stresses                         =      2 sec"), std::string::npos);
    EXPECT_NE(report.find("T O T A L  S O L U T I O N  T I M E             =     16 sec"), std::string::npos);
    EXPECT_FALSE(testsupport::file_exists(db.path(".tmp")));
    EXPECT_FALSE(testsupport::file_exists(db.path(".bbx")));
}

TEST_F(SolverMain, InfoWritesTheDiagnosticLog) {
    ASSERT_EQ(run({"-info"}), 0);
    ASSERT_TRUE(testsupport::file_exists(db.path(".bbx")));
    std::string decoded;
    ASSERT_TRUE(diag_log_decode(testsupport::read_text(db.path(".bbx")), diag_log_key(), decoded));
    EXPECT_NE(decoded.find(" k11.n = 8\n"), std::string::npos) << decoded;
}

TEST_F(SolverMain, OtherOptionWordsAreIgnored) {
    ASSERT_EQ(run({"-INFO", "-info2", "second-name"}), 0);
    EXPECT_FALSE(testsupport::file_exists(db.path(".bbx")));
}

// A program with a seam left out stops at start-up with an internal error,
// before the running status is written or any seam runs.
struct MissingSeam {
    const char* name;
    void (*clear)(SolverProgram&);
};

void PrintTo(const MissingSeam& c, std::ostream* os) { *os << c.name; }

class SolverMainMissingSeam : public SolverMain, public ::testing::WithParamInterface<MissingSeam> {};

TEST_P(SolverMainMissingSeam, StopsAtStartUp) {
    SolverProgram p = stub_program();
    GetParam().clear(p);
    ASSERT_STREQ(solver_missing_seam(p), GetParam().name);
    EXPECT_EQ(run({}, p), 1);
    EXPECT_FALSE(testsupport::file_exists(g_calls));
    EXPECT_NE(mas_word(g_mas, 18, 80), 2);
}

const MissingSeam kMissingSeams[] = {
    {"title", [](SolverProgram& p) { p.title = nullptr; }},
    {"init_tables", [](SolverProgram& p) { p.init_tables = nullptr; }},
    {"create_temporary", [](SolverProgram& p) { p.create_temporary = nullptr; }},
    {"load_model", [](SolverProgram& p) { p.load_model = nullptr; }},
    {"report_header", [](SolverProgram& p) { p.report_header = nullptr; }},
    {"analysis", [](SolverProgram& p) { p.analysis = nullptr; }},
    {"time_log", [](SolverProgram& p) { p.time_log = nullptr; }},
    {"write_status", [](SolverProgram& p) { p.write_status = nullptr; }},
    {"write_results", [](SolverProgram& p) { p.write_results = nullptr; }},
};

INSTANTIATE_TEST_SUITE_P(Seams, SolverMainMissingSeam, ::testing::ValuesIn(kMissingSeams),
                         [](const ::testing::TestParamInfo<MissingSeam>& i) { return std::string(i.param.name); });

TEST(SolverProgramSeams, CompleteProgramHasNoMissingSeam) { EXPECT_EQ(solver_missing_seam(stub_program()), nullptr); }

TEST(SolverCommandLine, ProblemNameAndOptions) {
    struct Case {
        std::vector<std::string> words;
        const char* name;
        OptionWord options;
    };
    const Case cases[] = {
        {{"prog", "beam"}, "beam", 0},
        {{"prog", "-info"}, nullptr, kOptionInfo | kOptionDisplTable},
        {{"prog", "-Info", "beam", "other"}, "beam", 0},
        {{"prog", "\"my beam\"", "-info"}, "\"my beam\"", 0x18},
        {{"prog", "-infox", "-"}, nullptr, 0},
    };
    for (const Case& c : cases) {
        model.reset();
        solver_main_state.reset();
        std::vector<std::string> words = c.words;
        std::vector<char*> argv;
        for (auto& w : words) argv.push_back(w.data());
        const char* name =
            solver_parse_command_line(static_cast<int>(argv.size()), argv.data(), kOptionInfo | kOptionDisplTable);
        EXPECT_EQ(solver_main_state.info, c.options != 0) << words.back();
        EXPECT_EQ(name ? std::string(name) : std::string("(none)"),
                  c.name ? std::string(c.name) : std::string("(none)"));
        EXPECT_EQ(model.options, c.options) << words.back();
    }
    model.reset();
}

}  // namespace
