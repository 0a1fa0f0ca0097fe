// The application as an English-speaking user meets it: started under LANGUAGE=en on the test desktop, each
// area of the main window visited with a click on its button, and the settings' tabs; everything it shows
// is read through the accessibility bus as a screen reader reads it, and no German word may be among it.
// A German word is one the German interface texts use and the English ones never do (from the shipped
// tables), or any word with an umlaut or ß.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "core/L10n.h"
#include "core/TranslationTable.h"
#include "platform/foundation/bundle/Bundle.h"
#include "tests/app/AppDesktop.h"
#include "tests/app/AppProcess.h"
#include "tests/desktop/support/Accessibility.h"
#include "tests/desktop/support/TestDesktop.h"
#include "tests/support/TempFolder.h"

namespace quindle::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::TestDesktop;

// The words of a text: runs of letters (ASCII, or any character of a multi-byte UTF-8 sequence).
std::vector<std::string> wordsOf(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u >= 0x80) {
      word += c;
    } else if (!word.empty()) {
      words.push_back(std::move(word));
      word.clear();
    }
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Words of four or more letters in the German interface texts that no English text uses.
std::set<std::string> germanOnlyWords() {
  const auto resources = platform::bundle::resourcesDir();
  std::ifstream in(*resources / "l10n" / "en.json");
  const auto table =
      core::TranslationTable::parse(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
  std::set<std::string> german;
  std::set<std::string> english;
  for (const auto& [key, translation] : table.entries()) {
    for (const auto& w : wordsOf(key)) {
      if (w.size() >= 4) german.insert(lower(w));
    }
    for (const auto& w : wordsOf(translation)) english.insert(lower(w));
  }
  for (const auto& w : english) german.erase(w);
  return german;
}

// The German words in `text`, as the failure shows them.
std::string germanIn(const std::string& text, const std::set<std::string>& germanOnly) {
  std::string found;
  for (const auto& w : wordsOf(text)) {
    const bool umlaut = w.find("ä") != std::string::npos || w.find("ö") != std::string::npos ||
                        w.find("ü") != std::string::npos || w.find("Ä") != std::string::npos ||
                        w.find("Ö") != std::string::npos || w.find("Ü") != std::string::npos ||
                        w.find("ß") != std::string::npos;
    if (umlaut || germanOnly.contains(lower(w))) found += (found.empty() ? "" : ", ") + w;
  }
  return found;
}

// Waits for the element named `name` to lie on the screen, and clicks its middle.
bool clickOn(const TestDesktop& desktop, int pid, const std::string& name) {
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < until) {
    const auto e = testsupport::elementNamed(desktop, pid, name);
    if (e && e->width > 0 && e->height > 0) {
      return testsupport::xdotool(desktop, {"mousemove", std::to_string(e->x + e->width / 2),
                                            std::to_string(e->y + e->height / 2), "click", "1"}) &&
             testsupport::xdotool(desktop, {"mousemove", "9999", "9999"});
    }
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

TEST(EnglishWindows, NoAreaShowsAGermanWord) {
  QUINDLE_TEST_DESKTOP_OR_SKIP(screen);
  const TestDesktop* desktop = &screen;
  const std::set<std::string> germanOnly = germanOnlyWords();
  ASSERT_TRUE(germanOnly.contains("einträge") && germanOnly.contains("exportieren"));

  testing::TempFolder folder{"english_windows_test"};
  testsupport::AppHome home(folder.path());
  home.writeDefaults("{}");
  auto extra = testsupport::onDesktop(*desktop);
  extra["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1";
  extra["LANGUAGE"] = "en";
  const std::size_t shown = home.count("main window shown");
  auto app = home.start({}, extra);
  ASSERT_TRUE(home.waitFor("main window shown", shown + 1)) << home.tail();
  const int pid = app.pid();

  struct Visit {
    const char* click;  // the area button a user clicks, by its English name
    const char* shows;  // a text only that area shows, proving it is the one on screen
  };
  const Visit visits[] = {{nullptr, "Try again"},
                          {"Convert a file", "Choose a file …"},
                          {"Pages", "Open folder"},
                          {"History", "Everything that was converted"},
                          {"Settings", "App language"}};
  std::size_t texts = 0;
  for (const Visit& v : visits) {
    SCOPED_TRACE(v.click != nullptr ? v.click : "Dictate");
    if (v.click != nullptr) ASSERT_TRUE(clickOn(*desktop, pid, v.click)) << "no element named " << v.click;
    // The click is answered when the application gets to it: first the area's own text, then the rest settles.
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (!testsupport::elementNamed(*desktop, pid, v.shows) && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(100ms);
    }
    const auto shownTexts = testsupport::settledTexts(*desktop, pid);
    EXPECT_GT(shownTexts.size(), 3u);
    EXPECT_NE(std::find(shownTexts.begin(), shownTexts.end(), v.shows), shownTexts.end()) << "not shown: " << v.shows;
    texts += shownTexts.size();
    for (const std::string& text : shownTexts) {
      // The interface languages are offered by their own names ("Deutsch", "Français"), as a user looks for
      // theirs.
      const auto& offered = core::L10n::languages();
      if (std::any_of(offered.begin(), offered.end(), [&](const auto& l) { return l.name == text; })) continue;
      const std::string german = germanIn(text, germanOnly);
      EXPECT_TRUE(german.empty()) << "\"" << text << "\" shows " << german;
    }
  }
  EXPECT_GT(texts, 30u);
  // Quit as a user does, through the window's Ctrl+Q; the child is reaped (and killed if still there).
  const auto windows = testsupport::mainWindows(*desktop, pid);
  if (windows.size() == 1) {
    testsupport::xdotool(*desktop, {"windowactivate", "--sync", windows.front()});
    testsupport::runOn(*desktop, {"xdotool", "key", "ctrl+q"});
  }
}

}  // namespace
}  // namespace quindle::app
