// The mel front end against the trained test model's files: its filterbank ("mel_filters.npy") and the
// log-mel spectrograms an independent fp32 implementation computed for some of its held-out recordings
// ("reference/<name>/mel.npy" for "test/<name>.wav").
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "platform/ml/Model.h"
#include "platform/ml/whisper/MelSpectrogram.h"
#include "platform/ml/whisper/WhisperArchitectures.h"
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

    // Two single-precision FFTs of different make agree to about 1e-7 of a frame's energy. After log10 and
    // the division by 4 that is below 1e-5 in the loud bands and grows in bands a few decades quieter than
    // the frame's loudest (4.5e-5 seen at worst); 2e-4 leaves room for another FFT algorithm or CPU,
    // while a wrong window, padding, filter or clamp moves whole bands by more than 1e-2. The mean stays
    // near 1e-7: such quiet bands are rare.
    const Difference d32 = compare(full->prediction(in)->featureValue(kMelOutputName)->toFloats(), reference.values);
    EXPECT_LT(d32.maxAbs, 2e-4) << "worst at band " << d32.worst / kMelFrames << ", frame " << d32.worst % kMelFrames;
    EXPECT_LT(d32.meanAbs, 1e-6);
    // The 16-bit output the models exchange adds its rounding: at most half a unit in the last place,
    // 2^-11 for values in [1, 2) (the range holds about -1.5 to 1.5), a quarter unit on average.
    const Difference d16 = compare(half->prediction(in)->featureValue(kMelOutputName)->toFloats(), reference.values);
    EXPECT_LT(d16.maxAbs, 2e-4 + std::ldexp(1.0, -11));
    EXPECT_LT(d16.meanAbs, 1e-6 + std::ldexp(1.0, -12));
    ++compared;
  }
  EXPECT_GT(compared, 0) << "no reference spectrograms under " << (*folder / "reference");
}

}  // namespace
}  // namespace quindle::platform::ml::whisper
