#pragma once
// The layer kinds of the diarizer's networks, as plain functions over caller-owned memory. Products go
// through a kernel set (the fast one, or the plain-loop reference the tests compare against); every
// function runs on the calling thread alone and allocates nothing beyond the scratch it is given, so a
// network spreads fixed pieces of work over its pool and gets the same bits whatever the thread count.
#include <cstdint>
#include <span>
#include <vector>

#include "platform/ml/kernels/Matmul.h"

namespace quindle::platform::ml::diarizer::layers {

/// The parametrised sinc band-pass filters of a SincNet front end, row-major [2 · bands, kernel]: the
/// cosine (even) filters of every band, then the sine (odd) ones. Band b runs from
/// low = minLow + |lowHz[b]| to high = clamp(low + minBand + |bandHz[b]|, minLow, rate / 2), windowed by
/// the half Hamming window 0.54 − 0.46 cos(2π n / kernel) and divided by 2 (high − low). A checkpoint
/// that stores its half window and its tap times (radians per hertz, kernel / 2 of each) gives them as
/// `storedWindow` and `storedTimes`, and they are used as they are.
[[nodiscard]] std::vector<float> sincFilters(std::span<const float> lowHz, std::span<const float> bandHz, int kernel,
                                             int sampleRate, double minLowHz, double minBandHz,
                                             std::span<const float> storedWindow = {},
                                             std::span<const float> storedTimes = {});

/// Per channel of x[channels][length] (row stride `ld`): (x − mean) / sqrt(var + eps) · gamma + beta, the
/// variance biased, then, with `slope` ≥ 0, the leaky rectifier.
void instanceNorm(float* x, int channels, int length, std::int64_t ld, const float* gamma, const float* beta,
                  float slope = -1.0f, float eps = 1e-5f);

/// y[c][t] = max over x[c][t · pool … t · pool + pool − 1], t < length / pool; with `absolute`, of |x|.
void maxPool(const float* x, int channels, std::int64_t ldx, int length, int pool, bool absolute, float* y,
             std::int64_t ldy);

/// A 1-D convolution of frames [first, first + count) of x[cin][…] (row stride ldx) with weights
/// w[cout][cin · kernel] and an optional bias, written to y[cout][count] (row stride ldy). `col` holds at
/// least count · cin · kernel floats.
void conv1d(const kernels::KernelSet& k, const float* x, int cin, std::int64_t ldx, int first, int count, int stride,
            const float* w, int cout, int kernel, const float* bias, float* y, std::int64_t ldy, float* col);

/// One direction of an LSTM layer (gates in the order input, forget, cell, output) over x[frames][in]
/// (row stride ldx), writing h to y[frames][…] (row stride ldy). `scratch` holds frames · 4 · hidden +
/// 2 · hidden floats.
struct LstmWeights {
  const float* wih = nullptr;   // [4 hidden, in]
  const float* whh = nullptr;   // [4 hidden, hidden]
  const float* bias = nullptr;  // [4 hidden]: the two biases summed
  int in = 0;
  int hidden = 0;
};
void lstmDirection(const kernels::KernelSet& k, const LstmWeights& weights, const float* x, std::int64_t ldx,
                   int frames, bool reverse, float* y, std::int64_t ldy, float* scratch);

/// x[rows][in] (row stride ldx) times w[out][in]ᵀ plus bias into y[rows][out] (row stride ldy), then with
/// `slope` ≥ 0 the leaky rectifier.
void linear(const kernels::KernelSet& k, const float* x, int rows, std::int64_t ldx, const float* w, int in, int out,
            const float* bias, float* y, std::int64_t ldy, float slope = -1.0f);

/// x − log Σ exp(x) over one row, in place.
void logSoftmax(float* x, int n);

/// Weights resampled to `out` frames by nearest neighbour: element i takes w[floor(i · n / out)].
void nearestResample(const float* w, int n, float* out, int outCount);

/// Weighted statistics of `features` sequences over `frames` frames: x(f, t) = x[t · ldt + f · ldf].
/// mean = Σ w x / (Σ w + 1e-8); var = Σ w (x − mean)² / (v1 − Σ w² / v1 + 1e-8) with v1 = Σ w + 1e-8;
/// out[f] = mean, out[features + f] = sqrt(var). Zero weights give zeros, never NaN.
void statsPool(const float* x, int features, int frames, std::int64_t ldf, std::int64_t ldt, const float* weights,
               float* out);

/// Triangular mel filters on the mel scale 1127 ln(1 + f / 700) from lowHz to rate / 2, row-major
/// [bins][fftSize / 2] over the FFT bins below the Nyquist bin.
[[nodiscard]] std::vector<float> melBanks(int bins, int fftSize, int sampleRate, double lowHz);

/// The symmetric Hamming window 0.54 − 0.46 cos(2π i / (n − 1)).
[[nodiscard]] std::vector<float> hammingWindow(int n);

}  // namespace quindle::platform::ml::diarizer::layers
