/*
 * Turns the engine's log-probabilities into a ranked list of shares and picks one language from
 * it. restrict() filters and normalises the values, and choose() relies on the order it leaves,
 * reading the front entry as the top language and the first three as contenders. No state is kept
 * between calls.
 */
#include "core/LanguageChoice.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/CoreLog.h"

namespace quindle::core::LanguageChoice {

std::optional<Detection> restrict(const std::map<std::string, float>& values, const std::vector<std::string>& allowed) {
  std::vector<std::pair<const std::string*, float>> kept;
  for (const auto& [code, value] : values) {
    if (allowed.empty() || std::find(allowed.begin(), allowed.end(), code) != allowed.end()) {
      kept.emplace_back(&code, value);
    }
  }
  if (kept.empty()) return std::nullopt;
  float m = kept.front().second;
  for (const auto& k : kept) m = std::max(m, k.second);
  std::vector<float> e(kept.size());
  float sum = 0;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    // With finite values, subtracting the maximum keeps every exponent at or below 0, so exp()
    // cannot overflow and the sum is at least 1. Values -1 and -3 give 1 and 0.135, hence shares
    // of about 0.88 and 0.12.
    e[i] = std::exp(kept[i].second - m);
    sum += e[i];
  }
  Detection out;
  out.reserve(kept.size());
  for (std::size_t i = 0; i < kept.size(); ++i) {
    // A value that is not a number leaves nothing sensible to share out; it counts as no chance.
    const float p = e[i] / sum;
    out.push_back({*kept[i].first, std::isnan(p) ? 0.0 : static_cast<double>(p)});
  }
  // The comparison needs shares that are numbers, which the loop above ensures by writing 0 for
  // NaN.
  std::stable_sort(out.begin(), out.end(), [](const LanguageShare& a, const LanguageShare& b) { return a.p > b.p; });
  return out;
}

double share(const Detection& list, std::string_view code) {
  for (const auto& entry : list) {
    if (entry.code == code) return entry.p;
  }
  return 0;
}

std::string choose(const std::optional<Detection>& detection, const std::string& mainLanguage) {
  if (!detection || detection->empty()) return mainLanguage;
  const LanguageShare& top = detection->front();
  char line[256];
  // With en 0.45, fr 0.30, de 0.25 and main language de, the result is de; were de missing from
  // the first three, it would be en.
  if (top.p < 0.5) {
    const auto firstThree =
        detection->begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(3, detection->size()));
    const bool mainAmongThem =
        std::any_of(detection->begin(), firstThree, [&](const LanguageShare& s) { return s.code == mainLanguage; });
    if (mainAmongThem) {
      std::snprintf(line, sizeof line, "engine: dictation language %s (main; unsure: top %s %.0f %%)",
                    mainLanguage.c_str(), top.code.c_str(), top.p * 100);
      CoreLog::write(line);
      return mainLanguage;
    }
  }
  std::snprintf(line, sizeof line, "engine: dictation language %s (%.0f %%)", top.code.c_str(), top.p * 100);
  CoreLog::write(line);
  return top.code;
}

std::string languagesLine(const std::vector<std::string>& codes, const std::string& mainLanguage) {
  std::string joined;
  for (std::size_t i = 0; i < codes.size(); ++i) {
    if (i > 0) joined += ",";
    joined += codes[i];
  }
  // An empty list reads "all" because restrict() takes an empty `allowed` as no restriction.
  return "engine: languages " + (codes.empty() ? std::string("all") : joined) + ", main " + mainLanguage;
}

}  // namespace quindle::core::LanguageChoice
