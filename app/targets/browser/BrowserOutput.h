// Browser tabs as a tab source prints them, and the check of a tab reference before anything is asked
// of the browser. Browsers started with a remote-debugging port give their tabs through DevTools
// (BrowserTabs.h, whose references are "<port>|<id>"); the others are window targets (the window title
// names the tab).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quindle::app::Browsers {

struct Tab {
  std::string windowID;
  std::string ref;  // "<window id>|<tab id or index>"
  std::string title;
  bool active = false;
  friend bool operator==(const Tab&, const Tab&) = default;
};

struct Found {
  std::string ref;
  std::string title;
  friend bool operator==(const Found&, const Found&) = default;
};

inline constexpr char kSeparator = '\x1F';
inline constexpr std::size_t kTitleLength = 70;

// "<ref>" U+001F "<title>": the parts after the first joined with single spaces (a title may hold the
// separator itself), cut to 70 user-perceived characters. Nothing with fewer than two parts or an empty
// ref.
[[nodiscard]] std::optional<Found> sep(std::string_view output);

// One tab per line "<window id>" U+001F "<ref>" U+001F "<1 when active>" U+001F "<title>…"; lines with
// fewer than four parts or an empty window id are skipped; an empty title becomes "Neuer Tab" in the
// interface language.
[[nodiscard]] std::vector<Tab> parseList(std::string_view output);

// The window and tab parts of a reference: exactly two non-empty parts between vertical bars, each a whole
// decimal number with an optional sign. Nothing otherwise, so that no browser is asked about it.
[[nodiscard]] std::optional<std::pair<std::string, std::string>> referenceParts(std::string_view ref);

}  // namespace quindle::app::Browsers
