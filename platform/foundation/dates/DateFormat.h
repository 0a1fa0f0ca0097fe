// Dates written for people, in a language's own words, through ICU's date and time styles. Callable from
// any thread; nothing is cached between calls.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace quindle::platform::dates {

enum class Style { none, shortStyle, mediumStyle, longStyle, fullStyle };

// `when` in the given date and time styles for a locale given as a language tag ("de", "en", "pt-BR",
// "zh-Hans"). The time zone is an IANA name ("Europe/Berlin"); empty means the process's own zone (TZ or
// the system's setting). An unknown tag or zone falls back to ICU's root locale or GMT; both styles
// none gives an empty text. Never throws.
[[nodiscard]] std::string format(std::chrono::system_clock::time_point when, Style date, Style time,
                                 std::string_view localeTag, std::string_view timeZone = {});

// The locale's own pattern for a skeleton of fields ("yMdHm": year, month, day, hour and minute, in the
// locale's order and style), such as "d.M.y, HH:mm" for "de". Falls back to "yyyy-MM-dd HH:mm" when ICU
// has none. Patterns are worth keeping: working one out costs far more than formatting with it.
[[nodiscard]] std::string bestPattern(std::string_view skeleton, std::string_view localeTag);

// `when` written with an ICU date pattern in a locale; time zone as for format(). Never throws.
[[nodiscard]] std::string formatPattern(std::chrono::system_clock::time_point when, std::string_view pattern,
                                        std::string_view localeTag, std::string_view timeZone = {});

}  // namespace quindle::platform::dates
