#include "tests/support/TokenizerFixtures.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <stdexcept>

#include "platform/ml/whisper/TokenizerGenerator.h"

namespace quindle::testsupport {

std::vector<std::pair<std::string, std::string>> TokenizerFixture::defaultMerges() {
  return {{"Ġ", "t"}, {"h", "e"}, {"Ġt", "he"}, {"l", "l"}, {"e", "ll"},    {"ell", "o"}, {"H", "ello"},
          {"Ġ", "w"}, {"o", "r"}, {"Ġw", "or"}, {"l", "d"}, {"Ġwor", "ld"}, {"i", "n"},   {"Ġ", "a"}};
}

int vocabularySize(VocabularyLayout layout) {
  switch (layout) {
    case VocabularyLayout::multilingual:
      return 51865;
    case VocabularyLayout::largeV3:
      return 51866;
    case VocabularyLayout::englishOnly:
      return 51864;
  }
  return 0;
}

std::vector<std::string> languageCodesInTokenOrder(VocabularyLayout layout) {
  const std::size_t n = layout == VocabularyLayout::largeV3 ? 100 : 99;
  const auto codes = platform::ml::whisper::whisperLanguageCodes();
  return {codes.begin(), codes.begin() + static_cast<std::ptrdiff_t>(n)};
}

nlohmann::json tokenizerJson(const TokenizerFixture& fixture) {
  nlohmann::json vocab = nlohmann::json::object();
  int id = 0;
  for (const auto& t : platform::ml::whisper::byteLevelTokens()) vocab[t] = id++;
  nlohmann::json merges = nlohmann::json::array();
  for (const auto& [l, r] : fixture.merges) {
    merges.push_back(l + " " + r);
    if (!vocab.contains(l + r)) vocab[l + r] = id++;
  }

  std::vector<std::string> specials;
  const bool english = fixture.layout == VocabularyLayout::englishOnly;
  const bool v3 = fixture.layout == VocabularyLayout::largeV3;
  specials.push_back("<|endoftext|>");
  specials.push_back("<|startoftranscript|>");
  for (const auto& code : languageCodesInTokenOrder(fixture.layout)) specials.push_back("<|" + code + "|>");
  for (const char* t : {"<|translate|>", "<|transcribe|>", "<|startoflm|>", "<|startofprev|>"}) specials.push_back(t);
  // Older multilingual and English-only vocabularies call the no-speech token "nocaptions".
  specials.push_back(v3 ? "<|nospeech|>" : "<|nocaptions|>");
  specials.push_back("<|notimestamps|>");
  for (int k = 0; k <= 1500; ++k) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "<|%d.%02d|>", k / 50, (k % 50) * 2);
    specials.push_back(buf);
  }
  int next = english ? 50256 : 50257;
  nlohmann::json added = nlohmann::json::array();
  for (const auto& content : specials) {
    const int tokenId = next++;
    if (std::find(fixture.omit.begin(), fixture.omit.end(), content) != fixture.omit.end()) continue;
    added.push_back({{"id", tokenId},
                     {"content", content},
                     {"single_word", false},
                     {"lstrip", false},
                     {"rstrip", false},
                     {"normalized", false},
                     {"special", true}});
  }
  if (next != vocabularySize(fixture.layout)) throw std::logic_error("tokenizer fixture layout is off");

  const nlohmann::json byteLevel = {
      {"type", "ByteLevel"}, {"add_prefix_space", false}, {"trim_offsets", true}, {"use_regex", true}};
  return {{"version", "1.0"},
          {"truncation", nullptr},
          {"padding", nullptr},
          {"added_tokens", added},
          {"normalizer", nullptr},
          {"pre_tokenizer", byteLevel},
          {"post_processor", byteLevel},
          {"decoder", byteLevel},
          {"model",
           {{"type", "BPE"},
            {"dropout", nullptr},
            {"unk_token", nullptr},
            {"continuing_subword_prefix", ""},
            {"end_of_word_suffix", ""},
            {"fuse_unk", false},
            {"byte_fallback", false},
            {"vocab", vocab},
            {"merges", merges}}}};
}

nlohmann::json tokenizerConfigJson() {
  return {{"add_prefix_space", false},
          {"bos_token", "<|endoftext|>"},
          {"eos_token", "<|endoftext|>"},
          {"unk_token", "<|endoftext|>"},
          {"pad_token", "<|endoftext|>"},
          {"model_max_length", 1024},
          {"tokenizer_class", "WhisperTokenizer"}};
}

void writeTokenizerFolder(const std::filesystem::path& folder, const TokenizerFixture& fixture, bool withConfig) {
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "tokenizer.json") << tokenizerJson(fixture).dump();
  if (withConfig) std::ofstream(folder / "tokenizer_config.json") << tokenizerConfigJson().dump();
}

}  // namespace quindle::testsupport
