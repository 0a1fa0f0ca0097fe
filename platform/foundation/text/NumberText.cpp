/*
 * Turns floating-point values and printf-style arguments into strings. Both describeNumber
 * overloads go through one template, which lets std::to_chars find the shortest digits and then
 * only places the decimal point or writes an exponent, so nothing is rounded a second time. The
 * printf-style function is independent of them: it measures first, then writes.
 */
#include "platform/foundation/text/NumberText.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace quindle::platform::text {
namespace {

// `largest` is the magnitude above which whole numbers stop being exact in the type (2^53, 2^24);
// beyond it, and below 1e-4, the exponent form is clearer than a long run of zeros.
template <class F>
std::string describe(F value, F largest) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";

  std::array<char, 64> buffer{};
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::scientific);
  const std::string sci(buffer.data(), result.ptr);
  // sci looks like "-1.2345e+06": split into sign, digits and the decimal exponent.
  const std::size_t e = sci.find('e');
  std::string mantissa = sci.substr(0, e);
  const int exponent = std::atoi(sci.c_str() + e + 1);
  const bool negative = mantissa.front() == '-';
  if (negative) mantissa.erase(0, 1);
  std::string digits;
  for (const char c : mantissa) {
    if (c != '.') digits += c;
  }

  std::string out = negative ? "-" : "";
  const F magnitude = std::fabs(value);
  if (magnitude < static_cast<F>(1e-4) || magnitude > largest) {
    out += digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    out += exponent < 0 ? "e-" : "e+";
    const int absExponent = std::abs(exponent);
    if (absExponent < 10) out += '0';
    out += std::to_string(absExponent);
    return out;
  }
  // For 0.00123 the digits are 123 and the exponent is -3, so two zeros go between the point and
  // the digits.
  if (exponent < 0) {
    out += "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
  } else {
    const auto integerDigits = static_cast<std::size_t>(exponent) + 1;
    // 1200 has digits 12 and exponent 3, so two zeros pad it to four integer digits; 1234.5 has
    // five digits and is split after the fourth.
    if (digits.size() <= integerDigits) {
      out += digits + std::string(integerDigits - digits.size(), '0') + ".0";
    } else {
      out += digits.substr(0, integerDigits) + "." + digits.substr(integerDigits);
    }
  }
  return out;
}

}  // namespace

std::string describeNumber(double value) { return describe(value, 9007199254740992.0); }
std::string describeNumber(float value) { return describe(value, 16777216.0f); }

std::string formatted(const char* format, ...) {
  va_list args;
  va_start(args, format);
  // The measuring call consumes its argument list, so it gets a copy and args stays fresh for the
  // writing call.
  va_list copy;
  va_copy(copy, args);
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string out(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
  // The extra byte is for the terminator, which lands on the string's own closing null. A negative
  // length, a format error, leaves the result empty.
  if (length > 0) std::vsnprintf(out.data(), out.size() + 1, format, args);
  va_end(args);
  return out;
}

}  // namespace quindle::platform::text
