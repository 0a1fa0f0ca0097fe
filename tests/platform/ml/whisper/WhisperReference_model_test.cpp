// Our encoder and decoder against an independent fp32 implementation of the same trained checkpoint
// (the reference/ folder of the model named by QUINDLE_TEST_MODEL).
//
// Tolerances. Both sides start from the same fp16 weights widened to fp32, so the differences come
// from where our runtime keeps 16-bit values: the encoder output, the decoder's key/value cache and the
// logits are fp16 (relative rounding up to 2^-11 ≈ 4.9e-4 each, about 2.8e-4 on average), plus fp32
// summation order; where the processor has bf16 products, the encoder's operands carry 8 significant
// bits. We allow a relative L2 error of 2e-3 for the encoder output and 2e-3 for the logits
// (the logits inherit the encoder's rounding and add the cache's and their own), and 0.03 on any single
// logit: two fp16 spacings at |logit| 8–16, where this model's largest logits lie. Measured on the
// reference cases: about 2e-4 for the encoder, 3.3e-4 for the logits, 0.004 at worst on one logit. A real
// fault (a wrong position, head split, mask, norm or scale) gives relative errors near 1.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "platform/ml/FeatureProvider.h"
#include "platform/ml/whisper/CheckpointImporter.h"
#include "tests/support/Fixtures.h"
#include "tests/support/Npy.h"
#include "tests/support/WhisperCheckpoints.h"

namespace quindle::platform::ml::whisper {
namespace {

using testsupport::DecoderState;
using testsupport::readNpy;
using testsupport::relativeError;

// The encoder's products take bf16 operands (8 significant bits) with fp32 sums where the processor has
// them; a wrong layer or layout gives errors near 1.
constexpr double kEncoderTolerance = 2e-3;
constexpr double kLogitsTolerance = 2e-3;
constexpr double kLogitAbsolute = 0.03;
constexpr int kEndOfText = 50257;

struct Loaded {
  testsupport::TempFolder temp;
  std::filesystem::path root;
  std::shared_ptr<Model> encoder, decoder;
  std::vector<std::filesystem::path> cases;
  int cacheWidth = 0;
};

class WhisperReference : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const char* root = std::getenv("QUINDLE_TEST_MODEL");
    if (root == nullptr || *root == '\0') return;
    loaded_ = new Loaded;
    loaded_->root = root;
    importCheckpoint(loaded_->root, loaded_->temp.path());
    loaded_->encoder = loadModel(loaded_->temp.path() / "AudioEncoder.mlmodelc");
    loaded_->decoder = loadModel(loaded_->temp.path() / "TextDecoder.mlmodelc");
    loaded_->cacheWidth = loaded_->decoder->modelDescription().input("key_cache")->shape[1];
    for (const auto& e : std::filesystem::directory_iterator(loaded_->root / "reference"))
      if (e.is_directory()) loaded_->cases.push_back(e.path());
    std::sort(loaded_->cases.begin(), loaded_->cases.end());
  }
  static void TearDownTestSuite() {
    delete loaded_;
    loaded_ = nullptr;
  }
  void SetUp() override {
    if (loaded_ == nullptr) QUINDLE_FIXTURE_MISSING() << "QUINDLE_TEST_MODEL is not set";
    ASSERT_FALSE(loaded_->cases.empty()) << "no reference cases";
  }

  // Our encoder output for the reference's mel.
  static MultiArray encode(const std::filesystem::path& c) {
    const auto mel = readNpy(c / "mel.npy");
    const int bins = static_cast<int>(mel.shape[0]), frames = static_cast<int>(mel.shape[1]);
    MultiArray in({1, bins, 1, frames}, DataType::float32);
    for (std::size_t i = 0; i < mel.values.size(); ++i) in.setValue(static_cast<std::int64_t>(i), mel.values[i]);
    DictionaryFeatureProvider features;
    features.set("melspectrogram_features", in);
    return *loaded_->encoder->prediction(features)->featureValue("encoder_output_embeds");
  }

  static std::vector<float> row(const testsupport::NpyArray& a, std::size_t r) {
    const std::size_t n = static_cast<std::size_t>(a.shape.back());
    return std::vector<float>(a.values.begin() + static_cast<std::ptrdiff_t>(r * n),
                              a.values.begin() + static_cast<std::ptrdiff_t>((r + 1) * n));
  }

  static void expectLogits(const std::vector<float>& got, const std::vector<float>& want) {
    EXPECT_LT(relativeError(got, want), kLogitsTolerance);
    float worst = 0;
    for (std::size_t i = 0; i < want.size(); ++i) worst = std::max(worst, std::abs(got[i] - want[i]));
    EXPECT_LT(worst, kLogitAbsolute);
  }

  static Loaded* loaded_;
};

Loaded* WhisperReference::loaded_ = nullptr;

TEST_F(WhisperReference, EncoderOutputFromTheReferenceMel) {
  for (const auto& c : loaded_->cases) {
    SCOPED_TRACE(c.filename().string());
    const MultiArray ours = encode(c);
    const auto want = readNpy(c / "encoder_out.npy");  // [frames, d]
    const int frames = static_cast<int>(want.shape[0]), d = static_cast<int>(want.shape[1]);
    ASSERT_EQ(ours.shape(), (std::vector<int>{1, d, 1, frames}));
    std::vector<float> got(want.values.size()), expected(want.values.begin(), want.values.end());
    for (int f = 0; f < frames; ++f)
      for (int ch = 0; ch < d; ++ch)
        got[static_cast<std::size_t>(f) * d + ch] =
            static_cast<float>(ours.valueAtOffset(ours.offsetOf({0, ch, 0, f})));
    EXPECT_LT(relativeError(got, expected), kEncoderTolerance);
  }
}

TEST_F(WhisperReference, LogitsAfterTheStartTokenAndEachPromptToken) {
  for (const auto& c : loaded_->cases) {
    SCOPED_TRACE(c.filename().string());
    const MultiArray encoder = encode(c);
    const auto tokens = readNpy(c / "tokens.npy");
    const auto sot = readNpy(c / "logits_sot.npy");
    const auto prompt = readNpy(c / "logits_prompt.npy");
    ASSERT_GE(tokens.values.size(), 3u);
    DecoderState state(loaded_->cacheWidth, 224);
    for (int t = 0; t < 3; ++t) {
      SCOPED_TRACE("prompt position " + std::to_string(t));
      auto out =
          state.step(*loaded_->decoder, static_cast<int>(tokens.values[static_cast<std::size_t>(t)]), t, encoder);
      const auto logits = out->featureValue("logits")->toFloats();
      if (t == 0) expectLogits(logits, row(sot, 0));
      expectLogits(logits, row(prompt, static_cast<std::size_t>(t)));
    }
  }
}

// Our greedy tokens for one reference case, compared as far as they agree; a near tie, within the logits
// tolerance, may go the other way and ends the comparison of that case only.
void compareGreedyTokens(const std::filesystem::path& c, Model& decoder, int cacheWidth, const MultiArray& encoder) {
  const auto ref = readNpy(c / "tokens.npy");
  std::vector<int> want(ref.values.begin(), ref.values.end());
  ASSERT_GE(want.size(), 3u);
  std::vector<int> got(want.begin(), want.begin() + 3);
  DecoderState state(cacheWidth, 224);
  for (int t = 0; t < 224; ++t) {
    auto out = state.step(decoder, got[static_cast<std::size_t>(t)], t, encoder);
    if (t < 2) continue;  // still feeding the prompt
    const auto logits = out->featureValue("logits")->toFloats();
    const int next = static_cast<int>(std::max_element(logits.begin(), logits.end()) - logits.begin());
    const std::size_t i = got.size();
    if (i < want.size() && next != want[i]) {
      const float margin = logits[static_cast<std::size_t>(next)] - logits[static_cast<std::size_t>(want[i])];
      EXPECT_LT(margin, 2 * kLogitAbsolute) << "token " << i << ": ours " << next << ", reference " << want[i];
      return;
    }
    got.push_back(next);
    if (next == kEndOfText) break;
  }
  // The reference stops at end-of-text or after 224 new tokens; our cache holds 224 positions.
  const std::size_t n = std::min(got.size(), want.size());
  EXPECT_EQ(std::vector<int>(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(n)),
            std::vector<int>(want.begin(), want.begin() + static_cast<std::ptrdiff_t>(n)));
  EXPECT_TRUE(got.size() == want.size() || got.size() == 225) << "ours " << got.size() << ", reference " << want.size();
}

TEST_F(WhisperReference, GreedyTokensAreTheReferences) {
  for (const auto& c : loaded_->cases) {
    SCOPED_TRACE(c.filename().string());
    compareGreedyTokens(c, *loaded_->decoder, loaded_->cacheWidth, encode(c));
  }
}

}  // namespace
}  // namespace quindle::platform::ml::whisper
