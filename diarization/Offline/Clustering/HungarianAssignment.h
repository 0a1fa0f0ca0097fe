#pragma once
// One-to-one assignment of rows to columns with the Hungarian (potential) method on integer costs.
// Stateless; safe from any thread.
#include <cstdint>
#include <vector>

namespace quindle::diarization {

class HungarianAssignment {
 public:
  // Minimises the total of an n × n row-major cost matrix; gives one column per row. Among equal
  // candidates the lowest column wins. Costs must stay within ±2^40 so that the potentials cannot
  // overflow; maxScoreAssignment keeps its costs far inside that. A list shorter than n × n gives no
  // assignment (an empty list).
  [[nodiscard]] static std::vector<std::int64_t> solve(const std::vector<std::int64_t>& costSquare, std::int64_t n);

  // Maximises the total score (rows × columns, read up to the shortest row); gives one column per
  // row, -1 for a row left without one. NaN and infinite scores count as below every finite one.
  [[nodiscard]] static std::vector<std::int64_t> maxScoreAssignment(const std::vector<std::vector<double>>& scores);
};

}  // namespace quindle::diarization
