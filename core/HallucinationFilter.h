// Recognises and removes what a speech model invents on silence, noise or the end of a recording: stock
// phrases of farewell and thanks, broadcasters' subtitle credits, and sound notes in brackets or asterisks.
// Every function is pure and may be called from any thread; the patterns are compiled once, on first use.
#pragma once

#include <array>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quindle::core {

class HallucinationFilter {
 public:
  HallucinationFilter() = delete;

  // Lower-case stock phrases; their order decides which one `clean` tries first.
  static const std::array<std::string_view, 24> phrases;

  // Leads the description of what `clean` removed when credits or sound notes went.
  static constexpr std::string_view kNoteLabel = "Floskel oder Geräusch-Vermerk";

  struct Cleaned {
    std::string text;
    std::optional<std::string> removed;  // what went, for the log; absent when nothing did
    bool operator==(const Cleaned&) const = default;
  };

  // Whether the whole text, ignoring case, spaces and punctuation around it, is a stock phrase or begins
  // with "untertitel".
  [[nodiscard]] static bool isStockPhrase(std::string_view text);
  [[nodiscard]] static std::string removeSubtitleCredits(std::string_view text);
  [[nodiscard]] static std::string removeSoundNotes(std::string_view text);
  // Cleans a finished dictation: credits and sound notes, then up to six stock phrases at its end. A text
  // made only of such inventions is kept as it was rather than emptied.
  [[nodiscard]] static Cleaned clean(std::string_view text);
  // Indices of the words that a sound note or a credit covers, wholly or in part (with the space before).
  [[nodiscard]] static std::set<int> noiseWordIndices(const std::vector<std::string>& words);
};

}  // namespace quindle::core
