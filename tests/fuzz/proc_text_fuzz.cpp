// Feeds arbitrary bytes, as /proc may show them, to the readers of /proc/cpuinfo, /proc/<pid>/status
// (memory figures and the umask) and /proc/<pid>/stat (the parent). Nothing may crash; counts are never
// negative, a parent is a process id above 0, and a umask holds permission bits only.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/foundation/files/AtomicFile.h"
#include "platform/foundation/process/ProcessTree.h"
#include "platform/foundation/system/SystemInfo.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quindle::platform;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto cpu = system::parseCpuInfo(text);
  if (cpu.cores < 0 || cpu.threads < 0) std::abort();
  (void)system::parseProcessStatus(text);
  if (files::umaskFromStatus(text, 022) > 0777) std::abort();
  if (const auto parent = process::parentFromStat(text); parent && *parent <= 0) std::abort();
  return 0;
}
