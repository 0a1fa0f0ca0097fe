/*
 * Turns the "key : value" text of /proc files and a few sysconf values into typed facts. One line
 * splitter feeds both parsers, which take plain text and so can run without /proc. Machine facts
 * sit in function-local statics, filled once on first call even when threads race, while the
 * process's memory figures are parsed afresh each time.
 */
#include "platform/foundation/system/SystemInfo.h"

#include <charconv>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <utility>

#include <unistd.h>

namespace quindle::platform::system {

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

std::optional<long long> toInt(std::string_view s) {
  s = trim(s);
  long long v = 0;
  // Parsing stops at the first non-digit, so "12abc" gives 12, while text without leading digits
  // gives nothing.
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || end == s.data()) return std::nullopt;
  return v;
}

// Calls `f(key, value)` for every "key : value" line.
template <typename F>
void forEachField(std::string_view text, F&& f) {
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    // Splits at the first colon only; later colons stay in the value.
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) {
      f(std::string_view{}, std::string_view{});  // a blank line ends a processor block
      continue;
    }
    f(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
  }
}

// Streams to the end instead of asking for a size, because /proc files report a size of 0. An
// unreadable file gives empty text, which parses to no facts.
std::string readFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream ss;
  ss << in.rdbuf();
  return std::move(ss).str();
}

// "123 kB" -> bytes.
std::optional<std::uint64_t> kilobytes(std::string_view value) {
  // For "123 kB" the part before the space is "123", giving 125952 bytes.
  const auto v = toInt(value.substr(0, value.find(' ')));
  if (!v || *v < 0) return std::nullopt;
  return static_cast<std::uint64_t>(*v) * 1024u;
}

}  // namespace

CpuFacts parseCpuInfo(std::string_view cpuinfo) {
  CpuFacts facts;
  // A set, so hyper-threads sharing a core count once: four processors with physical id 0 and core
  // ids 0, 1, 0, 1 give 4 threads but 2 cores.
  std::set<std::pair<long long, long long>> cores;
  long long physicalId = 0;
  std::optional<long long> coreId;
  // Clears the ids after storing them, so closing a block twice adds nothing. A block without a
  // core id adds no core.
  auto endBlock = [&] {
    if (coreId) cores.emplace(physicalId, *coreId);
    physicalId = 0;
    coreId.reset();
  };
  forEachField(cpuinfo, [&](std::string_view key, std::string_view value) {
    if (key.empty()) {
      endBlock();
    } else if (key == "processor") {
      // Also closes the previous block here, in case no blank line came between them.
      endBlock();
      ++facts.threads;
    } else if (key == "model name" && facts.brand.empty()) {
      facts.brand = std::string(value);
    } else if (key == "vendor_id" && facts.vendor.empty()) {
      facts.vendor = std::string(value);
    } else if (key == "cpu family" && !facts.family) {
      if (auto v = toInt(value)) facts.family = static_cast<int>(*v);
    } else if (key == "physical id") {
      physicalId = toInt(value).value_or(0);
    } else if (key == "core id") {
      coreId = toInt(value);
    }
  });
  // The last block may end with the text, without a blank line after it.
  endBlock();
  facts.cores = static_cast<int>(cores.size());
  return facts;
}

ProcessMemory parseProcessStatus(std::string_view status) {
  ProcessMemory m;
  forEachField(status, [&](std::string_view key, std::string_view value) {
    if (key == "VmRSS")
      m.resident = kilobytes(value);
    else if (key == "RssAnon")
      m.anonymous = kilobytes(value);
    else if (key == "RssShmem")
      m.shmem = kilobytes(value);
    else if (key == "VmSwap")
      m.swapped = kilobytes(value);
  });
  return m;
}

const CpuFacts& cpu() {
  static const CpuFacts facts = parseCpuInfo(readFile("/proc/cpuinfo"));
  return facts;
}

const std::string& cpuBrand() {
  static const std::string brand = cpu().brand.empty() ? std::string("Unknown CPU") : cpu().brand;
  return brand;
}

const std::string& cpuVendor() { return cpu().vendor; }

std::optional<int> cpuFamily() { return cpu().family; }

int threadCount() {
  static const int n = [] {
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    if (online > 0) return static_cast<int>(online);
    // Falls back to the processors listed in /proc/cpuinfo, then to 1, so callers can divide by
    // the result.
    return cpu().threads > 0 ? cpu().threads : 1;
  }();
  return n;
}

int coreCount() {
  static const int n = cpu().cores > 0 ? cpu().cores : threadCount();
  return n;
}

std::uint64_t totalMemoryBytes() {
  static const std::uint64_t bytes = [] {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long size = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || size <= 0) return std::uint64_t{0};
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(size);
  }();
  return bytes;
}

std::uint64_t residentMemoryMiB() {
  const auto m = parseProcessStatus(readFile("/proc/self/status"));
  // Shifting by 20 divides by 1048576 and drops the remainder: 1572864 bytes give 1.
  return m.resident ? (*m.resident >> 20) : 0;
}

std::optional<std::uint64_t> footprintBytes() {
  const auto m = parseProcessStatus(readFile("/proc/self/status"));
  // Anonymous memory is required; the shared and swapped figures count as 0 when absent.
  if (!m.anonymous) return std::nullopt;
  return *m.anonymous + m.shmem.value_or(0) + m.swapped.value_or(0);
}

}  // namespace quindle::platform::system
