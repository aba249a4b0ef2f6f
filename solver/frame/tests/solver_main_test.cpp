// Tests of the static solver's main routine with stand-in phases: active load
// cases solved in increasing order, the model parked and brought back around
// the solution, the status words of .MAS (2 while running, then 0, the analysis
// kind and the whole seconds), the report's time log and the -info log. Each
// run happens in a forked child, since a run leaves process-wide state behind.
#include <gtest/gtest.h>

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
#include "solver/frame/solver_main.h"
#include "solver/frame/tests/loader_fixture.h"

namespace {

using namespace frame;
using loader_test::TestDb;

std::string g_calls;   // file that the stand-in phases append to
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
    if (formats::table_reader_read(r, id + 1, page) == formats::TableStatus::ok) v = formats::le_get_i32(page.data() + byte);
    formats::table_reader_close(r);
    return v;
}

std::string g_mas;

void stub_sparse_setup() {
    model.first_block_rows = model.corner_count;
    model.system_node_count = model.corner_count;
    info_log(" k11.n = %d\n", model.first_block_rows);
}
void stub_alloc() { note("alloc " + std::to_string(model.current_case + 1) + "\n"); }
void stub_graphs() {}
void stub_assemble() {
    // The status word is already on disk while the run goes on.
    note("assemble " + std::to_string(model.current_case + 1) + " status " + std::to_string(mas_word(g_mas, 18, 80)) +
         " coords " + std::to_string(model.coords.size()) + "\n");
    model.dof_flags.assign(static_cast<std::size_t>(model.system_node_count), 0u);
    swap_save_dof_flags();
    g_now += 3;
}
void stub_compact() { note("compact coords " + std::to_string(model.coords.size()) + "\n"); }
void stub_solve(double* x) {
    x[0] = 1.0;
    g_now += 4;
}
void stub_report(const double* x) {
    note("report x0 " + std::to_string(static_cast<int>(x[0])) + " coords " + std::to_string(model.coords.size()) + "\n");
    g_now += 1;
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
        db.mas_word(22, 2, 1);   // load case 2
        db.mas_word(22, 7, 6);   // load case 7
    }
    // Runs the main routine in a child with the given arguments after the
    // problem path; returns the child's exit code.
    int run(const std::vector<std::string>& extra) {
        const std::string problem = db.path("");
        pid_t pid = fork();
        if (pid == 0) {
            platform::set_clock(fake_clock);
            platform::open_window({"Verdan/Ostrel Static Solver", 70, 16}, platform::Backend::Memory);
            // Write the tables without opening them: the main routine opens the problem.
            db.open();
            for (auto& t : db_state.tables) db_close_table(t);
            db_state.path_set = false;
            model.hooks.sparse_setup = stub_sparse_setup;
            StaticPhases& p = solver_main_state.phases;
            p.case_alloc_matrices = stub_alloc;
            p.swap_load_graphs = stub_graphs;
            p.assemble_load_case = stub_assemble;
            p.case_compact_matrices = stub_compact;
            p.solve_equations = stub_solve;
            p.report_load_case = stub_report;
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

TEST_F(SolverMain, CasesInOrderAndStatusWords) {
    ASSERT_EQ(run({}), 0);
    const std::string calls = testsupport::read_text(g_calls);
    // Cases 2 and 7 in that order; the model is in memory while assembling,
    // released while compacting and solving, back for the stresses.
    EXPECT_EQ(calls,
              "alloc 2\nassemble 2 status 2 coords 24\ncompact coords 0\nreport x0 1 coords 24\n"
              "alloc 7\nassemble 7 status 2 coords 24\ncompact coords 0\nreport x0 1 coords 24\n");
    EXPECT_EQ(mas_word(g_mas, 18, 80), 0);  // finished
    EXPECT_EQ(mas_word(g_mas, 21, 68), 0);  // static analysis
    EXPECT_EQ(mas_word(g_mas, 24, 40), 16); // 2 x (3 + 4 + 1) whole seconds
    const std::string report = testsupport::read_text(db.path(".OUT"));
    // Page 1's header, with the date masked: no form feed before it.
    const std::string rule(78, '-');
    std::string head = report.substr(0, 1 + 79 + 80 + 79 + 2);
    ASSERT_GT(head.size(), 120u);
    const std::size_t date_at = 1 + 79 + 1 + 56 + 1;
    const std::string date = head.substr(date_at, 11);
    EXPECT_TRUE(std::regex_match(date, std::regex("[0-9]{2}-[A-Z][a-z]{2}-[0-9]{4}"))) << date;
    head.replace(date_at, 11, "DD-Mon-YYYY");
    EXPECT_EQ(head, "\n" + rule + "\n Verdan/Ostrel Static Solver 2.9 (2004/180)               DD-Mon-YYYY   Page   1\n" +
                        rule + "\n\n");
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
        model = ModelState{};
        std::vector<std::string> words = c.words;
        std::vector<char*> argv;
        for (auto& w : words) argv.push_back(w.data());
        const char* name = solver_parse_command_line(static_cast<int>(argv.size()), argv.data());
        EXPECT_EQ(name ? std::string(name) : std::string("(none)"), c.name ? std::string(c.name) : std::string("(none)"));
        EXPECT_EQ(model.options, c.options) << words.back();
    }
    model = ModelState{};
}

}  // namespace
