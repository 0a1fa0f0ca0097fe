/*
 * Checks how an optional exact count and optional bounds turn into one consistent range for a
 * given number of embeddings, and what gets logged on the way. An exact count overrides the
 * bounds, results stay between 1 and the number of embeddings (taken as at least 1), and a range
 * that shrinks to one value also becomes the exact count.
 */
#include "diarization/Offline/Clustering/SpeakerCountConstraints.h"

#include <gtest/gtest.h>

#include "tests/support/hub/LogCapture.h"

namespace quindle::diarization {
namespace {

using Level = models::AppLogger::Level;
using Count = std::optional<std::int64_t>;

TEST(SpeakerCountConstraints, ResolveClampsToTheEmbeddingsAndPrefersTheExactCount) {
  const Count none;
  // For example, 4 embeddings with a minimum of 7 give a maximum of 4 and a minimum cut to 4,
  // hence an exact count of 4. Zero embeddings still give 1, 1, 1.
  struct Row {
    const char* name;
    std::int64_t n;
    Count num, min, max;
    std::int64_t wantMin, wantMax;
    Count wantNum;
    const char* warning;
  } rows[] = {
      {"exact count", 10, 3, none, none, 3, 3, 3, nullptr},
      {"exact count over the embeddings", 2, 3, none, none, 2, 2, 2, nullptr},
      {"exact count wins over bounds", 10, 4, 1, 9, 4, 4, 4, nullptr},
      {"contradictory bounds", 10, none, 5, 3, 3, 3, 3, "minSpeakers (5) > maxSpeakers (3); clamping minSpeakers to 3"},
      {"nothing set", 10, none, none, none, 1, 10, none, nullptr},
      {"no embeddings", 0, none, none, none, 1, 1, 1, nullptr},
      {"bounds kept", 10, none, 2, 6, 2, 6, none, nullptr},
      {"upper bound above the embeddings", 4, none, 2, 9, 2, 4, none, nullptr},
      {"lower bound above the embeddings", 4, none, 7, none, 4, 4, 4, nullptr},
      {"bounds meeting give an exact count", 10, none, 3, 3, 3, 3, 3, nullptr},
      {"zero and negative counts become 1", 10, none, -2, 0, 1, 1, 1, nullptr},
      {"negative exact count", 10, -5, none, none, 1, 1, 1, nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A new capture for each row keeps a warning from one case out of the next one's list.
    testing::LogCapture capture;
    const auto c = SpeakerCountConstraints::resolve(row.n, row.num, row.min, row.max);
    EXPECT_EQ(c.minSpeakers, row.wantMin);
    EXPECT_EQ(c.maxSpeakers, row.wantMax);
    EXPECT_EQ(c.numSpeakers, row.wantNum);
    const auto warnings = capture.messages(Level::warning, "SpeakerCountConstraints");
    // A null warning means that the list must be empty, so cutting counts to the embeddings has to
    // stay silent.
    EXPECT_EQ(warnings, row.warning ? std::vector<std::string>{row.warning} : std::vector<std::string>{});
  }
}

TEST(SpeakerCountConstraints, ResolveLogsTheResult) {
  testing::LogCapture capture;
  (void)SpeakerCountConstraints::resolve(10);
  (void)SpeakerCountConstraints::resolve(10, 3);
  EXPECT_EQ(capture.messages(Level::debug, "SpeakerCountConstraints"),
            (std::vector<std::string>{"Resolved constraints: numSpeakers=nil, min=1, max=10",
                                      "Resolved constraints: numSpeakers=3, min=3, max=3"}));
}

}  // namespace
}  // namespace quindle::diarization
