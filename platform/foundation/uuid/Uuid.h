// A universally unique identifier (RFC 4122): sixteen bytes, made at random (version 4), written in the
// standard 36-character form with upper-case hexadecimal digits. Plain value; reentrant.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quindle::platform::uuid {

struct Uuid {
  std::array<std::uint8_t, 16> bytes{};

  // A fresh random identifier from the system's random source.
  [[nodiscard]] static Uuid random();
  // Reads the 8-4-4-4-12 form with either letter case; nullopt for anything else.
  [[nodiscard]] static std::optional<Uuid> parse(std::string_view text);
  // "E621E1F8-C36C-495A-93FC-0C247A3E6E5F".
  [[nodiscard]] std::string text() const;

  friend bool operator==(const Uuid&, const Uuid&) = default;
  friend auto operator<=>(const Uuid&, const Uuid&) = default;
};

}  // namespace quindle::platform::uuid
