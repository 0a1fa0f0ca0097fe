#include "tests/support/TokenizerFixtures.h"

#include <algorithm>
#include <fstream>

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
  std::vector<platform::ml::whisper::SpecialToken> specials =
      platform::ml::whisper::whisperSpecialTokens(vocabularySize(fixture.layout));
  std::erase_if(specials, [&](const platform::ml::whisper::SpecialToken& special) {
    return std::find(fixture.omit.begin(), fixture.omit.end(), special.content) != fixture.omit.end();
  });
  return nlohmann::json::parse(platform::ml::whisper::byteLevelTokenizerJson(fixture.merges, specials));
}

nlohmann::json tokenizerConfigJson() {
  return nlohmann::json::parse(platform::ml::whisper::byteLevelTokenizerConfigJson());
}

void writeTokenizerFolder(const std::filesystem::path& folder, const TokenizerFixture& fixture, bool withConfig) {
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "tokenizer.json") << tokenizerJson(fixture).dump();
  if (withConfig) std::ofstream(folder / "tokenizer_config.json") << tokenizerConfigJson().dump();
}

}  // namespace quindle::testsupport
