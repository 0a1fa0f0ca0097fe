// The history area's rules on plain values: which entries a search shows, how high the list is, which
// texts are long enough to fold, which colour a status takes and what an export is named. Main thread
// only (texts go through the interface language).
#pragma once

#include <chrono>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/model/History.h"

namespace quindle::app::history {

// Each entry's text and source file name lower-cased once, so that a search as the user types compares
// instead of lower-casing every text again; made afresh whenever the entries change.
struct SearchIndex {
  std::vector<std::u32string> texts;    // in stored order
  std::vector<std::u32string> sources;  // empty without a source
};
[[nodiscard]] SearchIndex searchIndex(const std::vector<History::Entry>& entries);

// The positions of the entries whose text or source file name contains the search, trimmed of blanks and
// tabs at both ends and lower-cased, in stored order; all positions for an empty search.
[[nodiscard]] std::vector<std::size_t> matching(const SearchIndex& index, std::string_view search);

// The entries `matching` finds, as values.
[[nodiscard]] std::vector<History::Entry> shownEntries(const std::vector<History::Entry>& entries,
                                                       std::string_view search);

// The list's greatest height: 580 while anything is expanded, else 120 per shown entry (at least one), at
// most 420.
[[nodiscard]] int listHeight(std::size_t shown, bool anyExpanded);

// More than 160 characters as the user sees them, or a line break.
[[nodiscard]] bool isLongText(std::string_view text);

enum class StatusTone { ok, rec, bronze };
// "eingefügt…" and "nachträglich…" are good news, "verworfen…" and "nichts…" bad, the rest neither.
[[nodiscard]] StatusTone statusTone(std::string_view status);

// "yyyy-MM-dd_HH-mm" in the process's time zone.
[[nodiscard]] std::string fileStamp(std::chrono::system_clock::time_point when);

// The header's count line with the number of all entries.
[[nodiscard]] std::string countLine(std::size_t entries);

}  // namespace quindle::app::history
