#include "engine/Core/Audio/AudioBufferUtilities.h"

#include "platform/media/decode/AudioFile.h"
#include "tests/engine/Core/Audio/LogCapture.h"
#include "tests/platform/media/MediaFixtures.h"

#include <gtest/gtest.h>

namespace quindle::engine {
namespace {

PcmBuffer filled(PcmFormat format, std::uint32_t capacity, std::uint32_t length, float base) {
  auto b = PcmBuffer::make(format, capacity);
  for (std::uint32_t ch = 0; ch < format.channelCount; ++ch) {
    for (std::uint32_t i = 0; i < length; ++i) b->channel(ch)[i] = base + static_cast<float>(ch * 1000 + i);
  }
  b->setFrameLength(length);
  return std::move(*b);
}

TEST(AudioBufferUtilities, AppendsEveryChannelAtTheEnd) {
  PcmBuffer destination = filled({16000, 2}, 10, 3, 0);
  const PcmBuffer source = filled({16000, 2}, 8, 8, 100);
  ASSERT_TRUE(appendContents(destination, source, 2, 4));
  EXPECT_EQ(destination.frameLength(), 7u);
  EXPECT_EQ(destination.frames(0)[3], 102.0f);
  EXPECT_EQ(destination.frames(0)[6], 105.0f);
  EXPECT_EQ(destination.frames(1)[3], 1102.0f);
}

TEST(AudioBufferUtilities, AppendsOnlyWhatFits) {
  quindle::testing::EngineLogCapture log;
  PcmBuffer destination = filled({16000, 1}, 100, 40, 0);
  const PcmBuffer source = filled({16000, 1}, 100, 100, 500);
  ASSERT_TRUE(appendContents(destination, source));
  EXPECT_EQ(destination.frameLength(), 100u);
  EXPECT_EQ(destination.frames(0)[99], 559.0f);
  EXPECT_TRUE(log.contains("Insufficient space in buffer, reducing frame count to fit"));
}

TEST(AudioBufferUtilities, RefusesOtherFormatsAndShortSources) {
  quindle::testing::EngineLogCapture log;
  PcmBuffer destination = filled({16000, 1}, 100, 5, 0);
  EXPECT_FALSE(appendContents(destination, filled({44100, 1}, 10, 10, 0)));
  EXPECT_FALSE(appendContents(destination, filled({16000, 2}, 10, 10, 0)));
  EXPECT_TRUE(log.contains("Format mismatch"));
  EXPECT_FALSE(appendContents(destination, filled({16000, 1}, 10, 10, 0), 5, 6));
  EXPECT_TRUE(log.contains("Insufficient audio in buffer"));
  EXPECT_EQ(destination.frameLength(), 5u);
}

TEST(AudioBufferUtilities, SaveBufferCreatesTheFolders) {
  quindle::testing::media::TempFolder dir;
  const PcmBuffer buffer = filled({16000, 1}, 50, 50, 0.0f);
  const auto url = dir / "a" / "b" / "kept.caf";
  saveBuffer(buffer, url);
  auto file = platform::media::AudioFile::open(url);
  auto back = PcmBuffer::make(file.fileFormat(), 50);
  ASSERT_EQ(file.read(*back, 50), 50u);
  EXPECT_TRUE(std::equal(back->frames(0).begin(), back->frames(0).end(), buffer.frames(0).begin()));
  // A file standing where a folder must go is reported, not ignored.
  quindle::testing::media::writeBytes(dir / "blocker", "x");
  EXPECT_ANY_THROW(saveBuffer(buffer, dir / "blocker" / "kept.wav"));
}

}  // namespace
}  // namespace quindle::engine
