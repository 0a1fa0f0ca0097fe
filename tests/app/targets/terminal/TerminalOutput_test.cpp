/*
 * Feeds literal strings to the two parsers of terminal output and compares the id and name pairs
 * they return, so no terminal has to run. parseCurrent reads a single record split at a bar and
 * yields nullopt when it has no usable id, while parseList reads one record per line split at the
 * byte 0x1F and drops the lines it can't use.
 */
#include "app/targets/terminal/TerminalOutput.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace Terminals = quindle::app::Terminals;
using Terminals::Found;

TEST(TerminalOutput, CurrentIsIdBeforeTheFirstBarAndANameOfFortyCharacters) {
  const std::string fifty(50, 'w');
  struct Case {
    const char* name;
    std::string output;
    std::optional<Found> want;
  };
  // The id must not be empty but the name may be: "/dev/pts/3|" still gives a result, "|name"
  // gives none.
  const Case cases[] = {
      {"tty and name", "/dev/pts/3|bash · Tab 1", Found{"/dev/pts/3", "bash · Tab 1"}},
      {"name of 50 cut to 40", "/dev/pts/3|" + fifty, Found{"/dev/pts/3", std::string(40, 'w')}},
      {"bars in the name stay", "/dev/pts/3|a|b", Found{"/dev/pts/3", "a|b"}},
      {"empty name", "/dev/pts/3|", Found{"/dev/pts/3", ""}},
      {"no output", "", std::nullopt},
      {"no bar", "/dev/pts/3", std::nullopt},
      {"empty id", "|name", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Terminals::parseCurrent(c.output), c.want);
  }
}

TEST(TerminalOutput, ListKeepsGoodLinesInOrderWithNamesOfSixtyCharacters) {
  const std::string fifty(50, 'w');
  // The limit counts characters, not bytes: the middle dot takes two bytes in UTF-8, so a limit of
  // 60 bytes would keep one digit less of "12345". Some literals are broken up after a \x escape
  // because a following b or c would be read as another hex digit.
  const std::string output = "/dev/pts/1\x1F" + fifty + " · Tab 1\n" +      // 58 characters: kept whole
                             "\n" +                                         // empty line
                             "no separator here\n" +                        // skipped
                             "\x1Fno id\n" +                                // skipped
                             "/dev/pts/2\x1F" + fifty + " · Tab 12345\n" +  // 62: cut to 60
                             "/dev/pts/3\x1F"
                             "a\x1F"
                             "b\n" +  // split at the first separator only
                             "/dev/pts/4\x1Ftitle\twith\x1B"
                             "controls";
  // A second separator, a tab and an escape byte inside a name each come back as a space.
  const std::vector<Found> want = {
      {"/dev/pts/1", fifty + " · Tab 1"},
      {"/dev/pts/2", fifty + " · Tab 123"},
      {"/dev/pts/3", "a b"},
      {"/dev/pts/4", "title with controls"},
  };
  EXPECT_EQ(Terminals::parseList(output), want);
  EXPECT_TRUE(Terminals::parseList("").empty());
}
