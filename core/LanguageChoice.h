// How the dictation transcriber picks a language among the user's languages from what the engine says
// about a stretch of audio. Pure functions (the choice writes its log line); callable from any thread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quindle::core {

// One language's probability in a detection list.
struct LanguageShare {
  std::string code;
  double p = 0;
  bool operator==(const LanguageShare&) const = default;
};

// Probabilities of the user's languages, highest first; they add up to 1 (up to rounding).
using Detection = std::vector<LanguageShare>;

namespace LanguageChoice {

// The engine's values (language code -> log-probability) restricted to `allowed` (empty: all) and
// turned into probabilities by a softmax over the kept values only, in 32-bit floats; sorted highest
// first, equal values in the map's order. nullopt when no value is kept.
[[nodiscard]] std::optional<Detection> restrict(const std::map<std::string, float>& values,
                                                const std::vector<std::string>& allowed);

// The probability of `code` in the list, 0 when it is not there.
[[nodiscard]] double share(const Detection& list, std::string_view code);

// The language of a dictation from the detection of its longest piece. A top language with p of at
// least 0.5 wins; below that the main language wins when it is among the first three, else the top.
// Writes "engine: dictation language ..." to the core log. An absent or empty detection gives the
// main language without a log line.
[[nodiscard]] std::string choose(const std::optional<Detection>& detection, const std::string& mainLanguage);

// "engine: languages de,en, main de" ("all" for an empty list).
[[nodiscard]] std::string languagesLine(const std::vector<std::string>& codes, const std::string& mainLanguage);

}  // namespace LanguageChoice

}  // namespace quindle::core
