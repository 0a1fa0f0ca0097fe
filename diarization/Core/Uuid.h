#pragma once
// A random (version 4) universally unique identifier, compared by value and written in the usual
// 36-character form. Each call of random() draws fresh bits from the operating system.
#include <array>
#include <cstdint>
#include <string>

namespace quindle::diarization {

class Uuid {
 public:
  static Uuid random();

  [[nodiscard]] const std::array<std::uint8_t, 16>& bytes() const noexcept { return bytes_; }
  // Upper-case hexadecimal in groups of 8-4-4-4-12.
  [[nodiscard]] std::string string() const;

  friend bool operator==(const Uuid&, const Uuid&) = default;
  friend auto operator<=>(const Uuid&, const Uuid&) = default;

 private:
  std::array<std::uint8_t, 16> bytes_{};
};

}  // namespace quindle::diarization
