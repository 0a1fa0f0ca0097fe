/*
 * Checks that segments get unique random ids which survive copying, and that a result keeps its
 * segments in order.
 */
#include "diarization/Core/TimedSpeakerSegment.h"

#include <gtest/gtest.h>

#include <set>

#include "diarization/Core/DiarizationResult.h"

namespace quindle::diarization {
namespace {

TEST(TimedSpeakerSegment, EverySegmentGetsItsOwnIdAndKeepsItWhenCopied) {
  const TimedSpeakerSegment a("S1", {0.5f, 0.25f}, 1.5f, 4.0f, 0.9f);
  // Same values as a, so an id derived from the content would be equal and fail the next check.
  const TimedSpeakerSegment b("S1", {0.5f, 0.25f}, 1.5f, 4.0f, 0.9f);
  EXPECT_NE(a.id(), b.id());
  const TimedSpeakerSegment copy = a;
  EXPECT_EQ(copy.id(), a.id());
  EXPECT_EQ(a.durationSeconds(), 2.5f);
  EXPECT_EQ(a.speakerId(), "S1");

  std::set<Uuid> ids;
  // The set drops duplicates, so a size of 1000 means that no id came twice.
  for (int i = 0; i < 1000; ++i) ids.insert(TimedSpeakerSegment("S2", {}, 0, 1, 1).id());
  EXPECT_EQ(ids.size(), 1000u);
}

TEST(TimedSpeakerSegment, IdsAreVersionFourInTheUsualForm) {
  const std::string text = TimedSpeakerSegment("S1", {}, 0, 1, 1).id().string();
  ASSERT_EQ(text.size(), 36u);
  // The 8-4-4-4-12 grouping puts dashes at these indexes. Index 14 holds the version digit, and
  // index 19 the variant, whose leading bits 10 allow just 8, 9, A or B.
  for (const std::size_t dash : {8u, 13u, 18u, 23u}) EXPECT_EQ(text[dash], '-');
  EXPECT_EQ(text[14], '4');
  EXPECT_NE(std::string("89AB").find(text[19]), std::string::npos) << text;
}

TEST(DiarizationResult, HoldsTheSegmentsInTheOrderGiven) {
  DiarizationResult r{{TimedSpeakerSegment("S2", {}, 0, 1, 1), TimedSpeakerSegment("S1", {}, 1, 2, 1)},
                      std::nullopt,
                      std::nullopt,
                      PipelineTimings(1, 1, 1, 1, 1, 1)};
  ASSERT_EQ(r.segments.size(), 2u);
  EXPECT_EQ(r.segments[1].speakerId(), "S1");
  EXPECT_EQ(r.timings->totalProcessingSeconds(), 6);
}

}  // namespace
}  // namespace quindle::diarization
