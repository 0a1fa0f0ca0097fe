#include "platform/ml/kernels/IsaCap.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/ml/ModelError.h"
#include "platform/ml/kernels/Attention.h"
#include "platform/ml/kernels/BlasGemm.h"
#include "platform/ml/kernels/Elementwise.h"
#include "platform/ml/kernels/Int8Linear.h"
#include "platform/ml/kernels/Matmul.h"
#include "platform/ml/kernels/PackedLinear.h"
#include "platform/ml/kernels/x86/Avx512Rows.h"
#include "platform/ml/kernels/x86/ProcessorFeatures.h"

namespace quindle::platform::ml::kernels {

namespace {

constexpr IsaLevel kCappable[] = {IsaLevel::avx2, IsaLevel::avx2Vnni, IsaLevel::avx512};
// What each capped level stands for, in the order of IsaLevel.
constexpr const char* kLevelContents[] = {"AVX2 with FMA and F16C", "AVX-VNNI",
                                          "AVX-512 with its VNNI and bf16 extensions"};

}  // namespace

const char* isaLevelName(IsaLevel level) {
  switch (level) {
    case IsaLevel::avx2:
      return "avx2";
    case IsaLevel::avx2Vnni:
      return "avx2-vnni";
    case IsaLevel::avx512:
      return "avx512";
    case IsaLevel::unlimited:
      break;
  }
  return "unlimited";
}

IsaCap parseIsaCap(const char* value) {
  IsaCap cap;
  if (value == nullptr || *value == '\0') return cap;
  for (IsaLevel level : kCappable)
    if (std::strcmp(value, isaLevelName(level)) == 0) {
      cap.level = level;
      return cap;
    }
  cap.error = std::string("QUINDLE_MAX_ISA is '") + value +
              "', which is none of avx2, avx2-vnni, avx512 (or unset, for no cap)";
  return cap;
}

std::string unhonouredCapNotice(IsaLevel cap, std::span<const IsaLevel> has) {
  auto hasLevel = [&](IsaLevel level) { return std::find(has.begin(), has.end(), level) != has.end(); };
  if (cap == IsaLevel::unlimited || hasLevel(cap)) return {};
  std::string road = "the plain loops";
  for (IsaLevel below : {IsaLevel::avx2Vnni, IsaLevel::avx2})
    if (below < cap && hasLevel(below)) {
      road = isaLevelName(below);
      break;
    }
  return std::string("QUINDLE_MAX_ISA=") + isaLevelName(cap) + " asks for more than this processor has (it lacks " +
         kLevelContents[static_cast<int>(cap)] + "); running on " + road + ", the best road below it";
}

namespace {

std::vector<IsaLevel> processorLevels() {
  std::vector<IsaLevel> has;
  for (IsaLevel level : kCappable)
    if (x86::processorHas(level)) has.push_back(level);
  return has;
}

}  // namespace

const IsaCap& isaCap() {
  static const IsaCap cap = [] {
    IsaCap c = parseIsaCap(std::getenv("QUINDLE_MAX_ISA"));
    if (c.error.empty() && !capNotice().empty()) std::fprintf(stderr, "quindle: %s\n", capNotice().c_str());
    return c;
  }();
  return cap;
}

const std::string& capNotice() {
  static const std::string notice = [] {
    const IsaCap c = parseIsaCap(std::getenv("QUINDLE_MAX_ISA"));
    return c.error.empty() ? unhonouredCapNotice(c.level, processorLevels()) : std::string();
  }();
  return notice;
}

bool isaAllowed(IsaLevel level) { return level <= isaCap().level; }

bool avx512InUse() { return x86::avx512RowsSupported(); }

void checkIsaCap() {
  if (!isaCap().error.empty()) throw ModelError(isaCap().error);
}

std::string instructionSetsInUse() {
  std::string line = std::string("cap ") + isaLevelName(isaCap().level);
  if (!isaCap().error.empty()) return line + " (" + isaCap().error + ")";
  line += "; linear " + std::string(bestKernels().name);
  line += "; bf16 products " + std::string(packedProductsIsa());
  line += "; int8 products " + std::string(int8ProductsIsa());
  line += "; row passes " + std::string(rowPassesIsa());
  line += "; attention " + std::string(fastAttentionAvailable(64) ? "avx512-bf16" : "fp32 products");
  line += "; openblas " + std::string(blasCore());
  line += std::string("; processor AMX ") + (x86::processorHasAmx() ? "yes" : "no");
  return line;
}

}  // namespace quindle::platform::ml::kernels
