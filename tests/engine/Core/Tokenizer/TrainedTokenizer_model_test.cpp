#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/Core/Tokenizer/WhisperTokenizerWrapper.h"
#include "tests/support/Fixtures.h"
#include "tests/support/TokenizerFixtures.h"
#include "tests/support/TrainedModel.h"

namespace quindle::engine {
namespace {

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class TrainedTokenizer : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* root = std::getenv("QUINDLE_TEST_MODEL");
    if (root == nullptr || *root == '\0') QUINDLE_FIXTURE_MISSING() << "QUINDLE_TEST_MODEL is not set";
    folder_ = root;
  }
  std::filesystem::path folder_;
};

TEST_F(TrainedTokenizer, LoadsWithTheLargeV3SpecialTokens) {
  auto bpe = BpeTokenizer::fromJson(readFile(folder_ / "tokenizer.json"), readFile(folder_ / "tokenizer_config.json"));
  const auto codes = testsupport::languageCodesInTokenOrder(testsupport::VocabularyLayout::largeV3);
  const std::vector<std::string_view> views(codes.begin(), codes.end());
  const WhisperTokenizerWrapper tok(bpe, views);
  const auto& t = tok.specialTokens();
  // The ids the checkpoint's files give, read back through the vocabulary.
  const auto added = nlohmann::json::parse(readFile(folder_ / "added_tokens.json"));
  EXPECT_EQ(t.endToken, added.at("<|endoftext|>").get<int>());
  EXPECT_EQ(t.startOfTranscriptToken, added.at("<|startoftranscript|>").get<int>());
  EXPECT_EQ(t.transcribeToken, added.at("<|transcribe|>").get<int>());
  EXPECT_EQ(t.translateToken, added.at("<|translate|>").get<int>());
  EXPECT_EQ(t.startOfPreviousToken, added.at("<|startofprev|>").get<int>());
  EXPECT_EQ(t.noSpeechToken, added.at("<|nospeech|>").get<int>());
  EXPECT_EQ(t.noTimestampsToken, added.at("<|notimestamps|>").get<int>());
  EXPECT_EQ(t.timeTokenBegin, added.at("<|0.00|>").get<int>());
  EXPECT_EQ(tok.allLanguageTokens(), testsupport::languageTokenIds(added));
  EXPECT_EQ(tok.eosTokenId(), t.endToken);
}

TEST_F(TrainedTokenizer, RoundTripsEveryReferenceText) {
  auto bpe = BpeTokenizer::fromJson(readFile(folder_ / "tokenizer.json"), readFile(folder_ / "tokenizer_config.json"));
  const auto manifest = nlohmann::json::parse(readFile(folder_ / "test" / "manifest.json"));
  ASSERT_FALSE(manifest.empty());
  for (const auto& entry : manifest) {
    const auto text = entry.at("text").get<std::string>();
    SCOPED_TRACE(entry.at("file").get<std::string>() + ": " + text);
    const auto ids = bpe->encode(text);
    EXPECT_EQ(bpe->decode(ids), text);
    // Merges must have done their work: fewer tokens than bytes for every sentence.
    EXPECT_LT(ids.size(), text.size());
  }
}

}  // namespace
}  // namespace quindle::engine
