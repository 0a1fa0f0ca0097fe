// The decoder's language-detection step on a scripted model: which token wins, what the result carries,
// what it leaves in the working tensors, and the kept language filter.
#include <cmath>
#include <limits>
#include <mutex>
#include <stop_token>

#include <gtest/gtest.h>

#include "engine/Core/Common/Logging.h"
#include "engine/Core/Common/TaskCancellation.h"
#include "engine/Core/Common/WhisperError.h"
#include "engine/Core/Decoding/TextDecoder.h"
#include "engine/Core/Text/LanguageLogitsFilter.h"
#include "engine/Core/Tokenizer/WhisperTokenizerWrapper.h"
#include "tests/support/ScriptedTextDecoderModel.h"
#include "tests/support/TokenizerFixtures.h"

namespace quindle::engine {
namespace {

using platform::ml::DataType;
using platform::ml::Float16;
using platform::ml::MultiArray;
using testsupport::ScriptedDecoderSizes;
using testsupport::ScriptedTextDecoderModel;
using testsupport::VocabularyLayout;

constexpr int kSot = 50258, kEn = 50259, kDe = 50261, kFr = 50265, kEot = 50257;

std::shared_ptr<const WhisperTokenizerWrapper> fixtureTokenizer() {
  testsupport::TokenizerFixture fixture;
  const auto codes = testsupport::languageCodesInTokenOrder(VocabularyLayout::largeV3);
  const std::vector<std::string_view> views(codes.begin(), codes.end());
  return std::make_shared<WhisperTokenizerWrapper>(
      BpeTokenizer::fromJson(testsupport::tokenizerJson(fixture).dump(), std::nullopt), views);
}

// Renders one language token under a code the engine does not know.
class RenamingTokenizer final : public WhisperTokenizer {
 public:
  RenamingTokenizer(std::shared_ptr<const WhisperTokenizer> inner, int token, std::string text)
      : inner_(std::move(inner)), token_(token), text_(std::move(text)) {}
  std::vector<std::string> tokenize(std::string_view t) const override { return inner_->tokenize(t); }
  std::vector<int> encode(std::string_view t) const override { return inner_->encode(t); }
  std::string decode(std::span<const int> ids) const override {
    if (ids.size() == 1 && ids[0] == token_) return text_;
    return inner_->decode(ids);
  }
  std::optional<int> convertTokenToId(std::string_view t) const override { return inner_->convertTokenToId(t); }
  std::optional<std::string> convertIdToToken(int id) const override { return inner_->convertIdToToken(id); }
  std::optional<std::string> bosToken() const override { return inner_->bosToken(); }
  std::optional<int> bosTokenId() const override { return inner_->bosTokenId(); }
  std::optional<std::string> eosToken() const override { return inner_->eosToken(); }
  std::optional<int> eosTokenId() const override { return inner_->eosTokenId(); }
  std::optional<std::string> unknownToken() const override { return inner_->unknownToken(); }
  std::optional<int> unknownTokenId() const override { return inner_->unknownTokenId(); }
  const SpecialTokens& specialTokens() const override { return inner_->specialTokens(); }
  const std::set<int>& allLanguageTokens() const override { return inner_->allLanguageTokens(); }
  WordTokens splitToWordTokens(std::span<const int> ids) const override { return inner_->splitToWordTokens(ids); }

 private:
  std::shared_ptr<const WhisperTokenizer> inner_;
  int token_;
  std::string text_;
};

class CapturedLog {
 public:
  CapturedLog() : previous_(Logging::shared().logLevel()) {
    Logging::shared().setLogLevel(Logging::LogLevel::debug);
    Logging::shared().setLoggingCallback([this](const std::string& line) {
      std::lock_guard lock(mutex_);
      lines_.push_back(line);
    });
  }
  ~CapturedLog() {
    Logging::shared().setLoggingCallback({});
    Logging::shared().setLogLevel(previous_);
  }
  bool contains(const std::string& fragment) const {
    std::lock_guard lock(mutex_);
    for (const auto& l : lines_) {
      if (l.find(fragment) != std::string::npos) return true;
    }
    return false;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  Logging::LogLevel previous_;
};

struct Detection {
  // `shape` writes the logits of the single step; by default a text token outscores every language.
  explicit Detection(ScriptedTextDecoderModel::Shape shape) {
    scripted = std::make_shared<ScriptedTextDecoderModel>(
        sizes, [](int, int) { return 440; }, std::move(shape));
    decoder.model = scripted;
    decoder.tokenizer = fixtureTokenizer();
    decoder.isModelMultilingual = true;
    encoderOutput = MultiArray({1, sizes.embed, 1, sizes.window}, DataType::float16);
    inputs = decoder.prepareDecoderInputs({kSot});
    inputs.kvCacheUpdateMask.setValue(0, 1);
    inputs.decoderKeyPaddingMask.setValue(0, 0);
  }

  DecodingResult detect(float temperature = 0.0f, int topK = 5) {
    DecodingOptions options;
    options.topK = topK;
    GreedyTokenSampler sampler(temperature, kEot, options);
    return decoder.detectLanguage(encoderOutput, inputs, sampler, options, Float16(temperature));
  }

  ScriptedDecoderSizes sizes;
  std::shared_ptr<ScriptedTextDecoderModel> scripted;
  TextDecoder decoder;
  MultiArray encoderOutput;
  DecodingInputs inputs;
};

// de 3, fr 2, en 1 above a text token at 10 that the filter must take out.
void germanAheadOfFrench(int, int, std::vector<float>& row) {
  row[kDe] = 3.0f;
  row[kFr] = 2.0f;
  row[kEn] = 1.0f;
}

TEST(TextDecoderLanguageDetection, ChoosesTheBestLanguageTokenAndReportsItsLogProbability) {
  Detection d(germanAheadOfFrench);
  const auto result = d.detect();
  EXPECT_EQ(result.language, "de");
  ASSERT_EQ(result.languageProbs.size(), 1u);
  // The log-probability is taken over the language tokens alone: every other logit is masked.
  const auto languages = static_cast<double>(d.decoder.tokenizer->allLanguageTokens().size());
  const double others = std::exp(2.0 - 3.0) + std::exp(1.0 - 3.0) + (languages - 3) * std::exp(-10.0 - 3.0);
  EXPECT_NEAR(result.languageProbs.at("de"), -std::log1p(others), 2e-3);

  // One step at position 0, fed the start of transcript.
  const auto steps = d.scripted->steps();
  ASSERT_EQ(steps.size(), 1u);
  EXPECT_EQ(steps[0].cachePosition, 0);
  EXPECT_EQ(steps[0].inputToken, kSot);
}

TEST(TextDecoderLanguageDetection, ResultCarriesOnlyTheLanguageAndTheStepTimes) {
  Detection d(germanAheadOfFrench);
  const auto result = d.detect();
  EXPECT_TRUE(result.tokens.empty());
  EXPECT_TRUE(result.tokenLogProbs.empty());
  EXPECT_TRUE(result.text.empty());
  EXPECT_EQ(result.avgLogProb, 0.0f);
  EXPECT_EQ(result.noSpeechProb, 0.0f);
  EXPECT_EQ(result.temperature, 0.0f);
  EXPECT_EQ(result.compressionRatio, 0.0f);
  EXPECT_FALSE(result.cache);
  EXPECT_FALSE(result.fallback);
  ASSERT_TRUE(result.timings);
  const auto& t = *result.timings;
  EXPECT_EQ(t.pipelineStart, std::numeric_limits<double>::max());
  EXPECT_EQ(t.firstTokenTime, std::numeric_limits<double>::max());
  EXPECT_EQ(t.inputAudioSeconds, 0.001);
  EXPECT_GT(t.decodingPredictions, 0.0);
  EXPECT_GE(t.decodingSampling, 0.0);
  EXPECT_EQ(t.decodingLoop, 0.0);
  EXPECT_EQ(t.totalDecodingLoops, 0.0);
  EXPECT_EQ(t.totalKVUpdateRuns, 0.0);
  // The list form wraps the same step.
  DecodingOptions options;
  GreedyTokenSampler sampler(0.0f, kEot, options);
  const auto list = d.decoder.detectLanguageList(d.encoderOutput, d.inputs, sampler, options, Float16(0.0f));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].language, "de");
}

TEST(TextDecoderLanguageDetection, LeavesTheCachesAndMasksAsTheyWere) {
  Detection d(germanAheadOfFrench);
  d.inputs.inputIds.setValue(0, 777);
  d.inputs.cacheLength.setValue(0, 5);
  d.inputs.keyCache.setValue(3, 1.5);
  const auto paddingBefore = d.inputs.decoderKeyPaddingMask.toFloats();
  const auto updateBefore = d.inputs.kvCacheUpdateMask.toFloats();
  (void)d.detect();
  EXPECT_EQ(d.inputs.inputIds.value(0), kSot);
  EXPECT_EQ(d.inputs.cacheLength.value(0), 0);
  EXPECT_EQ(d.inputs.keyCache.value(3), 1.5);
  EXPECT_EQ(d.inputs.valueCache.value(0), 0);  // the step's updates are not written
  EXPECT_EQ(d.inputs.decoderKeyPaddingMask.toFloats(), paddingBefore);
  EXPECT_EQ(d.inputs.kvCacheUpdateMask.toFloats(), updateBefore);
}

TEST(TextDecoderLanguageDetection, DrawsOnlyAmongLanguagesAboveTemperatureZero) {
  // Five languages close together, a text token far ahead: every draw must still be a language.
  Detection d([](int, int, std::vector<float>& row) {
    for (int i = 0; i < 5; ++i) row[static_cast<std::size_t>(kEn + i)] = 2.0f + 0.1f * static_cast<float>(i);
  });
  std::set<std::string> seen;
  for (int i = 0; i < 60; ++i) {
    const auto result = d.detect(1.0f, 5);
    ASSERT_EQ(result.languageProbs.size(), 1u);
    EXPECT_EQ(result.languageProbs.begin()->first, result.language);
    EXPECT_LT(result.languageProbs.begin()->second, 0.0f);
    seen.insert(result.language);
  }
  EXPECT_GE(seen.size(), 2u);  // a draw, not the arg-max
  for (const auto& code : seen)
    EXPECT_TRUE(code == "en" || code == "zh" || code == "de" || code == "es" || code == "ru") << code;
}

TEST(TextDecoderLanguageDetection, KeepsItsLanguageFilterUntilTheModelIsUnloaded) {
  Detection d(germanAheadOfFrench);
  EXPECT_FALSE(d.decoder.languageLogitsFilter);
  (void)d.detect();
  const auto filter = d.decoder.languageLogitsFilter;
  ASSERT_TRUE(filter);
  EXPECT_EQ(filter->sampleBegin, 0);
  EXPECT_EQ(filter->logitsDim, d.sizes.vocabulary);
  EXPECT_EQ(filter->allLanguageTokens, d.decoder.tokenizer->allLanguageTokens());
  (void)d.detect();
  EXPECT_EQ(d.decoder.languageLogitsFilter, filter);

  // A model of another vocabulary loaded in place gets a filter of its own size.
  ScriptedDecoderSizes english = d.sizes;
  english.vocabulary = 51864;
  d.decoder.model = std::make_shared<ScriptedTextDecoderModel>(english, [](int, int) { return kEn; });
  (void)d.detect();
  EXPECT_EQ(d.decoder.languageLogitsFilter->logitsDim, 51864);

  d.decoder.unloadModel();
  EXPECT_FALSE(d.decoder.languageLogitsFilter);
}

TEST(TextDecoderLanguageDetection, UnknownCodeFallsBackToEnglishButKeepsItsProbability) {
  Detection d(germanAheadOfFrench);
  d.decoder.tokenizer = std::make_shared<RenamingTokenizer>(fixtureTokenizer(), kDe, "<|qq|>");
  CapturedLog log;
  const auto result = d.detect();
  EXPECT_EQ(result.language, "en");
  ASSERT_EQ(result.languageProbs.size(), 1u);
  EXPECT_LT(result.languageProbs.at("qq"), 0.0f);
  EXPECT_TRUE(log.contains("Detected language qq is not supported, defaulting to en"));
}

TEST(TextDecoderLanguageDetection, FailsClearlyWithoutTokenizerModelOrWhenCancelled) {
  {
    Detection d(germanAheadOfFrench);
    d.decoder.tokenizer.reset();
    try {
      (void)d.detect();
      ADD_FAILURE();
    } catch (const WhisperError& e) {
      EXPECT_EQ(e, WhisperError::tokenizerUnavailable("Tokenizer is unavailable"));
    }
  }
  {
    Detection d(germanAheadOfFrench);
    d.decoder.model.reset();
    try {
      (void)d.detect();
      ADD_FAILURE();
    } catch (const WhisperError& e) {
      EXPECT_EQ(e, WhisperError::modelsUnavailable("Failed to read logits size from model"));
    }
  }
  {
    Detection d(germanAheadOfFrench);
    std::stop_source stop;
    stop.request_stop();
    const CancellationScope scope(stop.get_token());
    EXPECT_THROW((void)d.detect(), CancellationError);
    EXPECT_TRUE(d.scripted->steps().empty());
  }
  // A decoder that does not implement the step says so.
  struct Plain : TextDecoding {
    bool supportsWordTimestamps() const override { return false; }
    std::optional<int> logitsSize() const override { return std::nullopt; }
    std::optional<int> kvCacheEmbedDim() const override { return std::nullopt; }
    std::optional<int> kvCacheMaxSequenceLength() const override { return std::nullopt; }
    std::optional<int> windowSize() const override { return std::nullopt; }
    std::optional<int> embedSize() const override { return std::nullopt; }
    std::optional<PredictedLogits> predictLogits(const MultiArray&, const MultiArray&, const MultiArray&,
                                                 const MultiArray&, const MultiArray&, const MultiArray&,
                                                 const MultiArray&) override {
      return std::nullopt;
    }
    DecodingResult decodeText(const MultiArray&, DecodingInputs&, TokenSampling&, const DecodingOptions&,
                              const TranscriptionCallback&) override {
      return {};
    }
  } plain;
  DecodingInputs inputs;
  GreedyTokenSampler sampler(0.0f, kEot, DecodingOptions{});
  EXPECT_THROW((void)plain.detectLanguage(MultiArray({1}, DataType::float16), inputs, sampler, {}, Float16(0.0f)),
               WhisperError);
}

}  // namespace
}  // namespace quindle::engine
