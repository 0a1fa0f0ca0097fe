#pragma once
#include <cstdint>
#include <string>

namespace quindle::models {

// One file of a hub repository listing: its path from the repository root and its size in bytes
// (-1 when the hub gave no integer size).
struct RemoteFile {
  std::string path;
  int64_t size = -1;
  bool operator==(const RemoteFile&) const = default;
};

}  // namespace quindle::models
