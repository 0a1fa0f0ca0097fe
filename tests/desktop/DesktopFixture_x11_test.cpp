// The test desktop (scripts/desktop) and the fixture application: what every desktop test stands on.
#include "platform/desktop/x11/X11Connection.h"
#include "tests/desktop/support/Accessibility.h"
#include "tests/desktop/support/FixtureProcess.h"
#include "tests/desktop/support/TestDesktop.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <thread>

namespace quindle::testsupport {
namespace {

using platform::desktop::x11::X11Connection;
using namespace std::chrono_literals;

// Starts both desktops on separate threads so that their choices of display and bus can collide.
// Each result carries its own reason text, which is reported only after the desktops were stopped.
TEST(TestDesktopScript, DesktopsStartedTogetherGetTheirOwnDisplayAndLeaveNothingBehind) {
  auto first = std::async(std::launch::async, [] {
    std::string why;
    auto d = startDesktop(why);
    return std::make_pair(d, why);
  });
  auto second = std::async(std::launch::async, [] {
    std::string why;
    auto d = startDesktop(why);
    return std::make_pair(d, why);
  });
  const auto [a, whyA] = first.get();
  const auto [b, whyB] = second.get();
  // Stop whatever started before checking anything else.
  std::vector<int> leftA, leftB;
  // Finding marked processes now gives the later check its meaning: if the mark were never found,
  // the list after stopping would be empty as well.
  if (a) {
    EXPECT_FALSE(markedProcesses(a->folder).empty());
  }
  if (b) {
    EXPECT_FALSE(markedProcesses(b->folder).empty());
  }
  if (a && b) {
    EXPECT_NE(a->desktop.display, b->desktop.display);
    EXPECT_NE(a->desktop.bus, b->desktop.bus);
    for (const auto* d : {&*a, &*b}) {
      SCOPED_TRACE(d->desktop.display);
      std::string why;
      const auto x = X11Connection::open(d->desktop.display, why);
      ASSERT_NE(x, nullptr) << why;
      // Owner 0 means that nobody holds the selection. By X convention the tray and the window
      // manager each announce themselves by owning a selection named after the screen, here screen
      // 0.
      EXPECT_NE(x->selectionOwner("_NET_SYSTEM_TRAY_S0"), 0u) << "trayer owns the tray";
      EXPECT_NE(x->selectionOwner("WM_S0"), 0u) << "openbox manages the screen";
    }
  }
  if (a) {
    EXPECT_TRUE(stopDesktop(a->folder));
    leftA = markedProcesses(a->folder);
    EXPECT_FALSE(std::filesystem::exists(a->folder));
  }
  if (b) {
    EXPECT_TRUE(stopDesktop(b->folder));
    leftB = markedProcesses(b->folder);
    EXPECT_FALSE(std::filesystem::exists(b->folder));
  }
  // An ASSERT returns from the test at once, so the start results are asserted only here, when
  // neither desktop is left to stop.
  ASSERT_TRUE(a) << whyA;
  ASSERT_TRUE(b) << whyB;
  EXPECT_TRUE(leftA.empty()) << leftA.size() << " processes of the first desktop remain";
  EXPECT_TRUE(leftB.empty()) << leftB.size() << " processes of the second desktop remain";
}

TEST(TestDesktop, HasATrayOwnerAndAWindowManager) {
  QUINDLE_TEST_DESKTOP_OR_SKIP(desktop);
  std::string why;
  const auto x = X11Connection::open(desktop.display, why);
  ASSERT_NE(x, nullptr) << why;
  EXPECT_NE(x->selectionOwner("_NET_SYSTEM_TRAY_S0"), 0u);
  EXPECT_NE(x->selectionOwner("WM_S0"), 0u);
}

TEST(FixtureApp, IsFoundByItsClassBecomesActiveAndReceivesTyping) {
  QUINDLE_TEST_DESKTOP_OR_SKIP(desktop);
  const auto app = FixtureProcess::start(desktop, {"Typing Fixture", "fixture-typing"});
  // The output is searched as text, so window() has to be spelled as xdotool prints its window
  // ids.
  const auto byClass = runOn(desktop, {"xdotool", "search", "--onlyvisible", "--class", "fixture-typing"});
  EXPECT_NE(byClass.out.find(app->window()), std::string::npos) << "WM_CLASS class part";
  // xdotool type is given no window below and its keys go wherever the focus is, so the fixture
  // must be active first.
  ASSERT_TRUE(app->activate()) << "_NET_ACTIVE_WINDOW never named the fixture window";
  runOn(desktop, {"xdotool", "type", "--delay", "10", "hello"});
  EXPECT_TRUE(app->waitForText("line", "hello")) << "last text: " << app->text("line").value_or("(none)");
  runOn(desktop, {"xdotool", "key", "Return"});
  EXPECT_TRUE(app->waitForLine("return line"));
}

TEST(FixtureApp, ShowsItsFocusedEditableTextOverAccessibility) {
  QUINDLE_TEST_DESKTOP_OR_SKIP(desktop);
  const auto app = FixtureProcess::start(desktop, {"Accessible Fixture", "fixture-a11y"});
  ASSERT_TRUE(app->activate());
  runOn(desktop, {"xdotool", "type", "--delay", "10", "abc"});
  ASSERT_TRUE(app->waitForText("line", "abc"));
  std::optional<FocusedText> focused;
  // Tries up to 100 times with 50 ms pauses, about 5 s plus the lookups. It repeats both when no
  // field is found and when the field still shows older text, because the accessibility bus may
  // lag behind the application's own report.
  for (int i = 0; i < 100 && !(focused && focused->text == "abc"); ++i) {
    focused = focusedEditableText(desktop, app->pid());
    if (!(focused && focused->text == "abc")) std::this_thread::sleep_for(50ms);
  }
  // Separates a field that was never found from one found with the wrong text, and guards the
  // dereferences below.
  ASSERT_TRUE(focused) << "no focused editable text of the fixture on the accessibility bus";
  EXPECT_EQ(focused->text, "abc");
  EXPECT_EQ(focused->name, "line");
}

TEST(FixtureApp, ModalDialogClosesOnEscapeAndTheApplicationQuitsWhenAsked) {
  QUINDLE_TEST_DESKTOP_OR_SKIP(desktop);
  FixtureProcess::Options options("Dialog Fixture", "fixture-dialog");
  options.dialog = "Frage";
  options.quitAfter = 3;
  const auto app = FixtureProcess::start(desktop, options);
  ASSERT_TRUE(app->waitForLine("dialog opened"));
  // With --sync the search waits for a match instead of failing at once. The anchors keep titles
  // that merely contain the word from matching.
  const auto dialog = runOn(desktop, {"xdotool", "search", "--sync", "--onlyvisible", "--name", "^Frage$"});
  ASSERT_EQ(dialog.status, 0) << "the dialog window is not visible";
  // The search prints one id per line and the first is used. Waiting for the activation matters:
  // an Escape sent earlier could reach the main window and leave the dialog open.
  runOn(desktop, {"xdotool", "windowactivate", "--sync", dialog.out.substr(0, dialog.out.find('\n'))});
  runOn(desktop, {"xdotool", "key", "Escape"});
  EXPECT_TRUE(app->waitForLine("dialog closed"));
  // Waits up to 200 * 25 ms = 5 s and stops as soon as the application has ended.
  for (int i = 0; i < 200 && !app->ended(); ++i) std::this_thread::sleep_for(25ms);
  EXPECT_TRUE(app->ended()) << "--quit-after 3 did not end the application";
}

}  // namespace
}  // namespace quindle::testsupport
