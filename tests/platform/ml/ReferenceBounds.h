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
//
// The 8-bit form (weight form "int8"). Its products take both operands in 8 bits, symmetric, the largest
// magnitude under a scale mapped to 127: a value moves by at most half a step s = peak / 127, evenly within
// it, so by s / sqrt 12 (rms). What it adds to the 16-bit form's error, product by product:
//  - The weight. One scale per output channel (the many-row integer products, which quantize every weight
//    per channel) or per block of a channel's columns (the decoder's one-row products); a block's peak is at
//    most its row's, so the rows' scales bound both: r_W = sqrt(sum over rows of K (peak_row / 127)^2 / 12)
//    / |W| relative (rms, K the row's length), read from each matrix of the checkpoint, the largest of a
//    network's.
//  - The input row. One scale per row: its relative rms is c / (127 sqrt 12), c the row's crest (peak over
//    rms). The rows are layer norms' outputs g (.) z + b (z of unit rms over the row), GELU's outputs and
//    attention's outputs. Taking z's entries as Gaussian, as the logits' tail above takes the errors, a
//    layer norm's output peaks within tailOf(K) max|g| + max|b| and has the rms sqrt(mean(g^2 + b^2)):
//    c_norm, read from each layer norm's gain and bias. A product's outputs y_n = w_n . x are Gaussian in
//    the same sense with rms |w_n| rms(x): a row made from them (the feed-forward's hidden row, the values
//    an attention row averages) peaks within tailOf(K) max_n |w_n| and has at least rms_n |w_n| rms(x)
//    before its activation. GELU(y) = y Phi(y) never exceeds |y|, and over Gaussian y of rms sigma its rms
//    runs from sigma / 2 (small sigma: y / 2) to sigma / sqrt 2 (large: the half-wave), while its peak runs
//    from half the input's peak to all of it: the crest stays within sqrt 2 of the input's. So c_row =
//    sqrt 2 tailOf(K) max_n |w_n| / rms_n |w_n|, read from the producing matrix (fc1; the value projection,
//    whose rows an attention row averages). The bound takes the largest crest c of these for every row.
// So an 8-bit product moves its output by rho8 = sqrt(r_W^2 + (c / (127 sqrt 12))^2) relative (rms), in
// place of rho. The encoder has six such products a layer and its two convolutions: E_enc8 =
// sqrt((6 L_enc + 2) rho8^2 + r16^2) (the attention's two products, where a road keeps them in bf16, move
// by less). The decoder adds, each layer, its cross-attention keys and values (two many-row products), its
// eight one-row products a step (query, key, value and output of both attentions, less the cross keys and
// values made once, plus the feed-forward's two) and the cross-attention keys stored in 8 bits (one more
// rounding of an operand): eps_h8 = sqrt(E_enc8^2 + L_dec (11 rho8^2 + 2 r16^2)).
// Logits. h itself is rounded to 8 bits before its product (c_norm of the final layer norm), and the tied
// embedding's rows are 8-bit: logit_j = h . e_j moves by tailOf(V) sqrt(eps_h8^2 + r_h^2) |g (.) e_j| (as
// above) plus h . de_j, whose rms is at most |h| s_j / sqrt 12 (s_j the row's step) with |h| <= max|g|
// sqrt(d) + |b| (z has norm sqrt(d)); the largest of V within tailOf(V) of that. The 16-bit form and the
// 8-bit form each stay within their bound of the exact logits: they differ by at most the sum, and a choice
// between two candidates whose 16-bit logits lie closer than twice that sum may go either way.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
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

/// What the 8-bit form's bounds take from a Whisper checkpoint besides WhisperMagnitudes (see the header's
/// derivation): per network, the largest relative rms of a weight matrix's 8-bit rounding and the largest
/// crest of the rows its products read; the logits' input and output weights.
struct EightBitMagnitudes {
  double encoderWeight = 0, decoderWeight = 0;  // r_W, the largest of the network's matrices
  double encoderCrest = 0, decoderCrest = 0;    // c, the largest of the network's rows
  double finalNormCrest = 0;                    // c_norm of the decoder's final layer norm (the logits' input)
  double hiddenNorm = 0;                        // max|g| sqrt(d) + |b| of that norm: |h| at most
  double largestEmbeddingStep = 0;              // the largest row step (peak / 127) of the tied embedding
};

namespace detail {

struct Tensor {
  std::vector<float> values;
  std::vector<std::int64_t> shape;
  [[nodiscard]] std::size_t rows() const { return static_cast<std::size_t>(shape.at(0)); }
  [[nodiscard]] std::size_t cols() const { return values.size() / rows(); }
};

inline Tensor readTensor(const platform::ml::Safetensors& st, const std::string& name) {
  const platform::ml::TensorView* t = st.find(name);
  if (t == nullptr) throw std::runtime_error("no tensor " + name);
  Tensor out;
  out.shape = t->shape;
  out.values.resize(static_cast<std::size_t>(t->elementCount()));
  for (std::size_t i = 0; i < out.values.size(); ++i) {
    if (t->type == platform::ml::TensorType::f32) {
      out.values[i] = reinterpret_cast<const float*>(t->data)[i];
    } else if (t->type == platform::ml::TensorType::f16) {
      out.values[i] = platform::ml::halfBitsToFloat(reinterpret_cast<const std::uint16_t*>(t->data)[i]);
    } else {
      throw std::runtime_error("tensor " + name + " is neither F16 nor F32");
    }
  }
  return out;
}

/// r_W of one matrix: its rows' 8-bit rounding, relative rms.
inline double weightRounding(const Tensor& w) {
  double error = 0, total = 0;
  for (std::size_t r = 0; r < w.rows(); ++r) {
    double peak = 0;
    for (std::size_t k = 0; k < w.cols(); ++k) {
      const double v = w.values[r * w.cols() + k];
      peak = std::max(peak, std::abs(v));
      total += v * v;
    }
    error += static_cast<double>(w.cols()) * (peak / 127) * (peak / 127) / 12;
  }
  return total > 0 ? std::sqrt(error / total) : 0;
}

/// c_norm of a layer norm's output of `width` values.
inline double normCrest(const Tensor& gain, const Tensor& bias, double width) {
  double g = 0, b = 0, square = 0;
  for (std::size_t i = 0; i < gain.values.size(); ++i) {
    g = std::max(g, static_cast<double>(std::abs(gain.values[i])));
    b = std::max(b, static_cast<double>(std::abs(bias.values[i])));
    square +=
        static_cast<double>(gain.values[i]) * gain.values[i] + static_cast<double>(bias.values[i]) * bias.values[i];
  }
  return (tailOf(width) * g + b) / std::sqrt(square / static_cast<double>(gain.values.size()));
}

/// c_row of the rows a product makes from `w`'s outputs: sqrt 2 tailOf(rows) max|w_n| / rms |w_n|.
inline double rowCrest(const Tensor& w) {
  double largest = 0, square = 0;
  for (std::size_t r = 0; r < w.rows(); ++r) {
    double s = 0;
    for (std::size_t k = 0; k < w.cols(); ++k)
      s += static_cast<double>(w.values[r * w.cols() + k]) * w.values[r * w.cols() + k];
    largest = std::max(largest, std::sqrt(s));
    square += s;
  }
  return std::sqrt(2.0) * tailOf(static_cast<double>(w.rows())) * largest /
         std::sqrt(square / static_cast<double>(w.rows()));
}

}  // namespace detail

inline EightBitMagnitudes readEightBitMagnitudes(const std::filesystem::path& checkpoint) {
  EightBitMagnitudes m;
  const auto st = platform::ml::Safetensors::open(checkpoint / "model.safetensors");
  for (const auto& entry : st->tensors()) {
    const std::string& name = entry.first;
    const platform::ml::TensorView& view = entry.second;
    const bool encoder = name.rfind("model.encoder.", 0) == 0, decoder = name.rfind("model.decoder.", 0) == 0;
    if (!encoder && !decoder) continue;
    const auto ends = [&](const std::string& tail) {
      return name.size() > tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0;
    };
    double& weight = encoder ? m.encoderWeight : m.decoderWeight;
    double& crest = encoder ? m.encoderCrest : m.decoderCrest;
    if (ends("layer_norm.weight")) {
      const std::string base = name.substr(0, name.size() - std::string("weight").size());
      const auto gain = detail::readTensor(*st, name), bias = detail::readTensor(*st, base + "bias");
      const double c = detail::normCrest(gain, bias, static_cast<double>(gain.values.size()));
      crest = std::max(crest, c);
      if (name == "model.decoder.layer_norm.weight") {
        m.finalNormCrest = c;
        double g = 0, b = 0;
        for (std::size_t i = 0; i < gain.values.size(); ++i) {
          g = std::max(g, static_cast<double>(std::abs(gain.values[i])));
          b += static_cast<double>(bias.values[i]) * bias.values[i];
        }
        m.hiddenNorm = g * std::sqrt(static_cast<double>(gain.values.size())) + std::sqrt(b);
      }
      continue;
    }
    if (view.shape.size() < 2 || !ends(".weight") || ends("embed_positions.weight")) continue;
    const auto w = detail::readTensor(*st, name);
    weight = std::max(weight, detail::weightRounding(w));
    if (ends("fc1.weight") || ends("v_proj.weight")) crest = std::max(crest, detail::rowCrest(w));
    if (name == "model.decoder.embed_tokens.weight")
      for (std::size_t r = 0; r < w.rows(); ++r) {
        double peak = 0;
        for (std::size_t k = 0; k < w.cols(); ++k)
          peak = std::max(peak, static_cast<double>(std::abs(w.values[r * w.cols() + k])));
        m.largestEmbeddingStep = std::max(m.largestEmbeddingStep, peak / 127);
      }
  }
  return m;
}

/// An input row's 8-bit rounding of crest `c`, relative rms.
inline double eightBitInput(double crest) { return crest / (127 * std::sqrt(12.0)); }
/// rho8: one 8-bit product's relative rms error.
inline double eightBitProduct(double weight, double crest) { return std::hypot(weight, eightBitInput(crest)); }

/// E_enc8: the 8-bit encoder output's relative L2 error.
inline double encoderRelative8(const WhisperMagnitudes& m, const EightBitMagnitudes& e) {
  const double rho8 = eightBitProduct(e.encoderWeight, e.encoderCrest), r16 = rmsRounding(kFp16Unit);
  return std::sqrt((kEncoderProductsPerLayer * m.encoderLayers + 2) * rho8 * rho8 + r16 * r16);
}

/// The 8-bit decoder's products a layer: the cross-attention keys and values, the eight one-row products of
/// a step, the cross-attention keys' own 8-bit storage.
inline constexpr int kEightBitDecoderProductsPerLayer = 11;

/// eps_h8 with the logits' input rounding: the 8-bit decoder's final state's relative rms error as the
/// logits' product reads it.
inline double decoderStateRelative8(const WhisperMagnitudes& m, const EightBitMagnitudes& e) {
  const double rho8 = eightBitProduct(e.decoderWeight, e.decoderCrest), r16 = rmsRounding(kFp16Unit);
  const double enc = encoderRelative8(m, e), h = eightBitInput(e.finalNormCrest);
  return std::sqrt(enc * enc + m.decoderLayers * (kEightBitDecoderProductsPerLayer * rho8 * rho8 + 2 * r16 * r16) +
                   h * h);
}

/// The largest error of any 8-bit logit of a row whose largest magnitude is `largestLogit`.
inline double logitAbsolute8(const WhisperMagnitudes& m, const EightBitMagnitudes& e, double largestLogit) {
  const double embedding = e.hiddenNorm * e.largestEmbeddingStep / std::sqrt(12.0);
  return tailOf(m.vocabulary) * (decoderStateRelative8(m, e) * m.largestLogitWeight + embedding) +
         largestLogit * kFp16Unit;
}

/// The relative L2 error of a row of 8-bit logits whose own L2 size is `logitsNorm`.
inline double logitsRelative8(const WhisperMagnitudes& m, const EightBitMagnitudes& e, double logitsNorm) {
  const double quadraticTail = std::sqrt(1 + 3 * std::sqrt(2.0));
  const double embedding = e.hiddenNorm * e.largestEmbeddingStep / std::sqrt(12.0) * std::sqrt(m.vocabulary);
  return std::hypot(quadraticTail * (decoderStateRelative8(m, e) * m.logitWeightNorm + embedding) / logitsNorm,
                    rmsRounding(kFp16Unit));
}

/// Two 8-bit candidates whose logits `a` and `b` lie closer than this may be chosen either way against the
/// exact logits; against the 16-bit form's, add nearTie (each form within its own bound).
inline double nearTie8(const WhisperMagnitudes& m, const EightBitMagnitudes& e, double a, double b) {
  return logitAbsolute8(m, e, std::abs(a)) + logitAbsolute8(m, e, std::abs(b));
}

}  // namespace quindle::testsupport::bounds
