/*
 * Checks sound file reading against CAF files written moments earlier by the float stream, so
 * expected samples follow from a formula. One test reads a file in pieces until a read returns
 * zero, then offers buffers that do not fit. The other opens damaged, foreign and missing files
 * and expects a MediaError that names the path.
 */
#include "platform/media/read/SoundFileReader.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/media/MediaError.h"
#include "platform/media/write/FloatAudioStream.h"
#include "tests/platform/media/MediaFixtures.h"

namespace quindle::platform::media {
namespace {

using quindle::testing::media::TempFolder;

// A CAF file of `frames` frames of three channels, channel c of frame f holding c + f / 10000.
std::filesystem::path writeThreeChannels(const TempFolder& dir, const std::string& name, std::uint32_t frames) {
  const PcmFormat format{16000, 3};
  auto buffer = PcmBuffer::make(format, frames);
  for (std::uint32_t c = 0; c < 3; ++c) {
    for (std::uint32_t f = 0; f < frames; ++f) buffer->channel(c)[f] = static_cast<float>(c) + f / 10000.0f;
  }
  buffer->setFrameLength(frames);
  auto stream = FloatAudioStream::create(dir / name, format);
  stream->append(*buffer);
  stream->finish();
  return dir / name;
}

TEST(SoundFileReader, ReadsChannelsApartInPiecesToTheEnd) {
  TempFolder dir;
  auto reader = SoundFileReader::open(writeThreeChannels(dir, "three.caf", 2500));
  EXPECT_EQ(reader.format(), (PcmFormat{16000, 3}));
  EXPECT_EQ(reader.length(), 2500);
  auto buffer = PcmBuffer::make(reader.format(), 1000);
  std::vector<std::uint32_t> got;
  float last = 0;
  while (const std::uint32_t n = reader.read(*buffer, 1000)) {
    got.push_back(n);
    last = buffer->frames(2)[n - 1];
  }
  EXPECT_EQ(got, (std::vector<std::uint32_t>{1000, 1000, 500}));
  EXPECT_EQ(reader.position(), 2500);
  // The last piece has 500 frames, so frame 2499 sits at index 499 of the buffer, where channel 2
  // holds 2 + 0.2499.
  EXPECT_FLOAT_EQ(last, 2 + 2499 / 10000.0f);
  EXPECT_EQ(buffer->frameLength(), 0u) << "a read at the end gives nothing";

  auto small = PcmBuffer::make(reader.format(), 10);
  // The reader is already at its end, so an unfit buffer is refused even with nothing left to
  // read.
  EXPECT_THROW(reader.read(*small, 11), MediaError);
  auto mono = PcmBuffer::make(PcmFormat{16000, 1}, 10);
  EXPECT_THROW(reader.read(*mono, 10), MediaError);
}

// A recording cut off by a crash (inside its header or its samples), or not a sound file at all, is
// refused with the file's name.
TEST(SoundFileReader, CutOffAndForeignFiles) {
  TempFolder dir;
  const auto whole = writeThreeChannels(dir, "whole.caf", 4000);
  const auto bytes = std::filesystem::file_size(whole);
  const auto cutAt = [&](std::uintmax_t size, const std::string& name) {
    std::filesystem::copy_file(whole, dir / name);
    std::filesystem::resize_file(dir / name, size);
    return dir / name;
  };
  std::filesystem::create_directory(dir / "folder.caf");
  { std::ofstream(dir / "text.caf") << "not a sound file"; }
  // The cut at 20 leaves the 8-byte CAF file header and the 12-byte header of the first chunk,
  // without that chunk's content. Three float channels take 12 bytes a frame, so the second cut
  // drops 1000 frames and 5 bytes more, ending inside a frame.
  for (const auto& path : {cutAt(20, "header.caf"), cutAt(bytes - 12 * 1000 - 5, "samples.caf"), dir / "text.caf",
                           dir / "missing.caf", dir / "folder.caf"}) {
    SCOPED_TRACE(path.filename().string());
    try {
      (void)SoundFileReader::open(path);
      ADD_FAILURE() << "opened";
    } catch (const MediaError& error) {
      EXPECT_NE(std::string(error.what()).find(path.string()), std::string::npos) << error.what();
    }
  }
}

}  // namespace
}  // namespace quindle::platform::media
