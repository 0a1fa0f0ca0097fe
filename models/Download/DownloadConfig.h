#pragma once
#include <cstdint>

namespace quindle::models {

// Limits of one download: the idle timeout of each file request, the stall watchdog (at least
// minStallBytes per stallWindow seconds; off when either is not positive) and the width of the
// concurrent folder download.
struct DownloadConfig {
  double timeout = 1800;
  int64_t minStallBytes = 1048576;
  double stallWindow = 120;
  int maxConcurrentFiles = 4;

  static DownloadConfig defaults() { return DownloadConfig{}; }
};

}  // namespace quindle::models
