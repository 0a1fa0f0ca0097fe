/*
 * Checks the two ways VBxOutput counts speakers. activeClusterCount goes by the weights in pi and
 * falls back to numClusters when pi is empty; assignedClusterCount goes by the winning column of
 * each gamma row and falls back to the active count when no row has a winner.
 */
#include "diarization/Offline/Core/VBxOutput.h"

#include <gtest/gtest.h>

#include <limits>

namespace quindle::diarization {
namespace {

// The comparison is strict: a weight of exactly 1e-7 is inactive while 1e-6 is active.
TEST(VBxOutput, ActiveSpeakersHaveAWeightAboveTheEpsilon) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Row {
    const char* name;
    std::vector<double> pi;
    std::int64_t numClusters;
    std::int64_t active;
  } rows[] = {
      {"1e-7 itself is inactive", {0.5, 0.5, 0.0000001, 0.0}, 4, 2},
      {"empty pi falls back to numClusters", {}, 4, 4},
      {"NaN does not count", {nan, 0.3, 1e-6}, 3, 2},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    VBxOutput out;
    out.pi = row.pi;
    out.numClusters = row.numClusters;
    EXPECT_EQ(out.activeClusterCount(), row.active);
  }
}

// The winner starts at column 0 and moves only to a strictly greater value. The tie case therefore
// has winners 1, 0, 1, two distinct ones. In {nan, 0.9} nothing compares greater than NaN, so
// column 0 stays and both rows agree.
TEST(VBxOutput, AssignedSpeakersAreTheDistinctRowWinners) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Row {
    const char* name;
    std::vector<std::vector<double>> gamma;
    std::int64_t assigned;
  } rows[] = {
      {"a tie counts for the lower speaker", {{0.2, 0.8}, {0.5, 0.5}, {0.1, 0.9}}, 2},
      {"NaN never moves the winner", {{nan, 0.9}, {0.1, nan}}, 1},
      {"rows without entries contribute nothing", {{}, {0.3, 0.7}}, 1},
      {"all rows empty: the active count", {{}, {}}, 3},
      {"no rows: the active count", {}, 3},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    VBxOutput out;
    out.gamma = row.gamma;
    // Three active weights give a fallback of 3, a number none of the gamma cases produces itself.
    out.pi = {0.4, 0.3, 0.3, 0.0};
    EXPECT_EQ(out.assignedClusterCount(), row.assigned);
  }
}

}  // namespace
}  // namespace quindle::diarization
