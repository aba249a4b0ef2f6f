// Line squeezing, the cut at "$", field splitting, the repeat word and the
// field readers, checked against hand-worked cases. No record store needed.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <ios>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "translate/deck/deck_reader.h"
#include "translate/deck/keywords.h"

namespace deck {
namespace {

struct SqueezeCase {
    std::string raw;
    std::string squeezed;
};

TEST(Squeeze, Table) {
    const std::string blanks(200, ' ');
    const SqueezeCase cases[] = {
        {"N, 1 ,  2.5", "N,1,2.5"},
        {"N,1,2,3 ! node", "N,1,2,3"},
        {"N,1,2,3 *node", "N,1,2,3"},
        {"N,1,2,3*node", "N,1,2,3*node"},
        {"N,1,2,3!node", "N,1,2,3"},
        {"  N,1", " N,1"},
        {"!whole comment", ""},
        {" *comment", ""},
        {"N   1    2", "N 1 2"},
        {"ET,1,\t45", "ET,1,\t45"},
        // Lines are kept whole: what lies past column 128 still counts.
        {"N,1," + blanks + "5.5", "N,1,5.5"},
        {"R,1," + blanks + "1.5,2.5,3.5", "R,1,1.5,2.5,3.5"},
    };
    for (const auto& c : cases) {
        DeckLine line;
        squeeze_line(c.raw, line);
        EXPECT_EQ(line.squeezed, c.squeezed) << c.raw;
    }
}

// Lines end at LF, CR LF, a bare CR, CR CR LF or LF CR, from a file and from
// a stream alike; a handed-back line comes again before the rest, and the
// line numbers count every line.
TEST(LineSourceTest, EveryKindOfLineEnd) {
    const std::string longer(70000, 'x');
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"line feeds", "N,1\nN,2\n", {"N,1", "N,2"}},
        {"carriage returns", "N,1\rN,2\rN,3", {"N,1", "N,2", "N,3"}},
        {"carriage return line feeds", "N,1\r\nN,2\r\n", {"N,1", "N,2"}},
        {"empty lines of each kind", "A\r\n\r\nB\n\nC\r\rD\r", {"A", "", "B", "", "C", "", "D"}},
        {"doubled line ends", "N,1\r\r\nN,2\n\rN,3\r\r\n", {"N,1", "N,2", "N,3"}},
        {"mixed", "A\rB\r\nC\nD\r\rE", {"A", "B", "C", "D", "", "E"}},
        {"long lines", longer + "\r\n" + longer + "\r" + longer, {longer, longer, longer}},
        // A file is read 64 KiB at a time: these line ends begin in one read and end in the next.
        {"CR CR LF split between reads", std::string(65535, 'x') + "\r\r\ny", {std::string(65535, 'x'), "y"}},
        {"LF CR split between reads", std::string(65535, 'x') + "\n\ry", {std::string(65535, 'x'), "y"}},
    };
    for (const Case& c : cases) {
        for (int from_file = 0; from_file < 2; ++from_file) {
            std::istringstream stream(c.text);
            std::FILE* f = from_file ? ::fmemopen(const_cast<char*>(c.text.data()), c.text.size(), "r") : nullptr;
            LineSource src;
            if (from_file)
                src.file = f;
            else
                src.in = &stream;
            std::vector<std::string> got;
            for (std::string line; src.next(line);) {
                got.push_back(line);
                if (got.size() == 2) {  // handed back once: read again
                    src.push_back(line);
                    ASSERT_TRUE(src.next(line));
                    EXPECT_EQ(line, got.back()) << c.name;
                }
                EXPECT_EQ(src.line_number, static_cast<std::int64_t>(got.size())) << c.name;
            }
            EXPECT_EQ(got, c.lines) << c.name << (from_file ? " from a file" : " from a stream");
            if (f) std::fclose(f);
        }
    }
}

// A stream whose reads fail once its text is used up, as a failing disk does.
struct FailingBuffer : std::streambuf {
    std::string text;
    bool given = false;
    int_type underflow() override {
        if (given) throw std::ios_base::failure("read error");
        given = true;
        setg(text.data(), text.data(), text.data() + text.size());
        return traits_type::to_int_type(text[0]);
    }
};

// A read that fails ends the lines as the end of the file would, but is kept:
// no line is cut short by it, and the source tells the error.
TEST(LineSourceTest, ReadErrorEndsTheLinesAndIsKept) {
    FailingBuffer buffer;
    for (int i = 0; i < 20000; ++i) buffer.text += "N,1\n";
    std::istream stream(&buffer);
    LineSource src;
    src.in = &stream;
    std::size_t lines = 0;
    for (std::string line; src.next(line); ++lines) ASSERT_EQ(line, "N,1") << lines;
    EXPECT_LT(lines, 20000u);
    EXPECT_EQ(src.read_error, EIO);
    std::string line;
    EXPECT_FALSE(src.next(line));

    // Without an error the same text is read to its end.
    std::istringstream whole(buffer.text);
    LineSource ok;
    ok.in = &whole;
    lines = 0;
    for (std::string l; ok.next(l);) ++lines;
    EXPECT_EQ(lines, 20000u);
    EXPECT_EQ(ok.read_error, 0);
}

TEST(Squeeze, DollarPositionsOfEveryPart) {
    DeckLine line;
    squeeze_line("N,1,0,0 $ N,2,1,0", line);
    EXPECT_EQ(line.squeezed, "N,1,0,0 $ N,2,1,0");
    ASSERT_EQ(line.part_count(), 2);
    EXPECT_EQ(line.dollars[0], 9);

    // Twelve commands on one line: every part is kept (not only nine).
    std::string raw;
    for (int i = 1; i <= 12; ++i) raw += (i > 1 ? "$" : "") + std::string("TYPE,") + std::to_string(i);
    squeeze_line(raw, line);
    ASSERT_EQ(line.part_count(), 12);
    DeckContext d;
    d.line = line;
    for (int p = 1; p <= 12; ++p) {
        ASSERT_EQ(deck_split_fields(d, p), 0);
        EXPECT_EQ(d.cmd.word(), "TYPE");
        EXPECT_EQ(d.cmd.field(2), std::to_string(p));
    }
}

struct SplitCase {
    std::string before;  // a command split first (empty: none)
    std::string text;
    int result;
    std::vector<std::string> fields;
    int flag;
};

TEST(Split, Table) {
    const SplitCase cases[] = {
        {"", "n,1,,2.5", 0, {"N", "1", "", "2.5"}, 0},
        {"", "N 1 2", 0, {"N", "1", "2"}, 0},
        {"", "SFE,1,1,PRES,1,R5.0", 0, {"SFE", "1", "1", "PRES", "1"}, 1},
        {"", "N,R5.3,LOC,7,1.5", 0, {"N", "LOC", "7", "1.5"}, 2},
        {"", "EN,R5.5,ATTR,8", 0, {"EN", "ATTR", "8"}, 3},
        {"N,1,0,0", ",3,4", 0, {"N", "3", "4"}, 0},
        {"", ",3,4", 1, {"", "3", "4"}, 0},
        {"", "/PREP7", 1, {"/PREP7"}, 0},
        {"", "12,3", 1, {"12", "3"}, 0},
        {"", "C*** text", 1, {""}, 0},
        // A "*" inside a later field keeps the field whole, so its reader can
        // refuse it; one at the start of a field begins a comment.
        {"", "N,1,3*2,5", 0, {"N", "1", "3*2"}, 0},
        {"", "N,1,2,*3", 0, {"N", "1", "2"}, 0},
        {"", "e,1,2", 0, {"E", "1", "2"}, 0},
        {"", "N,1,2,3,", 0, {"N", "1", "2", "3"}, 0},
        // Fields are kept whole: a long word or number is never cut.
        {"", "X,ABCDEFGHIJKLMNOPQRSTUVWXYZ", 0, {"X", "ABCDEFGHIJKLMNOPQRSTUVWXYZ"}, 0},
        {"", "R,1,1.234567890123456789012345E+05", 0, {"R", "1", "1.234567890123456789012345E+05"}, 0},
    };
    for (const auto& c : cases) {
        DeckContext d;
        if (!c.before.empty()) {
            squeeze_line(c.before, d.line);
            deck_split_fields(d, 1);
        }
        squeeze_line(c.text, d.line);
        EXPECT_EQ(deck_split_fields(d, 1), c.result) << c.text;
        EXPECT_EQ(d.cmd.f, c.fields) << c.text;
        EXPECT_EQ(d.cmd.format_flag, c.flag) << c.text;
    }
}

TEST(Split, PartEndsAtItsDollar) {
    DeckContext d;
    squeeze_line("N,1,2,3$N,4,5,6", d.line);
    ASSERT_EQ(deck_split_fields(d, 1), 0);
    EXPECT_EQ(d.cmd.f, (std::vector<std::string>{"N", "1", "2", "3"}));
    ASSERT_EQ(deck_split_fields(d, 2), 0);
    EXPECT_EQ(d.cmd.f, (std::vector<std::string>{"N", "4", "5", "6"}));
}

// "RP" alone is a repeat of 0 times (it keeps the command to repeat).
TEST(Repeat, OnlyRpWithAWholeNumberRepeats) {
    const struct {
        const char* word;
        bool repeat;
        long long n;
    } cases[] = {{"RP5", true, 5},   {"RP12", true, 12},  {"RP0", true, 0},     {"RP-2", true, -2},
                 {"RP", true, 0},    {"RPOLY", false, 0}, {"RPRISM", false, 0}, {"RPR4", false, 0},
                 {"RPSD", false, 0}, {"RP5X", false, 0},  {"R", false, 0}};
    for (const auto& c : cases) {
        std::int64_t n = 0;
        EXPECT_EQ(is_repeat_word(c.word, n), c.repeat) << c.word;
        if (c.repeat) {
            EXPECT_EQ(n, c.n) << c.word;
        }
    }
}

// Splits one command and reads field 2 with the integer reader.
struct IntCase {
    std::string field;
    std::int32_t def, min, max;
    int result;
    std::int32_t value;
};

TEST(FieldReaders, IntegerTable) {
    const IntCase cases[] = {
        {"", 7, 0, 0, 0, 7},
        {"0", 7, 0, 0, 0, 7},
        {"11", 0, 1, 10, 1, 11},
        {"10", 0, 1, 10, 0, 10},
        {"2.9", 0, 0, 0, 0, 2},
        {"-2.9", 0, 0, 0, 0, -2},
        {"1E3", 0, 0, 0, 0, 1000},
        {"-5", 0, 0, 9, 1, -5},
        {" 12 ", 0, 0, 0, 0, 12},
        // A number that does not fit 32 bits is refused, never wrapped into another.
        {"3000000000", 0, 0, 0, 1, 0},
        {"4294967297", 0, 0, 0, 1, 0},
        {"1E30", 0, 0, 0, 1, 0},
    };
    for (const auto& c : cases) {
        DeckContext d;
        squeeze_line("X," + c.field, d.line);
        deck_split_fields(d, 1);
        std::int32_t v = -99;
        EXPECT_EQ(field_get_int(d, v, c.def, c.min, c.max, 2), c.result) << c.field;
        if (c.result == 0 || c.max != 0) {
            EXPECT_EQ(v, c.value) << c.field;
        }
    }
}

TEST(FieldReaders, RealTable) {
    const struct {
        const char* field;
        float def;
        float value;
    } cases[] = {
        {"1.5D3", 0.0f, 1500.0f},
        {"-2e-1", 0.0f, -0.2f},
        {"", 3.5f, 3.5f},
        {"0.0", 2.0f, 2.0f},
        {".5", 0.0f, 0.5f},
        {"5.", 0.0f, 5.0f},
        {"+1E+2", 0.0f, 100.0f},
        // A long number keeps its exponent.
        {"1.234567890123456789012345E+05", 0.0f, 123456.789f},
    };
    for (const auto& c : cases) {
        DeckContext d;
        squeeze_line(std::string("X,") + c.field, d.line);
        deck_split_fields(d, 1);
        float v = 0.0f;
        EXPECT_EQ(field_get_real(d, v, c.def, 0.0f, 0.0f, 2), 0) << c.field;
        EXPECT_FLOAT_EQ(v, c.value) << c.field;
    }
}

// A field that is more than one number is never read as its numeric start:
// both readers refuse it, give the default and note the line and the field.
TEST(FieldReaders, TextThatIsNotOneNumberIsRefusedWithANote) {
    const char* const fields[] = {"L", "ABC", "1/4",      "3*2", "2-1", "1.5.2", "1E",   "1E+",
                                  "-", ".",   "-2E-1XYZ", "NAN", "INF", "1E999", "0X10", "%P%"};
    for (const char* f : fields) {
        for (int real = 0; real < 2; ++real) {
            DeckContext d;
            std::vector<std::string> notes;
            d.ui.note = [&notes](const std::string& t) { notes.push_back(t); };
            LineSource src;
            src.line_number = 6;  // the command is on line 6
            d.reading = &src;
            squeeze_line(std::string("N,2,") + f + ",0", d.line);
            deck_split_fields(d, 1);
            int result;
            if (real) {
                float v = -1.0f;
                result = field_get_real(d, v, 9.0f, 0.0f, 0.0f, 3);
                EXPECT_EQ(v, 9.0f) << f;
            } else {
                std::int32_t v = -1;
                result = field_get_int(d, v, 9, 0, 0, 3);
                EXPECT_EQ(v, 9) << f;
            }
            EXPECT_EQ(result, 1) << f << (real ? " as a real" : " as an integer");
            ASSERT_EQ(notes.size(), 1u) << f;
            EXPECT_NE(notes[0].find("Line 6"), std::string::npos) << notes[0];
            EXPECT_NE(notes[0].find("field 3"), std::string::npos) << notes[0];
            EXPECT_NE(notes[0].find(std::string("\"") + d.cmd.field(3) + "\""), std::string::npos) << notes[0];
        }
    }
}

// Many refusals: the first ones are told one by one, the rest once, counted.
TEST(FieldReaders, ManyNotesAreCountedOnce) {
    DeckContext d;
    std::vector<std::string> notes;
    d.ui.note = [&notes](const std::string& t) { notes.push_back(t); };
    const int n = kNotesShown + 7;
    for (int i = 0; i < n; ++i) {
        squeeze_line("N,1,X", d.line);
        deck_split_fields(d, 1);
        float v = 0.0f;
        field_get_real(d, v, 0.0f, 0.0f, 0.0f, 3);
    }
    EXPECT_EQ(notes.size(), static_cast<std::size_t>(kNotesShown));
    deck_notes_end(d);
    ASSERT_EQ(notes.size(), static_cast<std::size_t>(kNotesShown) + 1);
    EXPECT_EQ(notes.back().rfind("7 more", 0), 0u) << notes.back();
}

// A value outside the range: the reader tells the line and the field, the
// probe (for a field whose refusal does not drop the command) tells nothing,
// and a label that is not known is told unless probed.
TEST(FieldReaders, OutOfRangeIsToldByTheReaderNotByTheProbe) {
    DeckContext d;
    std::vector<std::string> notes;
    d.ui.note = [&notes](const std::string& t) { notes.push_back(t); };
    LineSource src;
    src.line_number = 4;
    d.reading = &src;
    squeeze_line("D,7,UQ,0,,9", d.line);
    deck_split_fields(d, 1);
    std::int32_t v = 0;
    int code = 0;
    EXPECT_EQ(field_probe_int(d, v, 0, 1, 5, 2), 1);
    EXPECT_EQ(field_probe_dof_code(d, 3, code), 1);
    EXPECT_TRUE(notes.empty());
    EXPECT_EQ(field_get_int(d, v, 0, 1, 5, 2), 1);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0], "Line 4: D field 2 \"7\" is outside 1..5; the command is ignored");
    // The same line is told once: a second refusal of it gives no note.
    EXPECT_EQ(field_dof_code(d, 3, code), 1);
    EXPECT_EQ(notes.size(), 1u);
    DeckContext other;
    other.ui.note = d.ui.note;
    other.reading = &src;
    other.line = d.line;
    deck_split_fields(other, 1);
    EXPECT_EQ(field_dof_code(other, 3, code), 1);
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[1], "Line 4: D field 3 \"UQ\" is not a known label; the command is ignored");
}

TEST(FieldReaders, SavedValuesTurnFieldsIntoIncrements) {
    DeckContext d;
    squeeze_line("N,1,0.5", d.line);
    deck_split_fields(d, 1);
    std::int32_t n = 0;
    float x = 0.0f;
    field_get_int(d, n, 0, 0, 0, 2);
    field_get_real(d, x, 0.0f, 0.0f, 0.0f, 3);
    // The repeat line's fields are added to what the last run read.
    squeeze_line("RP3,2,0.25", d.line);
    deck_split_fields(d, 1);
    field_get_int(d, n, 0, 0, 0, 2);
    field_get_real(d, x, 0.0f, 0.0f, 0.0f, 3);
    EXPECT_EQ(n, 3);
    EXPECT_FLOAT_EQ(x, 0.75f);
    field_get_int(d, n, 0, 0, 0, 2);
    field_get_real(d, x, 0.0f, 0.0f, 0.0f, 3);
    EXPECT_EQ(n, 5);
    EXPECT_FLOAT_EQ(x, 1.0f);
}

TEST(FieldReaders, LoopDefaults) {
    const struct {
        std::int32_t first, last, inc, min, max;
    } cases[] = {{5, 2, -1, -3, -1}, {2, 5, 1, 1, 3}, {4, 4, 1, 1, 1}};
    for (const auto& c : cases) {
        std::int32_t inc = 0, lo = 0, hi = 0;
        field_loop_defaults(c.first, c.last, inc, lo, hi);
        EXPECT_EQ(inc, c.inc);
        EXPECT_EQ(lo, c.min);
        EXPECT_EQ(hi, c.max);
    }
}

TEST(FieldReaders, DofCodesAndTheAllRun) {
    DeckContext d;
    squeeze_line("D,1,ALL,,,,UX,AMPS,TEMP", d.line);
    deck_split_fields(d, 1);
    int code = 0;
    ASSERT_EQ(field_dof_code(d, 3, code), 0);
    EXPECT_EQ(code, 1);
    // Blank labels after ALL give 2 .. 7, and no code past the table's last.
    for (int expect = 2; expect <= 7; ++expect) {
        ASSERT_EQ(field_dof_code(d, 4, code), 0);
        EXPECT_EQ(code, expect);
    }
    EXPECT_EQ(field_dof_code(d, 4, code), 1);
    EXPECT_EQ(code, 7);
    ASSERT_EQ(field_dof_code(d, 7, code), 0);  // UX ends the run
    EXPECT_EQ(code, 1);
    EXPECT_EQ(field_dof_code(d, 4, code), 1);
    EXPECT_EQ(field_dof_code(d, 8, code), 1);  // AMPS is not a label of the table
    ASSERT_EQ(field_dof_code(d, 9, code), 0);
    EXPECT_EQ(code, 7);
}

TEST(FieldReaders, TheAllRunEndsWithItsCommand) {
    DeckContext d;
    squeeze_line("D,1,ALL", d.line);
    deck_split_fields(d, 1);
    int code = 0;
    ASSERT_EQ(field_dof_code(d, 3, code), 0);
    // The next command that runs starts without the run: a blank label is unknown.
    squeeze_line("ACEL,,", d.line);
    deck_split_fields(d, 1);
    ASSERT_NE(deck_dispatch(d), nullptr);
    EXPECT_EQ(field_dof_code(d, 2, code), 1);
}

}  // namespace
}  // namespace deck
