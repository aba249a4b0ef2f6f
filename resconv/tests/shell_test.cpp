// Tests of the result translator's window text: the colour table, the
// default text colour of colour 0 until another colour has been used, and
// text that would pass the window's 50th column.
#include <gtest/gtest.h>

#include "platform/platform.h"
#include "resconv/shell.h"

namespace {

TEST(ResconvWindow, StatusColoursAndTheFiftyColumnEdge) {
    platform::WindowConfig config;
    config.columns = resconv::kWindowColumns;
    config.rows = resconv::kWindowRows;
    ASSERT_TRUE(platform::open_window(config, platform::Backend::Memory));
    // Colour 0 before any other colour: the default text colour.
    resconv::rshell_write_text("resconv Translator version 2.95", 2, 2, 0);
    EXPECT_EQ(platform::screen_text(1, 1, 31), "resconv Translator version 2.95");
    EXPECT_EQ(platform::screen_foreground(1, 1), platform::kBlack);
    resconv::rshell_write_line("Translation completed", 3, 2, 8);
    EXPECT_EQ(platform::screen_foreground(2, 1), (platform::Rgb{255, 255, 0}));
    // After another colour, colour 0 is the table's light grey.
    resconv::rshell_write_text("x", 4, 2, 0);
    EXPECT_EQ(platform::screen_foreground(3, 1), (platform::Rgb{192, 192, 192}));
    // Text is cut at the window's right edge and rows outside it are ignored.
    resconv::rshell_write_text("abcdef", 5, 48, 1);
    EXPECT_EQ(platform::screen_text(4, 47, 3), "abc");
    resconv::rshell_write_text("never", 13, 1, 1);
    platform::close_window();
}

TEST(ResconvWindow, ColourTable) {
    const platform::Rgb want[11] = {{192, 192, 192}, {0, 200, 0},     {0, 0, 255},   {255, 0, 0},
                                    {255, 255, 255}, {0, 255, 255},   {255, 0, 128}, {128, 128, 0},
                                    {255, 255, 0},   {128, 128, 128}, {255, 0, 255}};
    for (int i = 0; i < 11; ++i) EXPECT_EQ(resconv::rshell_colour(i), want[i]) << i;
    EXPECT_EQ(resconv::rshell_colour(11), platform::kBlack);
}

}  // namespace
