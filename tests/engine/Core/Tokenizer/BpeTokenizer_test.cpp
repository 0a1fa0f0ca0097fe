/*
 * Checks byte-level BPE encoding and decoding on a tokenizer built from generated JSON, and the
 * errors raised when that JSON is faulty. load() serialises a fixture with its configuration and
 * parses both through fromJson, the entry that the failure tests call directly with altered data.
 * Expected ids are mostly looked up by token string through idOf, so few tests depend on how the
 * fixture numbers its vocabulary. In token strings, Ġ stands for the space byte.
 */
#include "engine/Core/Tokenizer/BpeTokenizer.h"

#include <algorithm>
#include <functional>

#include <gtest/gtest.h>

#include "tests/support/TokenizerFixtures.h"

namespace quindle::engine {
namespace {

using testsupport::TokenizerFixture;
using testsupport::VocabularyLayout;
using Json = nlohmann::json;

// The fixture puts merge results into the vocabulary as well, so a test that sets just the merges
// can look up the joined tokens.
std::shared_ptr<const BpeTokenizer> load(const TokenizerFixture& fixture = {}) {
  return BpeTokenizer::fromJson(testsupport::tokenizerJson(fixture).dump(), testsupport::tokenizerConfigJson().dump());
}

// A missing token records a failure and yields -1, so the test carries on instead of reading an
// empty optional.
int idOf(const BpeTokenizer& t, const std::string& token) {
  const auto id = t.convertTokenToId(token);
  EXPECT_TRUE(id) << token;
  return id.value_or(-1);
}

bool contains(const std::vector<int>& ids, int id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); }

TEST(BpeTokenizer, RoundTripsTextsOfEveryKind) {
  const auto tok = load();
  const std::string texts[] = {
      "",
      "Hello world",
      " the world, in a the.",
      "it's we're they'll I'd",
      "tabs\tand\nnew lines  double   triple spaces ",
      "   leading and trailing   ",
      "Grüße aus Köln – naïve café",
      "日本語のテキストです",
      "emoji 🎉 and numbers 3.14159 ٣٤",
      "<|startoftranscript|><|en|> mixed with <|0.00|>text<|endoftext|>",
      "<|not a token|> <|en",
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    // Text without a matching longer token falls back to byte tokens, and added tokens are written
    // back as spelled, so even runs of spaces must survive.
    EXPECT_EQ(tok->decode(tok->encode(text)), text);
  }
}

TEST(BpeTokenizer, MergesApplyByRankWithinWords) {
  const auto tok = load();
  EXPECT_EQ(tok->encode(" the"), std::vector<int>{idOf(*tok, "Ġthe")});
  EXPECT_EQ(tok->encode("Hello world"), (std::vector<int>{idOf(*tok, "Hello"), idOf(*tok, "Ġworld")}));
  // "in" is ranked after "Ġthe": " thein" keeps " the" whole and adds "in".
  EXPECT_EQ(tok->encode(" thein"), (std::vector<int>{idOf(*tok, "Ġthe"), idOf(*tok, "in")}));
  EXPECT_EQ(tok->tokenize("Hello the"), (std::vector<std::string>{"Hello", "Ġthe"}));
  EXPECT_EQ(tok->tokenize("Hi"), (std::vector<std::string>{"H", "i"}));
  // Array-form merges mean the same.
  Json data = testsupport::tokenizerJson({});
  Json merges = Json::array();
  for (const auto& m : data["model"]["merges"]) {
    // A space inside a token is written Ġ, so the first plain space is the separator: "Ġ t"
    // becomes ["Ġ", "t"].
    const auto s = m.get<std::string>();
    merges.push_back({s.substr(0, s.find(' ')), s.substr(s.find(' ') + 1)});
  }
  data["model"]["merges"] = merges;
  const auto arrayForm = BpeTokenizer::fromJson(data.dump(), std::nullopt);
  EXPECT_EQ(arrayForm->encode("Hello the world"), tok->encode("Hello the world"));
}

TEST(BpeTokenizer, PreTokenizerKeepsMergesInsideItsPieces) {
  TokenizerFixture fixture;
  // These replace the fixture's own merges, mostly with pairs that can straddle a piece boundary.
  // If text were not split first, "hello world" would join its o and the following space into one
  // token. The pair s and t lies inside a word and shows that merging still works there.
  fixture.merges = {{"o", "Ġ"}, {"Ġ", "Ġ"}, {"t", "'"}, {"s", "t"}};
  const auto tok = load(fixture);
  const int oSpace = idOf(*tok, "oĠ"), twoSpaces = idOf(*tok, "ĠĠ"), tQuote = idOf(*tok, "t'");
  struct Case {
    std::string text;
    int id;
    bool expected;
  };
  const Case cases[] = {
      {"hello world", oSpace, false},  // the space leads " world"
      {"a  b", twoSpaces, false},      // "a", " ", " b"
      {"a   ", twoSpaces, true},       // trailing spaces stay one piece
      {"a   b", twoSpaces, true},      // "a", "  ", " b"
      {"don't", tQuote, false},        // "don", "'t"
      {"must", idOf(*tok, "st"), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(contains(tok->encode(c.text), c.id), c.expected);
  }
}

TEST(BpeTokenizer, AddedTokensMatchFirstAndLongest) {
  const auto tok = load();
  const int sot = idOf(*tok, "<|startoftranscript|>");
  const auto ids = tok->encode("<|startoftranscript|><|0.00|> the");
  EXPECT_EQ(ids, (std::vector<int>{sot, idOf(*tok, "<|0.00|>"), idOf(*tok, "Ġthe")}));
  // "<|1.00|>" must not be read as a shorter token followed by text.
  EXPECT_EQ(tok->encode("<|1.00|>"), std::vector<int>{idOf(*tok, "<|1.00|>")});
}

TEST(BpeTokenizer, DecodeRendersSpecialTokensAndSkipsUnknownIds) {
  const auto tok = load();
  std::vector<int> ids = {idOf(*tok, "<|startoftranscript|>"), idOf(*tok, "<|en|>"), idOf(*tok, "<|transcribe|>"),
                          idOf(*tok, "<|0.00|>")};
  for (int id : tok->encode(" the world")) ids.push_back(id);
  ids.push_back(idOf(*tok, "<|endoftext|>"));
  EXPECT_EQ(tok->decode(ids), "<|startoftranscript|><|en|><|transcribe|><|0.00|> the world<|endoftext|>");

  // Ids without a token are skipped with no replacement text: a negative one, 3000, which falls in
  // a gap below 50257, and two larger ones.
  const std::vector<int> unknown = {-1, 3000, 1 << 30, idOf(*tok, "Hello"), 51865};
  EXPECT_EQ(tok->decode(unknown), "Hello");
  EXPECT_EQ(tok->convertIdToToken(3000), std::nullopt);
  EXPECT_EQ(tok->convertIdToToken(-7), std::nullopt);
  EXPECT_EQ(tok->convertTokenToId("nope"), std::nullopt);
}

TEST(BpeTokenizer, DecodeReplacesBrokenUtf8) {
  const auto tok = load();
  const auto e = tok->encode("é");  // two byte tokens
  // é is the bytes C3 A9. The lead byte alone decodes to one U+FFFD, whose UTF-8 form is EF BF BD.
  // In A9 C3 A9 the stray first byte is replaced and the other two still form é, so bytes must be
  // joined across tokens before they are checked.
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(tok->decode(std::vector<int>{e[0]}), "\xEF\xBF\xBD");
  EXPECT_EQ(tok->decode(std::vector<int>{e[1], e[0], e[1]}),
            "\xEF\xBF\xBD"
            "é");
}

TEST(BpeTokenizer, ConfigurationNamesTheBeginEndAndUnknownTokens) {
  const auto tok = load();
  EXPECT_EQ(tok->bosToken(), "<|endoftext|>");
  EXPECT_EQ(tok->eosTokenId(), 50257);
  EXPECT_EQ(tok->unknownTokenId(), 50257);
  // A token may be given as an object with content, and null counts as absent, as does the missing
  // unknown token. With no configuration at all the begin token stays unset, although the
  // vocabulary holds <|endoftext|>.
  Json config = {{"bos_token", {{"content", "<|startoftranscript|>"}}}, {"eos_token", nullptr}};
  const auto other = BpeTokenizer::fromJson(testsupport::tokenizerJson({}).dump(), config.dump());
  EXPECT_EQ(other->bosTokenId(), 50258);
  EXPECT_EQ(other->eosToken(), std::nullopt);
  EXPECT_EQ(other->unknownTokenId(), std::nullopt);
  const auto none = BpeTokenizer::fromJson(testsupport::tokenizerJson({}).dump(), std::nullopt);
  EXPECT_EQ(none->bosToken(), std::nullopt);
}

TEST(BpeTokenizer, RejectsBadFilesNamingWhatIsWrong) {
  struct Case {
    const char* name;
    // Receives a fresh valid document and damages one part of it, so an error can be traced to a
    // single cause.
    std::function<void(Json&)> spoil;
    // Matched as a substring. Merges and added tokens are counted from zero, so damaging merges[2]
    // must report merge 2.
    const char* message;
  };
  // Two kinds of oversized id are covered: 2^40 does not fit a 32-bit int, while 6666249 does but
  // is still refused as too large for the number of tokens in the file.
  const Case cases[] = {
      {"other model type", [](Json& j) { j["model"]["type"] = "Unigram"; }, "model type \"Unigram\" is not supported"},
      {"no model", [](Json& j) { j.erase("model"); }, "member 'model' is missing"},
      {"no vocab", [](Json& j) { j["model"].erase("vocab"); }, "member 'model.vocab' is missing"},
      {"no merges", [](Json& j) { j["model"].erase("merges"); }, "member 'model.merges' is missing"},
      {"vocab not an object", [](Json& j) { j["model"]["vocab"] = Json::array(); }, "'model.vocab' must be an object"},
      {"merge without space", [](Json& j) { j["model"]["merges"][2] = "Ġthe"; },
       "merge 2 (\"Ġthe\") is not two tokens"},
      {"merge of unknown token", [](Json& j) { j["model"]["merges"][0] = "Ġ zzz"; },
       "uses 'zzz', which is not in the vocabulary"},
      {"merge result missing", [](Json& j) { j["model"]["vocab"].erase("Ġthe"); },
       "makes 'Ġthe', which is not in the vocabulary"},
      {"merge of wrong shape", [](Json& j) { j["model"]["merges"][0] = Json::array({"a"}); }, "merge 0"},
      {"negative id", [](Json& j) { j["model"]["vocab"]["Hello"] = -3; }, "id -3 of token 'Hello' is out of range"},
      {"huge id", [](Json& j) { j["added_tokens"][0]["id"] = 1ll << 40; },
       "of added token '<|endoftext|>' is out of range"},
      {"id far beyond the file's tokens", [](Json& j) { j["model"]["vocab"]["Hello"] = 6666249; },
       "id 6666249 of token 'Hello' is out of range 0..."},
      {"id not a number", [](Json& j) { j["model"]["vocab"]["Hello"] = "7"; },
       "id of token 'Hello' is \"7\", not an integer"},
      {"shared id", [](Json& j) { j["model"]["vocab"]["Hello"] = 0; }, "share the id 0"},
      {"byte token missing", [](Json& j) { j["model"]["vocab"].erase("!"); }, "lacks the token '!' of byte 0x21"},
      {"added token without content", [](Json& j) { j["added_tokens"][1].erase("content"); },
       "'added_tokens[1].content' is missing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json data = testsupport::tokenizerJson({});
    c.spoil(data);
    try {
      (void)BpeTokenizer::fromJson(data.dump(), std::nullopt);
      ADD_FAILURE() << "accepted";
    } catch (const TokenizerError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

TEST(BpeTokenizer, RejectsTextsThatAreNotJsonOrNotUtf8) {
  EXPECT_THROW((void)BpeTokenizer::fromJson("{\"model\": ", std::nullopt), TokenizerError);
  // C3 announces a two-byte character, but 28 is an opening parenthesis and cannot continue it.
  EXPECT_THROW((void)BpeTokenizer::fromJson("{\"model\": \"\xC3\x28\"}", std::nullopt), TokenizerError);
  const auto tok = load();
  EXPECT_THROW((void)BpeTokenizer::fromJson(testsupport::tokenizerJson({}).dump(), "[1, 2"), TokenizerError);
  try {
    (void)tok->encode("ok \xED\xA0\x80 surrogate");
    ADD_FAILURE() << "accepted";
  } catch (const TokenizerError& e) {
    // ED A0 80 would encode the surrogate U+D800, which UTF-8 forbids. The position counts from
    // zero: the three bytes of "ok " come first, so the fault is at byte 3.
    EXPECT_STREQ(e.what(), "text is not valid UTF-8 (byte 3)");
  }
}

}  // namespace
}  // namespace quindle::engine
