// Key reader, line and number entry, and name_append_code: keys typed on the
// console (a scripted input) or handed to the window, the text and value
// they make, the echo in the cells, and the 40-character limit of a field.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "translate/shell/entry.h"
#include "translate/shell/tests/memory_window.h"

namespace shell {
namespace {

using shell_test::MemoryWindow;

class Entry : public MemoryWindow {
protected:
    static std::string text_of(const EntryText& t) {
        std::string s(t.begin(), t.end());
        while (!s.empty() && s.back() == ' ') s.pop_back();
        return s;
    }
};

struct LineCase {
    const char* name;
    std::string keys;
    int maximum;
    std::string text;    // the field afterwards, trailing blanks dropped
    std::string screen;  // the 6 cells from the first echo position
    int next_key;        // what the next read gets (13 at the end of input)
};
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class LineEntry : public Entry, public ::testing::WithParamInterface<LineCase> {};

TEST_P(LineEntry, KeysMakeTheText) {
    const LineCase& c = GetParam();
    answer_with(c.keys);
    EntryText text;
    text.fill('#');
    shell_line_entry(text, c.maximum, 10, 5);
    EXPECT_EQ(text_of(text), c.text);
    EXPECT_EQ(platform::screen_text(4, 10, 6), c.screen);
    EXPECT_EQ(shell_get_key(), c.next_key);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, LineEntry,
    ::testing::Values(LineCase{"EnterEndsTheEntry", "ab\ncd", 40, "ab", "ab    ", 'c'},
                      LineCase{"CarriageReturnLineFeedIsOneEnter", "ab\r\ncd", 40, "ab", "ab    ", 'c'},
                      LineCase{"LineFeedCarriageReturnIsOneEnter", "ab\n\rcd", 40, "ab", "ab    ", 'c'},
                      LineCase{"BlankEndsTheEntry", "ab cd", 40, "ab", "ab    ", 'c'},
                      LineCase{"BackspaceBlanksTheCharacterBefore", "abc\b\bx\n", 40, "ax", "ax    ", 13},
                      LineCase{"DeleteKeyActsAsBackspace",
                               "ab\x7f"
                               "c\r",
                               40, "ac", "ac    ", 13},
                      LineCase{"BackspaceAtTheFirstPositionDoesNothing", "\b\bab\n", 40, "ab", "ab    ", 13},
                      LineCase{"MaximumEndsWithoutEnter", "abcdef", 4, "abcd", "abcd  ", 'e'},
                      LineCase{"EndOfInputEndsTheEntry", "xy", 40, "xy", "xy    ", 13},
                      LineCase{"BytesOutsideTheKeyCodesAreSkipped", std::string("a\0\xc3\xa9z\n", 6), 40, "az",
                               "az    ", 13},
                      LineCase{"NoRoomReadsNoKey", "abc", -3, "", "      ", 'a'}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Entry, LineEntryNeverGoesPastItsFortyCharacters) {
    answer_with(std::string(50, 'x') + "\n");
    EntryText text;
    shell_line_entry(text, 100, 1, 5);
    EXPECT_EQ(text_of(text), std::string(40, 'x'));
    EXPECT_EQ(platform::screen_text(4, 1, 41), std::string(40, 'x') + " ");
    EXPECT_EQ(shell_get_key(), 'x');
}

TEST_F(Entry, LineEntryEchoAndErasureColours) {
    answer_with("ab\b\n");
    EntryText text;
    shell_line_entry(text, 40, 10, 5);
    // Echo in status colour 7 (colour 8, black) on status colour 4 (colour 2,
    // blue); the erased cell blue on blue.
    EXPECT_EQ(platform::screen_foreground(4, 10), shell_colour(8));
    EXPECT_EQ(platform::screen_background(4, 10), shell_colour(2));
    EXPECT_EQ(platform::screen_foreground(4, 11), shell_colour(2));
    EXPECT_EQ(platform::screen_background(4, 11), shell_colour(2));
    EXPECT_TRUE(nothing_recorded()) << "the echo stays out of the transcript";
}

struct NumberCase {
    const char* name;
    std::string keys;
    int maximum;
    std::int32_t value;
};
void PrintTo(const NumberCase& c, std::ostream* os) { *os << c.name; }

class NumberEntry : public Entry, public ::testing::WithParamInterface<NumberCase> {};

TEST_P(NumberEntry, DigitsMakeTheValue) {
    const NumberCase& c = GetParam();
    answer_with(c.keys);
    std::int32_t value = -5;
    shell_number_entry(value, c.maximum, 20, 6);
    EXPECT_EQ(value, c.value);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, NumberEntry,
    ::testing::Values(NumberCase{"LetterBetweenDigitsIsSkipped", "1A2\n", 40, 12},
                      NumberCase{"BlanksAndSignsAreIgnoredKeys", " -3 4\n", 40, 34},
                      NumberCase{"BackspaceTakesBackADigit", "12\b3\n", 40, 13},
                      NumberCase{"MaximumEndsTheEntry", "12345\n", 3, 123},
                      NumberCase{"EnterAloneGivesZero", "\n", 40, 0},
                      NumberCase{"ManyDigitsStopAtTheLargestInteger", "99999999999\n", 40, 2147483647},
                      NumberCase{"FortyDigitsAtMostAreRead", std::string(39, '0') + "12\n", 100, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Entry, NumberEchoColours) {
    answer_with("1A\n");
    std::int32_t value = 0;
    shell_number_entry(value, 40, 20, 6);
    EXPECT_EQ(platform::screen_text(5, 20, 3), "1A ");
    // Status colour 1 (black) on status colour 8 (colour 0, light grey).
    EXPECT_EQ(platform::screen_foreground(5, 21), shell_colour(1));
    EXPECT_EQ(platform::screen_background(5, 21), shell_colour(0));
}

TEST_F(Entry, SilentModeReadsTheConsoleAndDrawsNothing) {
    shell_state().window.silent = true;
    answer_with("1A2\n");
    std::int32_t value = 0;
    shell_number_entry(value, 40, 20, 6);
    EXPECT_EQ(value, 12);
    EXPECT_EQ(platform::screen_text(5, 20, 4), "    ");
}

// A terminal window gets its keys through the window: the reader sets the
// last key to none (dropping a stale one), waits past a key code 0 and takes
// the next real key, leaving none behind.
TEST_F(Entry, WindowKeyEndsTheWait) {
    platform::WindowConfig c;
    c.columns = 71;
    c.rows = 14;
    ASSERT_TRUE(platform::open_window(c, platform::Backend::Terminal));
    ShellWindow& w = shell_state().window;
    w.last_key = 'z';
    std::thread window([&w] {
        while (w.last_key != kNoKey) std::this_thread::yield();
        shell_store_key(0);
        shell_store_key('q');
    });
    EXPECT_EQ(shell_get_key(), 'q');
    window.join();
    EXPECT_EQ(w.last_key, kNoKey);
}

struct NameCase {
    const char* name;
    std::string before;  // the name's first characters; blanks after them
    char fill;           // what fills the rest of the 256
    bool fits;
    std::string after;  // characters up to the NUL when it fits
};
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

class NameAppend : public ::testing::TestWithParam<NameCase> {};

TEST_P(NameAppend, CodeFollowsTheLastNonBlank) {
    const NameCase& c = GetParam();
    NameText name;
    name.fill(c.fill);
    std::memcpy(name.data(), c.before.data(), c.before.size());
    const NameText old = name;
    EXPECT_EQ(name_append_code(name, ".GEO"), c.fits);
    if (!c.fits) {
        EXPECT_EQ(name, old);
        return;
    }
    EXPECT_EQ(std::string(name.data(), c.after.size()), c.after);
    EXPECT_EQ(name[c.after.size()], '\0');
}

INSTANTIATE_TEST_SUITE_P(
    Names, NameAppend,
    ::testing::Values(NameCase{"ThreeLettersAndBlanks", "abc", ' ', true, "abc.GEO"},
                      NameCase{"InnerBlanksStay", "a b  c", ' ', true, "a b  c.GEO"},
                      NameCase{"NulPadded", "job", '\0', true, "job.GEO"}, NameCase{"AllBlank", "", ' ', true, ".GEO"},
                      NameCase{"JustFits", std::string(251, 'n'), ' ', true, std::string(251, 'n') + ".GEO"},
                      NameCase{"OneTooLong", std::string(252, 'n'), ' ', false, ""},
                      NameCase{"FullName", std::string(256, 'n'), ' ', false, ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace shell
