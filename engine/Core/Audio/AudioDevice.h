// An audio input device as the sound server identifies it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace quindle::engine {

using DeviceID = std::uint32_t;

struct AudioDevice {
  DeviceID id = 0;   // the sound server's index of the source
  std::string name;  // its description, empty when the server gives none

  friend bool operator==(const AudioDevice&, const AudioDevice&) = default;
};

}  // namespace quindle::engine

template <>
struct std::hash<quindle::engine::AudioDevice> {
  std::size_t operator()(const quindle::engine::AudioDevice& d) const noexcept {
    return std::hash<std::uint32_t>{}(d.id) * 31u ^ std::hash<std::string>{}(d.name);
  }
};
