// Reads a saved page the way the pages list does: the title from the title element, the snippet from the
// first class="txt" element up to the next closing div, entities decoded, tags and runs of white space
// made single spaces.
#pragma once

#include <string>
#include <string_view>

namespace quindle::testing {

struct PageSummary {
  std::string title;  // empty when the page has no title element
  std::string snippet;
};

[[nodiscard]] PageSummary readPageSummary(std::string_view page);

[[nodiscard]] bool isWellFormedUtf8(std::string_view text);

}  // namespace quindle::testing
