// Which hidden mode a start runs, from its environment: none without a variable, the first whose
// variables are complete, in the order history, pages, window, file, pictures.
#include "app/selftest/SelfTestMode.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace quindle::app {
namespace {

// Feeds chooseSelfTestMode a table of small environments and compares the mode it returns with the
// expected one, naming the row on a mismatch. The rows cover modes passed over because a variable
// is absent: a history variable without its root lets a complete pages mode win. They also cover
// folder variables that select nothing by themselves.
TEST(SelfTestMode, TheFirstCompleteModeInTheOrderWins) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> environment;
    SelfTestMode mode;
  };
  const Case cases[] = {
      {"nothing", {{"HOME", "/root"}}, SelfTestMode::none},
      {"only the folders", {{"TARNWICK_HISTORY_ROOT", "/h"}, {"TARNWICK_PAGES_ROOT", "/p"}}, SelfTestMode::none},
      {"history", {{"TARNWICK_HISTORYTEST", ""}, {"TARNWICK_HISTORY_ROOT", "/h"}}, SelfTestMode::history},
      {"history without its root: the next one",
       {{"TARNWICK_HISTORYTEST", "1"}, {"TARNWICK_PAGESTEST", "1"}, {"TARNWICK_PAGES_ROOT", "/p"}},
       SelfTestMode::pages},
      {"pages without its root: the next one",
       {{"TARNWICK_PAGESTEST", "1"}, {"TARNWICK_FILETEST", "/a.wav"}},
       SelfTestMode::file},
      {"window before file", {{"TARNWICK_WINDOWTEST", "1"}, {"TARNWICK_FILETEST", "/a.wav"}}, SelfTestMode::window},
      {"window counts when empty", {{"TARNWICK_WINDOWTEST", ""}}, SelfTestMode::window},
      {"a self-test before the pictures",
       {{"TARNWICK_SNAPSHOT", "/s"}, {"TARNWICK_FILETEST", "/a.wav"}},
       SelfTestMode::file},
      {"pictures", {{"TARNWICK_SNAPSHOT", "/s"}, {"TARNWICK_THEME", "x"}}, SelfTestMode::snapshot},
      {"no folder for the pictures, no file for the file test",
       {{"TARNWICK_SNAPSHOT", ""}, {"TARNWICK_FILETEST", ""}},
       SelfTestMode::none},
      {"the countdown folder alone", {{"TARNWICK_COUNTDOWN_DIR", "/c"}}, SelfTestMode::none},
  };
  for (const Case& c : cases) {
    // The lookup answers as getenv does: null for an absent variable, an empty string for one set
    // to nothing. The rows need that difference, because an empty TARNWICK_WINDOWTEST still
    // selects the window mode while an empty TARNWICK_FILETEST selects none.
    const SelfTestMode mode = chooseSelfTestMode([&c](const char* name) -> const char* {
      const auto it = c.environment.find(name);
      // The returned pointer stays valid during the call because the map lives in the table.
      return it == c.environment.end() ? nullptr : it->second.c_str();
    });
    EXPECT_EQ(mode, c.mode) << c.name;
  }
}

}  // namespace
}  // namespace quindle::app
