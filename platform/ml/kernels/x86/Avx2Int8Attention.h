#pragma once
// The integer attention of one head (kernels/Int8Attention.h) on 256-bit registers: a group of query rows
// against sixteen keys at a time (a block of the key layout, four columns to a 32-bit lane), the scores
// through a running softmax a chunk of keys at a time (the scores and the row's largest in integers, the
// exponential on the integer differences), the chunk's probabilities rounded to 16 bits and multiplied by
// the values sixteen columns at a time (two keys to a 32-bit lane).
#include <cstddef>
#include <cstdint>

#include "platform/ml/kernels/Int8Attention.h"

namespace quindle::platform::ml::kernels::x86 {

/// Keys per step of the running softmax, in the kernel and its plain twin alike: the row's largest score,
/// its sum and the shrink of its running outputs are taken once a chunk. Without AVX-VNNI a head of a
/// 1500-frame window took 0.67-0.69 of the fp32 kernel's time in chunks of 256 and 0.79-0.83 in chunks of
/// 128; with it, no difference, so that form keeps the chunks its transcripts were measured with.
[[nodiscard]] constexpr int int8AttentionChunk(BytePairs form) { return form == BytePairs::vnni ? 128 : 256; }
constexpr int kInt8AttentionMaxChunk = 256;
/// The probabilities' 16-bit steps: p = 2^y · 32767 rounded, y = (score − the row's largest) · log₂e ≤ 0, so
/// the row's largest is 32767. A chunk's sums stay below 2³¹ (256 keys · 32767 · 127 < 2³⁰).
constexpr float kInt8AttentionProbabilityLevels = 32767.0f;
constexpr float kInt8AttentionLog2e = 1.44269504088896341f;
/// What a padding key scores: below any real score, and far enough below that its probability is 0 however
/// small the query's scale.
constexpr std::int32_t kInt8AttentionNoScore = -(1 << 30);
/// The widest head the kernel keeps its running outputs for; widths must be multiples of 16.
constexpr int kInt8AttentionMaxWidth = 128;

/// kernels::packInt8AttentionRows() on 256-bit registers, the same bytes and scales as its plain twin (which
/// rounds with the same row passes), for heads of widths up to kInt8AttentionMaxWidth; `queryLevels` and
/// `queryOffset` are the form's. The arguments are checked there; needs avx2RowsSupported().
void packInt8AttentionRowsAvx2(const AttentionLayout& layout, int queryLevels, int queryOffset, const float* q,
                               const float* k, const float* v, std::size_t stride, float scale, int t0, int t1,
                               const Int8AttentionHead& head);

/// Whether the kernel runs here under the cap in `form`, for heads of `width`.
[[nodiscard]] bool int8AttentionSupported(BytePairs form, int width);
/// See kernels::attendInt8(); the arguments are checked there.
void attendInt8Avx2(const AttentionLayout& layout, BytePairs form, const Int8AttentionHead& head, int row0, int rows,
                    float* out, std::size_t outStride);

}  // namespace quindle::platform::ml::kernels::x86
