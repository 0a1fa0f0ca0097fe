// The real application's main window on the test desktop, in German and English, light and dark, as a user
// goes through it: every area at one window height (the window does not jump from one to the next), the
// history of twelve entries with one scroll bar, not the list's and the window's side by side, and the
// small bar's control that says what a click does and does it: "zeigen" brings the field up, "ausblenden"
// takes it down. The settings name the folders the pages go to by their real path. A picture of each area
// is kept in build/<folder>/pictures.
#include <gtest/gtest.h>
#include <QImage>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "app/model/History.h"
#include "tests/app/AppDesktop.h"
#include "tests/app/AppProcess.h"
#include "tests/app/WindowGrab.h"
#include "tests/app/windows/AccessibleWalk.h"
#include "tests/app/windows/TestLanguage.h"
#include "tests/desktop/support/Accessibility.h"
#include "tests/desktop/support/Effect.h"
#include "tests/desktop/support/PortalFake.h"
#include "tests/desktop/support/TestDesktop.h"
#include "tests/support/TempFolder.h"

namespace quindle::app {
namespace {

namespace fs = std::filesystem;
using testsupport::Look;
using testsupport::TestDesktop;
using testsupport::WalkedElement;

// Twelve dictations: more than the history shows at once.
std::string twelveEntries() {
  std::vector<History::Entry> entries;
  for (int i = 0; i < 12; ++i) {
    entries.push_back(History::Entry::make("Diktat Nummer " + std::to_string(i + 1) + " im Verlauf",
                                           History::Kind::dictation, std::nullopt, std::nullopt));
  }
  return encodeHistory(entries);
}

// The main window's frame as the bus gives it, and what shows in it.
struct Shown {
  std::optional<WalkedElement> frame;
  std::vector<WalkedElement> all;
};
Shown walkMain(const TestDesktop& desktop, int pid) {
  Shown shown;
  shown.all = testsupport::walkApplication(desktop, pid);
  for (const WalkedElement& e : shown.all) {
    if (e.role == "frame" && e.showing && e.name == "Quindle") {
      shown.frame = e;
      break;
    }
  }
  return shown;
}

const WalkedElement* showing(const std::vector<WalkedElement>& all, const std::string& role, const std::string& name) {
  for (const WalkedElement& e : all) {
    if (e.showing && (role.empty() || e.role == role) && (name.empty() || e.name == name)) return &e;
  }
  return nullptr;
}

// The small field as the bus hears it: a notification named "Kleine Leiste · <shape>".
bool fieldUp(const std::vector<WalkedElement>& all, const testsupport::TestLanguage& lang) {
  for (const WalkedElement& e : all) {
    if (e.showing && e.role == "notification" && e.name.starts_with(lang.t("Kleine Leiste"))) return true;
  }
  return false;
}

class AreasAtOneHeight : public ::testing::TestWithParam<std::tuple<std::string, bool>> {};

TEST_P(AreasAtOneHeight, EveryAreaKeepsTheHeightTheHistoryScrollsOnceAndTheBarControlSaysWhatItDoes) {
  QUINDLE_TEST_DESKTOP_OR_SKIP(desktop);
  const testsupport::TestLanguage lang = testsupport::testLanguage(std::get<0>(GetParam()));
  const bool dark = std::get<1>(GetParam());
  ASSERT_TRUE(lang.code == "de" || lang.table) << "no table for " << lang.code;
  const std::string run = lang.code + (dark ? "_dark" : "_light");
  std::string why;
  auto portal =
      testsupport::PortalFake::start(desktop, dark ? R"({"color_scheme": 1})" : R"({"color_scheme": 2})", why);
  ASSERT_TRUE(portal) << why;
  testing::TempFolder folder{"areas_one_height_" + run};
  testsupport::AppHome home{folder.path()};
  home.writeDefaults(lang.defaults(R"({"mainTab": 0})"));
  fs::create_directories(folder.path() / "data" / "Tarnwick");
  std::ofstream(folder.path() / "data" / "Tarnwick" / "history.json") << twelveEntries();
  auto extra = testsupport::onDesktop(desktop);
  extra["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1";
  auto app = home.start({}, extra);
  ASSERT_TRUE(home.waitFor("main window shown")) << home.tail();
  const int pid = app.pid();
  std::vector<std::string> windows;
  ASSERT_TRUE(testsupport::waitForEffect("one main window", [&] {
    windows = testsupport::mainWindows(desktop, pid);
    return Look{windows.size() == 1, std::to_string(windows.size()) + " windows"};
  }));

  // Each area, shown by its button, with what only it shows; the window's height in each.
  struct Area {
    const char* button;
    const char* file;
    std::string role;
    std::string name;  // what shows once the area is there
  };
  // No model is there to load: the dictation area offers to try again.
  const Area areas[] = {{"Diktieren", "dictation", "push button", lang.t("Erneut versuchen")},
                        {"Datei umwandeln", "file", "", ""},
                        {"Seiten", "pages", "", ""},
                        {"Verlauf", "history", "push button", lang.t("Alle exportieren")},
                        {"Einstellungen", "settings", "", lang.t("Sprache der App")}};
  std::map<std::string, int> heights;
  for (const Area& area : areas) {
    SCOPED_TRACE(area.button);
    ASSERT_TRUE(testsupport::doAccessibleAction(desktop, pid, lang.t(area.button), "page tab")) << home.tail();
    Shown shown;
    ASSERT_TRUE(testsupport::waitForEffect("the area " + lang.t(area.button) + " shown in the window", [&] {
      shown = walkMain(desktop, pid);
      const bool there = area.name.empty() || showing(shown.all, area.role, area.name) != nullptr;
      return Look{shown.frame && there, shown.frame ? "the area's " + area.name + " not showing" : "no main window"};
    })) << testsupport::describe(shown.all);
    heights[area.file] = shown.frame->height;
    testsupport::keepPicture(testsupport::grabWindow(desktop, windows.front()),
                             "areas_" + run + "_" + area.file + ".png");

    if (std::string(area.file) == "settings") {
      // The folders the pages go to, named by their real path in every language (their names on disk are
      // German, and stay so).
      const std::string pages = (folder.path() / "home" / "Tarnwick" / "Diktate").string();
      const bool named = std::any_of(shown.all.begin(), shown.all.end(),
                                     [&](const WalkedElement& e) { return e.name.find(pages) != std::string::npos; });
      EXPECT_TRUE(named) << "no text names the pages' folder " << pages;
    }
    if (std::string(area.file) == "history") {
      // The list scrolls its twelve entries; the window around it has nothing to scroll.
      std::vector<std::string> bars;
      for (const WalkedElement& e : shown.all) {
        if (e.showing && e.role == "scroll bar") bars.push_back(e.path);
      }
      EXPECT_EQ(bars.size(), 1u) << "scroll bars showing: " << ::testing::PrintToString(bars);
    }
  }
  for (const auto& [area, height] : heights) {
    EXPECT_EQ(height, heights.at("dictation")) << area << " changes the window's height";
  }

  // The small bar's control: its label says what a click does, and a click does it.
  struct Click {
    const char* label;
    const char* after;
    bool up;
  };
  for (const Click& click : {Click{"Kleine Leiste zeigen", "Kleine Leiste ausblenden", true},
                             Click{"Kleine Leiste ausblenden", "Kleine Leiste zeigen", false}}) {
    SCOPED_TRACE(click.label);
    ASSERT_TRUE(testsupport::doAccessibleAction(desktop, pid, lang.t(click.label), "push button")) << home.tail();
    Shown shown;
    EXPECT_TRUE(testsupport::waitForEffect(
        std::string(click.up ? "the field up" : "the field down") + " and the control named «" + lang.t(click.after) +
            "»",
        [&] {
          shown = walkMain(desktop, pid);
          const bool named = showing(shown.all, "push button", lang.t(click.after)) != nullptr;
          const bool up = fieldUp(shown.all, lang);
          return Look{named && up == click.up, std::string(up ? "the field up" : "the field down") +
                                                   (named ? "" : ", the control named otherwise")};
        }))
        << testsupport::describe(shown.all) << home.tail();
    testsupport::keepPicture(testsupport::grabWindow(desktop, windows.front()),
                             "areas_" + run + "_bar_" + (click.up ? "shown" : "hidden") + ".png");
  }
  EXPECT_TRUE(app.isRunning());
  app.signal(SIGTERM);
  (void)testsupport::waitForExit(app);
}

INSTANTIATE_TEST_SUITE_P(LanguagesAndSchemes, AreasAtOneHeight,
                         ::testing::Combine(::testing::ValuesIn(testsupport::kTestLanguages), ::testing::Bool()),
                         [](const auto& info) {
                           return std::get<0>(info.param) + (std::get<1>(info.param) ? "_dark" : "_light");
                         });

}  // namespace
}  // namespace quindle::app
