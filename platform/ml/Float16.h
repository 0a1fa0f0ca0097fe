#pragma once
// IEEE 754 half-precision value kept as its 16 bits. Conversions round to nearest even, keep infinities,
// NaN and subnormals, so a value written to a 16-bit tensor and read back is what a 16-bit model sees.
#include <cstdint>
#include <cstring>

namespace quindle::platform::ml {

[[nodiscard]] inline float halfBitsToFloat(std::uint16_t h) {
  const std::uint32_t sign = static_cast<std::uint32_t>(h & 0x8000u) << 16;
  const std::uint32_t exp = (h >> 10) & 0x1Fu;
  const std::uint32_t man = h & 0x3FFu;
  std::uint32_t bits;
  if (exp == 0x1F) {
    bits = sign | 0x7F800000u | (man << 13);
  } else if (exp != 0) {
    bits = sign | ((exp + 112u) << 23) | (man << 13);
  } else if (man == 0) {
    bits = sign;
  } else {
    // Subnormal: scale the mantissa by 2^-24 through a float multiply, exact for 10 bits.
    float f = static_cast<float>(man) * 5.9604644775390625e-8f;
    std::memcpy(&bits, &f, 4);
    bits |= sign;
  }
  float out;
  std::memcpy(&out, &bits, 4);
  return out;
}

[[nodiscard]] inline std::uint16_t floatToHalfBits(float f) {
  std::uint32_t x;
  std::memcpy(&x, &f, 4);
  const std::uint16_t sign = static_cast<std::uint16_t>((x >> 16) & 0x8000u);
  const std::uint32_t absx = x & 0x7FFFFFFFu;
  if (absx >= 0x7F800000u) {  // inf or NaN; NaN keeps a set quiet bit
    return static_cast<std::uint16_t>(sign | 0x7C00u | (absx > 0x7F800000u ? 0x200u | ((absx >> 13) & 0x3FFu) : 0u));
  }
  if (absx >= 0x477FF000u) {  // rounds to or beyond 65520 -> infinity
    return static_cast<std::uint16_t>(sign | 0x7C00u);
  }
  if (absx < 0x38800000u) {               // below the smallest normal half: subnormal or zero
    if (absx < 0x33000000u) return sign;  // below half of the smallest subnormal
    const std::uint32_t exp = absx >> 23;
    const std::uint32_t man = (absx & 0x7FFFFFu) | 0x800000u;
    const std::uint32_t shift = 126u - exp;  // 14 .. 24
    std::uint32_t half = man >> shift;
    const std::uint32_t rem = man & ((1u << shift) - 1u);
    const std::uint32_t mid = 1u << (shift - 1u);
    if (rem > mid || (rem == mid && (half & 1u))) ++half;
    return static_cast<std::uint16_t>(sign | half);
  }
  std::uint32_t half = ((absx >> 13) - (112u << 10));
  const std::uint32_t rem = absx & 0x1FFFu;
  if (rem > 0x1000u || (rem == 0x1000u && (half & 1u))) ++half;
  return static_cast<std::uint16_t>(sign | half);
}

struct Float16 {
  std::uint16_t bits = 0;

  constexpr Float16() = default;
  explicit Float16(float f) : bits(floatToHalfBits(f)) {}
  [[nodiscard]] static constexpr Float16 fromBits(std::uint16_t b) {
    Float16 h;
    h.bits = b;
    return h;
  }
  [[nodiscard]] float toFloat() const { return halfBitsToFloat(bits); }
  explicit operator float() const { return toFloat(); }

  friend constexpr bool operator==(Float16 a, Float16 b) { return a.bits == b.bits; }
};

static_assert(sizeof(Float16) == 2);

/// The 16-bit negative infinity (0xFC00) that the logits filters write.
inline constexpr Float16 kFloat16NegativeInfinity = Float16::fromBits(0xFC00);

}  // namespace quindle::platform::ml
