// The tray's menu as a user meets it, in the real application on the test desktop: opened with a right click
// on the icon, it is read through the accessibility bus as a screen reader reads it (every entry's name and
// its key, in the interface's language) and measured by its pixels as the X server shows it (every entry's
// text against its background, within the entry's bounds, held to 4.5:1). It is drawn in the desktop's
// scheme and follows a change of it while it is open: an English desktop that starts dark turns light, a
// German one that starts light turns dark. The pictures are kept in build/test/pictures.
#include <gtest/gtest.h>
#include <QImage>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/tray/StatusMenu.h"
#include "tests/app/AppDesktop.h"
#include "tests/app/AppProcess.h"
#include "tests/app/TextContrast.h"
#include "tests/app/WindowGrab.h"
#include "tests/app/tray/TrayDesktop.h"
#include "tests/desktop/support/Accessibility.h"
#include "tests/desktop/support/Effect.h"
#include "tests/desktop/support/PortalFake.h"
#include "tests/support/InterfaceLanguage.h"
#include "tests/support/TempFolder.h"

namespace quindle::app {
namespace {

using namespace std::chrono_literals;
using testsupport::Box;
using testsupport::Look;
using testsupport::TestDesktop;
using testsupport::WalkedElement;

// The expected entries are made by the menu's own model in English, the language of the first case.
[[maybe_unused]] const bool kEnglish = testsupport::interfaceLanguage("en");

// An entry as the bus names it: its title, and the key the menu shows beside it after a tab.
struct HeardEntry {
  std::string title;
  std::string key;
  Box box;  // on the screen
};

std::vector<HeardEntry> entriesOf(const std::vector<WalkedElement>& menu) {
  std::vector<HeardEntry> out;
  for (const WalkedElement& e : menu) {
    if (e.depth != 1 || e.role == "separator") continue;
    const auto tab = e.name.find('\t');
    out.push_back({e.name.substr(0, tab),
                   tab == std::string::npos ? std::string() : e.name.substr(tab + 1),
                   {e.x, e.y, e.width, e.height}});
  }
  return out;
}

// The colour of most of the picture: the menu's background.
QRgb backgroundOf(const QImage& image) {
  std::map<QRgb, long> counts;
  for (int y = 0; y < image.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < image.width(); ++x) ++counts[line[x] | 0xFF000000u];
  }
  QRgb most = 0;
  long best = -1;
  for (const auto& [colour, n] : counts) {
    if (n > best) most = colour, best = n;
  }
  return most;
}

bool isDark(QRgb colour) { return testing_contrast::luminance(colour) < 0.2; }

std::string hex(QRgb colour) {
  char text[16];
  std::snprintf(text, sizeof text, "#%06x", colour & 0xFFFFFFu);
  return text;
}

// Every entry's text measured within the entry's bounds on the menu's picture.
void expectLegible(const QImage& image, const Box& menu, const std::vector<HeardEntry>& entries,
                   const std::string& where) {
  for (const HeardEntry& entry : entries) {
    const QRect box(entry.box.x - menu.x, entry.box.y - menu.y, entry.box.width, entry.box.height);
    testing_contrast::expectLegible({testing_contrast::textContrast(image, box), false, entry.title, where});
  }
}

struct Case {
  const char* language;
  unsigned startScheme;  // the portal's: 1 dark, 2 light
  std::vector<std::string> keys;
};

TEST(TrayMenuOnDesktop, EveryEntryIsReadInTheInterfacesWordsAndLegibleInTheDesktopsSchemeAsItChanges) {
  QUINDLE_TEST_DESKTOP_OR_SKIP(desktop);
  const Case cases[] = {
      {"en", 1, {"Ctrl+Alt+.", "Ctrl+O", "Ctrl+,", "Ctrl+Q"}},
      {"de", 2, {"Strg+Alt+.", "Strg+O", "Strg+,", "Strg+Q"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    std::string why;
    auto portal =
        testsupport::PortalFake::start(desktop, R"({"color_scheme": )" + std::to_string(c.startScheme) + "}", why);
    ASSERT_TRUE(portal) << why;
    testing::TempFolder folder{std::string("tray_menu_") + c.language};
    testsupport::AppHome home{folder.path()};
    home.writeDefaults(R"({"colorTheme": "glasviolett"})");
    auto extra = testsupport::onDesktop(desktop);
    extra["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1";
    extra["LANGUAGE"] = c.language;
    // No hub answers: the first start's download fails at once, and the menu says so in its status line.
    extra["REGISTRY_URL"] = "http://127.0.0.1:9";
    auto app = home.start({}, extra);
    const int pid = app.pid();
    ASSERT_TRUE(home.waitFor("status item ready")) << home.tail();
    ASSERT_TRUE(home.waitForPrefix("model download FAILED: ")) << home.tail();
    const std::optional<Box> icon = testsupport::waitForTray(desktop);
    ASSERT_TRUE(icon) << "no tray window";

    // Heard from before the menu opens: the bus tells of an open menu by the entry that takes the focus.
    testsupport::FocusListener focus(desktop);
    ASSERT_TRUE(focus.listening());
    std::string menu;
    ASSERT_TRUE(testsupport::actUntil(
        "the tray's menu open after a right click on the icon",
        [&] { return testsupport::clickAt(desktop, *icon, "3"); },
        [&] {
          menu = testsupport::menuWindow(desktop, pid);
          return Look{!menu.empty(), "no menu window; log: " + home.tail(3)};
        },
        testsupport::kEffectDeadline, 15s));
    // The first entry that can be chosen takes the focus; it is drawn highlighted, and measured so too.
    ASSERT_TRUE(testsupport::xdotool(desktop, {"key", "Down"}));
    const auto walked = focus.walkFocusedParent(pid, "menu item", 60s);
    ASSERT_FALSE(walked.empty()) << "no entry of the menu took the focus on the bus";
    const std::vector<HeardEntry> heard = entriesOf(walked);

    // Its words: the menu's own model, in the interface's language; the keys as the interface names them.
    std::vector<std::string> keys;
    for (const HeardEntry& e : heard) {
      EXPECT_FALSE(e.title.empty()) << "a nameless entry";
      if (!e.key.empty()) keys.push_back(e.key);
    }
    EXPECT_EQ(keys, c.keys);
    if (std::string(c.language) == "en") {
      std::vector<std::string> titles, expected;
      for (const HeardEntry& e : heard) titles.push_back(e.title);
      for (const StatusMenuEntry& e : buildStatusMenu({.phase = AppStatePhase::Kind::error})) {
        if (e.kind != StatusMenuEntry::Kind::separator) expected.push_back(e.title);
      }
      EXPECT_EQ(titles, expected);
    } else {
      ASSERT_GE(heard.size(), 2u);
      EXPECT_EQ(heard[0].title, "ALLES BLEIBT AUF DEINEM COMPUTER");
      EXPECT_EQ(heard[1].title, "Das hat nicht geklappt");
    }

    // Its pixels, in the scheme it opened in and, without closing it, in the other one.
    const std::optional<Box> box = testsupport::windowBox(desktop, menu);
    ASSERT_TRUE(box);
    for (const unsigned scheme : {c.startScheme, 3 - c.startScheme}) {
      const bool dark = scheme == 1;
      const std::string name = std::string(c.language) + (dark ? " dark" : " light");
      if (scheme != c.startScheme) {
        const std::size_t changes = home.count("desktop colour scheme changed");
        ASSERT_TRUE(portal->setColorScheme(scheme));
        ASSERT_TRUE(home.waitFor("desktop colour scheme changed", changes + 1)) << home.tail();
      }
      QImage image;
      EXPECT_TRUE(testsupport::waitForEffect(std::string("the open menu drawn ") + (dark ? "dark" : "light"), [&] {
        image = testsupport::grabWindow(desktop, menu);
        const bool shown = !image.isNull() && image.width() > 0;
        return Look{shown && isDark(backgroundOf(image)) == dark,
                    shown ? "its background " + hex(backgroundOf(image)) : "no picture of it"};
      }));
      testsupport::keepPicture(image, std::string("tray_menu_") + c.language + (dark ? "_dark" : "_light") + ".png");
      expectLegible(image, *box, heard, "in the menu, " + name);
    }
    EXPECT_FALSE(testsupport::menuWindow(desktop, pid).empty()) << "the menu closed as the scheme changed";
    (void)testsupport::xdotool(desktop, {"key", "Escape"});
  }
}

}  // namespace
}  // namespace quindle::app
