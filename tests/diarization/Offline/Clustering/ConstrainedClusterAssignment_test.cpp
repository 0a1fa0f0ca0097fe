/*
 * One table drives assign with score rows (one row per local speaker, one column per cluster) and
 * the chunk index of each row. Within a chunk a cluster goes to one row at most, chosen for the
 * best total, and a surplus row gets -2; separate chunks don't compete. Rows past the end of the
 * chunk list get -2 as well.
 */
#include "diarization/Offline/Clustering/ConstrainedClusterAssignment.h"

#include <gtest/gtest.h>

namespace quindle::diarization {
namespace {

using Labels = std::vector<std::int64_t>;

TEST(ConstrainedClusterAssignment, EachChunkGivesEveryClusterAtMostOnce) {
  struct Row {
    const char* name;
    std::vector<std::vector<double>> scores;
    Labels chunks;
    Labels want;
  } rows[] = {
      {"two chunks", {{0.9, 0.2}, {0.8, 0.3}, {0.1, 0.9}}, {0, 0, 1}, {0, 1, 1}},
      {"one centroid, two local speakers", {{0.7}, {0.9}}, {0, 0}, {-2, 0}},
      {"chunks interleaved and out of order",
       {{0.9, 0.1}, {0.9, 0.2}, {0.8, 0.3}, {0.2, 0.7}},
       {5, 2, 5, 2},
       {0, 0, 1, 1}},
      {"separate chunks may share a cluster", {{0.9, 0.1}, {0.9, 0.1}}, {0, 1}, {0, 0}},
      {"nothing to assign", {}, {}, {}},
      {"fewer chunk indices than rows", {{0.9, 0.1}, {0.1, 0.9}, {0.5, 0.5}}, {0, 0}, {0, 1, -2}},
      {"more chunk indices than rows", {{0.9, 0.1}}, {0, 0, 0}, {0}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(ConstrainedClusterAssignment::assign(row.scores, row.chunks), row.want);
  }
}

}  // namespace
}  // namespace quindle::diarization
