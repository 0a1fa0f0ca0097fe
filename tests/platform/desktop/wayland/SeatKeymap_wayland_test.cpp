// The user's layout as a headless sway tells it: each keyboard of the seat that types hands its keymap to
// every client, and the user's keyboards' whole layouts are followed while a program's few typing keys
// (the application's own keyboard's) are passed over.
#include "platform/desktop/wayland/SeatKeymap.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/desktop/wayland/VirtualKeyboard.h"
#include "tests/desktop/support/TestDesktop.h"
#include "tests/desktop/support/WaylandClient.h"

namespace quindle::platform::desktop::wayland {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kShiftL = 0xffe1;

// A keyboard of the seat on a connection of its own: the user's (a whole layout) or a program's (its few keys).
struct SeatKeyboard {
  std::unique_ptr<WaylandConnection> connection;
  std::unique_ptr<VirtualKeyboard> keyboard;
  SeatKeyboard(const testsupport::TestDesktop& desktop, const KeymapNames& layout, bool program) {
    std::string why;
    connection = testsupport::connectTo(desktop, why);
    if (connection) {
      keyboard = program ? VirtualKeyboard::create(*connection, layout, kTypedKeysyms, why)
                         : VirtualKeyboard::create(*connection, layout, why);
    }
    EXPECT_TRUE(keyboard) << why;
  }
  // A key pressed and let go; the compositor has taken both when this returns.
  bool tap(std::uint32_t keysym) {
    std::string why;
    const bool done = keyboard && keyboard->press(keysym, why) && keyboard->release(keysym, why);
    EXPECT_TRUE(done) << why;
    return done;
  }
};

// What the key at X key code 60 gives in each layout followed: "period" on US and German, "v" on Dvorak,
// "colon" on French.
struct Followed {
  std::vector<std::string> atPeriodsPlace;
  void attach(SeatKeymap& seat) {
    seat.onLayout = [this](const Keymap& layout) { atPeriodsPlace.push_back(layout.keysymNameAt(60)); };
  }
};

// Dispatches until `seat` has followed `count` layouts, within twenty seconds.
bool waitForLayouts(SeatKeymap& seat, const Followed& followed, std::size_t count) {
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (followed.atPeriodsPlace.size() < count && std::chrono::steady_clock::now() < until) {
    if (!seat.dispatch(50ms)) return false;
  }
  return followed.atPeriodsPlace.size() >= count;
}

TEST(SeatKeymapOnSway, FollowsEachKeyboardThatTypesButNotAProgramsOwnKeysNorTheSameLayoutTwice) {
  QUINDLE_SWAY_DESKTOP_OR_SKIP(desktop);
  SeatKeyboard us(desktop, {"us", "", "", ""}, false);
  SeatKeyboard dvorak(desktop, {"us", "dvorak", "", ""}, false);
  SeatKeyboard french(desktop, {"fr", "", "", ""}, false);
  SeatKeyboard program(desktop, {"de", "", "", ""}, true);
  ASSERT_TRUE(us.keyboard && dvorak.keyboard && french.keyboard && program.keyboard);
  ASSERT_TRUE(us.tap(kShiftL));
  std::string why;
  auto seat = SeatKeymap::open(desktop.wayland, why);
  ASSERT_TRUE(seat) << why;
  // The layout of the keyboard that typed last, told at once.
  ASSERT_TRUE(seat->layout());
  EXPECT_EQ(seat->layout()->keysymNameAt(60), "period");
  Followed followed;
  followed.attach(*seat);

  ASSERT_TRUE(dvorak.tap(kShiftL));
  ASSERT_TRUE(program.tap(kKeysymReturn));
  ASSERT_TRUE(french.tap(kShiftL));
  ASSERT_TRUE(waitForLayouts(*seat, followed, 2)) << followed.atPeriodsPlace.size() << " followed";
  // The program's keys come between the two keyboards': their keymap was passed over, not followed.
  EXPECT_EQ(followed.atPeriodsPlace, (std::vector<std::string>{"v", "colon"}));

  // The same layout after a program's keys is no change; another one is.
  ASSERT_TRUE(program.tap(kKeysymReturn));
  ASSERT_TRUE(french.tap(kShiftL));
  ASSERT_TRUE(dvorak.tap(kShiftL));
  ASSERT_TRUE(waitForLayouts(*seat, followed, 3));
  EXPECT_EQ(followed.atPeriodsPlace, (std::vector<std::string>{"v", "colon", "v"}));
  ASSERT_TRUE(seat->layout());
  EXPECT_EQ(seat->layout()->keysymNameAt(60), "v");
}

// The user changes the layout in sway's configuration: sway gives it to every keyboard of the seat, and the
// next keys of the user's keyboard tell it.
TEST(SeatKeymapOnSway, FollowsTheLayoutSwayGivesEveryKeyboard) {
  QUINDLE_SWAY_DESKTOP_OR_SKIP(desktop);
  SeatKeyboard us(desktop, {"us", "", "", ""}, false);
  ASSERT_TRUE(us.keyboard);
  ASSERT_TRUE(us.tap(kShiftL));
  std::string why;
  auto seat = SeatKeymap::open(desktop.wayland, why);
  ASSERT_TRUE(seat) << why;
  ASSERT_TRUE(seat->layout());
  Followed followed;
  followed.attach(*seat);
  // A variant counts only with its layout named.
  ASSERT_EQ(testsupport::swaymsg(desktop, {"input type:keyboard xkb_layout us"}).status, 0);
  ASSERT_EQ(testsupport::swaymsg(desktop, {"input type:keyboard xkb_variant dvorak"}).status, 0);
  ASSERT_TRUE(us.tap(kShiftL));
  EXPECT_TRUE(waitForLayouts(*seat, followed, 1));
  EXPECT_EQ(followed.atPeriodsPlace, std::vector<std::string>{"v"});
}

}  // namespace
}  // namespace quindle::platform::desktop::wayland
