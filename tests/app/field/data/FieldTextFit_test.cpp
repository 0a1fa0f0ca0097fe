#include "app/field/data/FieldTextFit.h"

#include <gtest/gtest.h>

#include <string>

namespace quindle::app {
namespace {

// 10 pt: every character 5.5 wide, lines 12 high.
const FixedWidthMeasurer kMeasurer;
const PaintedFont kFont{10, PaintedFontWeight::regular, PaintedFontDesign::standard, false};

TEST(FieldTextFit, TruncationKeepsEndsOrStart) {
  struct Case {
    const char* text;
    double width;
    FieldTruncation mode;
    const char* want;
  };
  const Case cases[] = {
      {"abcdefghij", 55, FieldTruncation::middle, "abcdefghij"},  // fits exactly
      {"abcdefghij", 54, FieldTruncation::middle, "abcd…ghij"},
      {"abcdefghij", 54, FieldTruncation::tail, "abcdefgh…"},
      {"äöüßéèêëîï", 33, FieldTruncation::middle, "äöü…îï"},  // whole characters, never half a letter
      {"abcdefghij", 5.5, FieldTruncation::middle, "…"},
      {"abcdefghij", 0, FieldTruncation::tail, "…"},
      {"", 0, FieldTruncation::tail, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " in " + std::to_string(c.width));
    EXPECT_EQ(truncateText(c.text, kFont, c.width, c.mode, kMeasurer), c.want);
  }
}

TEST(FieldTextFit, WrapsShrinksThenShortens) {
  // Two lines of 11 characters: the text wraps at its space.
  auto f = fitText("hello world again", kFont, {66, 2, 1, FieldTruncation::tail}, kMeasurer);
  EXPECT_EQ(f.lines, (std::vector<std::string>{"hello world", "again"}));
  EXPECT_EQ(f.height, 24);
  EXPECT_FALSE(f.truncated);
  // One line, allowed to shrink to 0.8: 12 characters at 10 pt are 66 wide, need 0.833.
  f = fitText("twelve chars", kFont, {55, 1, 0.8, FieldTruncation::tail}, kMeasurer);
  EXPECT_EQ(f.lines, std::vector<std::string>{"twelve chars"});
  EXPECT_NEAR(f.scale, 55.0 / 66, 0.006);
  EXPECT_LE(f.width, 55);
  EXPECT_FALSE(f.truncated);
  // Too long even at the smallest scale: shortened at that scale.
  f = fitText("a rather long line", kFont, {44, 1, 0.8, FieldTruncation::tail}, kMeasurer);
  EXPECT_EQ(f.scale, 0.8);
  EXPECT_TRUE(f.truncated);
  EXPECT_LE(f.width, 44);
  EXPECT_TRUE(f.lines[0].ends_with("…"));
  // Too many lines: the last shown line takes the rest, shortened.
  f = fitText("one two three four five", kFont, {22, 2, 1, FieldTruncation::tail}, kMeasurer);
  ASSERT_EQ(f.lines.size(), 2u);
  EXPECT_EQ(f.lines[0], "one");
  EXPECT_EQ(f.lines[1], "two…");
  // A word longer than a line is broken between characters.
  f = fitText("abcdefghijkl", kFont, {33, 3, 1, FieldTruncation::tail}, kMeasurer);
  EXPECT_EQ(f.lines, (std::vector<std::string>{"abcdef", "ghijkl"}));
}

}  // namespace
}  // namespace quindle::app
