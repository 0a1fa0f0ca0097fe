// The keys of a running recording on the shortcuts portal, against the portal fake on a bus of its own:
// bound in a session of their own only while they are wanted (once per change, not at every refresh), a
// press reaching the hold-key logic, and a key of a session given up reaching nothing. A refused binding
// of the hot keys is reported for the notice.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "app/base/VirtualScheduler.h"
#include "app/keys/DesktopKeys.h"
#include "app/keys/PushToTalk.h"
#include "app/model/Settings.h"
#include "platform/foundation/defaults/SettingsStore.h"
#include "tests/app/RealTimeLoop.h"
#include "tests/desktop/support/PortalFake.h"
#include "tests/support/Fixtures.h"
#include "tests/support/TempFolder.h"

namespace quindle::app {
namespace {

using namespace std::chrono_literals;

std::size_t count(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

class RecordingKeysOnThePortal : public ::testing::Test {
 protected:
  // Skips or fails the test when the fake portal's bus cannot start: the caller returns on either.
  void start(const std::string& parameters) {
    std::string why;
    fake_ = testsupport::PortalFake::startWithOwnBus(parameters, why);
    if (!fake_) QUINDLE_FIXTURE_MISSING() << why;
    keys_ = std::make_unique<DesktopKeys>(clock_, settings_,
                                          DesktopKeys::Means{.portal = true,
                                                             .devices = false,
                                                             .bus = fake_->desktop().bus,
                                                             .appId = "com.tarnwick.dictation",
                                                             .folders = {}},
                                          [this](std::string_view line) { log_.emplace_back(line); });
    push_.onEscape = [this] { calls_.push_back("esc"); };
    push_.escActive = [this] { return recording_; };
    keys_->onKeyEvent = [this](const PushToTalk::KeyEvent& e) { return push_.handle(e); };
    keys_->onRefused = [this](std::string_view why) { refused_.emplace_back(why); };
    keys_->wantedKeys = [this] { return push_.wantedKeys(); };
    keys_->install();
  }
  bool logged(const std::string& prefix) const {
    for (const auto& line : log_) {
      if (line.starts_with(prefix)) return true;
    }
    return false;
  }
  std::size_t bindings() const { return count(fake_->calls(), "BindShortcuts"); }

  testing::TempFolder folder_{"desktop_keys_portal"};
  platform::defaults::SettingsStore defaults_{folder_.path() / "defaults.json"};
  Settings settings_{defaults_};
  VirtualScheduler clock_;
  PushToTalk push_{clock_, settings_, std::string(), [](std::string_view) {}};
  std::unique_ptr<testsupport::PortalFake> fake_;
  std::unique_ptr<DesktopKeys> keys_;
  std::vector<std::string> log_;
  std::vector<std::string> calls_;
  std::vector<std::string> refused_;
  bool recording_ = false;
};

TEST_F(RecordingKeysOnThePortal, AreBoundWhileWantedAndGivenBackAfter) {
  start("{}");
  if (IsSkipped() || HasFatalFailure()) return;
  ASSERT_TRUE(testsupport::runLoop(clock_, 10s, [&] { return logged("keys: the desktop bound"); }));
  ASSERT_EQ(bindings(), 1u);

  recording_ = true;
  keys_->refresh();
  keys_->refresh();  // a phase change that wants the same keys asks nothing new
  ASSERT_TRUE(testsupport::runLoop(clock_, 10s, [&] { return keys_->recordingKeysBound(); }));
  const std::string calls = fake_->calls();
  EXPECT_EQ(count(calls, "BindShortcuts"), 2u) << calls;
  EXPECT_NE(calls.find("\"key-53\""), std::string::npos) << calls;
  EXPECT_NE(calls.find("\"Escape\""), std::string::npos) << calls;

  ASSERT_TRUE(fake_->press("key-53"));
  ASSERT_TRUE(testsupport::runLoop(clock_, 10s, [&] { return !calls_.empty(); }));
  EXPECT_EQ(calls_, std::vector<std::string>{"esc"});

  // The recording ended: the session is given up, and a key the desktop still reports from it does nothing.
  recording_ = false;
  keys_->refresh();
  EXPECT_FALSE(keys_->recordingKeysBound());
  recording_ = true;  // Esc would act, were it still ours
  ASSERT_TRUE(fake_->press("key-53"));
  (void)testsupport::runLoop(clock_, 300ms);
  EXPECT_EQ(calls_, std::vector<std::string>{"esc"});
  EXPECT_EQ(bindings(), 2u);
  EXPECT_TRUE(refused_.empty());
}

TEST_F(RecordingKeysOnThePortal, ARefusedDialogIsReportedForTheNoticeAndBindsNothingLater) {
  start(R"({"shortcuts_response": 1})");
  if (IsSkipped() || HasFatalFailure()) return;
  ASSERT_TRUE(testsupport::runLoop(clock_, 10s, [&] { return !refused_.empty(); }));
  EXPECT_NE(refused_.front().find("cancelled"), std::string::npos) << refused_.front();
  recording_ = true;
  keys_->refresh();
  (void)testsupport::runLoop(clock_, 300ms);
  EXPECT_EQ(bindings(), 1u) << "no second dialog for the recording's keys";
}

}  // namespace
}  // namespace quindle::app
