/*
 * Builds the two JSON files of a byte-level Whisper tokenizer from tables and arithmetic alone.
 * byteLevelTokens fixes the first 256 ids, merges add ids after them, and whisperSpecialTokens
 * places its block so that it ends exactly at the vocabulary's last id. writeByteLevelTokenizer
 * joins these with an empty merge list and writes the results. Order is what assigns ids
 * throughout, so reordering a table or a push renumbers tokens.
 */
#include "platform/ml/whisper/TokenizerGenerator.h"

#include <cstdio>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/foundation/files/AtomicFile.h"

namespace quindle::platform::ml::whisper {

namespace {

// Position here sets the token id: with 51865 or 51866 ids "en" is 50259 and "zh" 50260. "yue"
// must stay last, because the smaller layouts drop it by shortening the count by one.
constexpr const char* kLanguages[] = {
    "en", "zh", "de", "es", "ru", "ko", "fr", "ja", "pt",  "tr", "pl", "ca", "nl", "ar", "sv", "it", "id",
    "hi", "fi", "vi", "he", "uk", "el", "ms", "cs", "ro",  "da", "hu", "ta", "no", "th", "ur", "hr", "bg",
    "lt", "la", "mi", "ml", "cy", "sk", "te", "fa", "lv",  "bn", "sr", "az", "sl", "kn", "et", "mk", "br",
    "eu", "is", "hy", "ne", "mn", "bs", "kk", "sq", "sw",  "gl", "mr", "pa", "si", "km", "sn", "yo", "so",
    "af", "oc", "ka", "be", "tg", "sd", "gu", "am", "yi",  "lo", "uz", "fo", "ht", "ps", "tk", "nn", "mt",
    "sa", "lb", "my", "bo", "tl", "mg", "as", "tt", "haw", "ln", "ha", "ba", "jw", "su", "yue"};

// Writes one or two bytes, which covers code points up to U+07FF; byteLevelTokens needs no more
// than U+0143. U+0120, for example, becomes C4 A0.
void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

std::span<const char* const> whisperLanguageCodes() { return kLanguages; }

std::vector<std::string> byteLevelTokens() {
  std::vector<std::string> printable, moved;
  char32_t next = 256;
  for (int b = 0; b < 256; ++b) {
    // The bytes left out are the controls, the space, 0x7F to 0xA0 and the soft hyphen 0xAD, 68 in
    // all. They take U+0100 to U+0143 in byte order, so the space, the 33rd of them, becomes
    // U+0120.
    const bool p = (b >= 0x21 && b <= 0x7E) || (b >= 0xA1 && b <= 0xAC) || (b >= 0xAE && b <= 0xFF);
    std::string text;
    appendUtf8(text, p ? static_cast<char32_t>(b) : next++);
    (p ? printable : moved).push_back(text);
  }
  // A token's index is its id, not its byte value: "!" is 0, the moved bytes start at 188, and the
  // space is 220.
  printable.insert(printable.end(), moved.begin(), moved.end());
  return printable;
}

std::vector<SpecialToken> whisperSpecialTokens(int vocabulary) {
  if (vocabulary < 51864 || vocabulary > 51866) {
    throw std::invalid_argument("no Whisper tokenizer layout has " + std::to_string(vocabulary) +
                                " tokens (51864, 51865 or 51866)");
  }
  const bool englishOnly = vocabulary == 51864;
  const bool hundredLanguages = vocabulary == 51866;
  std::vector<std::string> texts = {"<|endoftext|>", "<|startoftranscript|>"};
  const auto languages = std::size(kLanguages) - (hundredLanguages ? 0 : 1);
  for (std::size_t i = 0; i < languages; ++i) texts.push_back(std::string("<|") + kLanguages[i] + "|>");
  for (const char* t : {"<|translate|>", "<|transcribe|>", "<|startoflm|>", "<|startofprev|>"}) texts.push_back(t);
  // Older multilingual and English-only vocabularies call the no-speech token "nocaptions".
  texts.push_back(hundredLanguages ? "<|nospeech|>" : "<|nocaptions|>");
  texts.push_back("<|notimestamps|>");
  for (int k = 0; k <= 1500; ++k) {
    char text[16];
    // Timestamps step by 0.02 seconds, 50 to the second: k = 73 gives "<|1.46|>" and k = 1500
    // gives "<|30.00|>", which fits the 16 bytes with its terminator.
    std::snprintf(text, sizeof text, "<|%d.%02d|>", k / 50, (k % 50) * 2);
    texts.push_back(text);
  }
  std::vector<SpecialToken> specials;
  // The English-only block starts one id lower. It holds 1,608 tokens, as the 51865 layout does,
  // so 50256 + 1608 = 51864; the hundredth language makes 1,609, and 50257 + 1609 = 51866.
  int next = englishOnly ? 50256 : 50257;
  for (auto& content : texts) specials.push_back({next++, std::move(content)});
  if (next != vocabulary) throw std::logic_error("the special tokens do not end at the vocabulary's last id");
  return specials;
}

std::string byteLevelTokenizerJson(const std::vector<std::pair<std::string, std::string>>& merges,
                                   const std::vector<SpecialToken>& specials) {
  nlohmann::json vocab = nlohmann::json::object();
  int id = 0;
  for (const auto& t : byteLevelTokens()) vocab[t] = id++;
  nlohmann::json merged = nlohmann::json::array();
  for (const auto& [left, right] : merges) {
    merged.push_back(left + " " + right);
    // When two merges join to the same text, the first keeps its id and the counter does not
    // advance, so later ids stay consecutive. Both merges are still listed, in the order given,
    // which is their priority in BPE.
    if (!vocab.contains(left + right)) vocab[left + right] = id++;
  }
  nlohmann::json added = nlohmann::json::array();
  for (const SpecialToken& special : specials) {
    // Special ids come from the caller, not from the running counter, so a gap after the
    // vocabulary is kept; the caller must see that merges do not grow into them.
    added.push_back({{"id", special.id},
                     {"content", special.content},
                     {"single_word", false},
                     {"lstrip", false},
                     {"rstrip", false},
                     {"normalized", false},
                     {"special", true}});
  }
  const nlohmann::json byteLevel = {
      {"type", "ByteLevel"}, {"add_prefix_space", false}, {"trim_offsets", true}, {"use_regex", true}};
  const nlohmann::json tokenizer = {{"version", "1.0"},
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
                                      {"merges", merged}}}};
  return tokenizer.dump();
}

std::string byteLevelTokenizerConfigJson() {
  const nlohmann::json config = {{"add_prefix_space", false},
                                 {"bos_token", "<|endoftext|>"},
                                 {"eos_token", "<|endoftext|>"},
                                 {"unk_token", "<|endoftext|>"},
                                 {"pad_token", "<|endoftext|>"},
                                 {"model_max_length", 1024},
                                 {"tokenizer_class", "WhisperTokenizer"}};
  return config.dump();
}

// The tokenizer text is made before the first write, so an unsupported vocabulary size throws with
// the folder untouched.
void writeByteLevelTokenizer(const std::filesystem::path& folder, int vocabulary) {
  const std::string tokenizer = byteLevelTokenizerJson({}, whisperSpecialTokens(vocabulary));
  files::writeFileAtomically(folder / "tokenizer.json", tokenizer);
  files::writeFileAtomically(folder / "tokenizer_config.json", byteLevelTokenizerConfigJson());
}

}  // namespace quindle::platform::ml::whisper
