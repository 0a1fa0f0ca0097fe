// What the hold key's keyboard grab does with the keys it receives: the hold key's release ends the hold and
// is never passed on, a key pressed during the grab goes to the window press and release alike, a release
// whose press went elsewhere stays, and the grab goes only once the hold key and every key passed on are up.
#include "platform/desktop/wayland/HoldKeyGrab.h"

#include <gtest/gtest.h>

namespace quindle::platform::desktop::wayland {
namespace {

constexpr std::uint32_t kRightCtrl = 97;
constexpr std::uint32_t kV = 47;
constexpr std::uint32_t kX = 45;
constexpr std::uint32_t kA = 30;

struct Event {
  std::uint32_t keycode;
  bool pressed;
  bool passed;    // handed on to the window
  bool released;  // the hold key is up after it
  bool done;      // the grab may go after it
};

struct Sequence {
  const char* name;
  std::vector<Event> events;
};

TEST(GrabbedKeys, PassesTheWindowsKeysAndEndsAtTheHoldKeysReleaseOnceTheyAreUp) {
  const std::vector<Sequence> sequences = {
      {"a chord's release, whose press went to a binding, then the hold key's",
       {{kV, false, false, false, false}, {kRightCtrl, false, false, true, true}}},
      {"a key typed while held goes on whole",
       {{kX, true, true, false, false}, {kX, false, true, false, false}, {kRightCtrl, false, false, true, true}}},
      {"a key still down at the release keeps the grab until it is up",
       {{kX, true, true, false, false},
        {kRightCtrl, false, false, true, false},
        {kA, true, true, true, false},
        {kX, false, true, true, false},
        {kA, false, true, true, true}}},
      {"a key pressed twice is passed on twice and up once",
       {{kX, true, true, false, false},
        {kX, true, true, false, false},
        {kX, false, true, false, false},
        {kRightCtrl, false, false, true, true}}},
  };
  for (const auto& sequence : sequences) {
    SCOPED_TRACE(sequence.name);
    GrabbedKeys keys;
    keys.setHoldCodes({kRightCtrl});
    keys.firstModifiers(true);
    for (std::size_t i = 0; i < sequence.events.size(); ++i) {
      const Event& e = sequence.events[i];
      SCOPED_TRACE("event " + std::to_string(i));
      EXPECT_EQ(keys.take(e.keycode, e.pressed), e.passed);
      EXPECT_EQ(keys.released(), e.released);
      EXPECT_EQ(keys.done(), e.done);
    }
  }
}

TEST(GrabbedKeys, TheFirstModifiersWithoutTheHoldKeysEndTheHoldWhichWentUpBeforeTheGrab) {
  GrabbedKeys up;
  up.setHoldCodes({kRightCtrl});
  up.firstModifiers(false);
  EXPECT_TRUE(up.done());

  GrabbedKeys held;
  held.setHoldCodes({kRightCtrl});
  held.firstModifiers(true);
  EXPECT_FALSE(held.released());
  // The hold key's press never reaches the grab (its binding took it); a press of it is a key like any.
  EXPECT_TRUE(held.take(kRightCtrl, true));
  EXPECT_FALSE(held.released());
}

}  // namespace
}  // namespace quindle::platform::desktop::wayland
