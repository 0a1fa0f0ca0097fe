// A dictation on an X display whose server takes no synthetic keys (started without XTEST), with an xterm in
// front: the real application says that pasting cannot work here and why, never that the xterm was missed; it
// does not go to the xterm, keeps the text on the clipboard, and opens the settings window where the paste is
// set up. No program can type on such a display: the dictation is started and ended with the window's own
// buttons over the accessibility bus while the xterm keeps the focus. The field and the settings window are
// kept as pictures in the light and the dark scheme in build/<folder>/pictures.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <sstream>
#include <string>
#include <vector>

#include "tests/app/AppDesktop.h"
#include "tests/app/DesktopTerminal.h"
#include "tests/app/DictatingApp.h"
#include "tests/app/WindowGrab.h"
#include "tests/desktop/support/Accessibility.h"
#include "tests/desktop/support/Effect.h"
#include "tests/desktop/support/PortalFake.h"
#include "tests/desktop/support/TestDesktop.h"
#include "tests/support/Fixtures.h"
#include "tests/support/TempFolder.h"

namespace quindle::app {
namespace {

using testsupport::Look;
using testsupport::runOn;
using testsupport::TestDesktop;

constexpr const char* kWhy = "Dieser X-Server nimmt keine Tasten von Programmen an (XTEST fehlt) · Text ist kopiert";

// The visible window of `pid` titled `title`, or of the notification type (the field) when `title` is empty.
std::string windowOf(const TestDesktop& desktop, int pid, const std::string& title) {
  std::vector<std::string> args = {"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid)};
  if (!title.empty()) args.insert(args.end(), {"--name", "^" + title + "$"});
  std::istringstream ids(runOn(desktop, args).out);
  for (std::string id; ids >> id;) {
    if (!title.empty()) return id;
    const auto type = runOn(desktop, {"xprop", "-id", id, "_NET_WM_WINDOW_TYPE"}).out;
    if (type.find("_NET_WM_WINDOW_TYPE_NOTIFICATION") != std::string::npos) return id;
  }
  return {};
}

std::size_t linesWith(const testsupport::AppHome& home, const std::string& part) {
  const auto lines = home.log();
  return static_cast<std::size_t>(std::count_if(
      lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; }));
}

// The field's note, whose line may end in "…" where the field is narrower than the text.
testsupport::Awaited saysWhy(const TestDesktop& desktop, int pid) {
  const std::string start = "Dieser X-Server";
  return testsupport::waitForEffect("the field saying «" + std::string(kWhy) + "»", [&] {
    // The field alone: its note stays 15 s, and a walk of every window on a starved desktop can take longer.
    const auto texts = testsupport::shownTextsIn(desktop, pid, "Kleine Leiste");
    const bool said =
        std::any_of(texts.begin(), texts.end(), [&](const std::string& t) { return t.starts_with(start); });
    return Look{said, ::testing::PrintToString(texts)};
  });
}

TEST(PasteWithoutXtest, ADictationSaysPastingCannotWorkHereAndOpensItsSetup) {
  if (testsupport::findProgram("xterm").empty()) QUINDLE_FIXTURE_MISSING() << "xterm is needed";
  testsupport::OwnDesktop own("x11-noxtest");
  if (!own) QUINDLE_FIXTURE_MISSING() << own.why();
  const TestDesktop& desktop = own.desktop();
  ASSERT_EQ(runOn(desktop, {"xdpyinfo", "-queryExtensions"}).out.find("XTEST"), std::string::npos)
      << "the display offers XTEST";

  testing::TempFolder folder{"paste_without_xtest"};
  testsupport::DictatingApp rig(desktop, folder.path());
  if (!rig.missing().empty()) QUINDLE_FIXTURE_MISSING() << rig.missing();
  const testsupport::AppHome& home = rig.home;
  std::string why;
  auto portal = testsupport::PortalFake::start(desktop, R"({"color_scheme": 2})", why);
  ASSERT_TRUE(portal) << why;
  auto display = X11Connection::open(desktop.display, why);
  ASSERT_TRUE(display) << why;
  auto xterm = testsupport::Xterm::start(desktop, *display, {"cat"}, "ziel-xterm");
  if (!xterm) QUINDLE_FIXTURE_MISSING() << "xterm did not start";
  const std::string xtermWindow = std::to_string(xterm->window());

  rig.environment["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1";
  const std::string started = rig.start([&] { return bool(testsupport::activateWindow(desktop, xtermWindow)); });
  ASSERT_TRUE(started.empty()) << started;
  EXPECT_EQ(home.countPrefix("paste at the cursor unavailable: display " + desktop.display + " has no XTEST"), 1u)
      << home.tail(40);
  const int pid = rig.app->pid();

  for (const auto& [scheme, name] : {std::pair{2u, "light"}, std::pair{1u, "dark"}}) {
    SCOPED_TRACE(name);
    if (scheme == 1) {
      const std::size_t changes = home.count("desktop colour scheme changed");
      ASSERT_TRUE(portal->setColorScheme(scheme));
      ASSERT_TRUE(home.waitFor("desktop colour scheme changed", changes + 1)) << home.tail();
      ASSERT_TRUE(testsupport::activateWindow(desktop, xtermWindow));
    }
    const std::size_t recordings = home.countPrefix("recording STARTED");
    const std::size_t texts = home.countPrefix("transcription DONE");
    const std::size_t copied = home.countPrefix("result copy only: ");
    // The ready panel's button the first time; the result's "Neu" after a dictation.
    ASSERT_TRUE(testsupport::doAccessibleAction(desktop, pid, scheme == 2 ? "Aufnahme starten" : "Neu"));
    ASSERT_TRUE(home.waitForPrefix("recording STARTED", recordings + 1)) << home.tail(40);
    ASSERT_TRUE(rig.play());
    ASSERT_TRUE(testsupport::doAccessibleAction(desktop, pid, "Aufnahme beenden"));
    ASSERT_TRUE(home.waitForPrefix("transcription DONE", texts + 1, std::chrono::seconds(300))) << home.tail(40);
    EXPECT_TRUE(home.waitFor("result copy only: display " + desktop.display + " has no XTEST extension → setup window",
                             copied + 1))
        << home.tail(40);

    // Said as what it is: pasting cannot work on this display; the xterm was not gone to.
    EXPECT_TRUE(saysWhy(desktop, pid)) << home.tail(40);
    if (const std::string field = windowOf(desktop, pid, ""); !field.empty()) {
      testsupport::keepPicture(testsupport::grabWindow(desktop, field),
                               std::string("paste_without_xtest_field_") + name + ".png");
    }
    EXPECT_EQ(linesWith(home, "→ going there"), 0u) << home.tail(40);
    EXPECT_EQ(linesWith(home, "NOT reached"), 0u) << home.tail(40);
    const auto entries = rig.settledHistory("kopiert, nicht eingefügt");
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.front().status.value_or(""), "kopiert, nicht eingefügt");
    EXPECT_TRUE(rig.clipboardHolds(entries.front().text));

    // The paste's setup, as the README says: the settings window opens, once.
    EXPECT_TRUE(home.waitFor("paste setup opened (settings + Bedienungshilfen)")) << home.tail(40);
    std::string settings;
    EXPECT_TRUE(testsupport::waitForEffect("the settings window", [&] {
      settings = windowOf(desktop, pid, "Quindle – Einstellungen");
      return Look{!settings.empty(), "not shown"};
    }));
    EXPECT_TRUE(testsupport::elementNamed(desktop, pid, "Einfügen geht hier noch nicht").has_value())
        << "the settings say pasting does not work here";
    if (!settings.empty()) {
      testsupport::keepPicture(testsupport::grabWindow(desktop, settings),
                               std::string("paste_without_xtest_settings_") + name + ".png");
    }
  }
  EXPECT_EQ(home.count("paste setup opened (settings + Bedienungshilfen)"), 1u) << "opened once a launch";
  rig.app->signal(SIGTERM);
  (void)testsupport::waitForExit(*rig.app);
  xterm->end();
}

}  // namespace
}  // namespace quindle::app
