/*
 * Reads audio through AudioFile from files that the fixtures write directly or encode with ffmpeg.
 * A file carries a frame position: read fills a PcmBuffer from there, moves on, and returns the
 * frames delivered, 0 at the end. readAll drains a file with such calls, and readRange sets the
 * position first. The tests cover exact sample values, seeking in several codecs, the audio track
 * of a video, and errors that name the file and the fault.
 */
#include "platform/media/decode/AudioFile.h"

#include "platform/media/MediaError.h"
#include "tests/platform/media/MediaFixtures.h"

#include <gtest/gtest.h>

#include <vector>

namespace quindle::platform::media {
namespace {

using namespace quindle::testing::media;

// Every frame of the file, channel 0 only, read in small uneven pieces.
std::vector<float> readAll(AudioFile& file, std::uint32_t piece = 777) {
  auto buffer = PcmBuffer::make(file.fileFormat(), piece);
  std::vector<float> out;
  // The buffer is reused, so its frames are copied out before the next read overwrites them.
  while (file.read(*buffer, piece) > 0) {
    // frameLength is what this read delivered, often less than `piece` at the end; copying the
    // whole channel would add stale frames.
    out.insert(out.end(), buffer->channel(0).begin(), buffer->channel(0).begin() + buffer->frameLength());
  }
  return out;
}

// Returns channel 0 of up to `count` frames starting at `from`, and leaves the file positioned
// behind them. The result is shorter when the file ends first, and empty when `from` is past the
// end.
std::vector<float> readRange(AudioFile& file, std::int64_t from, std::uint32_t count) {
  file.setFramePosition(from);
  auto buffer = PcmBuffer::make(file.fileFormat(), count);
  const std::uint32_t got = file.read(*buffer, count);
  return {buffer->channel(0).begin(), buffer->channel(0).begin() + got};
}

// Float samples need no conversion, so plain equality is right. 24000 frames in pieces of 777 also
// end in a part piece, of 690.
TEST(AudioFile, FloatWavReadsBitIdentical) {
  TempFolder dir;
  const auto samples = noise(24000, 0.9f, 7);
  writeWav(dir / "a.wav", samples, {16000, 1, 32});
  AudioFile file = AudioFile::open(dir / "a.wav");
  EXPECT_EQ(file.fileFormat(), (PcmFormat{16000, 1}));
  EXPECT_TRUE(file.lengthIsExact());
  EXPECT_EQ(file.length(), 24000);
  EXPECT_EQ(readAll(file), samples);
}

// The divisor is 32768: -1.0 is code -32768, while the highest code, 32767, stays just below 1.0.
// All inputs are multiples of 1/32768 and so survive exactly.
TEST(AudioFile, SixteenBitSamplesScaleByFullScale) {
  TempFolder dir;
  writeWav(dir / "a.wav", {0.0f, 0.5f, -1.0f, 32767.0f / 32768.0f, -0.25f}, {16000, 1, 16});
  AudioFile file = AudioFile::open(dir / "a.wav");
  EXPECT_EQ(readAll(file), (std::vector<float>{0.0f, 0.5f, -1.0f, 32767.0f / 32768.0f, -0.25f}));
}

TEST(AudioFile, StereoKeepsChannelsApart) {
  TempFolder dir;
  writeWav(dir / "s.wav", {0.5f, -0.5f, 0.25f, -0.25f}, {44100, 2, 32});
  AudioFile file = AudioFile::open(dir / "s.wav");
  ASSERT_EQ(file.fileFormat(), (PcmFormat{44100, 2}));
  auto buffer = PcmBuffer::make(file.fileFormat(), 4);
  // Four interleaved samples are two frames; asking for four shows that a short read reports its
  // true count.
  ASSERT_EQ(file.read(*buffer, 4), 2u);
  EXPECT_EQ(buffer->frames(0)[0], 0.5f);
  EXPECT_EQ(buffer->frames(0)[1], 0.25f);
  EXPECT_EQ(buffer->frames(1)[0], -0.5f);
  EXPECT_EQ(buffer->frames(1)[1], -0.25f);
}

// A ranged read must yield exactly the samples the whole read has at those positions, whether the
// container seeks by timestamp (WAV, FLAC) or has to decode from the start (MP3, AAC, Opus, Vorbis).
TEST(AudioFile, RangedReadsMatchTheWholeReadForEveryCodec) {
  TempFolder dir;
  // Noise never repeats, so a seek that lands even one frame off cannot match by chance, as it
  // could with a tone.
  const auto source = noise(44100 * 6, 0.4f, 3);
  writeWav(dir / "src.wav", source, {44100, 1, 16});
  struct Case {
    const char* name;
    const char* arguments;
  };
  const Case cases[] = {
      {"pcm.wav", "-c:a pcm_s16le"},    {"flac.flac", "-c:a flac"},   {"mp3.mp3", "-c:a libmp3lame -b:a 128k"},
      {"aac.m4a", "-c:a aac -b:a 96k"}, {"opus.ogg", "-c:a libopus"}, {"vorbis.ogg", "-c:a libvorbis"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir / c.name;
    ASSERT_TRUE(ffmpeg("-i \"" + (dir / "src.wav").string() + "\" " + c.arguments + " \"" + path.string() + "\""));
    AudioFile whole = AudioFile::open(path);
    // The reference is the decoded file, not the source: lossy codecs change the samples, and Opus
    // also changes the rate.
    const auto all = readAll(whole);
    // Stops here if decoding ended far too early; six seconds at 44.1 kHz are 264600 frames.
    ASSERT_GT(all.size(), 100000u);
    // One object serves all the ranges, so decoder state left over from an earlier seek would
    // spoil a later one.
    AudioFile ranged = AudioFile::open(path);
    // Forward far, backward, forward near, and to the very end.
    const std::pair<std::int64_t, std::uint32_t> ranges[] = {
        {100000, 5000}, {12345, 4000}, {20000, 999}, {static_cast<std::int64_t>(all.size()) - 300, 300}};
    for (const auto& [from, count] : ranges) {
      SCOPED_TRACE(from);
      const auto got = readRange(ranged, from, count);
      ASSERT_EQ(got.size(), count);
      EXPECT_TRUE(std::equal(got.begin(), got.end(), all.begin() + from));
      // The position counts frames delivered to the caller, not frames decoded: after 999 frames
      // from 20000 it is 20999.
      EXPECT_EQ(ranged.framePosition(), from + count);
    }
  }
}

// Seeking beyond the end is no error; the read that follows just delivers 0 frames.
TEST(AudioFile, PositionPastTheEndReadsNothing) {
  TempFolder dir;
  writeWav(dir / "a.wav", noise(1000, 0.5f, 1), {16000, 1, 16});
  AudioFile file = AudioFile::open(dir / "a.wav");
  EXPECT_TRUE(readRange(file, 5000, 10).empty());
}

// The file also holds a video stream, so the reader has to pick out the audio stream.
TEST(AudioFile, VideoAudioTrackIsFound) {
  TempFolder dir;
  const auto path = dir / "clip.mp4";
  ASSERT_TRUE(
      ffmpeg("-f lavfi -i testsrc=size=64x48:rate=10:duration=2 -f lavfi -i "
             "\"sine=frequency=300:sample_rate=48000:duration=2\" "
             "-c:v mpeg4 -c:a aac -shortest \"" +
             path.string() + "\""));
  AudioFile file = AudioFile::open(path);
  EXPECT_EQ(file.fileFormat().sampleRate, 48000);
  const auto all = readAll(file);
  // 2 s at 48 kHz are 96000 frames; the codec works in blocks of 1024, so the length may be off by
  // up to two of them.
  EXPECT_NEAR(static_cast<double>(all.size()), 96000.0, 2048.0);
}

// Bad input ends in an error that names the file and says what is wrong; nothing crashes or hangs.
TEST(AudioFile, BadInputGivesAnErrorNamingTheFileAndTheFault) {
  TempFolder dir;
  const auto good = wavBytes(noise(16000, 0.5f, 2), {16000, 1, 16});
  writeBytes(dir / "empty.wav", "");
  writeBytes(dir / "text.wav", "This is a shopping list, not a sound.\nMilk\nBread\n");
  // The header survives and still announces all the samples, but half of the bytes are gone.
  writeBytes(dir / "truncated.wav", good.substr(0, good.size() / 2));
  writeWav(dir / "rate0.wav", noise(1600, 0.5f, 2), {0, 1, 16});
  writeWav(dir / "rate1e9.wav", noise(1600, 0.5f, 2), {1000000000u, 1, 16});
  // A video with no audio stream: the container opens well, so the fault must be told apart from
  // an unreadable file.
  ASSERT_TRUE(
      ffmpeg("-f lavfi -i testsrc=size=64x48:rate=10:duration=1 -c:v mpeg4 \"" + (dir / "silent.mp4").string() + "\""));
  struct Case {
    const char* name;
    const char* fault;  // a phrase the message must hold
  };
  // "ample rate" leaves out the first letter so that it matches with either capitalisation.
  // missing.wav is never written.
  const Case cases[] = {
      {"empty.wav", "cannot be read as audio or video"},
      {"text.wav", "cannot be read as audio or video"},
      {"truncated.wav", "truncated"},
      {"rate0.wav", "ample rate"},
      {"rate1e9.wav", "1000000000 Hz"},
      {"silent.mp4", "has no audio track"},
      {"missing.wav", "No such file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir / c.name;
    // Opening and reading share the try because a fault may show only once the samples are
    // decoded, as a cut-off file can.
    try {
      AudioFile file = AudioFile::open(path);
      readAll(file);
      // Reached only if nothing was thrown. This marks the test as failed but lets the remaining
      // cases run.
      ADD_FAILURE() << "no error";
    } catch (const MediaError& error) {
      const std::string message = error.what();
      EXPECT_NE(message.find(path.string()), std::string::npos) << message;
      EXPECT_NE(message.find(c.fault), std::string::npos) << message;
    }
  }
}

// Garbage inside an MP3 is reported with the file and the place, rather than skipped silently.
TEST(AudioFile, GarbageInsideAnMp3IsAnError) {
  TempFolder dir;
  encodeTone(dir / "clean.mp3", 10, 44100, 1, "-c:a libmp3lame -b:a 64k");
  std::string bytes = readBytes(dir / "clean.mp3");
  std::string garbage(20000, '\0');
  // A fixed seed gives the same garbage on every run, so a failure can be repeated.
  std::mt19937 rng(9);
  for (auto& ch : garbage) ch = static_cast<char>(rng());
  // Replaces bytes rather than inserting them, with intact audio on both sides. At 64 kbit/s,
  // 20000 bytes are 2.5 s, far more than one damaged frame.
  bytes.replace(bytes.size() / 2, garbage.size(), garbage);
  writeBytes(dir / "garbage.mp3", bytes);
  const auto path = dir / "garbage.mp3";
  try {
    AudioFile file = AudioFile::open(path);
    readAll(file);
    ADD_FAILURE() << "no error";
  } catch (const MediaError& error) {
    const std::string message = error.what();
    EXPECT_NE(message.find(path.string()), std::string::npos) << message;
    // Only the wording before the place is checked, since the exact spot reported depends on how
    // the decoder stumbles over the garbage.
    EXPECT_NE(message.find("undecodable audio near"), std::string::npos) << message;
  }
}

}  // namespace
}  // namespace quindle::platform::media
