// The engine's tokenizer: a byte-level BPE tokenizer with the Whisper special tokens and language
// tokens looked up once at construction. Immutable.
#pragma once

#include <memory>
#include <span>
#include <string_view>

#include "engine/Core/Tokenizer/BpeTokenizer.h"
#include "engine/Core/Tokenizer/WhisperTokenizer.h"

namespace quindle::engine {

class WhisperTokenizerWrapper final : public WhisperTokenizer {
 public:
  // Language tokens are looked up as "<|code|>" for each of `languageCodes`; the engine passes the codes
  // of its language table.
  WhisperTokenizerWrapper(std::shared_ptr<const BpeTokenizer> tokenizer,
                          std::span<const std::string_view> languageCodes);

  std::vector<std::string> tokenize(std::string_view text) const override { return tokenizer_->tokenize(text); }
  std::vector<int> encode(std::string_view text) const override { return tokenizer_->encode(text); }
  std::string decode(std::span<const int> tokens) const override { return tokenizer_->decode(tokens); }
  std::optional<int> convertTokenToId(std::string_view token) const override {
    return tokenizer_->convertTokenToId(token);
  }
  std::optional<std::string> convertIdToToken(int id) const override { return tokenizer_->convertIdToToken(id); }
  std::optional<std::string> bosToken() const override { return tokenizer_->bosToken(); }
  std::optional<int> bosTokenId() const override { return tokenizer_->bosTokenId(); }
  std::optional<std::string> eosToken() const override { return tokenizer_->eosToken(); }
  std::optional<int> eosTokenId() const override { return tokenizer_->eosTokenId(); }
  std::optional<std::string> unknownToken() const override { return tokenizer_->unknownToken(); }
  std::optional<int> unknownTokenId() const override { return tokenizer_->unknownTokenId(); }

  const SpecialTokens& specialTokens() const override { return specialTokens_; }
  const std::set<int>& allLanguageTokens() const override { return allLanguageTokens_; }
  WordTokens splitToWordTokens(std::span<const int> tokenIds) const override;

  const std::shared_ptr<const BpeTokenizer>& tokenizer() const { return tokenizer_; }

  // The two splits behind splitToWordTokens, open for tests.
  WordTokens splitTokensOnUnicode(std::span<const int> tokens) const;
  WordTokens splitTokensOnSpaces(std::span<const int> tokens) const;

 private:
  std::shared_ptr<const BpeTokenizer> tokenizer_;
  SpecialTokens specialTokens_;
  std::set<int> allLanguageTokens_;
};

}  // namespace quindle::engine
