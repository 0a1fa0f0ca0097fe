// UTF-8 as every layer reads and writes it: strict checks for texts from outside, strict and lossy
// decoding into code points, and encoding back. Ill-formed input follows the Unicode recommendation for
// replacement: each maximal ill-formed subsequence becomes one U+FFFD. Reentrant; no state.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quindle::platform::utf8 {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// Length of the well-formed sequence at the start of `s`, or 0 (also for an empty `s`). Overlong forms,
// surrogates and values above U+10FFFF are ill-formed.
[[nodiscard]] std::size_t sequenceLength(std::string_view s);
[[nodiscard]] bool isValid(std::string_view s);

// Code points of a valid UTF-8 text; absent when it is not valid. `badOffset` receives the first bad byte.
[[nodiscard]] std::optional<std::u32string> decode(std::string_view text, std::size_t* badOffset = nullptr);
// Code points of arbitrary bytes, ill-formed parts replaced.
[[nodiscard]] std::u32string decodeLossy(std::string_view bytes);
// The bytes as UTF-8 text, ill-formed parts replaced.
[[nodiscard]] std::string toValidUtf8(std::string_view bytes);
// The same, appended to `out` (whose memory a caller repairing many texts reuses).
void appendLossy(std::string& out, std::string_view bytes);

// Appends one code point; a surrogate or a value above U+10FFFF is written as U+FFFD.
void append(std::string& out, char32_t codePoint);
[[nodiscard]] std::string encode(std::u32string_view codePoints);

}  // namespace quindle::platform::utf8
