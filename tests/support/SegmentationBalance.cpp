/*
 * Measures how far a segmentation model's class scores must move for classes 1 and 2 to share a
 * recording, and applies such a move to a weights file. The first function scores a batch of
 * windows and returns one shift per class; the second adds it to the stored biases. The caller
 * carries the vector between them, and it holds only for the biases that were scored: adding it
 * twice moves them twice.
 */
#include "tests/support/SegmentationBalance.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "platform/ml/FeatureProvider.h"
#include "platform/ml/Model.h"
#include "platform/ml/ModelError.h"
#include "platform/ml/MultiArray.h"
#include "platform/ml/Safetensors.h"

namespace quindle::testsupport {

using namespace platform::ml;

namespace {

constexpr std::size_t kWindow = 160000;  // 10 s at 16 kHz, the segmentation's input
constexpr std::size_t kStep = 32000;
constexpr std::size_t kMostWindows = 16;

}  // namespace

std::vector<float> conversationalShift(const std::filesystem::path& model, std::span<const float> samples,
                                       std::shared_ptr<ThreadPool> pool) {
  if (samples.empty()) throw std::invalid_argument("conversationalShift: no samples");
  ModelConfiguration configuration;
  configuration.threadPool = std::move(pool);
  const auto segmentation = loadModel(model, configuration);
  // 224000 samples give (224000 - 160000) / 32000 + 1 = 3 windows, and a tail shorter than a step
  // is dropped. Testing for short input first keeps the unsigned subtraction from wrapping.
  const std::size_t windows =
      samples.size() <= kWindow ? 1 : std::min(kMostWindows, (samples.size() - kWindow) / kStep + 1);
  const int n = static_cast<int>(windows);
  MultiArray audio({n, 1, static_cast<int>(kWindow)}, DataType::float32);
  float* into = audio.data<float>();
  std::fill_n(into, windows * kWindow, 0.0f);
  for (std::size_t b = 0; b < windows; ++b) {
    const std::size_t from = b * kStep;
    std::copy_n(samples.data() + from, std::min(kWindow, samples.size() - from), into + b * kWindow);
  }
  DictionaryFeatureProvider input;
  input.set("audio", audio);
  const auto output = segmentation->prediction(input);
  const MultiArray& scores = *output->featureArray("segments");
  const int classes = scores.shape()[2], rows = n * scores.shape()[1];
  if (classes < 3) throw ModelError(model.string() + ": the segmentation has fewer than 3 classes");
  std::vector<double> difference;
  difference.reserve(static_cast<std::size_t>(rows));
  double top = -1e30;
  // Scores are compared as differences within a frame, which a bias change moves by exactly the
  // difference of the shifts. `top` ends as the largest lead another class has over class 1 in any
  // frame.
  for (int r = 0; r < rows; ++r) {
    const auto at = [&](int c) { return scores.value(static_cast<std::int64_t>(r) * classes + c); };
    difference.push_back(at(2) - at(1));
    for (int c = 0; c < classes; ++c)
      if (c != 1 && c != 2) top = std::max(top, at(c) - at(1));
  }
  // Only the middle element needs its sorted place. For an even count it is the upper middle: 1,
  // 2, 3, 5 gives 3.
  std::nth_element(difference.begin(), difference.begin() + static_cast<std::ptrdiff_t>(difference.size() / 2),
                   difference.end());
  const double median = difference[difference.size() / 2];
  std::vector<float> shift(static_cast<std::size_t>(classes), 0.0f);
  shift[2] = static_cast<float>(-median);
  // The rest a margin below the lower of the two, whatever their own scores.
  const double spread = std::abs(median) + 1.0;
  // With a median of 1.5 and a top of 4 the shift is -4 - 2.5 = -6.5, so no other class comes
  // nearer than 2.5 below the unshifted class 1. Clamping at zero keeps the shift negative when
  // the others already trail.
  for (int c = 0; c < classes; ++c)
    if (c != 1 && c != 2) shift[static_cast<std::size_t>(c)] = static_cast<float>(-std::max(0.0, top) - spread);
  return shift;
}

void shiftClassifierBiases(const std::filesystem::path& weights, const std::vector<float>& shift) {
  const auto original = Safetensors::open(weights);
  const TensorView* bias = original->find("classifier.bias");
  if (bias == nullptr || bias->type != TensorType::f32)
    throw ModelError(weights.string() + " has no float32 classifier.bias to shift");
  std::vector<TensorSpec> specs;
  for (const auto& entry : original->tensors()) {
    const TensorView& view = entry.second;
    // The callback holds references to the view and the shift, so both must outlive the write. It
    // copies the stored bytes first and adds to the copy; a shift shorter than the tensor leaves
    // the remaining biases as they were.
    specs.push_back({entry.first, view.type, view.shape, [&view, &shift](std::span<std::byte> out) {
                       std::memcpy(out.data(), view.data, out.size());
                       if (view.name != "classifier.bias") return;
                       auto* values = reinterpret_cast<float*>(out.data());
                       const std::size_t count = std::min(shift.size(), out.size() / sizeof(float));
                       for (std::size_t c = 0; c < count; ++c) values[c] += shift[c];
                     }});
  }
  // The views stay mapped while the new file takes the old one's place.
  writeSafetensors(weights, specs);
}

}  // namespace quindle::testsupport
