// The segmentation's classifier biases moved for a conversation's balance, on the tiny generated set: the
// shifted model labels a recording's frames with the two one-speaker classes about half and half and with
// no other class; the rewrite touches nothing but the biases; a file without them is refused.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <numbers>
#include <vector>

#include "platform/ml/FeatureProvider.h"
#include "platform/ml/Model.h"
#include "platform/ml/ModelError.h"
#include "platform/ml/Safetensors.h"
#include "tests/support/DiarizerModelSet.h"
#include "tests/support/SegmentationBalance.h"
#include "tests/support/hub/TempDir.h"

namespace quindle::testsupport {
namespace {

using namespace platform::ml;

namespace fs = std::filesystem;

constexpr int kWindow = 160000;

// Two pitches taking turns of a second and a half, `seconds` long.
std::vector<float> turns(double seconds) {
  std::vector<float> out(static_cast<std::size_t>(seconds * 16000));
  for (std::size_t i = 0; i < out.size(); ++i) {
    const double t = static_cast<double>(i) / 16000;
    const double hz = static_cast<int>(t / 1.5) % 2 == 0 ? 140 : 260;
    out[i] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * hz * t));
  }
  return out;
}

// How many frames of each class win in the segmentation's scores on the first window of `samples`.
std::vector<int> winners(const fs::path& model, const std::vector<float>& samples) {
  const auto segmentation = loadModel(model, {});
  MultiArray audio({1, 1, kWindow}, DataType::float32);
  std::fill_n(audio.data<float>(), kWindow, 0.0f);
  std::copy_n(samples.data(), std::min<std::size_t>(kWindow, samples.size()), audio.data<float>());
  DictionaryFeatureProvider input;
  input.set("audio", audio);
  const auto output = segmentation->prediction(input);
  const MultiArray& scores = *output->featureArray("segments");
  const int frames = scores.shape()[1], classes = scores.shape()[2];
  std::vector<int> count(static_cast<std::size_t>(classes), 0);
  for (int f = 0; f < frames; ++f) {
    int best = 0;
    for (int c = 1; c < classes; ++c)
      if (scores.value(f * classes + c) > scores.value(f * classes + best)) best = c;
    ++count[static_cast<std::size_t>(best)];
  }
  return count;
}

class SegmentationBalance : public ::testing::Test {
 protected:
  void SetUp() override { folder_ = writeTinyDiarizerSet(dir_.path()); }
  [[nodiscard]] fs::path segmentation() const { return folder_ / "Segmentation.mlmodelc"; }
  testing::TempDir dir_;
  fs::path folder_;
};

TEST_F(SegmentationBalance, TheShiftedModelGivesTheFramesToTheTwoOneSpeakerClassesHalfAndHalf) {
  // One window exactly, and a recording shorter than a window (padded with silence as the shift is
  // measured): the frames measured are the frames counted here.
  for (const double seconds : {10.0, 6.0}) {
    SCOPED_TRACE(seconds);
    SetUp();
    const std::vector<float> samples = turns(seconds);
    const std::vector<float> shift = conversationalShift(segmentation(), samples);
    shiftClassifierBiases(segmentation() / "model.safetensors", shift);
    const std::vector<int> count = winners(segmentation(), samples);
    int frames = 0;
    for (const int n : count) frames += n;
    ASSERT_GT(frames, 0);
    EXPECT_EQ(count[1] + count[2], frames) << "a class other than the two one-speaker classes won a frame";
    // The median splits the frames; scores computed again in single precision may move a few frames at
    // the median across, a tenth of them at most.
    EXPECT_NEAR(count[1], frames / 2, frames / 10);
    EXPECT_NEAR(count[2], frames / 2, frames / 10);
  }
}

TEST_F(SegmentationBalance, TheRewriteMovesTheBiasesByTheShiftAndLeavesEveryOtherTensorAsItWas) {
  const fs::path weights = segmentation() / "model.safetensors";
  const auto before = Safetensors::open(weights);
  const std::vector<float> shift = {0.5f, -1.0f, 2.0f, 0.0f, -0.25f, 3.0f, -4.0f, 99.0f};  // one more than classes
  shiftClassifierBiases(weights, shift);
  const auto after = Safetensors::open(weights);
  ASSERT_EQ(after->tensors().size(), before->tensors().size());
  for (const auto& [name, view] : before->tensors()) {
    SCOPED_TRACE(name);
    const TensorView* moved = after->find(name);
    ASSERT_NE(moved, nullptr);
    ASSERT_EQ(moved->shape, view.shape);
    ASSERT_EQ(moved->byteCount, view.byteCount);
    if (name != "classifier.bias") {
      EXPECT_EQ(std::memcmp(moved->data, view.data, view.byteCount), 0);
      continue;
    }
    const auto* was = reinterpret_cast<const float*>(view.data);
    const auto* is = reinterpret_cast<const float*>(moved->data);
    const std::size_t classes = view.byteCount / sizeof(float);
    ASSERT_LT(classes, shift.size());
    for (std::size_t c = 0; c < classes; ++c) EXPECT_EQ(is[c], was[c] + shift[c]) << c;
  }
}

TEST_F(SegmentationBalance, AWeightsFileWithoutClassifierBiasesIsRefusedAndKept) {
  const fs::path embedding = folder_ / "Embedding.mlmodelc" / "model.safetensors";
  const auto size = fs::file_size(embedding);
  try {
    shiftClassifierBiases(embedding, {1.0f});
    FAIL() << "no error";
  } catch (const ModelError& error) {
    EXPECT_NE(std::string(error.what()).find(embedding.string()), std::string::npos) << error.what();
  }
  EXPECT_EQ(fs::file_size(embedding), size);
  EXPECT_THROW((void)conversationalShift(segmentation(), {}), std::invalid_argument);
}

}  // namespace
}  // namespace quindle::testsupport
