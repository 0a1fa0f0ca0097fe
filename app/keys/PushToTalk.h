// app/keys/: the hold key and the global hot keys, as logic over key events and their X11 adapters. Uses
// base/, model/ (the settings) and delivery/ (what the focus is in).
//
// The hold-to-talk key and the keys that act during a dictation. While the user holds the hold key
// (Settings::holdKey: "fn" is Right Ctrl, "rightOption" Right Alt or AltGr) alone for 0.2 s, a hold
// starts; releasing the key ends it; using the key as part of a shortcut aborts it. The same observer
// catches Esc (while escActive says so), V, D, Return and keypad Enter pressed with the hold key while
// the toggles are live, and the keys of the open target picker. What each callback does is the
// dictation controller's business; this class decides only when they fire and which keys are swallowed.
//
// handle() is the decision, plain logic on the scheduler's clock. install() puts it behind the X11 key
// tap of the display given at construction, retrying every 5 s while that display cannot be opened.
//
// Thread rules: everything on the main thread (the scheduler's loop); callbacks run from there.
#pragma once

#include "app/base/Scheduler.h"
#include "app/model/HoldKey.h"
#include "platform/desktop/x11/KeyEvent.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quindle::platform::desktop::x11 {
class KeyTap;
}

namespace quindle::app {

class Settings;

class PushToTalk {
 public:
  using KeyEvent = platform::desktop::x11::KeyEvent;

  // Key codes of KeyEvent the logic knows.
  static constexpr int fnCode = 63;
  static constexpr int rightOptionCode = 61;
  static constexpr int escCode = 53;
  static constexpr std::array<int, 4> toggleCodes = {9, 2, 36, 76};  // V, D, Return, keypad Enter
  static constexpr Scheduler::Duration startDelay = std::chrono::milliseconds(200);
  static constexpr Scheduler::Duration retryInterval = std::chrono::seconds(5);

  using LogLine = std::function<void(std::string_view)>;

  // Nothing is installed yet. `display` is the X display to observe (the application's DISPLAY); the
  // log lines go to `log`, the application log when it is empty.
  PushToTalk(Scheduler& scheduler, Settings& settings, std::string display, LogLine log = {});
  ~PushToTalk();
  PushToTalk(const PushToTalk&) = delete;
  PushToTalk& operator=(const PushToTalk&) = delete;

  std::function<void()> onHoldStart;    // the hold key has been down alone for 0.2 s
  std::function<void()> onHoldEnd;      // a running hold ended by releasing the key
  std::function<void()> onHoldAborted;  // a running hold turned out to be part of a shortcut
  std::function<void()> onEscape;       // Esc while escActive()
  std::function<bool()> escActive = [] { return false; };
  std::function<void(int)> onToggleKey;  // a toggle key with the hold key down, by key code
  std::function<bool()> toggleKeysActive = [] { return false; };
  // Offered key presses first (without Ctrl, Alt or Super); true means consumed.
  std::function<bool(int)> pickerKey;
  // Runs at every refresh(), after the X11 grabs: another key source (the compositor's bindings) follows.
  std::function<void()> onRefresh;
  // The keys the target picker takes while it is open (none while it is closed): these are grabbed so
  // that pickerKey can consume them.
  std::function<std::vector<int>()> pickerKeys;

  // The application's object, set and kept by the launch code: the tap and the retry act only through it.
  static PushToTalk* shared;
  // False: Right Ctrl held alone does nothing else on this desktop.
  [[nodiscard]] static bool fnHasSystemAction() { return false; }

  // Makes the tap when the display opens; otherwise retries every 5 s (see the source).
  void install();
  // Grabs what may need swallowing now; the dictation controller calls it at every phase change.
  void refresh();
  // Decides one event: true lets it through, false swallows it.
  bool handle(const KeyEvent& event);

  [[nodiscard]] bool keyDown() const { return keyDown_; }
  [[nodiscard]] bool holding() const { return holding_; }
  [[nodiscard]] bool tapInstalled() const { return tap_ != nullptr; }
  [[nodiscard]] bool retrying() const { return retry_ != 0; }
  // The key codes the tap should grab now.
  [[nodiscard]] std::vector<int> wantedKeys() const;
  // The key codes the tap holds grabbed now (none without a tap).
  [[nodiscard]] std::vector<int> grabbedKeys() const;

  // The self-check of the decision logic: runs the eight steps on a private object (no tap) with
  // `settings.holdKey` set to fn, restores it, prints the two "[windowtest]" lines on standard output
  // and returns them. `wait` lets the loop run for a while (the scheduler's clock must move with it);
  // the private object logs to `log`.
  static std::pair<std::string, std::string> logicTest(Scheduler& scheduler, Settings& settings,
                                                       const std::function<void(Scheduler::Duration)>& wait,
                                                       LogLine log = {});

 private:
  void comboTyped();
  void cancelStart();
  void watchTap();
  void dropTap();

  Scheduler& scheduler_;
  Settings& settings_;
  std::string display_;
  LogLine log_;
  std::unique_ptr<platform::desktop::x11::KeyTap> tap_;
  Scheduler::TaskId tapWatch_ = 0;
  Scheduler::TaskId dropWork_ = 0;  // pending: let go of a tap whose display went away
  Scheduler::TaskId retry_ = 0;
  bool keyDown_ = false;
  bool holding_ = false;
  Scheduler::TaskId startWork_ = 0;
};

}  // namespace quindle::app
