// What every window says in every shipped language speaks of this desktop: the application is started in each
// interface language on the test desktop, each area of the main window is visited with a click on its button
// (the settings among them), and everything shown is read through the accessibility bus as a screen reader
// reads it. No text may name the other system, its keys or its places.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "core/L10n.h"
#include "tests/app/AppDesktop.h"
#include "tests/app/AppProcess.h"
#include "tests/app/OtherSystemsWords.h"
#include "tests/app/windows/TestLanguage.h"
#include "tests/desktop/support/Accessibility.h"
#include "tests/desktop/support/Effect.h"
#include "tests/desktop/support/TestDesktop.h"
#include "tests/support/TempFolder.h"

namespace quindle::app {
namespace {

using namespace std::chrono_literals;
using testsupport::TestDesktop;

// Clicks the middle of the element named `name` once it shows on the screen, again until an element named
// `shown` shows (a click the busy application missed), within a minute. Only what shows counts: the areas not
// chosen hold their texts too, hidden, and looking into them would cost the busy application most of a look.
testsupport::Awaited visit(const TestDesktop& desktop, int pid, const std::string& name, const std::string& shown) {
  const auto click = [&] {
    const auto e = testsupport::shownElementNamed(desktop, pid, name);
    if (!e || e->width <= 0 || e->height <= 0) return false;
    testsupport::xdotool(desktop, {"mousemove", std::to_string(e->x + e->width / 2),
                                   std::to_string(e->y + e->height / 2), "click", "1"});
    testsupport::xdotool(desktop, {"mousemove", "9999", "9999"});
    return true;
  };
  const auto look = [&] {
    const bool there = testsupport::shownElementNamed(desktop, pid, shown).has_value();
    return testsupport::Look{there, there ? "" : "\"" + shown + "\" not showing"};
  };
  return testsupport::actUntil("\"" + shown + "\" after a click on \"" + name + "\"", click, look, 60s, 5s);
}

class DesktopWords : public ::testing::TestWithParam<std::string> {};

TEST_P(DesktopWords, NoWindowNamesTheOtherSystem) {
  QUINDLE_TEST_DESKTOP_OR_SKIP(screen);
  const testsupport::TestLanguage language = testsupport::testLanguage(GetParam());
  if (language.code != "de") ASSERT_TRUE(language.table) << "no table for " << language.code;

  testing::TempFolder folder{"desktop_words_test"};
  testsupport::AppHome home(folder.path());
  home.writeDefaults(language.defaults("{}"));
  auto extra = testsupport::onDesktop(screen);
  extra["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1";
  const std::size_t started = home.count("main window shown");
  auto app = home.start({}, extra);
  ASSERT_TRUE(home.waitFor("main window shown", started + 1)) << home.tail();
  const int pid = app.pid();

  struct Visit {
    const char* area;   // the area's button, by its German name
    const char* shows;  // a text only that area shows
  };
  const Visit visits[] = {{"Diktieren", "Diktieren"},
                          {"Datei umwandeln", "Datei umwandeln"},
                          {"Seiten", "Ordner öffnen"},
                          {"Verlauf", "Alles, was umgewandelt wurde"},
                          {"Einstellungen", "Sprache der App"}};
  std::size_t texts = 0;
  for (const Visit& v : visits) {
    SCOPED_TRACE(v.area);
    ASSERT_TRUE(visit(screen, pid, language.t(v.area), language.t(v.shows))) << "no area " << language.t(v.area);
    const auto shown = testsupport::settledTexts(screen, pid);
    texts += shown.size();
    for (const std::string& text : shown) {
      EXPECT_FALSE(std::regex_search(text, testsupport::otherSystemsWords())) << "«" << text << "»";
    }
  }
  EXPECT_GT(texts, 30u) << "the bus showed the windows' texts";
}

std::vector<std::string> shippedLanguages() {
  std::vector<std::string> codes;
  for (const auto& language : core::L10n::languages()) codes.push_back(language.code);
  return codes;
}

INSTANTIATE_TEST_SUITE_P(Shipped, DesktopWords, ::testing::ValuesIn(shippedLanguages()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           std::string name = info.param;
                           for (char& c : name) {
                             if (c == '-') c = '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace quindle::app
