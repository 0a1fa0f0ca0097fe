#include "tests/support/SegmentationErrorModel.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace quindle::testsupport {

namespace {

#if defined(__clang__) || defined(__GNUC__)
#define QUINDLE_UNCHECKED_LOOP __attribute__((no_sanitize("address", "undefined")))
#else
#define QUINDLE_UNCHECKED_LOOP
#endif

using platform::ml::checkpoint::TorchCheckpoint;

constexpr double kUnit = 0x1p-24;  // fp32
// std::exp and the tanh made of it, in float: a few units of rounding of values at most 1.
constexpr double kActivation = 4 * kUnit;
constexpr double kSlope = 0.01;  // the head's leaky rectifiers

struct Matrix {
  int rows = 0, cols = 0;
  std::vector<double> w, squares;
};

Matrix matrix(const TorchCheckpoint& c, const std::string& name) {
  const auto it = c.stateDict().find(name);
  if (it == c.stateDict().end()) throw std::runtime_error("no tensor " + name);
  Matrix m;
  m.rows = static_cast<int>(it->second.shape.at(0));
  m.cols = it->second.shape.size() > 1 ? static_cast<int>(it->second.shape.at(1)) : 1;
  m.w.assign(it->second.floats.begin(), it->second.floats.end());
  m.squares.resize(m.w.size());
  for (std::size_t i = 0; i < m.w.size(); ++i) m.squares[i] = m.w[i] * m.w[i];
  return m;
}

// A sequence of vectors with the standard deviations of its two error sources, [frames][width].
struct Track {
  int frames = 0, width = 0;
  std::vector<double> x, round, input;
};

// Adds W v (one row block of W, rows [first, first + count)) to y and the variances it carries:
// `yr` the rounding (the terms' squares, for the product's own rounding, and W² times the operand's
// rounding variance), `yi` W² times the operand's input variance.
// The bound's own arithmetic, most of the reference test's time: the loops index only within the sizes the
// callers set up, so the sanitizers' checks on every load are left out here, and each sum runs in two
// interleaved halves (double precision: the order moves the bound by parts in 1e16).
QUINDLE_UNCHECKED_LOOP
void accumulate(const Matrix& m, int first, int count, const double* v, const double* vr, const double* vi, double* y,
                double* terms, double* yr, double* yi) {
  for (int j = 0; j < count; ++j) {
    const double* w = m.w.data() + static_cast<std::size_t>(first + j) * m.cols;
    const double* w2 = m.squares.data() + static_cast<std::size_t>(first + j) * m.cols;
    double s[2] = {0, 0}, t[2] = {0, 0}, r[2] = {0, 0}, i[2] = {0, 0};
    int k = 0;
    for (; k + 1 < m.cols; k += 2) {
      for (int h = 0; h < 2; ++h) {
        const double p = w[k + h] * v[k + h];
        s[h] += p;
        t[h] += p * p;
        r[h] += w2[k + h] * vr[k + h];
        i[h] += w2[k + h] * vi[k + h];
      }
    }
    for (; k < m.cols; ++k) {
      const double p = w[k] * v[k];
      s[0] += p;
      t[0] += p * p;
      r[0] += w2[k] * vr[k];
      i[0] += w2[k] * vi[k];
    }
    y[j] += s[0] + s[1];
    terms[j] += t[0] + t[1];
    yr[j] += r[0] + r[1];
    yi[j] += i[0] + i[1];
  }
}

double sigmoid(double v) { return 1 / (1 + std::exp(-v)); }

double norm4(double a, double b, double c, double d) { return std::sqrt(a * a + b * b + c * c + d * d); }

// One direction of one LSTM layer over `in`, into columns [offset, offset + hidden) of `out`.
void lstmDirection(const TorchCheckpoint& c, const std::string& suffix, const Track& in, bool backward, int offset,
                   Track& out) {
  const Matrix wi = matrix(c, "lstm.weight_ih_" + suffix), wh = matrix(c, "lstm.weight_hh_" + suffix);
  const Matrix bi = matrix(c, "lstm.bias_ih_" + suffix), bh = matrix(c, "lstm.bias_hh_" + suffix);
  const int H = wh.cols, G = 4 * H, K = in.width + H;
  std::vector<double> h(H, 0), hr(H, 0), hi(H, 0), cell(H, 0), cr(H, 0), ci(H, 0);
  std::vector<double> hrVar(H), hiVar(H), z(G), terms(G), zr(G), zi(G);
  std::vector<double> inR(in.width), inI(in.width);
  for (int step = 0; step < in.frames; ++step) {
    const int t = backward ? in.frames - 1 - step : step;
    const std::size_t row = static_cast<std::size_t>(t) * in.width;
    for (int k = 0; k < in.width; ++k) {
      inR[k] = in.round[row + k] * in.round[row + k];
      inI[k] = in.input[row + k] * in.input[row + k];
    }
    for (int k = 0; k < H; ++k) {
      hrVar[k] = hr[k] * hr[k];
      hiVar[k] = hi[k] * hi[k];
    }
    for (int j = 0; j < G; ++j) z[j] = bi.w[j] + bh.w[j];
    std::fill(terms.begin(), terms.end(), 0.0);
    std::fill(zr.begin(), zr.end(), 0.0);
    std::fill(zi.begin(), zi.end(), 0.0);
    accumulate(wi, 0, G, in.x.data() + row, inR.data(), inI.data(), z.data(), terms.data(), zr.data(), zi.data());
    accumulate(wh, 0, G, h.data(), hrVar.data(), hiVar.data(), z.data(), terms.data(), zr.data(), zi.data());
    for (int j = 0; j < G; ++j) zr[j] += K * kUnit * kUnit * terms[j];
    for (int j = 0; j < H; ++j) {
      // Gate values, and their errors' standard deviations from each source.
      struct Gate {
        double v, r, i;
      };
      auto logistic = [&](int n) {
        const double s = sigmoid(z[n]), d = s * (1 - s);
        return Gate{s, std::hypot(d * std::sqrt(zr[n]), kActivation), d * std::sqrt(zi[n])};
      };
      const Gate ig = logistic(j), fg = logistic(H + j), og = logistic(3 * H + j);
      const double g = std::tanh(z[2 * H + j]), dg = 1 - g * g;
      const Gate gg{g, std::hypot(dg * std::sqrt(zr[2 * H + j]), kActivation), dg * std::sqrt(zi[2 * H + j])};
      // c = f c + i g: the three terms come from one state, so their errors add by magnitude.
      const double previous = cell[j];
      cell[j] = fg.v * previous + ig.v * gg.v;
      cr[j] = norm4(fg.v * cr[j], previous * fg.r, gg.v * ig.r, ig.v * gg.r) + kUnit * std::abs(cell[j]);
      ci[j] = norm4(fg.v * ci[j], previous * fg.i, gg.v * ig.i, ig.v * gg.i);
      // h = o tanh c.
      const double tc = std::tanh(cell[j]), dtc = 1 - tc * tc;
      h[j] = og.v * tc;
      hr[j] = std::hypot(og.v * std::hypot(dtc * cr[j], kActivation), tc * og.r);
      hi[j] = std::hypot(og.v * dtc * ci[j], tc * og.i);
      const std::size_t at = static_cast<std::size_t>(t) * out.width + offset + j;
      out.x[at] = h[j];
      out.round[at] = hr[j];
      out.input[at] = hi[j];
    }
  }
}

// y = W x + b for every frame, then the leaky rectifier when `slope` ≥ 0.
Track linear(const TorchCheckpoint& c, const std::string& name, const Track& in, double slope) {
  const Matrix w = matrix(c, name + ".weight"), b = matrix(c, name + ".bias");
  Track out{in.frames, w.rows, {}, {}, {}};
  out.x.resize(static_cast<std::size_t>(out.frames) * out.width);
  out.round.resize(out.x.size());
  out.input.resize(out.x.size());
  std::vector<double> vr(in.width), vi(in.width), y(w.rows), terms(w.rows), yr(w.rows), yi(w.rows);
  for (int t = 0; t < in.frames; ++t) {
    const std::size_t row = static_cast<std::size_t>(t) * in.width;
    for (int k = 0; k < in.width; ++k) {
      vr[k] = in.round[row + k] * in.round[row + k];
      vi[k] = in.input[row + k] * in.input[row + k];
    }
    std::copy(b.w.begin(), b.w.end(), y.begin());
    std::fill(terms.begin(), terms.end(), 0.0);
    std::fill(yr.begin(), yr.end(), 0.0);
    std::fill(yi.begin(), yi.end(), 0.0);
    accumulate(w, 0, w.rows, in.x.data() + row, vr.data(), vi.data(), y.data(), terms.data(), yr.data(), yi.data());
    for (int j = 0; j < w.rows; ++j) {
      const double gain = slope >= 0 && y[j] < 0 ? slope : 1.0;
      const std::size_t at = static_cast<std::size_t>(t) * out.width + j;
      out.x[at] = gain * y[j];
      out.round[at] = gain * std::sqrt(yr[j] + in.width * kUnit * kUnit * terms[j]);
      out.input[at] = gain * std::sqrt(yi[j]);
    }
  }
  return out;
}

}  // namespace

namespace {

std::vector<double> values(const TorchCheckpoint& c, const std::string& name) {
  const auto it = c.stateDict().find(name);
  if (it == c.stateDict().end()) throw std::runtime_error("no tensor " + name);
  return {it->second.floats.begin(), it->second.floats.end()};
}

// Per channel of x[channels][length]: (x − mean) / sqrt(var + 1e-5) · w + b, then the leaky rectifier when
// `leaky`.
void instanceNorm(std::vector<double>& x, int channels, int length, const std::vector<double>& w,
                  const std::vector<double>& b, bool leaky) {
  for (int ch = 0; ch < channels; ++ch) {
    double* row = x.data() + static_cast<std::size_t>(ch) * length;
    double mean = 0, var = 0;
    for (int t = 0; t < length; ++t) mean += row[t];
    mean /= length;
    for (int t = 0; t < length; ++t) var += (row[t] - mean) * (row[t] - mean);
    var /= length;
    const double scale = w[ch] / std::sqrt(var + 1e-5);
    for (int t = 0; t < length; ++t) {
      const double v = (row[t] - mean) * scale + b[ch];
      row[t] = leaky && v < 0 ? kSlope * v : v;
    }
  }
}

// y[cout][t] = bias + sum over cin, j of w[cout][cin][j] x[cin][t · stride + j].
QUINDLE_UNCHECKED_LOOP
std::vector<double> conv(const std::vector<double>& x, int cin, int length, const std::vector<double>& w, int cout,
                         int kernel, int stride, const std::vector<double>* bias, int& outLength) {
  outLength = (length - kernel) / stride + 1;
  std::vector<double> y(static_cast<std::size_t>(cout) * outLength);
  // Raw pointers only inside the loops: a test program compiled without optimisation may lend this file
  // its own copies of the containers' inline functions, a call per element.
  const double* const xs = x.data();
  const double* const ws = w.data();
  double* const ys = y.data();
  for (int o = 0; o < cout; ++o) {
    const double start = bias != nullptr ? (*bias)[o] : 0.0;
    for (int t = 0; t < outLength; ++t) {
      double s[2] = {start, 0.0};
      for (int i = 0; i < cin; ++i) {
        const double* in = xs + static_cast<std::size_t>(i) * length + static_cast<std::size_t>(t) * stride;
        const double* f = ws + (static_cast<std::size_t>(o) * cin + i) * kernel;
        int j = 0;
        for (; j + 1 < kernel; j += 2) {
          s[0] += f[j] * in[j];
          s[1] += f[j + 1] * in[j + 1];
        }
        if (j < kernel) s[0] += f[j] * in[j];
      }
      ys[static_cast<std::size_t>(o) * outLength + t] = s[0] + s[1];
    }
  }
  return y;
}

std::vector<double> maxPool(const std::vector<double>& x, int channels, int length, bool absolute, int& outLength) {
  constexpr int kPool = 3;
  outLength = length / kPool;
  std::vector<double> y(static_cast<std::size_t>(channels) * outLength);
  for (int ch = 0; ch < channels; ++ch) {
    for (int t = 0; t < outLength; ++t) {
      double m = -1e300;
      for (int j = 0; j < kPool; ++j) {
        const double v = x[static_cast<std::size_t>(ch) * length + t * kPool + j];
        m = std::max(m, absolute ? std::abs(v) : v);
      }
      y[static_cast<std::size_t>(ch) * outLength + t] = m;
    }
  }
  return y;
}

}  // namespace

std::vector<double> segmentationFrontEnd(const TorchCheckpoint& c, const std::vector<float>& wave, int& channels,
                                         int& frames) {
  std::vector<double> y(wave.begin(), wave.end());
  instanceNorm(y, 1, static_cast<int>(y.size()), values(c, "sincnet.wav_norm1d.weight"),
               values(c, "sincnet.wav_norm1d.bias"), false);
  // The sinc filters from the stored tap times and half window.
  const auto low = values(c, "sincnet.conv1d.0.filterbank.low_hz_");
  const auto band = values(c, "sincnet.conv1d.0.filterbank.band_hz_");
  const auto window = values(c, "sincnet.conv1d.0.filterbank.window_");
  const auto n = values(c, "sincnet.conv1d.0.filterbank.n_");
  const int bands = static_cast<int>(low.size()), half = static_cast<int>(n.size()), kernel = 2 * half + 1;
  std::vector<double> filters(static_cast<std::size_t>(2 * bands) * kernel);
  for (int k = 0; k < bands; ++k) {
    const double lo = 50 + std::abs(low[k]);
    const double hi = std::clamp(lo + 50 + std::abs(band[k]), 50.0, 8000.0);
    const double width = hi - lo;
    double* even = filters.data() + static_cast<std::size_t>(k) * kernel;
    double* odd = filters.data() + static_cast<std::size_t>(bands + k) * kernel;
    for (int j = 0; j < half; ++j) {
      const double e = (std::sin(hi * n[j]) - std::sin(lo * n[j])) / (n[j] / 2) * window[j];
      const double o = (std::cos(lo * n[j]) - std::cos(hi * n[j])) / (n[j] / 2) * window[j];
      even[j] = even[kernel - 1 - j] = e / (2 * width);
      odd[j] = o / (2 * width);
      odd[kernel - 1 - j] = -o / (2 * width);
    }
    even[half] = 1.0;
    odd[half] = 0.0;
  }
  int length = 0;
  std::vector<double> x = conv(y, 1, static_cast<int>(y.size()), filters, 2 * bands, kernel, 10, nullptr, length);
  channels = 2 * bands;
  for (int block = 0;; ++block) {
    x = maxPool(x, channels, length, block == 0, length);
    instanceNorm(x, channels, length, values(c, "sincnet.norm1d." + std::to_string(block) + ".weight"),
                 values(c, "sincnet.norm1d." + std::to_string(block) + ".bias"), true);
    const std::string next = "sincnet.conv1d." + std::to_string(block + 1);
    if (!c.stateDict().contains(next + ".weight")) break;
    const auto& shape = c.stateDict().at(next + ".weight").shape;
    const auto bias = values(c, next + ".bias");
    x = conv(x, channels, length, values(c, next + ".weight"), static_cast<int>(shape.at(0)),
             static_cast<int>(shape.at(2)), 1, &bias, length);
    channels = static_cast<int>(shape.at(0));
  }
  frames = length;
  return x;
}

SegmentationErrors segmentationErrors(const TorchCheckpoint& c, const std::vector<double>& frontEnd, int channels,
                                      int frames) {
  if (frontEnd.size() != static_cast<std::size_t>(channels) * frames) throw std::runtime_error("front end size");
  // The input, frame-major; its unit relative error is each value's own size.
  Track x{frames, channels, {}, {}, {}};
  x.x.resize(frontEnd.size());
  x.round.assign(frontEnd.size(), 0.0);
  x.input.resize(frontEnd.size());
  for (int ch = 0; ch < channels; ++ch) {
    for (int t = 0; t < frames; ++t) {
      x.x[static_cast<std::size_t>(t) * channels + ch] = frontEnd[ch * frames + t];
      x.input[static_cast<std::size_t>(t) * channels + ch] = std::abs(frontEnd[ch * frames + t]);
    }
  }
  for (int layer = 0; c.stateDict().contains("lstm.weight_ih_l" + std::to_string(layer)); ++layer) {
    const std::string suffix = "l" + std::to_string(layer);
    const int H = static_cast<int>(c.stateDict().at("lstm.weight_hh_" + suffix).shape.at(1));
    Track out{frames, 2 * H, {}, {}, {}};
    out.x.resize(static_cast<std::size_t>(frames) * out.width);
    out.round.resize(out.x.size());
    out.input.resize(out.x.size());
    lstmDirection(c, suffix, x, false, 0, out);
    lstmDirection(c, suffix + "_reverse", x, true, H, out);
    x = std::move(out);
  }
  for (int n = 0; c.stateDict().contains("linear." + std::to_string(n) + ".weight"); ++n) {
    x = linear(c, "linear." + std::to_string(n), x, kSlope);
  }
  const Track logits = linear(c, "classifier", x, -1);

  SegmentationErrors e;
  e.frames = frames;
  e.classes = logits.width;
  const auto size = static_cast<std::size_t>(frames) * e.classes;
  e.rounding.resize(size);
  e.perInput.resize(size);
  e.logProbabilities.resize(size);
  const int C = e.classes;
  std::vector<double> p(C);
  for (int t = 0; t < frames; ++t) {
    const double* z = logits.x.data() + static_cast<std::size_t>(t) * C;
    const double top = *std::max_element(z, z + C);
    double sum = 0;
    for (int k = 0; k < C; ++k) sum += std::exp(z[k] - top);
    const double lse = top + std::log(sum);
    for (int k = 0; k < C; ++k) p[k] = std::exp(z[k] - lse);
    for (int k = 0; k < C; ++k) {
      // log p_k = z_k − log Σ exp z: its error is dz_k − Σ_j p_j dz_j.
      double vr = 0, vi = 0;
      for (int j = 0; j < C; ++j) {
        const double a = (j == k ? 1.0 : 0.0) - p[j];
        const double r = logits.round[static_cast<std::size_t>(t) * C + j];
        const double i = logits.input[static_cast<std::size_t>(t) * C + j];
        vr += a * a * r * r;
        vi += a * a * i * i;
      }
      const std::size_t at = static_cast<std::size_t>(t) * C + k;
      e.logProbabilities[at] = z[k] - lse;
      // The subtraction and the log-sum-exp's own rounding in float.
      e.rounding[at] = std::sqrt(vr + std::pow(kUnit * (std::abs(z[k]) + std::abs(lse)) + kActivation, 2));
      e.perInput[at] = std::sqrt(vi);
    }
  }
  return e;
}

}  // namespace quindle::testsupport
