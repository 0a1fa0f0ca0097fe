// The mel front end against the trained test model's files: its filterbank ("mel_filters.npy") and the
// log-mel spectrograms an independent fp32 implementation computed for some of its held-out recordings
// ("reference/<name>/mel.npy" for "test/<name>.wav").
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include <gtest/gtest.h>

#include "platform/ml/Model.h"
#include "platform/ml/whisper/MelSpectrogram.h"
#include "platform/ml/whisper/WhisperArchitectures.h"
#include "tests/platform/ml/CappedRun.h"
#include "tests/platform/ml/ReferenceBounds.h"
#include "tests/support/Fixtures.h"
#include "tests/support/Npy.h"
#include "tests/support/TestAudio.h"

namespace quindle::platform::ml::whisper {
namespace {

namespace fs = std::filesystem;

std::optional<fs::path> modelFolder() {
  const char* dir = std::getenv("QUINDLE_TEST_MODEL");
  if (dir == nullptr || *dir == '\0') return std::nullopt;
  return fs::path(dir);
}

struct Difference {
  double maxAbs = 0;
  double meanAbs = 0;
  std::size_t worst = 0;
};

Difference compare(const std::vector<float>& ours, const std::vector<double>& theirs) {
  Difference d;
  double sum = 0;
  for (std::size_t i = 0; i < ours.size(); ++i) {
    const double e = std::abs(static_cast<double>(ours[i]) - theirs[i]);
    sum += e;
    if (e > d.maxAbs) {
      d.maxAbs = e;
      d.worst = i;
    }
  }
  d.meanAbs = ours.empty() ? 0 : sum / static_cast<double>(ours.size());
  return d;
}

TEST(MelSpectrogramModel, FilterbankMatchesTheCheckpoints) {
  const auto folder = modelFolder();
  if (!folder) QUINDLE_FIXTURE_MISSING() << "QUINDLE_TEST_MODEL is not set";
  const testsupport::NpyArray filters = testsupport::readNpy(*folder / "mel_filters.npy");
  ASSERT_EQ(filters.shape.size(), 2u);
  const int nMels = static_cast<int>(filters.shape[0]);
  ASSERT_EQ(filters.shape[1], kMelFrequencyBins);
  const std::vector<float> ours = slaneyMelFilterbank(nMels);
  ASSERT_EQ(ours.size(), filters.values.size());
  const double largest = *std::max_element(filters.values.begin(), filters.values.end());
  // Both are computed in double and stored as float: they may differ in the last bit only (and match exactly
  // today).
  const Difference d = compare(ours, filters.values);
  EXPECT_LT(d.maxAbs, 1e-6 * largest) << "worst at band " << d.worst / kMelFrequencyBins << ", bin "
                                      << d.worst % kMelFrequencyBins;
}

TEST(MelSpectrogramModel, AgreesWithTheReferenceSpectrograms) {
  const auto folder = modelFolder();
  if (!folder) QUINDLE_FIXTURE_MISSING() << "QUINDLE_TEST_MODEL is not set";
  const int nMels = static_cast<int>(testsupport::readNpy(*folder / "mel_filters.npy").shape.at(0));
  auto full = makeMelModel(melModelDescription(nMels, DataType::float32), {});
  auto half = makeMelModel(melModelDescription(nMels, DataType::float16), {});

  int compared = 0;
  double worst32 = 0, worst16 = 0;
  for (const auto& entry : fs::directory_iterator(*folder / "reference")) {
    if (!entry.is_directory() || !fs::exists(entry.path() / "mel.npy")) continue;
    const std::string name = entry.path().filename().string();
    SCOPED_TRACE(name);
    const testsupport::NpyArray reference = testsupport::readNpy(entry.path() / "mel.npy");
    ASSERT_EQ(reference.shape, (std::vector<std::int64_t>{nMels, kMelFrames}));

    std::vector<float> samples = testsupport::readWav16(*folder / "test" / (name + ".wav"));
    samples.resize(kMelWindowSamples, 0.0f);  // the recordings are shorter than one window
    MultiArray audio({kMelWindowSamples}, DataType::float32);
    std::copy(samples.begin(), samples.end(), audio.data<float>());
    DictionaryFeatureProvider in;
    in.set(kMelInputName, audio);

    // Two single-precision FFTs of different make (FFTW's codelets differ by road) agree to a few units in
    // the last place of a frame's energy; the bounds and their derivation: ReferenceBounds.h.
    namespace bounds = testsupport::bounds;
    const Difference d32 = compare(full->prediction(in)->featureValue(kMelOutputName)->toFloats(), reference.values);
    EXPECT_LT(d32.maxAbs, bounds::melLargest())
        << "worst at band " << d32.worst / kMelFrames << ", frame " << d32.worst % kMelFrames;
    EXPECT_LT(d32.meanAbs, bounds::melMean());
    // The 16-bit output the models exchange adds its own rounding.
    const Difference d16 = compare(half->prediction(in)->featureValue(kMelOutputName)->toFloats(), reference.values);
    EXPECT_LT(d16.maxAbs, bounds::melFp16Largest());
    EXPECT_LT(d16.meanAbs, bounds::melFp16Mean());
    worst32 = std::max(worst32, d32.maxAbs);
    worst16 = std::max(worst16, d16.maxAbs);
    ++compared;
  }
  EXPECT_GT(compared, 0) << "no reference spectrograms under " << (*folder / "reference");
  std::cout << "  mel: bound " << testsupport::bounds::melLargest() << ", worst " << worst32 << "; 16-bit: bound "
            << testsupport::bounds::melFp16Largest() << ", worst " << worst16 << "\n";
}

}  // namespace
}  // namespace quindle::platform::ml::whisper
