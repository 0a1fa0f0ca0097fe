// Facts about the machine and this process, read from /proc and sysconf. The machine facts are read
// once, on first use, and then served from memory; the memory figures of the process are read anew
// on every call. All functions are safe to call from any thread and never throw.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quindle::platform::system {

struct CpuFacts {
  std::string brand;          // "model name", e.g. "AMD EPYC 9654 96-Core Processor"; empty when unknown
  std::string vendor;         // "vendor_id", e.g. "GenuineIntel"; empty when unknown
  std::optional<int> family;  // "cpu family"
  int cores = 0;              // physical cores: distinct (physical id, core id) pairs; 0 when unknown
  int threads = 0;            // logical processors listed; 0 when unknown
};

// Parses the text of /proc/cpuinfo (x86 layout; other layouts give what they share with it).
[[nodiscard]] CpuFacts parseCpuInfo(std::string_view cpuinfo);

// Memory figures of one process, in bytes, from the text of /proc/<pid>/status.
struct ProcessMemory {
  std::optional<std::uint64_t> resident;   // VmRSS
  std::optional<std::uint64_t> anonymous;  // RssAnon
  std::optional<std::uint64_t> shmem;      // RssShmem
  std::optional<std::uint64_t> swapped;    // VmSwap
};
[[nodiscard]] ProcessMemory parseProcessStatus(std::string_view status);

// This machine's processor, read once.
[[nodiscard]] const CpuFacts& cpu();
// Processor brand text; "Unknown CPU" when /proc/cpuinfo names none.
[[nodiscard]] const std::string& cpuBrand();
[[nodiscard]] const std::string& cpuVendor();
[[nodiscard]] std::optional<int> cpuFamily();
// Physical cores; falls back to the thread count when the topology is not listed.
[[nodiscard]] int coreCount();
// Logical processors online (sysconf), at least 1.
[[nodiscard]] int threadCount();
// Installed physical memory in bytes, 0 when unknown; read once.
[[nodiscard]] std::uint64_t totalMemoryBytes();

// The process's resident memory (VmRSS) in whole MiB, rounded down; 0 when it cannot be read.
[[nodiscard]] std::uint64_t residentMemoryMiB();
// The process's physical footprint in bytes: memory only it holds and could not give back by
// dropping clean file pages -- anonymous and shared-anonymous resident pages plus what is swapped
// out. Memory-mapped model weights that are only read do not count. Absent when unreadable.
[[nodiscard]] std::optional<std::uint64_t> footprintBytes();

}  // namespace quindle::platform::system
