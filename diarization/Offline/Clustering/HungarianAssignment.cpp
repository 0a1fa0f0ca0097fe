/*
 * Solves one-to-one assignment in two layers: scores are turned into a square matrix of integer
 * costs, and the solver then adds one row at a time along a cheapest augmenting path. Integer
 * costs keep the comparisons and potential updates exact.
 */
#include "diarization/Offline/Clustering/HungarianAssignment.h"

#include <algorithm>
#include <cmath>

namespace quindle::diarization {
namespace {

constexpr std::int64_t kInfinity = 2305843009213693951;  // 2^61 - 1
// Scores become costs in millionths; the cap keeps any score, however wild (±1e300), within
// the solver's safe range instead of overflowing the conversion.
constexpr double kCostCap = 4294967296.0;  // 2^32

}  // namespace

// Rows and columns count from 1 here, and column 0 is a virtual start. p[j] is the row matched to
// column j (0 when free), and way[j] is the column before j on the path. For costs {1, 2; 1, 4},
// row 1 first takes column 1; row 2 then claims it and pushes row 1 to column 2, for a total of 3
// instead of 5.
std::vector<std::int64_t> HungarianAssignment::solve(const std::vector<std::int64_t>& costSquare, std::int64_t n) {
  if (n <= 0 || costSquare.size() < static_cast<std::size_t>(n) * static_cast<std::size_t>(n)) return {};
  const auto size = static_cast<std::size_t>(n);
  std::vector<std::int64_t> u(size + 1, 0), v(size + 1, 0);
  std::vector<std::size_t> p(size + 1, 0), way(size + 1, 0);
  for (std::size_t i = 1; i <= size; ++i) {
    p[0] = i;
    std::size_t j0 = 0;
    std::vector<std::int64_t> minv(size + 1, kInfinity);
    std::vector<bool> used(size + 1, false);
    do {
      used[j0] = true;
      const std::size_t i0 = p[j0];
      std::int64_t delta = kInfinity;
      std::size_t j1 = 0;
      for (std::size_t j = 1; j <= size; ++j) {
        if (used[j]) continue;
        const std::int64_t cur = costSquare[(i0 - 1) * size + (j - 1)] - u[i0] - v[j];
        if (cur < minv[j]) {
          minv[j] = cur;
          way[j] = j0;
        }
        if (minv[j] < delta) {
          delta = minv[j];
          j1 = j;
        }
      }
      // Shifting the potentials by delta keeps matched pairs at reduced cost 0 and the others
      // non-negative; minv drops by the same amount to stay in step.
      for (std::size_t j = 0; j <= size; ++j) {
        if (used[j]) {
          u[p[j]] += delta;
          v[j] -= delta;
        } else {
          minv[j] -= delta;
        }
      }
      j0 = j1;
    } while (p[j0] != 0);
    // Walks back from the free column to column 0, moving each matched row one step along the
    // path.
    do {
      const std::size_t j1 = way[j0];
      p[j0] = p[j1];
      j0 = j1;
    } while (j0 != 0);
  }
  std::vector<std::int64_t> result(size, -1);
  for (std::size_t j = 1; j <= size; ++j) {
    if (p[j] != 0) result[p[j] - 1] = static_cast<std::int64_t>(j - 1);
  }
  return result;
}

std::vector<std::int64_t> HungarianAssignment::maxScoreAssignment(const std::vector<std::vector<double>>& scores) {
  const std::size_t rows = scores.size();
  if (rows == 0) return {};
  std::size_t columns = scores[0].size();
  for (const auto& row : scores) columns = std::min(columns, row.size());
  if (columns == 0) return std::vector<std::int64_t>(rows, -1);

  bool anyFinite = false;
  double maxFinite = 0, minFinite = 0;
  for (const auto& row : scores) {
    for (std::size_t c = 0; c < columns; ++c) {
      const double s = row[c];
      if (!std::isfinite(s)) continue;
      maxFinite = anyFinite ? std::max(maxFinite, s) : s;
      minFinite = anyFinite ? std::min(minFinite, s) : s;
      anyFinite = true;
    }
  }
  const double fill = anyFinite ? minFinite - 1 : -1;

  // Padding cells cost 0, so surplus rows or columns pair with dummies without favouring any of
  // them.
  const std::size_t size = std::max(rows, columns);
  std::vector<std::int64_t> cost(size * size, 0);
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t c = 0; c < columns; ++c) {
      // A score costs its gap to the best finite one: with a maximum of 0.9, a score of 0.4 costs
      // 500000.
      const double s = std::isfinite(scores[r][c]) ? scores[r][c] : fill;
      // maxFinite - s is never negative, but it may be huge or infinite.
      const double millionths = std::fmin(std::round((maxFinite - s) * 1000000.0), kCostCap);
      cost[r * size + c] = static_cast<std::int64_t>(millionths);
    }
  }
  const auto assigned = solve(cost, static_cast<std::int64_t>(size));
  std::vector<std::int64_t> out(rows, -1);
  for (std::size_t r = 0; r < rows; ++r) {
    // A column at or past `columns` is padding, so that row stays at -1.
    if (assigned[r] < static_cast<std::int64_t>(columns)) out[r] = assigned[r];
  }
  return out;
}

}  // namespace quindle::diarization
