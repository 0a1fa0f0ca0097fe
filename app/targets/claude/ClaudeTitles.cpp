#include "app/targets/claude/ClaudeTitles.h"

#include "app/targets/common/TargetText.h"

namespace quindle::app::ClaudeTitles {

std::optional<std::string> knownTitle(std::string_view title, const std::function<bool(const std::string&)>& known) {
  for (const std::string_view suffix : kSuffixes) {
    if (!title.ends_with(suffix)) continue;
    std::string rest = TargetText::trimmedSpaces(title.substr(0, title.size() - suffix.size()));
    // A rest that names no known title leaves the other suffixes to try.
    if (known(rest)) return rest;
  }
  return std::nullopt;
}

std::optional<std::string> withoutSuffix(std::string_view title) {
  return knownTitle(title, [](const std::string& rest) { return !rest.empty(); });
}

}  // namespace quindle::app::ClaudeTitles
