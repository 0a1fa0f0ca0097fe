// The result of a file job: the words of a file in time order, the speaker of each word, the speaker
// count, an optional note and the names the user gave the speakers, with the derived views every page and
// panel uses (turns, labels, word shares, sample quotes, suggested names). A plain value; the views are
// pure and may run on any thread.
//
// Out-of-range data is read leniently, so that no view ever indexes outside its lists:
// - a speaker count below 1 counts as 1;
// - a line without an entry in speakerOfLine, or whose entry is negative or not below the count, belongs
//   to speaker 0.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/TimedText.h"
#include "platform/foundation/json/JsonFwd.h"

namespace quindle::core {

struct Transcript {
  // One paragraph of the rendered transcript: a run of lines of one speaker.
  struct Turn {
    int speaker = 0;
    double start = 0;  // seconds, the start of the turn's first line
    std::string text;  // the lines joined by TimedText::join
    bool operator==(const Turn&) const = default;
  };

  std::string sourceName;  // the source file's name without its extension
  bool meeting = false;    // the mix of a meeting recorded here, not a file of the user's
  std::chrono::system_clock::time_point recordedAt;
  double durationSeconds = 0;
  std::vector<TimedText> lines;
  std::vector<int> speakerOfLine;  // entry i is the speaker index of lines[i]
  int speakerCount = 1;
  std::optional<std::string> note;  // shown above the transcript, e.g. when speakers could not be told apart
  std::vector<std::string> names;   // entry i names speaker i; empty or blank means no name

  bool operator==(const Transcript&) const = default;

  // Runs of one speaker. A run of 90 lines or more also ends after a line ending in ".", "?" or "!" when
  // the next line is not glued to it, so long monologues come in paragraphs.
  [[nodiscard]] std::vector<Turn> turns() const;

  // With `withNames`, the trimmed name of the speaker when there is one; otherwise "Sprecher <i + 1>",
  // localised.
  [[nodiscard]] std::string displayName(int speaker, bool withNames) const;

  // Words (space-separated pieces) spoken by each speaker, one entry per speaker.
  [[nodiscard]] std::vector<int> wordsPerSpeaker() const;

  // For each speaker the first turn of more than 5 words (else the first turn, else ""), cut to its first
  // 22 words and " …" when it has 23 or more.
  [[nodiscard]] std::vector<std::string> sampleQuote() const;

  // Names speakers introduce themselves with ("ich bin …", "mein Name ist …", "I'm …"), one entry per
  // speaker, empty where none was found. A name goes only to the first speaker who says it.
  [[nodiscard]] std::vector<std::string> suggestedNames() const;

  // The speaker count the views work with, and the speaker of line i under the rules above.
  [[nodiscard]] int speakers() const { return speakerCount < 1 ? 1 : speakerCount; }
  [[nodiscard]] int speakerOf(std::size_t line) const;
};

// Names suggested from the turns with the given expressions (capture group 1 is the name), tried in
// order; an expression that does not compile is skipped. Transcript::suggestedNames uses the built-in
// German and English introductions.
[[nodiscard]] std::vector<std::string> suggestNames(const Transcript& transcript,
                                                    const std::vector<std::string_view>& patterns);

// JSON: one object with the stored fields as members. "recordedAt" is seconds since 2001-01-01 00:00 UTC
// (kept to the microsecond); "note" is written only when present and may be missing, "meeting" only when
// true and missing means false; every other member
// is required. A speaker count outside 1 … 10000 and a date more than about 250 years from 2001 are
// refused with an error naming the member.
platform::json::Value toJson(const Transcript& transcript);
void fromJson(const platform::json::Node& node, Transcript& transcript);

}  // namespace quindle::core
