/*
 * Takes log lines apart by fixed character positions, and loads and splits the text they come
 * from.
 */
#include "tests/support/LogLines.h"

#include <fstream>
#include <sstream>

namespace quindle::testing {
namespace {

// The caller makes sure that at + count lies within s. Only an upper bound is applied: with max
// 12, "12" passes and "13" does not.
bool digits(std::string_view s, std::size_t at, std::size_t count, int max) {
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    value = value * 10 + (s[i] - '0');
  }
  return value <= max;
}

}  // namespace

std::optional<std::string> messageAfterTimestamp(std::string_view line) {
  // 0123456789012345678901234
  // 2026-12-10 15:06:42.137__
  constexpr std::size_t kPrefix = 25;
  // This comes first because the positions below are read unchecked. A line of exactly 25
  // characters gives an empty message, not nullopt.
  if (line.size() < kPrefix) return std::nullopt;
  // Seconds may be 60, the value a leap second takes.
  const bool ok = digits(line, 0, 4, 9999) && line[4] == '-' && digits(line, 5, 2, 12) && line[7] == '-' &&
                  digits(line, 8, 2, 31) && line[10] == ' ' && digits(line, 11, 2, 23) && line[13] == ':' &&
                  digits(line, 14, 2, 59) && line[16] == ':' && digits(line, 17, 2, 60) && line[19] == '.' &&
                  digits(line, 20, 3, 999) && line[23] == ' ' && line[24] == ' ';
  if (!ok) return std::nullopt;
  return std::string(line.substr(kPrefix));
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string readWholeFile(const std::string& path) {
  // A file that cannot be opened gives an empty string, just as an empty file does.
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace quindle::testing
