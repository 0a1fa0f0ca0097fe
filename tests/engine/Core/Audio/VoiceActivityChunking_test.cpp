/*
 * Checks how long audio is cut into chunks at its silences and how the results of those chunks are
 * moved back to their place in the whole recording. A scripted detector feeds fixed flags to the
 * base class's index arithmetic, while the chunker tests run on synthetic signals whose silences
 * are placed by sample range. Positions are half-open sample ranges at 16000 samples per second,
 * with 1600 samples to a frame, so 480000 samples are a window of 30 s.
 */
#include "engine/Core/Audio/AudioChunking.h"
#include "engine/Core/Audio/EnergyVAD.h"

#include "engine/Core/Common/WhisperError.h"

#include <gtest/gtest.h>

namespace quindle::engine {
namespace {

// A detector that answers fixed flags, whatever the audio.
class ScriptedVAD : public VoiceActivityDetector {
 public:
  explicit ScriptedVAD(std::vector<bool> flags) : VoiceActivityDetector(16000, 1600, 0), flags_(std::move(flags)) {}
  std::vector<bool> voiceActivity(std::span<const float>) const override { return flags_; }

 private:
  std::vector<bool> flags_;
};

// Voice (±0.1, well above the 0.02 threshold) everywhere except the given silent sample ranges.
std::vector<float> voiceWithSilences(std::size_t n, std::vector<std::pair<std::size_t, std::size_t>> silences) {
  std::vector<float> x(n);
  // Each voiced sample has magnitude 0.1, so the energy of a stretch does not depend on where its
  // frame begins.
  for (std::size_t i = 0; i < n; ++i) x[i] = i % 2 == 0 ? 0.1f : -0.1f;
  // The ranges are half-open and must lie within n, as std::fill checks no bounds.
  for (const auto& [a, b] : silences) std::fill(x.begin() + a, x.begin() + b, 0.0f);
  return x;
}

std::vector<std::pair<int, int>> bounds(const std::vector<AudioChunk>& chunks) {
  std::vector<std::pair<int, int>> out;
  for (const auto& c : chunks)
    out.emplace_back(c.seekOffsetIndex, c.seekOffsetIndex + static_cast<int>(c.audioSamples.size()));
  return out;
}

TEST(VoiceActivityDetector, LongestSilence) {
  const ScriptedVAD vad({});
  struct Case {
    std::vector<bool> flags;
    std::optional<std::pair<int, int>> want;
  };
  // Results are half-open frame ranges. In the first row two silences of two frames tie and the
  // earlier one is kept; in the fifth the silences last 1, 3 and 2 frames, so [2, 5) wins.
  const Case cases[] = {
      {{true, false, false, true, false, false}, std::make_pair(1, 3)},
      {{true, true}, std::nullopt},
      {{false}, std::make_pair(0, 1)},
      {{}, std::nullopt},
      {{false, true, false, false, false, true, false, false}, std::make_pair(2, 5)},
      {{true, false, false, false}, std::make_pair(1, 4)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.flags));
    EXPECT_EQ(vad.findLongestSilence(c.flags), c.want);
  }
}

TEST(VoiceActivityDetector, ActiveRangesAreFrameAlignedAndClipped) {
  // 4000 samples make two whole frames and half of a third, so an active third frame runs from
  // 3200 to 4000 instead of 4800. The sample values do not matter, because the flags are scripted.
  const std::vector<float> audio(4000);
  EXPECT_EQ(ScriptedVAD({true, true, false}).calculateActiveChunks(audio),
            (std::vector<std::pair<int, int>>{{0, 3200}}));
  EXPECT_EQ(ScriptedVAD({true, false, true}).calculateActiveChunks(audio),
            (std::vector<std::pair<int, int>>{{0, 1600}, {3200, 4000}}));
  EXPECT_TRUE(ScriptedVAD({false, false, false}).calculateActiveChunks(audio).empty());
  const ScriptedVAD vad({});
  // 25 frames of 1600 samples are 40000 samples, and 40000 / 16000 is 2.5 s.
  EXPECT_FLOAT_EQ(vad.voiceActivityIndexToSeconds(25), 2.5f);
  EXPECT_EQ(vad.voiceActivityIndexToAudioSampleIndex(25), 40000);
}

TEST(EnergyVAD, OneFlagPerStartedFrame) {
  const EnergyVAD vad = EnergyVAD::makeDefault();
  EXPECT_TRUE(vad.voiceActivity({}).empty());
  // The last frame holds a single (loud) sample and still counts.
  const auto x = voiceWithSilences(3201, {{1600, 3200}});
  EXPECT_EQ(vad.voiceActivity(x), (std::vector<bool>{true, false, true}));
}

TEST(VADAudioChunker, AudioWithinOneWindowIsOneChunk) {
  const VADAudioChunker chunker;
  const auto x = voiceWithSilences(480000, {});
  const auto chunks = chunker.chunkAll(x, 480000, std::nullopt);
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0].seekOffsetIndex, 0);
  EXPECT_EQ(chunks[0].audioSamples, x);
  // One sample more goes through the cutting; the last sample is within the padding and starts nothing.
  EXPECT_EQ(bounds(chunker.chunkAll(voiceWithSilences(480001, {}), 480000, std::nullopt)),
            (std::vector<std::pair<int, int>>{{0, 480000}}));
}

TEST(VADAudioChunker, SplitsInTheMiddleOfTheLongestSilence) {
  const VADAudioChunker chunker(16000, nullptr);
  struct Case {
    const char* name;
    std::size_t length;
    std::vector<std::pair<std::size_t, std::size_t>> silences;
    std::vector<std::pair<int, int>> want;
  };
  // The cut falls on a frame boundary. In the first row the opening window has no silence and is
  // cut at its full length; the next holds silence in frames 500 to 505, whose middle rounds down
  // to 502, and 502 * 1600 = 803200. The last 316800 samples fit one window and stay whole.
  const Case cases[] = {
      {"70 s with one short silence", 1120000, {{800000, 808000}}, {{0, 480000}, {480000, 803200}, {803200, 1120000}}},
      {"silent second half splits at three quarters", 700000, {{240000, 480000}}, {{0, 360000}, {360000, 700000}}},
      {"the longer of two silences wins",
       600000,
       {{250000, 260000}, {400000, 432000}},
       {{0, 416000}, {416000, 600000}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto x = voiceWithSilences(c.length, c.silences);
    const auto chunks = chunker.chunkAll(x, 480000, std::nullopt);
    EXPECT_EQ(bounds(chunks), c.want);
    for (const auto& chunk : chunks) {
      // The bounds alone would not show a chunk that carries samples from the wrong place.
      EXPECT_TRUE(std::equal(chunk.audioSamples.begin(), chunk.audioSamples.end(), x.begin() + chunk.seekOffsetIndex));
    }
  }
}

TEST(VADAudioChunker, ClipTimestampsBoundTheChunks) {
  const VADAudioChunker chunker;
  const auto x = voiceWithSilences(640000, {});  // 40 s
  struct Case {
    const char* name;
    std::vector<float> clips;
    std::vector<std::pair<int, int>> want;
  };
  // Clip times are seconds in start and end pairs, and a last start without an end runs to the end
  // of the audio. The padding decides only whether a chunk starts: the 10 s clip keeps all its
  // 160000 samples, while the half-second clip gives none. In the second row the clip is also
  // longer than a window and is cut at 480000.
  const Case cases[] = {
      {"two clips, the last open", {0, 10, 30}, {{0, 160000}, {480000, 640000}}},
      {"a clip past the end stops at the last sample", {0, 50}, {{0, 480000}, {480000, 640000}}},
      {"a clip within the padding yields nothing", {5, 5.5f}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DecodingOptions options;
    options.clipTimestamps = c.clips;
    EXPECT_EQ(bounds(chunker.chunkAll(x, 480000, options)), c.want);
  }
  // Unlike an end past the audio, which is clipped, a start outside it is an error: -1 s lies
  // before the first sample, and 50 s is sample 800000 of 640000.
  for (const std::vector<float>& clips : {std::vector<float>{-1, 10}, std::vector<float>{50, 60}}) {
    DecodingOptions options;
    options.clipTimestamps = clips;
    try {
      (void)chunker.chunkAll(x, 480000, options);
      ADD_FAILURE() << "no error for clip starting at " << clips[0];
    } catch (const WhisperError& error) {
      EXPECT_EQ(error, WhisperError::audioProcessingFailed("startIndex is outside the buffer size"));
    }
  }
}

TEST(AudioChunking, ResultsMoveToTheirChunksPlaceAndFailuresDrop) {
  TranscriptionSegment segment;
  segment.seek = 0;
  segment.start = 1.2f;
  segment.end = 3.4f;
  segment.words = std::vector<WordTiming>{WordTiming{}};
  (*segment.words)[0].start = 1.5f;
  (*segment.words)[0].end = 2.0f;
  TranscriptionResult result;
  result.text = "hallo";
  result.segments = {segment};
  std::vector<AudioChunk> chunks(3);
  chunks[0].seekOffsetIndex = 0;
  chunks[1].seekOffsetIndex = 160000;
  chunks[2].seekOffsetIndex = 480000;
  const std::vector<ChunkOutcome> outcomes = {std::vector<TranscriptionResult>{result},
                                              std::make_exception_ptr(WhisperError::decodingFailed("Decoding failed")),
                                              std::vector<TranscriptionResult>{result}};
  const auto moved = AudioChunking::updateSeekOffsetsForResults(outcomes, chunks);
  // Outcomes pair with chunks by index. The failed middle one is dropped, yet the third must still
  // take its own offset: 480000 / 16000 = 30 s, not the 10 s of the second chunk.
  ASSERT_EQ(moved.size(), 2u);
  EXPECT_EQ(moved[0].seekTime, 0.0f);
  const auto& s = moved[1].segments[0];
  EXPECT_EQ(moved[1].seekTime, 30.0f);
  // seek counts samples and moves by 480000, whereas segment and word times are seconds and move
  // by 30.
  EXPECT_EQ(s.seek, 480000);
  EXPECT_FLOAT_EQ(s.start, 31.2f);
  EXPECT_FLOAT_EQ(s.end, 33.4f);
  EXPECT_FLOAT_EQ((*s.words)[0].start, 31.5f);
  EXPECT_FLOAT_EQ((*s.words)[0].end, 32.0f);
  EXPECT_EQ(moved[1].text, "hallo");
}

}  // namespace
}  // namespace quindle::engine
