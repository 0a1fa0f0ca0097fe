/*
 * Splits terminal output at the first separator of a record and flattens and shortens the name;
 * the id is kept whole.
 */
#include "app/targets/terminal/TerminalOutput.h"

#include "app/targets/common/TargetText.h"

namespace quindle::app::Terminals {

std::optional<Found> parseCurrent(std::string_view output) {
  const auto bar = output.find('|');
  if (bar == std::string_view::npos || bar == 0) return std::nullopt;
  // Later bars stay in the name: "/dev/pts/3|a|b" gives the id "/dev/pts/3" and the name "a|b".
  return Found{std::string(output.substr(0, bar)),
               TargetText::prefix(TargetText::oneLine(output.substr(bar + 1)), kCurrentNameLength)};
}

std::vector<Found> parseList(std::string_view output) {
  std::vector<Found> found;
  while (!output.empty()) {
    const auto end = output.find('\n');
    const std::string_view line = output.substr(0, end);
    // A last line without a newline is still read; emptying the view then ends the loop.
    output = end == std::string_view::npos ? std::string_view() : output.substr(end + 1);
    const auto separator = line.find(kSeparator);
    if (separator == std::string_view::npos || separator == 0) continue;
    found.push_back({std::string(line.substr(0, separator)),
                     TargetText::prefix(TargetText::oneLine(line.substr(separator + 1)), kListNameLength)});
  }
  return found;
}

}  // namespace quindle::app::Terminals
