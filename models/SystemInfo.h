#pragma once
// One line describing the host for diagnostic logs, and the once-per-process logging of it.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "models/AppLogger.h"
#include "platform/foundation/sync/Mutex.h"

namespace quindle::models {

namespace SystemInfo {

// "<OS> <release>, arch=<arch>, chip=<cpu>, cores=<online>/<configured>, mem=<size>, rosetta=false"
std::string summary();
// Base-1024 size as "16 GB", "1.5 GB", "512 MB".
std::string formatMemory(uint64_t bytes);

inline constexpr bool isArm64 =
#if defined(__aarch64__)
    true;
#else
    false;
#endif
inline constexpr bool isX86_64 =
#if defined(__x86_64__)
    true;
#else
    false;
#endif

std::optional<uint64_t> currentResidentMemoryBytes();
std::optional<uint64_t> peakResidentMemoryBytes();

void logOnce(const AppLogger& logger);

}  // namespace SystemInfo

class SystemInfoReporter {
 public:
  static SystemInfoReporter& shared();
  // Logs "Host environment: " + summary() at info level the first time in the process.
  void logIfNeeded(const AppLogger& logger);

 private:
  SystemInfoReporter() = default;
  platform::sync::Mutex mutex_;
  bool didLog_ GUARDED_BY(mutex_) = false;
};

}  // namespace quindle::models
