// The capture bookkeeping, fed by hand: samples, energy records, the progress line, purging.
#include "engine/Core/Audio/AudioProcessor.h"

#include "tests/engine/Core/Audio/LogCapture.h"

#include <gtest/gtest.h>

namespace quindle::engine {
namespace {

// Alternating the sign keeps the magnitude constant, so RMS, largest and smallest magnitude all
// equal `rms`. That is why one value can stand for avg, max and min in the checks below.
std::vector<float> level(float rms, std::size_t n = 1600) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = i % 2 == 0 ? rms : -rms;
  return v;
}

TEST(AudioProcessorCapture, RelativeEnergyIsAgainstTheQuietestOfTheLastTwenty) {
  AudioProcessor processor;
  processor.processBuffer(level(0.5f));
  processor.processBuffer(level(0.001f));
  processor.processBuffer(level(0.1f));
  processor.processBuffer(level(0.0005f));
  auto rel = processor.relativeEnergy();
  ASSERT_EQ(rel.size(), 4u);
  EXPECT_EQ(rel[0], 0.0f) << "the first buffer has no reference";
  // The quietest earlier buffer is 0.001 (-60 dB) and this one is 0.1 (-20 dB), so it lies 40 dB
  // up a 60 dB range.
  EXPECT_NEAR(rel[2], 40.0f / 60.0f, 1e-4f);
  // 0.0005 is quieter than the reference of 0.001, so the result is held at 0 instead of going
  // negative.
  EXPECT_EQ(rel[3], 0.0f);
  const auto energy = processor.audioEnergy();
  EXPECT_FLOAT_EQ(energy[2].avg, 0.1f);
  EXPECT_FLOAT_EQ(energy[2].max, 0.1f);
  EXPECT_FLOAT_EQ(energy[2].min, 0.1f);
  // Twenty louder buffers push the quiet ones out of the reference window.
  for (int i = 0; i < 20; ++i) processor.processBuffer(level(0.1f));
  // The last twenty records are now all 0.1, so the reference equals this buffer's own level and
  // the relative energy falls to 0.
  processor.processBuffer(level(0.1f));
  EXPECT_NEAR(processor.relativeEnergy().back(), 0.0f, 1e-5f);
  EXPECT_EQ(processor.audioSamples().size(), 25u * 1600u);
}

TEST(AudioProcessorCapture, ProgressLineOnlyWhereABufferEndsOnTheMark) {
  quindle::testing::EngineLogCapture log;
  AudioProcessor processor;
  const auto countLines = [&] {
    const auto lines = log.lines();
    return std::count_if(lines.begin(), lines.end(),
                         [](const std::string& l) { return l.starts_with("Current audio size: "); });
  };
  // 19 × 1,600 is 30,400 samples; the twentieth buffer ends exactly on 32,000.
  for (int i = 0; i < 19; ++i) processor.processBuffer(level(0.1f));
  EXPECT_EQ(countLines(), 0);
  processor.processBuffer(level(0.1f));
  EXPECT_EQ(countLines(), 1);
  EXPECT_TRUE(log.contains(
      "Current audio size: 32000 samples, most recent buffer: 1600 samples, most recent energy: (0.0, 0.1"));
  // The odd size shifts every later total: 33,000 plus twenty buffers gives 65,000, stepping from
  // 63,400 to 65,000.
  processor.processBuffer(level(0.1f, 1000));
  for (int i = 0; i < 20; ++i) processor.processBuffer(level(0.1f));
  EXPECT_EQ(countLines(), 1) << "64,000 is passed by, never ended on";
  processor.setRelativeEnergyWindow(1);
  processor.processBuffer(level(0.1f, 600));
  EXPECT_EQ(countLines(), 2) << "65,000 + 600 = 65,600 = 41 × 1,600";
}

TEST(AudioProcessorCapture, PurgeKeepsTheNewestSamplesOnly) {
  AudioProcessor processor;
  std::vector<float> ramp(40000);
  // Each value equals its index, so the first one kept shows how many were dropped: 40,000 -
  // 16,000 = 24,000.
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i);
  processor.processBuffer(ramp);
  // A limit above the current size leaves the samples alone.
  processor.purgeAudioSamples(50000);
  EXPECT_EQ(processor.audioSamples().size(), 40000u);
  processor.purgeAudioSamples(16000);
  const auto kept = processor.audioSamples();
  ASSERT_EQ(kept.size(), 16000u);
  EXPECT_EQ(kept.front(), 24000.0f);
  EXPECT_EQ(kept.back(), 39999.0f);
  EXPECT_EQ(processor.relativeEnergy().size(), 1u) << "energy records are not purged";
}

}  // namespace
}  // namespace quindle::engine
