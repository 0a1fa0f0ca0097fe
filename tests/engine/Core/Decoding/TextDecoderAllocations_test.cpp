// The decoding loop's steady state allocates nothing: from one token to the next (the prediction through
// the real runtime, the logits filters, the sampler, the cache and mask updates) no heap allocation is
// made. Measured between consecutive calls of the sampler, with the program's own operator new counting
// on every thread.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/Core/Decoding/TextDecoder.h"
#include "engine/Core/Tokenizer/WhisperTokenizerWrapper.h"
#include "platform/ml/ThreadPool.h"
#include "tests/support/HeapAllocations.h"
#include "tests/support/TokenizerFixtures.h"
#include "tests/support/WhisperCheckpoints.h"

namespace quindle::engine {
namespace {

using platform::ml::DataType;
using platform::ml::MultiArray;
using testsupport::heapAllocations;

constexpr int kEot = 50257;

// The greedy sampler, noting the process's allocation count as each step reaches it.
class CountingSampler final : public TokenSampling {
 public:
  explicit CountingSampler(const DecodingOptions& options) : greedy_(0.0f, kEot, options) { marks.reserve(256); }
  SamplingResult update(std::vector<int> tokens, const MultiArray& logits, std::vector<float> logProbs) override {
    marks.push_back(heapAllocations());
    return greedy_.update(std::move(tokens), logits, std::move(logProbs));
  }
  SamplingResult finalize(std::vector<int> tokens, std::vector<float> logProbs) override {
    return greedy_.finalize(std::move(tokens), std::move(logProbs));
  }
  std::vector<std::uint64_t> marks;

 private:
  GreedyTokenSampler greedy_;
};

TEST(TextDecoderAllocations, AStepOfTheDecodingLoopAllocatesNothingOnceWarm) {
  auto config = testsupport::smallWhisperConfig();
  config.vocabulary = 51865;  // the fixture tokenizer's special tokens are real model tokens
  const testsupport::ImportedWhisper whisper(config);
  platform::ml::ModelConfiguration configuration;
  configuration.threadPool = std::make_shared<platform::ml::ThreadPool>(3);

  TextDecoder decoder;
  decoder.model = platform::ml::loadModel(whisper.models / "TextDecoder.mlmodelc", configuration);
  testsupport::TokenizerFixture fixture;
  const auto codes = testsupport::languageCodesInTokenOrder(testsupport::VocabularyLayout::multilingual);
  const std::vector<std::string_view> views(codes.begin(), codes.end());
  decoder.tokenizer = std::make_shared<WhisperTokenizerWrapper>(
      BpeTokenizer::fromJson(testsupport::tokenizerJson(fixture).dump(), std::nullopt), views);
  decoder.isModelMultilingual = true;
  MultiArray encoderOutput({1, config.dModel, 1, config.sourcePositions}, DataType::float16);
  for (std::int64_t i = 0; i < encoderOutput.count(); ++i)
    encoderOutput.setValue(i, 0.02 * static_cast<double>(i % 53) - 0.5);

  // Every filter on, and a text that never ends: the whole window is decoded.
  DecodingOptions options;
  options.usePrefillCache = false;
  options.suppressBlank = true;
  options.supressTokens = {kEot};
  options.withoutTimestamps = false;
  options.firstTokenLogProbThreshold.reset();
  auto inputs = decoder.prefillDecoderInputs(decoder.prepareDecoderInputs({}), options);
  inputs.reset(0, 224);
  CountingSampler sampler(options);
  const auto result = decoder.decodeText(encoderOutput, inputs, sampler, options, {});

  ASSERT_EQ(result.timings->totalDecodingLoops, 223);
  ASSERT_EQ(sampler.marks.size(), 223u);
  const std::size_t warm = inputs.initialPrompt.size() + 3;
  std::vector<std::uint64_t> perStep;
  for (std::size_t i = warm + 1; i < sampler.marks.size(); ++i)
    perStep.push_back(sampler.marks[i] - sampler.marks[i - 1]);
  EXPECT_EQ(perStep, std::vector<std::uint64_t>(perStep.size(), 0));
}

}  // namespace
}  // namespace quindle::engine
