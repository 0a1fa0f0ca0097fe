// Small UTF-8 helpers for the tokenizer: strict decoding of input text, lossy decoding of byte strings
// produced by byte-level tokens, and character (code point) counting.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quindle::engine::utf8 {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// Code points of a valid UTF-8 text; absent when the text is not valid UTF-8 (overlong forms,
// surrogates and values above U+10FFFF count as invalid). `badOffset` receives the first bad byte.
std::optional<std::u32string> decode(std::string_view text, std::size_t* badOffset = nullptr);

// Code points of arbitrary bytes; every maximal ill-formed subsequence becomes one U+FFFD, the way
// decoders that follow the Unicode recommendation for replacement do.
std::u32string decodeLossy(std::string_view bytes);

// Bytes as UTF-8 text, ill-formed parts replaced by U+FFFD.
std::string toValidUtf8(std::string_view bytes);

void append(std::string& out, char32_t codePoint);
std::string encode(std::u32string_view codePoints);

}  // namespace quindle::engine::utf8
