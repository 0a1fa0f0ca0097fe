#pragma once
// The bounds of every comparison of our networks with an independent fp32 implementation (the trained test
// model's reference/ files: mel spectrogram, encoder output, logits, greedy tokens, the no-speech
// probability) and of the fast kernels with the plain loops (the diarizer's networks), in one place for
// every such test. They are derived from the arithmetic, so that they hold on every processor road (AMX
// tiles, AVX-512 bf16, AVX-VNNI, AVX2) and thread count, not from what one processor measured.
//
// Rounding. Rounding to nearest in a format of p significant bits moves a value by at most u = 2^-p of
// itself; over values spread across binades the move is even over half a spacing, which gives a relative
// rms of u / sqrt(8 ln 2) = 0.42 u. fp32: u = 2^-24. fp16, which the models exchange (encoder output,
// key/value cache, logits): u = 2^-11. bf16, the operands of the many-row products (the encoder's, and
// the decoder's cross-attention keys and values) where the processor has bf16 products: u = 2^-8.
//
// One product. y = sum over K terms x_k w_k on bf16 operands: each term carries the rounding of two
// operands, independent from term to term, so y moves by rho = sqrt(2) 0.42 u_bf16 = 2.4e-3 (rms) of the
// size of its terms, sqrt(sum (x_k w_k)^2), which is the size of y itself where the terms do not cancel.
// The sums are fp32 in any order: AVX-512 sums pairs, AMX sums tiles, threads split rows; every road rounds
// the same operands the same way, and the order moves a sum by about sqrt(K) u_fp32 (rms) of its terms'
// size, below 1e-5 for K up to 5120: paths differ by order, and the bound must cover the rounding. A road
// without bf16 products (AVX2) has only the order and the 16-bit features, and stays well inside.
//
// Through the network. A stage passes its input's relative error on at most at its own size (products and
// layer norms keep relative errors; a layer's output is added to a residual stream at least as large), and
// independent roundings add in quadrature. The encoder has six bf16 products a layer (query-key-value,
// the scores and their sum over the values, the output projection, two feed-forward products), so its
// output moves by E_enc = sqrt(6 L_enc rho^2 + r16^2) relative (L2 over all its values; r16 = 0.42 u_fp16 its
// own storage). The decoder's final state h (after its layer norm: gain g, a unit-rms row z) moves by
// eps_h = sqrt(E_enc^2 + 2 L_dec rho^2 + 2 L_dec r16^2): the encoder's error, the cross-attention keys and
// values made on bf16 products, the cache stored in fp16, each layer.
//
// Logits. logit_j = h . e_j (e_j the tied embedding's row j), so its error g (.) dz . e_j is a sum of d
// independent terms: rms sigma_j = eps_h |g (.) e_j|, the operands' magnitudes, taken from the checkpoint.
// The largest of V such errors stays below z_V sigma, z_V = sqrt(2 ln(V / 1e-3)) (V Gaussians pass it
// together with chance 1e-3: 6.0 for 51866 tokens), plus the logit's own fp16 rounding, u_fp16 of it.
// The L2 error of all logits is eps_h sqrt(sum_j |g (.) e_j|^2) in the mean; one dh serves every logit, so
// that quadratic form can reach (1 + 3 sqrt 2) times its mean at three of its standard deviations:
// sqrt(1 + 3 sqrt 2) = 2.3 on the L2 error.
//
// Tokens. Two logits may each move by the logit bound, in opposite directions: a choice between two
// candidates closer than twice the bound may go either way (a near tie); every other choice is exact. The
// no-speech log-probability, logit - log-sum-exp, moves by at most the bound twice.
//
// What a fault gives. A weight matrix transposed moves everything after it by its own size: relative
// errors near 1, logit errors of whole units, tens of times these bounds. A bias dropped moves its layer's
// output by the bias itself; a trained checkpoint's biases are small (the test model's 0.02 to 0.06 rms),
// and the largest in effect there, the decoder's final layer-norm bias, lands its logits 7 times beyond
// their bound (their L2 error 19 times) and changes no greedy choice. WhisperReference_model_test breaks a
// checkpoint both ways and shows it on every road.
//
// Mel spectrogram. fp32 throughout on every road (FFTW's own codelets differ by road): a single-precision
// FFT of a 400-sample frame moves a bin by about log2(400) u_fp32 = 5e-7 of the frame's energy; log10 and
// the division by 4 turn a relative move r of a band's energy into r / (4 ln 10), and a band D decades
// below its frame's loudest carries 10^D times the relative move. Bands down to 3.5 decades below the
// loudest occur in speech (the clamp at the window's maximum less 8 bounds the rest); the mean error is
// made by the loud bands, within 2 decades of their frame's loudest. The 16-bit spectrogram adds its own
// rounding: u_fp16 at most (|values| below 2), half that on average.
//
// Diarizer, fast kernels against the plain loops. fp32 products differ by order only: per product
// sqrt(K) u_fp32 (rms) relative, over the deepest path's n products in series sqrt(n K) u_fp32; the
// extreme of a whole output (10^5 values) within 5 rms of that. Where the processor has bf16 products the
// embedding's convolutions move by rho each: sqrt(n) rho over n of them.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <vector>

#include "platform/ml/Float16.h"
#include "platform/ml/Safetensors.h"

namespace quindle::testsupport::bounds {

inline constexpr double kFp32Unit = 0x1p-24;
inline constexpr double kFp16Unit = 0x1p-11;
inline constexpr double kBf16Unit = 0x1p-8;
/// The tail the extreme of many independent errors stays within: V Gaussians pass sqrt(2 ln(V / p))
/// together with chance p.
inline constexpr double kTailChance = 1e-3;
/// The encoder's bf16 products a layer; the decoder's (its cross-attention keys and values).
inline constexpr int kEncoderProductsPerLayer = 6;
inline constexpr int kDecoderProductsPerLayer = 2;

/// The relative rms of rounding to nearest with unit `u`.
inline double rmsRounding(double u) { return u / std::sqrt(8 * std::log(2.0)); }
/// rho: one bf16 product's relative rms error (two operands a term).
inline double bf16Product() { return std::sqrt(2.0) * rmsRounding(kBf16Unit); }
/// The extreme of `count` independent unit-rms errors.
inline double tailOf(double count) { return std::sqrt(2 * std::log(count / kTailChance)); }

/// What the bounds take from a Whisper checkpoint: its depths and the magnitudes its logits come from.
struct WhisperMagnitudes {
  int encoderLayers = 0, decoderLayers = 0, vocabulary = 0;
  double largestLogitWeight = 0;  // max over tokens j of |g (.) e_j|
  double logitWeightNorm = 0;     // sqrt(sum over j of |g (.) e_j|^2)
};

inline WhisperMagnitudes readWhisperMagnitudes(const std::filesystem::path& checkpoint) {
  WhisperMagnitudes m;
  std::ifstream in(checkpoint / "config.json");
  const auto config = nlohmann::json::parse(in);
  m.encoderLayers = config.at("encoder_layers").get<int>();
  m.decoderLayers = config.at("decoder_layers").get<int>();
  const auto st = platform::ml::Safetensors::open(checkpoint / "model.safetensors");
  auto floats = [&](const char* name) {
    const platform::ml::TensorView* t = st->find(name);
    if (t == nullptr) throw std::runtime_error(std::string("no tensor ") + name);
    std::vector<float> v(static_cast<std::size_t>(t->elementCount()));
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (t->type == platform::ml::TensorType::f32) {
        v[i] = reinterpret_cast<const float*>(t->data)[i];
      } else if (t->type == platform::ml::TensorType::f16) {
        v[i] = platform::ml::halfBitsToFloat(reinterpret_cast<const std::uint16_t*>(t->data)[i]);
      } else {
        throw std::runtime_error(std::string("tensor ") + name + " is neither F16 nor F32");
      }
    }
    return std::make_pair(v, t->shape);
  };
  const auto [gain, gainShape] = floats("model.decoder.layer_norm.weight");
  const auto [embed, embedShape] = floats("model.decoder.embed_tokens.weight");
  m.vocabulary = static_cast<int>(embedShape.at(0));
  const std::size_t d = gain.size();
  double total = 0;
  for (std::size_t j = 0; j < static_cast<std::size_t>(m.vocabulary); ++j) {
    double s = 0;
    for (std::size_t i = 0; i < d; ++i) {
      const double x = static_cast<double>(gain[i]) * embed[j * d + i];
      s += x * x;
    }
    total += s;
    m.largestLogitWeight = std::max(m.largestLogitWeight, std::sqrt(s));
  }
  m.logitWeightNorm = std::sqrt(total);
  return m;
}

/// E_enc: the encoder output's relative L2 error.
inline double encoderRelative(const WhisperMagnitudes& m) {
  const double rho = bf16Product(), r16 = rmsRounding(kFp16Unit);
  return std::sqrt(kEncoderProductsPerLayer * m.encoderLayers * rho * rho + r16 * r16);
}

/// eps_h: the decoder's final state's relative rms error.
inline double decoderStateRelative(const WhisperMagnitudes& m) {
  const double rho = bf16Product(), r16 = rmsRounding(kFp16Unit), e = encoderRelative(m);
  return std::sqrt(e * e + m.decoderLayers * (kDecoderProductsPerLayer * rho * rho + 2 * r16 * r16));
}

/// The largest error of any logit of a row whose largest magnitude is `largestLogit`.
inline double logitAbsolute(const WhisperMagnitudes& m, double largestLogit) {
  return tailOf(m.vocabulary) * decoderStateRelative(m) * m.largestLogitWeight + largestLogit * kFp16Unit;
}

/// The relative L2 error of a row of logits whose own L2 size is `logitsNorm`.
inline double logitsRelative(const WhisperMagnitudes& m, double logitsNorm) {
  const double quadraticTail = std::sqrt(1 + 3 * std::sqrt(2.0));
  const double own = rmsRounding(kFp16Unit);
  return std::hypot(quadraticTail * decoderStateRelative(m) * m.logitWeightNorm / logitsNorm, own);
}

/// Two candidates whose logits `a` and `b` lie closer than this may be chosen either way.
inline double nearTie(const WhisperMagnitudes& m, double a, double b) {
  return logitAbsolute(m, std::abs(a)) + logitAbsolute(m, std::abs(b));
}

/// The no-speech log-probability's largest error, logits up to `largestLogit`.
inline double logProbabilityAbsolute(const WhisperMagnitudes& m, double largestLogit) {
  return 2 * logitAbsolute(m, largestLogit);
}

/// The mel spectrogram (log10, divided by 4) against an fp32 one: its largest error, bands down to
/// kMelQuietDecades below their frame's loudest, and its mean error, which the loud bands make.
inline constexpr double kMelQuietDecades = 3.5, kMelLoudDecades = 2;
inline double melLargest() {
  return std::log2(400.0) * kFp32Unit * std::pow(10.0, kMelQuietDecades) / (4 * std::log(10.0));
}
inline double melMean() {
  return std::log2(400.0) * kFp32Unit * std::pow(10.0, kMelLoudDecades) / (4 * std::log(10.0));
}
inline double melFp16Largest() { return melLargest() + kFp16Unit; }
inline double melFp16Mean() { return melMean() + kFp16Unit / 2; }

/// The diarizer's fast kernels against the plain loops, relative to the output's range: `products` in
/// series of up to `terms` terms each in fp32, of which `bf16Products` on bf16 operands.
inline double fastAgainstPlain(int products, int terms, int bf16Products) {
  const double order = 5 * std::sqrt(static_cast<double>(products) * terms) * kFp32Unit;
  return std::hypot(order, std::sqrt(static_cast<double>(bf16Products)) * bf16Product());
}

}  // namespace quindle::testsupport::bounds
