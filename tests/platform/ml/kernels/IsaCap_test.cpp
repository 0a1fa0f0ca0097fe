#include "platform/ml/kernels/IsaCap.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/ml/ModelError.h"
#include "platform/ml/kernels/Attention.h"
#include "platform/ml/kernels/Elementwise.h"
#include "platform/ml/kernels/Int8Linear.h"
#include "platform/ml/kernels/Matmul.h"
#include "platform/ml/kernels/PackedLinear.h"

namespace quindle::platform::ml::kernels {
namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(IsaCap, ReadsTheLevelsAndNamesABadValue) {
  struct Case {
    const char* value;
    IsaLevel level;
    bool error;
  };
  const Case cases[] = {
      {nullptr, IsaLevel::unlimited, false},    {"", IsaLevel::unlimited, false},
      {"avx2", IsaLevel::avx2, false},          {"avx2-vnni", IsaLevel::avx2Vnni, false},
      {"avx512", IsaLevel::avx512, false},      {"AVX2", IsaLevel::unlimited, true},
      {"avx2_vnni", IsaLevel::unlimited, true}, {"avx512 ", IsaLevel::unlimited, true},
      {"sse4", IsaLevel::unlimited, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value == nullptr ? "(unset)" : c.value);
    const IsaCap cap = parseIsaCap(c.value);
    EXPECT_EQ(cap.level, c.level);
    EXPECT_EQ(!cap.error.empty(), c.error) << cap.error;
    if (c.error) {
      // The message quotes the value as given and lists what it may be.
      EXPECT_TRUE(contains(cap.error, std::string("'") + c.value + "'")) << cap.error;
      EXPECT_TRUE(contains(cap.error, "avx2-vnni")) << cap.error;
    }
  }
  // A level's name reads back as that level.
  for (IsaLevel level : {IsaLevel::avx2, IsaLevel::avx2Vnni, IsaLevel::avx512})
    EXPECT_EQ(parseIsaCap(isaLevelName(level)).level, level);
}

TEST(IsaCap, DispatchKeepsEachCapsSetsAndTheReferenceLast) {
  const bool avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
  const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  for (IsaLevel cap : {IsaLevel::avx2, IsaLevel::avx2Vnni, IsaLevel::avx512, IsaLevel::unlimited}) {
    SCOPED_TRACE(isaLevelName(cap));
    const auto sets = kernelsUnder(cap);
    ASSERT_FALSE(sets.empty());
    EXPECT_EQ(sets.back(), &referenceKernels());
    for (const KernelSet* set : sets) {
      if (cap < IsaLevel::avx512) {
        EXPECT_FALSE(contains(set->name, "avx512")) << set->name;
      }
    }
    if (avx2) {
      EXPECT_TRUE(contains(sets.front()->name, cap >= IsaLevel::avx512 && avx512 ? "avx512" : "avx2"))
          << sets.front()->name;
    }
  }
}

// Run once per cap (see isa_caps.cmake): whatever the cap, no path of the process goes above it.
TEST(IsaCap, EveryPathOfTheProcessKeepsToItsCap) {
  const IsaCap& cap = isaCap();
  if (!cap.error.empty()) {
    try {
      (void)bestKernels();
      FAIL() << "a model would load under " << cap.error;
    } catch (const ModelError& e) {
      EXPECT_EQ(std::string(e.what()), cap.error);
    }
    return;
  }
  const std::string inUse = instructionSetsInUse();
  SCOPED_TRACE(inUse);
  EXPECT_TRUE(contains(inUse, std::string("cap ") + isaLevelName(cap.level)));
  EXPECT_EQ(&bestKernels(), supportedKernels().front());
  if (cap.level >= IsaLevel::avx512) return;
  EXPECT_FALSE(contains(bestKernels().name, "avx512"));
  EXPECT_FALSE(packedProductsAvailable()) << packedProductsIsa();
  EXPECT_FALSE(contains(int8ProductsIsa(), "avx512") || contains(int8ProductsIsa(), "amx")) << int8ProductsIsa();
  EXPECT_STRNE(rowPassesIsa(), "avx512");
  EXPECT_FALSE(fastAttentionAvailable(64));
  if (cap.level == IsaLevel::avx2) {
    EXPECT_FALSE(contains(int8ProductsIsa(), "vnni")) << int8ProductsIsa();
  }
}

}  // namespace
}  // namespace quindle::platform::ml::kernels
