#pragma once
// One attention head over a whole window in integers, for the 8-bit form on processors without the bf16
// products: softmax(q kᵀ) v with q and k rounded to 8 bits and the scores summed in 32-bit integers, a
// running softmax whose maxima stay in integers and whose exponentials take the integer differences to the
// row's largest score, then the probabilities rounded to 16 bits and multiplied by the values (8-bit steps
// held in 16 bits) in integers again. The scores' byte products run four to a 32-bit lane as in
// the 8-bit weight products: one `vpdpbusd` with AVX-VNNI, `vpmaddubsw` and `vpmaddwd` without it. Both
// take an unsigned operand, so the queries go in with an offset (taken off again with each key's sum),
// and without VNNI they keep to 7 bits, where a 16-bit pair of byte products (at most 2 · 127 · 127)
// cannot saturate:
//
//                          queries
//   AVX-VNNI (vnni)        ±127, offset 128
//   AVX2 (maddubs)         ±63,  offset 64
//
// The probabilities take 16 bits (`vpdpwssd`, or `vpmaddwd`), since a row's many small ones matter: in
// bytes, every key below 1/510 of the row's largest weighed nothing, and over 1500 frames those carried
// enough of the weight to change transcripts. Each query row has its own scale; the keys and values are
// scaled per column over all frames, and a key column's scale is folded into the queries' column, so
// that a channel of large keys does not take the others' resolution. Layouts, one head of `width`
// columns (a multiple of 16), frames padded with zeros to AttentionLayout::paddedFrames():
//   queries [paddedFrames][width]                  unsigned, the offset added
//   keys    [paddedFrames / 16][width / 4][16][4]  k[16 b + i][4 p + j] at ((b · width/4 + p) · 16 + i) · 4 + j
//   values  [paddedFrames / 2][width][2], 16 bits  v[2 p + j][c] at (p · width + c) · 2 + j
#include <cstddef>
#include <cstdint>

#include "platform/ml/kernels/Attention.h"
#include "platform/ml/kernels/x86/Avx2Int8Vector.h"

namespace quindle::platform::ml::kernels {

using x86::BytePairs;

/// One head's arrays in the layouts above, with their scales.
struct Int8AttentionHead {
  std::uint8_t* queries = nullptr;
  float* queryScales = nullptr;  // [paddedFrames], the softmax's scale included
  std::int8_t* keys = nullptr;
  std::int32_t* keyOffsets = nullptr;  // [paddedFrames]: the query offset times the key row's sum
  std::int16_t* values = nullptr;
  float* valueScales = nullptr;      // [width]
  float* keyColumnScales = nullptr;  // [width]
};

/// The fastest form the processor allows under the cap.
[[nodiscard]] BytePairs int8AttentionForm();
/// Whether the integer attention's kernel runs here for heads of `width` (multiples of 16 up to 128), in
/// either form.
[[nodiscard]] bool int8AttentionAvailable(int width);

/// One head's column scales of its keys or values: scales[c] = max over the frames of |v[t][c]| / 127,
/// frame t's row at v + t · stride.
void int8ColumnScales(const float* v, std::size_t stride, int frames, int width, float* scales);
/// The same a frame at a time, as a product hands its rows over: one frame's `width` values folded into
/// their columns' peaks (peaks[c] = max(peaks[c], |v[c]|), NaN passed over), then the peaks of every frame
/// turned into scales.
void foldInt8ColumnPeaks(const float* v, int width, float* peaks);
void int8ColumnScalesOf(const float* peaks, int width, float* scales);

/// Writes frames [t0, t1) of one head into its arrays: row t of q, k and v at q + (t − t0) · stride (and so
/// on), `width` floats each; the queries are multiplied by `scale` first. valueScales and keyColumnScales
/// must hold int8ColumnScales() of the values and keys already. t0 is a multiple of kAttentionKeyBlock; the
/// call whose t1 is `frames` also writes the padding. Calls for disjoint ranges may run at once.
void packInt8AttentionRows(const AttentionLayout& layout, BytePairs form, const float* q, const float* k,
                           const float* v, std::size_t stride, float scale, int t0, int t1,
                           const Int8AttentionHead& head);

/// Rows [row0, row0 + rows) of softmax(q kᵀ) v for one head from its packed arrays, row r written to
/// out + (r − row0) · outStride (`width` floats). `form` must be the one the arrays were packed for. On the
/// kernel for widths up to 128 where the processor has the form's instructions, plain loops otherwise.
/// Allocation-free; on the calling thread.
void attendInt8(const AttentionLayout& layout, BytePairs form, const Int8AttentionHead& head, int row0, int rows,
                float* out, std::size_t outStride);

namespace plain {
/// packInt8AttentionRows() in plain loops: the same bytes and scales.
void packInt8AttentionRows(const AttentionLayout& layout, BytePairs form, const float* q, const float* k,
                           const float* v, std::size_t stride, float scale, int t0, int t1,
                           const Int8AttentionHead& head);
/// attendInt8() in plain loops over the same packed arrays, with the same chunks of keys, the same
/// rounding of the probabilities and the same integer sums.
void attendInt8(const AttentionLayout& layout, BytePairs form, const Int8AttentionHead& head, int row0, int rows,
                float* out, std::size_t outStride);
}  // namespace plain

}  // namespace quindle::platform::ml::kernels
