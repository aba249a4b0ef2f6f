// A rerun of statsolve reuses the older ".LCD" and ".STE" of its model only
// when they are what a run writes for the model: header, element table and
// case slots, and every block the header counts. Damage anywhere there, in
// the slot of a case that the rerun does not solve too, starts the file
// anew. The new file then reads with the result readers and holds what a
// run into an empty folder writes. What a run that ends early leaves on
// purpose is reused.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "formats/endian.h"
#include "formats/lcd.h"
#include "formats/ste.h"
#include "testsupport/model_builder.h"
#include "testsupport/results.h"
#include "testsupport/run.h"
#include "testsupport/temp_dir.h"

namespace {

using testsupport::ModelBuilder;
using testsupport::TempDir;

constexpr std::size_t kNodes = 12;

// Two unit hexahedra in a row along x (kNodes nodes), clamped at x = 0, with
// load case 1 (pulled along x) and, when `second`, load case 2 (pushed along
// z) active.
void write_bar(const TempDir& dir, bool second) {
    ModelBuilder b(dir.path());
    for (std::uint32_t n = 1; n <= kNodes; ++n) b.node(n, (n - 1) / 4, (n - 1) % 2, (n - 1) / 2 % 2);
    b.group(1, 45);
    b.material(1, {.young = 2.0e5, .poisson = 0.3});
    b.element(1, 1, testsupport::kHexahedronClass, {1, 5, 7, 3, 2, 6, 8, 4});
    b.element(2, 1, testsupport::kHexahedronClass, {5, 9, 11, 7, 6, 10, 12, 8});
    for (std::uint32_t n = 1; n <= 4; ++n) b.support(n, 111);
    for (std::uint32_t n = 9; n <= kNodes; ++n) {
        b.force(n, {1, 0, 0});
        b.force(n, {0, 0, -1}, 2);
    }
    b.case_word(2, second ? 1 : 0);
    ASSERT_TRUE(b.write());
}

testsupport::RunResult statsolve(const TempDir& dir) {
    return testsupport::run_program(testsupport::program_path("statsolve"), {"m"}, "", dir.path());
}

// The 32-bit word at byte `at` of a file.
std::int32_t word_at(const std::vector<std::uint8_t>& b, std::size_t at) { return formats::le_get_i32(b.data() + at); }
void set_word(std::vector<std::uint8_t>& b, std::size_t at, std::int32_t v) { formats::le_put_i32(b.data() + at, v); }

struct Damage {
    const char* name;
    const char* file;  // "m.LCD" or "m.STE"
    std::function<void(std::vector<std::uint8_t>&)> apply;
};

constexpr std::size_t kSteSlot2 = 4 * formats::kSteHeaderWords + 4;  // case 2's block offset
constexpr std::size_t kLcdSlot2 = 88;                                // case 2's first record
// Element 2's entry of the element table, after the 100 case slots.
constexpr std::size_t kSteElement2 = 4 * formats::kSteHeaderWords + 4 * formats::kSteCaseSlots + 4;

void append(std::vector<std::uint8_t>& b, std::size_t n) { b.insert(b.end(), n, 0); }

const Damage kDamages[] = {
    {"ste_case_past_the_end_of_the_file", "m.STE",
     [](std::vector<std::uint8_t>& b) {
         // Case 2's block moved one whole block beyond the end.
         const std::int32_t block = 4 * word_at(b, 4 * formats::kSteWordBlockWords);
         set_word(b, kSteSlot2, word_at(b, kSteSlot2) + 2 * block);
     }},
    {"ste_case_off_a_block_boundary", "m.STE",
     [](std::vector<std::uint8_t>& b) { set_word(b, kSteSlot2, word_at(b, kSteSlot2) - 4); }},
    {"ste_case_before_the_data", "m.STE", [](std::vector<std::uint8_t>& b) { set_word(b, kSteSlot2, 80); }},
    {"ste_two_cases_in_one_block", "m.STE",
     [](std::vector<std::uint8_t>& b) { set_word(b, kSteSlot2, word_at(b, kSteSlot2 - 4)); }},
    {"lcd_case_past_the_end_of_the_file", "m.LCD",
     [](std::vector<std::uint8_t>& b) { set_word(b, kLcdSlot2, word_at(b, kLcdSlot2) + 1000); }},
    {"lcd_case_inside_another_case", "m.LCD",
     [](std::vector<std::uint8_t>& b) { set_word(b, kLcdSlot2, word_at(b, kLcdSlot2 - 8) + 1); }},
    {"ste_element_table_entry_zero", "m.STE", [](std::vector<std::uint8_t>& b) { set_word(b, kSteElement2, 0); }},
    {"ste_element_table_entry_moved", "m.STE",
     [](std::vector<std::uint8_t>& b) { set_word(b, kSteElement2, word_at(b, kSteElement2) + 1); }},
    {"ste_case_slot_count_word", "m.STE",
     [](std::vector<std::uint8_t>& b) { set_word(b, 4 * formats::kSteWordCaseSlots, 99); }},
    {"ste_set_ordinals_word", "m.STE",
     [](std::vector<std::uint8_t>& b) { set_word(b, 4 * formats::kSteWordSetOrdinals, 1); }},
    {"ste_unused_header_word", "m.STE", [](std::vector<std::uint8_t>& b) { set_word(b, 4 * 15, 7); }},
    {"lcd_unused_header_word", "m.LCD", [](std::vector<std::uint8_t>& b) { set_word(b, 40, 1); }},
    {"lcd_more_case_slots", "m.LCD", [](std::vector<std::uint8_t>& b) { set_word(b, 8, 101); }},
    {"lcd_free_slot_naming_a_record", "m.LCD",
     [](std::vector<std::uint8_t>& b) { set_word(b, 80 + 8 * 10, formats::kLcdFirstRecord); }},
};

void PrintTo(const Damage& d, std::ostream* os) { *os << d.name; }

class DamagedOlderFile : public ::testing::TestWithParam<Damage> {};

TEST_P(DamagedOlderFile, IsStartedAnew) {
    const Damage& d = GetParam();
    // What a run of case 1 alone writes into an empty folder.
    TempDir fresh;
    write_bar(fresh, false);
    ASSERT_EQ(statsolve(fresh).exit_code, 0);
    // Both cases solved, one slot damaged, then case 1 alone solved again.
    TempDir dir;
    write_bar(dir, true);
    ASSERT_EQ(statsolve(dir).exit_code, 0);
    std::vector<std::uint8_t> bytes = testsupport::read_file(dir.file(d.file));
    ASSERT_GT(bytes.size(), kSteSlot2 + 4);
    d.apply(bytes);
    ASSERT_TRUE(testsupport::write_file(dir.file(d.file), bytes));
    write_bar(dir, false);
    const auto r = statsolve(dir);
    ASSERT_EQ(r.exit_code, 0) << r.err;

    // The damaged file holds case 1 alone, as the fresh run wrote it; the
    // other file no longer names case 2 either (both files name the same
    // cases), but its block stays counted.
    const bool lcd_damaged = std::string(d.file) == "m.LCD";
    formats::LcdHeader h;
    const auto lcd = testsupport::read_lcd_case(dir.file("m.LCD"), 1, &h);
    const auto lcd_fresh = testsupport::read_lcd_case(fresh.file("m.LCD"), 1);
    ASSERT_EQ(lcd.size(), kNodes);
    EXPECT_EQ(h.cases_stored, 1);
    EXPECT_EQ(testsupport::read_lcd_case(dir.file("m.LCD"), 2).size(), 0u);
    for (const auto& [node, rec] : lcd_fresh) {
        ASSERT_TRUE(lcd.count(node)) << node;
        EXPECT_EQ(std::memcmp(lcd.at(node).displacement, rec.displacement, sizeof rec.displacement), 0) << node;
        EXPECT_EQ(std::memcmp(lcd.at(node).force, rec.force, sizeof rec.force), 0) << node;
    }
    formats::SteHeader sh;
    const auto ste = testsupport::read_ste_record(dir.file("m.STE"), 1, 1, &sh);
    const auto ste_fresh = testsupport::read_ste_record(fresh.file("m.STE"), 1, 1);
    ASSERT_FALSE(ste_fresh.empty());
    EXPECT_EQ(ste, ste_fresh);
    EXPECT_EQ(sh.w[formats::kSteWordCasesStored], lcd_damaged ? 2 : 1);
    EXPECT_TRUE(testsupport::read_ste_record(dir.file("m.STE"), 2, 1).empty());
    EXPECT_EQ(testsupport::read_file(dir.file(d.file)), testsupport::read_file(fresh.file(d.file)));
}

INSTANTIATE_TEST_SUITE_P(Reruns, DamagedOlderFile, ::testing::ValuesIn(kDamages),
                         [](const ::testing::TestParamInfo<Damage>& i) { return std::string(i.param.name); });

// What a run that ends early leaves on purpose is reused: bytes after the
// counted blocks (a case written but never named) are cut off, and a
// counted block that no slot names (a case un-named while it was written
// again) belongs to no case, in the other file too.
struct LeftBehind {
    const char* name;
    const char* file;
    std::function<void(std::vector<std::uint8_t>&)> apply;
    bool case2_kept;
};

const LeftBehind kLeftBehind[] = {
    {"ste_bytes_after_the_last_case", "m.STE", [](std::vector<std::uint8_t>& b) { append(b, 4); }, true},
    {"lcd_bytes_after_the_last_record", "m.LCD", [](std::vector<std::uint8_t>& b) { append(b, 1); }, true},
    {"lcd_record_after_the_last_case", "m.LCD",
     [](std::vector<std::uint8_t>& b) { append(b, formats::kLcdRecordSize); }, true},
    {"ste_case_stored_without_a_slot", "m.STE", [](std::vector<std::uint8_t>& b) { set_word(b, kSteSlot2, 0); },
     false},
};

void PrintTo(const LeftBehind& d, std::ostream* os) { *os << d.name; }

class LeftByAnEndedRun : public ::testing::TestWithParam<LeftBehind> {};

TEST_P(LeftByAnEndedRun, IsReused) {
    const LeftBehind& d = GetParam();
    TempDir dir;
    write_bar(dir, true);
    ASSERT_EQ(statsolve(dir).exit_code, 0);
    const std::vector<std::uint8_t> lcd = testsupport::read_file(dir.file("m.LCD"));
    const std::vector<std::uint8_t> ste = testsupport::read_file(dir.file("m.STE"));
    std::vector<std::uint8_t> bytes = testsupport::read_file(dir.file(d.file));
    d.apply(bytes);
    ASSERT_TRUE(testsupport::write_file(dir.file(d.file), bytes));
    write_bar(dir, false);
    const auto r = statsolve(dir);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // Case 1 solved again alike: with case 2 kept, both files are as the
    // complete run left them.
    if (d.case2_kept) {
        EXPECT_EQ(testsupport::read_file(dir.file("m.LCD")), lcd);
        EXPECT_EQ(testsupport::read_file(dir.file("m.STE")), ste);
        return;
    }
    formats::LcdHeader h;
    formats::SteHeader sh;
    EXPECT_EQ(testsupport::read_lcd_case(dir.file("m.LCD"), 1, &h).size(), kNodes);
    EXPECT_EQ(h.cases_stored, 1);
    EXPECT_EQ(testsupport::read_lcd_case(dir.file("m.LCD"), 2).size(), 0u);
    EXPECT_FALSE(testsupport::read_ste_record(dir.file("m.STE"), 1, 1, &sh).empty());
    EXPECT_EQ(sh.w[formats::kSteWordCasesStored], 2);
    EXPECT_TRUE(testsupport::read_ste_record(dir.file("m.STE"), 2, 1).empty());
    EXPECT_EQ(testsupport::read_file(dir.file("m.STE")).size(), ste.size());
}

INSTANTIATE_TEST_SUITE_P(Reruns, LeftByAnEndedRun, ::testing::ValuesIn(kLeftBehind),
                         [](const ::testing::TestParamInfo<LeftBehind>& i) { return std::string(i.param.name); });

// An older file without damage keeps the case the rerun does not solve.
TEST(OlderResultFiles, UndamagedKeepTheCaseNotSolvedAgain) {
    TempDir dir;
    write_bar(dir, true);
    ASSERT_EQ(statsolve(dir).exit_code, 0);
    const auto lcd2 = testsupport::read_lcd_case(dir.file("m.LCD"), 2);
    const auto ste2 = testsupport::read_ste_record(dir.file("m.STE"), 2, 1);
    ASSERT_FALSE(ste2.empty());
    write_bar(dir, false);
    ASSERT_EQ(statsolve(dir).exit_code, 0);
    formats::SteHeader sh;
    EXPECT_EQ(testsupport::read_ste_record(dir.file("m.STE"), 2, 1, &sh), ste2);
    EXPECT_EQ(sh.w[formats::kSteWordCasesStored], 2);
    const auto again = testsupport::read_lcd_case(dir.file("m.LCD"), 2);
    ASSERT_EQ(again.size(), lcd2.size());
    for (const auto& [node, rec] : lcd2)
        EXPECT_EQ(std::memcmp(again.at(node).displacement, rec.displacement, sizeof rec.displacement), 0) << node;
}

// A result file that is a symbolic link to another problem's file is
// replaced by a file of the run's own: the other file keeps its bytes
// whether the run completes or fails before its first case is whole (and
// then leaves no file of its own behind: a name holds nothing, or the link
// the run did not come to).
TEST(OlderResultFiles, ALinkIsReplacedAndItsTargetKept) {
    struct Case {
        const char* name;
        bool write_error;  // every write to the result files fails
        int exit_code;
    };
    for (const Case c : {Case{"completed", false, 0}, Case{"failed", true, 1}}) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> env;
        if (c.write_error) {
#ifdef SIGNAL_WRITE_SHIM
            env = {std::string("LD_PRELOAD=") + SIGNAL_WRITE_SHIM, "SIGNAL_WRITE_FILES=.LCD,.STE", "SIGNAL_WRITE_AT=1",
                   "SIGNAL_WRITE_ERROR=all"};
#else
            continue;  // no write-failing library in a sanitizer build
#endif
        }
        TempDir other, dir;
        {
            ModelBuilder b(other.path());
            testsupport::build_unit_cube(b);
            ASSERT_TRUE(b.write());
        }
        ASSERT_EQ(statsolve(other).exit_code, 0);
        const std::vector<std::uint8_t> lcd = testsupport::read_file(other.file("m.LCD"));
        const std::vector<std::uint8_t> ste = testsupport::read_file(other.file("m.STE"));
        write_bar(dir, false);
        for (const char* f : {"m.LCD", "m.STE"}) ASSERT_EQ(::symlink(other.file(f).c_str(), dir.file(f).c_str()), 0);
        // Another mesh: the linked files are not reusable.
        const testsupport::RunResult run =
            testsupport::run_program(testsupport::program_path("statsolve"), {"m"}, "", dir.path(), env);
        ASSERT_EQ(run.exit_code, c.exit_code) << run.err;
        EXPECT_EQ(testsupport::read_file(other.file("m.LCD")), lcd) << run.err;
        EXPECT_EQ(testsupport::read_file(other.file("m.STE")), ste) << run.err;
        for (const char* f : {"m.LCD", "m.STE"}) {
            struct stat st;
            const bool present = ::lstat(dir.file(f).c_str(), &st) == 0;
            if (c.exit_code == 0) {
                EXPECT_TRUE(present && S_ISREG(st.st_mode)) << f;
            } else if (present) {
                char target[4096];
                const ssize_t n = ::readlink(dir.file(f).c_str(), target, sizeof target);
                EXPECT_EQ(std::string(target, n > 0 ? static_cast<std::size_t>(n) : 0), other.file(f)) << f;
            }
        }
    }
}

}  // namespace
