/*
 * Makes, reads and writes 16-byte identifiers. Random creation fills all the bytes first and then
 * overwrites the version and variant bits. Parsing and writing share the same hyphen layout, so
 * parsed text is written back with its letters in upper case.
 */
#include "platform/foundation/uuid/Uuid.h"

#include <sys/random.h>

#include <random>

namespace quindle::platform::uuid {

Uuid Uuid::random() {
  Uuid id;
  std::size_t filled = 0;
  while (filled < id.bytes.size()) {
    // getrandom may deliver fewer bytes than asked for, so the loop continues after those already
    // filled.
    const ssize_t n = ::getrandom(id.bytes.data() + filled, id.bytes.size() - filled, 0);
    if (n <= 0) break;
    filled += static_cast<std::size_t>(n);
  }
  if (filled < id.bytes.size()) {
    // getrandom(2) is missing or interrupted for good: the library's source is still unpredictable enough
    // for identifiers that only have to differ.
    std::random_device device;
    // Starts over with all sixteen bytes, including any that getrandom had filled.
    for (auto& b : id.bytes) b = static_cast<std::uint8_t>(device());
  }
  // Only the upper four bits change: 0xAB becomes 0x4B.
  id.bytes[6] = static_cast<std::uint8_t>((id.bytes[6] & 0x0F) | 0x40);  // version 4
  id.bytes[8] = static_cast<std::uint8_t>((id.bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return id;
}

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool isHyphenPosition(std::size_t i) { return i == 8 || i == 13 || i == 18 || i == 23; }

}  // namespace

std::optional<Uuid> Uuid::parse(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  Uuid id;
  std::size_t byte = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (isHyphenPosition(i)) {
      if (text[i] != '-') return std::nullopt;
      ++i;
      continue;
    }
    const int high = hexValue(text[i]);
    // Reading i + 1 stays in bounds because each group between hyphens has an even number of
    // digits, so the last pair starts at 34.
    const int low = hexValue(text[i + 1]);
    if (high < 0 || low < 0 || isHyphenPosition(i + 1)) return std::nullopt;
    id.bytes[byte++] = static_cast<std::uint8_t>(high * 16 + low);
    i += 2;
  }
  return id;
}

std::string Uuid::text() const {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 0x0F]);
  }
  return out;
}

}  // namespace quindle::platform::uuid
