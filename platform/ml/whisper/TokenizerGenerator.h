// A byte-level tokenizer in the hub's format for a generated checkpoint: the 256 byte tokens and no
// merges, then the Whisper special tokens laid out as the checkpoint's vocabulary size says (51864
// English-only, 51865 multilingual, 51866 with the hundredth language). Ids between the byte tokens and
// the special tokens are unused, as in a small trained checkpoint. It spells any text byte by byte, so
// a generated checkpoint imports and transcribes without fetching a tokenizer.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace quindle::platform::ml::whisper {

// The language codes of the language tokens, in token order; the last ("yue") only in the layout with
// the hundredth language.
[[nodiscard]] std::span<const char* const> whisperLanguageCodes();

// The 256 byte tokens in the customary order: the printable bytes first, then the others moved to
// U+0100 on.
[[nodiscard]] std::vector<std::string> byteLevelTokens();

// Writes "tokenizer.json" and "tokenizer_config.json" into `folder` (which must exist). Throws
// std::invalid_argument for a vocabulary size of no Whisper layout, and FileError when a write fails.
void writeByteLevelTokenizer(const std::filesystem::path& folder, int vocabulary);

}  // namespace quindle::platform::ml::whisper
