/*
 * Counts speakers in two ways, by their weight in pi and by the rows of gamma they win; the second
 * count falls back on the first, which falls back on numClusters.
 */
#include "diarization/Offline/Core/VBxOutput.h"

#include <set>

namespace quindle::diarization {

std::int64_t VBxOutput::activeClusterCount() const {
  if (pi.empty()) return numClusters;
  std::int64_t count = 0;
  for (const double weight : pi) {
    if (weight > activeClusterEpsilon) ++count;
  }
  return count;
}

std::int64_t VBxOutput::assignedClusterCount() const {
  // Rows {0.6, 0.4} and {0.7, 0.3} share winner 0, so they add one speaker.
  std::set<std::size_t> winners;
  for (const auto& row : gamma) {
    if (row.empty()) continue;
    std::size_t best = 0;
    for (std::size_t s = 1; s < row.size(); ++s) {
      if (row[best] < row[s]) best = s;
    }
    winners.insert(best);
  }
  if (winners.empty()) return activeClusterCount();
  return static_cast<std::int64_t>(winners.size());
}

}  // namespace quindle::diarization
