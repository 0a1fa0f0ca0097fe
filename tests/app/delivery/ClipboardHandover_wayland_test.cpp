// The X11 clipboard handed on to a native window under GNOME's headless mutter: this process owns the
// clipboard (Qt on XWayland), a native Wayland window has the focus, and the user's keyboard (mutter's
// remote-desktop API) selects the window's line and pastes over it right after each new text was put, as
// the application's paste does. Keys that overtake mutter's takeover paste the old text, or its Latin-1
// form with every umlaut lost.
#include "app/delivery/ClipboardHandover.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <chrono>
#include <string>
#include <thread>

#include "app/delivery/QtClipboard.h"
#include "platform/desktop/portal/ChordKeysyms.h"
#include "platform/desktop/portal/MutterRemoteDesktop.h"
#include "tests/app/DesktopClipboard.h"
#include "tests/desktop/support/FixtureProcess.h"
#include "tests/desktop/support/TestDesktop.h"
#include "tests/support/Fixtures.h"

namespace quindle::app {
namespace {

namespace portal = platform::desktop::portal;

constexpr std::uint32_t kKeysymA = 'a';
constexpr std::uint32_t kKeysymV = 'v';

// The window's line, with this process serving the clipboard meanwhile (its events run).
bool lineBecomes(testsupport::FixtureProcess& fixture, const std::string& want) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < until) {
    QCoreApplication::processEvents();
    if (fixture.text("line") == want) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// mutter gives a new window the keyboard a moment after it was mapped: a key typed until one arrives.
bool windowHasTheKeyboard(testsupport::FixtureProcess& fixture, portal::MutterRemoteDesktop& keyboard,
                          std::string& why) {
  // A starved mutter may not answer a key within the bus's time limit: that try counts as one without effect.
  std::string refused;
  for (int attempt = 0; attempt < 40; ++attempt) {
    if (!keyboard.key('x', true, refused) || !keyboard.key('x', false, refused)) continue;
    if (fixture.waitFor([](const std::string& line) { return line.starts_with("changed line "); },
                        std::chrono::milliseconds(250))) {
      return true;
    }
  }
  why = "no key reached the window" + (refused.empty() ? std::string() : " (last refusal: " + refused + ")");
  return false;
}

bool selectAllAndPaste(portal::MutterRemoteDesktop& keyboard, std::string& why) {
  using portal::kKeysymControlL;
  const bool sent = keyboard.key(kKeysymControlL, true, why) && keyboard.key(kKeysymA, true, why) &&
                    keyboard.key(kKeysymA, false, why) && keyboard.key(kKeysymV, true, why) &&
                    keyboard.key(kKeysymV, false, why);
  // Ctrl is let go whatever happened, so that a try cut short leaves no key down for the next.
  return keyboard.key(kKeysymControlL, false, why) && sent;
}

// Select all and paste, and the line must then hold `want`. Only a chord that mutter did not take within the
// bus's time limit (a starved compositor) is sent again: a chord taken that pasted another text is the fault
// this test is for, and is never retried away.
bool pastedInto(portal::MutterRemoteDesktop& keyboard, testsupport::FixtureProcess& fixture, const std::string& want,
                std::string& why) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    why.clear();
    if (selectAllAndPaste(keyboard, why)) {
      if (lineBecomes(fixture, want)) return true;
      why = "the line holds «" + fixture.text("line").value_or("(nothing)") + "»";
      return false;
    }
    if (lineBecomes(fixture, want)) return true;
  }
  why = "mutter took no whole chord in four tries (last refusal: " + why + ")";
  return false;
}

TEST(ClipboardHandover, EveryTextReachesTheNativeWindowWhenThePasteWaitsForTheTakeover) {
  testsupport::OwnDesktop own("gnome");
  if (!own) QUINDLE_FIXTURE_MISSING() << own.why();
  const testsupport::TestDesktop& desktop = own.desktop();
  testsupport::desktopApp(desktop);
  std::string why;
  auto keyboard = portal::MutterRemoteDesktop::open(desktop.bus, why);
  ASSERT_TRUE(keyboard) << why;
  ASSERT_TRUE(keyboard->key(portal::kKeysymControlL, true, why) && keyboard->key(portal::kKeysymControlL, false, why))
      << why;
  testsupport::FixtureProcess::Options options("GNOME Target", "fixture-handover");
  options.wayland = true;
  auto fixture = testsupport::FixtureProcess::start(desktop, options);

  ASSERT_TRUE(windowHasTheKeyboard(*fixture, *keyboard, why)) << why;

  QtClipboard clipboard([](std::string_view) {});
  ClipboardHandover handover;
  // Each round a new text: a stale paste shows as the round before's.
  for (int round = 0; round < 6; ++round) {
    const std::string text = "Grüße aus Köln, Runde " + std::to_string(round) + ": äöü ß – «ok»";
    SCOPED_TRACE(text);
    handover.expect();
    ASSERT_TRUE(clipboard.putAndReadBack(text));
    EXPECT_TRUE(handover.waitTaken(std::chrono::seconds(5))) << "mutter never read the new clipboard";
    EXPECT_TRUE(pastedInto(*keyboard, *fixture, text, why)) << why;
  }

  // The text put as a dictation ends, by another clipboard object than the paste's, and pasted without a
  // second put once mutter has read it. (The program's application lives on one desktop: one test here.)
  QtClipboard atTheEnd([](std::string_view) {});
  std::string before = "Grüße aus Köln, Runde 5: äöü ß – «ok»";
  for (int round = 0; round < 3; ++round) {
    const std::string text = "Schöne Grüße, ohne zweites Setzen " + std::to_string(round) + " – äöü";
    SCOPED_TRACE(text);
    atTheEnd.setText(text);
    // Put, not yet read: neither this text nor the one before counts as taken.
    EXPECT_FALSE(handover.takenWith(before));
    EXPECT_FALSE(handover.takenWith(text));
    ASSERT_TRUE(testsupport::runLoopUntil([&] { return handover.takenWith(text); }, std::chrono::seconds(10)))
        << "mutter never read the new clipboard";
    EXPECT_TRUE(clipboard.offers(text));
    EXPECT_TRUE(pastedInto(*keyboard, *fixture, text, why)) << why;
    before = text;
  }

  // Waited for without blocking: what waits runs from the loop once mutter has read the text (every one
  // that waits, each once), and a wait for a text already read runs at the loop's next turn.
  for (int round = 0; round < 3; ++round) {
    const std::string text = "Gewartet, ohne zu blockieren " + std::to_string(round) + " – äöü";
    SCOPED_TRACE(text);
    atTheEnd.setText(text);
    int ran = 0;
    bool takenWhenRun = false;
    handover.whenTaken(std::chrono::seconds(10), [&] {
      ++ran;
      takenWhenRun = handover.takenWith(text);
    });
    handover.whenTaken(std::chrono::seconds(10), [&] { ++ran; });
    EXPECT_EQ(ran, 0) << "ran before the loop did";
    ASSERT_TRUE(testsupport::runLoopUntil([&] { return ran == 2; }, std::chrono::seconds(10)))
        << "mutter never read the new clipboard";
    EXPECT_TRUE(takenWhenRun);
    handover.whenTaken(std::chrono::seconds(10), [&] { ++ran; });
    EXPECT_EQ(ran, 2) << "ran inside the call";
    ASSERT_TRUE(testsupport::runLoopUntil([&] { return ran == 3; }, std::chrono::milliseconds(500)));
    EXPECT_TRUE(pastedInto(*keyboard, *fixture, text, why)) << why;
  }
}

}  // namespace
}  // namespace quindle::app
