/*
 * Writes a complete set of diarizer models whose weights are pseudo-random numbers instead of
 * trained ones, sized by a preset and reproducible from a seed. A preset's parameters give both
 * the model descriptions and the tensor lists, so names and shapes in the two must agree. Each
 * list entry holds a recipe or ready values, which become bytes when the safetensors writer calls
 * the entry's fill function. The PLDA's psi takes a separate path: it is drawn last and stored as
 * base64 in a JSON file beside the model folders.
 */
#include "platform/ml/diarizer/DiarizerGenerator.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "platform/foundation/files/AtomicFile.h"
#include "platform/ml/ModelDescription.h"
#include "platform/ml/Safetensors.h"

namespace quindle::platform::ml::diarizer {

namespace {

// splitmix64, seeded per tensor from the set's seed and the tensor's name, so one tensor's values do not
// depend on which tensors come before it.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  // The top 24 bits of the result feed uniform(). A float holds any 24-bit integer exactly, so the
  // quotient there cannot round up to 1 and the upper bound stays excluded.
  std::uint64_t next() {
    // The state moves on before it is mixed, so a seed of zero works like any other.
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [-1, 1).
  float uniform() { return static_cast<float>(next() >> 40) / static_cast<float>(1ull << 24) * 2.0f - 1.0f; }

 private:
  std::uint64_t state_;
};

std::uint64_t nameHash(const std::string& name) {
  std::uint64_t h = 1469598103934665603ull;  // FNV-1a: the same on every platform, unlike std::hash
  for (unsigned char c : name) h = (h ^ c) * 1099511628211ull;
  return h;
}

// How a tensor's values are made: offset + scale · u (u uniform in [-1, 1)), or given values.
struct Tensor {
  Tensor(std::string n, std::vector<std::int64_t> s, float o, float sc)
      : name(std::move(n)), shape(std::move(s)), offset(o), scale(sc) {}
  // The number of values must equal the product of the shape: filling indexes them by element and
  // does not check their count.
  Tensor(std::string n, std::vector<std::int64_t> s, std::vector<float> v)
      : name(std::move(n)), shape(std::move(s)), values(std::move(v)) {}
  std::string name;
  std::vector<std::int64_t> shape;
  float offset = 0.0f;
  float scale = 0.0f;
  std::vector<float> values;  // when not empty, used as they are
};

// Turns recipes into specs without producing any data yet. A tensor's numbers depend on its name,
// the seed and its element count, so renaming a tensor changes its values while reordering the
// list does not.
std::vector<TensorSpec> specs(const std::vector<Tensor>& tensors, std::uint64_t seed) {
  std::vector<TensorSpec> out;
  for (const Tensor& t : tensors) {
    TensorSpec s;
    s.name = t.name;
    s.type = TensorType::f32;
    s.shape = t.shape;
    // The tensor is captured by value, so the function stays usable after the caller's list is
    // gone.
    s.fill = [t, seed](std::span<std::byte> bytes) {
      const std::size_t n = bytes.size() / 4;
      Random rng(seed ^ nameHash(t.name));
      for (std::size_t i = 0; i < n; ++i) {
        const float v = t.values.empty() ? t.offset + t.scale * rng.uniform() : t.values[i];
        std::uint32_t bits;
        std::memcpy(&bits, &v, 4);
        // Shifting the bits out low byte first gives little-endian data whatever the host's byte
        // order: 1.0f, 0x3F800000, becomes 00 00 80 3F.
        for (int b = 0; b < 4; ++b)
          bytes[i * 4 + static_cast<std::size_t>(b)] = static_cast<std::byte>(bits >> (8 * b));
      }
    };
    out.push_back(std::move(s));
  }
  return out;
}

// Half-width of a uniform range whose variance is gain²/n, since a range [-a, a) has variance
// a²/3. With n = 9 and gain √2 it is about 0.816, and 0.816²/3 gives 2/9.
float fanIn(std::int64_t n, float gain = 1.0f) { return gain * std::sqrt(3.0f / static_cast<float>(n)); }

// Builds the list in network order, with `in` carrying the output width of one layer to the next;
// a layer added or moved must update it. The seed is needed here just for a shifted classifier
// bias, the one random tensor computed at this point.
std::vector<Tensor> segmentationTensors(const SegmentationParameters& p, const std::vector<float>& biasShift,
                                        std::uint64_t seed) {
  std::vector<Tensor> t;
  t.push_back({"sincnet.wav_norm1d.weight", {1}, 1.0f, 0.05f});
  t.push_back({"sincnet.wav_norm1d.bias", {1}, 0.0f, 0.05f});
  // Band edges spaced evenly on the mel scale, as such a front end starts out before training.
  const int bands = p.sincFilters / 2;
  auto toMel = [](double hz) { return 2595.0 * std::log10(1.0 + hz / 700.0); };
  auto toHz = [](double mel) { return 700.0 * (std::pow(10.0, mel / 2595.0) - 1.0); };
  // The upper edge stops short of half the sample rate by the minimum low frequency plus the
  // minimum bandwidth, leaving room for both.
  const double lowMel = toMel(30.0), highMel = toMel(p.sampleRate / 2.0 - (p.sincMinLowHz + p.sincMinBandHz));
  std::vector<float> low, band;
  for (int b = 0; b < bands; ++b) {
    // Neighbouring bands share an edge, and what is stored is the lower edge and the width, not
    // the two edges.
    const double a = toHz(lowMel + (highMel - lowMel) * b / bands);
    const double z = toHz(lowMel + (highMel - lowMel) * (b + 1) / bands);
    low.push_back(static_cast<float>(a));
    band.push_back(static_cast<float>(z - a));
  }
  t.push_back({"sincnet.conv1d.0.filterbank.low_hz_", {bands, 1}, low});
  t.push_back({"sincnet.conv1d.0.filterbank.band_hz_", {bands, 1}, band});
  t.push_back({"sincnet.norm1d.0.weight", {p.sincFilters}, 1.0f, 0.1f});
  t.push_back({"sincnet.norm1d.0.bias", {p.sincFilters}, 0.0f, 0.05f});
  int in = p.sincFilters;
  for (std::size_t i = 0; i < p.convChannels.size(); ++i) {
    const std::string n = std::to_string(i + 1);
    const int out = p.convChannels[i];
    t.push_back({"sincnet.conv1d." + n + ".weight",
                 {out, in, p.convKernel},
                 0.0f,
                 fanIn(static_cast<std::int64_t>(in) * p.convKernel)});
    t.push_back({"sincnet.conv1d." + n + ".bias", {out}, 0.0f, 0.02f});
    t.push_back({"sincnet.norm1d." + n + ".weight", {out}, 1.0f, 0.1f});
    t.push_back({"sincnet.norm1d." + n + ".bias", {out}, 0.0f, 0.05f});
    in = out;
  }
  const std::int64_t H = p.lstmHidden;
  const float lstmScale = 1.0f / std::sqrt(static_cast<float>(H));
  for (int l = 0; l < p.lstmLayers; ++l) {
    // Both directions read the same input, so `in` becomes 2·H after this inner loop, when their
    // outputs are joined. The leading 4·H stacks the four gate blocks of an LSTM in one matrix.
    for (const char* dir : {"", "_reverse"}) {
      const std::string s = "_l" + std::to_string(l) + dir;
      t.push_back({"lstm.weight_ih" + s, {4 * H, in}, 0.0f, lstmScale});
      t.push_back({"lstm.weight_hh" + s, {4 * H, H}, 0.0f, lstmScale});
      t.push_back({"lstm.bias_ih" + s, {4 * H}, 0.0f, lstmScale});
      t.push_back({"lstm.bias_hh" + s, {4 * H}, 0.0f, lstmScale});
    }
    in = static_cast<int>(2 * H);
  }
  for (std::size_t i = 0; i < p.linear.size(); ++i) {
    t.push_back({"linear." + std::to_string(i) + ".weight", {p.linear[i], in}, 0.0f, fanIn(in)});
    t.push_back({"linear." + std::to_string(i) + ".bias", {p.linear[i]}, 0.0f, 0.02f});
    in = p.linear[i];
  }
  // A gain of 2 doubles the spread of the class scores compared with the linear layers' scaling.
  t.push_back({"classifier.weight", {p.classes, in}, 0.0f, fanIn(in, 2.0f)});
  if (biasShift.empty()) {
    t.push_back({"classifier.bias", {p.classes}, 0.0f, 0.1f});
  } else {
    // Checked here because a list that is too short would be read past its end during filling.
    if (biasShift.size() != static_cast<std::size_t>(p.classes))
      throw std::invalid_argument("classifier bias shift has " + std::to_string(biasShift.size()) + " values for " +
                                  std::to_string(p.classes) + " classes");
    // The stream's seed, the 0.1 scale and one draw per class in order must match what the
    // unshifted branch gets through specs(); changing one side alone breaks the equality.
    std::vector<float> bias(biasShift);
    // The values the unshifted set has, moved: the classes' scores move by exactly the shift.
    Random rng(seed ^ nameHash("classifier.bias"));
    for (float& b : bias) b += 0.1f * rng.uniform();
    t.push_back({"classifier.bias", {p.classes}, std::move(bias)});
  }
  return t;
}

// The variance is drawn from [0.8, 1.2), so it stays positive. The weight's spread follows gamma:
// 0.3 gives 0.27 to 0.33.
void batchNorm(std::vector<Tensor>& t, const std::string& name, std::int64_t n, float gamma) {
  t.push_back({name + ".weight", {n}, gamma, 0.1f * gamma});
  t.push_back({name + ".bias", {n}, 0.0f, 0.05f});
  t.push_back({name + ".running_mean", {n}, 0.0f, 0.1f});
  t.push_back({name + ".running_var", {n}, 1.0f, 0.2f});
}

std::vector<Tensor> embeddingTensors(const EmbeddingParameters& p) {
  std::vector<Tensor> t;
  // He-scaled convolutions feeding rectifiers; each block's last norm small, so the residual stream
  // keeps its size through every block.
  const float he = std::sqrt(2.0f);
  t.push_back({"resnet.conv1.weight", {p.channels, 1, 3, 3}, 0.0f, fanIn(9, he)});
  batchNorm(t, "resnet.bn1", p.channels, 1.0f);
  int in = p.channels;
  for (std::size_t s = 0; s < p.blocks.size(); ++s) {
    // Width doubles with each stage: 2 channels give 2, 4, 8 and so on.
    const int out = p.channels << s;
    for (int j = 0; j < p.blocks[s]; ++j) {
      const std::string name = "resnet.layer" + std::to_string(s + 1) + "." + std::to_string(j);
      // The stride is not stored in a tensor; it just helps decide whether the block needs a
      // shortcut.
      const int stride = (s > 0 && j == 0) ? 2 : 1;
      t.push_back({name + ".conv1.weight", {out, in, 3, 3}, 0.0f, fanIn(9 * in, he)});
      batchNorm(t, name + ".bn1", out, 1.0f);
      t.push_back({name + ".conv2.weight", {out, out, 3, 3}, 0.0f, fanIn(9 * out, he)});
      batchNorm(t, name + ".bn2", out, 0.3f);
      // The first stage starts with `in` equal to `out` and stride 1, so its blocks have no
      // shortcut tensors. A later stage's first block halves the resolution and needs the 1×1
      // projection for its sum to fit.
      if (stride != 1 || in != out) {
        t.push_back({name + ".shortcut.0.weight", {out, in, 1, 1}, 0.0f, fanIn(in, he)});
        batchNorm(t, name + ".shortcut.1", out, 1.0f);
      }
      in = out;
    }
  }
  t.push_back({"resnet.seg_1.weight", {p.embeddingDim, p.statsDim()}, 0.0f, fanIn(p.statsDim())});
  t.push_back({"resnet.seg_1.bias", {p.embeddingDim}, 0.0f, 0.02f});
  return t;
}

// The scale of "lda" uses its first dimension as fan-in, as suits an embedding multiplied from the
// left. psi is not among these tensors.
std::vector<Tensor> pldaTensors(const PldaParameters& p) {
  return {{"mean1", {p.embeddingDim}, 0.0f, 0.1f},
          {"mean2", {p.ldaDim}, 0.0f, 0.1f},
          {"lda", {p.embeddingDim, p.ldaDim}, 0.0f, fanIn(p.embeddingDim)},
          {"mu", {p.ldaDim}, 0.0f, 0.1f},
          {"tr", {p.ldaDim, p.ldaDim}, 0.0f, fanIn(p.ldaDim)}};
}

void writeModel(const std::filesystem::path& folder, const ModelDescription& description,
                const std::vector<Tensor>& tensors, std::uint64_t seed) {
  std::filesystem::create_directories(folder);
  // A description without weights gets no safetensors file and its tensor list is ignored, which
  // is how the filter bank passes an empty one. If writing the weights throws, the description is
  // not written.
  if (description.weights) writeSafetensors(folder / description.weights->file, specs(tensors, seed));
  files::writeFileAtomically(folder / kDescriptionFileName, description.serialize(folder));
}

}  // namespace

const std::vector<std::string>& diarizerPresetNames() {
  static const std::vector<std::string> names{"community", "tiny"};
  return names;
}

// "tiny" narrows some layers and leaves the other fields at their defaults, among them the
// embedding and PLDA dimensions, so the sizes passed between models match the full preset. Eight
// sinc filters make four bands. Names accepted here must also be listed in diarizerPresetNames().
DiarizerPreset diarizerPreset(const std::string& name) {
  DiarizerPreset p;
  if (name == "community") return p;
  if (name != "tiny") throw std::invalid_argument("unknown diarizer preset '" + name + "' (community or tiny)");
  p.segmentation.sincFilters = 8;
  p.segmentation.convChannels = {6, 6};
  p.segmentation.lstmHidden = 8;
  p.segmentation.linear = {8, 8};
  p.embedding.channels = 2;
  return p;
}

std::string base64(const std::vector<std::uint8_t>& bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    // Bytes missing from the last group count as zero, and '=' then replaces the characters that
    // hold none of the input: 4D 61 becomes "TWE=", 4D alone "TQ==".
    const std::uint32_t a = bytes[i], b = i + 1 < bytes.size() ? bytes[i + 1] : 0u,
                        c = i + 2 < bytes.size() ? bytes[i + 2] : 0u;
    const std::uint32_t v = (a << 16) | (b << 8) | c;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kAlphabet[v & 63] : '=';
  }
  return out;
}

// Packs the floats as little-endian bytes before encoding, so a single 1.0 is stored as
// "AACAPw==".
std::string pldaParametersJson(const std::vector<float>& psi) {
  std::vector<std::uint8_t> bytes;
  for (float v : psi) {
    std::uint32_t bits;
    std::memcpy(&bits, &v, 4);
    for (int b = 0; b < 4; ++b) bytes.push_back(static_cast<std::uint8_t>(bits >> (8 * b)));
  }
  nlohmann::json j;
  j["tensors"]["psi"] = {{"dtype", "float32"}, {"shape", {psi.size()}}, {"data_base64", base64(bytes)}};
  return j.dump(2) + "\n";
}

// A classifier bias shift of the wrong length throws while the first model's tensors are being
// listed, before any model is written.
void generateDiarizerModels(const DiarizerPreset& preset, std::uint64_t seed, const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  writeModel(folder / "Segmentation.mlmodelc", segmentationDescription(preset.segmentation),
             segmentationTensors(preset.segmentation, preset.classifierBiasShift, seed), seed);
  writeModel(folder / "FBank.mlmodelc", fbankDescription(preset.fbank), {}, seed);
  writeModel(folder / "Embedding.mlmodelc", embeddingDescription(preset.embedding), embeddingTensors(preset.embedding),
             seed);
  writeModel(folder / "PldaRho.mlmodelc", pldaDescription(preset.plda), pldaTensors(preset.plda), seed);
  // Between-speaker variances: positive, falling from the first dimension to the last.
  std::vector<float> psi;
  Random rng(seed ^ nameHash("psi"));
  // The curve starts at 10 and passes 10·e⁻² ≈ 1.35 halfway; the random factor lies between 0.9
  // and 1.1, so it cannot change the sign.
  for (int i = 0; i < preset.plda.ldaDim; ++i)
    psi.push_back(static_cast<float>(10.0 * std::exp(-4.0 * i / preset.plda.ldaDim)) * (1.0f + 0.1f * rng.uniform()));
  files::writeFileAtomically(folder / "plda-parameters.json", pldaParametersJson(psi));
}

}  // namespace quindle::platform::ml::diarizer
