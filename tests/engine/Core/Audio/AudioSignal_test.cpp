// Padding to the model window and the energy and voice measures.
#include "engine/Core/Audio/AudioProcessor.h"

#include "tests/engine/Core/Audio/LogCapture.h"
#include "tests/platform/media/MediaFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

namespace quindle::engine {
namespace {

using quindle::testing::media::TempFolder;

// Values start at 1, so index i holds i + 1 and no real sample is zero. A zero in a window can
// therefore only be padding.
std::vector<float> ramp(std::size_t n) {
  std::vector<float> v(n);
  std::iota(v.begin(), v.end(), 1.0f);
  return v;
}

// A signal whose RMS is exactly `level`: alternating ±level.
std::vector<float> level(float rms, std::size_t n = 1600) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = i % 2 == 0 ? rms : -rms;
  return v;
}

TEST(AudioSignal, PadOrTrimTakesTheWindowAndPadsWithZeros) {
  struct Case {
    std::size_t count;
    int start;
    int length;
    std::size_t taken;  // samples copied; the rest of the window is zero
  };
  // The second case starts at 480,000 of 600,000, so 120,000 samples remain and the rest is
  // padding. The fourth starts on the last valid index and copies one sample, followed by nine
  // zeros.
  const Case cases[] = {
      {100, 0, 480000, 100},
      {600000, 480000, 480000, 120000},
      {480000, 0, 480000, 480000},
      {1000, 999, 10, 1},
  };
  const AudioProcessor processor;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    const auto samples = ramp(c.count);
    const auto window = processor.padOrTrimAudio(samples, c.start, c.length);
    ASSERT_TRUE(window);
    // The window has the requested length even when fewer samples were available.
    EXPECT_EQ(window->shape(), std::vector<int>{c.length});
    const auto values = window->toFloats();
    EXPECT_TRUE(
        std::equal(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(c.taken), samples.begin() + c.start));
    EXPECT_TRUE(std::all_of(values.begin() + static_cast<std::ptrdiff_t>(c.taken), values.end(),
                            [](float v) { return v == 0.0f; }));
  }
}

TEST(AudioSignal, PadOrTrimOutsideTheArrayIsAbsentAndLogged) {
  quindle::testing::EngineLogCapture log;
  const auto samples = ramp(100);
  // The valid starts for 100 samples are 0 to 99, so these two values sit just outside either end.
  for (const int start : {-1, 100}) {
    EXPECT_FALSE(AudioProcessing::padOrTrimAudioShared(samples, start, 480000, false)) << start;
  }
  // An empty array has no valid start, so even 0 is refused.
  EXPECT_FALSE(AudioProcessing::padOrTrimAudioShared({}, 0, 480000, false));
  EXPECT_TRUE(log.contains("startIndex is outside the buffer size"));
}

TEST(AudioSignal, SavedSegmentLandsInTheDownloadsFolder) {
  TempFolder home;
  ::setenv("XDG_DOWNLOAD_DIR", home.path().c_str(), 1);
  quindle::testing::EngineLogCapture log;
  const auto samples = ramp(48000);
  // The flag that saves the segment is on here. The variable must be set before this call because
  // the target folder is taken from it.
  ASSERT_TRUE(AudioProcessing::padOrTrimAudioShared(samples, 32000, 16000, true));
  ::unsetenv("XDG_DOWNLOAD_DIR");
  // The name carries the start in seconds: 32,000 / 16,000 = 2.0.
  const auto file = home.path() / "SonarelSegments" / "segment_2.0.wav";
  EXPECT_TRUE(std::filesystem::exists(file));
  EXPECT_TRUE(log.contains("Saved audio segment to file://" + file.string()));
  const auto back = AudioProcessor::loadAudioAsFloatArray(file.string());
  ASSERT_EQ(back.size(), 16000u);
  // Index 32,000 of the ramp holds 32,001, so the cut begins at the right sample and values far
  // beyond ±1 survive the trip through the file unscaled.
  EXPECT_EQ(back.front(), 32001.0f);
}

TEST(AudioSignal, EnergyMeasures) {
  const std::vector<float> x = {0.5f, -1.0f, 0.25f, -0.25f};
  const EnergyTriple e = AudioProcessor::calculateEnergy(x);
  // The average is a root mean square: the squares sum to 1.375, a quarter of that is 0.34375, and
  // its root is about 0.586. Max and min are taken over magnitudes, so -1.0 counts as 1.0 and
  // ±0.25 as 0.25.
  EXPECT_FLOAT_EQ(e.avg, std::sqrt((0.25f + 1.0f + 0.0625f + 0.0625f) / 4.0f));
  EXPECT_FLOAT_EQ(e.max, 1.0f);
  EXPECT_FLOAT_EQ(e.min, 0.25f);
  EXPECT_FLOAT_EQ(AudioProcessor::calculateAverageEnergy(x), e.avg);
}

TEST(AudioSignal, RelativeEnergyMapsDecibelsToTheUnitRange) {
  struct Case {
    float rms;
    std::optional<float> reference;
    float want;
  };
  // The wanted value is the distance above the reference in dB divided by the distance from the
  // reference to 0 dB, held within 0 to 1. For 0.01 against a zero reference that is (-40 + 160) /
  // 160 = 0.75.
  const Case cases[] = {
      {0.001f, std::nullopt, 0.0f},         // -60 dB against -60 dB
      {0.1f, std::nullopt, 40.0f / 60.0f},  // -20 dB
      {1.0f, std::nullopt, 1.0f},
      {2.0f, std::nullopt, 1.0f},  // above full scale is capped
      {0.0f, std::nullopt, 0.0f},  // silence
      {0.1f, 0.001f, 40.0f / 60.0f},
      {0.0005f, 0.001f, 0.0f},         // below the reference
      {0.01f, 0.0f, 120.0f / 160.0f},  // a zero reference counts as 1e-8 (-160 dB)
      {0.1f, std::numeric_limits<float>::infinity(), 0.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rms);
    EXPECT_NEAR(AudioProcessor::calculateRelativeEnergy(level(c.rms), c.reference), c.want, 1e-4f);
  }
}

TEST(AudioSignal, VoiceActivityInFrames) {
  std::vector<float> x(16000, 0.0f);
  const auto loud = level(0.5f, 1600);
  // The loud stretch fills samples 4,800 to 6,399, exactly the fourth of ten frames.
  std::copy(loud.begin(), loud.end(), x.begin() + 3 * 1600);
  const auto flags = AudioProcessor::calculateVoiceActivityInChunks(x, 10, 1600, 0, 0.02f);
  ASSERT_EQ(flags.size(), 10u);
  for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(flags[i], i == 3) << i;
  // With overlap, a frame also looks into the next one, and the last frame stops at the end.
  const auto overlapped = AudioProcessor::calculateVoiceActivityInChunks(x, 10, 1600, 400, 0.02f);
  ASSERT_EQ(overlapped.size(), 10u);
  // Frame 2 now runs from 3,200 to 5,200 and takes in 400 loud samples. Its RMS is 0.5 × √(400 /
  // 2,000), about 0.22, well above 0.02.
  EXPECT_TRUE(overlapped[2]);
  EXPECT_TRUE(overlapped[3]);
  EXPECT_FALSE(overlapped[9]);
  // A threshold equal to the energy is not exceeded.
  EXPECT_FALSE(AudioProcessor::calculateVoiceActivityInChunks(level(0.5f), 1, 1600, 0, 0.5f)[0]);
}

TEST(AudioSignal, VoiceDetectionLooksAtTheOlderPartOfTheRecentHistory) {
  struct Case {
    const char* name;
    std::size_t loudAt;  // index of the one loud value among 30
    float seconds;
    bool want;
  };
  // Ten history values make one second. With 3 s all 30 values are taken, index 19 is judged and
  // 25 is not; with 1.5 s indexes 15 to 29 are taken, 24 is judged and 26 is not.
  const Case cases[] = {
      {"1 s looks at the last 10, all of them", 29, 1.0f, true},
      {"1 s does not reach back to index 19", 19, 1.0f, false},
      {"3 s ignores the newest 10", 25, 3.0f, false},
      {"3 s sees index 19", 19, 3.0f, true},
      {"3 s sees index 0", 0, 3.0f, true},
      {"1.5 s takes 15, looks at their first 10", 24, 1.5f, true},
      {"1.5 s misses the newest 5", 26, 1.5f, false},
      {"no time, nothing", 29, 0.0f, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> history(30, 0.1f);
    // One value above the threshold of 0.3 is enough, and the other 29 stay below it.
    history[c.loudAt] = 0.9f;
    EXPECT_EQ(AudioProcessor::isVoiceDetected(history, c.seconds, 0.3f), c.want);
  }
  EXPECT_FALSE(AudioProcessor::isVoiceDetected(std::vector<float>(5, 0.3f), 1.0f, 0.3f)) << "strictly greater";
  // A history shorter than the time asked for is judged on what it holds.
  EXPECT_TRUE(AudioProcessor::isVoiceDetected(std::vector<float>{0.0f, 0.5f}, 10.0f, 0.3f));
}

TEST(AudioSignal, NonSilentChunksUseTheDefaultDetector) {
  std::vector<float> x(16000, 0.0f);
  const auto loud = level(0.1f, 3200);
  std::copy(loud.begin(), loud.end(), x.begin() + 4800);
  // This shorter burst starts at 15,000, inside the last frame. Averaged over 1,600 samples its
  // RMS is still about 0.079.
  std::copy(loud.begin(), loud.begin() + 1000, x.begin() + 15000);
  const auto ranges = AudioProcessor::calculateNonSilentChunks(x);
  ASSERT_EQ(ranges.size(), 2u);
  EXPECT_EQ(ranges[0], std::make_pair(4800, 8000));
  // Ranges follow frame borders, not the exact onset, so this one begins at 14,400 instead of
  // 15,000. The end is exclusive, and neighbouring active frames are joined, as in the first
  // range.
  EXPECT_EQ(ranges[1], std::make_pair(14400, 16000));
}

TEST(AudioSignal, WaveformImageIsTheSamplesBytes) {
  const std::vector<float> x = {1.0f, -2.0f};
  // The fractional width is cut to 2, and 2 × 2 pixels of four bytes make 16 bytes. The two floats
  // fill the first 8 and zeros fill the rest.
  const auto image = AudioProcessing::createWaveformImage(x, 2.9, 2.0);
  EXPECT_EQ(image.width, 2);
  EXPECT_EQ(image.height, 2);
  ASSERT_EQ(image.pixels.size(), 16u);
  EXPECT_EQ(std::memcmp(image.pixels.data(), x.data(), 8), 0);
  EXPECT_TRUE(std::all_of(image.pixels.begin() + 8, image.pixels.end(), [](std::uint8_t b) { return b == 0; }));
}

}  // namespace
}  // namespace quindle::engine
