/*
 * Adds Whisper's special-token ids and word splitting to a byte-level BPE tokenizer. The
 * constructor resolves the special ids once, and the splitting methods read them afterwards. To
 * split, the text tokens are decoded and their dominant language picks the method: scripts without
 * spaces keep the smallest groups of tokens that decode cleanly, while other text merges those
 * groups into words at spaces, punctuation and special tokens.
 */
#include "engine/Core/Tokenizer/WhisperTokenizerWrapper.h"

#include "platform/foundation/text/Unicode.h"
#include "platform/foundation/text/Utf8.h"

#include <algorithm>

#include "engine/Core/Tokenizer/DominantLanguage.h"

namespace quindle::engine {

namespace unicode = platform::unicode;
namespace utf8 = platform::utf8;
namespace {

bool isHorizontalSpace(char32_t c) {
  if (c == U'\t') return true;
  return unicode::category(c) == unicode::Category::Zs;
}

bool isPunctuationChar(char32_t c) { return unicode::isPunctuation(c); }

// True for " ," but not for "..." or "a,". Text of spaces alone trims to nothing, and the length
// test then stops before `chars[b]` is read. A line break is not trimmed, so it counts as a
// character.
bool isSinglePunctuation(std::string_view word) {
  auto chars = utf8::decodeLossy(word);
  std::size_t b = 0, e = chars.size();
  while (b < e && isHorizontalSpace(chars[b])) ++b;
  while (e > b && isHorizontalSpace(chars[e - 1])) --e;
  return e - b == 1 && isPunctuationChar(chars[b]);
}

}  // namespace

WhisperTokenizerWrapper::WhisperTokenizerWrapper(std::shared_ptr<const BpeTokenizer> tokenizer,
                                                 std::span<const std::string_view> languageCodes)
    : tokenizer_(std::move(tokenizer)) {
  auto lookup = [&](std::string_view text, std::int64_t fallback) -> std::int64_t {
    const auto id = tokenizer_->convertTokenToId(text);
    return id ? *id : fallback;
  };
  // The values are matched to the fields of `SpecialTokens` by position. All have the same type,
  // so a changed order on either side would compile and silently swap ids.
  specialTokens_ = SpecialTokens{
      lookup("<|endoftext|>", 50257),
      lookup("<|en|>", 50259),
      // Vocabularies before the hundredth language call the no-speech token "nocaptions".
      lookup("<|nospeech|>", lookup("<|nocaptions|>", 50362)),
      lookup("<|notimestamps|>", 50363),
      lookup("<|endoftext|>", 50257),
      lookup("<|startofprev|>", 50361),
      lookup("<|startoftranscript|>", 50258),
      lookup("<|0.00|>", 50364),
      lookup("<|transcribe|>", 50359),
      lookup("<|translate|>", 50358),
      lookup(" ", 220),
  };
  for (const auto code : languageCodes) {
    const auto id = tokenizer_->convertTokenToId("<|" + std::string(code) + "|>");
    // Codes without a token in this vocabulary are skipped, as are ids that do not lie above the
    // start of the special range.
    if (id && *id > specialTokens_.specialTokenBegin) allLanguageTokens_.insert(*id);
  }
}

WordTokens WhisperTokenizerWrapper::splitToWordTokens(std::span<const int> tokenIds) const {
  std::vector<int> text;
  for (int id : tokenIds) {
    // Special tokens are left out of the language guess because their texts, such as "<|ja|>",
    // would count as Latin letters. The split itself still receives every id.
    if (id < specialTokens_.specialTokenBegin) text.push_back(id);
  }
  static constexpr std::string_view kUnspaced[] = {"zh", "ja", "th", "lo", "my", "yue"};
  const auto language = dominantLanguage(tokenizer_->decode(text));
  if (language && std::find(std::begin(kUnspaced), std::end(kUnspaced), *language) != std::end(kUnspaced)) {
    return splitTokensOnUnicode(tokenIds);
  }
  return splitTokensOnSpaces(tokenIds);
}

WordTokens WhisperTokenizerWrapper::splitTokensOnUnicode(std::span<const int> tokens) const {
  WordTokens out;
  if (tokens.empty()) return out;
  // Positions are counted in code points: the pieces are cut between tokens, so counting grapheme
  // clusters could merge a piece's last character with the next piece's first and lose the alignment.
  const std::u32string full = utf8::decodeLossy(tokenizer_->decode(tokens));
  std::vector<int> group;
  std::size_t offset = 0;
  for (int id : tokens) {
    group.push_back(id);
    const std::string piece = tokenizer_->decode(group);
    const std::u32string chars = utf8::decodeLossy(piece);
    const auto bad = chars.find(utf8::kReplacementCharacter);
    // A replacement character usually means the group ends inside a character. If a three-byte
    // character spans two tokens, the first alone decodes to U+FFFD and is held; with the second
    // the piece is clean and is emitted.
    bool emit = bad == std::u32string::npos;
    if (!emit) {
      // `bad` counts from the start of the group and `offset` covers the pieces already emitted,
      // so their sum is the position in the full text. A U+FFFD there too belongs to the text
      // itself, and waiting for more tokens would not remove it.
      const std::size_t at = bad + offset;
      emit = at < full.size() && full[at] == utf8::kReplacementCharacter;
    }
    if (emit) {
      out.words.push_back(piece);
      out.wordTokens.push_back(std::move(group));
      group.clear();
      offset += chars.size();
    }
  }
  return out;
}

WordTokens WhisperTokenizerWrapper::splitTokensOnSpaces(std::span<const int> tokens) const {
  WordTokens sub = splitTokensOnUnicode(tokens);
  WordTokens out;
  for (std::size_t k = 0; k < sub.words.size(); ++k) {
    const std::string& word = sub.words[k];
    std::vector<int>& group = sub.wordTokens[k];
    const bool special = !group.empty() && group.front() >= specialTokens_.specialTokenBegin;
    const bool withSpace = !word.empty() && word.front() == ' ';
    // The pieces " Hel", "lo", ",", " wor", "ld" become " Hello", "," and " world". The last
    // condition makes the first piece start a word, so `back()` below always has an element.
    if (special || withSpace || isSinglePunctuation(word) || out.words.empty()) {
      out.words.push_back(word);
      out.wordTokens.push_back(std::move(group));
    } else {
      out.words.back() += word;
      out.wordTokens.back().insert(out.wordTokens.back().end(), group.begin(), group.end());
    }
  }
  return out;
}

}  // namespace quindle::engine
