#include "platform/foundation/text/FixedNumber.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace quindle::platform::text {

std::string fixedNumber(double value, int decimals) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buffer[400];  // the longest fixed form of a double (309 digits and a sign) and 60 decimals
  const auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, std::clamp(decimals, 0, 60));
  if (ec != std::errc()) return "nan";
  return std::string(buffer, end);
}

}  // namespace quindle::platform::text
