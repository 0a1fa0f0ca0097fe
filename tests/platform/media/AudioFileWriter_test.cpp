#include "platform/media/write/AudioFileWriter.h"

#include "platform/media/MediaError.h"
#include "platform/media/decode/AudioFile.h"
#include "tests/platform/media/MediaFixtures.h"

#include <gtest/gtest.h>

namespace quindle::platform::media {
namespace {

using namespace quindle::testing::media;

TEST(AudioFileWriter, WavAndCafReadBackExactly) {
  TempFolder dir;
  auto buffer = PcmBuffer::make({22050, 2}, 5000);
  const auto left = noise(5000, 1.0f, 4);
  const auto right = noise(5000, 0.1f, 5);
  std::copy(left.begin(), left.end(), buffer->channel(0).begin());
  std::copy(right.begin(), right.end(), buffer->channel(1).begin());
  buffer->setFrameLength(4321);
  for (const char* name : {"out.wav", "out.CAF"}) {
    SCOPED_TRACE(name);
    writeAudioFile(dir / name, *buffer);
    AudioFile file = AudioFile::open(dir / name);
    ASSERT_EQ(file.fileFormat(), (PcmFormat{22050, 2}));
    auto back = PcmBuffer::make(file.fileFormat(), 6000);
    ASSERT_EQ(file.read(*back, 6000), 4321u);
    EXPECT_TRUE(std::equal(back->frames(0).begin(), back->frames(0).end(), left.begin()));
    EXPECT_TRUE(std::equal(back->frames(1).begin(), back->frames(1).end(), right.begin()));
  }
}

TEST(AudioFileWriter, RefusesWhatItCannotWriteAndKeepsTheOldFile) {
  TempFolder dir;
  auto buffer = PcmBuffer::make({16000, 1}, 10);
  buffer->setFrameLength(10);
  EXPECT_THROW(writeAudioFile(dir / "out.mp3", *buffer), MediaError);
  auto odd = PcmBuffer::make({16000.5, 1}, 10);
  writeBytes(dir / "keep.wav", "old");
  EXPECT_THROW(writeAudioFile(dir / "keep.wav", *odd), MediaError);
  EXPECT_EQ(readBytes(dir / "keep.wav"), "old");
  EXPECT_ANY_THROW(writeAudioFile(dir / "no" / "such" / "folder.wav", *buffer));
}

}  // namespace
}  // namespace quindle::platform::media
