// A byte-level tokenizer in the hub's format for a generated checkpoint: the 256 byte tokens and no
// merges, then the Whisper special tokens laid out as the checkpoint's vocabulary size says (51864
// English-only, 51865 multilingual, 51866 with the hundredth language). Ids between the byte tokens and
// the special tokens are unused, as in a small trained checkpoint. It spells any text byte by byte, so
// a generated checkpoint imports and transcribes without fetching a tokenizer.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace quindle::platform::ml::whisper {

// The language codes of the language tokens, in token order; the last ("yue") only in the layout with
// the hundredth language.
[[nodiscard]] std::span<const char* const> whisperLanguageCodes();

// The 256 byte tokens in the customary order: the printable bytes first, then the others moved to
// U+0100 on.
[[nodiscard]] std::vector<std::string> byteLevelTokens();

struct SpecialToken {
  int id = 0;
  std::string content;
};

// The special tokens of the Whisper layout with `vocabulary` ids, in id order up to the last id: end of
// text, start of transcript, the languages, the tasks, no speech, no timestamps and the 1,501 timestamps.
// Throws std::invalid_argument for a vocabulary size of no Whisper layout.
[[nodiscard]] std::vector<SpecialToken> whisperSpecialTokens(int vocabulary);

// The hub's "tokenizer.json" text of a byte-level BPE tokenizer: the byte tokens, then a token for each
// merge's joined text not yet in the vocabulary (a merge is a pair of byte-level texts, "Ġ" the space),
// and `specials` as its added tokens.
[[nodiscard]] std::string byteLevelTokenizerJson(const std::vector<std::pair<std::string, std::string>>& merges,
                                                 const std::vector<SpecialToken>& specials);
// The hub's "tokenizer_config.json" text that goes with it.
[[nodiscard]] std::string byteLevelTokenizerConfigJson();

// Writes "tokenizer.json" (no merges) and "tokenizer_config.json" into `folder` (which must exist). Throws
// std::invalid_argument for a vocabulary size of no Whisper layout, and FileError when a write fails.
void writeByteLevelTokenizer(const std::filesystem::path& folder, int vocabulary);

}  // namespace quindle::platform::ml::whisper
