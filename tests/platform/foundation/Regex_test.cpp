/*
 * Compiles patterns and compares the list that captures() returns, one string per match for the
 * chosen group. The cases cover anchors, case folding, letters beyond ASCII and groups without
 * text; a pattern that does not compile must throw.
 */
#include "platform/foundation/regex/Regex.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using quindle::platform::regex::Regex;
using quindle::platform::regex::RegexError;

// By default ^ matches at the start of the text alone, so Bernd on the second line is found only
// with Anchors::lines.
TEST(Regex, LineAnchorsMatchAtEveryLineStart) {
  const std::string text = "Anna, freut mich\nBernd, freut mich";
  const Regex whole("^([A-Z][a-z]+), freut mich", Regex::Case::sensitive);
  const Regex lines("^([A-Z][a-z]+), freut mich", Regex::Case::sensitive, Regex::Anchors::lines);
  EXPECT_EQ(whole.captures(text, 1), (std::vector<std::string>{"Anna"}));
  EXPECT_EQ(lines.captures(text, 1), (std::vector<std::string>{"Anna", "Bernd"}));
}

TEST(Regex, Captures) {
  struct Case {
    const char* name;
    const char* pattern;
    const char* text;
    int group;
    std::vector<std::string> want;
  };
  // A group that is unused or does not exist gives an empty string per match, not a shorter list.
  // In "äbin X" there is no boundary before the b, because ä counts as a letter.
  const Case cases[] = {
      {"scoped case folding",
       R"((?i:\bich bin )([A-ZÄÖÜ][a-zäöüß]{2,}))",
       "ICH BIN Özge, ich bin Max, ich bin tom",
       1,
       {"Özge", "Max"}},
      {"word boundaries know letters beyond ASCII", R"(\bbin (\w+))", "äbin X, ä bin Ü", 1, {"Ü"}},
      {"the whole match", "b+", "abbcb", 0, {"bb", "b"}},
      {"a group that took no part", "a(x)?", "aa", 1, {"", ""}},
      {"a group the pattern lacks", "a", "aa", 3, {"", ""}},
      {"no match", "z", "abc", 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Regex(c.pattern, Regex::Case::sensitive).captures(c.text, c.group), c.want);
  }
}

TEST(Regex, ABadPatternNamesItself) {
  try {
    Regex("(unclosed", Regex::Case::sensitive, Regex::Anchors::lines);
    ADD_FAILURE() << "compiled";
  } catch (const RegexError& e) {
    EXPECT_NE(std::string(e.what()).find("(unclosed"), std::string::npos) << e.what();
  }
}

}  // namespace
