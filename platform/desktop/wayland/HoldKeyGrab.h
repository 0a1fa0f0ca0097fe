// The release of the hold key on sway, whatever was pressed while it was held. sway runs a release binding
// only when no other key went down meanwhile: after a chord of the hold key (or any key the user pressed
// with it) its release reaches no binding. So while the hold key is held the seat's keyboard is taken as an
// input method takes it (the input-method protocol's keyboard grab), which sees every key no binding took,
// the hold key's release among them. Every other key the grab receives goes on unchanged to the window in
// front through a keyboard of our own with the grab's keymap, and the grab is let go once the hold key and
// every key passed on are up: nothing typed meanwhile is lost, and the window keeps the keyboard focus.
// Where another input method holds the seat (an IME), sway refuses ours and nothing is taken.
//
// Thread rules: one thread, the one that dispatches the connection's events.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/desktop/wayland/Keymap.h"
#include "platform/desktop/wayland/VirtualKeyboard.h"
#include "platform/desktop/wayland/WaylandConnection.h"

struct zwp_input_method_manager_v2;
struct zwp_input_method_v2;
struct zwp_input_method_keyboard_grab_v2;
struct wl_callback;

namespace quindle::platform::desktop::wayland {

// What the grab does with one key event, decided from the keys alone: the hold key's release ends the hold,
// a key pressed during the grab is passed on (and its release with it), a release whose press went elsewhere
// (to a binding, or to the window before the grab) is not.
class GrabbedKeys {
 public:
  // `holdCodes`: the evdev key codes of the hold key in the grab's keymap.
  void setHoldCodes(std::vector<std::uint32_t> holdCodes) { holdCodes_ = std::move(holdCodes); }
  // Whether the key event is to be passed on to the window.
  bool take(std::uint32_t keycode, bool pressed);
  // The grab's first word on the modifiers: none of the hold key's held means it went up before the grab.
  void firstModifiers(bool holdModifierDown) {
    if (!holdModifierDown) holdWentUp();
  }
  // The hold key's release was seen elsewhere (its binding ran).
  void holdWentUp() { released_ = true; }
  [[nodiscard]] bool released() const { return released_; }
  // A key passed on is down.
  [[nodiscard]] bool passing() const { return !passed_.empty(); }
  [[nodiscard]] std::vector<std::uint32_t> stillDown() const { return {passed_.begin(), passed_.end()}; }
  // The hold key is up and no key passed on is still down: the grab can go.
  [[nodiscard]] bool done() const { return released_ && passed_.empty(); }

 private:
  std::vector<std::uint32_t> holdCodes_;
  std::set<std::uint32_t> passed_;
  bool released_ = false;
};

class HoldKeyGrab {
 public:
  // On the Wayland display `display`, with a keyboard of its own placed as `layout` until a grab tells the
  // seat's keymap; nullptr with `why` when the compositor offers no input methods or virtual keyboards.
  [[nodiscard]] static std::unique_ptr<HoldKeyGrab> open(const std::string& display, const Keymap& layout,
                                                         std::string& why);
  ~HoldKeyGrab();
  HoldKeyGrab(const HoldKeyGrab&) = delete;
  HoldKeyGrab& operator=(const HoldKeyGrab&) = delete;

  // Called from dispatch() once the hold key went up; and once sway refused the grab (another input method
  // holds the seat), with why.
  std::function<void()> onReleased;
  std::function<void(const std::string& why)> onRefused;

  // Takes the keyboard until the key giving one of `holdKeysyms` goes up; `holdModifiers` are the xkb
  // names of the modifiers it sets ("Control"). Nothing while a grab runs; after the last one has gone.
  void start(std::vector<std::uint32_t> holdKeysyms, std::vector<std::string> holdModifiers);
  // The hold key's release was seen otherwise (its binding ran): the grab goes once the keys passed on are up.
  void released();
  [[nodiscard]] bool active() const { return grab_ != nullptr; }
  // The grab has the keyboard: sway told it the keyboard's state.
  [[nodiscard]] bool holding() const { return grab_ != nullptr && sawModifiers_; }

  [[nodiscard]] int fd() const { return connection_->fd(); }
  // Reads and handles what arrived; false once the compositor went away.
  bool dispatch();

 private:
  HoldKeyGrab() = default;
  static void onKeymap(void* data, zwp_input_method_keyboard_grab_v2* grab, std::uint32_t format, int fd,
                       std::uint32_t size);
  static void onKey(void* data, zwp_input_method_keyboard_grab_v2* grab, std::uint32_t serial, std::uint32_t time,
                    std::uint32_t key, std::uint32_t state);
  static void onModifiers(void* data, zwp_input_method_keyboard_grab_v2* grab, std::uint32_t serial,
                          std::uint32_t depressed, std::uint32_t latched, std::uint32_t locked, std::uint32_t group);
  static void onUnavailable(void* data, zwp_input_method_v2* method);
  static void onClosed(void* data, wl_callback* callback, std::uint32_t);
  void holdCodesFromKeymap();
  void passModifiers();
  void letGoWhenDone();
  void letGo();
  void destroyNow();

  std::unique_ptr<WaylandConnection> connection_;
  std::unique_ptr<VirtualKeyboard> keyboard_;  // passes the window's keys on
  zwp_input_method_manager_v2* manager_ = nullptr;
  zwp_input_method_v2* method_ = nullptr;
  zwp_input_method_keyboard_grab_v2* grab_ = nullptr;
  // A grab let go that sway may still send keys to, until it answers the sync sent after the release.
  zwp_input_method_v2* closingMethod_ = nullptr;
  zwp_input_method_keyboard_grab_v2* closingGrab_ = nullptr;
  wl_callback* closingSync_ = nullptr;
  bool startWhenClosed_ = false;
  std::unique_ptr<Keymap> keymap_;  // the grab's, as it told it last
  GrabbedKeys keys_;
  std::vector<std::uint32_t> holdKeysyms_;
  std::vector<std::string> holdModifiers_;
  std::array<std::uint32_t, 4> modifiers_{};        // depressed, latched, locked, group: the grab's last
  std::array<std::uint32_t, 4> passedModifiers_{};  // as our keyboard told the window last
  bool sawModifiers_ = false;
  bool notified_ = false;  // onReleased called for this grab
};

}  // namespace quindle::platform::desktop::wayland
