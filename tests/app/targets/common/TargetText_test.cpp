/*
 * Cutting, trimming and flattening of text for titles, checked on raw UTF-8 bytes so that the
 * expected results are exact.
 */
#include "app/targets/common/TargetText.h"

#include <gtest/gtest.h>

#include <string>

namespace TargetText = quindle::app::TargetText;

TEST(TargetText, PrefixCountsUserPerceivedCharacters) {
  // Three emoji held together by two zero width joiners: 18 bytes and five code points, yet one
  // character to the reader.
  const std::string family =
      "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";  // 👨‍👩‍👧
  const std::string flag = "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA";                     // 🇩🇪
  const std::string eCombining = "e\xCC\x81";                                      // e + ◌́
  struct Case {
    const char* name;
    std::string text;
    std::size_t count;
    std::string want;
  };
  const Case cases[] = {
      {"shorter than the cut", "abc", 40, "abc"},
      {"exactly the cut", "abcd", 4, "abcd"},
      {"ascii cut", "abcdef", 4, "abcd"},
      {"zero", "abc", 0, ""},
      {"emoji sequence counts once", "ab" + family + "cd", 3, "ab" + family},
      {"flag is not split", flag + flag + "x", 1, flag},
      {"combining mark stays with its letter", "Caf" + eCombining + "s", 4, "Caf" + eCombining},
      {"cut before a mark never strands it", eCombining + eCombining, 1, eCombining},
  };
  // For example, a count of 3 on "ab" + family + "cd" keeps a, b and the whole family, 20 bytes in
  // all.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TargetText::prefix(c.text, c.count), c.want);
  }
}

TEST(TargetText, TrimmingAndOneLineTitles) {
  EXPECT_EQ(TargetText::trimmed(" \t\n\xC2\xA0 Projekt X \xE2\x80\xA8\r\n"), "Projekt X");
  // Only spaces go: the newline ends the trimming at the back and stays.
  EXPECT_EQ(TargetText::trimmedSpaces("  Projekt X\n  "), "Projekt X\n");
  EXPECT_EQ(TargetText::trimmed(""), "");
  // Tab, newline, 0x1F, ESC and U+0085 each become one space. The literal is split because a
  // following d or e would be read as another hex digit of the escape.
  EXPECT_EQ(TargetText::oneLine("a\tb\nc\x1F"
                                "d\x1B[31m\xC2\x85"
                                "e"),
            "a b c d [31m e");
  EXPECT_EQ(TargetText::oneLine("Gr\xFC\xDF"
                                "e"),
            "Gr\xEF\xBF\xBD\xEF\xBF\xBD"
            "e")
      << "ill-formed bytes replaced";
}
