// A keyboard of our own on a Wayland seat (the virtual-keyboard protocol wlroots compositors offer):
// how the paste chord and Return reach a native Wayland window. It is made once, at start: a compositor
// drops the keys a keyboard sends right after it was made. Keys are named by keysym and found in the
// keymap we upload, the active layout's, so shortcuts land on the keys that give them there. The window in
// front compiles the keymap of whichever keyboard typed last, at every switch between the user's and ours:
// the application's keyboard uploads only the keys it types, which compile at once, where a whole layout
// costs the window several milliseconds each time.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/desktop/PasteChords.h"
#include "platform/desktop/wayland/Keymap.h"
#include "platform/desktop/wayland/WaylandConnection.h"

struct zwp_virtual_keyboard_manager_v1;
struct zwp_virtual_keyboard_v1;

namespace quindle::platform::desktop::wayland {

// The keysyms the application types (xkb's values).
inline constexpr std::uint32_t kKeysymV = 0x0076;
inline constexpr std::uint32_t kKeysymInsert = 0xff63;
inline constexpr std::uint32_t kKeysymReturn = 0xff0d;
inline constexpr std::uint32_t kKeysymControlR = 0xffe4;
// Every key the application types: the paste chords' keys and Return.
inline constexpr std::array<std::uint32_t, 3> kTypedKeysyms = {kKeysymV, kKeysymInsert, kKeysymReturn};

// A key by its keysym, with the modifiers held around it.
struct KeyChord {
  std::uint32_t keysym = 0;
  bool control = false;
  bool shift = false;
};

// The keys of a paste chord.
[[nodiscard]] KeyChord keyChord(PasteChord chord);

class VirtualKeyboard {
 public:
  // A keyboard on `connection`'s first seat (the connection must outlive it) with the keymap of `names`
  // (a US group added behind it when that cannot type V, Insert and Return); nullptr with `why` filled
  // when the compositor offers no virtual keyboards or no seat, refuses one, or the layout does not compile.
  [[nodiscard]] static std::unique_ptr<VirtualKeyboard> create(WaylandConnection& connection, const KeymapNames& names,
                                                               std::string& why);
  // The same with a keymap of only the keys giving `keysyms` (Keymap::compact), placed as `names` places them.
  [[nodiscard]] static std::unique_ptr<VirtualKeyboard> create(WaylandConnection& connection, const KeymapNames& names,
                                                               std::span<const std::uint32_t> keysyms,
                                                               std::string& why);
  // The same with `keymap` as it is (a whole layout).
  [[nodiscard]] static std::unique_ptr<VirtualKeyboard> create(WaylandConnection& connection,
                                                               std::unique_ptr<Keymap> keymap, std::string& why);
  ~VirtualKeyboard();
  VirtualKeyboard(const VirtualKeyboard&) = delete;
  VirtualKeyboard& operator=(const VirtualKeyboard&) = delete;

  // Presses and releases `chord`, its modifiers held only for it, and sends the keys without waiting for
  // the compositor; false with `why` filled when the keymap has no key for it or the connection broke.
  bool type(const KeyChord& chord, std::string& why);
  // Presses (or lets go of) the key giving `keysym` and leaves it so: a key held as a user holds it. A
  // modifier key (Ctrl, Shift, Alt, AltGr, Super) sets its modifier after its press and clears it after its
  // release, as a keyboard's do, so that the compositor sees the keys pressed meanwhile with it.
  bool press(std::uint32_t keysym, std::string& why);
  bool release(std::uint32_t keysym, std::string& why);
  // From now on the keys are placed as `layout` (the user's, changed) places them; the keymap is uploaded
  // again only when that moves a key. False with `why` when the keymap cannot be made or the connection broke.
  bool follow(const Keymap& layout, std::string& why);
  [[nodiscard]] const Keymap& keymap() const { return *keymap_; }
  // Another keyboard's key and modifier state passed on as they came (evdev key code, the keymap's masks),
  // for keys taken from the seat that belong to the window; sent without waiting. False once the connection
  // broke.
  bool passKey(std::uint32_t keycode, std::uint32_t state);
  bool passModifiers(std::uint32_t depressed, std::uint32_t latched, std::uint32_t locked, std::uint32_t group);

 private:
  VirtualKeyboard(WaylandConnection& connection) : connection_(connection) {}
  [[nodiscard]] static std::unique_ptr<VirtualKeyboard> make(WaylandConnection& connection,
                                                             std::unique_ptr<Keymap> keymap, std::string& why);
  [[nodiscard]] std::unique_ptr<Keymap> keymapFor(const Keymap& layout, std::string& why) const;
  bool upload(std::string& why);
  bool key(std::uint32_t keysym, std::uint32_t state, std::string& why);
  [[nodiscard]] std::uint32_t now() const;

  WaylandConnection& connection_;
  std::unique_ptr<Keymap> keymap_;
  std::vector<std::uint32_t> keysyms_;  // the keys of a keymap of only those; empty for a whole layout
  std::uint32_t held_ = 0;              // the modifiers of the modifier keys pressed and not let go
  zwp_virtual_keyboard_manager_v1* manager_ = nullptr;
  zwp_virtual_keyboard_v1* keyboard_ = nullptr;
  std::chrono::steady_clock::time_point epoch_ = std::chrono::steady_clock::now();
};

}  // namespace quindle::platform::desktop::wayland
