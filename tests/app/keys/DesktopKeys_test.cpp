// The portal's shortcuts and the keyboard devices' hold-key signals, through the hold-key logic: a hold
// chord held starts and ends a recording, a device's hold key joined by another key is a shortcut, the
// hot keys fire on press only, and the setting's key decides which key the signals stand for.
#include "app/keys/DesktopKeys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/base/VirtualScheduler.h"
#include "app/keys/PushToTalk.h"
#include "app/model/Settings.h"
#include "platform/foundation/defaults/UserDefaults.h"
#include "tests/support/TempFolder.h"

namespace quindle::app {
namespace {

using namespace std::chrono_literals;
using platform::desktop::evdev::HoldSignal;

class DesktopKeysLogic : public ::testing::Test {
 protected:
  DesktopKeysLogic() : defaults_(folder_.path() / "defaults.json"), settings_(defaults_) {
    push_.onHoldStart = [this] { calls_.push_back("start"); };
    push_.onHoldEnd = [this] { calls_.push_back("end"); };
    keys_.onKeyEvent = [this](const PushToTalk::KeyEvent& e) { return push_.handle(e); };
    keys_.onHotKey = [this] { calls_.push_back("hot key"); };
  }

  testing::TempFolder folder_{"desktop_keys"};
  platform::defaults::UserDefaults defaults_;
  Settings settings_;
  VirtualScheduler clock_;
  std::vector<std::string> calls_;
  PushToTalk push_{clock_, settings_, std::string(), [](std::string_view) {}};
  DesktopKeys keys_{clock_, settings_, DesktopKeys::Means{}, [](std::string_view) {}};
};

TEST_F(DesktopKeysLogic, ThePortalsHoldChordHeldRecordsAndItsHotKeysFireOnPressOnly) {
  keys_.shortcut(DesktopKeys::kHoldShortcut, true);
  clock_.advance(300ms);
  keys_.shortcut(DesktopKeys::kHoldShortcut, false);
  keys_.shortcut("hot-key-period", true);
  keys_.shortcut("hot-key-period", false);
  keys_.shortcut("hot-key-comma", true);
  keys_.shortcut("something-else", true);
  EXPECT_EQ(calls_, (std::vector<std::string>{"start", "end", "hot key", "hot key"}));
}

TEST_F(DesktopKeysLogic, TheDevicesHoldKeyAloneRecordsAndWithAnotherKeyIsAShortcut) {
  for (const HoldKey setting : {HoldKey::fn, HoldKey::rightOption}) {
    SCOPED_TRACE(std::string(rawValue(setting)));
    settings_.holdKey.set(setting);
    calls_.clear();
    keys_.device(HoldSignal::press);
    clock_.advance(300ms);
    keys_.device(HoldSignal::release);
    // A shortcut made with the key before the hold started: no recording.
    keys_.device(HoldSignal::press);
    clock_.advance(50ms);
    keys_.device(HoldSignal::combined);
    clock_.advance(300ms);
    keys_.device(HoldSignal::release);
    EXPECT_EQ(calls_, (std::vector<std::string>{"start", "end"}));
  }
}

TEST_F(DesktopKeysLogic, WithTheHoldKeyOffTheSignalsRecordNothing) {
  settings_.holdKey.set(HoldKey::off);
  keys_.device(HoldSignal::press);
  keys_.shortcut(DesktopKeys::kHoldShortcut, true);
  clock_.advance(500ms);
  keys_.device(HoldSignal::release);
  EXPECT_TRUE(calls_.empty());
}

}  // namespace
}  // namespace quindle::app
