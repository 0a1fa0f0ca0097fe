// Dates written from a skeleton of fields ("EEEEdMMMMHm": weekday, day, month name, hours and minutes), in
// the order, words and separators a language uses, through ICU's pattern generator. The pattern of each
// skeleton and language is worked out once and kept, since that costs far more than a date written with
// it. Callable from any thread.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace quindle::platform::dates {

// `when` in the locale's pattern for the skeleton (see bestPattern); the time zone is an IANA name, empty
// for the process's own. Never throws.
[[nodiscard]] std::string formatSkeleton(std::chrono::system_clock::time_point when, std::string_view skeleton,
                                         std::string_view localeTag, std::string_view timeZone = {});

}  // namespace quindle::platform::dates
