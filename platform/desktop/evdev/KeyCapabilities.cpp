#include "platform/desktop/evdev/KeyCapabilities.h"

#include <linux/input-event-codes.h>

#include <array>
#include <charconv>

namespace quindle::platform::desktop::evdev {

namespace {
// More words than the kernel has keys (KEY_MAX is 0x2ff) means the text is not a key list.
constexpr std::size_t kMaxWords = (KEY_MAX + 1) / 32 + 1;
}  // namespace

KeyCapabilities KeyCapabilities::parse(std::string_view text) {
  std::vector<std::uint64_t> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\n' || text[i] == '\t')) ++i;
    if (i == text.size()) break;
    std::size_t end = i;
    while (end < text.size() && text[end] != ' ' && text[end] != '\n' && text[end] != '\t') ++end;
    std::uint64_t word = 0;
    const auto [ptr, error] = std::from_chars(text.data() + i, text.data() + end, word, 16);
    if (error != std::errc() || ptr != text.data() + end || end - i > 16 || words.size() == kMaxWords) return {};
    words.push_back(word);
    i = end;
  }
  KeyCapabilities caps;
  // The kernel's long is 64 bits here; the file lists the most significant word first.
  caps.words_.assign(words.rbegin(), words.rend());
  return caps;
}

bool KeyCapabilities::has(std::uint16_t code) const {
  const std::size_t word = code / 64;
  return word < words_.size() && ((words_[word] >> (code % 64)) & 1U) != 0;
}

bool KeyCapabilities::isKeyboardWith(std::uint16_t key) const {
  static constexpr std::array<std::uint16_t, 26> letters = {
      KEY_A, KEY_B, KEY_C, KEY_D, KEY_E, KEY_F, KEY_G, KEY_H, KEY_I, KEY_J, KEY_K, KEY_L, KEY_M,
      KEY_N, KEY_O, KEY_P, KEY_Q, KEY_R, KEY_S, KEY_T, KEY_U, KEY_V, KEY_W, KEY_X, KEY_Y, KEY_Z};
  for (const std::uint16_t letter : letters) {
    if (!has(letter)) return false;
  }
  return has(key);
}

}  // namespace quindle::platform::desktop::evdev
