// The process's limit of open files. A desktop session starts programs with a soft limit of 1,024 and a
// far higher hard one; the application, whose sound server connection, engine helper pipes, model files,
// display and instance socket all take descriptors, asks for the hard limit at start.
#pragma once

#include <cstdint>
#include <string>

namespace quindle::app {

struct DescriptorLimit {
  std::uint64_t before = 0;
  std::uint64_t now = 0;
  std::string error;  // why the limit could not be read or raised; empty when it went well

  // Raises the soft limit to the hard one.
  [[nodiscard]] static DescriptorLimit raise();
};

}  // namespace quindle::app
