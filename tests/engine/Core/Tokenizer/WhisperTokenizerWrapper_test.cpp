#include "engine/Core/Tokenizer/WhisperTokenizerWrapper.h"

#include <gtest/gtest.h>

#include "tests/support/TokenizerFixtures.h"

namespace quindle::engine {
namespace {

using testsupport::TokenizerFixture;
using testsupport::VocabularyLayout;

// The 112 codes of the language table, aliases included.
std::vector<std::string_view> tableCodes() {
  static const std::vector<std::string> codes = [] {
    auto c = testsupport::languageCodesInTokenOrder(VocabularyLayout::largeV3);
    for (const char* alias : {"my", "ca", "nl", "ht", "lb", "ps", "pa", "ro", "ro", "si", "es", "zh"})
      c.push_back(alias);
    return c;
  }();
  return {codes.begin(), codes.end()};
}

TokenizerFixture fixtureOf(VocabularyLayout layout) {
  TokenizerFixture f;
  f.layout = layout;
  return f;
}

WhisperTokenizerWrapper make(const TokenizerFixture& fixture = {}) {
  auto bpe =
      BpeTokenizer::fromJson(testsupport::tokenizerJson(fixture).dump(), testsupport::tokenizerConfigJson().dump());
  const auto codes = tableCodes();
  return WhisperTokenizerWrapper(std::move(bpe), codes);
}

void expectSpecialTokens(const SpecialTokens& t, const SpecialTokens& want) {
  EXPECT_EQ(t.endToken, want.endToken);
  EXPECT_EQ(t.englishToken, want.englishToken);
  EXPECT_EQ(t.noSpeechToken, want.noSpeechToken);
  EXPECT_EQ(t.noTimestampsToken, want.noTimestampsToken);
  EXPECT_EQ(t.specialTokenBegin, want.specialTokenBegin);
  EXPECT_EQ(t.startOfPreviousToken, want.startOfPreviousToken);
  EXPECT_EQ(t.startOfTranscriptToken, want.startOfTranscriptToken);
  EXPECT_EQ(t.timeTokenBegin, want.timeTokenBegin);
  EXPECT_EQ(t.transcribeToken, want.transcribeToken);
  EXPECT_EQ(t.translateToken, want.translateToken);
  EXPECT_EQ(t.whitespaceToken, want.whitespaceToken);
}

TEST(WhisperTokenizerWrapper, SpecialTokensOfTheThreeLayouts) {
  struct Case {
    const char* name;
    TokenizerFixture fixture;
    SpecialTokens want;
    std::size_t languages;
  };
  // The byte-level vocabulary has no token " " (a space is "Ġ"), so the whitespace id is always the
  // fallback. Where the vocabulary calls no-speech "nocaptions", that token is it (English-only: 50361).
  const Case cases[] = {
      {"multilingual",
       fixtureOf(VocabularyLayout::multilingual),
       {50257, 50259, 50362, 50363, 50257, 50361, 50258, 50364, 50359, 50358, 220},
       99},
      {"large-v3",
       fixtureOf(VocabularyLayout::largeV3),
       {50257, 50259, 50363, 50364, 50257, 50362, 50258, 50365, 50360, 50359, 220},
       100},
      {"english-only",
       fixtureOf(VocabularyLayout::englishOnly),
       {50256, 50258, 50361, 50362, 50256, 50360, 50257, 50363, 50358, 50357, 220},
       99},
      {"large-v3 without nospeech",
       {VocabularyLayout::largeV3, TokenizerFixture::defaultMerges(), {"<|nospeech|>"}},
       {50257, 50259, 50362, 50364, 50257, 50362, 50258, 50365, 50360, 50359, 220},
       100},
      {"no specials at all",
       {VocabularyLayout::multilingual,
        TokenizerFixture::defaultMerges(),
        {"<|endoftext|>", "<|en|>", "<|startoftranscript|>", "<|0.00|>", "<|transcribe|>"}},
       SpecialTokens{},
       98},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto tok = make(c.fixture);
    expectSpecialTokens(tok.specialTokens(), c.want);
    EXPECT_EQ(tok.allLanguageTokens().size(), c.languages);
  }
}

TEST(WhisperTokenizerWrapper, LanguageTokensAreTheIdsAboveTheSpecialBegin) {
  const auto tok = make(fixtureOf(VocabularyLayout::largeV3));
  const auto& langs = tok.allLanguageTokens();
  EXPECT_EQ(*langs.begin(), 50259);
  EXPECT_EQ(*langs.rbegin(), 50358);  // "yue"
  EXPECT_TRUE(langs.count(*tok.convertTokenToId("<|de|>")));
  EXPECT_FALSE(langs.count(50257));
  // A language token placed in the text range does not count.
  TokenizerFixture fixture;
  fixture.omit = {"<|en|>"};
  auto data = testsupport::tokenizerJson(fixture);
  data["added_tokens"].push_back({{"id", 300}, {"content", "<|en|>"}});
  const auto codes = tableCodes();
  const WhisperTokenizerWrapper low(BpeTokenizer::fromJson(data.dump(), std::nullopt), codes);
  EXPECT_EQ(low.specialTokens().englishToken, 300);
  EXPECT_FALSE(low.allLanguageTokens().count(300));
  EXPECT_EQ(low.allLanguageTokens().size(), 98u);
}

std::vector<int> cat(std::initializer_list<std::vector<int>> parts) {
  std::vector<int> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(WhisperTokenizerWrapper, SplitOnSpacesKeepsPunctuationAndSpecialsApart) {
  const auto tok = make();
  const int the = *tok.convertTokenToId("Ġthe"), world = *tok.convertTokenToId("Ġworld");
  const int comma = *tok.convertTokenToId(","), stop = *tok.convertTokenToId(".");
  const int in = *tok.convertTokenToId("in"), t100 = *tok.convertTokenToId("<|1.00|>");

  auto split = tok.splitToWordTokens(std::vector<int>{the, comma, world, stop});
  EXPECT_EQ(split.words, (std::vector<std::string>{" the", ",", " world", "."}));
  EXPECT_EQ(split.wordTokens, (std::vector<std::vector<int>>{{the}, {comma}, {world}, {stop}}));

  // A continuation joins the word before it, text and ids; a timestamp always starts a word.
  split = tok.splitToWordTokens(std::vector<int>{the, in, t100, world});
  EXPECT_EQ(split.words, (std::vector<std::string>{" thein", "<|1.00|>", " world"}));
  EXPECT_EQ(split.wordTokens, (std::vector<std::vector<int>>{{the, in}, {t100}, {world}}));

  // Each mark of its own token stands alone; a token of two marks is not one scalar and joins the word.
  split = tok.splitToWordTokens(tok.encode(" the!?"));
  EXPECT_EQ(split.words, (std::vector<std::string>{" the", "!", "?"}));
  TokenizerFixture fixture;
  fixture.merges.push_back({"!", "?"});
  const auto merged = make(fixture);
  split = merged.splitToWordTokens(merged.encode(" the!? in"));
  EXPECT_EQ(split.words, (std::vector<std::string>{" the!?", " in"}));

  split = tok.splitToWordTokens(std::vector<int>{});
  EXPECT_TRUE(split.words.empty());
  EXPECT_TRUE(split.wordTokens.empty());
}

TEST(WhisperTokenizerWrapper, UnicodeSplitGroupsBytesOfOneCharacter) {
  const auto tok = make();
  const auto e = tok.encode("é");
  ASSERT_EQ(e.size(), 2u);
  auto split = tok.splitTokensOnUnicode(e);
  EXPECT_EQ(split.words, std::vector<std::string>{"é"});
  EXPECT_EQ(split.wordTokens, std::vector<std::vector<int>>{e});
  // Ending inside a character: the full text ends in U+FFFD there too, so the first byte is taken as
  // a replacement character of the text; bytes after it that cannot complete anything are dropped.
  const int hello = *tok.convertTokenToId("Hello");
  split = tok.splitTokensOnUnicode(std::vector<int>{hello, e[0]});
  EXPECT_EQ(split.words, (std::vector<std::string>{"Hello", "\xEF\xBF\xBD"}));
  EXPECT_EQ(split.wordTokens, (std::vector<std::vector<int>>{{hello}, {e[0]}}));
  const auto sun = tok.encode("日");  // three bytes, the first two one ill-formed run
  ASSERT_EQ(sun.size(), 3u);
  split = tok.splitTokensOnUnicode(std::vector<int>{hello, sun[0], sun[1]});
  EXPECT_EQ(split.words, (std::vector<std::string>{"Hello", "\xEF\xBF\xBD"}));
  EXPECT_EQ(split.wordTokens, (std::vector<std::vector<int>>{{hello}, {sun[0]}}));
  // A lone continuation byte decodes to U+FFFD in the full text too, so it stands as a word.
  split = tok.splitTokensOnUnicode(cat({{e[1]}, e}));
  EXPECT_EQ(split.words, (std::vector<std::string>{"\xEF\xBF\xBD", "é"}));
  EXPECT_EQ(split.wordTokens, (std::vector<std::vector<int>>{{e[1]}, e}));
}

TEST(WhisperTokenizerWrapper, LanguageOfTheTextChoosesTheSplit) {
  const auto tok = make();
  struct Case {
    std::string text;
    std::vector<std::string> words;
  };
  const Case cases[] = {
      {"日本語です", {"日", "本", "語", "で", "す"}},
      {"中文字", {"中", "文", "字"}},
      {"ภาษาไทย", {"ภ", "า", "ษ", "า", "ไ", "ท", "ย"}},
      {"Hello the world", {"Hello", " the", " world"}},
      {"Привет мир", {"Привет", " мир"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto split = tok.splitToWordTokens(tok.encode(c.text));
    EXPECT_EQ(split.words, c.words);
  }
  // Special tokens take part in the split but not in the language guess.
  const int sot = tok.specialTokens().startOfTranscriptToken;
  const auto split = tok.splitToWordTokens(cat({{sot}, tok.encode("中文")}));
  EXPECT_EQ(split.words, (std::vector<std::string>{"<|startoftranscript|>", "中", "文"}));
}

}  // namespace
}  // namespace quindle::engine
