// The keyboard layout the user types with, as the compositor tells each client of the seat: wl_keyboard's
// keymap event comes whenever another keyboard of the seat starts typing and whenever the typing
// keyboard's map changes (the user switched layouts, or `swaymsg input … xkb_layout`). The keys a program
// types for itself (ours, a typing tool's) come with a keymap of a few keys: those are not the user's and
// are passed over, as is a keymap equal to the one followed.
//
// Thread rules: one thread, the one that dispatches the connection's events.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "platform/desktop/wayland/Keymap.h"
#include "platform/desktop/wayland/WaylandConnection.h"

struct wl_seat;
struct wl_keyboard;

namespace quindle::platform::desktop::wayland {

// Whether `keymap` is a keyboard's whole layout rather than a program's few typing keys.
[[nodiscard]] bool isWholeLayout(const Keymap& keymap);

class SeatKeymap {
 public:
  // Watches the first seat of the compositor at `display` on a connection of its own; nullptr with `why`
  // when the display or its seat is missing.
  [[nodiscard]] static std::unique_ptr<SeatKeymap> open(const std::string& display, std::string& why);
  ~SeatKeymap();
  SeatKeymap(const SeatKeymap&) = delete;
  SeatKeymap& operator=(const SeatKeymap&) = delete;

  // Called with each layout followed, from within dispatch().
  std::function<void(const Keymap& layout)> onLayout;
  // The layout followed last; nullptr before the seat has named one.
  [[nodiscard]] const Keymap* layout() const { return layout_.get(); }

  // The socket to watch, and the reading of what arrived on it (false once the compositor went away).
  [[nodiscard]] int fd() const { return connection_->fd(); }
  bool dispatch(std::chrono::milliseconds timeout) { return connection_->dispatch(timeout); }

 private:
  SeatKeymap() = default;
  static void onCapabilities(void* data, wl_seat* seat, std::uint32_t capabilities);
  static void onKeymap(void* data, wl_keyboard* keyboard, std::uint32_t format, int fd, std::uint32_t size);
  void take(const std::string& text);

  std::unique_ptr<WaylandConnection> connection_;
  wl_seat* seat_ = nullptr;
  wl_keyboard* keyboard_ = nullptr;
  std::unique_ptr<Keymap> layout_;
  std::string text_;  // the followed layout, as xkbcommon writes it
};

}  // namespace quindle::platform::desktop::wayland
