/*
 * Turns the delimited text of a tab source into Tab and Found values, and checks numeric tab
 * references. Both parsers cut the text with split, put the title together again with joined and
 * shorten it with shown; no state is kept.
 */
#include "app/targets/browser/BrowserOutput.h"

#include "app/targets/common/TargetText.h"
#include "core/L10n.h"

namespace quindle::app::Browsers {
namespace {

// Keeps empty parts, so that positions stay fixed: "a||b" cut at '|' gives "a", "" and "b", and
// empty text gives one empty part. The views point into the caller's text, which must outlive
// them.
std::vector<std::string_view> split(std::string_view text, char at) {
  std::vector<std::string_view> parts;
  while (true) {
    const auto end = text.find(at);
    parts.push_back(text.substr(0, end));
    if (end == std::string_view::npos) return parts;
    text.remove_prefix(end + 1);
  }
}

std::string joined(const std::vector<std::string_view>& parts, std::size_t from) {
  std::string out;
  for (std::size_t i = from; i < parts.size(); ++i) {
    if (i > from) out += ' ';
    out += parts[i];
  }
  return out;
}

std::string shown(std::string_view title) { return TargetText::prefix(TargetText::oneLine(title), kTitleLength); }

bool wholeNumber(std::string_view s) {
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) s.remove_prefix(1);
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

std::optional<Found> sep(std::string_view output) {
  const auto parts = split(output, kSeparator);
  if (parts.size() < 2 || parts[0].empty()) return std::nullopt;
  return Found{std::string(parts[0]), shown(joined(parts, 1))};
}

std::vector<Tab> parseList(std::string_view output) {
  std::vector<Tab> tabs;
  for (const std::string_view line : split(output, '\n')) {
    if (line.empty()) continue;
    const auto parts = split(line, kSeparator);
    if (parts.size() < 4 || parts[0].empty()) continue;
    // A title that holds the separator was cut as well: "A" and "B" from part 3 on become "A B".
    std::string title = joined(parts, 3);
    if (title.empty()) title = core::T(core::LS("Neuer Tab"));
    tabs.push_back({std::string(parts[0]), std::string(parts[1]), shown(title), parts[2] == "1"});
  }
  return tabs;
}

std::optional<std::pair<std::string, std::string>> referenceParts(std::string_view ref) {
  std::vector<std::string_view> parts;
  for (const std::string_view part : split(ref, '|')) {
    // Empty parts are dropped before the count, so "|12||5|" passes as 12 and 5, while "12|5|7" is
    // refused.
    if (!part.empty()) parts.push_back(part);
  }
  if (parts.size() != 2 || !wholeNumber(parts[0]) || !wholeNumber(parts[1])) return std::nullopt;
  return std::pair{std::string(parts[0]), std::string(parts[1])};
}

}  // namespace quindle::app::Browsers
