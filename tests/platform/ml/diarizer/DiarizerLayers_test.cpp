/*
 * Checks the layer functions one at a time against values worked out beside them in double
 * precision. Filter taps, an LSTM step and pooled statistics are compared with their formulas,
 * while the frequency response, the resampled indices and the log-softmax are checked by
 * properties that must hold. The cases share no state and load no model, so a failure here points
 * at one layer's arithmetic and not at a network built from it.
 */
#include "platform/ml/diarizer/DiarizerLayers.h"

#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

namespace quindle::platform::ml::diarizer::layers {
namespace {

TEST(DiarizerLayers, SincFilterTapsAreTheWindowedBandPassFormula) {
  // One band from 1000 Hz (50 + 950) to 2000 Hz (1000 + 50 + 950), five taps at 16 kHz.
  const float low[] = {950.0f}, band[] = {950.0f};
  const auto f = sincFilters(low, band, 5, 16000, 50.0, 50.0);
  // One band gives a cosine filter in entries 0 to 4 and a sine filter in 5 to 9. The size is
  // asserted because the checks below index up to 9.
  ASSERT_EQ(f.size(), 10u);
  // Taps −2 and −1: t = 2π n / 16000; window 0.54 − 0.46 cos(2π · lin / 5) with lin 0 and 1.5.
  const double pi = std::numbers::pi;
  const double t[] = {2 * pi * -2 / 16000, 2 * pi * -1 / 16000};
  // The window is 0.08 at the outer tap and about 0.68 at the next one.
  const double w[] = {0.54 - 0.46, 0.54 - 0.46 * std::cos(2 * pi * 1.5 / 5)};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    // The final 2000 is twice the bandwidth of 1000 Hz, the scale that makes the centre cosine tap
    // 1.
    const double cosTap = (std::sin(2000 * t[i]) - std::sin(1000 * t[i])) / (t[i] / 2) * w[i] / 2000;
    const double sinTap = (std::cos(1000 * t[i]) - std::cos(2000 * t[i])) / (t[i] / 2) * w[i] / 2000;
    EXPECT_NEAR(f[static_cast<std::size_t>(i)], cosTap, 1e-7);
    EXPECT_NEAR(f[static_cast<std::size_t>(4 - i)], cosTap, 1e-7);  // the cosine filter is even
    EXPECT_NEAR(f[static_cast<std::size_t>(5 + i)], sinTap, 1e-7);
    EXPECT_NEAR(f[static_cast<std::size_t>(9 - i)], -sinTap, 1e-7);  // the sine filter is odd
  }
  EXPECT_FLOAT_EQ(f[2], 1.0f);  // 2 · band / (2 · band)
  // An odd filter has to be zero at its centre.
  EXPECT_EQ(f[7], 0.0f);
}

TEST(DiarizerLayers, ASincFilterPassesItsBandAndStopsTheRest) {
  const float low[] = {950.0f}, band[] = {950.0f};
  const auto f = sincFilters(low, band, 251, 16000, 50.0, 50.0);
  // Magnitude of the cosine filter's Fourier sum at one frequency. Counting taps from 0 instead of
  // from the centre only turns the phase, which hypot removes.
  auto response = [&](double hz) {
    double re = 0, im = 0;
    for (int i = 0; i < 251; ++i) {
      re += f[static_cast<std::size_t>(i)] * std::cos(2 * std::numbers::pi * hz * i / 16000);
      im += f[static_cast<std::size_t>(i)] * std::sin(2 * std::numbers::pi * hz * i / 16000);
    }
    return std::hypot(re, im);
  };
  // 1500 Hz is the middle of the 1000 to 2000 Hz band; 300 and 4000 Hz lie on either side of it.
  EXPECT_GT(response(1500), 10 * response(300));
  EXPECT_GT(response(1500), 10 * response(4000));
}

TEST(DiarizerLayers, AnLstmStepIsItsGateFormula) {
  // Hidden size 1, input size 1; gates input, forget, cell, output.
  const float wih[] = {0.5f, -0.25f, 1.0f, 0.75f};
  const float whh[] = {0.3f, 0.2f, -0.4f, 0.1f};
  const float bias[] = {0.1f, 0.2f, 0.0f, -0.1f};
  const LstmWeights lw{wih, whh, bias, 1, 1};
  const float x[] = {1.0f, -2.0f};
  auto sigmoid = [](double v) { return 1 / (1 + std::exp(-v)); };
  // From a zero state and input 1 the gate sums are 0.6, −0.05, 1.0 and 0.65, so c = σ(0.6) ·
  // tanh(1) ≈ 0.492 and h = σ(0.65) · tanh(c) ≈ 0.299.
  auto step = [&](double in, double h, double c, double& hOut, double& cOut) {
    double g[4];
    for (int j = 0; j < 4; ++j) g[j] = wih[j] * in + whh[j] * h + bias[j];
    cOut = sigmoid(g[1]) * c + sigmoid(g[0]) * std::tanh(g[2]);
    hOut = sigmoid(g[3]) * std::tanh(cOut);
  };
  for (bool reverse : {false, true}) {
    SCOPED_TRACE(reverse);
    float y[2] = {};
    std::vector<float> scratch(2 * 4 + 2);
    lstmDirection(kernels::referenceKernels(), lw, x, 1, 2, reverse, y, 1, scratch.data());
    // Reversed, the state runs from frame 1 to frame 0, but each output still lands at its own
    // frame's index.
    const int first = reverse ? 1 : 0, second = 1 - first;
    double h1, c1, h2, c2;
    step(x[first], 0, 0, h1, c1);
    step(x[second], h1, c1, h2, c2);
    EXPECT_NEAR(y[first], h1, 1e-6);
    EXPECT_NEAR(y[second], h2, 1e-6);
  }
}

TEST(DiarizerLayers, StatisticsPoolingIsWeightedAndStaysFiniteWithoutWeight) {
  // Two sequences over four frames, stored frame-major: x(f, t) = x[t · 2 + f].
  const float x[] = {1, 10, 2, 20, 3, 30, 4, 40};
  struct Case {
    const char* name;
    float weights[4];
    float mean0, std0, mean1, std1;
  };
  // Weights 1, 1, 0, 0: mean 1.5, var = Σ w (x − m)² / (v1 − v2 / v1) = 0.5 / (2 − 1).
  // Weights 1, 0.5, 0, 0: v1 = 1.5, v2 = 1.25, mean 4/3, var = (1/9 + 0.5 · 4/9) / (1.5 − 1.25/1.5).
  const double var2 = (1.0 / 9 + 0.5 * 4.0 / 9) / (1.5 - 1.25 / 1.5);
  const Case cases[] = {
      {"hard", {1, 1, 0, 0}, 1.5f, std::sqrt(0.5f), 15.0f, std::sqrt(50.0f)},
      {"soft",
       {1, 0.5f, 0, 0},
       4.0f / 3,
       static_cast<float>(std::sqrt(var2)),
       40.0f / 3,
       static_cast<float>(10 * std::sqrt(var2))},
      {"none", {0, 0, 0, 0}, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    float out[4];
    // The output holds both means first, then both deviations. In the "none" case the weights sum
    // to zero, where the formula would divide by zero; zeros are expected instead.
    statsPool(x, 2, 4, 1, 2, c.weights, out);
    for (float v : out) EXPECT_TRUE(std::isfinite(v));
    EXPECT_NEAR(out[0], c.mean0, 1e-5);
    EXPECT_NEAR(out[1], c.mean1, 1e-4);
    EXPECT_NEAR(out[2], c.std0, 1e-5);
    EXPECT_NEAR(out[3], c.std1, 1e-4);
  }
}

TEST(DiarizerLayers, NearestResamplingTakesTheFloorOfTheScaledIndex) {
  std::vector<float> w(589);
  for (int i = 0; i < 589; ++i) w[static_cast<std::size_t>(i)] = static_cast<float>(i);
  std::vector<float> out(125);
  nearestResample(w.data(), 589, out.data(), 125);
  // Each input holds its own index, so the output shows which one was read: 62 · 4.712 = 292.144
  // gives 292, and 124 gives 584.
  for (int i : {0, 1, 62, 124}) EXPECT_EQ(out[static_cast<std::size_t>(i)], std::floor(i * 589.0 / 125)) << i;
}

TEST(DiarizerLayers, LogSoftmaxGivesLogProbabilities) {
  // exp(1000) overflows even a double, so exponentiating the raw scores could not give finite
  // results.
  float x[] = {1000.0f, 999.0f, -5.0f};
  logSoftmax(x, 3);
  double sum = 0;
  for (float v : x) sum += std::exp(v);
  EXPECT_NEAR(sum, 1.0, 1e-6);
  EXPECT_NEAR(x[0] - x[1], 1.0f, 1e-4);
}

}  // namespace
}  // namespace quindle::platform::ml::diarizer::layers
