// Encodes arbitrary bytes and decodes arbitrary ids with a fixture tokenizer: neither may crash, valid
// UTF-8 must round-trip, and decoding must always give valid UTF-8. The word split of arbitrary ids
// (used for word timings on whatever the model produced) must not crash either, and its id groups must
// be taken from the ids in order.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/Core/Tokenizer/BpeTokenizer.h"
#include "engine/Core/Tokenizer/WhisperTokenizerWrapper.h"
#include "platform/foundation/text/Utf8.h"
#include "tests/support/TokenizerFixtures.h"

namespace {

const quindle::engine::BpeTokenizer& tokenizer() {
  static const auto tok = [] {
    quindle::testsupport::TokenizerFixture fixture;
    fixture.layout = quindle::testsupport::VocabularyLayout::largeV3;
    return quindle::engine::BpeTokenizer::fromJson(quindle::testsupport::tokenizerJson(fixture).dump(),
                                                   quindle::testsupport::tokenizerConfigJson().dump());
  }();
  return *tok;
}

const quindle::engine::WhisperTokenizerWrapper& wrapper() {
  static const quindle::engine::WhisperTokenizerWrapper wrapped = [] {
    static const auto codes =
        quindle::testsupport::languageCodesInTokenOrder(quindle::testsupport::VocabularyLayout::largeV3);
    static const std::vector<std::string_view> views(codes.begin(), codes.end());
    quindle::testsupport::TokenizerFixture fixture;
    fixture.layout = quindle::testsupport::VocabularyLayout::largeV3;
    return quindle::engine::WhisperTokenizerWrapper(
        quindle::engine::BpeTokenizer::fromJson(quindle::testsupport::tokenizerJson(fixture).dump(), std::nullopt),
        views);
  }();
  return wrapped;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto& tok = tokenizer();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (quindle::platform::utf8::decode(text)) {
    const auto ids = tok.encode(text);
    if (tok.decode(ids) != text) __builtin_trap();
  } else {
    try {
      (void)tok.encode(text);
      __builtin_trap();
    } catch (const quindle::engine::TokenizerError&) {
    }
  }
  std::vector<int> ids(size / 4);
  if (!ids.empty()) std::memcpy(ids.data(), data, ids.size() * 4);
  const auto decoded = tok.decode(ids);
  if (!quindle::platform::utf8::decode(decoded)) __builtin_trap();

  const auto split = wrapper().splitToWordTokens(ids);
  if (split.words.size() != split.wordTokens.size()) __builtin_trap();
  std::size_t at = 0;
  for (const auto& group : split.wordTokens) {
    for (int id : group) {
      while (at < ids.size() && ids[at] != id) ++at;
      if (at == ids.size()) __builtin_trap();
      ++at;
    }
  }
  return 0;
}
