#pragma once
// The attention of one head of 64 on AVX-512 bf16 dot products (vdpbf16ps), over the packed layouts of
// Attention.h.
#include <cstddef>
#include <cstdint>

namespace quindle::platform::ml::kernels::x86 {

/// The head width the kernel is written for (every Whisper size has heads of 64).
constexpr int kAttentionWidth = 64;
/// Keys per step of the running softmax: four key blocks, as many as the kernel's registers hold.
constexpr int kAttentionChunk = 64;

[[nodiscard]] bool avx512AttentionSupported();
/// See kernels::attend(); the arguments are checked there.
void attendAvx512(int frames, const std::uint16_t* qh, const std::uint16_t* kh, const std::uint16_t* vh, int row0,
                  int rows, float* out, std::size_t outStride);

}  // namespace quindle::platform::ml::kernels::x86
