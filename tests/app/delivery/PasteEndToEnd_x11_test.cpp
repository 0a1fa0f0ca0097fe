// A dictation pasted end to end: the real application and its engine helper on the test desktop, the
// trained test checkpoint as the installed model, a held-out recording played into the application's input
// while Right Ctrl is held or between two presses of the hot key, and the text arriving in the fixture
// application's focused line edit or in a tmux pane in xterm. With the engine helper's seed fixed, the text
// pasted, the history's and what the transcriber gives in this process for the kept recording are one.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <string>
#include <thread>

#include "tests/app/AppDesktop.h"
#include "tests/app/DesktopTerminal.h"
#include "tests/app/DictatingApp.h"
#include "tests/desktop/support/FixtureProcess.h"
#include "tests/support/Fixtures.h"
#include "tests/support/TempFolder.h"

namespace quindle::app {
namespace {

TEST(PasteEndToEnd, AHeldOutRecordingDictatedWithRightCtrlLandsInTheFocusedLineEdit) {
  QUINDLE_TEST_DESKTOP_OR_SKIP(desktop);
  testing::TempFolder folder{"paste_e2e"};
  testsupport::DictatingApp rig(desktop, folder.path());
  if (!rig.missing().empty()) QUINDLE_FIXTURE_MISSING() << rig.missing();
  const testsupport::AppHome& home = rig.home;
  auto fixture = testsupport::FixtureProcess::start(desktop, {"Fixture", "quindle-fixture"});
  // The main window took the focus at launch; the user goes back to the line edit they write in.
  const std::string started = rig.start([&] { return fixture->activate(); });
  ASSERT_TRUE(started.empty()) << started;

  ASSERT_TRUE(testsupport::xdotool(desktop, {"keydown", testsupport::kRightCtrl}));
  ASSERT_TRUE(home.waitForPrefix("recording STARTED", 1)) << home.tail(40);
  ASSERT_TRUE(rig.play());
  ASSERT_TRUE(testsupport::xdotool(desktop, {"keyup", testsupport::kRightCtrl}));
  ASSERT_TRUE(home.waitForPrefix("result auto-pasted at cursor (waited ", 1, std::chrono::seconds(300)))
      << home.tail(40);
  // A hold has no countdown: the paste follows the text at once. The focus is asked of the line edit's
  // application over the accessibility bus, which it must answer within half a second; starved of processor
  // time it may not, and then the application says it timed out (error 3) and pastes all the same.
  const std::string pasted = "result auto-pasted at cursor (waited 0.0s for countdown, focus: ";
  EXPECT_EQ(home.count(pasted + R"(textField("AXTextField")))") + home.count(pasted + R"(unknown("AX-Fehler 3")))"), 1u)
      << home.tail(40);
  const auto entries = rig.settledHistory();
  ASSERT_FALSE(entries.empty());
  const std::string text = entries.front().text;
  ASSERT_FALSE(text.empty());
  EXPECT_TRUE(fixture->waitForText("line", text)) << fixture->text("line").value_or("(nothing)") << " ≠ " << text;
  EXPECT_EQ(entries.front().status.value_or(""), "eingefügt");
  EXPECT_TRUE(rig.app->isRunning());
  // The text is the transcriber's for these samples, not merely some text that went through the road.
  std::string why;
  EXPECT_EQ(rig.transcribedInProcess(entries.front(), why), text) << why;
  std::cout << "pasted: " << text << "\n";
}

TEST(PasteEndToEnd, TheHotKeyPressedTwicePastesAfterTheCountdown) {
  QUINDLE_TEST_DESKTOP_OR_SKIP(desktop);
  testing::TempFolder folder{"paste_e2e_hotkey"};
  testsupport::DictatingApp rig(desktop, folder.path());
  if (!rig.missing().empty()) QUINDLE_FIXTURE_MISSING() << rig.missing();
  // The countdown is the cursor's: a captured place is checked and served at once.
  rig.writeDefaults(R"({"targetMode": "cursor"})");
  const testsupport::AppHome& home = rig.home;
  auto fixture = testsupport::FixtureProcess::start(desktop, {"Fixture", "quindle-fixture"});
  const std::string started = rig.start([&] { return fixture->activate(); });
  ASSERT_TRUE(started.empty()) << started;

  ASSERT_TRUE(testsupport::xdotool(desktop, {"key", "ctrl+alt+period"}));
  ASSERT_TRUE(home.waitForPrefix("recording STARTED", 1)) << home.tail(40);
  ASSERT_TRUE(rig.play());
  ASSERT_TRUE(testsupport::xdotool(desktop, {"key", "ctrl+alt+period"}));
  ASSERT_TRUE(home.waitForPrefix("result auto-pasted at cursor (waited ", 1, std::chrono::seconds(300)))
      << home.tail(40);
  // The paste waits for what is left of the countdown once the text is ready; how much that is depends on
  // the conversion's speed, so only the countdown's start is certain.
  EXPECT_EQ(home.countPrefix("countdown "), 1u) << home.tail(40);
  const auto entries = rig.settledHistory();
  ASSERT_FALSE(entries.empty());
  const std::string text = entries.front().text;
  ASSERT_FALSE(text.empty());
  EXPECT_TRUE(fixture->waitForText("line", text)) << fixture->text("line").value_or("(nothing)") << " ≠ " << text;
  EXPECT_EQ(entries.front().status.value_or(""), "eingefügt");
  EXPECT_TRUE(rig.clipboardHolds(text));
  std::string why;
  EXPECT_EQ(rig.transcribedInProcess(entries.front(), why), text) << why;
}

TEST(PasteEndToEnd, ADictationIntoATmuxPaneInXtermArrivesAsText) {
  QUINDLE_TEST_DESKTOP_OR_SKIP(desktop);
  if (testsupport::findProgram("tmux").empty() || testsupport::findProgram("xterm").empty()) {
    QUINDLE_FIXTURE_MISSING() << "tmux and xterm are needed (scripts/deps installs them)";
  }
  // The application and its commands reach this server through TMUX_TMPDIR, which it inherits.
  testsupport::PrivateTmux tmux;
  testing::TempFolder folder{"paste_e2e_tmux"};
  testsupport::DictatingApp rig(desktop, folder.path());
  if (!rig.missing().empty()) QUINDLE_FIXTURE_MISSING() << rig.missing();
  // Sampled as a user's dictation is, with fresh randomness: this test holds the road, whatever the words.
  rig.seed.reset();
  const testsupport::AppHome& home = rig.home;

  // cat echoes what the pane gets; a Ctrl+V would stand there as ^V.
  ASSERT_TRUE(testsupport::PrivateTmux::tmux({"new-session", "-d", "-s", "pane", "-x", "80", "-y", "20", "cat"}));
  std::string why;
  auto display = X11Connection::open(desktop.display, why);
  ASSERT_TRUE(display) << why;
  auto xterm = testsupport::Xterm::start(desktop, *display, {"tmux", "attach", "-t", "pane"}, "tmux pane");
  if (!xterm) QUINDLE_FIXTURE_MISSING() << "xterm did not start";
  ASSERT_TRUE(testsupport::waitForEffect("xterm's tmux client attached", [] {
    const std::string clients = testsupport::PrivateTmux::tmux({"list-clients"}).value_or("");
    return testsupport::Look{!clients.empty(), "no client"};
  }));
  const std::string started = rig.start([&] { return xterm->activate(desktop); });
  ASSERT_TRUE(started.empty()) << started;

  ASSERT_TRUE(testsupport::xdotool(desktop, {"keydown", testsupport::kRightCtrl}));
  ASSERT_TRUE(home.waitForPrefix("recording STARTED", 1)) << home.tail(40);
  ASSERT_TRUE(rig.play());
  ASSERT_TRUE(testsupport::xdotool(desktop, {"keyup", testsupport::kRightCtrl}));
  ASSERT_TRUE(home.waitForPrefix("result auto-pasted at cursor (waited ", 1, std::chrono::seconds(300)))
      << home.tail(40);
  const auto entries = rig.settledHistory();
  ASSERT_FALSE(entries.empty());
  const std::string text = entries.front().text;
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(entries.front().status.value_or(""), "eingefügt");
  const auto pane = [] {
    return testsupport::PrivateTmux::tmux({"capture-pane", "-p", "-J", "-t", "pane"}).value_or("");
  };
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (pane().find(text) == std::string::npos && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const std::string shown = pane();
  EXPECT_NE(shown.find(text), std::string::npos) << shown << "\n≠ " << text;
  EXPECT_EQ(shown.find("^V"), std::string::npos) << shown;
  xterm->end();
}

// Another program takes the clipboard back each time this one sets it: a text that only stays on the clipboard
// is then not called copied anywhere; it is in the history, the other program's text is on the clipboard, and
// nothing is pasted.
TEST(PasteEndToEnd, ATextAnotherProgramKeepsOffTheClipboardIsSaidToBeOnlyInTheHistory) {
  QUINDLE_TEST_DESKTOP_OR_SKIP(desktop);
  struct Case {
    const char* name;
    const char* defaults;
    const char* focus;
  };
  const Case cases[] = {
      {"pasting off", R"({"autoPaste": false})", "line"},
      {"a button in focus", "{}", "button"},
  };
  const std::string notCopied = "NOT copied: another program keeps the clipboard, the text is only in the history";
  // The focus is read within the half second the paste may hold the application up. On a starved machine the
  // fixture may answer later: the focus is then unknown ("AX-Fehler 3") and the text is pasted, the rule for
  // a focus that could not be read. Such a try never met the button it is about: it missed its moment, and the
  // case is tried again.
  constexpr int kTries = 3;
  std::string missedAll;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string missed;
    bool met = false;
    for (int attempt = 1; attempt <= kTries && !met; ++attempt) {
      SCOPED_TRACE("try " + std::to_string(attempt));
      testing::TempFolder folder{"paste_e2e_taken"};
      testsupport::DictatingApp rig(desktop, folder.path());
      if (!rig.missing().empty()) QUINDLE_FIXTURE_MISSING() << rig.missing();
      rig.writeDefaults(c.defaults);
      const testsupport::AppHome& home = rig.home;
      testsupport::FixtureProcess::Options options{"Fixture", "quindle-fixture"};
      options.focus = c.focus;
      options.keepClipboard = "fremder Text";
      auto fixture = testsupport::FixtureProcess::start(desktop, options);
      const std::string started = rig.start([&] { return fixture->activate(); });
      ASSERT_TRUE(started.empty()) << started;

      ASSERT_TRUE(testsupport::xdotool(desktop, {"keydown", testsupport::kRightCtrl}));
      ASSERT_TRUE(home.waitForPrefix("recording STARTED", 1)) << home.tail(40);
      ASSERT_TRUE(rig.play());
      ASSERT_TRUE(testsupport::xdotool(desktop, {"keyup", testsupport::kRightCtrl}));
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(300);
      const auto pastedOnAnUnreadFocus = [&home] {
        const auto lines = home.log();
        return std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
          return line.starts_with("result auto-pasted at cursor (") && line.find("AX-Fehler 3") != std::string::npos;
        });
      };
      while (home.count(notCopied) == 0 && !pastedOnAnUnreadFocus() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      if (home.count(notCopied) == 0 && pastedOnAnUnreadFocus()) {
        // Nothing is lost all the same: the text is in the history.
        const auto entries = rig.settledHistory();
        ASSERT_FALSE(entries.empty()) << home.tail(40);
        EXPECT_FALSE(entries.front().text.empty());
        missed += "\n  " + std::string(c.name) + ", try " + std::to_string(attempt) +
                  ": the fixture's focus was not read in time, and the text was pasted";
        std::cout << c.name << ", try " << attempt << " missed its moment: the focus was not read in time\n";
        continue;
      }
      ASSERT_EQ(home.count(notCopied), 1u) << home.tail(40);
      met = true;
      const auto entries = rig.settledHistory("nicht in der Zwischenablage, nur im Verlauf");
      ASSERT_FALSE(entries.empty());
      EXPECT_FALSE(entries.front().text.empty());
      std::string why;
      EXPECT_EQ(rig.transcribedInProcess(entries.front(), why), entries.front().text) << why;
      EXPECT_EQ(entries.front().status.value_or(""), "nicht in der Zwischenablage, nur im Verlauf");
      EXPECT_EQ(home.countPrefix("result via HUD, copy only"), 0u) << home.tail(40);
      EXPECT_EQ(home.countPrefix("NOT pasted: no text cursor"), 0u) << home.tail(40);
      EXPECT_TRUE(fixture->waitForLine("clipboard kept"));
      EXPECT_TRUE(rig.clipboardHolds("fremder Text"));
      EXPECT_EQ(home.countPrefix("result auto-pasted"), 0u) << home.tail(40);
      EXPECT_FALSE(fixture->text("line").has_value()) << *fixture->text("line");
      EXPECT_TRUE(rig.app->isRunning());
    }
    if (!met) missedAll += missed;
  }
  if (!missedAll.empty()) GTEST_SKIP() << "every try of a case missed its moment:" << missedAll;
}

// The paste road against a program that takes the clipboard back within milliseconds of each of our sets: the
// keys go out only with the text read back right before them, and a clipboard taken around the paste (the
// target may then have pasted the other program's text) is put back and, when it cannot be kept, said so. Never
// a plain "eingefügt" over another program's clipboard; the text is in the history either way.
TEST(PasteEndToEnd, APasteWhileAnotherProgramKeepsTakingTheClipboardIsNeverCalledPlainlyPasted) {
  QUINDLE_TEST_DESKTOP_OR_SKIP(desktop);
  testing::TempFolder folder{"paste_e2e_race"};
  testsupport::DictatingApp rig(desktop, folder.path());
  if (!rig.missing().empty()) QUINDLE_FIXTURE_MISSING() << rig.missing();
  const testsupport::AppHome& home = rig.home;
  testsupport::FixtureProcess::Options options{"Fixture", "quindle-fixture"};
  options.keepClipboard = "fremder Text";
  auto fixture = testsupport::FixtureProcess::start(desktop, options);
  const std::string started = rig.start([&] { return fixture->activate(); });
  ASSERT_TRUE(started.empty()) << started;

  ASSERT_TRUE(testsupport::xdotool(desktop, {"keydown", testsupport::kRightCtrl}));
  ASSERT_TRUE(home.waitForPrefix("recording STARTED", 1)) << home.tail(40);
  ASSERT_TRUE(rig.play());
  ASSERT_TRUE(testsupport::xdotool(desktop, {"keyup", testsupport::kRightCtrl}));
  // Refused before the keys, or sent and then found taken: either way the outcome is told in the log.
  const std::string refused = "NOT copied: another program keeps the clipboard, the text is only in the history";
  const std::string notKept =
      "NOT kept: another program took the clipboard during the paste, what arrived may be its text; the text is in "
      "the history";
  // The other program, starved, may not take the clipboard back before the look after the paste: the text put
  // back is then kept, and the race this case is about was not run (seen in a loaded CI run).
  const std::string keptBack = "clipboard: the pasted text is back on the clipboard";
  const auto told = [&] { return home.count(refused) + home.count(notKept) + home.count(keptBack) > 0; };
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(300);
  while (!told() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(told()) << home.tail(40);
  if (home.count(refused) + home.count(notKept) == 0) {
    const auto kept = rig.settledHistory();
    ASSERT_FALSE(kept.empty()) << home.tail(40);
    EXPECT_FALSE(kept.front().text.empty());
    GTEST_SKIP() << "missed its moment: the other program did not take the clipboard back before the look after "
                    "the paste, so the text put back was kept\n"
                 << home.tail(10);
  }
  const bool sent = home.count(notKept) > 0;
  const std::string expected = sent ? "eingefügt, doch ein anderes Programm hält die Zwischenablage"
                                    : "nicht in der Zwischenablage, nur im Verlauf";
  const auto entries = rig.settledHistory(expected);
  ASSERT_FALSE(entries.empty());
  const std::string text = entries.front().text;
  ASSERT_FALSE(text.empty());
  std::string why;
  EXPECT_EQ(rig.transcribedInProcess(entries.front(), why), text) << why;
  EXPECT_EQ(entries.front().status.value_or(""), expected) << home.tail(40);
  if (sent) {
    EXPECT_EQ(home.countPrefix("result auto-pasted at cursor"), 1u) << home.tail(40);
    EXPECT_EQ(home.count("paste: another program took the clipboard during the paste, putting the text back"), 1u)
        << home.tail(40);
  } else {
    EXPECT_EQ(home.countPrefix("result auto-pasted"), 0u) << home.tail(40);
    EXPECT_FALSE(fixture->text("line").has_value()) << *fixture->text("line");
  }
  EXPECT_TRUE(fixture->waitForLine("clipboard kept"));
  EXPECT_TRUE(rig.clipboardHolds("fremder Text"));
  EXPECT_TRUE(rig.app->isRunning());
  std::cout << (sent ? "keys sent, the clipboard taken around the paste; the line holds: "
                     : "refused before the keys; the line holds: ")
            << fixture->text("line").value_or("(nothing)") << "\n";
}

}  // namespace
}  // namespace quindle::app
