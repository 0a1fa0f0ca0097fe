/*
 * Checks the Unicode queries at three levels: single code points (category, lower case), canonical
 * composition of a UTF-8 string, and splitting into the units a reader sees as one character.
 * Bytes that are not UTF-8 and values above U+10FFFF must give a defined answer instead of
 * failing.
 */
#include "platform/foundation/text/Unicode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quindle::platform::unicode {
namespace {

TEST(Unicode, CategoriesOfSampleCharacters) {
  struct Case {
    char32_t c;
    Category want;
  };
  const Case cases[] = {
      {U'a', Category::Ll},      {U'Ä', Category::Lu},      {U'\u01C5', Category::Lt},  // Dž
      {U'\u02B0', Category::Lm}, {U'\u4E2D', Category::Lo}, {U'\u0301', Category::Mn}, {U'7', Category::Nd},
      {U'\u2167', Category::Nl}, {U'\u00BD', Category::No}, {U'-', Category::Pd},      {U'(', Category::Ps},
      {U'!', Category::Po},      {U'+', Category::Sm},      {U'€', Category::Sc},      {U' ', Category::Zs},
      {U'\u00A0', Category::Zs}, {U'\u2028', Category::Zl}, {U'\u2029', Category::Zp}, {U'\n', Category::Cc},
      {U'\u200B', Category::Cf}, {0x110000, Category::Cn},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<unsigned>(c.c));
    EXPECT_EQ(category(c.c), c.want);
  }
  // The combining acute is a mark, not a letter, although it is written as part of one.
  EXPECT_TRUE(isLetter(U'ß') && !isLetter(U'1') && !isLetter(U'\u0301'));
  EXPECT_TRUE(isMark(U'\u0301') && isNumber(U'\u00BD') && isPunctuation(U'\u00BF') && isSeparator(U'\u3000'));
}

TEST(Unicode, LowerCaseMapsOneToOne) {
  EXPECT_EQ(toLower(U'A'), U'a');
  EXPECT_EQ(toLower(U'Ä'), U'ä');
  EXPECT_EQ(toLower(U'\u0130'), U'i');  // İ: the simple mapping, not the two-character full one
  EXPECT_EQ(toLower(U'ß'), U'ß');
  // Beyond the last code point there is nothing to map, so the value comes back unchanged.
  EXPECT_EQ(toLower(0x110000), char32_t{0x110000});
}

TEST(Unicode, ComposedFormJoinsCanonicalEquivalents) {
  EXPECT_EQ(composed("a\xCC\x88"), "\xC3\xA4");  // a + combining diaeresis -> ä
  EXPECT_EQ(composed("\xC3\xA4"), "\xC3\xA4");
  EXPECT_EQ(composed("bad \xFF"), "bad \xFF");  // not UTF-8: left as it is
}

// The 16 bytes split as 3 + 8 + 2 + 1 + 2. The bad byte is a unit of its own, so the mark behind
// it must stand alone too.
TEST(Unicode, GraphemesKeepMarksAndSequencesTogether) {
  const std::string text =
      "e\xCC\x81"                         // e + combining acute
      "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA"  // regional indicators D E: one flag
      "\r\n"
      "\xFF"       // not UTF-8: alone
      "\xCC\x81";  // a mark after it joins nothing
  const std::vector<std::string_view> want = {"e\xCC\x81", "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA", "\r\n", "\xFF",
                                              "\xCC\x81"};
  EXPECT_EQ(graphemes(text), want);
  EXPECT_EQ(graphemeCount(text), 5u);
  // Empty text gives no units, not one empty unit.
  EXPECT_TRUE(graphemes("").empty());
}

}  // namespace
}  // namespace quindle::platform::unicode
