#include "engine/Core/Audio/AudioProcessor.h"

#include "engine/Core/Common/WhisperError.h"
#include "platform/media/MediaError.h"
#include "platform/media/convert/AudioConverter.h"
#include "tests/engine/Core/Audio/LogCapture.h"
#include "tests/platform/media/MediaFixtures.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quindle::engine {
namespace {

using namespace quindle::testing::media;
using platform::media::MediaError;

TEST(AudioFileLoading, SixteenKilohertzMonoLoadsUnchanged) {
  TempFolder dir;
  const auto samples = noise(24000, 0.8f, 11);
  writeWav(dir / "a.wav", samples, {16000, 1, 32});
  const PcmBuffer buffer = AudioProcessor::loadAudioFromPath((dir / "a.wav").string());
  EXPECT_EQ(buffer.format(), (PcmFormat{16000, 1}));
  ASSERT_EQ(buffer.frameLength(), 24000u);
  EXPECT_TRUE(std::equal(buffer.frames(0).begin(), buffer.frames(0).end(), samples.begin()));
  EXPECT_EQ(AudioProcessor::loadAudioAsFloatArray((dir / "a.wav").string()), samples);
}

// 44.1 kHz stereo becomes 16 kHz mono of exactly the duration, holding the mean of the two channels.
TEST(AudioFileLoading, StereoAt44100BecomesMonoAt16000) {
  TempFolder dir;
  writeWav(dir / "s.wav", tone(60, 44100, 2, 440.0, 0.5f), {44100, 2, 32});
  for (const std::uint32_t slice : {1323000u, 1000u}) {
    SCOPED_TRACE(slice);
    const PcmBuffer buffer =
        AudioProcessor::loadAudioFromPath((dir / "s.wav").string(), std::nullopt, std::nullopt, slice);
    ASSERT_EQ(buffer.frameLength(), 960000u);
    // Left 440 Hz and right 880 Hz at 0.5 each: the mean is 0.25 of each, away from the edges.
    double worst = 0;
    for (std::size_t i = 1000; i < 959000; i += 7) {
      const double t = static_cast<double>(i) / 16000.0;
      const double want = 0.25 * std::sin(2 * M_PI * 440 * t) + 0.25 * std::sin(2 * M_PI * 880 * t);
      worst = std::max(worst, std::fabs(want - buffer.frames(0)[i]));
    }
    EXPECT_LT(worst, 0.01);
  }
  // Reading in small slices joins them without seams: the same samples as one large read.
  const auto big = AudioProcessor::loadAudioFromPath((dir / "s.wav").string(), 10.0, 20.0);
  const auto small = AudioProcessor::loadAudioFromPath((dir / "s.wav").string(), 10.0, 20.0, 4410);
  ASSERT_EQ(big.frameLength(), 160000u);
  ASSERT_EQ(small.frameLength(), 160000u);
  for (std::size_t i = 0; i < 160000; ++i) ASSERT_NEAR(big.frames(0)[i], small.frames(0)[i], 1e-6f) << i;
}

TEST(AudioFileLoading, TwentyMinutesInWindowsEqualOneRead) {
  TempFolder dir;
  const auto samples = noise(16000u * 1200u, 0.5f, 12);
  writeWav(dir / "long.wav", samples, {16000, 1, 16});
  const std::string path = (dir / "long.wav").string();
  const auto windows = AudioProcessor::loadAudioAsFloatArray(path);
  const PcmBuffer whole = AudioProcessor::loadAudioFromPath(path);
  ASSERT_EQ(windows.size(), 19200000u);
  ASSERT_EQ(whole.frameLength(), 19200000u);
  EXPECT_TRUE(std::equal(windows.begin(), windows.end(), whole.frames(0).begin()));
  auto first = AudioProcessor::loadAudioAsFloatArray(path, 0, 600);
  const auto second = AudioProcessor::loadAudioAsFloatArray(path, 600, 1200);
  first.insert(first.end(), second.begin(), second.end());
  EXPECT_EQ(first, windows);
  EXPECT_EQ(AudioProcessor::loadAudioAsFloatArray(path, 1100, 5000).size(), 1600000u)
      << "an end past the file is clamped";
}

TEST(AudioFileLoading, StartAtOrAfterTheEndGivesNothing) {
  TempFolder dir;
  writeWav(dir / "a.wav", noise(24000, 0.5f, 1), {16000, 1, 16});
  writeWav(dir / "b.wav", tone(1.5, 44100, 2), {44100, 2, 16});
  for (const char* name : {"a.wav", "b.wav"}) {
    const std::string path = (dir / name).string();
    const std::pair<double, double> ranges[] = {{10, 5}, {3, 3}, {2, 4}, {1.5, 1.5}};
    for (const auto& [start, end] : ranges) {
      SCOPED_TRACE(std::string(name) + " " + std::to_string(start) + "-" + std::to_string(end));
      EXPECT_TRUE(AudioProcessor::loadAudioAsFloatArray(path, start, end).empty());
      EXPECT_EQ(AudioProcessor::loadAudioFromPath(path, start, end).frameLength(), 0u);
    }
  }
}

TEST(AudioFileLoading, MissingFileNamesThePath) {
  const std::string path = "/nonexistent/folder/voice memo.m4a";
  const auto expectMissing = [&](auto&& load) {
    try {
      load();
      ADD_FAILURE() << "no error";
    } catch (const WhisperError& error) {
      EXPECT_EQ(error.errorCase(), WhisperError::Case::loadAudioFailed);
      EXPECT_EQ(error.message(), "Resource path does not exist " + path);
    }
  };
  expectMissing([&] { (void)AudioProcessor::loadAudioFromPath(path); });
  expectMissing([&] { (void)AudioProcessor::loadAudioAsFloatArray(path); });
  AudioProcessor processor;
  expectMissing([&] { (void)processor.loadAudioAsync(path).get(); });
}

// Every container and codec a user may drop loads to its duration at 16 kHz, at its level.
TEST(AudioFileLoading, CommonFormatsLoadToTheirDuration) {
  TempFolder dir;
  struct Case {
    const char* name;
    int rate;
    const char* arguments;
  };
  const Case cases[] = {
      {"tone.mp3", 44100, "-c:a libmp3lame -b:a 128k"},
      {"tone.m4a", 44100, "-c:a aac -b:a 128k"},
      {"tone.flac", 48000, "-c:a flac"},
      {"tone.ogg", 48000, "-c:a libopus"},
      {"vorbis.ogg", 44100, "-c:a libvorbis"},
      {"tone.wav", 8000, "-c:a pcm_u8"},
      {"tone.aiff", 22050, "-c:a pcm_s24be"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    encodeTone(dir / c.name, 3, c.rate, 2, c.arguments);
    const auto samples = AudioProcessor::loadAudioAsFloatArray((dir / c.name).string());
    EXPECT_NEAR(static_cast<double>(samples.size()), 48000.0, 40.0);
    EXPECT_NEAR(rmsOf(samples.data() + 4000, 40000), 0.25f / std::sqrt(2.0f), 0.01f);
  }
}

TEST(AudioFileLoading, AudioOfVideoFilesLoads) {
  TempFolder dir;
  struct Case {
    const char* name;
    const char* arguments;
    double tolerance;  // samples at 16 kHz; Matroska cannot mark a Vorbis track's end padding
  };
  const Case cases[] = {
      {"clip.mp4", "-c:v mpeg4 -c:a aac", 40},
      {"clip.mkv", "-c:v mpeg4 -c:a libvorbis", 700},
      {"clip.webm", "-c:v libvpx -b:v 100k -c:a libopus", 40},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(
        ffmpeg("-f lavfi -i testsrc=size=64x48:rate=10:duration=2 -f lavfi -i "
               "\"aevalsrc=0.25*sin(2*PI*300*t):s=48000:d=2\" -t 2 " +
               std::string(c.arguments) + " \"" + (dir / c.name).string() + "\""));
    const auto samples = AudioProcessor::loadAudioAsFloatArray((dir / c.name).string());
    EXPECT_NEAR(static_cast<double>(samples.size()), 32000.0, c.tolerance);
    EXPECT_NEAR(rmsOf(samples.data() + 2000, 20000), 0.25f / std::sqrt(2.0f), 0.01f);
  }
}

TEST(AudioFileLoading, BadFilesPassTheMediaErrorOn) {
  TempFolder dir;
  const auto good = wavBytes(noise(16000, 0.5f, 2), {16000, 1, 16});
  writeBytes(dir / "cut.wav", good.substr(0, good.size() / 3));
  writeBytes(dir / "note.wav", "not audio at all");
  for (const char* name : {"cut.wav", "note.wav"}) {
    SCOPED_TRACE(name);
    const std::string path = (dir / name).string();
    try {
      (void)AudioProcessor::loadAudioAsFloatArray(path);
      ADD_FAILURE() << "no error";
    } catch (const MediaError& error) {
      EXPECT_NE(std::string(error.what()).find(path), std::string::npos) << error.what();
    }
  }
}

TEST(AudioFileLoading, ManyFilesComeBackInOrderWithTheirOwnOutcome) {
  TempFolder dir;
  writeWav(dir / "one.wav", noise(1600, 0.5f, 1), {16000, 1, 16});
  writeWav(dir / "three.wav", noise(4800, 0.5f, 3), {16000, 1, 16});
  AudioProcessor processor;
  const auto results = processor.loadAudio(
      std::vector<std::string>{(dir / "one.wav").string(), (dir / "two.wav").string(), (dir / "three.wav").string()});
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(std::get<std::vector<float>>(results[0]).size(), 1600u);
  ASSERT_TRUE(std::holds_alternative<std::exception_ptr>(results[1]));
  EXPECT_THROW(std::rethrow_exception(std::get<std::exception_ptr>(results[1])), WhisperError);
  EXPECT_EQ(std::get<std::vector<float>>(results[2]).size(), 4800u);
}

TEST(AudioFileLoading, OneBufferResamplesToTheRoundedLength) {
  quindle::testing::EngineLogCapture log;
  auto buffer = PcmBuffer::make({44100, 1}, 1000);
  buffer->setFrameLength(1000);
  const auto out = AudioProcessor::resampleAudio(*buffer, 16000, 1);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->frameLength(), 363u);
  EXPECT_TRUE(log.contains("Rounding buffer frame capacity from 362.81"));
  EXPECT_TRUE(log.contains("to 363.0 to better fit new sample rate"));
  auto stereo = PcmBuffer::make({44100, 2}, 10);
  EXPECT_FALSE(AudioProcessor::resampleAudio(*stereo, 16000, 3));
  EXPECT_TRUE(log.contains("Failed to create audio converter"));
}

TEST(AudioFileLoading, ConvertingABufferToAnArrayClearsIt) {
  auto buffer = PcmBuffer::make({16000, 2}, 3000);
  for (std::size_t i = 0; i < 3000; ++i) buffer->channel(0)[i] = static_cast<float>(i);
  buffer->channel(1)[0] = 9;
  buffer->setFrameLength(2500);
  const auto array = AudioProcessor::convertBufferToArray(*buffer, 1024);
  ASSERT_EQ(array.size(), 2500u);
  EXPECT_EQ(array[2499], 2499.0f);
  EXPECT_TRUE(std::all_of(buffer->frames(0).begin(), buffer->frames(0).end(), [](float v) { return v == 0.0f; }));
  EXPECT_EQ(buffer->channel(0)[2500], 2500.0f) << "frames past the length are untouched";
  EXPECT_EQ(buffer->channel(1)[0], 9.0f) << "other channels are untouched";
}

}  // namespace
}  // namespace quindle::engine
