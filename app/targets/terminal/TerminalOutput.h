// What a terminal source prints, read into the values the targets use. The formats: "current" is one
// line "<id>|<name>"; a list is one record per line, "<id>" U+001F "<name>". Parsing never fails: what
// does not fit gives nothing, or is skipped line by line.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quindle::app::Terminals {

// One terminal tab or pane: `id` names it to the terminal source (on this desktop the pane's tty),
// `name` is what the picker and the label show.
struct Found {
  std::string id;
  std::string name;
  friend bool operator==(const Found&, const Found&) = default;
};

inline constexpr char kSeparator = '\x1F';
inline constexpr std::size_t kCurrentNameLength = 40;
inline constexpr std::size_t kListNameLength = 60;

// id = before the first "|", name = after it, cut to 40 user-perceived characters. Nothing for an empty
// output, one without "|", or an empty id.
[[nodiscard]] std::optional<Found> parseCurrent(std::string_view output);

// One Found per line with a separator and a non-empty id before it, names cut to 60 user-perceived
// characters, in the order of the output.
[[nodiscard]] std::vector<Found> parseList(std::string_view output);

}  // namespace quindle::app::Terminals
