#pragma once
// The programs whose products have an AMX road (oneDNN's products, and the Whisper reference through them)
// run once more under the avx512 cap, the road of an AVX-512 processor without AMX (isa_caps.cmake sets
// QUINDLE_TEST_BELOW_AMX for that run). On a processor without AMX that run would only repeat the uncapped
// one: it skips every case, saying so, and the program's run shows as skipped (tests/main/TestMain.cpp).
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/ml/kernels/x86/ProcessorFeatures.h"

namespace quindle::testsupport {

inline bool belowAmxRunRepeatsUncapped() {
  return std::getenv("QUINDLE_TEST_BELOW_AMX") != nullptr && !platform::ml::kernels::x86::processorHasAmx();
}

class BelowAmxRun : public ::testing::Environment {
 public:
  void SetUp() override {
    if (belowAmxRunRepeatsUncapped())
      GTEST_SKIP() << "this processor has no AMX: the avx512 cap's road is the uncapped one, proven by the "
                      "uncapped run";
  }
};

inline ::testing::Environment* const kBelowAmxRun = ::testing::AddGlobalTestEnvironment(new BelowAmxRun);

}  // namespace quindle::testsupport
