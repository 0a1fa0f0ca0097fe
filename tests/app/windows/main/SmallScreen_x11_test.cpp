// The main window on a laptop's screen (1366×768 and 1280×720, made on the test desktop by a panel window
// reserving the rest of its 1440×900): the settings area, taller than such a screen, leaves the window's
// title bar and bottom on the screen and scrolls inside; moved by the user and switched to every other area
// and back, the window keeps its top edge and its height. Pictures are kept in build/test/pictures.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/AppDesktop.h"
#include "tests/app/AppProcess.h"
#include "tests/app/WindowGrab.h"
#include "tests/desktop/support/Accessibility.h"
#include "tests/desktop/support/FixtureProcess.h"
#include "tests/desktop/support/TestDesktop.h"
#include "tests/support/TempFolder.h"

namespace quindle::app {
namespace {

using namespace std::chrono_literals;
using testsupport::runOn;
using testsupport::TestDesktop;

std::vector<long> numbersIn(const std::string& text) {
  std::vector<long> numbers;
  std::string digits;
  for (const char c : text + ' ') {
    if (c >= '0' && c <= '9') {
      digits += c;
    } else if (!digits.empty()) {
      numbers.push_back(std::stol(digits));
      digits.clear();
    }
  }
  return numbers;
}

struct Rect {
  long x = 0, y = 0, width = 0, height = 0;
  [[nodiscard]] long bottom() const { return y + height; }
};

// The free area the window manager works out (_NET_WORKAREA of the first desktop).
std::optional<Rect> workArea(const TestDesktop& desktop) {
  const std::string out = runOn(desktop, {"xprop", "-root", "_NET_WORKAREA"}).out;
  const auto at = out.find('=');
  if (at == std::string::npos) return std::nullopt;
  const auto n = numbersIn(out.substr(at));
  if (n.size() < 4) return std::nullopt;
  return Rect{n[0], n[1], n[2], n[3]};
}

// The number after `label` in `text`, as xwininfo prints it.
std::optional<long> valueAfter(const std::string& text, const std::string& label) {
  const auto at = text.find(label);
  if (at == std::string::npos) return std::nullopt;
  const auto n = numbersIn(text.substr(at + label.size(), text.find('\n', at) - at - label.size()));
  if (n.empty()) return std::nullopt;
  return text[text.find_first_not_of(' ', at + label.size())] == '-' ? -n.front() : n.front();
}

// The window with its frame (title bar and borders), as the user sees it on the screen.
std::optional<Rect> frameOf(const TestDesktop& desktop, const std::string& window) {
  const std::string info = runOn(desktop, {"xwininfo", "-id", window}).out;
  const auto x = valueAfter(info, "Absolute upper-left X:");
  const auto y = valueAfter(info, "Absolute upper-left Y:");
  const auto width = valueAfter(info, "Width:");
  const auto height = valueAfter(info, "Height:");
  const std::string extents = runOn(desktop, {"xprop", "-id", window, "_NET_FRAME_EXTENTS"}).out;
  const auto at = extents.find('=');
  if (!x || !y || !width || !height || at == std::string::npos) return std::nullopt;
  const auto e = numbersIn(extents.substr(at));  // left, right, top, bottom
  if (e.size() < 4) return std::nullopt;
  return Rect{*x - e[0], *y - e[2], *width + e[0] + e[1], *height + e[2] + e[3]};
}

// Waits up to 30 s for `done` to hold.
template <typename Condition>
bool waitUntil(Condition done) {
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(100ms);
  }
  return true;
}

// Waits for the element named `name` to lie on the screen, and clicks its middle.
bool clickOn(const TestDesktop& desktop, int pid, const std::string& name) {
  std::optional<testsupport::AccessibleElement> e;
  if (!waitUntil([&] {
        e = testsupport::elementNamed(desktop, pid, name);
        return e && e->width > 0 && e->height > 0;
      })) {
    return false;
  }
  return testsupport::xdotool(desktop, {"mousemove", std::to_string(e->x + e->width / 2),
                                        std::to_string(e->y + e->height / 2), "click", "1"}) &&
         testsupport::xdotool(desktop, {"mousemove", "9999", "9999"});
}

std::string shown(const Rect& r) {
  std::ostringstream out;
  out << r.width << "x" << r.height << "+" << r.x << "+" << r.y;
  return out.str();
}

TEST(SmallScreen, TheSettingsFitAndTheTopEdgeStaysWhereTheUserPutIt) {
  QUINDLE_TEST_DESKTOP_OR_SKIP(desktop);
  const auto whole = workArea(desktop);
  ASSERT_TRUE(whole) << "the window manager publishes no free area";
  for (const auto& screen : {std::pair{1366, 768}, std::pair{1280, 720}}) {
    const int width = screen.first;
    const int height = screen.second;
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    SCOPED_TRACE(size);
    // A panel along the right and bottom edges leaves a screen of that size (the desktop's own panel on top
    // still takes its part).
    testsupport::FixtureProcess::Options panelOptions{"Panel", "quindle-panel"};
    panelOptions.quitAfter = 600;
    auto panel = testsupport::FixtureProcess::start(desktop, panelOptions);
    ASSERT_TRUE(panel);
    const std::string strut =
        "0," + std::to_string(1440 - width) + ",0," + std::to_string(900 - height) + ",0,0,0,0,0,899,0,1439";
    ASSERT_EQ(runOn(desktop, {"xprop", "-id", panel->window(), "-f", "_NET_WM_STRUT_PARTIAL", "32c", "-set",
                              "_NET_WM_STRUT_PARTIAL", strut})
                  .status,
              0);
    testsupport::xdotool(desktop, {"windowmove", panel->window(), std::to_string(width), std::to_string(height)});
    std::optional<Rect> free;
    ASSERT_TRUE(waitUntil([&] {
      free = workArea(desktop);
      return free && free->width == width && free->bottom() == height;
    })) << "the free area stays "
        << (free ? shown(*free) : "unknown");

    testing::TempFolder folder{"small_screen_" + size};
    testsupport::AppHome home{folder.path()};
    home.writeDefaults(R"({"mainTab": 4})");
    auto extra = testsupport::onDesktop(desktop);
    extra["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1";
    auto app = home.start({}, extra);
    ASSERT_TRUE(home.waitFor("main window shown")) << home.tail();
    std::vector<std::string> windows;
    ASSERT_TRUE(waitUntil([&] {
      windows = testsupport::mainWindows(desktop, app.pid());
      return windows.size() == 1;
    })) << home.tail();
    const std::string window = windows.front();

    // The settings, first thing after the start: the title bar and the bottom edge on the screen.
    std::optional<Rect> frame;
    const auto onScreen = [&] {
      frame = frameOf(desktop, window);
      return frame && frame->y >= free->y && frame->bottom() <= free->bottom() && frame->height > 300;
    };
    EXPECT_TRUE(waitUntil(onScreen)) << "window " << (frame ? shown(*frame) : "unknown") << " on " << shown(*free);
    ASSERT_TRUE(clickOn(desktop, app.pid(), "Sprache der App")) << "the settings' form is not shown";
    testsupport::keepPicture(testsupport::grabWindow(desktop, window), "small_screen_" + size + "_settings.png");

    // The user drags it a little lower; the dictation area and the settings again keep its top edge.
    ASSERT_TRUE(testsupport::xdotool(desktop, {"windowmove", window, "100", std::to_string(free->y + 40)}));
    std::optional<Rect> placed;
    ASSERT_TRUE(waitUntil([&] {
      placed = frameOf(desktop, window);
      return placed && placed->x != frame->x;
    }));
    // Every area at the settings' height: the window neither jumps nor leaves its place.
    for (const char* area : {"Diktieren", "Datei umwandeln", "Seiten", "Verlauf", "Einstellungen"}) {
      SCOPED_TRACE(area);
      ASSERT_TRUE(clickOn(desktop, app.pid(), area));
      ASSERT_TRUE(testsupport::doAccessibleAction(desktop, app.pid(), area, "page tab"));
      // Give a window manager's late move or resize the time to come, then look.
      std::this_thread::sleep_for(500ms);
      const auto now = frameOf(desktop, window);
      ASSERT_TRUE(now);
      EXPECT_EQ(now->height, placed->height) << "window " << shown(*now) << ", placed at " << shown(*placed);
      EXPECT_EQ(now->y, placed->y) << "window " << shown(*now) << ", placed at " << shown(*placed);
      EXPECT_LE(now->bottom(), free->bottom()) << "window " << shown(*now) << " on " << shown(*free);
    }
    testsupport::keepPicture(testsupport::grabWindow(desktop, window), "small_screen_" + size + "_moved.png");
    testsupport::xdotool(desktop, {"windowactivate", "--sync", window});
    testsupport::runOn(desktop, {"xdotool", "key", "ctrl+q"});
    (void)testsupport::waitForExit(app);
    panel.reset();
    ASSERT_TRUE(waitUntil([&] {
      free = workArea(desktop);
      return free && free->width == whole->width && free->height == whole->height;
    })) << "the panel's room is not given back";
  }
}

}  // namespace
}  // namespace quindle::app
