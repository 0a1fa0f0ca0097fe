// A whole dictation on GNOME: the real application on XWayland under a headless mutter, a native Wayland
// window in front, the hold key and the hot keys from the desktop's shortcuts portal (the portal fake
// presses and releases them), the held-out recording played into the input, and the text arriving in the
// Wayland window through the portal's RemoteDesktop keyboard (which the fake hands on to mutter's own
// remote-desktop API, so the keys really arrive) or, when the settings ask for it, through GNOME's own
// remote-desktop API; the text is also on the clipboard (the X11 selection, which mutter hands to native
// windows) and in the history. Before the hot key's dictation, Esc from the portal (bound only while a
// recording runs) cancels a first recording: kept in the history as discarded, nothing reaches the window.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/desktop/portal/ChordKeysyms.h"
#include "platform/desktop/portal/MutterRemoteDesktop.h"
#include "tests/app/AppDesktop.h"
#include "tests/app/DictatingApp.h"
#include "tests/desktop/support/BusFocus.h"
#include "tests/desktop/support/FixtureProcess.h"
#include "tests/desktop/support/PortalFake.h"
#include "tests/support/Fixtures.h"
#include "tests/support/TempFolder.h"

namespace quindle::app {
namespace {

using namespace std::chrono_literals;

struct GnomeCase {
  const char* name;
  const char* portalParameters;  // the portal fake's
  const char* defaults;          // the application's settings file
  const char* keyboardLine;      // what the log says the paste goes through
  const char* shortcut;          // "hold": held while speaking; a hot key: pressed to start and to stop
  bool escFirst = false;         // a recording cancelled with Esc comes first
};

// Waits until the portal fake was asked to bind `id`.
bool waitForBinding(const testsupport::PortalFake& portal, const std::string& id) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (portal.calls().find("\"" + id + "\"") == std::string::npos) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

class DictationOnGnome : public ::testing::TestWithParam<GnomeCase> {};

TEST_P(DictationOnGnome, TheShortcutDictatesIntoTheWaylandWindowThroughTheDesktopsKeyboard) {
  const GnomeCase& c = GetParam();
  testsupport::OwnDesktop own("gnome");
  if (!own) QUINDLE_FIXTURE_MISSING() << own.why();
  const testsupport::TestDesktop& desktop = own.desktop();
  std::string why;
  auto portal = testsupport::PortalFake::start(desktop, c.portalParameters, why);
  if (!portal) QUINDLE_FIXTURE_MISSING() << why;
  // The user's keyboard: one session of mutter's API for the whole test (Control_L first, so that the
  // seat has a keyboard before the first key that counts).
  auto user = platform::desktop::portal::MutterRemoteDesktop::open(desktop.bus, why);
  ASSERT_TRUE(user) << why;
  ASSERT_TRUE(user->key(platform::desktop::portal::kKeysymControlL, true, why) &&
              user->key(platform::desktop::portal::kKeysymControlL, false, why))
      << why;

  testing::TempFolder folder{std::string("gnome_dictation_") + c.name};
  testsupport::DictatingApp rig(desktop, folder.path());
  if (!rig.missing().empty()) QUINDLE_FIXTURE_MISSING() << rig.missing();
  rig.writeDefaults(c.defaults);
  const testsupport::AppHome& home = rig.home;
  std::unique_ptr<testsupport::FixtureProcess> fixture;
  const std::string started = rig.start([&] {
    // mutter focuses a new window itself: the user opens the window to write in once Quindle is up.
    testsupport::FixtureProcess::Options options("GNOME Target", "fixture-gnome-dictation");
    options.wayland = true;
    fixture = testsupport::FixtureProcess::start(desktop, options);
    return true;
  });
  ASSERT_TRUE(started.empty()) << started;
  ASSERT_TRUE(home.waitForPrefix("keys: the desktop bound", 1)) << home.tail(40);
  EXPECT_EQ(home.countPrefix("keys: the desktop bound hot-key-period=\"Press CTRL+ALT+period\""), 1u)
      << "what the desktop bound is shown" << home.tail(40);
  ASSERT_TRUE(home.waitForPrefix(c.keyboardLine, 1)) << home.tail(40);
  EXPECT_EQ(home.countPrefix("desktop probe: session=wayland desktop=GNOME"), 1u) << home.tail(40);

  const std::string shortcut = c.shortcut;
  const bool hold = shortcut == "hold";
  if (c.escFirst) {
    ASSERT_TRUE(portal->press(shortcut));
    ASSERT_TRUE(portal->release(shortcut));
    ASSERT_TRUE(home.waitForPrefix("recording STARTED", 1)) << home.tail(40);
    // Esc belongs to the window again once no recording runs: bound only now, in a session of its own.
    ASSERT_TRUE(waitForBinding(*portal, "key-53")) << portal->calls();
    ASSERT_TRUE(portal->press("key-53"));
    ASSERT_TRUE(portal->release("key-53"));
    ASSERT_TRUE(home.waitFor("Esc: dictation cancelled")) << home.tail(40);
    std::vector<History::Entry> kept;
    for (const auto until = std::chrono::steady_clock::now() + 10s;
         (kept = rig.history()).empty() && std::chrono::steady_clock::now() < until;) {
      std::this_thread::sleep_for(50ms);
    }
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept.front().status.value_or(""), "verworfen");
  }
  ASSERT_TRUE(portal->press(shortcut));
  if (!hold) ASSERT_TRUE(portal->release(shortcut));
  ASSERT_TRUE(home.waitForPrefix("recording STARTED", c.escFirst ? 2 : 1)) << home.tail(40);
  EXPECT_TRUE(testsupport::waitForField(desktop, rig.app->pid())) << "the recording field";
  ASSERT_TRUE(rig.play());
  if (!hold) ASSERT_TRUE(portal->press(shortcut));
  ASSERT_TRUE(portal->release(shortcut));
  ASSERT_TRUE(home.waitForPrefix("result auto-pasted at cursor (waited ", 1, std::chrono::seconds(300)))
      << home.tail(40);
  const auto entries = rig.settledHistory();
  ASSERT_FALSE(entries.empty());
  const std::string text = entries.front().text;
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(entries.front().status.value_or(""), "eingefügt");
  EXPECT_EQ(entries.size(), c.escFirst ? 2u : 1u);
  EXPECT_EQ(rig.clipboard(), text);
  std::cout << "pasted on GNOME (" << c.name << "): " << text << "\n";
  // Arriving in the window that had the focus before the recording shows that the field never took it;
  // arriving whole (umlauts too) that the keys waited until GNOME had taken up the new clipboard; arriving
  // alone that the cancelled recording pasted nothing.
  EXPECT_TRUE(fixture->waitForText("line", text)) << fixture->text("line").value_or("(nothing)") << " ≠ " << text;
}

INSTANTIATE_TEST_SUITE_P(
    Keyboards, DictationOnGnome,
    ::testing::Values(GnomeCase{"RemoteDesktopPortal", R"({"mutter": true})", "{}",
                                "paste into Wayland windows through remote-desktop-portal", "hold"},
                      // The hot key on the other road: both roads and both ways to dictate in two starts.
                      GnomeCase{"HotKeyGnomesOwnApi", R"({"remote_desktop": false})", R"({"gnomeRemoteDesktop": true})",
                                "paste into Wayland windows through mutter-remote-desktop", "hot-key-period", true}),
    [](const auto& info) { return std::string(info.param.name); });

// Without XWayland GNOME offers no window that never takes the keyboard (it has no layer shell): no field is
// shown at all. The user's native window, opened once Quindle is up, keeps the keyboard through a whole
// dictation with the hold key: the accessibility bus names it active with its line focused, and nothing of
// the application, while the key is down and after. As GNOME gives the clipboard only to the window with the
// keyboard, the text is neither copied nor pasted: the window's line stays empty, the history says where the
// text is, and the notice said so once at the start.
TEST(DictationOnGnomeWithoutXWayland, NoFieldTakesTheKeyboardAndTheNoticeSaysWhereTheTextGoes) {
  testsupport::OwnDesktop own("gnome-nox");
  if (!own) QUINDLE_FIXTURE_MISSING() << own.why();
  const testsupport::TestDesktop& desktop = own.desktop();
  ASSERT_TRUE(desktop.display.empty()) << "no X display";
  std::string why;
  auto portal = testsupport::PortalFake::start(desktop, R"({"mutter": true})", why);
  if (!portal) QUINDLE_FIXTURE_MISSING() << why;

  testing::TempFolder folder{"gnome_without_xwayland"};
  testsupport::DictatingApp rig(desktop, folder.path());
  if (!rig.missing().empty()) QUINDLE_FIXTURE_MISSING() << rig.missing();
  const testsupport::AppHome& home = rig.home;
  // Without an X display no X11 key listener starts: the keys are the portal's. A start on a loaded machine
  // took more than a minute.
  rig.launch();
  ASSERT_TRUE(home.waitFor("main window shown", 1, std::chrono::seconds(180))) << home.tail(40);
  ASSERT_TRUE(home.waitForPrefix("keys: the desktop bound", 1, std::chrono::seconds(120))) << home.tail(40);
  ASSERT_TRUE(home.waitForPrefix("model: ready after", 1, std::chrono::seconds(180))) << home.tail(40);
  const std::string notice =
      "desktop function missing: Ohne XWayland zeigt Quindle hier kein Diktatfeld: Dieser Desktop bietet kein "
      "Fenster, das nie die Tastatur nimmt, und das Feld nähme sie dir bei jeder Aufnahme. Deine Diktate stehen im "
      "Verlauf im Quindle-Fenster.";
  EXPECT_EQ(home.count(notice), 1u) << home.tail(40);
  // mutter focuses a new window itself: the user opens the window to write in once Quindle is up.
  testsupport::FixtureProcess::Options options("GNOME Target", "fixture-gnome-nox");
  options.wayland = true;
  const auto fixture = testsupport::FixtureProcess::start(desktop, options);
  const int pid = rig.app->pid();
  // The window holds the keyboard, and nothing of Quindle does (a window that lost the keyboard is told so on
  // the bus when its toolkit gets to it).
  auto windowHoldsTheKeyboard = [&](const std::string& when) {
    return testsupport::waitForEffect(
        "the user's window to hold the keyboard " + when + ", and nothing of Quindle", [&] {
          const auto window = testsupport::busFocusOf(desktop, fixture->pid());
          const auto app = testsupport::busFocusOf(desktop, pid);
          if (!window || !app) return testsupport::Look{false, "no answer on the bus"};
          const bool held = !window->activeWindows.empty() && !window->focusedElements.empty();
          return testsupport::Look{
              held && !app->holdsKeyboard(),
              "the window holds " + (window->holdsKeyboard() ? window->describe() : std::string("nothing")) +
                  "; Quindle holds " + (app->holdsKeyboard() ? app->describe() : std::string("nothing"))};
        });
  };
  ASSERT_TRUE(windowHoldsTheKeyboard("at the start"));

  ASSERT_TRUE(portal->press("hold"));
  ASSERT_TRUE(home.waitForPrefix("recording STARTED", 1)) << home.tail(40);
  // The whole recording plays before the look: a field shown with it would hold the keyboard by then.
  ASSERT_TRUE(rig.play());
  EXPECT_TRUE(windowHoldsTheKeyboard("while the hold key is down"));
  ASSERT_TRUE(portal->release("hold"));
  const std::string inHistory = "nicht in der Zwischenablage, nur im Verlauf";
  ASSERT_TRUE(testsupport::waitForEffect(
      "the dictation in the history, " + inHistory,
      [&] {
        const auto entries = rig.history();
        if (entries.empty()) return testsupport::Look{false, "an empty history"};
        const std::string status = entries.front().status.value_or("-");
        return testsupport::Look{status == inHistory, "status \"" + status + "\""};
      },
      std::chrono::seconds(300)))
      << home.tail(40);
  const auto entries = rig.history();
  EXPECT_EQ(entries.size(), 1u);
  EXPECT_FALSE(entries.front().text.empty());
  EXPECT_TRUE(windowHoldsTheKeyboard("after the dictation"));
  EXPECT_EQ(fixture->text("line").value_or(""), "") << "nothing is pasted where the clipboard cannot be set";
}

}  // namespace
}  // namespace quindle::app
