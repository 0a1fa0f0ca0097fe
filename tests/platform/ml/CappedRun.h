#pragma once
// A test program run under an instruction-set cap (tests/platform/isa_caps.cmake) is there to prove that
// cap's road. Where this processor cannot take it, the run skips every case, saying why, and shows as
// skipped (tests/main/TestMain.cpp) instead of passing on another road:
//  - the processor lacks what the cap asks for, and the process would run a lower road under its name;
//  - QUINDLE_TEST_BELOW_AMX is set (the avx512 run of a program whose products have an AMX road) and the
//    processor has no AMX, so the run would repeat the uncapped one.
// A program includes this header once; without a cap it changes nothing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/ml/kernels/IsaCap.h"
#include "platform/ml/kernels/x86/ProcessorFeatures.h"

namespace quindle::testsupport {

/// Why this process's capped run cannot prove its road; empty when it can (and without a cap).
inline std::string cappedRunSkipReason() {
  namespace kernels = platform::ml::kernels;
  if (!kernels::capNotice().empty()) return kernels::capNotice() + ": this machine cannot prove that road";
  if (std::getenv("QUINDLE_TEST_BELOW_AMX") != nullptr && !kernels::x86::processorHasAmx())
    return "this processor has no AMX: the avx512 cap's road is the uncapped one, proven by the uncapped run";
  return {};
}

class CappedRun : public ::testing::Environment {
 public:
  void SetUp() override {
    if (const std::string why = cappedRunSkipReason(); !why.empty()) GTEST_SKIP() << why;
  }
};

inline ::testing::Environment* const kCappedRun = ::testing::AddGlobalTestEnvironment(new CappedRun);

}  // namespace quindle::testsupport
