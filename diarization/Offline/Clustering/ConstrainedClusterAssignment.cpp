/*
 * Groups the embeddings by chunk index and solves a separate best-total assignment for each group,
 * so a cluster can recur across chunks but not within one.
 */
#include "diarization/Offline/Clustering/ConstrainedClusterAssignment.h"

#include <algorithm>
#include <map>

#include "diarization/Offline/Clustering/HungarianAssignment.h"

namespace quindle::diarization {

std::vector<std::int64_t> ConstrainedClusterAssignment::assign(const std::vector<std::vector<double>>& scores,
                                                               const std::vector<std::int64_t>& chunkIndices) {
  std::vector<std::int64_t> result(scores.size(), -2);
  const std::size_t count = std::min(scores.size(), chunkIndices.size());
  std::map<std::int64_t, std::vector<std::size_t>> groups;
  // Positions are kept in the order of the rows built below, so columns[k] belongs to members[k].
  for (std::size_t i = 0; i < count; ++i) groups[chunkIndices[i]].push_back(i);
  std::vector<std::vector<double>> rows;
  for (const auto& [chunk, members] : groups) {
    rows.clear();
    for (const std::size_t i : members) rows.push_back(scores[i]);
    const auto columns = HungarianAssignment::maxScoreAssignment(rows);
    for (std::size_t k = 0; k < members.size(); ++k) {
      // The solver marks an unassigned row with -1; skipping it leaves the -2 set at the start.
      if (columns[k] >= 0) result[members[k]] = columns[k];
    }
  }
  return result;
}

}  // namespace quindle::diarization
