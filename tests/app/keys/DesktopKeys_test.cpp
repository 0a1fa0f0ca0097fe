// The portal's shortcuts and the keyboard devices' hold-key signals, through the hold-key logic: a hold
// chord held starts and ends a recording, a device's hold key joined by another key is a shortcut, the
// hot keys fire on press only, and the setting's key decides which key the signals stand for. A running
// recording's keys from either road: Esc cancels, the toggle keys count with that road's hold key only,
// the picker takes its keys.
#include "app/keys/DesktopKeys.h"

#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <string>
#include <vector>

#include "app/base/VirtualScheduler.h"
#include "app/keys/PushToTalk.h"
#include "app/keys/RecordingShortcuts.h"
#include "app/model/Settings.h"
#include "app/picker/TargetList.h"
#include "platform/foundation/defaults/SettingsStore.h"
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
    push_.onHoldAborted = [this] { calls_.push_back("abort"); };
    push_.onEscape = [this] { calls_.push_back("esc"); };
    push_.onToggleKey = [this](int code) { calls_.push_back("toggle " + std::to_string(code)); };
    push_.escActive = [this] { return recording_; };
    push_.toggleKeysActive = [this] { return recording_; };
    push_.pickerKey = [this](int code) {
      if (!pickerOpen_) return false;
      calls_.push_back("picker " + std::to_string(code));
      return true;
    };
    keys_.onKeyEvent = [this](const PushToTalk::KeyEvent& e) { return push_.handle(e); };
    keys_.onHotKey = [this] { calls_.push_back("hot key"); };
  }

  testing::TempFolder folder_{"desktop_keys"};
  platform::defaults::SettingsStore defaults_;
  Settings settings_;
  VirtualScheduler clock_;
  std::vector<std::string> calls_;
  bool recording_ = false;
  bool pickerOpen_ = false;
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

// A recording started with the hot key (no hold key down) or by holding, then the keys that act on it.
struct RecordingKeyCase {
  const char* what;
  HoldKey setting;
  bool held;                               // the recording is a hold of the road's hold key
  bool picker;                             // the picker is open
  const char* road;                        // "devices" or "portal"
  std::vector<std::pair<int, bool>> keys;  // key codes, with another modifier down (devices only)
  std::vector<std::string> expected;
};

TEST_F(DesktopKeysLogic, ARecordingsKeysFromEitherRoadActAsOnX11) {
  const std::vector<RecordingKeyCase> cases = {
      {"Esc from the devices", HoldKey::fn, false, false, "devices", {{53, false}}, {"esc"}},
      {"Esc from the portal", HoldKey::fn, false, false, "portal", {{53, false}}, {"esc"}},
      {"V and Return with the devices' hold key",
       HoldKey::fn,
       true,
       false,
       "devices",
       {{9, false}, {36, false}},
       {"start", "toggle 9", "toggle 36", "end"}},
      {"D with Right Alt held on the devices",
       HoldKey::rightOption,
       true,
       false,
       "devices",
       {{2, false}},
       {"start", "toggle 2", "end"}},
      {"V and keypad Enter with the portal's hold chord",
       HoldKey::fn,
       true,
       false,
       "portal",
       {{9, false}, {76, false}},
       {"start", "toggle 9", "toggle 76", "end"}},
      // Typed while a hot-key recording runs: no toggle, and nothing ends.
      {"V from the devices without the hold key", HoldKey::fn, false, false, "devices", {{9, false}}, {}},
      {"V from the portal without its hold chord", HoldKey::fn, false, false, "portal", {{9, false}}, {}},
      {"the picker's digits and Backspace from the devices",
       HoldKey::fn,
       false,
       true,
       "devices",
       {{18, false}, {82, false}, {51, false}},
       {"picker 18", "picker 82", "picker 51"}},
      {"the picker's digit from the portal", HoldKey::fn, false, true, "portal", {{19, false}}, {"picker 19"}},
      {"Ctrl + a digit is no pick", HoldKey::fn, false, true, "devices", {{18, true}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    settings_.holdKey.set(c.setting);
    calls_.clear();
    const bool devices = std::string(c.road) == "devices";
    if (c.held) {
      if (devices) {
        keys_.device(HoldSignal::press);
      } else {
        keys_.shortcut(DesktopKeys::kHoldShortcut, true);
      }
      clock_.advance(300ms);
    }
    recording_ = true;
    pickerOpen_ = c.picker;
    for (const auto& [code, withModifier] : c.keys) {
      if (devices) {
        const auto device = deviceCodeOf(code);
        ASSERT_TRUE(device) << code;
        keys_.deviceKey(*device, withModifier);
      } else {
        const auto shortcut = recordingShortcut(code);
        ASSERT_TRUE(shortcut) << code;
        keys_.shortcut(shortcut->id, true);
        keys_.shortcut(shortcut->id, false);
      }
    }
    if (c.held) {
      clock_.advance(300ms);
      if (devices) {
        keys_.device(HoldSignal::release);
      } else {
        keys_.shortcut(DesktopKeys::kHoldShortcut, false);
      }
    }
    recording_ = false;
    EXPECT_EQ(calls_, c.expected);
  }
}

TEST_F(DesktopKeysLogic, ADevicesVDuringThePortalsHoldDoesNotEndIt) {
  // The portal reports its own chord's V; the devices' V, without their hold key, is no shortcut.
  keys_.shortcut(DesktopKeys::kHoldShortcut, true);
  clock_.advance(300ms);
  recording_ = true;
  keys_.deviceKey(KEY_V, false);
  keys_.shortcut(recordingShortcut(9)->id, true);
  clock_.advance(300ms);
  keys_.shortcut(DesktopKeys::kHoldShortcut, false);
  EXPECT_EQ(calls_, (std::vector<std::string>{"start", "toggle 9", "end"}));
}

TEST(RecordingShortcuts, EveryKeyOfARecordingHasAShortcutAndADeviceCodeThatLeadBackToIt) {
  std::vector<int> codes = {PushToTalk::escCode};
  codes.insert(codes.end(), PushToTalk::toggleCodes.begin(), PushToTalk::toggleCodes.end());
  for (const int code : TargetList::keyCodes()) codes.push_back(code);
  for (const int code : codes) {
    SCOPED_TRACE(code);
    const auto shortcut = recordingShortcut(code);
    ASSERT_TRUE(shortcut) << "a key the portal could not bind";
    EXPECT_EQ(recordingKeyOf(shortcut->id), code);
    EXPECT_FALSE(shortcut->description.empty());
    // The toggle keys count with the portal's hold chord (Ctrl+Alt+Space): its modifiers and the key.
    EXPECT_EQ(shortcut->preferredTrigger.starts_with("CTRL+ALT+"), isToggleKey(code)) << shortcut->preferredTrigger;
    const auto device = deviceCodeOf(code);
    ASSERT_TRUE(device) << "a key the devices could not report";
    EXPECT_EQ(keyCodeOfDevice(*device), code);
  }
  EXPECT_EQ(recordingShortcut(53)->preferredTrigger, "Escape");
  EXPECT_EQ(recordingShortcut(9)->preferredTrigger, "CTRL+ALT+v");
  EXPECT_EQ(deviceCodeOf(53), KEY_ESC);
  EXPECT_EQ(deviceCodeOf(76), KEY_KPENTER);
  for (const char* id : {"hold", "hot-key-period", "key-", "key-9x", "key-1000", "key--1", "key-0"}) {
    EXPECT_FALSE(recordingKeyOf(id)) << id;
  }
}

}  // namespace
}  // namespace quindle::app
