// The seed of the token sampler's draws at a temperature above 0. Unset, as in the application, every
// decoding attempt draws from fresh randomness; set, every attempt starts from this seed, so that the same
// audio decoded with the same options gives the same text. Only tests fix it (the engine helper takes it from
// QUINDLE_TEST_SEED). Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quindle::engine {

void setSamplingSeed(std::optional<std::uint64_t> seed);
[[nodiscard]] std::optional<std::uint64_t> samplingSeed();

// The seed a variable's value names: decimal digits that fit 64 bits, nothing else.
[[nodiscard]] std::optional<std::uint64_t> parseSamplingSeed(std::string_view text);

}  // namespace quindle::engine
