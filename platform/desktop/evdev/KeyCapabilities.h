// Which keys an input device has, as the kernel lists them in sysfs (capabilities/key: words of hex
// digits, the most significant first, each as wide as the kernel's long). A keyboard is a device with
// the letter keys; a mouse, a power button or a lid switch also reports keys but none of the letters.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace quindle::platform::desktop::evdev {

class KeyCapabilities {
 public:
  // Parses the text of a capabilities/key file; an unreadable word leaves the device without keys.
  [[nodiscard]] static KeyCapabilities parse(std::string_view text);

  [[nodiscard]] bool has(std::uint16_t code) const;
  // Has the letter keys A to Z and `key` (the hold key the watcher reports).
  [[nodiscard]] bool isKeyboardWith(std::uint16_t key) const;

 private:
  std::vector<std::uint64_t> words_;  // least significant first
};

}  // namespace quindle::platform::desktop::evdev
