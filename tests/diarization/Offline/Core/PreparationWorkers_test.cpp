/*
 * Runs the two preparation workers, segmentation and embedding extraction, with doubles in place
 * of the models. PreparationWorkers::run connects them by a chunk channel: segmentation hands each
 * chunk to a handler, whose answer says whether to go on, and the extractor pulls chunks until the
 * channel ends. The tests check what passes between the two when both succeed, when either fails
 * and when the caller asks for a stop. Timing-dependent steps are pinned by waiting on the stop
 * token instead of sleeping.
 */
#include "diarization/Offline/Core/PreparationWorkers.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "diarization/Offline/Core/OfflineDiarizationError.h"
#include "models/Download/PlatformError.h"

namespace quindle::diarization {
namespace {

using Continuation = SegmentationChunkContinuation;

SegmentationChunk chunk(std::int64_t index) {
  SegmentationChunk c;
  c.chunkIndex = index;
  return c;
}

TimedEmbedding embeddingOf(const SegmentationChunk& c) {
  TimedEmbedding e;
  e.chunkIndex = c.chunkIndex;
  return e;
}

// A segmentation double: hands on `count` chunks, recording each answer, optionally failing after `failAfter`.
struct FakeSegmentation {
  int count = 3;
  // Index of the chunk at which the double throws in place of delivering it. The default of -1
  // matches no index, so nothing fails.
  int failAfter = -1;
  // Runs on the segmentation worker just before a chunk is handed over, which lets a test hold
  // back a chosen chunk until something else has happened.
  std::function<void(int, const std::stop_token&)> beforeChunk;
  // Written by the segmentation worker without a lock; tests read it only after run has returned
  // or thrown.
  std::vector<Continuation> answers;

  PreparationWorkers::Segment worker() {
    // The lambda keeps a pointer to this object, so the double must stay in place and outlive the
    // run.
    return [this](const OfflineSegmentationProcessor::ChunkHandler& handler, std::stop_token stop) {
      SegmentationOutput out;
      for (int i = 0; i < count; ++i) {
        if (i == failAfter) throw std::runtime_error("segmentation model failed");
        if (beforeChunk) beforeChunk(i, stop);
        // The answer is recorded but not obeyed, so the double goes on sending after a stop and
        // the later answers can be checked too.
        answers.push_back(handler(chunk(i)));
        out.chunkOffsets.push_back(i);
      }
      out.numChunks = count;
      return out;
    };
  }
};

TEST(PreparationWorkers, BothWorkersResultsComeBackWithTheirTimes) {
  FakeSegmentation segmentation;
  std::vector<std::pair<std::int64_t, std::int64_t>> progress;
  const auto result = PreparationWorkers::run(
      segmentation.worker(),
      [](SegmentationChunkChannel& channel, std::stop_token stop) {
        std::vector<TimedEmbedding> out;
        while (auto c = channel.next(stop)) out.push_back(embeddingOf(*c));
        return out;
      },
      7, [&](std::int64_t done, std::int64_t total) { progress.emplace_back(done, total); });
  EXPECT_EQ(result.segmentation.numChunks, 3);
  ASSERT_EQ(result.embeddings.size(), 3u);
  EXPECT_EQ(result.embeddings[2].chunkIndex, 2);
  EXPECT_GE(result.segmentationSeconds, 0);
  EXPECT_GE(result.embeddingSeconds, 0);
  // The estimate is not corrected when the real count differs.
  EXPECT_EQ(progress, (std::vector<std::pair<std::int64_t, std::int64_t>>{{1, 7}, {2, 7}, {3, 7}}));
  EXPECT_EQ(segmentation.answers, std::vector<Continuation>(3, Continuation::proceed));
}

// The extractor takes one chunk and throws. Chunk 2 is held back until the stop is visible, so the
// answers for chunks 2 and 3 are certain to be stop. Chunk 1 may be sent before or after the
// failure, so the first two answers are left unchecked.
TEST(PreparationWorkers, WhenTheExtractorFailsSegmentationsNextChunkIsToldToStop) {
  FakeSegmentation segmentation;
  segmentation.count = 4;
  // The third chunk comes once the failure has stopped the workers (as a real segmentation would notice
  // only between its predictions, this double ignores the stop otherwise).
  segmentation.beforeChunk = [](int i, const std::stop_token& stop) {
    while (i == 2 && !stop.stop_requested()) std::this_thread::yield();
  };
  try {
    (void)PreparationWorkers::run(
        segmentation.worker(),
        [](SegmentationChunkChannel& channel, std::stop_token stop) -> std::vector<TimedEmbedding> {
          (void)channel.next(stop);
          throw OfflineDiarizationError::processingFailed("embedding model failed");
        },
        4);
    ADD_FAILURE() << "no error";
  } catch (const OfflineDiarizationError& e) {
    EXPECT_EQ(e.detail(), "embedding model failed");
  }
  ASSERT_EQ(segmentation.answers.size(), 4u);
  EXPECT_EQ(segmentation.answers[2], Continuation::stop);
  EXPECT_EQ(segmentation.answers[3], Continuation::stop);
}

// The double delivers chunks 0 and 1 and throws where chunk 2 would be. The channel passes that
// error on to the extractor, which notes it and rethrows, so both workers end with the same error
// and run reports it.
TEST(PreparationWorkers, WhenSegmentationFailsTheExtractorEndsWithThatError) {
  FakeSegmentation segmentation;
  segmentation.count = 5;
  segmentation.failAfter = 2;
  std::string extractorSaw;
  int chunksSeen = 0;
  try {
    (void)PreparationWorkers::run(
        segmentation.worker(),
        [&](SegmentationChunkChannel& channel, std::stop_token stop) {
          try {
            while (channel.next(stop)) ++chunksSeen;
          } catch (const std::exception& e) {
            extractorSaw = e.what();
            // Swallowing the error here would make the extractor look as if it had finished
            // normally.
            throw;
          }
          return std::vector<TimedEmbedding>{};
        },
        5);
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "segmentation model failed");
  }
  EXPECT_EQ(extractorSaw, "segmentation model failed");
  EXPECT_EQ(chunksSeen, 2);  // the chunks queued before the failure still arrive
}

// The segmentation worker triggers the caller's stop itself and then waits on its own token. If
// run did not forward the caller's stop to the workers, this loop would never end. The flag is
// atomic because it is set on a worker.
TEST(PreparationWorkers, AStopReachesBothWorkers) {
  std::stop_source caller;
  std::atomic<bool> segmentationStopped{false};
  try {
    (void)PreparationWorkers::run(
        [&](const OfflineSegmentationProcessor::ChunkHandler&, std::stop_token stop) -> SegmentationOutput {
          caller.request_stop();
          while (!stop.stop_requested()) std::this_thread::yield();
          segmentationStopped = true;
          throw models::CancellationError();
        },
        [](SegmentationChunkChannel& channel, std::stop_token stop) {
          while (channel.next(stop)) {
          }
          // An empty result from next can mean the end of the stream or a stop, so the token has
          // to be asked which it was.
          if (stop.stop_requested()) throw models::CancellationError();
          return std::vector<TimedEmbedding>{};
        },
        1, {}, caller.get_token());
    ADD_FAILURE() << "no error";
  } catch (const models::CancellationError&) {
  }
  EXPECT_TRUE(segmentationStopped);
}

// This is a ceiling division with a floor of 1: 32001 samples at a step of 32000 need 2 chunks,
// exactly 32000 need 1. No audio still counts as one chunk, and a step of 0 gives 1 instead of
// dividing by zero.
TEST(PreparationWorkers, TheEstimateIsWholeStepsRoundedUpAndAtLeastOne) {
  struct Case {
    std::int64_t samples, step, want;
  };
  const Case cases[] = {{32001, 32000, 2}, {32000, 32000, 1},  {0, 32000, 1},
                        {1, 32000, 1},     {160000, 32000, 5}, {5, 0, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.samples << " samples, step " << c.step);
    EXPECT_EQ(PreparationWorkers::estimatedChunkCount(c.samples, c.step), c.want);
  }
}

}  // namespace
}  // namespace quindle::diarization
