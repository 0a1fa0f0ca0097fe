#include "engine/Core/Text/SamplingSeed.h"

#include <atomic>
#include <charconv>

namespace quindle::engine {

namespace {
// The seed and whether there is one, in one word each: a sampler made on any thread reads both.
std::atomic<bool> fixed{false};
std::atomic<std::uint64_t> value{0};
}  // namespace

void setSamplingSeed(std::optional<std::uint64_t> seed) {
  fixed.store(false);
  if (!seed) return;
  value.store(*seed);
  fixed.store(true);
}

std::optional<std::uint64_t> samplingSeed() {
  if (!fixed.load()) return std::nullopt;
  return value.load();
}

std::optional<std::uint64_t> parseSamplingSeed(std::string_view text) {
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  std::uint64_t seed = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seed);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return seed;
}

}  // namespace quindle::engine
