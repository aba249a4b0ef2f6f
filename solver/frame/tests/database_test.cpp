// Tests of the solvers' problem database: name resolution and base names,
// opening tables, trimmed indexes, record reads and seeks, header peeks, the
// status words written into .MAS, the exact message of every damaged or
// missing file (fatal paths as death tests: message and exit code 1), and
// what the result files hold when a run ends or a commit fails.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "formats/table_file.h"
#include "platform/platform.h"
#include "solver/frame/database.h"
#include "solver/frame/fatal.h"
#include "solver/frame/report.h"
#include "testsupport/db_builder.h"
#include "testsupport/temp_dir.h"

namespace {

using namespace frame;
using testsupport::TempDir;

// Back to a process with no problem opened.
void reset_database() {
    for (auto& t : db_state.tables) db_close_table(t);
    db_state.path_set = false;
    db_state.problem_path.clear();
    db_state.base_offset = 0;
    db_init_tables();
}

class Database : public ::testing::Test {
protected:
    void SetUp() override {
        reset_database();
        fatal_state.quiet = false;
    }
    void TearDown() override { reset_database(); }

    // A master table of 81 words (P = 384) with the records the status words use.
    void build_master(testsupport::ProblemBuilder& p) {
        auto& mas = p.table(".MAS", 81, 70);
        for (std::uint32_t r : {1u, 4u, 19u, 22u, 25u}) mas.record(r);
    }
    TempDir dir;
};

struct NameCase {
    const char* what;
    std::string text;
    std::string name;
};

TEST(ProblemName, CleaningTable) {
    const NameCase cases[] = {
        {"plain", "beam", "beam"},
        {"quoted argument with blanks", "\"my beam\"", "my beam"},
        {"lone double quote is kept", "\"", "\""},
        {"two quotes give nothing", "\"\"", ""},
        {"quote only at the start", "\"beam", "\"beam"},
        {"trailing white space", "beam \t\v\f\r\n", "beam"},
        {"leading blanks are kept", "  beam", "  beam"},
        {"line of X.BAT keeps its quotes", "\"my beam\"\n", "\"my beam\""},
        {"blanks inside the quotes end the name", "\"beam  \"", "beam"},
        {"only blanks", "   ", ""},
        {"extension stays", "beam.MAS", "beam.MAS"},
        {"long name is never cut", std::string(1000, 'a') + "/end", std::string(1000, 'a') + "/end"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(db_clean_problem_name(c.text), c.name);
    }
}

TEST(ProblemName, BaseNameTable) {
    const std::pair<std::string, std::string> cases[] = {
        {"beam", "beam"},
        {"/data/run/beam", "beam"},
        {"C:\\data\\beam", "beam"},
        {"C:beam", "beam"},
        {"a\\b/c", "c"},
        {"a/b\\c", "b\\c"},  // the last '/' decides, backslashes after it belong to the name
        {"x:y\\z", "z"},
        {"dir/", ""},
    };
    for (const auto& [path, base] : cases) EXPECT_EQ(path.substr(db_base_name_offset(path)), base) << path;
}

TEST_F(Database, OpensMasterTableByNameArgument) {
    testsupport::ProblemBuilder p(dir.path(), "beam");
    build_master(p);
    ASSERT_TRUE(p.write());
    db_open_problem(p.problem_path().c_str());
    const TableDescriptor& mas = db_state.tables[kTabMas];
    ASSERT_NE(mas.stream, nullptr);
    EXPECT_EQ(db_table_path(mas), dir.file("beam.MAS"));
    EXPECT_EQ(db_base_name(), "beam");
    EXPECT_EQ(mas.in_use, 5);
    EXPECT_EQ(mas.index_count, 25);  // trimmed after record 25 (id 24)
    EXPECT_EQ(mas.data_offset, 4 * 384);
}

TEST_F(Database, QuotedArgumentWithBlanksOpensThatPath) {
    testsupport::ProblemBuilder p(dir.path(), "my beam");
    build_master(p);
    ASSERT_TRUE(p.write());
    std::string quoted = "\"" + p.problem_path() + "\"";
    db_open_problem(quoted.c_str());
    EXPECT_NE(db_state.tables[kTabMas].stream, nullptr);
    EXPECT_EQ(db_base_name(), "my beam");
}

TEST_F(Database, ExtensionIsAppendedNotReplaced) {
    testsupport::ProblemBuilder p(dir.path(), "beam");
    build_master(p);
    ASSERT_TRUE(p.write());
    std::string name = p.problem_path() + ".MAS";
    EXPECT_EXIT(db_open_problem(name.c_str()), ::testing::ExitedWithCode(1), "Unable to open file .*beam\\.MAS\\.MAS");
}

// Runs `body` with the current directory set to `dir` and restores it.
template <class F>
void in_directory(const std::string& dir, F body) {
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    body();
    ASSERT_EQ(chdir(old), 0);
}

TEST_F(Database, NameFromFirstLineOfXBat) {
    testsupport::ProblemBuilder p(dir.path(), "beam");
    build_master(p);
    ASSERT_TRUE(p.write());
    ASSERT_TRUE(testsupport::write_text(dir.file("X.BAT"), "beam  \r\nsecond line\n"));
    in_directory(dir.path(), [] { db_open_problem(nullptr); });
    EXPECT_EQ(db_state.problem_path, "beam");
    EXPECT_NE(db_state.tables[kTabMas].stream, nullptr);
}

TEST_F(Database, EmptyArgumentFallsBackToXBat) {
    testsupport::ProblemBuilder p(dir.path(), "beam");
    build_master(p);
    ASSERT_TRUE(p.write());
    ASSERT_TRUE(testsupport::write_text(dir.file("X.BAT"), "beam"));
    in_directory(dir.path(), [] { db_open_problem(""); });
    EXPECT_EQ(db_state.problem_path, "beam");
}

struct XBatCase {
    const char* what;
    const char* content;  // nullptr: no X.BAT
    const char* message;
};

TEST_F(Database, XBatFailures) {
    const XBatCase cases[] = {
        {"missing X.BAT", nullptr, "Unable to open problem data base"},
        {"empty X.BAT", "", "Unable to open problem data base"},
        {"blank first line", "  \t\r\n", "Unable to open problem data base"},
        {"quoted line keeps its quotes", "\"beam\"\n", "Unable to open file \"beam\"\\.MAS"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir d;
        if (c.content) {
            ASSERT_TRUE(testsupport::write_text(d.file("X.BAT"), c.content));
        }
        in_directory(d.path(), [&] { EXPECT_EXIT(db_open_problem(nullptr), ::testing::ExitedWithCode(1), c.message); });
    }
}

TEST_F(Database, RecordsReadSeekAndTrimmedIndex) {
    testsupport::ProblemBuilder p(dir.path(), "beam");
    build_master(p);
    auto& nod = p.table(".NOD", 32, 100);
    for (std::uint32_t r : {1u, 2u, 5u})
        nod.set_reals(r, 1, {1.0f * r, 2.0f * r, 3.0f * r}).set_i32(r, 31, -static_cast<int>(r));
    ASSERT_TRUE(p.write());
    db_open_problem(p.problem_path().c_str());
    TableDescriptor& t = db_state.tables[kTabNod];
    ASSERT_EQ(db_open_table(t), 0);
    EXPECT_EQ(t.index_count, 5);
    EXPECT_EQ(t.in_use, 3);
    EXPECT_EQ(t.index, (std::vector<std::int32_t>{0, 1, -1, -1, 2}));
    std::uint8_t rec[128];
    for (std::int32_t id : {0, 1, 4}) {
        ASSERT_EQ(db_read_record(t, id, rec), 0);
        EXPECT_EQ(formats::le_get_u32(rec), static_cast<std::uint32_t>(id + 1));
        EXPECT_EQ(formats::le_get_f32(rec + 8), 2.0f * (id + 1));
        EXPECT_EQ(formats::le_get_i32(rec + 124), -(id + 1));
    }
    for (std::int32_t id : {-1, 2, 3, 5, 99, 1000}) EXPECT_EQ(db_read_record(t, id, rec), -1) << id;
    ASSERT_EQ(db_seek_record(t, 4, 12), 0);
    std::uint8_t word[4];
    db_read_raw(t, word, 4);
    EXPECT_EQ(formats::le_get_f32(word), 15.0f);
    EXPECT_EQ(db_seek_record(t, 2, 0), -1);
    EXPECT_EQ(db_open_table(t), 0);  // already open
    db_close_table(t);
    EXPECT_EQ(t.stream, nullptr);
    EXPECT_TRUE(t.index.empty());
}

TEST_F(Database, OptionalTablesMissingOrEmptyAreAbsent) {
    testsupport::ProblemBuilder p(dir.path(), "beam");
    build_master(p);
    p.table(".DSP", 128, 10);  // exists, no records
    ASSERT_TRUE(p.write());
    db_open_problem(p.problem_path().c_str());
    EXPECT_EQ(db_open_table(db_state.tables[kTabDsp]), -1);
    EXPECT_EQ(db_state.tables[kTabDsp].stream, nullptr);
    EXPECT_EQ(db_open_table(db_state.tables[kTabLod]), -1);
    EXPECT_EQ(db_state.tables[kTabLod].stream, nullptr);
}

TEST_F(Database, NoProblemPathOpensNothing) {
    EXPECT_EQ(db_open_table(db_state.tables[kTabNod]), 0);
    EXPECT_EQ(db_state.tables[kTabNod].stream, nullptr);
}

TEST_F(Database, PeekGivesCountsWithoutKeepingTheTableOpen) {
    testsupport::ProblemBuilder p(dir.path(), "beam");
    build_master(p);
    auto& ele = p.table(".ELE", 64, 300);
    for (std::uint32_t r = 1; r <= 7; ++r) ele.record(r);
    ASSERT_TRUE(p.write());
    db_open_problem(p.problem_path().c_str());
    TableDescriptor& t = db_state.tables[kTabEle];
    db_peek_table(t);
    EXPECT_EQ(t.stream, nullptr);
    EXPECT_EQ(t.index_count, 300);
    EXPECT_EQ(t.in_use, 7);
    EXPECT_EQ(t.record_size, 256);
    // 300 slots of 64 words per index page: 5 pages after header and two
    // descriptor pages; slot 1 at page 9.
    EXPECT_EQ(t.data_offset, 8 * 256);
    TableDescriptor& dsp = db_state.tables[kTabDsp];
    db_peek_table(dsp);
    EXPECT_EQ(dsp.index_count, 0);
    EXPECT_EQ(dsp.in_use, 0);
}

TEST_F(Database, RequiredTablesMissingOrEmpty) {
    testsupport::ProblemBuilder p(dir.path(), "beam");
    build_master(p);
    p.table(".ELE", 64, 30);  // no records
    ASSERT_TRUE(p.write());
    db_open_problem(p.problem_path().c_str());
    EXPECT_EXIT(db_open_table(db_state.tables[kTabNod]), ::testing::ExitedWithCode(1),
                "Unable to open file .*beam\\.NOD");
    EXPECT_EXIT(db_peek_table(db_state.tables[kTabNod]), ::testing::ExitedWithCode(1),
                "Unable to open file .*beam\\.NOD");
    EXPECT_EXIT(db_open_table(db_state.tables[kTabEle]), ::testing::ExitedWithCode(1),
                "File .*beam\\.ELE does not contain necessary data");
}

// Damage applied to a .NOD of 32 words (P = 128) and 100 records holding
// records 1 and 3: header at 0, index at 3P, slots 1 and 2 at 7P and 8P.
struct NodDamage {
    const char* what;
    void (*apply)(std::vector<std::uint8_t>&);
    const char* message;
    bool at_read;  // the damage shows when record 3 is read, not at opening
};

TEST_F(Database, DamagedTablesGiveTheirMessages) {
    const NodDamage cases[] = {
        {"page size differs from the table's", [](auto& f) { formats::le_put_u32(&f[0], 256); },
         "File .*beam\\.NOD has invalid format", false},
        {"short header", [](auto& f) { f.resize(12); }, "Unexpected end of file while reading .*beam\\.NOD", false},
        {"records in use beyond the index", [](auto& f) { formats::le_put_u32(&f[16], 101); },
         "File .*beam\\.NOD has invalid format", false},
        {"records in use beyond the file", [](auto& f) { formats::le_put_u32(&f[16], 50); },
         "File .*beam\\.NOD has invalid format", false},
        {"negative index size", [](auto& f) { formats::le_put_u32(&f[4], 0x80000000u); },
         "File .*beam\\.NOD has invalid format", false},
        {"index longer than the file", [](auto& f) { formats::le_put_u32(&f[4], 0x7FFFFFFF); },
         "File .*beam\\.NOD has invalid format", false},
        {"index slot past the end of the file", [](auto& f) { formats::le_put_u32(&f[3 * 128 + 8], 40); },
         "File .*beam\\.NOD has invalid format", false},
        {"truncated data page", [](auto& f) { f.resize(f.size() - 100); }, "File .*beam\\.NOD has invalid format",
         false},
        {"data page of another record", [](auto& f) { formats::le_put_u32(&f[8 * 128], 2); },
         "File .*beam\\.NOD has invalid format", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir d;
        testsupport::ProblemBuilder p(d.path(), "beam");
        build_master(p);
        auto& nod = p.table(".NOD", 32, 100);
        nod.record(1);
        nod.record(3);
        ASSERT_TRUE(p.write());
        auto f = testsupport::read_file(d.file("beam.NOD"));
        c.apply(f);
        ASSERT_TRUE(testsupport::write_file(d.file("beam.NOD"), f));
        reset_database();
        db_open_problem(p.problem_path().c_str());
        TableDescriptor& t = db_state.tables[kTabNod];
        if (c.at_read) {
            ASSERT_EQ(db_open_table(t), 0);
            std::uint8_t rec[128];
            EXPECT_EQ(db_read_record(t, 0, rec), 0);
            EXPECT_EXIT(db_read_record(t, 2, rec), ::testing::ExitedWithCode(1), c.message);
        } else {
            EXPECT_EXIT(db_open_table(t), ::testing::ExitedWithCode(1), c.message);
            if (std::strstr(c.what, "page size") || std::strstr(c.what, "short")) {
                EXPECT_EXIT(db_peek_table(t), ::testing::ExitedWithCode(1), c.message);
            }
        }
    }
}

TEST_F(Database, StatusWordsGoIntoExistingMasterRecords) {
    testsupport::ProblemBuilder p(dir.path(), "beam");
    auto& mas = p.table(".MAS", 81, 70);
    for (std::uint32_t r : {1u, 4u, 19u, 22u}) mas.set_i32(r, 80, 1234);  // no record 25
    mas.set_i32(22, 17, 9).set_i32(19, 20, 7);
    ASSERT_TRUE(p.write());
    auto before = testsupport::read_file(dir.file("beam.MAS"));
    db_open_problem(p.problem_path().c_str());
    auto word = [&](std::uint32_t record, std::uint32_t w) {
        std::fflush(db_state.tables[kTabMas].stream);
        formats::TableReader rd;
        EXPECT_EQ(formats::table_reader_open(rd, dir.file("beam.MAS")), formats::TableStatus::ok);
        std::vector<std::uint8_t> page;
        EXPECT_EQ(formats::table_reader_read(rd, record, page), formats::TableStatus::ok);
        formats::table_reader_close(rd);
        return page.size() >= 4 * w + 4 ? formats::le_get_u32(&page[4 * w]) : 0xDEADu;
    };
    mas_write_status(2);
    EXPECT_EQ(word(19, 20), 2u);
    EXPECT_EQ(word(22, 17), 9u);  // the analysis kind only comes with status 0
    report_state.status.strain_energy = 1.5f;
    mas_write_results(37);
    mas_write_status(0);
    EXPECT_EQ(word(19, 20), 0u);
    EXPECT_EQ(word(22, 17), 0u);
    std::uint32_t energy = word(4, 26);
    float e;
    std::memcpy(&e, &energy, 4);
    EXPECT_EQ(e, 1.5f);
    EXPECT_EQ(word(19, 80), 1234u);  // neighbouring words untouched
    // Record 25 does not exist: the file keeps its size and no page is added.
    db_close_table(db_state.tables[kTabMas]);
    EXPECT_EQ(testsupport::read_file(dir.file("beam.MAS")).size(), before.size());
    // A read after the writes sees the written words through the same stream.
    db_open_table(db_state.tables[kTabMas]);
    std::vector<std::uint8_t> rec(384);
    ASSERT_EQ(db_read_record(db_state.tables[kTabMas], 18, rec.data()), 0);
    EXPECT_EQ(formats::le_get_u32(&rec[80]), 0u);
}

TEST_F(Database, FinalStatusWordsAtTheirPlaces) {
    // Every record the status words use exists: status 0 at record 19 word
    // 20, analysis kind 0 at record 22 word 17, strain energy (f32) at record
    // 4 word 26, solution seconds at record 25 word 10.
    testsupport::ProblemBuilder p(dir.path(), "beam");
    auto& mas = p.table(".MAS", 81, 70);
    for (std::uint32_t r : {4u, 19u, 22u, 25u})
        for (std::uint32_t w = 1; w < 81; ++w) mas.set_i32(r, w, -1);
    ASSERT_TRUE(p.write());
    db_open_problem(p.problem_path().c_str());
    report_state.status.strain_energy = 2.25f;
    mas_write_status(2);
    mas_write_results(37);
    mas_write_status(0);
    db_close_table(db_state.tables[kTabMas]);
    formats::TableReader rd;
    ASSERT_EQ(formats::table_reader_open(rd, dir.file("beam.MAS")), formats::TableStatus::ok);
    struct Word {
        std::uint32_t record, word, value;
    };
    const Word words[] = {{19, 20, 0},  {22, 17, 0},           {4, 26, 0x40100000u},
                          {25, 10, 37}, {19, 19, 0xFFFFFFFFu}, {25, 11, 0xFFFFFFFFu}};  // neighbours untouched
    for (const Word& w : words) {
        std::vector<std::uint8_t> page;
        ASSERT_EQ(formats::table_reader_read(rd, w.record, page), formats::TableStatus::ok);
        EXPECT_EQ(formats::le_get_u32(&page[4 * w.word]), w.value) << w.record << ":" << w.word;
    }
    formats::table_reader_close(rd);
}

TEST_F(Database, FileErrorSuffixes) {
    EXPECT_STREQ(db_error_suffix(ENOSPC, true), " - disk full");
    EXPECT_STREQ(db_error_suffix(ENOSPC, false), "");
    EXPECT_STREQ(db_error_suffix(EACCES, true), " - permission denied");
    EXPECT_STREQ(db_error_suffix(EACCES, false), " - permission denied");
    EXPECT_STREQ(db_error_suffix(EIO, true), "");
}

TEST_F(Database, HeatTablesDiffer) {
    db_use_heat_tables();
    EXPECT_STREQ(db_state.tables[kTabPsr].ext, ".EPR");
    EXPECT_EQ(db_state.tables[kTabPsr].record_size, 768);
    EXPECT_STREQ(db_state.tables[kTabIlc].ext, ".INI");
    EXPECT_TRUE(db_state.tables[kTabEgr].flags & kTableRequired);
    EXPECT_TRUE(db_state.tables[kTabMat].flags & kTableRequired);
    db_init_tables();
    EXPECT_STREQ(db_state.tables[kTabPsr].ext, ".PSR");
    EXPECT_FALSE(db_state.tables[kTabEgr].flags & kTableRequired);
}

}  // namespace

// ---- result files: what a run leaves when it ends at any moment

bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// A result file that the run created is removed when the run ends before
// data in it is named complete; once named, the file stays.
TEST(ResultFileDeathTest, CreatedFileStaysOnlyOnceItHoldsCompleteData) {
    TempDir dir;
    const std::string incomplete = dir.file("a.LCD"), complete = dir.file("b.LCD");
    EXPECT_EXIT(
        {
            std::FILE* a = result_file_create(incomplete);
            std::FILE* b = result_file_create(complete);
            if (!a || !b || std::fputs("header", a) < 0 || std::fputs("case 1", b) < 0) std::_Exit(3);
            result_file_close(b, complete);
            fatal_error("Error while writing to file %s", "x");
        },
        ::testing::ExitedWithCode(1), "Error while writing");
    EXPECT_FALSE(exists(incomplete));
    ASSERT_TRUE(exists(complete));
    EXPECT_EQ(testsupport::read_text(complete), "case 1");
}

// A write that fails cuts the file back to its complete data (nothing the
// stream still held reaches the file afterwards); a file that the run did not
// create and never named is neither cut nor removed. The message says the
// reason: fixed words for a full disk, the system's words for another error.
struct WriteErrorCase {
    const char* name;
    bool kept;  // the first 10 bytes were named complete
    int error;
    const char* message;
};

TEST(ResultFileDeathTest, WriteErrorCutsBackToTheCompleteData) {
    const WriteErrorCase cases[] = {
        {"file with complete data", true, ENOSPC, "Error while writing to file .*m.STE - disk full"},
        {"file of no run", false, EFBIG, "Error while writing to file .*m.STE - File too large \\[OK\\]"},
    };
    for (const WriteErrorCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.file("m.STE");
        ASSERT_TRUE(testsupport::write_text(path, "0123456789"));
        EXPECT_EXIT(
            {
                std::FILE* f = std::fopen(path.c_str(), "r+b");
                if (!f) std::_Exit(3);
                if (c.kept) {
                    result_file_kept(path, 10);
                    std::fseek(f, 10, SEEK_SET);
                    std::fputs("a case that is not complete", f);
                    std::fflush(f);
                    std::fputs(" and more in the buffer", f);
                }
                errno = c.error;
                result_file_write_error(f, path);
            },
            ::testing::ExitedWithCode(1), c.message);
        EXPECT_EQ(testsupport::read_text(path), "0123456789");
    }
}

// A commit whose piece cannot be written (here past a limit on the file's
// size) puts back what its other pieces replaced: the file names what it
// named before, and is cut back to its complete data.
// (The limit leaves room for the message: the death test's standard error
// is a file too.)
void commit_past_a_limit(const std::string& path) {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{4096, 4096};
    std::FILE* f = std::fopen(path.c_str(), "r+b");
    if (!f || ::setrlimit(RLIMIT_FSIZE, &limit) != 0) std::_Exit(3);
    result_file_kept(path, 10);
    std::fseek(f, 10, SEEK_SET);
    std::fputs("unit", f);
    result_file_commit(f, path, {{0, "ABCD", 4}, {4090, "past the limit", 14}});
    std::_Exit(4);
}

TEST(ResultFileDeathTest, FailedCommitPutsBackWhatItReplaced) {
    TempDir dir;
    const std::string path = dir.file("m.LCD");
    ASSERT_TRUE(testsupport::write_text(path, "0123456789"));
    EXPECT_EXIT(commit_past_a_limit(path), ::testing::ExitedWithCode(1), "Error while writing to file .*m.LCD");
    EXPECT_EQ(testsupport::read_text(path), "0123456789");
}

// The run's file moved aside while it writes it and a link to another file
// put at its name: the write error's cut-back reaches the run's file alone
// (the linked file keeps every byte), and a file without complete data is
// not removed by a name that no longer holds it (the link stays).
TEST(ResultFileDeathTest, NameReplacedDuringTheRunIsNeitherCutNorRemoved) {
    for (const bool kept : {true, false}) {
        SCOPED_TRACE(kept ? "file with complete data" : "file without complete data");
        TempDir dir;
        const std::string path = dir.file("m.LCD"), victim = dir.file("victim");
        const std::string held = "another file's bytes";
        ASSERT_TRUE(testsupport::write_text(victim, held));
        EXPECT_EXIT(
            {
                std::FILE* f = result_file_create(path);
                if (!f || std::fputs("head", f) < 0) std::_Exit(3);
                if (kept) {
                    result_file_close(f, path);
                    f = std::fopen(path.c_str(), "r+b");
                    if (!f || std::fseek(f, 4, SEEK_SET) != 0) std::_Exit(3);
                }
                if (std::fputs(" and a unit", f) < 0 || std::fflush(f) != 0) std::_Exit(3);
                if (::rename(path.c_str(), (path + ".aside").c_str()) != 0 ||
                    ::symlink(victim.c_str(), path.c_str()) != 0)
                    std::_Exit(3);
                errno = ENOSPC;
                result_file_write_error(f, path);
            },
            ::testing::ExitedWithCode(1), "Error while writing to file .*m.LCD - disk full");
        EXPECT_EQ(testsupport::read_text(victim), held);
        struct stat st {};
        EXPECT_TRUE(::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) << "the link was removed";
        if (kept) {
            EXPECT_EQ(testsupport::read_text(path + ".aside"), "head");
        }
    }
}

// Once the process has begun to end, no result file is made: the caller
// waits for the end under way.
TEST(ResultFileDeathTest, NoFileIsCreatedOnceTheExitHasBegun) {
    TempDir dir;
    const std::string path = dir.file("late.LCD");
    EXPECT_EXIT(
        {
            platform::run_exit_cleanups();
            std::FILE* f = result_file_create(path);
            std::_Exit(f ? 3 : 4);
        },
        ::testing::ExitedWithCode(1), "");
    EXPECT_FALSE(exists(path));
}
