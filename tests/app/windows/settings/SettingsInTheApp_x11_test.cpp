// The settings as a user changes them in the real application on the test desktop: Strg+, in the main
// window opens its settings area, a click on another colour tile redraws the open window in that palette's
// colours, a click on a switch turns it on, and after quitting (Strg+Q) and starting again the window shows
// both as they were left, read back from the defaults file. Elements are found by their names on the
// accessibility bus and clicked where it says they lie; the window is grabbed from the X server.
#include <gtest/gtest.h>
#include <unistd.h>
#include <QImage>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "app/theme/Color.h"
#include "app/theme/Palette.h"
#include "platform/foundation/defaults/SettingsStore.h"
#include "platform/foundation/json/Json.h"
#include "tests/app/AppDesktop.h"
#include "tests/app/AppProcess.h"
#include "tests/app/WindowGrab.h"
#include "tests/app/field/GermanInterface.h"
#include "tests/desktop/support/Accessibility.h"
#include "tests/desktop/support/TestDesktop.h"
#include "tests/support/TempFolder.h"

namespace quindle::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::AccessibleElement;
using testsupport::TestDesktop;

using testsupport::grabWindow;
using testsupport::keepPicture;

// The pixels within a few steps of `word` (0xRRGGBB) per channel: the palette's colour drawn solid, not its
// antialiased edges.
long pixelsOf(const QImage& image, std::uint32_t word) { return testsupport::pixelsNear(image, word, 3); }

// The pixels that differ between two pictures of one size.
long differing(const QImage& a, const QImage& b) {
  if (a.size() != b.size()) return long(a.width()) * a.height();
  long n = 0;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) n += a.pixel(x, y) != b.pixel(x, y) ? 1 : 0;
  }
  return n;
}

// Waits for an element named `name` that lies on the screen, asking the bus every 100 ms.
std::optional<AccessibleElement> waitForElement(const TestDesktop& desktop, int pid, const std::string& name) {
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < until) {
    auto found = testsupport::elementNamed(desktop, pid, name);
    if (found && found->width > 0 && found->height > 0) return found;
    std::this_thread::sleep_for(100ms);
  }
  return std::nullopt;
}

// A click in the middle of `element`, and the pointer moved to the screen's far corner so no hover stays drawn.
bool click(const TestDesktop& desktop, const AccessibleElement& element) {
  return testsupport::xdotool(desktop, {"mousemove", std::to_string(element.x + element.width / 2),
                                        std::to_string(element.y + element.height / 2), "click", "1"}) &&
         testsupport::xdotool(desktop, {"mousemove", "9999", "9999"});
}

// Waits until the window's picture stops changing (two grabs 300 ms apart agree), and returns it.
QImage settled(const TestDesktop& desktop, const std::string& window) {
  QImage last = grabWindow(desktop, window);
  for (int i = 0; i < 50; ++i) {
    std::this_thread::sleep_for(300ms);
    QImage now = grabWindow(desktop, window);
    if (differing(now, last) == 0) return now;
    last = std::move(now);
  }
  return last;
}

// The window's settled picture once it shows what `shows` looks for. A click is answered when the
// application gets to it, which under load can be later than two grabs 300 ms apart: without the wait the
// picture from before the click would pass as settled. Gives up after 30 s with the last picture.
template <typename Shows>
QImage settledShowing(const TestDesktop& desktop, const std::string& window, Shows shows) {
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (!shows(grabWindow(desktop, window)) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(100ms);
  }
  return settled(desktop, window);
}

// The main window's menu bar and header, above the area itself (the header's target row takes two lines
// where the desktop's font is wide).
constexpr int kHeaderHeight = 220;

// Keys typed as a user types them (XTest) into `window`, made active first.
bool pressIn(const TestDesktop& desktop, const std::string& window, const std::string& keys) {
  testsupport::xdotool(desktop, {"windowactivate", "--sync", window});
  if (!testsupport::becomesActive(desktop, window)) return false;
  const auto typed = testsupport::runOn(desktop, {"xdotool", "key", keys});
  EXPECT_EQ(typed.status, 0) << typed.out;
  return typed.status == 0;
}

// The window's rectangle on the screen as the X server has it (without the window manager's frame).
struct ScreenRect {
  int x = 0, y = 0, width = 0, height = 0;
};
std::optional<ScreenRect> windowRect(const TestDesktop& desktop, const std::string& window) {
  const std::string geometry = testsupport::runOn(desktop, {"xdotool", "getwindowgeometry", window}).out;
  ScreenRect r;
  const auto at = geometry.find("Position: "), size = geometry.find("Geometry: ");
  if (at == std::string::npos || size == std::string::npos) return std::nullopt;
  if (std::sscanf(geometry.c_str() + at, "Position: %d,%d", &r.x, &r.y) != 2) return std::nullopt;
  if (std::sscanf(geometry.c_str() + size, "Geometry: %dx%d", &r.width, &r.height) != 2) return std::nullopt;
  return r;
}

// Moves the window to the screen's top-left corner, as a user drags it there, and waits up to a minute for it
// to stand within the screen's top 100 pixels (below the window manager's frame, if it draws one). The move is
// asked again every five seconds: on two busy processors one was seen lost (the window stayed where it was
// shown for the whole wait).
bool movedToTheTop(const TestDesktop& desktop, const std::string& window) {
  const auto until = std::chrono::steady_clock::now() + 60s;
  auto askedAt = std::chrono::steady_clock::time_point{};
  while (std::chrono::steady_clock::now() < until) {
    if (std::chrono::steady_clock::now() - askedAt >= 5s) {
      if (!testsupport::xdotool(desktop, {"windowmove", window, "0", "0"})) return false;
      askedAt = std::chrono::steady_clock::now();
    }
    if (const auto shown = windowRect(desktop, window); shown && shown->y < 100) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// One turn of the wheel over the window's area, down or up, and the pointer moved away again.
void wheel(const TestDesktop& desktop, const ScreenRect& shown, bool down) {
  testsupport::xdotool(desktop, {"mousemove", std::to_string(shown.x + shown.width / 2),
                                 std::to_string(shown.y + kHeaderHeight + 40), "click", down ? "5" : "4"});
  testsupport::xdotool(desktop, {"mousemove", "9999", "9999"});
  std::this_thread::sleep_for(300ms);
}

// Scrolls the window's area with the wheel until the element named `name` shows whole below the header and
// above the screen's bottom, so that what it draws is in the window's picture; the turns it took, downwards
// counted positive, or nullopt. The window is as tall as the screen lets it be below where it stands, which
// on a busy machine can be less than the whole settings form (the window's place heard late), and the bus
// names no place below the screen's bottom.
std::optional<int> scrolledIntoView(const TestDesktop& desktop, int pid, const std::string& window,
                                    const std::string& name) {
  int screenWidth = 0, screenHeight = 0;
  const std::string display = testsupport::runOn(desktop, {"xdotool", "getdisplaygeometry"}).out;
  if (std::sscanf(display.c_str(), "%d %d", &screenWidth, &screenHeight) != 2) return std::nullopt;
  int turns = 0;
  for (int step = 0; step < 40; ++step) {
    const auto element = testsupport::elementNamed(desktop, pid, name);
    const auto shown = windowRect(desktop, window);
    if (!element || !shown) return std::nullopt;
    const int areaTop = shown->y + kHeaderHeight, bottom = std::min(shown->y + shown->height, screenHeight) - 4;
    if (element->height > 0 && element->y >= areaTop && element->y + element->height <= bottom) return turns;
    const bool down = element->height == 0 || element->y + element->height > bottom;
    wheel(desktop, *shown, down);
    turns += down ? 1 : -1;
  }
  return std::nullopt;
}

struct Started {
  platform::process::ChildProcess app;
  std::string window;
};

// Starts the application and waits for its main window, active.
std::optional<Started> start(const testsupport::AppHome& home, const TestDesktop& desktop) {
  auto extra = testsupport::onDesktop(desktop);
  extra["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1";
  const std::size_t shown = home.count("main window shown");
  Started s{home.start({}, extra), {}};
  if (!home.waitFor("main window shown", shown + 1)) return std::nullopt;
  // The window is mapped when the X server and the window manager get to it: as long as other waits for
  // the desktop here.
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < until) {
    const auto windows = testsupport::mainWindows(desktop, s.app.pid());
    if (windows.size() == 1) {
      s.window = windows.front();
      break;
    }
    std::this_thread::sleep_for(50ms);
  }
  if (s.window.empty() || !testsupport::becomesActive(desktop, s.window)) return std::nullopt;
  return s;
}

// The value stored under `key` in the application's defaults file, read afresh.
std::optional<platform::json::Value> stored(const testsupport::AppHome& home, std::string_view key) {
  return platform::defaults::SettingsStore(home.folder() / "config" / "Tarnwick" / "defaults.json").object(key);
}

// Waits up to ten seconds for `key` to hold `value` in the defaults file.
bool becomesStored(const testsupport::AppHome& home, std::string_view key, const platform::json::Value& value) {
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (stored(home, key) != value) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

TEST(SettingsInTheApp, ChangesMadeInTheWindowRedrawItAndSurviveARestart) {
  QUINDLE_TEST_DESKTOP_OR_SKIP(desktop);
  testing::TempFolder folder{"settings_in_the_app"};
  testsupport::AppHome home{folder.path()};
  // The test desktop states no scheme and its toolkit palette is light: the violet glass is drawn light, as
  // the light glass always is.
  const Palette& before = Palette::find("glasviolett");
  const Palette& after = Palette::find("glashell");
  ASSERT_TRUE(before.appearance(Appearance::light) == Appearance::light && after.held == Appearance::light);
  home.writeDefaults(R"({"colorTheme": "glasviolett", "mainTab": 0})");
  const std::string toggleName = "Minimiert als schmale Leiste am oberen oder unteren Rand";

  auto first = start(home, desktop);
  ASSERT_TRUE(first) << home.tail();
  // The window, centred at its first area's height, grows downwards into the taller settings area: from the
  // screen's top it shows the whole form.
  ASSERT_TRUE(movedToTheTop(desktop, first->window));
  ASSERT_TRUE(pressIn(desktop, first->window, "ctrl+comma"));
  const auto tile = waitForElement(desktop, first->app.pid(), after.name);
  ASSERT_TRUE(tile) << "no tile \"" << after.name << "\" on the bus\n" << home.tail();
  const QImage violet = settled(desktop, first->window);
  keepPicture(violet, "settings_in_the_app_1_before.png");

  ASSERT_TRUE(click(desktop, *tile));
  // Asked until an answer comes: the window list is read window by window, and a tooltip that closes
  // during the walk can make one reading come back empty.
  std::vector<std::string> windows;
  for (int i = 0; i < 100 && windows.empty(); ++i) {
    if (i > 0) std::this_thread::sleep_for(100ms);
    windows = testsupport::mainWindows(desktop, first->app.pid());
  }
  ASSERT_TRUE(windows == std::vector<std::string>{first->window})
      << "the theme redraws the window it is in, not a new one: " << ::testing::PrintToString(windows) << " for "
      << first->window;
  // The accent colours (in the header, the chosen tile's border and mark, each tile's swatch) move from the
  // old palette to the new: each palette's swatch stays, everything else drawn in the accent changes.
  const auto inGrey = [&](const QImage& image) {
    return pixelsOf(image, after.accent.light) > 2 * pixelsOf(image, before.accent.light);
  };
  const QImage grey = settledShowing(desktop, first->window, inGrey);
  keepPicture(grey, "settings_in_the_app_2_theme.png");
  const long violetBefore = pixelsOf(violet, before.accent.light), greyBefore = pixelsOf(violet, after.accent.light);
  const long violetAfter = pixelsOf(grey, before.accent.light), greyAfter = pixelsOf(grey, after.accent.light);
  EXPECT_GT(violetBefore, 2 * greyBefore) << violetBefore << " violet, " << greyBefore << " grey pixels before";
  EXPECT_GT(greyAfter, 2 * violetAfter) << greyAfter << " grey, " << violetAfter << " violet pixels after";
  EXPECT_TRUE(becomesStored(home, "colorTheme", platform::json::Value(after.id)));
  const auto turns = scrolledIntoView(desktop, first->app.pid(), first->window, toggleName);
  ASSERT_TRUE(turns) << "the switch does not show in the window\n" << home.tail();
  const QImage off = settled(desktop, first->window);

  // Found afresh and clicked again only while the first click has had no effect at all: right after the
  // palette's rebuild the bus can still name the switch of the view being replaced, where a click goes
  // nowhere (once in 20 runs at load 30-50). A click that had its effect is never repeated: it would turn
  // the switch off again.
  bool turnedOn = false;
  for (int attempt = 0; attempt < 3 && !turnedOn; ++attempt) {
    // Pressed through the bus: the settings scroll inside a window no taller than the screen, and the switch
    // may lie below what shows.
    const auto toggle = waitForElement(desktop, first->app.pid(), toggleName);
    ASSERT_TRUE(toggle) << home.tail();
    ASSERT_TRUE(testsupport::doAccessibleAction(desktop, first->app.pid(), toggleName));
    turnedOn = becomesStored(home, "hudMinimized", platform::json::Value(true));
    if (attempt > 0) std::cout << "the switch took click " << attempt + 1 << "\n";
  }
  ASSERT_TRUE(turnedOn) << "the switch was turned on\n" << home.tail();
  // The switch as drawn on, against the same view with it off.
  QImage left = settledShowing(desktop, first->window, [&](const QImage& image) { return differing(image, off) > 0; });
  keepPicture(left, "settings_in_the_app_3_left.png");
  EXPECT_GT(differing(left, off), 0) << "the switch is drawn on";
  // Back to the top of the area, as the restarted window opens it.
  if (*turns != 0) {
    const auto shown = windowRect(desktop, first->window);
    ASSERT_TRUE(shown);
    for (int i = 0; i < std::abs(*turns); ++i) wheel(desktop, *shown, *turns < 0);
    left = settled(desktop, first->window);
  }

  ASSERT_TRUE(pressIn(desktop, first->window, "ctrl+q"));
  const platform::process::ExitStatus ended = first->app.wait();
  EXPECT_TRUE(ended.success()) << "code " << ended.code << ", signal " << ended.signal << "\n" << home.tail();
  EXPECT_EQ(stored(home, "hudMinimized"), platform::json::Value(true));
  EXPECT_EQ(stored(home, "colorTheme"), platform::json::Value(after.id));

  // Started again, the window opens on the settings area as it was left, in the chosen palette, with the
  // switch on: the same picture, as far as both show (the window left kept the top edge it had on another
  // area and may be lower than the new one, centred on the screen).
  auto second = start(home, desktop);
  ASSERT_TRUE(second) << home.tail();
  ASSERT_TRUE(waitForElement(desktop, second->app.pid(), toggleName)) << home.tail();
  testsupport::xdotool(desktop, {"mousemove", "9999", "9999"});
  // Below the header, which the floating field (now a thin bar at the screen's top edge) may cover, and
  // above the lower window's area padding at its bottom edge, left of the scroll bars' capsules, which are
  // as long as their views.
  const auto common = [&](const QImage& image) {
    return QRect(0, kHeaderHeight, left.width() - 40, std::min(left.height(), image.height()) - kHeaderHeight - 24);
  };
  const QImage again = settledShowing(desktop, second->window, [&](const QImage& image) {
    return image.width() == left.width() && differing(image.copy(common(image)), left.copy(common(image))) == 0;
  });
  keepPicture(again, "settings_in_the_app_4_restarted.png");
  EXPECT_EQ(differing(again.copy(common(again)), left.copy(common(again))), 0)
      << "the restarted window differs from the one left";
  ASSERT_TRUE(pressIn(desktop, second->window, "ctrl+q"));
  EXPECT_TRUE(second->app.wait().success());
}

}  // namespace
}  // namespace quindle::app
