/*
 * Writes audio files and reads them back through AudioFile, so writer and reader are checked as a
 * pair. One path takes a PcmBuffer and keeps its floats exactly, the other takes interleaved
 * samples and stores 16-bit codes. Both choose the container from the file extension, and a
 * refused call must leave an existing file as it was.
 */
#include "platform/media/write/AudioFileWriter.h"

#include "platform/media/MediaError.h"
#include "platform/media/decode/AudioFile.h"
#include "platform/media/write/Pcm16Stream.h"
#include "tests/platform/media/MediaFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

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
  // Fewer frames than the 5000 allocated: only the 4321 valid ones may reach the file.
  buffer->setFrameLength(4321);
  // The upper-case name shows that the extension's case does not matter.
  for (const char* name : {"out.wav", "out.CAF"}) {
    SCOPED_TRACE(name);
    writeAudioFile(dir / name, *buffer);
    AudioFile file = AudioFile::open(dir / name);
    ASSERT_EQ(file.fileFormat(), (PcmFormat{22050, 2}));
    // Room for more than was written, so a file holding the whole allocation would show up as a
    // larger count.
    auto back = PcmBuffer::make(file.fileFormat(), 6000);
    ASSERT_EQ(file.read(*back, 6000), 4321u);
    EXPECT_TRUE(std::equal(back->frames(0).begin(), back->frames(0).end(), left.begin()));
    EXPECT_TRUE(std::equal(back->frames(1).begin(), back->frames(1).end(), right.begin()));
  }
}

TEST(AudioFileWriter, Pcm16FilesHoldTheStreamsCodesAndRefuseTheSameAsFloatFiles) {
  TempFolder dir;
  // Interleaved stereo, a part frame at the end, values beyond the ends and NaN.
  const std::vector<float> samples = {0.5f, -0.25f, 1.5f, -2.0f, std::nanf(""), 0.000015f, 0.75f};
  writePcm16AudioFile(dir / "out.caf", samples, 16000, 2);
  AudioFile file = AudioFile::open(dir / "out.caf");
  ASSERT_EQ(file.fileFormat(), (PcmFormat{16000, 2}));
  auto back = PcmBuffer::make(file.fileFormat(), 8);
  // Seven samples in two channels make three whole frames; the lone 0.75 is dropped.
  ASSERT_EQ(file.read(*back, 8), 3u);
  for (std::size_t frame = 0; frame < 3; ++frame) {
    for (std::uint32_t ch = 0; ch < 2; ++ch) {
      // The expected code comes from pcm16FromFloat itself, so the file must treat NaN and values
      // beyond the ends just as the stream does. Code / 32768 is exact in a float, hence the plain
      // equality.
      EXPECT_EQ(back->frames(ch)[frame], static_cast<float>(pcm16FromFloat(samples[frame * 2 + ch])) / 32768.0f)
          << frame << "/" << ch;
    }
  }
  // Old content makes a write that truncates first and checks later visible.
  writeBytes(dir / "keep.caf", "old");
  EXPECT_THROW(writePcm16AudioFile(dir / "keep.mp3", samples, 16000, 1), MediaError);
  EXPECT_THROW(writePcm16AudioFile(dir / "keep.caf", samples, 0, 1), MediaError);
  EXPECT_EQ(readBytes(dir / "keep.caf"), "old");
  // The type of error for a missing folder is left open; only bad formats are pinned to
  // MediaError.
  EXPECT_ANY_THROW(writePcm16AudioFile(dir / "no" / "folder.caf", samples, 16000, 1));
}

TEST(AudioFileWriter, RefusesWhatItCannotWriteAndKeepsTheOldFile) {
  TempFolder dir;
  auto buffer = PcmBuffer::make({16000, 1}, 10);
  buffer->setFrameLength(10);
  EXPECT_THROW(writeAudioFile(dir / "out.mp3", *buffer), MediaError);
  // A fractional rate is valid in a PcmBuffer but is refused by the writer.
  auto odd = PcmBuffer::make({16000.5, 1}, 10);
  writeBytes(dir / "keep.wav", "old");
  EXPECT_THROW(writeAudioFile(dir / "keep.wav", *odd), MediaError);
  EXPECT_EQ(readBytes(dir / "keep.wav"), "old");
  EXPECT_ANY_THROW(writeAudioFile(dir / "no" / "such" / "folder.wav", *buffer));
}

}  // namespace
}  // namespace quindle::platform::media
