#pragma once
// One attention head over a whole window, softmax(q kᵀ) v, with bf16 operands and fp32 sums: the
// encoder's attention (1500 frames, heads of 64) is the largest of its parts after the weight products,
// and as small products (k = 64, n = 64) a general matrix library spends much of it on per-call overhead
// and reordering. So each head's queries, keys and values are laid out once per layer in the form the
// products read (below), and one pass per block of queries runs both products and the softmax between
// them key block by key block (a running maximum, the sums rescaled when it grows), so no row of scores
// is ever written out.
//
// Layouts, one head of `width` columns, frames padded with zeros to paddedFrames() (a multiple of 16):
//   queries [paddedFrames][width]                      q[t][c] · scale
//   keys    [paddedFrames / 16][width / 2][16][2]      k[16 b + i][2 p + j] at ((b · width/2 + p) · 16 + i) · 2 + j
//   values  [paddedFrames / 2][width][2]               v[2 p + j][c] at (p · width + c) · 2 + j
// so that both products multiply a broadcast pair of bf16 with sixteen lanes of pairs (vdpbf16ps).
#include <cstddef>
#include <cstdint>

namespace quindle::platform::ml::kernels {

/// Frames per key block of the layout; pack() takes its rows in such blocks.
constexpr int kAttentionKeyBlock = 16;

struct AttentionLayout {
  int frames = 0, width = 0;

  [[nodiscard]] int paddedFrames() const {
    return (frames + kAttentionKeyBlock - 1) / kAttentionKeyBlock * kAttentionKeyBlock;
  }
  /// bf16 elements of each of the head's three arrays.
  [[nodiscard]] std::size_t headElements() const {
    return static_cast<std::size_t>(paddedFrames()) * static_cast<std::size_t>(width);
  }
};

/// Whether attend() runs its AVX-512 bf16 kernel here for heads of `width` (otherwise it runs plain
/// loops, correct but far slower than fp32 matrix products).
[[nodiscard]] bool fastAttentionAvailable(int width);

/// Writes frames [t0, t1) of one head into its three arrays: row t of q, k and v at q + (t − t0) · stride
/// (and so on), `width` floats each, so a caller may hand over just those rows; the queries are
/// multiplied by `scale` before rounding. t0 is a multiple of kAttentionKeyBlock; the call whose t1 is
/// `frames` also writes the padding. Calls for disjoint ranges may run at once.
void packAttentionRows(const AttentionLayout& layout, const float* q, const float* k, const float* v,
                       std::size_t stride, float scale, int t0, int t1, std::uint16_t* qh, std::uint16_t* kh,
                       std::uint16_t* vh);

/// Rows [row0, row0 + rows) of softmax(q kᵀ) v for one head from its packed arrays, row r written to
/// out + r · outStride (`width` floats). row0 is a multiple of 4. Allocation-free; on the calling thread.
void attend(const AttentionLayout& layout, const std::uint16_t* qh, const std::uint16_t* kh, const std::uint16_t* vh,
            int row0, int rows, float* out, std::size_t outStride);

// The same attention in fp32, for processors without the bf16 products: the queries and values are read
// where they are (rows of a stride), the keys of each head transposed once per layer into blocks of
// kAttentionKeyBlock frames, a block's values of one column side by side:
//   keys    [paddedFrames / 16][width][16]             k[16 b + i][c] at (b · width + c) · 16 + i

/// Whether attendFp32() runs its AVX2 kernel here for heads of `width` (otherwise plain loops).
[[nodiscard]] bool fastFp32AttentionAvailable(int width);

/// Floats of one head's transposed keys.
[[nodiscard]] std::size_t transposedKeyElements(int frames, int width);

/// Writes frames [t0, t1) of one head's keys transposed, key row t at k + (t − t0) · stride (`width`
/// floats). t0 is a multiple of kAttentionKeyBlock; the call whose t1 is `frames` also writes the padding.
/// Calls for disjoint ranges may run at once.
void transposeKeys(const float* k, std::size_t stride, int frames, int width, int t0, int t1, float* kt);

/// Rows [0, rows) of softmax(scale · q kᵀ) v for one head: query row r at q + r · qStride, the keys as
/// transposeKeys wrote them, the value of frame t at v + t · vStride (`width` floats each); row r is
/// written to out + r · outStride. On AVX2 and FMA for widths of multiples of 16 up to 128, plain loops
/// otherwise. Allocation-free; on the calling thread.
void attendFp32(const float* q, std::size_t qStride, const float* kt, const float* v, std::size_t vStride, int frames,
                int width, float scale, int rows, float* out, std::size_t outStride);

namespace plain {
/// attendFp32() in plain loops, one whole row of scores at a time.
void attendFp32(const float* q, std::size_t qStride, const float* kt, const float* v, std::size_t vStride, int frames,
                int width, float scale, int rows, float* out, std::size_t outStride);
/// attend() in plain loops over the same packed arrays and the same blocked softmax.
void attend(const AttentionLayout& layout, const std::uint16_t* qh, const std::uint16_t* kh, const std::uint16_t* vh,
            int row0, int rows, float* out, std::size_t outStride);
/// The yardstick: softmax(scale · q kᵀ) v for all `frames` rows in double from fp32 operands (row stride
/// `stride`, `width` columns), one whole row of scores at a time.
void attention(const float* q, const float* k, const float* v, std::size_t stride, int frames, int width, float scale,
               float* out, std::size_t outStride);
}  // namespace plain

}  // namespace quindle::platform::ml::kernels
