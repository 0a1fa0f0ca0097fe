// The engine's tokenizer contract: the hub tokenizer's operations plus the Whisper special tokens, the
// language-token ids and the split of token ids into words for word timings. Implementations are
// immutable and safe to read from several threads.
#pragma once

#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/Core/Tokenizer/SpecialTokens.h"

namespace quindle::engine {

struct WordTokens {
  std::vector<std::string> words;
  std::vector<std::vector<int>> wordTokens;  // one id list per word, in order
};

class WhisperTokenizer {
 public:
  virtual ~WhisperTokenizer() = default;

  [[nodiscard]] virtual std::vector<std::string> tokenize(std::string_view text) const = 0;
  [[nodiscard]] virtual std::vector<int> encode(std::string_view text) const = 0;
  [[nodiscard]] std::vector<int> operator()(std::string_view text) const { return encode(text); }
  [[nodiscard]] virtual std::string decode(std::span<const int> tokens) const = 0;
  [[nodiscard]] virtual std::optional<int> convertTokenToId(std::string_view token) const = 0;
  [[nodiscard]] std::vector<std::optional<int>> convertTokensToIds(std::span<const std::string> tokens) const {
    std::vector<std::optional<int>> out;
    out.reserve(tokens.size());
    for (const auto& t : tokens) out.push_back(convertTokenToId(t));
    return out;
  }
  [[nodiscard]] virtual std::optional<std::string> convertIdToToken(int id) const = 0;
  [[nodiscard]] std::vector<std::optional<std::string>> convertIdsToTokens(std::span<const int> ids) const {
    std::vector<std::optional<std::string>> out;
    out.reserve(ids.size());
    for (int id : ids) out.push_back(convertIdToToken(id));
    return out;
  }
  [[nodiscard]] virtual std::optional<std::string> bosToken() const = 0;
  [[nodiscard]] virtual std::optional<int> bosTokenId() const = 0;
  [[nodiscard]] virtual std::optional<std::string> eosToken() const = 0;
  [[nodiscard]] virtual std::optional<int> eosTokenId() const = 0;
  [[nodiscard]] virtual std::optional<std::string> unknownToken() const = 0;
  [[nodiscard]] virtual std::optional<int> unknownTokenId() const = 0;

  [[nodiscard]] virtual const SpecialTokens& specialTokens() const = 0;
  [[nodiscard]] virtual const std::set<int>& allLanguageTokens() const = 0;
  [[nodiscard]] virtual WordTokens splitToWordTokens(std::span<const int> tokenIds) const = 0;
};

}  // namespace quindle::engine
