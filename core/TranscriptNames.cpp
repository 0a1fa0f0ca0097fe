// Names that speakers give themselves: "ich bin Tom", "mein Name ist Greta", "Jana, freut mich".
#include <array>
#include <memory>
#include <optional>

#include "core/CoreLog.h"
#include "core/Transcript.h"
#include "platform/foundation/regex/Regex.h"

namespace quindle::core {
namespace {

using platform::regex::Regex;

// Only the introduction ignores case; a name is a capital followed by at least two small letters, so
// "ich bin müde" names no one.
constexpr std::array<std::string_view, 5> kIntroductions = {
    R"((?i:\bich bin (?:der |die )?)([A-ZÄÖÜ][a-zäöüß]{2,}))",   // ich bin (der, die) …
    R"((?i:\bmein name ist )([A-ZÄÖÜ][a-zäöüß]{2,}))",           // mein Name ist …
    R"((?i:\bhier ist (?:der |die )?)([A-ZÄÖÜ][a-zäöüß]{2,}))",  // hier ist (der, die) …
    R"(^([A-ZÄÖÜ][a-zäöüß]{2,}),? freut mich)",                  // …, freut mich
    R"((?i:\b(?:I'm|I am|my name is) )([A-Z][a-z]{2,}))",        // I'm …
};

// Capitalised words that follow an introduction without being a name.
constexpr std::array<std::string_view, 23> kStopWords = {
    "Ich", "Sie",  "Der",   "Die",   "Das",  "Hier", "Mal",   "Jetzt", "Gerade", "Auch",  "Noch",  "Nicht",
    "Ja",  "Nein", "Genau", "Super", "Okay", "Gut",  "Schon", "Froh",  "Sehr",   "Dabei", "Hallo",
};

bool isStopWord(std::string_view word) {
  for (std::string_view stop : kStopWords) {
    if (stop == word) return true;
  }
  return false;
}

std::vector<std::unique_ptr<Regex>> compile(const std::vector<std::string_view>& patterns) {
  std::vector<std::unique_ptr<Regex>> compiled;
  for (std::string_view pattern : patterns) {
    try {
      compiled.push_back(std::make_unique<Regex>(pattern, Regex::Case::sensitive, Regex::Anchors::lines));
    } catch (const platform::regex::RegexError& e) {
      CoreLog::write(std::string("speakers: name pattern skipped: ") + e.what());
    }
  }
  return compiled;
}

std::vector<std::string> suggestWith(const Transcript& transcript,
                                     const std::vector<std::unique_ptr<Regex>>& patterns) {
  std::vector<std::string> names(static_cast<std::size_t>(transcript.speakers()));
  auto taken = [&](const std::string& candidate) {
    for (const std::string& name : names) {
      if (name == candidate) return true;
    }
    return false;
  };
  for (const Transcript::Turn& turn : transcript.turns()) {
    std::string& name = names[static_cast<std::size_t>(turn.speaker)];
    if (!name.empty()) continue;
    for (const auto& pattern : patterns) {
      for (std::string& candidate : pattern->captures(turn.text, 1)) {
        if (candidate.empty() || isStopWord(candidate) || taken(candidate)) continue;
        name = std::move(candidate);
        break;
      }
      if (!name.empty()) break;
    }
  }
  return names;
}

}  // namespace

std::vector<std::string> suggestNames(const Transcript& transcript, const std::vector<std::string_view>& patterns) {
  return suggestWith(transcript, compile(patterns));
}

std::vector<std::string> Transcript::suggestedNames() const {
  static const std::vector<std::unique_ptr<Regex>> introductions =
      compile(std::vector<std::string_view>(kIntroductions.begin(), kIntroductions.end()));
  return suggestWith(*this, introductions);
}

}  // namespace quindle::core
