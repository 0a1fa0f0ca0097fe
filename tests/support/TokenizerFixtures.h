// Writes small tokenizer files in the hub's format for tests: 256 byte tokens, a few merges that build
// common English words, and the Whisper special tokens laid out as in the three vocabularies the engine
// meets (multilingual 51865, large-v3 51866, English-only 51864). Text ids past the merges are unused,
// as in small trained checkpoints.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace quindle::testsupport {

enum class VocabularyLayout { multilingual, largeV3, englishOnly };

struct TokenizerFixture {
  VocabularyLayout layout = VocabularyLayout::multilingual;
  // Merges as pairs of byte-level token texts ("Ġ" is the space); each adds its joined token.
  std::vector<std::pair<std::string, std::string>> merges = defaultMerges();
  // Special token texts to leave out (for example "<|nospeech|>").
  std::vector<std::string> omit;

  static std::vector<std::pair<std::string, std::string>> defaultMerges();
};

// One past the largest id of the layout (51865, 51866, 51864).
int vocabularySize(VocabularyLayout layout);
// The Whisper language codes in token order: 99 codes, or 100 for large-v3 ("yue" last).
std::vector<std::string> languageCodesInTokenOrder(VocabularyLayout layout);

nlohmann::json tokenizerJson(const TokenizerFixture& fixture);
nlohmann::json tokenizerConfigJson();
// Writes "tokenizer.json" and, when asked, "tokenizer_config.json" into `folder` (created).
void writeTokenizerFolder(const std::filesystem::path& folder, const TokenizerFixture& fixture, bool withConfig = true);

}  // namespace quindle::testsupport
