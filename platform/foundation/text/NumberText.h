// Text forms of numbers as log lines and reports write them: the shortest decimal that
// reads back as the same value, "2.0" for a whole number, exponent form for very small or very large
// magnitudes ("1e-05", "1e+16"), and "nan", "inf", "-inf".
#pragma once

#include <cstdint>
#include <string>

namespace quindle::platform::text {

[[nodiscard]] std::string describeNumber(double value);
[[nodiscard]] std::string describeNumber(float value);

// printf-style formatting into a string of any length.
[[nodiscard]] std::string formatted(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace quindle::platform::text
