// Byte-level BPE tokenizer over the model hub's "tokenizer.json" (vocabulary, merge ranks, added tokens)
// and "tokenizer_config.json" (the begin, end and unknown token texts). Immutable after construction;
// every operation may be called from several threads at once.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quindle::engine {

// A tokenizer file or an input text that cannot be used; the message names what is wrong.
class TokenizerError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class BpeTokenizer {
 public:
  // Parses the two files' contents. `configJson` absent means the folder has no configuration.
  // Throws TokenizerError naming the bad member or value.
  [[nodiscard]] static std::shared_ptr<const BpeTokenizer> fromJson(std::string_view tokenizerJson,
                                                                    std::optional<std::string_view> configJson);

  // Token texts of `text` (added tokens as written, other pieces in byte-level form).
  // Throws TokenizerError when `text` is not valid UTF-8.
  [[nodiscard]] std::vector<std::string> tokenize(std::string_view text) const;
  [[nodiscard]] std::vector<int> encode(std::string_view text) const;
  [[nodiscard]] std::vector<int> operator()(std::string_view text) const { return encode(text); }
  // Ids the vocabulary lacks are skipped; bytes that do not form UTF-8 become U+FFFD.
  [[nodiscard]] std::string decode(std::span<const int> ids) const;

  [[nodiscard]] std::optional<int> convertTokenToId(std::string_view token) const;
  [[nodiscard]] std::vector<std::optional<int>> convertTokensToIds(std::span<const std::string> tokens) const;
  [[nodiscard]] std::optional<std::string> convertIdToToken(int id) const;
  [[nodiscard]] std::vector<std::optional<std::string>> convertIdsToTokens(std::span<const int> ids) const;

  [[nodiscard]] const std::optional<std::string>& bosToken() const { return bosToken_; }
  [[nodiscard]] std::optional<int> bosTokenId() const;
  [[nodiscard]] const std::optional<std::string>& eosToken() const { return eosToken_; }
  [[nodiscard]] std::optional<int> eosTokenId() const;
  [[nodiscard]] const std::optional<std::string>& unknownToken() const { return unknownToken_; }
  [[nodiscard]] std::optional<int> unknownTokenId() const;

  // One past the largest id the tokenizer knows.
  [[nodiscard]] int idLimit() const { return static_cast<int>(tokenOfId_.size()); }

  BpeTokenizer() = default;

 private:
  struct Merge {
    int rank;
    int result;
  };
  struct AddedToken {
    std::string content;
    int id;
  };

  void appendPieceIds(std::string_view piece, std::vector<int>& out) const;
  std::optional<int> longestAddedTokenAt(std::string_view text, std::size_t at, std::size_t& length) const;

  std::unordered_map<std::string, int> idOfToken_;     // vocabulary and added tokens
  std::vector<std::optional<std::string>> tokenOfId_;  // token text per id (added tokens win)
  std::vector<std::optional<std::string>> bytesOfId_;  // decoded bytes per id
  std::unordered_map<std::uint64_t, Merge> merges_;    // (left id, right id) -> rank and merged id
  std::vector<int> byteTokenId_;                       // id of the token of each byte value
  std::unordered_map<std::string, int> addedTokens_;
  std::vector<std::size_t> addedTokenLengths_;  // distinct lengths, longest first
  std::optional<std::string> bosToken_, eosToken_, unknownToken_;
};

}  // namespace quindle::engine
