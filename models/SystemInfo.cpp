#include "models/SystemInfo.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/foundation/system/SystemInfo.h"

namespace quindle::models {
namespace {

std::string readStatus() {
  std::ifstream in("/proc/self/status");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

std::string SystemInfo::formatMemory(uint64_t bytes) {
  static constexpr const char* kUnits[] = {"bytes", "KB", "MB", "GB", "TB", "PB"};
  if (bytes < 1024) return std::to_string(bytes) + " bytes";
  double value = static_cast<double>(bytes);
  int unit = 0;
  while (value >= 1024.0 && unit < 5) {
    value /= 1024.0;
    ++unit;
  }
  char text[32];
  const double rounded = static_cast<double>(static_cast<uint64_t>(value * 10.0 + 0.5)) / 10.0;
  if (rounded == static_cast<double>(static_cast<uint64_t>(rounded))) {
    std::snprintf(text, sizeof text, "%.0f %s", rounded, kUnits[unit]);
  } else {
    std::snprintf(text, sizeof text, "%.1f %s", rounded, kUnits[unit]);
  }
  return text;
}

std::string SystemInfo::summary() {
  std::string os = "Linux";
  utsname names{};
  if (uname(&names) == 0) os = std::string(names.sysname) + " " + names.release;
  const std::string arch = isArm64 ? "arm64" : (isX86_64 ? "x86_64" : "unknown");
  std::string chip = platform::system::cpu().brand;
  if (chip.empty()) chip = "UnknownChip";
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  const long configured = sysconf(_SC_NPROCESSORS_CONF);
  // Nothing on a Linux host translates another architecture's code for this process.
  return os + ", arch=" + arch + ", chip=" + chip + ", cores=" + std::to_string(online) + "/" +
         std::to_string(configured) + ", mem=" + formatMemory(platform::system::totalMemoryBytes()) + ", rosetta=false";
}

std::optional<uint64_t> SystemInfo::currentResidentMemoryBytes() {
  return platform::system::parseProcessStatus(readStatus()).resident;
}

std::optional<uint64_t> SystemInfo::peakResidentMemoryBytes() {
  const std::string status = readStatus();
  const auto at = status.find("VmHWM:");
  if (at == std::string::npos) return std::nullopt;
  const char* p = status.data() + at + 6;
  const char* end = status.data() + status.size();
  while (p < end && (*p == ' ' || *p == '\t')) ++p;
  uint64_t kib = 0;
  auto [stop, ec] = std::from_chars(p, end, kib);
  if (ec != std::errc()) return std::nullopt;
  return kib * 1024;
}

void SystemInfo::logOnce(const AppLogger& logger) { SystemInfoReporter::shared().logIfNeeded(logger); }

SystemInfoReporter& SystemInfoReporter::shared() {
  static SystemInfoReporter instance;
  return instance;
}

void SystemInfoReporter::logIfNeeded(const AppLogger& logger) {
  {
    platform::sync::MutexLock lock(mutex_);
    if (didLog_) return;
    didLog_ = true;
  }
  logger.info("Host environment: " + SystemInfo::summary());
}

}  // namespace quindle::models
