/*
 * Feeds fixed /proc text to the CPU and process status parsers, then asks the running machine for
 * similar facts. The parser tests pin exact numbers and what is reported when fields are absent.
 * The machine tests check bounds and growth, since the real values depend on the host.
 */
#include "platform/foundation/system/SystemInfo.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace qs = quindle::platform::system;

namespace {

// Two sockets with two cores of two threads each, listed as /proc/cpuinfo does.
std::string twoSocketCpuInfo() {
  std::string text;
  int processor = 0;
  for (int socket = 0; socket < 2; ++socket) {
    // The thread loop is outside the core loop, so siblings are not neighbours: processors 0 and 2
    // both sit on socket 0, core 0.
    for (int thread = 0; thread < 2; ++thread) {
      for (int core = 0; core < 2; ++core) {
        text += "processor\t: " + std::to_string(processor++) + "\n";
        text += "vendor_id\t: GenuineIntel\ncpu family\t: 6\nmodel\t\t: 143\n";
        text += "model name\t: Intel(R) Xeon(R) Platinum 8480+\n";
        text += "physical id\t: " + std::to_string(socket) + "\n";
        // Siblings counts the threads of one socket, 2 cores times 2 threads. The blank line ends
        // the record.
        text += "siblings\t: 4\ncore id\t\t: " + std::to_string(core) + "\ncpu cores\t: 2\n\n";
      }
    }
  }
  return text;
}

}  // namespace

TEST(SystemInfo, ParsesCpuInfoTopology) {
  const auto facts = qs::parseCpuInfo(twoSocketCpuInfo());
  EXPECT_EQ(facts.brand, "Intel(R) Xeon(R) Platinum 8480+");
  EXPECT_EQ(facts.vendor, "GenuineIntel");
  EXPECT_EQ(facts.family, 6);
  EXPECT_EQ(facts.threads, 8);
  // Eight records fold into the pairs (0,0), (0,1), (1,0) and (1,1); distinct core ids alone would
  // give 2.
  EXPECT_EQ(facts.cores, 4) << "core ids repeat across sockets; cores are (socket, core) pairs";
}

TEST(SystemInfo, CpuInfoWithoutX86FieldsGivesWhatItHas) {
  const auto facts = qs::parseCpuInfo("processor\t: 0\nBogoMIPS\t: 50.00\n\nprocessor\t: 1\nBogoMIPS\t: 50.00\n");
  // The last record has no blank line after it and must still be counted.
  EXPECT_EQ(facts.threads, 2);
  // Without core ids the count stays 0 instead of being guessed from the threads.
  EXPECT_EQ(facts.cores, 0);
  EXPECT_TRUE(facts.brand.empty());
  EXPECT_FALSE(facts.family.has_value());
  EXPECT_EQ(qs::parseCpuInfo("").threads, 0);
}

TEST(SystemInfo, ParsesProcessStatus) {
  const auto m = qs::parseProcessStatus(
      "Name:\tquindle\nVmRSS:\t  204800 kB\nRssAnon:\t  150000 kB\nRssFile:\t   54800 kB\n"
      "RssShmem:\t       0 kB\nVmSwap:\t    1024 kB\n");
  // The kB of this format are units of 1024 bytes, so 204800 kB is 209715200 bytes.
  EXPECT_EQ(m.resident, 204800u * 1024u);
  EXPECT_EQ(m.anonymous, 150000u * 1024u);
  // A line that says 0 gives the value 0, while an absent line gives no value, as the last check
  // shows.
  EXPECT_EQ(m.shmem, 0u);
  EXPECT_EQ(m.swapped, 1024u * 1024u);
  EXPECT_FALSE(qs::parseProcessStatus("Name:\tkthread\n").resident.has_value());
}

TEST(SystemInfo, MachineFactsArePlausible) {
  EXPECT_FALSE(qs::cpuBrand().empty());
  EXPECT_GE(qs::threadCount(), 1);
  EXPECT_GE(qs::coreCount(), 1);
  EXPECT_LE(qs::coreCount(), qs::threadCount());
  EXPECT_GT(qs::totalMemoryBytes(), 64u << 20);
  EXPECT_EQ(&qs::cpuBrand(), &qs::cpuBrand()) << "computed once";
}

TEST(SystemInfo, ResidentMemoryAndFootprintFollowTouchedMemory) {
  const auto rssBefore = qs::residentMemoryMiB();
  const auto footBefore = qs::footprintBytes();
  ASSERT_GT(rssBefore, 0u);
  ASSERT_TRUE(footBefore.has_value());
  constexpr std::size_t kSize = 96u << 20;
  auto block = std::make_unique<char[]>(kSize);
  // Writing to each byte makes the kernel back the pages with real memory. Of the 96 MiB only 64
  // must show up, which leaves room for other changes in the process.
  std::memset(block.get(), 1, kSize);
  const auto rssAfter = qs::residentMemoryMiB();
  const auto footAfter = qs::footprintBytes();
  EXPECT_GE(rssAfter, rssBefore + 64);
  ASSERT_TRUE(footAfter.has_value());
  EXPECT_GE(*footAfter, *footBefore + (64u << 20));
  EXPECT_LE(rssAfter << 20, qs::totalMemoryBytes());
  EXPECT_EQ(block[kSize - 1], 1);
}
