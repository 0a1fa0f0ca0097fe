/*
 * Checks the queue that carries segmentation chunks from a producer to a consumer. The producer
 * calls send for each chunk and then finish, with or without an error; the consumer calls next
 * until it gets nothing or the producer's error is thrown. Queued chunks come out first, before
 * the end, an error or a stop takes effect.
 */
#include "diarization/Offline/Core/SegmentationChunkChannel.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

namespace quindle::diarization {
namespace {

SegmentationChunk chunk(std::int64_t index) {
  SegmentationChunk c;
  c.chunkIndex = index;
  return c;
}

TEST(SegmentationChunkChannel, DeliversInOrderThenEnds) {
  SegmentationChunkChannel channel;
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(channel.send(chunk(i)));
  channel.finish();
  EXPECT_FALSE(channel.send(chunk(9)));  // after the end: refused, never seen
  for (int i = 0; i < 3; ++i) {
    const auto c = channel.next();
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(c->chunkIndex, i);
  }
  EXPECT_FALSE(channel.next().has_value());
  // The end is a lasting state: asking again returns nothing at once instead of waiting.
  EXPECT_FALSE(channel.next().has_value());
}

TEST(SegmentationChunkChannel, TheProducersErrorComesAfterTheQueuedChunksAndStays) {
  SegmentationChunkChannel channel;
  channel.send(chunk(0));
  channel.finish(std::make_exception_ptr(std::runtime_error("segmentation failed")));
  channel.finish();  // a second finish changes nothing
  EXPECT_EQ(channel.next()->chunkIndex, 0);
  EXPECT_THROW((void)channel.next(), std::runtime_error);
  EXPECT_THROW((void)channel.next(), std::runtime_error);
}

TEST(SegmentationChunkChannel, TheConsumerWaitsForAProducerOnAnotherThread) {
  SegmentationChunkChannel channel;
  // Declared after the channel, so the thread is joined before the channel is destroyed, even if a
  // check fails.
  std::jthread producer([&] {
    for (int i = 0; i < 200; ++i) channel.send(chunk(i));
    channel.finish();
  });
  int expected = 0;
  while (const auto c = channel.next()) EXPECT_EQ(c->chunkIndex, expected++);
  EXPECT_EQ(expected, 200);
}

TEST(SegmentationChunkChannel, AStopEndsAWaitWithNothing) {
  SegmentationChunkChannel channel;
  std::stop_source stop;
  std::jthread stopper([&] { stop.request_stop(); });
  // The stop may be requested before the wait begins or during it; both must end the wait, as the
  // channel is neither fed nor finished at this point.
  EXPECT_FALSE(channel.next(stop.get_token()).has_value());
  // A chunk already queued is still handed out under a stop; the caller decides what to do with it.
  channel.send(chunk(4));
  EXPECT_EQ(channel.next(stop.get_token())->chunkIndex, 4);
}

}  // namespace
}  // namespace quindle::diarization
