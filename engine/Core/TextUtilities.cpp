/*
 * Builds the text lines for the timing report and for segment listings, using fixed buffers only
 * for the numeric parts.
 */
#include "engine/Core/TextUtilities.h"

#include <cstdio>

namespace quindle::engine {

std::string formatTimeWithPercentage(double seconds, double runs, double totalMilliseconds) {
  const double ms = seconds * 1000.0;
  const double perRun = runs > 0 ? ms / runs : 0.0;
  // Both times are in milliseconds here: 0.5 s over 10 runs in a 2000 ms pipeline gives 500 ms, 50
  // ms per run and 25 percent.
  const double percent = ms / totalMilliseconds * 100.0;
  char buffer[160];
  std::snprintf(buffer, sizeof buffer, "%8.2f ms / %6.0f runs (%8.2f ms/run) %5.2f%%", ms, runs, perRun, percent);
  return buffer;
}

std::vector<std::string> formatSegments(const std::vector<TranscriptionSegment>& segments, bool withTimestamps) {
  std::vector<std::string> lines;
  lines.reserve(segments.size());
  for (const auto& s : segments) {
    if (!withTimestamps) {
      lines.push_back(s.text);
      continue;
    }
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "[%.2f --> %.2f] ", static_cast<double>(s.start), static_cast<double>(s.end));
    lines.push_back(buffer + s.text);
  }
  return lines;
}

}  // namespace quindle::engine
