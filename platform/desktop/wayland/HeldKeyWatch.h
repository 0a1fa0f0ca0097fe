// Whether a key is still held, learnt where no binding can tell it: sway runs a key's release binding only
// when no other key went down while it was held, so after the hold key's chords (Right Ctrl+V, +D) the release
// never comes as a binding. The watch shows an invisible surface that takes the keyboard (the overlay layer,
// keyboard interactivity exclusive, one transparent pixel that lets every click through): the compositor then
// names the keys held as it hands the keyboard over, and reports their release. Keys pressed meanwhile reach
// the compositor's bindings first and the surface after, never the window beneath; the window has the keyboard
// back the moment the watch goes.
//
// Thread rules: one thread, which calls dispatch() when fd() is readable.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/desktop/wayland/LayerShell.h"

struct wl_keyboard;
struct wl_array;

namespace quindle::platform::desktop::wayland {

class HeldKeyWatch {
 public:
  // Takes the keyboard of the compositor at `display` until none of the keys giving `keysyms` is held;
  // nullptr with `why` when the compositor offers no layer shell or refuses the surface.
  [[nodiscard]] static std::unique_ptr<HeldKeyWatch> start(const std::string& display,
                                                           std::vector<std::uint32_t> keysyms, std::string& why);
  ~HeldKeyWatch();
  HeldKeyWatch(const HeldKeyWatch&) = delete;
  HeldKeyWatch& operator=(const HeldKeyWatch&) = delete;

  [[nodiscard]] int fd() const { return shell_->fd(); }
  // Reads and handles what arrived; false once the compositor is gone (the keys then count as let go).
  bool dispatch();
  // None of the keys is held any more, or the keyboard went elsewhere and it can no longer be told: once.
  std::function<void()> onReleased;
  [[nodiscard]] bool released() const { return released_; }

  // Whether any of `held` (evdev key codes, as the keyboard's enter event lists them) is among `codes`.
  [[nodiscard]] static bool anyHeld(std::span<const std::uint32_t> held, std::span<const std::uint32_t> codes);

 private:
  HeldKeyWatch() = default;
  void release();
  static void onKeymap(void* data, wl_keyboard* keyboard, std::uint32_t format, std::int32_t fd, std::uint32_t size);
  static void onEnter(void* data, wl_keyboard* keyboard, std::uint32_t serial, struct wl_surface* surface,
                      wl_array* keys);
  static void onLeave(void* data, wl_keyboard* keyboard, std::uint32_t serial, struct wl_surface* surface);
  static void onKey(void* data, wl_keyboard* keyboard, std::uint32_t serial, std::uint32_t time, std::uint32_t key,
                    std::uint32_t state);
  static void onModifiers(void* data, wl_keyboard* keyboard, std::uint32_t serial, std::uint32_t depressed,
                          std::uint32_t latched, std::uint32_t locked, std::uint32_t group);
  static void onRepeatInfo(void* data, wl_keyboard* keyboard, std::int32_t rate, std::int32_t delay);

  std::unique_ptr<LayerShell> shell_;
  std::unique_ptr<LayerSurface> surface_;
  wl_keyboard* keyboard_ = nullptr;
  std::vector<std::uint32_t> keysyms_;
  std::vector<std::uint32_t> codes_;  // the keys giving them, in the keymap the compositor sent
  bool released_ = false;
};

}  // namespace quindle::platform::desktop::wayland
