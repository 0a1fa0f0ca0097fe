/*
 * Follows the layout of the seat's typing keyboard on a connection of its own. onCapabilities()
 * makes or drops the wl_keyboard, onKeymap() turns a keymap event into text, and take() keeps it
 * only if it parses, is a whole layout and differs from the one held, then calls onLayout.
 */
#include "platform/desktop/wayland/SeatKeymap.h"

#include <unistd.h>
#include <wayland-client.h>

namespace quindle::platform::desktop::wayland {

namespace {

// A keyboard's layout gives a keysym to every key of the main block (some 48) and more; a program's typing
// keyboard holds only the keys it types, a handful.
constexpr std::size_t kWholeLayoutKeys = 40;

// Events that say nothing about the layout still get a function, because libwayland aborts when an
// event reaches a null listener entry.
void ignoreEnter(void*, wl_keyboard*, std::uint32_t, wl_surface*, wl_array*) {}
void ignoreLeave(void*, wl_keyboard*, std::uint32_t, wl_surface*) {}
void ignoreKey(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {}
void ignoreModifiers(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {}
void ignoreRepeat(void*, wl_keyboard*, std::int32_t, std::int32_t) {}
void ignoreName(void*, wl_seat*, const char*) {}

}  // namespace

// Counts the keycodes whose first level holds a non-zero keysym: a map of 5 typed letters gives 5
// and fails, 39 still fails, 40 passes.
bool isWholeLayout(const Keymap& keymap) {
  std::size_t keys = 0;
  for (std::uint32_t code = 1; code <= kLastKeycode; ++code) {
    const auto levels = keymap.levels(code, 0);
    if (!levels.empty() && levels[0] != 0) ++keys;
  }
  return keys >= kWholeLayoutKeys;
}

std::unique_ptr<SeatKeymap> SeatKeymap::open(const std::string& display, std::string& why) {
  std::unique_ptr<SeatKeymap> k(new SeatKeymap);
  k->connection_ = WaylandConnection::open(display, why);
  if (!k->connection_) return nullptr;
  // A seat of our own: its events are ours to listen to.
  k->seat_ = static_cast<wl_seat*>(k->connection_->bind(wl_seat_interface, 2));
  if (k->seat_ == nullptr) {
    why = "the compositor offers no seat";
    return nullptr;
  }
  static const wl_seat_listener listener = {.capabilities = &SeatKeymap::onCapabilities, .name = &ignoreName};
  wl_seat_add_listener(k->seat_, &listener, k.get());
  // The seat's capabilities, and the keymap of the keyboard typing now.
  if (!k->connection_->roundtrip() || !k->connection_->roundtrip()) {
    why = "the compositor closed the connection";
    return nullptr;
  }
  // A layout received during the round trips is already stored, but onLayout was not set yet, so
  // the caller must read layout() for it.
  return k;
}

SeatKeymap::~SeatKeymap() {
  if (keyboard_ != nullptr) wl_keyboard_destroy(keyboard_);
  if (seat_ != nullptr) wl_seat_destroy(seat_);
}

void SeatKeymap::onCapabilities(void* data, wl_seat* seat, std::uint32_t capabilities) {
  auto* self = static_cast<SeatKeymap*>(data);
  const bool keyboard = (capabilities & WL_SEAT_CAPABILITY_KEYBOARD) != 0;
  if (keyboard && self->keyboard_ == nullptr) {
    self->keyboard_ = wl_seat_get_keyboard(seat);
    static const wl_keyboard_listener listener = {.keymap = &SeatKeymap::onKeymap,
                                                  .enter = &ignoreEnter,
                                                  .leave = &ignoreLeave,
                                                  .key = &ignoreKey,
                                                  .modifiers = &ignoreModifiers,
                                                  .repeat_info = &ignoreRepeat};
    wl_keyboard_add_listener(self->keyboard_, &listener, self);
  } else if (!keyboard && self->keyboard_ != nullptr) {
    // The seat's last keyboard went; the layout followed stays until another keyboard types.
    wl_keyboard_destroy(self->keyboard_);
    self->keyboard_ = nullptr;
  }
}

void SeatKeymap::onKeymap(void* data, wl_keyboard*, std::uint32_t format, int fd, std::uint32_t size) {
  // The text is a copy, so the descriptor, which is ours to close, can go right after, whatever
  // the format. Another format gives empty text and is ignored.
  const std::string text = format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 ? sharedKeymapText(fd, size) : std::string();
  ::close(fd);
  if (!text.empty()) static_cast<SeatKeymap*>(data)->take(text);
}

void SeatKeymap::take(const std::string& text) {
  std::string why;
  auto keymap = Keymap::fromText(text, why);
  if (!keymap || !isWholeLayout(*keymap)) return;
  // Compared in the form Keymap writes, which is also what text_ holds, and not as the compositor
  // sent it.
  std::string written = keymap->text();
  if (written == text_) return;
  text_ = std::move(written);
  // Frees the previous Keymap, so pointers from an earlier layout() end here. Stored before the
  // call, so that layout() already gives the new one inside onLayout.
  layout_ = std::move(keymap);
  if (onLayout) onLayout(*layout_);
}

}  // namespace quindle::platform::desktop::wayland
