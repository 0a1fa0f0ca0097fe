#pragma once
// Strict UTF-8 checks for texts that arrive from outside (hub bodies, marker and validator files).
#include <cstddef>
#include <string_view>

namespace quindle::models::utf8 {

// Length of the well-formed UTF-8 sequence at the start of s, or 0 (also for an empty s).
[[nodiscard]] std::size_t sequenceAt(std::string_view s);
[[nodiscard]] bool isValid(std::string_view s);

}  // namespace quindle::models::utf8
