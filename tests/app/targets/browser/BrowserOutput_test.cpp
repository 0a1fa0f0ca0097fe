/*
 * Checks how text printed by a browser query is turned into tabs and references. Fields are
 * separated by the byte 1F and list entries by newlines; a reference is two whole numbers joined
 * by a bar. Malformed text must give no value, or a skipped line in a list, and never a partial
 * result.
 */
#include "app/targets/browser/BrowserOutput.h"

#include "core/L10n.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace Browsers = quindle::app::Browsers;

// Parts after the reference are joined with spaces, so a, b and an empty last part give "a b "
// with its trailing space. An empty title is accepted, an empty reference is not.
TEST(BrowserOutput, CurrentJoinsTitlePartsAndCutsToSeventyCharacters) {
  const std::string eighty(80, 't');
  struct Case {
    const char* name;
    std::string output;
    std::optional<Browsers::Found> want;
  };
  const Case cases[] = {
      {"ref and title", "12|7\x1FNews", Browsers::Found{"12|7", "News"}},
      {"separator inside the title",
       "12|7\x1F"
       "a\x1F"
       "b\x1F",
       Browsers::Found{"12|7", "a b "}},
      {"empty title", "12|3\x1F", Browsers::Found{"12|3", ""}},
      {"long title", "1|1\x1F" + eighty, Browsers::Found{"1|1", std::string(70, 't')}},
      {"one part", "12|7", std::nullopt},
      {"empty ref", "\x1FTitle", std::nullopt},
      {"nothing", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Browsers::sep(c.output), c.want);
  }
}

TEST(BrowserOutput, ListSkipsShortLinesAndNamesEmptyTitles) {
  const std::string output =
      "5\x1F"
      "5|11\x1F"
      "0\x1FMail\n"
      "5\x1F"
      "5|12\x1F"
      "1\x1F\n"  // empty title
      "\n"
      "6\x1F"
      "6|1\x1F"
      "1\n"  // three parts: skipped
      "\x1F"
      "7|1\x1F"
      "1\x1FNo window\n"
      "8\x1F"
      "8|2\x1F"
      "1\x1F"
      "a\x1F"
      "b";
  // The line with an empty first field is dropped too, although it has four fields.
  const std::vector<Browsers::Tab> want = {
      {"5", "5|11", "Mail", false},
      {"5", "5|12", quindle::core::T(quindle::core::LS("Neuer Tab")), true},
      {"8", "8|2", "a b", true},
  };
  EXPECT_EQ(Browsers::parseList(output), want);
}

TEST(BrowserOutput, ReferencesAreTwoWholeNumbers) {
  using Parts = std::optional<std::pair<std::string, std::string>>;
  struct Case {
    const char* ref;
    Parts want;
  };
  // Empty pieces between bars are ignored, so |12||7| still gives 12 and 7. A sign is kept but
  // needs a digit after it.
  const Case cases[] = {
      {"12|7", Parts({"12", "7"})},
      {"-1|+2", Parts({"-1", "+2"})},
      {"|12||7|", Parts({"12", "7"})},
      {"1", std::nullopt},
      {"1|2|3", std::nullopt},
      {"a|2", std::nullopt},
      {"1|2x", std::nullopt},
      {"1|-", std::nullopt},
      {"", std::nullopt},
      {"1|\" & (do shell script \"id\") & \"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ref);
    EXPECT_EQ(Browsers::referenceParts(c.ref), c.want);
  }
}
