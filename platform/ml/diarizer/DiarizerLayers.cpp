/*
 * Carries out the arithmetic of the diarizer's networks as free functions over float buffers that
 * the caller owns and sizes. The convolution, the LSTM and the linear layer lay out their products
 * as GemmArgs and hand them to the kernel set; the rest is plain loops. The filter and window
 * builders return new vectors, while the layer functions write into memory they are given. No
 * function keeps state between calls or checks its sizes, so buffers, strides and counts must
 * already agree.
 */
#include "platform/ml/diarizer/DiarizerLayers.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

namespace quindle::platform::ml::diarizer::layers {

std::vector<float> sincFilters(std::span<const float> lowHz, std::span<const float> bandHz, int kernel, int sampleRate,
                               double minLowHz, double minBandHz, std::span<const float> storedWindow,
                               std::span<const float> storedTimes) {
  // Only the left half of each filter is computed; the right half is its mirror image and the
  // centre tap is set apart. This needs an odd kernel: with 250 taps, the mirror of tap 124 would
  // land on tap 125, the centre.
  const int bands = static_cast<int>(lowHz.size());
  const int half = kernel / 2;
  std::vector<double> n(static_cast<std::size_t>(half)), window(static_cast<std::size_t>(half));
  for (int i = 0; i < half; ++i) {
    // Times of the left half, −half … −1 samples, in radians per hertz.
    n[static_cast<std::size_t>(i)] = 2.0 * std::numbers::pi * (i - half) / sampleRate;
    // Stretches the index over 0 … kernel / 2 − 1 in half steps; for kernel 5 the two positions
    // are 0 and 1.5, giving window values 0.08 and about 0.68. With a single tap the step would be
    // 0 / 0, hence the test.
    const double lin = half > 1 ? static_cast<double>(i) * (kernel / 2.0 - 1.0) / (half - 1) : 0.0;
    window[static_cast<std::size_t>(i)] = 0.54 - 0.46 * std::cos(2.0 * std::numbers::pi * lin / kernel);
  }
  std::vector<float> out(static_cast<std::size_t>(2 * bands) * static_cast<std::size_t>(kernel));
  // Both stored tables must have exactly half a kernel of entries; if either differs in length,
  // both are ignored and the computed ones below serve.
  if (storedWindow.size() == static_cast<std::size_t>(half) && storedTimes.size() == static_cast<std::size_t>(half)) {
    // A trained network's filters in the single precision it was trained with, step by step: the sines'
    // arguments reach hundreds of radians, and the network was fitted to their float rounding.
    for (int b = 0; b < bands; ++b) {
      // The absolute values let a weight of either sign give a valid edge. With minimums of 50 and
      // 50 Hz, weights −30 and 100 give low = 80, high = 230 and band = 150.
      const float low = static_cast<float>(minLowHz) + std::abs(lowHz[static_cast<std::size_t>(b)]);
      const float high = std::clamp(low + static_cast<float>(minBandHz) + std::abs(bandHz[static_cast<std::size_t>(b)]),
                                    static_cast<float>(minLowHz), static_cast<float>(sampleRate / 2.0));
      const float band = high - low;
      const float twoBand = 2.0f * band;
      float* cosRow = out.data() + static_cast<std::size_t>(b) * kernel;
      float* sinRow = out.data() + static_cast<std::size_t>(bands + b) * kernel;
      for (int i = 0; i < half; ++i) {
        const float t = storedTimes[static_cast<std::size_t>(i)], w = storedWindow[static_cast<std::size_t>(i)];
        const float fl = low * t, fh = high * t;
        // Keep the order of these operations: regrouping them, or widening to double, changes the
        // rounding that this branch is there to reproduce.
        const float c = band != 0 ? (std::sin(fh) - std::sin(fl)) / (t / 2.0f) * w / twoBand : 0.0f;
        const float sv = band != 0 ? (std::cos(fl) - std::cos(fh)) / (t / 2.0f) * w / twoBand : 0.0f;
        cosRow[i] = c;
        cosRow[kernel - 1 - i] = c;
        sinRow[i] = sv;
        // The sine filter is odd, so its mirrored tap changes sign, while the cosine tap above is
        // copied unchanged.
        sinRow[kernel - 1 - i] = -sv;
      }
      // The formula divides by t, which is 0 at the centre. Its limit there is 2 · band, which the
      // normalisation turns into 1.
      cosRow[half] = band != 0 ? twoBand / twoBand : 0.0f;
      sinRow[half] = 0.0f;
    }
    return out;
  }
  for (int b = 0; b < bands; ++b) {
    const double low = minLowHz + std::abs(static_cast<double>(lowHz[static_cast<std::size_t>(b)]));
    const double high = std::clamp(low + minBandHz + std::abs(static_cast<double>(bandHz[static_cast<std::size_t>(b)])),
                                   minLowHz, sampleRate / 2.0);
    const double band = high - low;
    // A low edge above the Nyquist frequency clamps the high one below it: the band is negative, and the
    // trained network computes that filter as it is. Only a band of exactly nothing has no response; keep
    // it silent, not NaN.
    const double norm = band != 0 ? 1.0 / (2.0 * band) : 0.0;
    float* cosRow = out.data() + static_cast<std::size_t>(b) * kernel;
    float* sinRow = out.data() + static_cast<std::size_t>(bands + b) * kernel;
    for (int i = 0; i < half; ++i) {
      const double t = n[static_cast<std::size_t>(i)], w = window[static_cast<std::size_t>(i)];
      const double c = (std::sin(high * t) - std::sin(low * t)) / (t / 2.0) * w * norm;
      const double s = (std::cos(low * t) - std::cos(high * t)) / (t / 2.0) * w * norm;
      cosRow[i] = static_cast<float>(c);
      cosRow[kernel - 1 - i] = static_cast<float>(c);
      sinRow[i] = static_cast<float>(s);
      sinRow[kernel - 1 - i] = static_cast<float>(-s);
    }
    // The limit of the cosine formula at t = 0, normalised: 1 for any band but an empty one, where
    // norm is 0. The odd filter passes through 0 here.
    cosRow[half] = static_cast<float>(2.0 * band * norm);
    sinRow[half] = 0.0f;
  }
  return out;
}

void instanceNorm(float* x, int channels, int length, std::int64_t ld, const float* gamma, const float* beta,
                  float slope, float eps) {
  for (int c = 0; c < channels; ++c) {
    float* row = x + c * ld;
    double sum = 0;
    for (int t = 0; t < length; ++t) sum += row[t];
    // The statistics are summed in double because a row can be long enough for float sums to lose
    // small terms.
    const double mean = sum / length;
    double var = 0;
    for (int t = 0; t < length; ++t) var += (row[t] - mean) * (row[t] - mean);
    var /= length;
    // Folds normalisation, gamma and beta into one multiply and one add per sample. A constant row
    // has variance 0; eps then keeps the scale finite and the row comes out at about beta.
    const float scale = static_cast<float>(gamma[c] / std::sqrt(var + eps));
    const float shift = static_cast<float>(beta[c] - mean * scale);
    for (int t = 0; t < length; ++t) {
      float v = row[t] * scale + shift;
      if (slope >= 0 && v < 0) v *= slope;
      row[t] = v;
    }
  }
}

void maxPool(const float* x, int channels, std::int64_t ldx, int length, int pool, bool absolute, float* y,
             std::int64_t ldy) {
  // Samples after the last full window are dropped: length 10 with pool 3 gives 3 outputs and
  // leaves sample 9 unused.
  const int out = length / pool;
  for (int c = 0; c < channels; ++c) {
    const float* in = x + c * ldx;
    float* o = y + c * ldy;
    for (int t = 0; t < out; ++t) {
      float m = -std::numeric_limits<float>::infinity();
      for (int j = 0; j < pool; ++j) {
        const float v = absolute ? std::abs(in[t * pool + j]) : in[t * pool + j];
        m = std::max(m, v);
      }
      o[t] = m;
    }
  }
}

// Copies the input patch of each output frame into a row of `col`, so that the whole convolution
// becomes one matrix product. There is no padding: x must reach sample (first + count − 1) ·
// stride + kernel − 1 in every channel.
void conv1d(const kernels::KernelSet& k, const float* x, int cin, std::int64_t ldx, int first, int count, int stride,
            const float* w, int cout, int kernel, const float* bias, float* y, std::int64_t ldy, float* col) {
  const int depth = cin * kernel;
  for (int t = 0; t < count; ++t) {
    float* row = col + static_cast<std::int64_t>(t) * depth;
    // `first` moves only the reading position; output starts at column 0 of y. With first = 10,
    // stride 2 and kernel 5, column 0 covers samples 20 to 24.
    const std::int64_t start = static_cast<std::int64_t>(first + t) * stride;
    // The patch is laid out channel by channel, the same order as a row of w; the product depends
    // on the two matching.
    for (int c = 0; c < cin; ++c) std::memcpy(row + c * kernel, x + c * ldx + start, sizeof(float) * kernel);
  }
  kernels::GemmArgs g;
  g.m = cout;
  g.n = count;
  g.k = depth;
  g.a = w;
  g.lda = depth;
  g.b = col;
  g.ldb = depth;
  g.transposeB = true;
  g.c = y;
  g.ldc = ldy;
  k.gemm(g);
  if (bias != nullptr)
    for (int o = 0; o < cout; ++o)
      for (int t = 0; t < count; ++t) y[o * ldy + t] += bias[o];
}

namespace {

float sigmoid(float v) { return 1.0f / (1.0f + std::exp(-v)); }

}  // namespace

// Holds the gate inputs of all frames in scratch, then walks the frames in time order, as each
// step needs the h and c of the one before.
void lstmDirection(const kernels::KernelSet& k, const LstmWeights& lw, const float* x, std::int64_t ldx, int frames,
                   bool reverse, float* y, std::int64_t ldy, float* scratch) {
  const int H = lw.hidden, G = 4 * H;
  float* gates = scratch;                                      // [frames][4H]
  float* h = scratch + static_cast<std::int64_t>(frames) * G;  // [H]
  float* c = h + H;                                            // [H]
  // Every frame's input projection at once; the recurrence then adds h·W_hhᵀ row by row.
  kernels::GemmArgs in;
  in.m = frames;
  in.n = G;
  in.k = lw.in;
  in.a = x;
  in.lda = ldx;
  in.b = lw.wih;
  in.ldb = lw.in;
  in.transposeB = true;
  in.c = gates;
  in.ldc = G;
  k.gemm(in);
  // h and c lie next to each other in scratch, so one fill clears both states.
  std::fill(h, h + 2 * H, 0.0f);
  for (int s = 0; s < frames; ++s) {
    // The reverse pass visits the last frame first but still writes to row t, so both directions'
    // outputs line up in time.
    const int t = reverse ? frames - 1 - s : s;
    float* g = gates + static_cast<std::int64_t>(t) * G;
    for (int j = 0; j < G; ++j) g[j] += lw.bias[j];
    // h is still all zeros on the first step, so its product would add nothing.
    if (s > 0) {
      kernels::GemmArgs rec;
      rec.m = 1;
      rec.n = G;
      rec.k = H;
      rec.a = h;
      rec.lda = H;
      rec.b = lw.whh;
      rec.ldb = H;
      rec.transposeB = true;
      rec.c = g;
      rec.ldc = G;
      // Adds to the input projection and bias already in this row instead of replacing them.
      rec.beta = 1.0f;
      k.gemm(rec);
    }
    float* out = y + static_cast<std::int64_t>(t) * ldy;
    for (int j = 0; j < H; ++j) {
      const float i = sigmoid(g[j]), f = sigmoid(g[H + j]), cell = std::tanh(g[2 * H + j]), o = sigmoid(g[3 * H + j]);
      // h and c can be overwritten in place, since g already holds everything this step needs from
      // the old h.
      c[j] = f * c[j] + i * cell;
      h[j] = o * std::tanh(c[j]);
      out[j] = h[j];
    }
  }
}

void linear(const kernels::KernelSet& k, const float* x, int rows, std::int64_t ldx, const float* w, int in, int out,
            const float* bias, float* y, std::int64_t ldy, float slope) {
  kernels::GemmArgs g;
  g.m = rows;
  g.n = out;
  g.k = in;
  g.a = x;
  g.lda = ldx;
  g.b = w;
  g.ldb = in;
  g.transposeB = true;
  g.c = y;
  g.ldc = ldy;
  k.gemm(g);
  for (int r = 0; r < rows; ++r) {
    float* row = y + r * ldy;
    for (int o = 0; o < out; ++o) {
      float v = row[o] + (bias != nullptr ? bias[o] : 0.0f);
      // A negative slope switches the rectifier off, which is how a plain linear layer is asked
      // for; slope 0 gives an ordinary ReLU.
      if (slope >= 0 && v < 0) v *= slope;
      row[o] = v;
    }
  }
}

void logSoftmax(float* x, int n) {
  if (n <= 0) return;
  float m = x[0];
  for (int i = 1; i < n; ++i) m = std::max(m, x[i]);
  double sum = 0;
  // With the maximum taken off, no exponent is above 0 and the sum is at least 1. For {1000, 1000}
  // the sum is 2 and both results are −0.693, where exp(1000) itself would overflow.
  for (int i = 0; i < n; ++i) sum += std::exp(static_cast<double>(x[i]) - m);
  // (x − max) first: subtracting the whole log-sum from a large x would round away its small part.
  const float logSum = static_cast<float>(std::log(sum));
  for (int i = 0; i < n; ++i) x[i] = (x[i] - m) - logSum;
}

void nearestResample(const float* w, int n, float* out, int outCount) {
  for (int i = 0; i < outCount; ++i) {
    // The product is formed in 64 bits before dividing. Resampling 5 weights to 3 takes elements
    // 0, 1 and 3; n must be at least 1.
    const std::int64_t src = std::min<std::int64_t>(static_cast<std::int64_t>(i) * n / outCount, n - 1);
    out[i] = w[src];
  }
}

void statsPool(const float* x, int features, int frames, std::int64_t ldf, std::int64_t ldt, const float* weights,
               float* out) {
  double v1 = 1e-8, sumSquares = 0;
  for (int t = 0; t < frames; ++t) {
    v1 += weights[t];
    sumSquares += static_cast<double>(weights[t]) * weights[t];
  }
  // The reliability-weighted form of the unbiased variance: weights {1, 1} over values {1, 3} give
  // a denominator of about 1 and a variance of 2. For weights that are not negative, Σ w² never
  // exceeds (Σ w)², so it stays above zero.
  const double denominator = v1 - sumSquares / v1 + 1e-8;
  for (int f = 0; f < features; ++f) {
    double s = 0;
    for (int t = 0; t < frames; ++t) s += static_cast<double>(weights[t]) * x[t * ldt + f * ldf];
    const double mean = s / v1;
    double d = 0;
    for (int t = 0; t < frames; ++t) {
      const double e = x[t * ldt + f * ldf] - mean;
      d += weights[t] * e * e;
    }
    out[f] = static_cast<float>(mean);
    // Rounding must not push the square root's argument below zero, which would give NaN.
    out[features + f] = static_cast<float>(std::sqrt(std::max(0.0, d / denominator)));
  }
}

std::vector<float> melBanks(int bins, int fftSize, int sampleRate, double lowHz) {
  auto mel = [](double hz) { return 1127.0 * std::log(1.0 + hz / 700.0); };
  const int fftBins = fftSize / 2;
  const double binWidth = static_cast<double>(sampleRate) / fftSize;
  const double lowMel = mel(lowHz), highMel = mel(sampleRate / 2.0);
  // bins + 2 evenly spaced edges make bins overlapping triangles, each peaking where the next one
  // starts.
  const double delta = (highMel - lowMel) / (bins + 1);
  std::vector<float> out(static_cast<std::size_t>(bins) * fftBins, 0.0f);
  for (int b = 0; b < bins; ++b) {
    const double left = lowMel + b * delta, center = lowMel + (b + 1) * delta, right = lowMel + (b + 2) * delta;
    for (int i = 0; i < fftBins; ++i) {
      const double m = mel(binWidth * i);
      // A triangle that falls between two FFT bins keeps a row of zeros. The omitted Nyquist bin
      // would weigh 0 anyway, as it sits on the last triangle's right edge.
      if (m > left && m < right)
        out[static_cast<std::size_t>(b) * fftBins + i] =
            static_cast<float>(m <= center ? (m - left) / (center - left) : (right - m) / (right - center));
    }
  }
  return out;
}

std::vector<float> hammingWindow(int n) {
  std::vector<float> w(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i)
    w[static_cast<std::size_t>(i)] =
        static_cast<float>(0.54 - 0.46 * std::cos(2.0 * std::numbers::pi * i / std::max(1, n - 1)));
  return w;
}

}  // namespace quindle::platform::ml::diarizer::layers
