/*
 * Checks the cap on instruction sets at three points: the parsing of its text, the choice of
 * kernel sets under it, and what the running process ends up using. The earlier tests hand their
 * caps straight to parseIsaCap, kernelsUnder and unhonouredCapNotice, so they do not depend on the
 * cap the process was started with. The last test takes that cap from isaCap() and leaves early at
 * each point where the remaining checks no longer apply, so the order of its returns matters.
 */
#include "platform/ml/kernels/IsaCap.h"

#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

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
  // Matching is exact: upper case, an underscore for the hyphen and a trailing blank are each
  // refused, while null and the empty string both mean no cap.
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
    // A refused value also gives unlimited, so the level alone cannot tell "sse4" from an unset
    // value; the error text has to.
    EXPECT_EQ(cap.level, c.level);
    EXPECT_EQ(!cap.error.empty(), c.error) << cap.error;
    // No error case has a null value, so a string can be built from c.value here.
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
      // This relies on the order of the enumerators: avx2 and avx2Vnni below avx512, and unlimited
      // not below it.
      if (cap < IsaLevel::avx512) {
        EXPECT_FALSE(contains(set->name, "avx512")) << set->name;
      }
    }
    // The front set is the preferred one. With AVX-512 present, a cap of avx2 must still put an
    // avx2 set there, and a cap of avx512 on a processor with AVX2 alone must fall back to avx2.
    if (avx2) {
      EXPECT_TRUE(contains(sets.front()->name, cap >= IsaLevel::avx512 && avx512 ? "avx512" : "avx2"))
          << sets.front()->name;
    }
  }
}

// A cap above what the processor has is said with what is missing and the road taken; a cap it has, or
// none, says nothing.
TEST(IsaCap, NamesACapTheProcessorCannotHonourAndTheRoadBelow) {
  using L = IsaLevel;
  struct Case {
    IsaLevel cap;
    // The processor's levels are given as data, so each row gives the same result on any machine.
    std::vector<IsaLevel> has;
    const char* says;  // empty: nothing
  };
  const Case cases[] = {
      {L::unlimited, {}, ""},
      {L::avx512, {L::avx2, L::avx2Vnni, L::avx512}, ""},
      {L::avx2, {L::avx2}, ""},
      {L::avx512,
       {L::avx2},
       "QUINDLE_MAX_ISA=avx512 asks for more than this processor has (it lacks AVX-512 with "
       "its VNNI and bf16 extensions); running on avx2, the best road below it"},
      {L::avx512, {L::avx2, L::avx2Vnni}, "running on avx2-vnni, the best road below it"},
      // An AVX-512 processor without the 256-bit VNNI (the first AVX-512 generations) cannot take that road.
      {L::avx2Vnni, {L::avx2, L::avx512}, "(it lacks AVX-VNNI); running on avx2, the best road below it"},
      {L::avx2, {}, "(it lacks AVX2 with FMA and F16C); running on the plain loops, the best road below it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(isaLevelName(c.cap));
    const std::string notice = unhonouredCapNotice(c.cap, c.has);
    // Silence needs its own branch, because a search for the empty string succeeds in any notice.
    if (*c.says == '\0') {
      EXPECT_EQ(notice, "");
    } else {
      EXPECT_TRUE(contains(notice, c.says)) << notice;
    }
  }
}

// Run once per cap (see isa_caps.cmake): whatever the cap, no path of the process goes above it.
TEST(IsaCap, EveryPathOfTheProcessKeepsToItsCap) {
  const IsaCap& cap = isaCap();
  if (!cap.error.empty()) {
    // A cap that failed to parse must stop kernel selection with the parser's own message, word
    // for word. The checks further down need a valid level, so the test ends here.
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
  std::cout << "instruction sets: " << inUse << "\n";
  EXPECT_TRUE(contains(inUse, std::string("cap ") + isaLevelName(cap.level)));
  EXPECT_EQ(&bestKernels(), supportedKernels().front());
  if (cap.level == IsaLevel::unlimited) return;
  // The AVX-512 road is that of a processor without AMX.
  EXPECT_FALSE(contains(packedProductsIsa(), "amx")) << packedProductsIsa();
  EXPECT_FALSE(contains(int8ProductsIsa(), "amx")) << int8ProductsIsa();
  // The skip comes after the AMX checks, so those still run on a machine that cannot honour the
  // cap.
  if (!capNotice().empty())
    GTEST_SKIP() << capNotice() << ": this machine cannot prove the " << isaLevelName(cap.level) << " road";
  if (cap.level >= IsaLevel::avx512) return;
  EXPECT_FALSE(contains(bestKernels().name, "avx512"));
  EXPECT_FALSE(packedProductsAvailable()) << packedProductsIsa();
  EXPECT_FALSE(contains(int8ProductsIsa(), "avx512") || contains(int8ProductsIsa(), "amx")) << int8ProductsIsa();
  EXPECT_STRNE(rowPassesIsa(), "avx512");
  EXPECT_FALSE(fastAttentionAvailable(64));
  // Only the lowest cap forbids VNNI; under avx2-vnni a name containing it is allowed.
  if (cap.level == IsaLevel::avx2) {
    EXPECT_FALSE(contains(int8ProductsIsa(), "vnni")) << int8ProductsIsa();
  }
}

}  // namespace
}  // namespace quindle::platform::ml::kernels
