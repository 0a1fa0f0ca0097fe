/*
 * Sends key events to a Wayland compositor as a keyboard with a keymap of its own. The create()
 * overloads differ in how they obtain that keymap and meet in make(), which binds the protocol
 * objects, uploads the keymap and confirms with a round trip that the compositor accepted them.
 * After that, type() sends a whole chord from the keymap, press() and release() hold keys and keep
 * the modifier state between calls, and the pass functions forward raw codes without a lookup.
 * follow() replaces the keymap when the user's layout changes.
 */
#include "platform/desktop/wayland/VirtualKeyboard.h"

#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include "virtual-keyboard-unstable-v1-client-protocol.h"

namespace quindle::platform::desktop::wayland {

namespace {

// The key states as wl_keyboard defines them, which the virtual keyboard's key request takes too.
constexpr std::uint32_t kPressed = 1;
constexpr std::uint32_t kReleased = 0;

}  // namespace

KeyChord keyChord(PasteChord chord) {
  switch (chord) {
    case PasteChord::ctrlV:
      return {kKeysymV, true, false};
    case PasteChord::ctrlShiftV:
      return {kKeysymV, true, true};
    case PasteChord::shiftInsert:
      return {kKeysymInsert, false, true};
  }
  // Reached only by a value outside the enumerators; it is treated as Ctrl+V.
  return {kKeysymV, true, false};
}

// `keysyms_` stays empty here, so a later follow() takes over the whole of the new layout.
std::unique_ptr<VirtualKeyboard> VirtualKeyboard::create(WaylandConnection& connection, const KeymapNames& names,
                                                         std::string& why) {
  auto keymap = Keymap::compileFor(names, kTypedKeysyms, why);
  return keymap ? make(connection, std::move(keymap), why) : nullptr;
}

std::unique_ptr<VirtualKeyboard> VirtualKeyboard::create(WaylandConnection& connection, const KeymapNames& names,
                                                         std::span<const std::uint32_t> keysyms, std::string& why) {
  auto keymap = Keymap::compact(names, keysyms, why);
  auto k = keymap ? make(connection, std::move(keymap), why) : nullptr;
  // Remembered so that keymapFor() can cut a changed layout down to the same keys.
  if (k) k->keysyms_.assign(keysyms.begin(), keysyms.end());
  return k;
}

std::unique_ptr<VirtualKeyboard> VirtualKeyboard::create(WaylandConnection& connection, std::unique_ptr<Keymap> keymap,
                                                         std::string& why) {
  return make(connection, std::move(keymap), why);
}

// An early return destroys the half-made keyboard, whose destructor skips the handles still null.
// The manager global is checked before the bind, so `manager_` is not null when the keyboard is
// created from it.
std::unique_ptr<VirtualKeyboard> VirtualKeyboard::make(WaylandConnection& connection, std::unique_ptr<Keymap> keymap,
                                                       std::string& why) {
  std::unique_ptr<VirtualKeyboard> k(new VirtualKeyboard(connection));
  if (!connection.global(zwp_virtual_keyboard_manager_v1_interface.name)) {
    why = "the compositor offers no virtual keyboards (zwp_virtual_keyboard_manager_v1)";
    return nullptr;
  }
  wl_seat* seat = connection.seat();
  if (seat == nullptr) {
    why = "the compositor offers no seat";
    return nullptr;
  }
  // Must come before upload(), which sends whatever `keymap_` holds.
  k->keymap_ = std::move(keymap);
  k->manager_ =
      static_cast<zwp_virtual_keyboard_manager_v1*>(connection.bind(zwp_virtual_keyboard_manager_v1_interface, 1));
  k->keyboard_ = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(k->manager_, seat);
  if (!k->upload(why)) return nullptr;
  // A compositor that refuses virtual keyboards to this client ends the connection with an error.
  if (!connection.roundtrip()) {
    why = "the compositor refused a virtual keyboard";
    return nullptr;
  }
  return k;
}

// The connection must still be alive here: the destroy requests are queued on it, and the flush
// sends them now instead of with some later request.
VirtualKeyboard::~VirtualKeyboard() {
  if (keyboard_ != nullptr) zwp_virtual_keyboard_v1_destroy(keyboard_);
  if (manager_ != nullptr) zwp_virtual_keyboard_manager_v1_destroy(manager_);
  connection_.flush();
}

// Hands the keymap over as a file descriptor: the text goes into an anonymous memory file, and the
// request carries the descriptor and the size. Each path after the file's creation closes our
// descriptor.
bool VirtualKeyboard::upload(std::string& why) {
  const std::string text = keymap_->text();
  const int fd = ::memfd_create("quindle-keymap", MFD_CLOEXEC);
  if (fd < 0) {
    why = "no memory file for the keymap";
    return false;
  }
  // The keymap travels with its terminating NUL, as wl_keyboard's keymaps do.
  const std::size_t size = text.size() + 1;
  std::size_t done = 0;
  // write() may take less than it was given, so the loop goes on from `done`. A text of 10
  // characters makes 11 bytes, the last one being the NUL that c_str() guarantees.
  while (done < size) {
    const ssize_t n = ::write(fd, text.c_str() + done, size - done);
    if (n <= 0) {
      ::close(fd);
      why = "could not write the keymap to its memory file";
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  zwp_virtual_keyboard_v1_keymap(keyboard_, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, static_cast<std::uint32_t>(size));
  ::close(fd);  // the request carries its own copy of the descriptor
  return connection_.flush();
}

// Builds a separate keymap and leaves `layout` and `keymap_` alone, so follow() can compare the
// two before it commits to the new one.
std::unique_ptr<Keymap> VirtualKeyboard::keymapFor(const Keymap& layout, std::string& why) const {
  if (!keysyms_.empty()) return Keymap::compact(layout, keysyms_, why);
  return Keymap::fromText(layout.text(), why);
}

bool VirtualKeyboard::follow(const Keymap& layout, std::string& why) {
  auto keymap = keymapFor(layout, why);
  // The keymap in use stays in place when the new one cannot be made.
  if (!keymap) return false;
  // Each upload has the window in front compile our keymap anew at our next keys.
  if (keymap->text() == keymap_->text()) return true;
  keymap_ = std::move(keymap);
  if (upload(why)) return true;
  // upload() gives a reason when its memory file fails but none when the flush does, so that case
  // is named here.
  if (why.empty()) why = "the Wayland compositor closed the connection";
  return false;
}

// Milliseconds since this object was made, from a clock that does not jump back. The 32-bit value
// wraps after about 49 days, so only differences between nearby times mean anything.
std::uint32_t VirtualKeyboard::now() const {
  return static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - epoch_).count());
}

bool VirtualKeyboard::type(const KeyChord& chord, std::string& why) {
  const auto stroke = keymap_->stroke(chord.keysym);
  if (!stroke) {
    why = "the keyboard layout has no key for keysym " + std::to_string(chord.keysym);
    return false;
  }
  // The modifiers the keymap needs to reach the keysym are joined with those of the chord. For
  // Ctrl+Shift+V that is the stroke's own mask with the Control and Shift bits set; a bit present
  // in both counts once.
  std::uint32_t held = stroke->modifiers;
  if (chord.control) held |= keymap_->modifier("Control");
  if (chord.shift) held |= keymap_->modifier("Shift");
  // Modifiers go first, because the key is interpreted with the state in force when it arrives.
  // The same request selects the stroke's layout group, and the last one clears both again.
  zwp_virtual_keyboard_v1_modifiers(keyboard_, held, 0, 0, stroke->group);
  zwp_virtual_keyboard_v1_key(keyboard_, now(), stroke->keycode, kPressed);
  zwp_virtual_keyboard_v1_key(keyboard_, now(), stroke->keycode, kReleased);
  zwp_virtual_keyboard_v1_modifiers(keyboard_, 0, 0, 0, 0);
  // Sent, not waited for: the window's answer to the keys (its read of the clipboard) is what the caller
  // waits for, and a round trip here only delayed the serving of that read.
  if (!connection_.flush()) {
    why = "the Wayland compositor closed the connection";
    return false;
  }
  return true;
}

}  // namespace quindle::platform::desktop::wayland

namespace quindle::platform::desktop::wayland {

namespace {

// The xkb name of the modifier a modifier key sets; nullptr for any other key.
const char* modifierOf(std::uint32_t keysym) {
  switch (keysym) {
    case 0xffe3:  // Control_L
    case 0xffe4:  // Control_R
      return "Control";
    case 0xffe1:  // Shift_L
    case 0xffe2:  // Shift_R
      return "Shift";
    case 0xffe9:  // Alt_L
    case 0xffea:  // Alt_R
      return "Mod1";
    case 0xffeb:  // Super_L
    case 0xffec:  // Super_R
      return "Mod4";
    case 0xfe03:  // ISO_Level3_Shift
      return "Mod5";
    default:
      return nullptr;
  }
}

}  // namespace

// Unlike type(), this uses only the stroke's key code and group, and leaves the key in the state
// asked for.
bool VirtualKeyboard::key(std::uint32_t keysym, std::uint32_t state, std::string& why) {
  const auto stroke = keymap_->stroke(keysym);
  if (!stroke) {
    why = "the keyboard layout has no key for keysym " + std::to_string(keysym);
    return false;
  }
  zwp_virtual_keyboard_v1_key(keyboard_, now(), stroke->keycode, state);
  // A keyboard's modifiers change after the key that changes them: the compositor matches the key itself
  // against the modifiers held before it.
  if (const char* name = modifierOf(keysym)) {
    const std::uint32_t mask = keymap_->modifier(name);
    // Adds or clears just this modifier, so others stay held: with Control as 4 and Shift as 1,
    // pressing both gives 5, and releasing Shift leaves 4.
    held_ = state == kPressed ? held_ | mask : held_ & ~mask;
    zwp_virtual_keyboard_v1_modifiers(keyboard_, held_, 0, 0, stroke->group);
  }
  // Waits for the compositor, so on return it has handled the key and a following step can count
  // on that.
  if (!connection_.roundtrip()) {
    why = "the Wayland compositor closed the connection";
    return false;
  }
  return true;
}

// The code is not looked up in `keymap_`: the compositor reads it with the keymap last uploaded,
// so the sender's keys must be placed the same way.
bool VirtualKeyboard::passKey(std::uint32_t keycode, std::uint32_t state) {
  zwp_virtual_keyboard_v1_key(keyboard_, now(), keycode, state);
  return connection_.flush();
}

// Replaces the whole modifier state at the compositor and leaves `held_` as it was.
bool VirtualKeyboard::passModifiers(std::uint32_t depressed, std::uint32_t latched, std::uint32_t locked,
                                    std::uint32_t group) {
  zwp_virtual_keyboard_v1_modifiers(keyboard_, depressed, latched, locked, group);
  return connection_.flush();
}

bool VirtualKeyboard::press(std::uint32_t keysym, std::string& why) { return key(keysym, kPressed, why); }

bool VirtualKeyboard::release(std::uint32_t keysym, std::string& why) { return key(keysym, kReleased, why); }

}  // namespace quindle::platform::desktop::wayland
