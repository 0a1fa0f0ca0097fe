// The meeting recorder without a sound server: the mix of its recordings and the conversion of blocks.
// The recording itself is tested against real servers in MeetingRecorder_audio_test.cpp.
#include "app/audio/MeetingRecorder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/media/convert/AudioConverter.h"
#include "platform/media/read/SoundFileReader.h"
#include "platform/media/write/FloatAudioStream.h"
#include "tests/app/DictationFakes.h"
#include "tests/support/TempFolder.h"

namespace quindle::app {
namespace {

using platform::media::AudioConverter;
using platform::media::FloatAudioStream;
using platform::media::PcmBuffer;
using platform::media::PcmFormat;
using platform::media::SoundFileReader;

// A mono recording of `frames` frames at `rate` whose frame i holds sample(i).
std::filesystem::path record(const std::filesystem::path& path, std::int64_t frames,
                             const std::function<float(std::int64_t)>& sample, double rate = 16000) {
  // The stream is always mono, so one float is one frame; only the rate varies, which lets a test
  // write a recording that the mix must refuse.
  auto stream = FloatAudioStream::create(path, PcmFormat{rate, 1});
  std::vector<float> piece;
  // Samples are made and appended in pieces of at most 100000 frames, so 160000 frames go out as
  // 100000 and 60000. With 0 frames the loop never runs and the file is only created and finished,
  // which gives the valid but empty recording that EmptyRecordingsGiveAnEmptyMix needs.
  for (std::int64_t pos = 0; pos < frames; pos += 100000) {
    piece.clear();
    for (std::int64_t i = pos; i < std::min(frames, pos + 100000); ++i) piece.push_back(sample(i));
    stream->append(piece);
  }
  stream->finish();
  return path;
}

// Reads a whole recording back into memory and checks on the way that it has the recorder's own
// format. The check is an EXPECT because an ASSERT returns without a value, which a function
// returning a vector does not allow.
std::vector<float> samplesOf(const std::filesystem::path& path) {
  auto reader = SoundFileReader::open(path);
  EXPECT_EQ(reader.format(), MeetingRecorder::format);
  std::vector<float> all;
  auto buffer = PcmBuffer::make(reader.format(), 65536);
  // A read of 0 frames ends the loop. The size checks in the tests need frames(0) to span just the
  // frames of the last read: 400000 frames arrive as six full buffers of 65536 and one of 6784.
  while (const std::uint32_t n = reader.read(*buffer, 65536)) {
    const auto got = buffer->frames(0);
    all.insert(all.end(), got.begin(), got.end());
  }
  return all;
}

// Gives each test a temporary folder and a log that collects lines. The order of the members
// matters: output is built from dir, and log writes into logs through this, so dir and logs have
// to be declared first.
class MeetingMix : public ::testing::Test {
 protected:
  testing::TempFolder dir{"meeting_mix"};
  fakes::LogLines logs;
  MeetingRecorder::LogLine log = [this](std::string_view line) { logs.add(line); };
  std::filesystem::path output = dir / "meeting.caf";
};

// 10 s and 25 s: as long as the longer one, the sum shaped by tanh while both play, the longer one alone
// (still through tanh) after the shorter one ends.
TEST_F(MeetingMix, LastsAsLongAsTheLongestInput) {
  const auto a = record(dir / "mikrofon.caf", 160000, [](std::int64_t i) { return 0.3f * std::sin(0.01f * i); });
  const auto b = record(dir / "systemton.caf", 400000, [](std::int64_t i) { return 0.5f * std::cos(0.003f * i); });
  MeetingRecorder::mix({a, b}, output, log);
  const std::vector<float> mixed = samplesOf(output);
  ASSERT_EQ(mixed.size(), 400000u);
  // The probes sit on both sides of the end of the shorter input: 159999 is the last frame with
  // two inputs, 160000 the first with one. 0 and 399999 are the ends of the mix.
  for (const std::int64_t i : {0, 1, 99999, 159999, 160000, 250001, 399999}) {
    SCOPED_TRACE(i);
    const float both = (i < 160000 ? 0.3f * std::sin(0.01f * i) : 0.0f) + 0.5f * std::cos(0.003f * i);
    EXPECT_FLOAT_EQ(mixed[static_cast<std::size_t>(i)], std::tanh(both));
  }
  // No partial file may stay beside the output once the mix has succeeded.
  EXPECT_FALSE(std::filesystem::exists(dir / ".meeting.caf.part"));
}

// The two inputs add up to 1.8, beyond full scale. Clipping would give 1.0, while tanh(1.8) is
// about 0.947, so the result tells the two apart.
TEST_F(MeetingMix, LoudInputsAreShapedNotClipped) {
  const auto a = record(dir / "a.caf", 1600, [](std::int64_t) { return 0.9f; });
  const auto b = record(dir / "b.caf", 1600, [](std::int64_t) { return 0.9f; });
  MeetingRecorder::mix({a, b}, output, log);
  // ASSERT stops at the first wrong sample instead of reporting up to 1600 of them.
  for (const float s : samplesOf(output)) ASSERT_FLOAT_EQ(s, std::tanh(1.8f));
  EXPECT_NEAR(std::tanh(1.8f), 0.947f, 0.0005f);

  // A single input passes through tanh as well.
  MeetingRecorder::mix({a}, dir / "single.caf", log);
  for (const float s : samplesOf(dir / "single.caf")) ASSERT_FLOAT_EQ(s, std::tanh(0.9f));
}

// 150 s are mixed and written in chunks of at most 60 s, and the chunks join without a seam.
TEST_F(MeetingMix, LongMeetingsGoInSixtySecondChunks) {
  // A chunk is 60 s × 16000 = 960000 frames. 150 s are 2400000 frames, so two full chunks and a
  // rest of 480000; an exact multiple gets no empty chunk at the end, and 0 frames give no chunk
  // at all.
  EXPECT_EQ(MeetingRecorder::mixChunks(2400000), (std::vector<std::int64_t>{960000, 960000, 480000}));
  EXPECT_EQ(MeetingRecorder::mixChunks(960000), (std::vector<std::int64_t>{960000}));
  EXPECT_EQ(MeetingRecorder::mixChunks(1), (std::vector<std::int64_t>{1}));
  EXPECT_TRUE(MeetingRecorder::mixChunks(0).empty());

  // Neighbouring frames differ by 1/4000, and by almost 0.25 where the ramp starts again, so a
  // frame lost or doubled at a seam shows as a wrong value.
  const auto ramp = [](std::int64_t i) { return static_cast<float>(i % 1000) / 4000.0f; };
  const auto a = record(dir / "a.caf", 2400000, ramp);
  const auto b = record(dir / "b.caf", 1000000, [](std::int64_t) { return 0.25f; });
  MeetingRecorder::mix({a, b}, output, log);
  const std::vector<float> mixed = samplesOf(output);
  ASSERT_EQ(mixed.size(), 2400000u);
  // The probes surround the seams at 960000 and 1920000 and the end of b at 1000000, which falls
  // inside the second chunk: an input must be able to run out in the middle of a chunk.
  for (const std::int64_t i : {959999, 960000, 960001, 999999, 1000000, 1919999, 1920000, 2399999}) {
    SCOPED_TRACE(i);
    EXPECT_FLOAT_EQ(mixed[static_cast<std::size_t>(i)], std::tanh(ramp(i) + (i < 1000000 ? 0.25f : 0.0f)));
  }
}

// An empty list and a list of files that do not exist must end in the same error.
TEST_F(MeetingMix, NothingToMixIsCodeThreeAndLeavesNoFile) {
  for (const auto& inputs : {std::vector<std::filesystem::path>{},
                             std::vector<std::filesystem::path>{dir / "mikrofon.caf", dir / "systemton.caf"}}) {
    try {
      MeetingRecorder::mix(inputs, output, log);
      // Reached only if mix returns normally; without it a missing exception would pass unnoticed.
      ADD_FAILURE() << "mixed";
    } catch (const MeetingError& error) {
      EXPECT_EQ(error.code(), 3);
      EXPECT_EQ(MeetingError::domain, "Meeting");
      EXPECT_STREQ(error.what(), "Keine Aufnahme vorhanden.");
    }
    EXPECT_FALSE(std::filesystem::exists(output));
  }
}

// A recording that exists but holds no frames still counts as an input. Unlike the case of missing
// files, the mix succeeds and writes a file of length 0.
TEST_F(MeetingMix, EmptyRecordingsGiveAnEmptyMix) {
  const auto a = record(dir / "mikrofon.caf", 0, [](std::int64_t) { return 0.0f; });
  const auto b = record(dir / "systemton.caf", 0, [](std::int64_t) { return 0.0f; });
  MeetingRecorder::mix({a, b}, output, log);
  ASSERT_TRUE(std::filesystem::exists(output));
  EXPECT_EQ(SoundFileReader::open(output).length(), 0);
}

// An input that is not a readable recording at 16 kHz (cut off inside its header or its samples, not
// audio, another rate) is skipped with a log line; the rest is mixed.
TEST_F(MeetingMix, UnusableInputsAreSkipped) {
  const auto good = record(dir / "mikrofon.caf", 16000, [](std::int64_t) { return 0.5f; });
  // 48000 frames at 48000 Hz last one second like the good recording, but taken as they are they
  // would make the mix three times as long.
  const auto other = record(
      dir / "fast.caf", 48000, [](std::int64_t) { return 0.5f; }, 48000);
  { std::ofstream(dir / "text.caf") << "not audio"; }
  // 24 bytes end inside the header. The samples take 16000 × 4 = 64000 bytes, so a file of 32000
  // bytes ends among them.
  for (const auto& [name, size] : {std::pair{"header.caf", 24}, std::pair{"half.caf", 16000 * 4 / 2}}) {
    std::filesystem::copy_file(good, dir / name);
    std::filesystem::resize_file(dir / name, size);
  }
  MeetingRecorder::mix({dir / "header.caf", dir / "half.caf", dir / "text.caf", good, other}, output, log);
  const std::vector<float> mixed = samplesOf(output);
  // 16000 frames and a last sample of tanh(0.5) mean that the good recording alone was used: with
  // fast.caf there would be 48000 frames, and tanh(1.0) at this place.
  ASSERT_EQ(mixed.size(), 16000u);
  EXPECT_FLOAT_EQ(mixed.back(), std::tanh(0.5f));
  for (const char* name : {"header.caf", "half.caf", "text.caf", "fast.caf: not 16000 Hz"}) {
    EXPECT_TRUE(logs.contains(std::string("meeting: mix skips ") + name)) << name;
  }
}

TEST_F(MeetingMix, AnOutputThatCannotBeWrittenIsAnErrorAndReplacesNothing) {
  const auto a = record(dir / "a.caf", 1600, [](std::int64_t) { return 0.1f; });
  // The folder "missing" does not exist, so the output cannot be created there.
  EXPECT_THROW(MeetingRecorder::mix({a}, dir / "missing" / "meeting.caf", log), std::exception);
  { std::ofstream(output) << "earlier"; }
  // The only input is missing, so the mix fails while an older output is in place; that file must
  // keep its content.
  EXPECT_THROW(MeetingRecorder::mix({dir / "gone.caf"}, output, log), MeetingError);
  std::ifstream in(output);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "earlier");
}

TEST(MeetingConversion, OneBlockInOneBufferOut) {
  struct Case {
    double rate;
    std::uint32_t capacity;
  };
  for (const auto& c : {Case{48000, 1398}, Case{44100, 1519}, Case{16000, 4128}}) {
    SCOPED_TRACE(c.rate);
    // The capacity is the exact length rounded up plus 32 frames of room: 4096 / 3 = 1365.3 gives
    // 1366 + 32 = 1398, and at equal rates 4096 + 32 = 4128.
    EXPECT_EQ(MeetingRecorder::outputCapacity(16000 / c.rate, 4096), c.capacity);
    AudioConverter converter(PcmFormat{c.rate, 2}, MeetingRecorder::format);
    auto block = PcmBuffer::make(PcmFormat{c.rate, 2}, 4096);
    // Only the first channel gets a signal. The 0.25 expected below is (0.5 + 0) / 2, so it also
    // needs the second channel to be silent as made.
    std::fill(block->channel(0).begin(), block->channel(0).end(), 0.5f);
    block->setFrameLength(4096);
    std::int64_t produced = 0;
    // One converter takes all three blocks, as in a running recording. A single block may give
    // fewer frames than its share, so the sum is compared, with 64 frames of tolerance; the value
    // is read in the middle of the last block, far from the start of the signal.
    for (int i = 0; i < 3; ++i) {
      const auto out = MeetingRecorder::convert(*block, converter, 16000 / c.rate, MeetingRecorder::format);
      ASSERT_TRUE(out.has_value());
      EXPECT_EQ(out->format(), MeetingRecorder::format);
      EXPECT_EQ(out->frameCapacity(), c.capacity);
      EXPECT_LE(out->frameLength(), out->frameCapacity());
      produced += out->frameLength();
      if (i == 2) {
        EXPECT_NEAR(out->frames(0)[out->frameLength() / 2], 0.25f, 1e-3) << "the mean of both channels";
      }
    }
    EXPECT_NEAR(static_cast<double>(produced), 3 * 4096 * 16000 / c.rate, 64);
  }
  AudioConverter toStereo(PcmFormat{48000, 1}, PcmFormat{16000, 2});
  auto block = PcmBuffer::make(PcmFormat{48000, 1}, 4096);
  block->setFrameLength(4096);
  EXPECT_FALSE(MeetingRecorder::convert(*block, toStereo, 1.0 / 3, MeetingRecorder::format))
      << "a converter to another format than asked gives nothing";
}

TEST(MeetingConversion, AChangeOfFormatGetsANewConverter) {
  // Before the first block there is no converter, and a flush then has nothing to give.
  MeetingRecorder::FollowingConverter follow;
  EXPECT_EQ(follow.current(), nullptr);
  EXPECT_FALSE(follow.flush());
  const auto block = [](PcmFormat format, float value) {
    auto b = PcmBuffer::make(format, 4096);
    for (std::uint32_t c = 0; c < format.channelCount; ++c)
      std::fill(b->channel(c).begin(), b->channel(c).end(), value);
    b->setFrameLength(4096);
    return *b;
  };
  const PcmFormat stereo{48000, 2}, mono{44100, 1};
  std::int64_t produced = 0;
  for (int i = 0; i < 3; ++i) {
    // A block may give no buffer, so the result is tested before its length is counted.
    if (auto out = follow.convert(block(stereo, 0.2f))) produced += out->frameLength();
  }
  const auto* first = follow.current();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->inputFormat(), stereo);
  EXPECT_NEAR(static_cast<double>(produced), 3 * 4096 / 3.0, 64);

  std::optional<PcmBuffer> out;
  // Blocks at 44100 Hz mono follow without any call in between; the change of format alone must
  // bring the new converter. The third block is checked, where 0.2 from the old format would stand
  // out against -0.4.
  for (int i = 0; i < 3; ++i) out = follow.convert(block(mono, -0.4f));
  ASSERT_NE(follow.current(), nullptr);
  EXPECT_EQ(follow.current()->inputFormat(), mono);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->format(), MeetingRecorder::format);
  EXPECT_NEAR(out->frames(0)[out->frameLength() / 2], -0.4f, 1e-3) << "nothing of the old format is left in it";
  // The converter holds back some frames while blocks come in; flush hands out this rest, which
  // would otherwise be missing at the end of a recording.
  const auto tail = follow.flush();
  ASSERT_TRUE(tail.has_value());
  EXPECT_GT(tail->frameLength(), 0u);
}

}  // namespace
}  // namespace quindle::app
