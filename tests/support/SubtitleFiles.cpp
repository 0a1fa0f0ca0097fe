#include "tests/support/SubtitleFiles.h"

#include <cctype>
#include <optional>
#include <sstream>
#include <string_view>
#include <vector>

namespace quindle::testsupport {

namespace {

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Digits only, exactly `width` of them (at least `width` when `orMore`).
std::optional<int> number(std::string_view text, std::size_t width, bool orMore = false) {
  if (text.size() < width || (!orMore && text.size() != width)) return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// "HH:MM:SS<marker>mmm", the hours optional unless required.
std::optional<double> timeOf(std::string_view text, char marker, bool hoursRequired) {
  const auto dot = text.rfind(marker);
  if (dot == std::string_view::npos) return std::nullopt;
  const auto millis = number(text.substr(dot + 1), 3);
  std::vector<std::string_view> parts;
  std::string_view clock = text.substr(0, dot);
  for (std::size_t colon; (colon = clock.find(':')) != std::string_view::npos; clock.remove_prefix(colon + 1)) {
    parts.push_back(clock.substr(0, colon));
  }
  parts.push_back(clock);
  if (!millis || parts.size() < 2 || parts.size() > 3 || (hoursRequired && parts.size() != 3)) return std::nullopt;
  const auto seconds = number(parts.back(), 2);
  const auto minutes = number(parts[parts.size() - 2], 2);
  const auto hours = parts.size() == 3 ? number(parts[0], 2, true) : std::optional<int>(0);
  if (!seconds || !minutes || !hours || *seconds > 59 || *minutes > 59) return std::nullopt;
  return *hours * 3600.0 + *minutes * 60.0 + *seconds + *millis / 1000.0;
}

// Walks the cues after the header: (a number,) a timing line, text lines, a blank line.
std::string cueProblem(const std::vector<std::string>& lines, std::size_t begin, char marker, bool subrip) {
  double previousStart = 0;
  double previousEnd = 0;
  int expectedIndex = 1;
  std::size_t i = begin;
  const auto at = [&](std::size_t line) { return "line " + std::to_string(line + 1) + ": "; };
  while (i < lines.size()) {
    if (lines[i].empty()) {
      ++i;
      continue;
    }
    if (subrip) {
      if (lines[i] != std::to_string(expectedIndex))
        return at(i) + "expected cue number " + std::to_string(expectedIndex);
      ++expectedIndex;
      ++i;
    }
    if (i >= lines.size()) return at(i) + "a cue without times";
    const std::string_view line = lines[i];
    const auto arrow = line.find(" --> ");
    if (arrow == std::string_view::npos) return at(i) + "not a cue timing line";
    const auto start = timeOf(line.substr(0, arrow), marker, subrip);
    const auto end = timeOf(line.substr(arrow + 5), marker, subrip);
    if (!start || !end) return at(i) + "not a cue timing line";
    if (*end < *start) return at(i) + "the cue ends before it starts";
    if (*start < previousStart) return at(i) + "the cue starts before the previous one";
    if (*start < previousEnd) return at(i) + "the cue overlaps the previous one";
    previousStart = *start;
    previousEnd = *end;
    for (++i; i < lines.size() && !lines[i].empty(); ++i) {
      if (lines[i].find("-->") != std::string::npos) return at(i) + "a cue without a gap before it";
    }
  }
  return "";
}

}  // namespace

std::string subripProblem(const std::string& text) { return cueProblem(linesOf(text), 0, ',', true); }

std::string webvttProblem(const std::string& text) {
  const auto lines = linesOf(text);
  if (lines.empty() || lines.front() != "WEBVTT") return "line 1: the header is not WEBVTT";
  return cueProblem(lines, 1, '.', false);
}

}  // namespace quindle::testsupport
