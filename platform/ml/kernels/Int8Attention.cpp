#include "platform/ml/kernels/Int8Attention.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/ml/kernels/Int8Linear.h"
#include "platform/ml/kernels/x86/Avx2Int8Attention.h"
#include "platform/ml/kernels/x86/Avx2Rows.h"

namespace quindle::platform::ml::kernels {

namespace {

// The ranges of each form (see the header): the queries' magnitudes and offset.
struct Ranges {
  int queryLevels, queryOffset;
};

Ranges rangesOf(BytePairs form) { return form == BytePairs::vnni ? Ranges{127, 128} : Ranges{63, 64}; }

// x[0, n) rounded to nearest even steps of 1/inv, clamped to ±127 (NaN to 0), eight lanes at a time
// where the processor has AVX2.
void roundRow(const float* x, std::size_t n, float inv, std::int8_t* to) {
  if (x86::avx2RowsSupported()) {
    x86::quantizeAvx2(x, to, n, inv);
  } else {
    plain::quantize(x, to, n, inv);
  }
}

// The step that maps the largest magnitude of x[0, n) to `levels` (0 for a row of zeros, or one that cannot
// be scaled), and its inverse.
std::pair<float, float> stepOf(const float* x, std::size_t n, int levels) {
  const float peak = x86::avx2RowsSupported() ? x86::peakAvx2(x, n) : plain::peak(x, n);
  const float step = peak / static_cast<float>(levels);
  if (!(step > 0.0f) || !std::isfinite(step)) return {0.0f, 0.0f};
  return {step, 1.0f / step};
}

std::size_t int8KeyIndex(int width, int t, int c) {
  const std::size_t block = static_cast<std::size_t>(t / kAttentionKeyBlock), quad = static_cast<std::size_t>(c / 4);
  return ((block * static_cast<std::size_t>(width / 4) + quad) * kAttentionKeyBlock +
          static_cast<std::size_t>(t % kAttentionKeyBlock)) *
             4 +
         static_cast<std::size_t>(c % 4);
}

std::size_t int8ValueIndex(int width, int t, int c) {
  return (static_cast<std::size_t>(t / 2) * static_cast<std::size_t>(width) + static_cast<std::size_t>(c)) * 2 +
         static_cast<std::size_t>(t % 2);
}

void checkWidth(int width) {
  if (width <= 0 || width % 16 != 0)
    throw std::invalid_argument("int8 attention: head width " + std::to_string(width) +
                                " is not a positive multiple of 16");
}

void checkFrames(const AttentionLayout& layout, int t0, int t1) {
  checkWidth(layout.width);
  if (t0 < 0 || t0 % kAttentionKeyBlock != 0 || t1 < t0 || t1 > layout.frames)
    throw std::invalid_argument("int8 attention: frames [" + std::to_string(t0) + ", " + std::to_string(t1) +
                                ") do not start on a key block within " + std::to_string(layout.frames) + " frames");
}

void checkInt8Rows(const AttentionLayout& layout, int row0, int rows) {
  checkWidth(layout.width);
  if (row0 < 0 || rows < 0 || row0 + rows > layout.frames)
    throw std::invalid_argument("int8 attention: rows [" + std::to_string(row0) + ", " + std::to_string(row0 + rows) +
                                ") are not within " + std::to_string(layout.frames) + " frames");
}

}  // namespace

BytePairs int8AttentionForm() { return x86::bestBytePairs(); }

// In either form: one head of a 1500-frame window on one thread took 0.40-0.43 of the fp32 attention
// kernel's time with AVX-VNNI and 0.78-0.83 without it.
bool int8AttentionAvailable(int width) { return x86::int8AttentionSupported(int8AttentionForm(), width); }

void int8ColumnScales(const float* v, std::size_t stride, int frames, int width, float* scales) {
  std::fill_n(scales, width, 0.0f);
  for (int t = 0; t < frames; ++t) foldInt8ColumnPeaks(v + static_cast<std::size_t>(t) * stride, width, scales);
  int8ColumnScalesOf(scales, width, scales);
}

void foldInt8ColumnPeaks(const float* v, int width, float* peaks) {
  if (x86::avx2RowsSupported()) {
    x86::foldPeaksAvx2(v, peaks, static_cast<std::size_t>(width));
  } else {
    plain::foldPeaks(v, peaks, static_cast<std::size_t>(width));
  }
}

void int8ColumnScalesOf(const float* peaks, int width, float* scales) {
  for (int c = 0; c < width; ++c) scales[c] = std::isfinite(peaks[c]) ? peaks[c] / 127.0f : 0.0f;
}

void packInt8AttentionRows(const AttentionLayout& layout, BytePairs form, const float* q, const float* k,
                           const float* v, std::size_t stride, float scale, int t0, int t1,
                           const Int8AttentionHead& head) {
  checkFrames(layout, t0, t1);
  if (x86::avx2RowsSupported() && layout.width <= x86::kInt8AttentionMaxWidth) {
    const Ranges ranges = rangesOf(form);
    x86::packInt8AttentionRowsAvx2(layout, ranges.queryLevels, ranges.queryOffset, q, k, v, stride, scale, t0, t1,
                                   head);
    return;
  }
  plain::packInt8AttentionRows(layout, form, q, k, v, stride, scale, t0, t1, head);
}

void attendInt8(const AttentionLayout& layout, BytePairs form, const Int8AttentionHead& head, int row0, int rows,
                float* out, std::size_t outStride) {
  checkInt8Rows(layout, row0, rows);
  if (rows == 0) return;
  if (x86::int8AttentionSupported(form, layout.width)) {
    x86::attendInt8Avx2(layout, form, head, row0, rows, out, outStride);
    return;
  }
  plain::attendInt8(layout, form, head, row0, rows, out, outStride);
}

namespace plain {

void packInt8AttentionRows(const AttentionLayout& layout, BytePairs form, const float* q, const float* k,
                           const float* v, std::size_t stride, float scale, int t0, int t1,
                           const Int8AttentionHead& head) {
  checkFrames(layout, t0, t1);
  const int W = layout.width;
  const Ranges ranges = rangesOf(form);
  const std::size_t w = static_cast<std::size_t>(W);
  thread_local std::vector<float> scaled, inverse, keyInverse;
  thread_local std::vector<std::int8_t> bytes;
  if (scaled.size() < w) {
    scaled.resize(w);
    inverse.resize(w);
    keyInverse.resize(w);
    bytes.resize(w);
  }
  for (std::size_t c = 0; c < w; ++c) inverse[c] = head.valueScales[c] > 0.0f ? 1.0f / head.valueScales[c] : 0.0f;
  for (std::size_t c = 0; c < w; ++c)
    keyInverse[c] = head.keyColumnScales[c] > 0.0f ? 1.0f / head.keyColumnScales[c] : 0.0f;
  const int end = t1 == layout.frames ? layout.paddedFrames() : t1;
  for (int t = t0; t < end; ++t) {
    const bool real = t < layout.frames;
    const std::size_t row = static_cast<std::size_t>(t - t0) * stride;
    // The query: its steps carry the softmax's scale, its bytes the offset.
    std::uint8_t* qRow = head.queries + static_cast<std::size_t>(t) * w;
    for (std::size_t c = 0; c < w && real; ++c) scaled[c] = q[row + c] * head.keyColumnScales[c];
    const auto [queryStep, queryInverse] = real ? stepOf(scaled.data(), w, ranges.queryLevels) : std::pair{0.0f, 0.0f};
    head.queryScales[t] = queryStep * scale;
    if (real) {
      roundRow(scaled.data(), w, queryInverse, bytes.data());
    } else {
      std::fill_n(bytes.begin(), w, std::int8_t{0});
    }
    for (std::size_t c = 0; c < w; ++c) qRow[c] = static_cast<std::uint8_t>(bytes[c] + ranges.queryOffset);
    // The key: four columns at a time into its block's lanes, its sum for the offset.
    if (real) {
      for (std::size_t c = 0; c < w; ++c) scaled[c] = k[row + c] * keyInverse[c];
      roundRow(scaled.data(), w, 1.0f, bytes.data());
    } else {
      std::fill_n(bytes.begin(), w, std::int8_t{0});
    }
    int sum = 0;
    for (std::size_t c = 0; c < w; ++c) sum += bytes[c];
    head.keyOffsets[t] = ranges.queryOffset * sum;
    for (int c = 0; c < W; c += 4) std::memcpy(head.keys + int8KeyIndex(W, t, c), bytes.data() + c, 4);
    // The value: each column in its own steps, four frames to a lane.
    if (real) {
      for (std::size_t c = 0; c < w; ++c) scaled[c] = v[row + c] * inverse[c];
      roundRow(scaled.data(), w, 1.0f, bytes.data());
    } else {
      std::fill_n(bytes.begin(), w, std::int8_t{0});
    }
    std::int16_t* values = head.values + int8ValueIndex(W, t, 0);
    for (std::size_t c = 0; c < w; ++c) values[2 * c] = bytes[c];
  }
}

void attendInt8(const AttentionLayout& layout, BytePairs form, const Int8AttentionHead& head, int row0, int rows,
                float* out, std::size_t outStride) {
  checkInt8Rows(layout, row0, rows);
  // The queries carry their form's offset, which the key offsets take off again; the form's chunks are the
  // kernel's.
  const int W = layout.width, T = layout.frames, chunk = x86::int8AttentionChunk(form);
  std::vector<std::int32_t> scores(static_cast<std::size_t>(chunk)), p(static_cast<std::size_t>(chunk));
  std::vector<float> acc(static_cast<std::size_t>(W));
  for (int r = row0; r < row0 + rows; ++r) {
    const std::uint8_t* q = head.queries + static_cast<std::size_t>(r) * static_cast<std::size_t>(W);
    // The scores in integers, in steps of the query's scale; 2^(steps · toPower) is their exponential.
    const float toPower = head.queryScales[r] * x86::kInt8AttentionLog2e;
    std::int32_t max = std::numeric_limits<std::int32_t>::min();
    float sum = 0.0f;
    std::fill(acc.begin(), acc.end(), 0.0f);
    for (int t0 = 0; t0 < T; t0 += chunk) {
      const int n = std::min(chunk, T - t0);
      std::int32_t chunkMax = std::numeric_limits<std::int32_t>::min();
      for (int j = 0; j < n; ++j) {
        const int t = t0 + j;
        std::int32_t dot = 0;
        for (int c = 0; c < W; ++c) dot += static_cast<std::int32_t>(q[c]) * head.keys[int8KeyIndex(W, t, c)];
        scores[static_cast<std::size_t>(j)] = dot - head.keyOffsets[t];
        chunkMax = std::max(chunkMax, scores[static_cast<std::size_t>(j)]);
      }
      // A larger maximum shrinks what was summed under the old one (the first chunk's shrinks nothing but
      // zeros).
      const std::int32_t next = std::max(max, chunkMax);
      const float shrink =
          max == next ? 1.0f : std::exp2((static_cast<float>(max) - static_cast<float>(next)) * toPower);
      max = next;
      std::int32_t chunkSum = 0;
      for (int j = 0; j < n; ++j) {
        const std::size_t i = static_cast<std::size_t>(j);
        const float power = std::max(static_cast<float>(scores[i] - max) * toPower, -127.0f);
        p[i] = static_cast<std::int32_t>(std::nearbyint(std::exp2(power) * x86::kInt8AttentionProbabilityLevels));
        chunkSum += p[i];
      }
      sum = sum * shrink + static_cast<float>(chunkSum);
      for (int c = 0; c < W; ++c) {
        std::int32_t dotV = 0;
        for (int j = 0; j < n; ++j) dotV += p[static_cast<std::size_t>(j)] * head.values[int8ValueIndex(W, t0 + j, c)];
        float& a = acc[static_cast<std::size_t>(c)];
        a = a * shrink + static_cast<float>(dotV) * head.valueScales[c];
      }
    }
    float* o = out + static_cast<std::size_t>(r - row0) * outStride;
    for (int c = 0; c < W; ++c) o[c] = acc[static_cast<std::size_t>(c)] / sum;
  }
}

}  // namespace plain

}  // namespace quindle::platform::ml::kernels
