// The three system-wide hot keys that start or stop a dictation from any application: Ctrl+Alt with
// the keys where a US keyboard has period, slash and comma (period, minus and comma on a German one).
// Every press of any of them runs the one action, later on the main loop, never inside the key handling.
// Keys another client already holds are left out; the others still work.
//
// Thread rules: made, used and destroyed on the main thread (the scheduler's loop).
#pragma once

#include "app/base/Scheduler.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quindle::platform::desktop::x11 {
class HotKeyGrabs;
}

namespace quindle::app {

class GlobalHotKey {
 public:
  struct HotKey {
    int id;             // 1, 2, 3
    int keyCode;        // the key code of the position: 47 period, 44 slash, 43 comma
    unsigned xKeycode;  // the X key code of that position: 60, 61, 59
  };
  // In the order they are registered.
  static constexpr HotKey hotKeys[] = {{1, 47, 60}, {2, 44, 61}, {3, 43, 59}};
  // The key as the texts name it: Ctrl+Alt and the key at its place on a German keyboard (".", "-", ",").
  [[nodiscard]] static std::string chordOf(const HotKey& key);

  // Registers the keys on `display` (the application's DISPLAY); never fails: a display that cannot be
  // opened gives no keys. The caller reads hotKeyRefs.
  GlobalHotKey(Scheduler& scheduler, const std::string& display, std::function<void()> action);
  ~GlobalHotKey();
  GlobalHotKey(const GlobalHotKey&) = delete;
  GlobalHotKey& operator=(const GlobalHotKey&) = delete;

  // The keys that were registered, in registration order.
  std::vector<HotKey> hotKeyRefs;
  const std::function<void()> action;

  // The application's object, set by the launch code: presses act only through it.
  static GlobalHotKey* shared;

 private:
  Scheduler& scheduler_;
  std::unique_ptr<platform::desktop::x11::HotKeyGrabs> grabs_;
  Scheduler::TaskId watch_ = 0;
  Scheduler::TaskId dropWork_ = 0;  // pending: stop watching a display that went away
};

}  // namespace quindle::app
