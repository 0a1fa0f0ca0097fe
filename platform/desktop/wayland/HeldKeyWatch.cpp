/*
 * Finds the moment a chosen key goes up by taking the keyboard with a one-pixel surface and
 * listening to the key events that follow. The keymap event turns the wanted keysyms into key
 * codes, which the enter and key events are then checked against, so the keymap has to be handled
 * before them. An enter without a wanted key, a wanted key's release, a leave or a lost connection
 * all end in release(), which reports once.
 */
#include "platform/desktop/wayland/HeldKeyWatch.h"

#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/desktop/wayland/Keymap.h"

namespace quindle::platform::desktop::wayland {

std::unique_ptr<HeldKeyWatch> HeldKeyWatch::start(const std::string& display, std::vector<std::uint32_t> keysyms,
                                                  std::string& why) {
  auto shell = LayerShell::open(display, why);
  if (!shell) return nullptr;
  wl_seat* seat = shell->connection().seat();
  if (seat == nullptr) {
    why = "the compositor offers no seat";
    return nullptr;
  }
  std::unique_ptr<HeldKeyWatch> watch(new HeldKeyWatch);
  watch->shell_ = std::move(shell);
  watch->keysyms_ = std::move(keysyms);
  // Listening before the surface is shown: the keymap and the keys held come as the keyboard is handed over.
  watch->keyboard_ = wl_seat_get_keyboard(seat);
  // Static because libwayland keeps the pointer rather than a copy; the watch passed as data must
  // likewise stay at one address, which its heap allocation ensures.
  static const wl_keyboard_listener listener = {
      .keymap = &HeldKeyWatch::onKeymap,
      .enter = &HeldKeyWatch::onEnter,
      .leave = &HeldKeyWatch::onLeave,
      .key = &HeldKeyWatch::onKey,
      .modifiers = &HeldKeyWatch::onModifiers,
      .repeat_info = &HeldKeyWatch::onRepeatInfo,
  };
  wl_keyboard_add_listener(watch->keyboard_, &listener, watch.get());
  watch->surface_ = watch->shell_->createSurface("quindle-held-key");
  watch->surface_->takeKeyboard();
  watch->surface_->place(0, 0, 1, 1);
  watch->surface_->setInputRegion({});
  constexpr std::array<std::uint8_t, 4> kClear{};
  if (!watch->surface_->present(kClear.data(), 4, why)) return nullptr;
  return watch;
}

HeldKeyWatch::~HeldKeyWatch() {
  // The surface and keyboard go while the shell's connection is still open, and the flush then
  // sends what their removal queued.
  surface_.reset();
  if (keyboard_ != nullptr) wl_keyboard_destroy(keyboard_);
  if (shell_) shell_->flush();
}

bool HeldKeyWatch::dispatch() {
  if (shell_->dispatch()) return true;
  release();
  return false;
}

void HeldKeyWatch::release() {
  if (released_) return;
  // Set before hiding and calling back, so a leave event or a nested call that follows finds the
  // work done.
  released_ = true;
  // The window beneath has the keyboard back at once.
  if (surface_) surface_->hide();
  if (onReleased) onReleased();
}

// With held {29, 97} and codes {97} this is true; if either list is empty it is false.
bool HeldKeyWatch::anyHeld(std::span<const std::uint32_t> held, std::span<const std::uint32_t> codes) {
  return std::any_of(held.begin(), held.end(),
                     [&](std::uint32_t k) { return std::find(codes.begin(), codes.end(), k) != codes.end(); });
}

void HeldKeyWatch::onKeymap(void* data, wl_keyboard*, std::uint32_t format, std::int32_t fd, std::uint32_t size) {
  auto* self = static_cast<HeldKeyWatch*>(data);
  std::string text;
  if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 && size > 0) {
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (mapped != MAP_FAILED) {
      text.assign(static_cast<const char*>(mapped), ::strnlen(static_cast<const char*>(mapped), size));
      ::munmap(mapped, size);
    }
  }
  ::close(fd);
  std::string why;
  const auto keymap = Keymap::fromText(text, why);
  self->codes_.clear();
  // With no usable keymap the codes stay empty, so the next enter releases at once instead of
  // holding the keyboard indefinitely.
  if (!keymap) return;
  for (std::uint32_t code = 0; code <= kLastKeycode; ++code) {
    for (std::uint32_t group = 0; group < keymap->groups(); ++group) {
      const auto levels = keymap->levels(code, group);
      // Only the first level counts: a keysym a key gives only on a higher level does not select
      // it.
      if (!levels.empty() &&
          std::find(self->keysyms_.begin(), self->keysyms_.end(), levels.front()) != self->keysyms_.end()) {
        self->codes_.push_back(code);
        // One matching group is enough, and stopping here keeps a code from being listed twice.
        break;
      }
    }
  }
}

void HeldKeyWatch::onEnter(void* data, wl_keyboard*, std::uint32_t, wl_surface*, wl_array* keys) {
  auto* self = static_cast<HeldKeyWatch*>(data);
  const std::span<const std::uint32_t> held(static_cast<const std::uint32_t*>(keys->data),
                                            keys->size / sizeof(std::uint32_t));
  if (!anyHeld(held, self->codes_)) self->release();
}

void HeldKeyWatch::onLeave(void* data, wl_keyboard*, std::uint32_t, wl_surface*) {
  static_cast<HeldKeyWatch*>(data)->release();
}

void HeldKeyWatch::onKey(void* data, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t key,
                         std::uint32_t state) {
  auto* self = static_cast<HeldKeyWatch*>(data);
  if (state == WL_KEYBOARD_KEY_STATE_RELEASED && anyHeld(std::span(&key, 1), self->codes_)) self->release();
}

// Empty, yet needed: libwayland aborts when an event arrives whose listener entry is null.
void HeldKeyWatch::onModifiers(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                               std::uint32_t) {}

void HeldKeyWatch::onRepeatInfo(void*, wl_keyboard*, std::int32_t, std::int32_t) {}

}  // namespace quindle::platform::desktop::wayland
