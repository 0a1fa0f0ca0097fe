#include "platform/ml/kernels/IsaCap.h"

#include <cstdlib>
#include <cstring>

#include "platform/ml/ModelError.h"
#include "platform/ml/kernels/Attention.h"
#include "platform/ml/kernels/BlasGemm.h"
#include "platform/ml/kernels/Elementwise.h"
#include "platform/ml/kernels/Int8Linear.h"
#include "platform/ml/kernels/Matmul.h"
#include "platform/ml/kernels/PackedLinear.h"
#include "platform/ml/kernels/x86/Avx512Rows.h"

namespace quindle::platform::ml::kernels {

namespace {

constexpr IsaLevel kCappable[] = {IsaLevel::avx2, IsaLevel::avx2Vnni, IsaLevel::avx512};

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
  cap.error = std::string("QUINDLE_MAX_ISA is '") + value + "', which is none of avx2, avx2-vnni, avx512";
  return cap;
}

const IsaCap& isaCap() {
  static const IsaCap cap = parseIsaCap(std::getenv("QUINDLE_MAX_ISA"));
  return cap;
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
  return line;
}

}  // namespace quindle::platform::ml::kernels
