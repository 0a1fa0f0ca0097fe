#pragma once
// The most multiply-adds per second one thread's registers can do in each kind of product the engine runs,
// on the instruction set the process's cap (IsaCap.h) and the processor allow: the yardstick benchmarks
// give their products' speeds as a share of. Each measurement runs independent chains of the product
// instruction with nothing loaded or stored, for about the time asked, and keeps the best of slices of a
// few milliseconds. On the calling thread.
#include <string>

namespace quindle::platform::ml::kernels {

enum class PeakProduct {
  fp32,     // fused multiply-add on floats: the 16-bit form's products where there are no bf16 products
  int8,     // byte products summed into 32-bit lanes: the 8-bit form's products
  bf16,     // bf16 pairs summed into floats: the 16-bit form's products on AVX-512 bf16
  amxBf16,  // the same on AMX tiles: the 16-bit form's many-row products where the processor has AMX
  amxInt8   // byte products on AMX tiles: the 8-bit form's many-row products there
};

struct Peak {
  std::string isa;                   // the instructions measured, or "unavailable"
  double multiplyAddsPerSecond = 0;  // 0 where unavailable
  std::string unavailableBecause;    // why, where unavailable
};

/// The peak of the products oneDNN's many-row products run on in this process (AMX where they take it).
[[nodiscard]] PeakProduct manyRowPeak(PeakProduct product);

/// Measures `product`'s peak on this thread for about `seconds`.
[[nodiscard]] Peak measurePeak(PeakProduct product, double seconds);

}  // namespace quindle::platform::ml::kernels
