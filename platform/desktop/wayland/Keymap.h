// A keyboard layout compiled by xkbcommon, as the virtual keyboard uploads it, and where a keysym sits
// in it. The paste chord is typed by keysym: on a Dvorak layout Ctrl+V must press the key that gives
// "v" there, not the key at V's QWERTY place.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

struct xkb_context;
struct xkb_keymap;

namespace quindle::platform::desktop::wayland {

// The highest evdev key code an xkb keymap can hold (255 less xkb's offset of 8).
inline constexpr std::uint32_t kLastKeycode = 247;

// A layout by its xkb names ("de", "us" + "dvorak"); empty members take xkbcommon's defaults.
struct KeymapNames {
  std::string layout;
  std::string variant;
  std::string model;
  std::string options;
};

// One key of the keymap and what must be held for it to give a keysym.
struct KeyStroke {
  std::uint32_t keycode = 0;    // an evdev key code (the xkb key code minus 8), as the protocol sends it
  std::uint32_t modifiers = 0;  // the keymap's modifier mask for the key's shift level
  std::uint32_t group = 0;      // the layout (group) index within the keymap
};

// The keymap text a compositor shares in `fd` (`size` bytes, its NUL included), as wl_keyboard's keymap event
// hands it; empty when it cannot be read. The descriptor stays the caller's.
[[nodiscard]] std::string sharedKeymapText(int fd, std::uint32_t size);

class Keymap {
 public:
  // The keymap of `names`; nullptr with `why` filled when xkbcommon cannot compile it (an unknown layout).
  [[nodiscard]] static std::unique_ptr<Keymap> compile(const KeymapNames& names, std::string& why);
  // The keymap of `names` when it can type every keysym of `needed`; else the same layouts with a US
  // group behind them, so that a layout without Latin letters can still send the paste chord.
  [[nodiscard]] static std::unique_ptr<Keymap> compileFor(const KeymapNames& names,
                                                          std::span<const std::uint32_t> needed, std::string& why);
  // The keymap written in xkb's text format (what the virtual keyboard uploads); nullptr from a text
  // xkbcommon rejects.
  [[nodiscard]] static std::unique_ptr<Keymap> fromText(const std::string& text, std::string& why);
  // A keymap holding only the keys that give `keysyms` (and the Control and Shift keys), each at the key
  // code and with the levels `names`' layout gives it, so that a window switching to it compiles a few keys
  // instead of the whole layout; nullptr with `why` filled when the layout does not compile.
  [[nodiscard]] static std::unique_ptr<Keymap> compact(const KeymapNames& names, std::span<const std::uint32_t> keysyms,
                                                       std::string& why);
  // The same placed as `layout` places them (a keysym it lacks on a key of its own).
  [[nodiscard]] static std::unique_ptr<Keymap> compact(const Keymap& layout, std::span<const std::uint32_t> keysyms,
                                                       std::string& why);
  ~Keymap();
  Keymap(const Keymap&) = delete;
  Keymap& operator=(const Keymap&) = delete;

  // The key giving `keysym`: the first group that has it, at its lowest shift level; nullopt when no key
  // of any group gives it.
  [[nodiscard]] std::optional<KeyStroke> stroke(std::uint32_t keysym) const;
  // The mask of the modifier named `name` (xkb's names: "Control", "Shift", "Mod1"); 0 when unknown.
  [[nodiscard]] std::uint32_t modifier(const char* name) const;
  // The name of the keysym key code `xkbKeycode` (X11's numbering) gives without modifiers in the first
  // group ("period"); empty when it gives none.
  [[nodiscard]] std::string keysymNameAt(std::uint32_t xkbKeycode) const;
  // The keysym at each shift level of key `keycode` (evdev's numbering) in `group`; 0 where a level gives
  // none or several.
  [[nodiscard]] std::vector<std::uint32_t> levels(std::uint32_t keycode, std::uint32_t group) const;
  [[nodiscard]] std::string text() const;
  [[nodiscard]] std::uint32_t groups() const;

 private:
  Keymap() = default;
  xkb_context* context_ = nullptr;
  xkb_keymap* keymap_ = nullptr;
};

}  // namespace quindle::platform::desktop::wayland
