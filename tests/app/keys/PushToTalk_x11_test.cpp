// The hold key with real keys on the test desktop: xdotool types into the fixture application while
// PushToTalk observes the display.
#include "app/keys/PushToTalk.h"

#include "app/base/VirtualScheduler.h"
#include "app/model/Settings.h"
#include "platform/foundation/defaults/SettingsStore.h"
#include "tests/app/RealTimeLoop.h"
#include "tests/desktop/support/FixtureProcess.h"
#include "tests/desktop/support/TestDesktop.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

namespace quindle::app {
namespace {

using namespace std::chrono_literals;
using testsupport::FixtureProcess;
using testsupport::runLoop;
using testsupport::runOn;
using testsupport::TestDesktop;

// X key codes: xdotool, given a modifier's name, presses a key of its own choice with it.
const std::string rightCtrl = "105", rightAlt = "108";

class PushToTalkOnDesktop : public ::testing::Test {
 protected:
  PushToTalkOnDesktop()
      : folder_(std::filesystem::temp_directory_path() / ("ptt-x11-" + std::to_string(::getpid()))),
        defaults_((std::filesystem::create_directories(folder_), folder_ / "defaults.json")),
        settings_(defaults_) {}
  ~PushToTalkOnDesktop() override {
    PushToTalk::shared = nullptr;
    std::filesystem::remove_all(folder_);
  }

  // Installs a PushToTalk on the desktop whose callbacks append to calls_.
  std::unique_ptr<PushToTalk> install(const TestDesktop& desktop) {
    auto p = std::make_unique<PushToTalk>(loop_, settings_, desktop.display,
                                          [this](std::string_view line) { log_.emplace_back(line); });
    PushToTalk::shared = p.get();
    p->onHoldStart = [this] { calls_.push_back("start"); };
    p->onHoldEnd = [this] { calls_.push_back("end"); };
    p->onHoldAborted = [this] { calls_.push_back("abort"); };
    p->onEscape = [this] { calls_.push_back("esc"); };
    p->onToggleKey = [this](int code) { calls_.push_back("toggle " + std::to_string(code)); };
    p->escActive = [this] { return esc_; };
    p->toggleKeysActive = [this] { return toggles_; };
    p->install();
    EXPECT_TRUE(p->tapInstalled());
    return p;
  }
  void keys(const TestDesktop& desktop, std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    const auto r = runOn(desktop, args);
    ASSERT_EQ(r.status, 0) << r.out;
  }
  // Types `text` and waits until the field shows `want`: the keyboard is not frozen.
  bool typingArrives(const TestDesktop& desktop, FixtureProcess& app, const std::string& text,
                     const std::string& want) {
    keys(desktop, {"type", "--delay", "20", text});
    runLoop(loop_, 3s, [&] { return app.text("line") == want; });
    return app.waitForText("line", want, 1s);
  }

  std::filesystem::path folder_;
  platform::defaults::SettingsStore defaults_;
  Settings settings_;
  VirtualScheduler loop_;
  std::vector<std::string> calls_;
  std::vector<std::string> log_;
  bool esc_ = false;
  bool toggles_ = false;
};

TEST_F(PushToTalkOnDesktop, HoldingRightCtrlStartsAndEndsAShortTapDoesNothing) {
  QUINDLE_TEST_DESKTOP_OR_SKIP(desktop);
  const auto p = install(desktop);
  EXPECT_EQ(log_, (std::vector<std::string>{"hold key + Esc listener ready (fn)"}));
  keys(desktop, {"keydown", rightCtrl});
  runLoop(loop_, 300ms);
  keys(desktop, {"keyup", rightCtrl});
  runLoop(loop_, 200ms, [&] { return calls_.size() >= 2; });
  EXPECT_EQ(calls_, (std::vector<std::string>{"start", "end"}));
  calls_.clear();
  keys(desktop, {"keydown", rightCtrl});
  runLoop(loop_, 100ms);
  keys(desktop, {"keyup", rightCtrl});
  runLoop(loop_, 400ms);
  EXPECT_TRUE(calls_.empty());
}

TEST_F(PushToTalkOnDesktop, AnArrowWithRightCtrlAbortsAndReachesTheApplication) {
  QUINDLE_TEST_DESKTOP_OR_SKIP(desktop);
  const auto app = FixtureProcess::start(desktop, {"Arrow Fixture", "fixture-arrow"});
  ASSERT_TRUE(app->activate());
  const auto p = install(desktop);
  ASSERT_TRUE(typingArrives(desktop, *app, "ab", "ab"));
  keys(desktop, {"keydown", rightCtrl});
  runLoop(loop_, 300ms);
  keys(desktop, {"key", "Left", "keyup", rightCtrl});
  runLoop(loop_, 300ms);
  EXPECT_EQ(calls_, (std::vector<std::string>{"start", "abort"}));
  // Ctrl+Left went to the line edit: the cursor stands before the word.
  EXPECT_TRUE(typingArrives(desktop, *app, "c", "cab"));
}

TEST_F(PushToTalkOnDesktop, TogglesAreCaughtOnlyWithRightCtrlAndTheirRepeatsAreSwallowed) {
  QUINDLE_TEST_DESKTOP_OR_SKIP(desktop);
  const auto app = FixtureProcess::start(desktop, {"Toggle Fixture", "fixture-toggle"});
  ASSERT_TRUE(app->activate());
  const auto p = install(desktop);
  toggles_ = true;
  p->refresh();
  EXPECT_EQ(p->grabbedKeys(), (std::vector<int>{2, 9, 36, 76}));
  EXPECT_TRUE(typingArrives(desktop, *app, "v", "v")) << "V alone types";
  keys(desktop, {"keydown", rightCtrl, "keydown", "v"});
  runLoop(loop_, 900ms);  // past the auto-repeat delay
  keys(desktop, {"keyup", "v", "keyup", rightCtrl});
  runLoop(loop_, 200ms);
  EXPECT_EQ(std::count(calls_.begin(), calls_.end(), "toggle 9"), 1);
  EXPECT_TRUE(typingArrives(desktop, *app, "w", "vw")) << "nothing of the held V arrived, and typing goes on";
  toggles_ = false;
  p->refresh();
  EXPECT_TRUE(p->grabbedKeys().empty());
}

TEST_F(PushToTalkOnDesktop, EscCancelsWhileActiveAndOtherwiseClosesTheDialog) {
  QUINDLE_TEST_DESKTOP_OR_SKIP(desktop);
  FixtureProcess::Options options("Esc Fixture", "fixture-esc");
  options.dialog = "Esc Frage";
  const auto app = FixtureProcess::start(desktop, options);
  ASSERT_TRUE(app->waitForLine("dialog opened"));
  const auto dialog = runOn(desktop, {"xdotool", "search", "--sync", "--onlyvisible", "--name", "^Esc Frage$"});
  ASSERT_EQ(dialog.status, 0);
  runOn(desktop, {"xdotool", "windowactivate", "--sync", dialog.out.substr(0, dialog.out.find('\n'))});
  const auto p = install(desktop);
  esc_ = true;
  p->refresh();
  keys(desktop, {"key", "Escape"});
  runLoop(loop_, 400ms);
  EXPECT_EQ(calls_, (std::vector<std::string>{"esc"}));
  EXPECT_FALSE(app->waitForLine("dialog closed", 200ms)) << "the swallowed Esc reached the dialog";
  esc_ = false;
  p->refresh();
  keys(desktop, {"key", "Escape"});
  runLoop(loop_, 300ms);
  EXPECT_TRUE(app->waitForLine("dialog closed"));
  EXPECT_EQ(calls_, (std::vector<std::string>{"esc"}));
}

TEST_F(PushToTalkOnDesktop, AltGrHoldsAsRightOptionOnAGermanLayout) {
  QUINDLE_TEST_DESKTOP_OR_SKIP(desktop);
  settings_.holdKey.set(HoldKey::rightOption);
  const auto p = install(desktop);
  EXPECT_EQ(log_, (std::vector<std::string>{"hold key + Esc listener ready (rightOption)"}));
  testsupport::ScopedLayout german(desktop, "de");
  ASSERT_TRUE(german.ok());
  runLoop(loop_, 200ms);
  keys(desktop, {"keydown", rightAlt});
  runLoop(loop_, 300ms);
  keys(desktop, {"keyup", rightAlt});
  runLoop(loop_, 200ms, [&] { return calls_.size() >= 2; });
  EXPECT_EQ(calls_, (std::vector<std::string>{"start", "end"}));
}

TEST_F(PushToTalkOnDesktop, ALostDisplayMeansRetryingUntilOneOpens) {
  // A desktop of its own, so that stopping it harms no other test.
  std::string why;
  auto own = testsupport::startDesktop(why);
  if (!own) QUINDLE_FIXTURE_MISSING() << why;
  const auto p = install(own->desktop);
  ASSERT_TRUE(p->tapInstalled());
  testsupport::stopDesktop(own->folder);
  // The loss is noticed when the closed connection is read, which on a busy machine may take seconds.
  runLoop(loop_, 30s, [&] { return !p->tapInstalled(); });
  EXPECT_FALSE(p->tapInstalled());
  EXPECT_TRUE(p->retrying());
  // Another test's desktop may take the freed display number before the retry (the suite starts desktops
  // side by side, each on the lowest free number): the retry then rightly finds a display.
  const std::string socket = "/tmp/.X11-unix/X" + own->desktop.display.substr(1);
  loop_.advance(PushToTalk::retryInterval);
  if (std::filesystem::exists(socket)) {
    std::cout << "the display " << own->desktop.display << " was taken by another desktop before the retry\n";
    return;
  }
  EXPECT_FALSE(p->tapInstalled());
}

}  // namespace
}  // namespace quindle::app
