// Numbers with a fixed count of decimals, as printf's "%.Nf" writes them in the C locale, whatever
// locale the process has set: log lines and profiling figures read the same on every desktop.
#pragma once

#include <string>

namespace quindle::platform::text {

// "0.50" for (0.5, 2); "nan", "inf" and "-inf" for those values; decimals are taken in 0…60.
[[nodiscard]] std::string fixedNumber(double value, int decimals);

}  // namespace quindle::platform::text
