// The controller on a scripted model with the real desktop behind its delivery ports: a finished text
// pasted into the fixture application's line edit, Return after it, a focused button that takes nothing,
// and «Nur in Claude Code» with the fixture or an xterm in front.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/controller/DictationController.h"
#include "tests/app/AppDesktop.h"
#include "tests/app/ControllerOnDesktop.h"
#include "tests/app/DesktopClipboard.h"
#include "tests/app/DesktopTerminal.h"
#include "tests/desktop/support/FixtureProcess.h"
#include "tests/desktop/support/TestDesktop.h"

namespace quindle::app {
namespace {

const std::string kText = "Grüße – 1 ✓ 东京";

TEST_F(PasteOnDesktop, AFinishedTextArrivesExactlyInTheFocusedLineEdit) {
  QUINDLE_TEST_DESKTOP_OR_SKIP(desktop);
  auto app = focusedFixture(desktop, "line");
  ASSERT_TRUE(app);
  ASSERT_TRUE(launchOnDesktop(desktop));
  finish(kText);
  ASSERT_TRUE(runUntil([&] { return app->text("line") == kText; })) << app->text("line").value_or("(nothing)");
  EXPECT_EQ(lastStatus(), "eingefügt");
  EXPECT_TRUE(logged(R"(result auto-pasted at cursor (waited 0.0s for countdown, focus: textField("AXTextField")))"))
      << ::testing::PrintToString(logs);
  runFor(std::chrono::milliseconds(600));
  EXPECT_EQ(app->text("line"), kText);
}

TEST_F(PasteOnDesktop, WithEnterTheTextIsSentAfterItArrived) {
  QUINDLE_TEST_DESKTOP_OR_SKIP(desktop);
  settings.pressEnter.set(true);
  auto app = focusedFixture(desktop, "line");
  ASSERT_TRUE(app);
  ASSERT_TRUE(launchOnDesktop(desktop));
  finish(kText);
  ASSERT_TRUE(runUntil([&] { return app->waitForLine("return line", std::chrono::milliseconds(1)); }))
      << ::testing::PrintToString(app->lines());
  const auto lines = app->lines();
  const auto text = std::find(lines.begin(), lines.end(), "changed line " + kText);
  const auto enter = std::find(lines.begin(), lines.end(), "return line");
  ASSERT_NE(text, lines.end());
  EXPECT_LT(text - lines.begin(), enter - lines.begin());
  EXPECT_EQ(lastStatus(), "eingefügt und Enter gedrückt");
  EXPECT_TRUE(logged("Enter pressed after paste"));
}

// The paste chord waits while a key is down (a hot key's Ctrl still held when the text is ready) and goes at
// once when the keyboard shows nothing down; the chord reaches the line edit as itself both times. The
// controller's clock is moved by hand here: no real time is needed to tell the waits apart.
TEST_F(PasteOnDesktop, APasteWaitsWhileAKeyIsDownAndNotOnceNoneIs) {
  QUINDLE_TEST_DESKTOP_OR_SKIP(desktop);
  auto app = focusedFixture(desktop, "line");
  ASSERT_TRUE(app);
  ASSERT_TRUE(launchOnDesktop(desktop));
  const auto pastes = [&] {
    return std::count_if(logs.begin(), logs.end(),
                         [](const std::string& line) { return line.starts_with("result auto-pasted at cursor"); });
  };

  ASSERT_TRUE(testsupport::xdotool(desktop, {"keydown", testsupport::kRightCtrl}));
  ASSERT_TRUE(runUntil([&] { return paste->keysHeld(); }));
  finish("gehalten");
  scheduler.advance(std::chrono::milliseconds(140));
  EXPECT_EQ(pastes(), 0);
  scheduler.advance(std::chrono::milliseconds(20));
  EXPECT_EQ(pastes(), 1);
  ASSERT_TRUE(runUntil([&] { return app->text("line") == "gehalten"; })) << app->text("line").value_or("(nothing)");

  ASSERT_TRUE(testsupport::xdotool(desktop, {"keyup", testsupport::kRightCtrl}));
  ASSERT_TRUE(runUntil([&] { return !paste->keysHeld(); }));
  finish(" los");
  scheduler.advance(std::chrono::milliseconds(0));
  EXPECT_EQ(pastes(), 2);
  EXPECT_TRUE(runUntil([&] { return app->text("line") == "gehalten los"; })) << app->text("line").value_or("(nothing)");
}

TEST_F(PasteOnDesktop, AFocusedButtonTakesNothingAndTheTextStaysOnBothSelections) {
  QUINDLE_TEST_DESKTOP_OR_SKIP(desktop);
  auto app = focusedFixture(desktop, "button");
  ASSERT_TRUE(app);
  ASSERT_TRUE(launchOnDesktop(desktop));
  finish(kText);
  ASSERT_TRUE(runUntil([&] { return lastStatus() == "kein Cursor, nur kopiert"; })) << ::testing::PrintToString(logs);
  EXPECT_TRUE(logged("NOT pasted: no text cursor (focus: AXButton), text stays in clipboard"));
  runFor(std::chrono::milliseconds(600));
  EXPECT_FALSE(app->text("line").has_value());
  EXPECT_EQ(testsupport::xclipOut(desktop, "clipboard"), kText);
  EXPECT_EQ(testsupport::xclipOut(desktop, "primary"), kText);
}

TEST_F(PasteOnDesktop, OnlyInClaudeCodeBlocksTheFixtureAndPastesIntoATerminal) {
  QUINDLE_TEST_DESKTOP_OR_SKIP(desktop);
  settings.onlyClaudeCode.set(true);
  auto app = focusedFixture(desktop, "line");
  ASSERT_TRUE(app);
  ASSERT_TRUE(launchOnDesktop(desktop));
  finish("gesperrt");
  ASSERT_TRUE(runUntil([&] { return lastStatus().has_value(); }));
  EXPECT_EQ(lastStatus(), "nicht eingefügt: nur Claude Code erlaubt");
  EXPECT_EQ(field.last().icon, "changes-prevent");
  EXPECT_TRUE(std::any_of(logs.begin(), logs.end(), [](const std::string& line) {
    return line.starts_with("NOT pasted: «nur Claude Code» is on, front app ");
  })) << ::testing::PrintToString(logs);
  runFor(std::chrono::milliseconds(300));
  EXPECT_FALSE(app->text("line").has_value());

  testing::TempFolder folder{"paste_claude_only"};
  const auto file = folder / "typed.txt";
  std::string why;
  auto display = X11Connection::open(desktop.display, why);
  ASSERT_TRUE(display) << why;
  auto xterm =
      testsupport::Xterm::start(desktop, *display, {"sh", "-c", "stty raw -echo; exec cat > " + file.string()}, "cat");
  if (!xterm) QUINDLE_FIXTURE_MISSING() << "no xterm";
  ASSERT_TRUE(xterm->activate(desktop));
  model->statuses.clear();
  finish("ins Terminal");
  const auto inFile = [&] {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  };
  EXPECT_TRUE(runUntil([&] { return inFile() == "ins Terminal"; }, std::chrono::seconds(5))) << inFile();
  EXPECT_EQ(lastStatus(), "eingefügt");
  xterm->end();
}

}  // namespace
}  // namespace quindle::app
