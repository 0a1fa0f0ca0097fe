// Feeds arbitrary bytes to the tokenizer's loading, as a model folder's "tokenizer.json" and
// "tokenizer_config.json" may hold them: the bytes before the first NUL are tokenizer.json, the bytes
// after it tokenizer_config.json (absent without a NUL). Every outcome is a tokenizer or a
// TokenizerError; a tokenizer that loads takes the engine's language table, encodes text and decodes its
// own ids to valid UTF-8.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/Core/Common/Constants.h"
#include "engine/Core/Tokenizer/BpeTokenizer.h"
#include "engine/Core/Tokenizer/WhisperTokenizerWrapper.h"
#include "platform/foundation/text/Utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quindle::engine;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto nul = text.find('\0');
  const std::string_view tokenizerJson = text.substr(0, nul);
  std::optional<std::string_view> configJson;
  if (nul != std::string_view::npos) configJson = text.substr(nul + 1);

  std::shared_ptr<const BpeTokenizer> tokenizer;
  try {
    tokenizer = BpeTokenizer::fromJson(tokenizerJson, configJson);
  } catch (const TokenizerError&) {
    return 0;
  }
  static const std::vector<std::string_view> codes = [] {
    std::vector<std::string_view> out;
    for (const auto& [name, code] : Constants::languageTable()) {
      if (std::find(out.begin(), out.end(), code) == out.end()) out.push_back(code);
    }
    return out;
  }();
  const WhisperTokenizerWrapper wrapper(tokenizer, codes);
  for (const std::string_view sample : {std::string_view("Hallo Welt, wie geht's?"), std::string_view(" <|en|> x"),
                                        std::string_view("\xC3\xA4\xF0\x9F\x98\x80")}) {
    const auto ids = wrapper.encode(sample);
    if (!quindle::platform::utf8::isValid(wrapper.decode(ids))) std::abort();
    (void)wrapper.splitToWordTokens(ids);
  }
  std::vector<int> ids;
  for (int id = 0; id < 300; ++id) ids.push_back(id * 97 % 52000);
  if (!quindle::platform::utf8::isValid(wrapper.decode(ids))) std::abort();
  (void)wrapper.bosTokenId();
  (void)wrapper.eosTokenId();
  (void)wrapper.unknownTokenId();
  return 0;
}
