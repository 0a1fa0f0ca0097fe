// The streaming extraction, on hand-made chunk streams. The scripted models make every embedding
// carry the window's first sample and the weights the embedding model received, and the PLDA step is
// replaced by one that records its batches and keeps the first value of each embedding.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "diarization/Offline/Core/OfflineDiarizationError.h"
#include "diarization/Offline/Extraction/OfflineEmbeddingExtractor.h"
#include "models/Download/PlatformError.h"
#include "tests/support/ScriptedEmbeddingModels.h"
#include "tests/support/hub/LogCapture.h"

namespace quindle::diarization {
namespace {

using Level = models::AppLogger::Level;
using Rows = std::vector<std::vector<float>>;
using testsupport::kEmbeddedWeightsAt;

constexpr int kRate = 100;   // 10 s windows of 1000 samples
constexpr int kFrames = 10;  // 1 s frames

// Lowering the sample rate alone keeps the 10 s window but makes it 1000 samples, the length the
// scripted filter bank is built for.
OfflineDiarizerConfig smallConfig() {
  auto c = OfflineDiarizerConfig::defaultConfig();
  c.segmentation.sampleRate = kRate;
  return c;
}

// Sample i holds i, so a window's first sample names its start.
models::ArrayAudioSampleSource rampAudio(int seconds) {
  std::vector<float> samples(static_cast<std::size_t>(seconds * kRate));
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i);
  return models::ArrayAudioSampleSource(samples);
}

// Speaker s active (weight 1) in frames [from, to).
Rows mask(int frames, std::vector<std::tuple<int, int, int>> spans, int speakers = 3) {
  // Frames outside the spans stay 0, and spans of different speakers may overlap, which is how the
  // tests create overlapped speech.
  Rows rows(static_cast<std::size_t>(frames), std::vector<float>(static_cast<std::size_t>(speakers), 0.0f));
  for (const auto& [s, from, to] : spans)
    for (int f = from; f < to; ++f) rows[static_cast<std::size_t>(f)][static_cast<std::size_t>(s)] = 1;
  return rows;
}

// NAN as the offset means "not given" and is replaced by 10 s times the index. A chunk that should
// really carry a NaN offset must have the field overwritten afterwards.
SegmentationChunk chunk(std::int64_t index, Rows rows, double offset = NAN, double frameDuration = 1.0) {
  return {index, std::isnan(offset) ? 10.0 * static_cast<double>(index) : offset, frameDuration, {}, std::move(rows)};
}

// Bundles the extractor with its scripted models and a recording PLDA step. The models are
// declared before the extractor because its construction uses them, and members are initialised in
// declaration order. The PLDA callback captures this, so a harness must not be copied or moved.
struct Harness {
  explicit Harness(OfflineDiarizerConfig config = smallConfig(), int weightFrames = kFrames, bool failOnSilence = false)
      : fbank(testsupport::scriptedFbankModel({1, 1, 1000}, failOnSilence)),
        embedding(testsupport::scriptedEmbeddingModel(weightFrames)),
        extractor(fbank, embedding, PLDATransform(nullptr, {}), std::move(config)) {
    extractor.pldaProjection = [this](const std::vector<std::vector<float>>& batch) {
      pldaBatches.push_back(static_cast<int>(batch.size()));
      std::vector<std::vector<double>> rows;
      // Fills a whole row with the embedding's first value, the window's first sample, so rho128
      // shows which window it was made from.
      for (const auto& e : batch) rows.push_back(std::vector<double>(128, e[0]));
      // Returns one row too few on request, to provoke the size check in the extractor.
      if (dropOne) rows.pop_back();
      return rows;
    };
  }

  // Queues all chunks and closes the channel before extraction starts, so everything runs on the
  // calling thread in a fixed order. A new channel per call lets one harness run several times.
  std::vector<TimedEmbedding> run(const std::vector<SegmentationChunk>& chunks, int seconds = 60,
                                  std::stop_token stop = {}) {
    SegmentationChunkChannel channel;
    for (const auto& c : chunks) channel.send(c);
    channel.finish();
    const auto audio = rampAudio(seconds);
    return extractor.extractEmbeddings(audio, channel, stop);
  }
  // Embedding predictions after the warm-up's one.
  int embeddingCalls() const { return embedding->predictionsRun - 1; }

  // Shared with the extractor, so the counters can be read after a run.
  std::shared_ptr<testsupport::CountingModel> fbank;
  std::shared_ptr<testsupport::CountingModel> embedding;
  OfflineEmbeddingExtractor extractor;
  std::vector<int> pldaBatches;
  bool dropOne = false;
};

std::vector<float> weightsSeen(const TimedEmbedding& e, int frames = kFrames) {
  return {e.embedding256.begin() + kEmbeddedWeightsAt, e.embedding256.begin() + kEmbeddedWeightsAt + frames};
}

std::vector<std::string> debugLines(const testing::LogCapture& log) {
  return log.messages(Level::debug, "OfflineEmbedding");
}

// Frames 2 to 5 have two speakers and are cleared from both masks. Speaker 0 keeps 10 - 4 = 6
// frames, the mean in the log line. Speaker 1 has nothing left and speaker 2 never had anything,
// hence two empty masks.
TEST(EmbeddingExtraction, OverlappedFramesAreLeftOutOfEveryMask) {
  Harness h;
  testing::LogCapture log;
  // Speaker 0 talks throughout; speaker 1 only while speaker 0 does; speaker 2 never.
  const auto out = h.run({chunk(0, mask(kFrames, {{0, 0, 10}, {1, 2, 6}}))});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].speakerIndex, 0);
  const std::vector<float> clean = {1, 1, 0, 0, 0, 0, 1, 1, 1, 1};
  EXPECT_EQ(out[0].frameWeights, clean);
  EXPECT_EQ(weightsSeen(out[0]), clean);  // equal frame counts: no resampling
  EXPECT_EQ(out[0].rho128, std::vector<double>(128, 0.0));
  EXPECT_EQ(debugLines(log).at(0),
            "Embedding masks generated: 1 (meanActiveFrames=6.00, fallbackMasks=0, emptyMasks=2)");
}

TEST(EmbeddingExtraction, AFifthOfTheFramesIsEnoughAndShortMasksFallBack) {
  auto config = smallConfig();
  config.embedding.minSegmentDurationSeconds = 3.0;  // 3 frames wanted, 2 present
  Harness h(config);
  testing::LogCapture log;
  const auto out = h.run({chunk(0, mask(kFrames, {{0, 0, 2}, {1, 0, 1}}))});
  // Speaker 0's clean mask holds frame 1 alone (frame 0 is overlapped): below a fifth, so nothing.
  // Speaker 1 the same with no clean frame. Without the overlap, 2 of 10 frames pass.
  EXPECT_TRUE(out.empty());
  // Two of 10 frames is exactly a fifth, so the limit itself passes. It is still short of the 3
  // frames wanted, so the mask counts as a fallback.
  const auto passing = h.run({chunk(0, mask(kFrames, {{0, 0, 2}}))});
  ASSERT_EQ(passing.size(), 1u);
  // The first run left two debug lines, so the mask line of the second run is at index 2.
  EXPECT_EQ(debugLines(log).at(2),
            "Embedding masks generated: 1 (meanActiveFrames=2.00, fallbackMasks=1, emptyMasks=2)");
}

TEST(EmbeddingExtraction, MasksAreResampledToTheModelsFrameCount) {
  Harness h(smallConfig(), 4);
  // Two frames of 5 s: speaker 0 only in the second.
  const auto out = h.run({chunk(0, Rows{{0, 0, 0}, {1, 0, 0}}, 0, 5.0)});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].frameWeights, (std::vector<float>{0, 1}));
  // Interpolation is linear between frame centres. Output frame i lies at (i + 0.5) × 2/4 - 0.5,
  // that is -0.25, 0.25, 0.75 and 1.25; clamped to the range 0 to 1, these positions give the
  // weights shown. The record itself keeps the original two-frame mask.
  EXPECT_EQ(weightsSeen(out[0], 4), (std::vector<float>{0, 0.25f, 0.75f, 1}));
}

TEST(EmbeddingExtraction, EachRecordKnowsItsFramesAndTimes) {
  Harness h;
  const auto out = h.run({chunk(2, mask(kFrames, {{1, 3, 8}}), 20.0)});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].chunkIndex, 2);
  EXPECT_EQ(out[0].speakerIndex, 1);
  EXPECT_EQ(out[0].startFrame, 3);
  // The end frame is inclusive, while the end time is the end of that frame: 20 + (7 + 1) × 1 s =
  // 28 s.
  EXPECT_EQ(out[0].endFrame, 7);
  EXPECT_DOUBLE_EQ(out[0].startTime, 23.0);
  EXPECT_DOUBLE_EQ(out[0].endTime, 28.0);
  EXPECT_EQ(out[0].embedding256[0], 2000);  // the window that starts at 20 s
}

// A finite offset is used as given, otherwise the start is the index times 10 s. At 100 samples
// per second 0.125 s is sample 12.5, and the expected 13 rules out rounding half to even; the
// reported start time stays unrounded. With a frame duration of 0, the 10 s window is divided by
// its 10 frames, giving 1 s each.
TEST(EmbeddingExtraction, WhereEachWindowStarts) {
  struct Case {
    const char* name;
    SegmentationChunk chunk;
    float firstSample;
    double startTime;
  };
  const auto rows = mask(kFrames, {{0, 0, 10}});
  const Case cases[] = {
      {"the given offset", chunk(1, rows, 12.0), 1200, 12.0},
      {"a NaN offset takes the window length times the index", chunk(2, rows, NAN), 2000, 20.0},
      {"an infinite offset as well", chunk(3, rows, INFINITY), 3000, 30.0},
      {"n + 0.5 samples round up", chunk(0, rows, 0.125), 13, 0.125},
      {"a frame duration of 0 spreads the window", chunk(0, rows, 0.0, 0.0), 0, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    auto k = c.chunk;
    // The chunk helper swaps a NaN offset for a finite one, so the bad value is put back here. The
    // choice hangs on the words "NaN" and "infinite" in the case names.
    if (std::string(c.name).find("NaN") != std::string::npos) k.chunkOffsetSeconds = NAN;
    if (std::string(c.name).find("infinite") != std::string::npos) k.chunkOffsetSeconds = INFINITY;
    const auto out = h.run({k});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].embedding256[0], c.firstSample);
    EXPECT_DOUBLE_EQ(out[0].startTime, c.startTime);
    EXPECT_DOUBLE_EQ(out[0].endTime, c.startTime + 10.0);  // 10 frames of 1 s, also when derived
  }
}

// Chunk 0 has no rows, and chunk 1 starts at 60 s, exactly where the audio ends. Chunk 2 starts at
// 55 s, so 6000 - 5500 = 500 samples remain and it is still used.
TEST(EmbeddingExtraction, ChunksWithoutFramesOrAudioAreDropped) {
  Harness h;
  const auto out = h.run(
      {chunk(0, {}), chunk(1, mask(kFrames, {{0, 0, 10}}), 60.0), chunk(2, mask(kFrames, {{0, 0, 10}}), 55.0)}, 60);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].chunkIndex, 2);
  EXPECT_EQ(out[0].embedding256[0], 5500);
  EXPECT_EQ(out[0].embedding256[1], 500);  // the samples left, zeros after them
}

// With a batch size of 2, windows 0 and 1 share a batch and window 2 is alone in the next.
// Identical masks let window 1 take over window 0's embedding, so three records need two
// predictions. The reused embedding still passes through PLDA, as the batches of 2 and 1 show.
TEST(EmbeddingExtraction, SimilarMasksReuseAnEmbeddingWithinOneFbankBatchOnly) {
  auto config = smallConfig();
  config.embedding.batchSize = 2;
  config.embedding.skipStrategy = OfflineDiarizerConfig::EmbeddingSkipStrategy::maskSimilarity(0.9f);
  Harness h(config);
  testing::LogCapture log;
  const auto rows = mask(kFrames, {{0, 0, 10}});
  const auto out = h.run({chunk(0, rows), chunk(1, rows), chunk(2, rows)});
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(h.embeddingCalls(), 2);
  EXPECT_EQ(out[1].embedding256[0], 0);     // window 0's embedding, reused
  EXPECT_EQ(out[1].startTime, 10.0);        // with its own times
  EXPECT_EQ(out[2].embedding256[0], 2000);  // the next batch computes again
  EXPECT_EQ(h.pldaBatches, (std::vector<int>{2, 1}));
  const auto lines = debugLines(log);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[1].ends_with("batches(fbank=2, plda=2), skipped=1/3")) << lines[1];
}

// Five embeddings at a batch size of 2 leave a last batch of one, which must be flushed at the end
// of the stream. The rho values, 1000 per window, prove that results return to the right records.
TEST(EmbeddingExtraction, PldaRunsInBatchesInArrivalOrder) {
  auto config = smallConfig();
  config.embedding.batchSize = 2;
  Harness h(config);
  std::vector<SegmentationChunk> chunks;
  for (int i = 0; i < 5; ++i) chunks.push_back(chunk(i, mask(kFrames, {{0, 0, 10}})));
  const auto out = h.run(chunks);
  EXPECT_EQ(h.pldaBatches, (std::vector<int>{2, 2, 1}));
  ASSERT_EQ(out.size(), 5u);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(out[static_cast<std::size_t>(i)].chunkIndex, i);
    EXPECT_EQ(out[static_cast<std::size_t>(i)].rho128[0], 1000.0 * i);
  }
}

// Results are matched to inputs by position, so a missing row could attach values to the wrong
// window. Both the PLDA step and the filter bank must report the two counts instead.
TEST(EmbeddingExtraction, CountMismatchesEndTheRun) {
  auto config = smallConfig();
  config.embedding.batchSize = 2;
  const std::vector<SegmentationChunk> two = {chunk(0, mask(kFrames, {{0, 0, 10}})),
                                              chunk(1, mask(kFrames, {{0, 0, 10}}))};
  {
    Harness h(config);
    h.dropOne = true;
    try {
      (void)h.run(two);
      ADD_FAILURE();
    } catch (const OfflineDiarizationError& e) {
      EXPECT_EQ(e.detail(), "PldaRho batch size mismatch (expected 2, got 1)");
    }
  }
  {
    Harness h(config);
    h.fbank->dropLastOfBatch = true;
    try {
      (void)h.run(two);
      ADD_FAILURE();
    } catch (const OfflineDiarizationError& e) {
      EXPECT_EQ(e.detail(), "FBANK batch produced 1 outputs for 2 inputs");
    }
  }
}

TEST(EmbeddingExtraction, TheDiagnosticLines) {
  {
    Harness h;
    testing::LogCapture log;
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(h.run({}).empty());
    // An empty stream prints no profiling line; it leaves just the one debug message.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(debugLines(log), std::vector<std::string>{"Embedding extractor produced no valid speaker masks"});
  }
  Harness h;
  testing::LogCapture log;
  ::testing::internal::CaptureStderr();
  (void)h.run({chunk(0, mask(kFrames, {{0, 0, 10}}))});
  const std::string stderrText = ::testing::internal::GetCapturedStderr();
  const auto lines = debugLines(log);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "Embedding masks generated: 1 (meanActiveFrames=10.00, fallbackMasks=0, emptyMasks=2)");
  EXPECT_TRUE(lines[1].starts_with("Embedding timings: fbankTotal=")) << lines[1];
  EXPECT_TRUE(lines[1].ends_with("batches(fbank=1, plda=1)")) << lines[1];
  EXPECT_EQ(lines[1].find(", skipped="), std::string::npos);
  EXPECT_NE(lines[1].find("ms (perWindow="), std::string::npos);
  // The timing line goes both to the debug log and, with a prefix, to stderr. Its numbers vary, so
  // the logged text is searched for as it stands.
  EXPECT_NE(stderrText.find("[Profiling] " + lines[1] + "\n"), std::string::npos) << stderrText;
}

// Chunk 1 has no rows and is dropped, yet the others keep their original indexes 2 and 3. Only two
// offsets are given, so chunk 3 falls back to 3 × 10 s = 30 s, sample 3000.
TEST(EmbeddingExtraction, TheWholeOutputEntry) {
  Harness h;
  SegmentationOutput s;
  s.numChunks = 4;
  s.numFrames = kFrames;
  s.numSpeakers = 3;
  s.frameDuration = 1.0;
  const auto rows = mask(kFrames, {{0, 0, 10}});
  s.speakerWeights = {rows, {}, rows, rows};
  s.chunkOffsets = {0.0, 10.0};  // shorter than the chunks
  std::vector<float> samples(40 * kRate);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i);
  const auto out = h.extractor.extractEmbeddings(samples, s);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[1].chunkIndex, 2);
  EXPECT_EQ(out[2].chunkIndex, 3);
  EXPECT_DOUBLE_EQ(out[2].startTime, 30.0);
  EXPECT_EQ(out[2].embedding256[0], 3000);
}

TEST(EmbeddingExtraction, ProducerErrorsCancellationAndAFailedWarmup) {
  {
    Harness h;
    SegmentationChunkChannel channel;
    channel.send(chunk(0, mask(kFrames, {{0, 0, 10}})));
    channel.finish(std::make_exception_ptr(std::runtime_error("segmentation failed")));
    const auto audio = rampAudio(20);
    // The queued chunk does not hide the failure: the producer's error ends the extraction and no
    // partial result is returned.
    EXPECT_THROW((void)h.extractor.extractEmbeddings(audio, channel), std::runtime_error);
  }
  {
    Harness h;
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW((void)h.run({chunk(0, mask(kFrames, {{0, 0, 10}}))}, 60, stop.get_token()), models::CancellationError);
    // The stop was requested before the run, so the warm-up still happens but the queued chunk
    // gets no filter bank batch.
    EXPECT_EQ(h.fbank->batchesRun, 1);  // the warm-up's, and no window
  }
  {
    // The filter bank is set to fail on silence, which the warm-up feeds it. That failure is
    // logged and not passed on. The real chunk covers samples 1000 to 1999, none of them zero, and
    // is embedded as usual.
    Harness h(smallConfig(), kFrames, true);
    testing::LogCapture log;
    const auto out = h.run({chunk(1, mask(kFrames, {{0, 0, 10}}))});
    EXPECT_EQ(out.size(), 1u);
    EXPECT_EQ(debugLines(log).at(0), "Embedding warmup skipped due to error: silent window");
  }
}

TEST(EmbeddingExtraction, MalformedWeightsGiveADefinedResult) {
  Harness h;
  auto rows = mask(kFrames, {{0, 0, 10}, {1, 5, 10}});
  rows[2] = {1};               // a short row: the missing speakers are silent there
  rows[7][2] = std::nanf("");  // NaN: never an active frame, and speaker 2's mask is unusable
  const auto out = h.run({chunk(0, rows)});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].speakerIndex, 0);
  // Speaker 1 talks from frame 5 on, so speaker 0 keeps only frames 0 to 4, including the short
  // row at frame 2. Speaker 1 has no frame alone and gets no record.
  EXPECT_EQ(out[0].frameWeights, (std::vector<float>{1, 1, 1, 1, 1, 0, 0, 0, 0, 0}));
}

}  // namespace
}  // namespace quindle::diarization
