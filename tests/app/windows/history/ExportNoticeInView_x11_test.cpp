// The history's export in the real application on the test desktop, on a laptop's screen (1366×768, made by a
// panel reserving the rest of the desktop's 1440×900) and on the whole 1440×900, in German and English: the
// notice that says the export failed (the Downloads folder cannot be written), and the one that says where it
// was saved, lie beside the button that asked for the export, in the part of the window the user sees and on
// the screen, in the light and the dark scheme, and each is in the log. The pictures are kept in
// build/<folder>/pictures.
#include <gtest/gtest.h>
#include <QImage>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/model/History.h"
#include "app/theme/Color.h"
#include "app/theme/Theme.h"
#include "core/L10n.h"
#include "core/LS.h"
#include "core/TranslationTable.h"
#include "tests/app/AppDesktop.h"
#include "tests/app/AppProcess.h"
#include "tests/app/WindowGrab.h"
#include "tests/app/windows/TestLanguage.h"
#include "tests/desktop/support/Accessibility.h"
#include "tests/desktop/support/Effect.h"
#include "tests/desktop/support/FixtureProcess.h"
#include "tests/desktop/support/PortalFake.h"
#include "tests/desktop/support/TestDesktop.h"
#include "tests/support/TempFolder.h"

namespace quindle::app {
namespace {

namespace fs = std::filesystem;
using testsupport::AccessibleElement;
using testsupport::Look;
using testsupport::runOn;
using testsupport::TestDesktop;

struct Box {
  long x = 0, y = 0, width = 0, height = 0;
  [[nodiscard]] long bottom() const { return y + height; }
  [[nodiscard]] bool holds(const Box& inner) const {
    return inner.x >= x && inner.y >= y && inner.x + inner.width <= x + width && inner.bottom() <= bottom();
  }
  [[nodiscard]] std::string shown() const {
    std::ostringstream out;
    out << width << "x" << height << "+" << x << "+" << y;
    return out.str();
  }
};

Box boxOf(const AccessibleElement& e) { return {e.x, e.y, e.width, e.height}; }

// The free area the window manager works out (_NET_WORKAREA of the first desktop).
std::optional<Box> workArea(const TestDesktop& desktop) {
  const std::string out = runOn(desktop, {"xprop", "-root", "_NET_WORKAREA"}).out;
  const auto at = out.find('=');
  Box b;
  if (at == std::string::npos ||
      std::sscanf(out.c_str() + at + 1, " %ld, %ld, %ld, %ld", &b.x, &b.y, &b.width, &b.height) != 4)
    return std::nullopt;
  return b;
}

// Twelve dictations: more than the list shows at once, so the area is as tall as it gets.
std::string twelveEntries() {
  std::vector<History::Entry> entries;
  for (int i = 0; i < 12; ++i) {
    entries.push_back(History::Entry::make("Diktat Nummer " + std::to_string(i + 1) + " für den Export",
                                           History::Kind::dictation, std::nullopt, std::nullopt));
  }
  return encodeHistory(entries);
}

// The main window's name on the bus, which its windows' names begin with.
constexpr const char* kMainWindow = "Quindle";

// Where the notice lay, the button asked for the export, the window and the screen's free area, as last seen.
struct Seen {
  Box notice;
  Box button;
  Box window;
  Box free;
  QImage picture;  // the window as it was while the notice was seen in view
};

// What one export is awaited to give.
struct Expected {
  std::string button;        // the button that asks for it
  std::string notice;        // the notice's beginning
  std::string logged;        // its log line's beginning
  std::size_t loggedBefore;  // lines beginning so before the export was asked for
  std::uint32_t symbol;      // the colour its symbol is drawn in (0xRRGGBB)
};

// Whether `picture` of the window framed at `window` shows the notice's symbol where the bus places the
// notice: some pixels of the symbol's colour in the first pixels of its line.
bool pictureShowsNotice(const QImage& picture, const Box& window, const Box& notice, std::uint32_t symbol) {
  const QImage symbolPlace = picture.copy(int(notice.x - window.x), int(notice.y - window.y), 20, int(notice.height));
  return testsupport::pixelsNear(symbolPlace, symbol, 24) >= 4;
}

// Whether the notice stands beside the button: on the line below or above it, no farther from it than the
// button is high, and overlapping it across.
bool besides(const Box& notice, const Box& button) {
  const long gap = notice.y >= button.bottom() ? notice.y - button.bottom() : button.y - notice.bottom();
  return gap >= 0 && gap <= button.height && notice.x < button.x + button.width && button.x < notice.x + notice.width;
}

// Asks for the export of every entry, again when its notice is not seen (it stays six seconds, and a busy
// machine may look later than that), until a notice beginning with `expected.notice` shows inside the window,
// on the screen and beside the button, and is this export's: logged after the export was asked for (the last
// step's notice, of the same words, may still show). The log line is the moment to look: the window's picture
// is taken first, then the bus is asked where the notice, the button and the window lie, in the main window
// alone and skipping what is hidden (a walk of the whole application outlasted the notice on a starved
// machine); the picture counts when it, or one taken again within three seconds, shows the notice's symbol
// where the bus places the notice.
testsupport::Awaited exportSaysInView(const TestDesktop& desktop, const testsupport::AppHome& home, int pid,
                                      const std::string& window, const Expected& expected, const Box& free,
                                      Seen& seen) {
  const std::string& button = expected.button;
  return testsupport::actUntil(
      "a new notice «" + expected.notice + "…» inside the window, on the screen and beside «" + button +
          "», and in its picture",
      [&] { return bool(testsupport::doAccessibleAction(desktop, pid, button)); },
      [&] {
        if (home.countPrefix(expected.logged) <= expected.loggedBefore) {
          return Look{false, "no notice «" + expected.logged + "…» logged since the export was asked for"};
        }
        const QImage picture = testsupport::grabWindow(desktop, window);
        const auto notice = testsupport::shownElementIn(desktop, pid, kMainWindow, expected.notice, "status bar");
        if (!notice) return Look{false, "the notice logged, but not showing in the main window"};
        const auto frame = testsupport::shownElementIn(desktop, pid, kMainWindow, kMainWindow, "frame");
        const auto clicked = testsupport::shownElementIn(desktop, pid, kMainWindow, button);
        if (!frame || !clicked) return Look{false, frame ? "no «" + button + "» showing" : "no main window"};
        seen = {boxOf(*notice), boxOf(*clicked), boxOf(*frame), free, {}};
        const std::string where = "the notice at " + seen.notice.shown() + ", «" + button + "» at " +
                                  seen.button.shown() + ", the window at " + seen.window.shown() +
                                  ", the screen's free area " + free.shown();
        if (!seen.window.holds(seen.notice) || !free.holds(seen.notice)) return Look{false, where};
        if (!besides(seen.notice, seen.button)) return Look{false, where + "; not beside the button"};
        // The log line comes before the paint: on a starved machine the picture taken at once may be older than
        // the notice (a loaded run found it on the bus, in place, seven times and never in that picture). It is
        // taken again while the notice stays.
        QImage shown = picture;
        const bool painted =
            pictureShowsNotice(shown, seen.window, seen.notice, expected.symbol) ||
            testsupport::waitForEffect(
                "the notice in the window's picture",
                [&] {
                  shown = testsupport::grabWindow(desktop, window);
                  return Look{pictureShowsNotice(shown, seen.window, seen.notice, expected.symbol), ""};
                },
                std::chrono::seconds(3), std::chrono::milliseconds(100));
        if (!painted) return Look{false, where + "; not in the window's picture"};
        seen.picture = shown;
        return Look{true, where};
      });
}

// The beginning of `text` up to the file name standing for `name`, followed by the exports' own beginning.
std::string beginningBefore(const std::string& text, const std::string& name) {
  return text.substr(0, text.find(name)) + "Quindle_Verlauf_";
}

class ExportNoticeInView : public ::testing::TestWithParam<std::string> {};

TEST_P(ExportNoticeInView, TheExportsNoticeLiesWhereTheUserLooksOnEveryScreen) {
  QUINDLE_TEST_DESKTOP_OR_SKIP(desktop);
  const testsupport::TestLanguage language = testsupport::testLanguage(GetParam());
  const core::TranslationTable* table = language.table ? &*language.table : nullptr;
  const std::string name = "<file>";
  const std::string failed = beginningBefore(
      core::L10n::translate(core::LS("Exportieren hat nicht geklappt: %1", name), table, language.code), name);
  const std::string saved = beginningBefore(
      core::L10n::translate(
          core::LS("{0, plural, one {# Eintrag} other {# Einträge}} gespeichert in Downloads: {1}", 12, name), table,
          language.code),
      name);
  const std::string button = language.t("Alle exportieren");
  const auto whole = workArea(desktop);
  ASSERT_TRUE(whole) << "the window manager publishes no free area";
  for (const auto& screen : {std::pair{1366, 768}, std::pair{1440, 900}}) {
    const int width = screen.first;
    const int height = screen.second;
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    SCOPED_TRACE(size);
    std::unique_ptr<testsupport::FixtureProcess> panel;
    if (width < 1440) {
      testsupport::FixtureProcess::Options options{"Panel", "quindle-panel"};
      options.quitAfter = 600;
      panel = testsupport::FixtureProcess::start(desktop, options);
      ASSERT_TRUE(panel);
      const std::string strut =
          "0," + std::to_string(1440 - width) + ",0," + std::to_string(900 - height) + ",0,0,0,0,0,899,0,1439";
      ASSERT_EQ(runOn(desktop, {"xprop", "-id", panel->window(), "-f", "_NET_WM_STRUT_PARTIAL", "32c", "-set",
                                "_NET_WM_STRUT_PARTIAL", strut})
                    .status,
                0);
      testsupport::xdotool(desktop, {"windowmove", panel->window(), std::to_string(width), std::to_string(height)});
    }
    std::optional<Box> free;
    ASSERT_TRUE(testsupport::waitForEffect("the screen's free area to end at " + size, [&] {
      free = workArea(desktop);
      return Look{free && free->x + free->width == width && free->bottom() == height,
                  free ? free->shown() : "no free area"};
    }));

    std::string why;
    auto portal = testsupport::PortalFake::start(desktop, R"({"color_scheme": 2})", why);
    ASSERT_TRUE(portal) << why;
    testing::TempFolder folder{"export_notice_" + language.code + "_" + size};
    testsupport::AppHome home{folder.path()};
    home.writeDefaults(language.defaults(R"({"mainTab": 3})"));
    fs::create_directories(folder.path() / "data" / "Tarnwick");
    std::ofstream(folder.path() / "data" / "Tarnwick" / "history.json") << twelveEntries();
    // A file where the Downloads folder belongs: nothing can be saved in it.
    fs::create_directories(folder.path() / "home");
    std::ofstream(folder.path() / "home" / "Downloads") << "no folder\n";

    auto extra = testsupport::onDesktop(desktop);
    extra["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1";
    auto app = home.start({}, extra);
    ASSERT_TRUE(home.waitFor("main window shown")) << home.tail();
    const int pid = app.pid();

    struct Step {
      const char* name;
      unsigned scheme;     // the portal's: 2 light, 1 dark
      bool downloadsFree;  // the Downloads folder can be written
    };
    const Step steps[] = {{"failed_light", 2, false}, {"failed_dark", 1, false}, {"saved_dark", 1, true}};
    unsigned scheme = 2;
    for (const Step& step : steps) {
      SCOPED_TRACE(step.name);
      if (step.scheme != scheme) {
        const std::size_t changes = home.count("desktop colour scheme changed");
        ASSERT_TRUE(portal->setColorScheme(step.scheme));
        ASSERT_TRUE(home.waitFor("desktop colour scheme changed", changes + 1)) << home.tail();
        scheme = step.scheme;
      }
      if (step.downloadsFree) fs::remove(folder.path() / "home" / "Downloads");
      const std::string notice = step.downloadsFree ? saved : failed;
      const std::string logged = (step.downloadsFree ? "notice: " : "notice FAILED: ") + notice;
      const std::size_t before = home.countPrefix(logged);
      std::vector<std::string> windows;
      ASSERT_TRUE(testsupport::waitForEffect("one main window", [&] {
        windows = testsupport::mainWindows(desktop, pid);
        return Look{windows.size() == 1, std::to_string(windows.size()) + " windows"};
      }));
      Seen seen;
      const Appearance look = step.scheme == 1 ? Appearance::dark : Appearance::light;
      const std::uint32_t symbol = (step.downloadsFree ? Theme::ok() : Theme::warn()).word(look);
      EXPECT_TRUE(
          exportSaysInView(desktop, home, pid, windows.front(), {button, notice, logged, before, symbol}, *free, seen))
          << home.tail();
      testsupport::keepPicture(seen.picture, "export_notice_" + language.code + "_" + size + "_" + step.name + ".png");
    }

    app.signal(SIGTERM);
    (void)testsupport::waitForExit(app);
    portal.reset();
    panel.reset();
    ASSERT_TRUE(testsupport::waitForEffect("the panel's room given back", [&] {
      free = workArea(desktop);
      return Look{free && free->width == whole->width && free->height == whole->height,
                  free ? free->shown() : "no free area"};
    }));
  }
}

INSTANTIATE_TEST_SUITE_P(Languages, ExportNoticeInView, ::testing::ValuesIn(testsupport::kTestLanguages),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace quindle::app
