// The 8-bit weight form against the 16-bit form on the trained checkpoint named by QUINDLE_TEST_MODEL:
// greedy transcripts of the reference cases must stay close: within one token-error point for the
// default scale blocks (here 0 errors in 115 tokens with blocks of 64 columns, 2 with one scale per output
// channel); a broken 8-bit path gets most tokens wrong.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "platform/ml/FeatureProvider.h"
#include "platform/ml/whisper/CheckpointImporter.h"
#include "tests/platform/ml/CappedRun.h"
#include "tests/support/Fixtures.h"
#include "tests/support/Npy.h"
#include "tests/support/WhisperCheckpoints.h"

namespace quindle::platform::ml::whisper {
namespace {

using testsupport::DecoderState;
using testsupport::readNpy;

constexpr int kEndOfText = 50257;

struct Form {
  std::shared_ptr<Model> encoder, decoder;
};

Form load(const std::filesystem::path& folder) {
  return {loadModel(folder / "AudioEncoder.mlmodelc"), loadModel(folder / "TextDecoder.mlmodelc")};
}

std::vector<int> greedy(const Form& f, const std::filesystem::path& c, const std::vector<int>& prompt) {
  const auto mel = readNpy(c / "mel.npy");
  const int bins = static_cast<int>(mel.shape[0]), frames = static_cast<int>(mel.shape[1]);
  MultiArray m({1, bins, 1, frames}, DataType::float32);
  for (std::size_t i = 0; i < mel.values.size(); ++i) m.setValue(static_cast<std::int64_t>(i), mel.values[i]);
  DictionaryFeatureProvider in;
  in.set("melspectrogram_features", m);
  const MultiArray encoder = *f.encoder->prediction(in)->featureValue("encoder_output_embeds");
  const int width = f.decoder->modelDescription().input("key_cache")->shape[1];
  DecoderState state(width, 224);
  std::vector<int> tokens = prompt;
  for (int t = 0; t < 224; ++t) {
    auto out = state.step(*f.decoder, tokens[static_cast<std::size_t>(t)], t, encoder);
    if (t + 1 < static_cast<int>(prompt.size())) continue;
    const auto logits = out->featureValue("logits")->toFloats();
    const int next = static_cast<int>(std::max_element(logits.begin(), logits.end()) - logits.begin());
    tokens.push_back(next);
    if (next == kEndOfText) break;
  }
  return std::vector<int>(tokens.begin() + static_cast<std::ptrdiff_t>(prompt.size()), tokens.end());
}

std::size_t editDistance(const std::vector<int>& a, const std::vector<int>& b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = up;
    }
  }
  return row[b.size()];
}

TEST(WeightForm, EightBitTranscriptsStayWithinOneTokenErrorPointOfSixteenBit) {
  const char* root = std::getenv("QUINDLE_TEST_MODEL");
  if (root == nullptr || *root == '\0') QUINDLE_FIXTURE_MISSING() << "QUINDLE_TEST_MODEL is not set";
  testsupport::TempFolder sixteen, eight;
  importCheckpoint(root, sixteen.path(), "float16");
  importCheckpoint(root, eight.path(), "int8");
  const Form f16 = load(sixteen.path()), i8 = load(eight.path());
  std::vector<std::filesystem::path> cases;
  for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(root) / "reference"))
    if (e.is_directory()) cases.push_back(e.path());
  ASSERT_FALSE(cases.empty());
  std::size_t errors = 0, words = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filename().string());
    const auto ref = readNpy(c / "tokens.npy");
    const std::vector<int> prompt(ref.values.begin(), ref.values.begin() + 3);
    const auto want = greedy(f16, c, prompt), got = greedy(i8, c, prompt);
    ASSERT_FALSE(want.empty());
    errors += editDistance(got, want);
    words += want.size();
  }
  ::testing::Test::RecordProperty("token_errors", std::to_string(errors));
  ::testing::Test::RecordProperty("tokens", std::to_string(words));
  EXPECT_LE(100.0 * static_cast<double>(errors) / static_cast<double>(words), 1.0)
      << errors << " token errors in " << words << " tokens";
}

}  // namespace
}  // namespace quindle::platform::ml::whisper
