// Pieces shared by the page renderers: escaping, the date texts and the meta line's machine word.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace quindle::core::page {

// The text as valid UTF-8 (ill-formed bytes and NUL become U+FFFD) with "&", "<" and ">" written as
// entities. Quotes are left alone: escaped text only ever stands between tags.
[[nodiscard]] std::string escaped(std::string_view text);

// The text as valid UTF-8, ill-formed bytes and NUL written as U+FFFD, nothing else changed.
[[nodiscard]] std::string wellFormed(std::string_view text);

// `head` with the interface language and the escaped title filled in.
[[nodiscard]] std::string start(std::string_view title);

// The long date, and the long date with the short time, in the interface language and the local zone.
[[nodiscard]] std::string longDate(std::chrono::system_clock::time_point when);
[[nodiscard]] std::string longDateAndTime(std::chrono::system_clock::time_point when);

// "lokal umgewandelt auf diesem %1", localised, naming this kind of machine.
[[nodiscard]] std::string convertedLocally();

}  // namespace quindle::core::page
