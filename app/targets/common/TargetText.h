// app/targets/common/: what the target sources share — text rules, the order of names, short commands
// and the picture of an application row. Uses base/.
//
// Small text rules shared by the target sources: cutting a name to a number of user-perceived characters
// (an emoji or a letter with its combining marks counts once and is never split), trimming, and making a
// title read from another program fit for one line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quindle::app::TargetText {

// The first `count` user-perceived characters of `text` (all of it when it is shorter).
[[nodiscard]] std::string prefix(std::string_view text, std::size_t count);

// Without white space and line breaks at both ends (ASCII, U+0085, U+00A0, U+1680, U+2000–U+200A,
// U+2028, U+2029, U+202F, U+205F, U+3000).
[[nodiscard]] std::string trimmed(std::string_view text);
// Without white space at both ends, keeping line breaks.
[[nodiscard]] std::string trimmedSpaces(std::string_view text);

// A title as another program wrote it, made safe to show and to log: ill-formed UTF-8 replaced, and each
// control character (C0, DEL, C1) a space.
[[nodiscard]] std::string oneLine(std::string_view title);

}  // namespace quindle::app::TargetText
