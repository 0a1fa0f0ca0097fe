// Runs every filter over arbitrary bytes (the engine's text is outside input). Checks what must hold for
// any text: a non-empty cleaned text never becomes empty, and a text that is not empty after trimming is
// never cleaned to nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/HallucinationFilter.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using quindle::core::HallucinationFilter;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)HallucinationFilter::isStockPhrase(text);
  (void)HallucinationFilter::removeSubtitleCredits(text);
  (void)HallucinationFilter::removeSoundNotes(text);
  const auto cleaned = HallucinationFilter::clean(text);
  if (!text.empty() && cleaned.text.empty()) std::abort();

  std::vector<std::string> words;
  std::size_t at = 0;
  while (at <= text.size()) {
    const std::size_t space = text.find(' ', at);
    const std::size_t end = space == std::string_view::npos ? text.size() : space;
    words.emplace_back(text.substr(at, end - at));
    at = end + 1;
  }
  for (const int index : HallucinationFilter::noiseWordIndices(words)) {
    if (index < 0 || static_cast<std::size_t>(index) >= words.size()) std::abort();
  }
  return 0;
}
