#include "diarization/Core/Uuid.h"

#include <random>

namespace quindle::diarization {

Uuid Uuid::random() {
  // random_device reads the kernel's generator: ids stay unique across threads and processes
  // without a shared seeded engine.
  std::random_device device;
  Uuid id;
  for (std::size_t i = 0; i < id.bytes_.size(); i += 4) {
    const std::uint32_t word = device();
    for (std::size_t k = 0; k < 4; ++k) id.bytes_[i + k] = static_cast<std::uint8_t>(word >> (8 * k));
  }
  id.bytes_[6] = static_cast<std::uint8_t>((id.bytes_[6] & 0x0F) | 0x40);  // version 4
  id.bytes_[8] = static_cast<std::uint8_t>((id.bytes_[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return id;
}

std::string Uuid::string() const {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < bytes_.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[bytes_[i] >> 4];
    out += kHex[bytes_[i] & 0x0F];
  }
  return out;
}

}  // namespace quindle::diarization
