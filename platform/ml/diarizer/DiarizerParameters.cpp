/*
 * Turns the JSON parameters of the four diarizer networks into checked structs, and those structs
 * into the model descriptions that state each network's inputs and outputs. Each parse function
 * reads its values through a Reader, which throws ModelError at the first bad one, and then checks
 * rules that span several values. The toJson functions write the keys that parse reads, so the two
 * must change together. The derived sizes, such as frames(), feed the shapes in the descriptions.
 * checkFeatures goes the other way: it holds a given description against the features a network
 * expects.
 */
#include "platform/ml/diarizer/DiarizerParameters.h"

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "platform/ml/ModelError.h"
#include "platform/ml/diarizer/DiarizerArchitectures.h"

namespace quindle::platform::ml::diarizer {

namespace {

using Json = nlohmann::json;

// Reads the "parameters" object of one architecture; every value is required and range-checked, so a
// description never builds a network of sizes nobody meant.
class Reader {
 public:
  // The name is stored before the parsing starts, because fail() puts it in front of its message.
  // A JSON library exception is turned into a ModelError here, so callers have one kind of error
  // to handle.
  Reader(const std::string& architecture, const std::string& json) : architecture_(architecture) {
    try {
      root_ = Json::parse(json);
    } catch (const Json::exception& e) {
      fail(std::string("parameters are not valid JSON: ") + e.what());
    }
    if (!root_.is_object()) fail("parameters must be an object");
  }

  // Being noreturn matters: the readers below carry straight on to use the value after a failed
  // check.
  [[noreturn]] void fail(const std::string& what) const { throw ModelError(architecture_ + ": " + what); }

  // The one reader that accepts a missing key, returning `absent` for it. A key that is present
  // must still be a real boolean; 1 is not taken for true.
  bool flag(const char* key, bool absent) const {
    const auto it = root_.find(key);
    if (it == root_.end()) return absent;
    if (!it->is_boolean()) fail(std::string("parameter '") + key + "' is " + it->dump() + ", must be true or false");
    return it->get<bool>();
  }

  int integer(const char* key, int lowest, int highest) const {
    const Json& v = member(key);
    // The range is checked in 64 bits before narrowing: 4294967297 would otherwise become 1 as an
    // int. Unsigned values too large for int64 come out negative and so fail any positive lower
    // bound. A number written as 3.0 is not an integer here.
    if (!v.is_number_integer() || v.get<std::int64_t>() < lowest || v.get<std::int64_t>() > highest)
      fail(std::string("parameter '") + key + "' is " + v.dump() + ", must be an integer from " +
           std::to_string(lowest) + " to " + std::to_string(highest));
    return v.get<int>();
  }

  double number(const char* key, double lowest, double highest) const {
    const Json& v = member(key);
    // Stated as "not within the range" so that a NaN, for which every comparison is false, is
    // refused too. Whole numbers are accepted, and both limits are allowed values.
    if (!v.is_number() || !(v.get<double>() >= lowest && v.get<double>() <= highest))
      fail(std::string("parameter '") + key + "' is " + v.dump() + ", must be a number from " + std::to_string(lowest) +
           " to " + std::to_string(highest));
    return v.get<double>();
  }

  std::vector<int> integers(const char* key, std::size_t minCount, std::size_t maxCount, int lowest,
                            int highest) const {
    // Checks the list's length first, then every element. A minCount of 0 makes an empty list
    // valid, which stands for no layers of that kind.
    const Json& v = member(key);
    if (!v.is_array() || v.size() < minCount || v.size() > maxCount)
      fail(std::string("parameter '") + key + "' is " + v.dump() + ", must be a list of " + std::to_string(minCount) +
           " to " + std::to_string(maxCount) + " integers");
    std::vector<int> out;
    for (const Json& e : v) {
      if (!e.is_number_integer() || e.get<std::int64_t>() < lowest || e.get<std::int64_t>() > highest)
        fail(std::string("parameter '") + key + "' holds " + e.dump() + ", must hold integers from " +
             std::to_string(lowest) + " to " + std::to_string(highest));
      out.push_back(e.get<int>());
    }
    return out;
  }

 private:
  const Json& member(const char* key) const {
    const auto it = root_.find(key);
    if (it == root_.end()) fail(std::string("parameter '") + key + "' is missing");
    return *it;
  }

  std::string architecture_;
  Json root_;
};

// Sizes are bounded so that no product of them overflows and no description asks for absurd memory.
constexpr int kMaxWidth = 4096;
// A limit on samples, not on time: 1,920,000 samples are 120 seconds at 16 kHz but 40 seconds at
// 48 kHz.
constexpr int kMaxSamples = 16000 * 120;

}  // namespace

// Follows the window through the sinc layer, its pooling and then each convolution with its
// pooling, rounding down every time. For example, 160000 samples with kernel 251, stride 10, pool
// 3 and two convolutions of kernel 5 give 15975, 5325, 1773 and finally 589 frames.
int SegmentationParameters::frames() const {
  int n = (windowSamples - sincKernel) / sincStride + 1;
  n /= pool;
  for (std::size_t i = 0; i < convChannels.size(); ++i) n = (n - convKernel + 1) / pool;
  return n;
}

std::string SegmentationParameters::toJson() const {
  return Json{{"sample_rate", sampleRate},
              {"window_samples", windowSamples},
              {"sinc_filters", sincFilters},
              {"sinc_kernel", sincKernel},
              {"sinc_stride", sincStride},
              {"sinc_min_low_hz", sincMinLowHz},
              {"sinc_min_band_hz", sincMinBandHz},
              {"conv_channels", convChannels},
              {"conv_kernel", convKernel},
              {"pool", pool},
              {"lstm_hidden", lstmHidden},
              {"lstm_layers", lstmLayers},
              {"linear", linear},
              {"classes", classes},
              {"max_batch", maxBatch}}
      .dump();
}

// Reads the single values first and checks how they fit together afterwards. The sample rate has
// to come early, because the limits of the two sinc frequencies depend on it.
SegmentationParameters SegmentationParameters::parse(const std::string& json) {
  const Reader r(kSegmentationArchitecture, json);
  SegmentationParameters p;
  p.sampleRate = r.integer("sample_rate", 1000, 192000);
  p.windowSamples = r.integer("window_samples", 1, kMaxSamples);
  p.sincFilters = r.integer("sinc_filters", 2, kMaxWidth);
  // The sinc layer makes a cosine and a sine filter for every band, so the total is twice the
  // number of bands.
  if (p.sincFilters % 2 != 0) r.fail("parameter 'sinc_filters' is " + std::to_string(p.sincFilters) + ", must be even");
  p.sincKernel = r.integer("sinc_kernel", 3, 4095);
  // The sinc filters are mirrored around a single centre tap, which only an odd length has.
  if (p.sincKernel % 2 == 0) r.fail("parameter 'sinc_kernel' is " + std::to_string(p.sincKernel) + ", must be odd");
  p.sincStride = r.integer("sinc_stride", 1, 1000);
  // Staying at or below half the sample rate also keeps the limits of the clamp in sincFilters in
  // order, as std::clamp requires.
  p.sincMinLowHz = r.number("sinc_min_low_hz", 0.0, p.sampleRate / 2.0);
  p.sincMinBandHz = r.number("sinc_min_band_hz", 0.0, p.sampleRate / 2.0);
  p.convChannels = r.integers("conv_channels", 0, 8, 1, kMaxWidth);
  p.convKernel = r.integer("conv_kernel", 1, 63);
  p.pool = r.integer("pool", 1, 16);
  p.lstmHidden = r.integer("lstm_hidden", 1, kMaxWidth);
  p.lstmLayers = r.integer("lstm_layers", 1, 16);
  p.linear = r.integers("linear", 0, 8, 1, kMaxWidth);
  p.classes = r.integer("classes", 1, 64);
  p.maxBatch = r.integer("max_batch", 1, kMaxBatch);
  // Has to precede the walk below, whose first subtraction would otherwise go negative.
  if (p.windowSamples < p.sincKernel) r.fail("parameter 'window_samples' is shorter than 'sinc_kernel'");
  // Walk the front end so that no stage is left without frames.
  int n = (p.windowSamples - p.sincKernel) / p.sincStride + 1;
  // This is the same arithmetic as frames(), with a check before each convolution; a change to one
  // must be made in the other.
  n /= p.pool;
  for (std::size_t i = 0; i < p.convChannels.size(); ++i) {
    // Pooling can leave 0 frames even after a convolution that fitted: 6 frames with kernel 5 and
    // pool 3 give 2 / 3 = 0. The next round catches that, or the check after the loop if this was
    // the last.
    if (n < p.convKernel)
      r.fail("a window of 'window_samples' leaves too few frames for convolution " + std::to_string(i + 1));
    n = (n - p.convKernel + 1) / p.pool;
  }
  if (n < 1) r.fail("a window of 'window_samples' leaves no frames");
  return p;
}

// Counts only frames that lie wholly inside the window: 160000 samples with length 400 and shift
// 160 give 1 + 997 = 998, and the rest at the end is left out.
int FbankParameters::frames() const { return 1 + (windowSamples - frameLength) / frameShift; }

std::string FbankParameters::toJson() const {
  return Json{{"sample_rate", sampleRate},
              {"window_samples", windowSamples},
              {"mel_bins", melBins},
              {"frame_length", frameLength},
              {"frame_shift", frameShift},
              {"fft_size", fftSize},
              {"low_hz", lowHz},
              {"preemphasis", preemphasis},
              {"waveform_scale", waveformScale},
              {"max_batch", maxBatch}}
      .dump();
}

FbankParameters FbankParameters::parse(const std::string& json) {
  const Reader r(kFbankArchitecture, json);
  FbankParameters p;
  p.sampleRate = r.integer("sample_rate", 1000, 192000);
  p.windowSamples = r.integer("window_samples", 1, kMaxSamples);
  p.melBins = r.integer("mel_bins", 1, 1024);
  p.frameLength = r.integer("frame_length", 2, 65536);
  p.frameShift = r.integer("frame_shift", 1, 65536);
  p.fftSize = r.integer("fft_size", 2, 65536);
  p.lowHz = r.number("low_hz", 0.0, p.sampleRate / 2.0);
  p.preemphasis = r.number("preemphasis", 0.0, 1.0);
  p.waveformScale = r.number("waveform_scale", 1e-6, 1e9);
  p.maxBatch = r.integer("max_batch", 1, kMaxBatch);
  // A frame has to fit into the transform that is applied to it.
  if (p.fftSize < p.frameLength) r.fail("parameter 'fft_size' is smaller than 'frame_length'");
  // Guarantees that frames() is at least 1.
  if (p.windowSamples < p.frameLength) r.fail("parameter 'window_samples' is shorter than 'frame_length'");
  return p;
}

// Every stage after the first halves the mel axis, rounding up: 80 bins through four stages become
// 40, 20 and 10.
int EmbeddingParameters::outputRows() const {
  int n = melBins;
  for (std::size_t s = 1; s < blocks.size(); ++s) n = (n + 1) / 2;
  return n;
}

// The time axis shrinks by the same rule, so 998 frames through four stages become 499, 250 and
// 125.
int EmbeddingParameters::outputFrames() const {
  int n = frames;
  for (std::size_t s = 1; s < blocks.size(); ++s) n = (n + 1) / 2;
  return n;
}

// The channels double at each stage after the first, and the leading 2 covers the mean and the
// deviation of every feature. With 32 channels, four stages and 10 rows this is 2 · 256 · 10 =
// 5120. `blocks` must not be empty, or the shift count wraps around; parse asks for at least one
// entry.
int EmbeddingParameters::statsDim() const { return 2 * (channels << (blocks.size() - 1)) * outputRows(); }

std::string EmbeddingParameters::toJson() const {
  return Json{{"mel_bins", melBins},           {"frames", frames},
              {"channels", channels},          {"blocks", blocks},
              {"embedding_dim", embeddingDim}, {"weight_frames", weightFrames},
              {"max_batch", maxBatch},         {"bf16_products", bf16Products}}
      .dump();
}

EmbeddingParameters EmbeddingParameters::parse(const std::string& json) {
  const Reader r(kEmbeddingArchitecture, json);
  EmbeddingParameters p;
  p.melBins = r.integer("mel_bins", 1, 1024);
  p.frames = r.integer("frames", 1, 100000);
  p.channels = r.integer("channels", 1, 512);
  p.blocks = r.integers("blocks", 1, 6, 1, 64);
  p.embeddingDim = r.integer("embedding_dim", 1, kMaxWidth);
  p.weightFrames = r.integer("weight_frames", 1, 100000);
  p.maxBatch = r.integer("max_batch", 1, kMaxBatch);
  // Optional, unlike the other values: a description without this key gets true.
  p.bf16Products = r.flag("bf16_products", true);
  return p;
}

std::string PldaParameters::toJson() const {
  return Json{{"embedding_dim", embeddingDim}, {"lda_dim", ldaDim}, {"max_batch", maxBatch}}.dump();
}

PldaParameters PldaParameters::parse(const std::string& json) {
  const Reader r(kPldaArchitecture, json);
  PldaParameters p;
  p.embeddingDim = r.integer("embedding_dim", 1, kMaxWidth);
  p.ldaDim = r.integer("lda_dim", 1, kMaxWidth);
  p.maxBatch = r.integer("max_batch", 1, kMaxBatch);
  return p;
}

// Describes a float32 tensor whose first axis is the batch, free from 1 to maxBatch, while every
// other axis is fixed by equal bounds. Shape {1, 1, 160000} with maxBatch 32 gets the ranges 1–32,
// 1–1 and 160000–160000.
FeatureDescription batchFeature(std::string name, std::vector<int> shape, int maxBatch) {
  FeatureDescription f;
  f.name = std::move(name);
  f.type = DataType::float32;
  f.shape = std::move(shape);
  f.accepts = {DataType::float32};
  f.shapeRanges.push_back({1, maxBatch});
  for (std::size_t i = 1; i < f.shape.size(); ++i) f.shapeRanges.push_back({f.shape[i], f.shape[i]});
  return f;
}

namespace {

ModelDescription describe(const char* architecture, std::string parameters, std::vector<FeatureDescription> inputs,
                          std::vector<FeatureDescription> outputs, bool weights) {
  ModelDescription d;
  d.architecture = architecture;
  d.parametersJson = std::move(parameters);
  d.inputs = std::move(inputs);
  d.outputs = std::move(outputs);
  // Set only for networks with trained values; the filterbank is described without a weights file.
  if (weights) d.weights = WeightsLocation{"model.safetensors", ""};
  return d;
}

}  // namespace

ModelDescription segmentationDescription(const SegmentationParameters& p) {
  return describe(kSegmentationArchitecture, p.toJson(), {batchFeature("audio", {1, 1, p.windowSamples}, p.maxBatch)},
                  {batchFeature("segments", {1, p.frames(), p.classes}, p.maxBatch)}, true);
}

ModelDescription fbankDescription(const FbankParameters& p) {
  return describe(kFbankArchitecture, p.toJson(), {batchFeature("audio", {1, 1, p.windowSamples}, p.maxBatch)},
                  {batchFeature("fbank_features", {1, p.frames(), p.melBins}, p.maxBatch)}, false);
}

// Its first input has the same name and axis order as the filterbank's output, so the two fit
// together only if `frames` equals that network's frames() and the mel bins match.
ModelDescription embeddingDescription(const EmbeddingParameters& p) {
  return describe(kEmbeddingArchitecture, p.toJson(),
                  {batchFeature("fbank_features", {1, p.frames, p.melBins}, p.maxBatch),
                   batchFeature("weights", {1, p.weightFrames}, p.maxBatch)},
                  {batchFeature("embedding", {1, p.embeddingDim}, p.maxBatch)}, true);
}

ModelDescription pldaDescription(const PldaParameters& p) {
  return describe(kPldaArchitecture, p.toJson(), {batchFeature("embeddings", {1, p.embeddingDim}, p.maxBatch)},
                  {batchFeature("rho", {1, p.ldaDim}, p.maxBatch)}, true);
}

namespace {

// Compares one described feature with the expected one and throws at the first difference. The
// null test must stay first, as everything after it reads through the pointer.
void checkOne(const std::string& architecture, const FeatureDescription* have, const FeatureDescription& want,
              const char* role) {
  auto fail = [&](const std::string& what) {
    throw ModelError(architecture + ": " + role + " '" + want.name + "' " + what);
  };
  if (have == nullptr) fail("is not described");
  if (have->kind != FeatureKind::multiArray) fail("must be a multi-array");
  if (have->type != want.type)
    fail(std::string("holds ") + dataTypeName(have->type) + ", must be " + dataTypeName(want.type));
  const int maxBatch = want.shapeRanges.empty() ? 1 : want.shapeRanges[0].upper;
  auto checkShape = [&](const std::vector<int>& shape) {
    // The comparison of ranks guards the accesses to shape[0] and want.shape[i] that follow it.
    bool ok = shape.size() == want.shape.size() && shape[0] >= 1 && shape[0] <= maxBatch;
    for (std::size_t i = 1; ok && i < shape.size(); ++i) ok = shape[i] == want.shape[i];
    if (!ok) fail("allows shape " + shapeText(shape) + ", the network takes " + want.allowedShapesText());
  };
  checkShape(have->shape);
  for (const auto& e : have->enumeratedShapes) checkShape(e);
  // Testing the two extreme shapes is enough: the fixed axes must match at both ends, and every
  // batch size in between then lies within the limits. A batch range of 1–8 passes against a
  // maximum of 32, while 1–64 fails on its upper end.
  if (!have->shapeRanges.empty()) {
    std::vector<int> low, high;
    for (const auto& r : have->shapeRanges) {
      low.push_back(r.lower);
      high.push_back(r.upper);
    }
    checkShape(low);
    checkShape(high);
  }
}

}  // namespace

void checkFeatures(const std::string& architecture, const ModelDescription& description,
                   const std::vector<FeatureDescription>& inputs, const std::vector<FeatureDescription>& outputs) {
  // Features are looked up by name, so their order in the description does not matter.
  for (const auto& want : inputs) checkOne(architecture, description.input(want.name), want, "input");
  for (const auto& want : outputs) checkOne(architecture, description.output(want.name), want, "output");
  // Comes after the lookups, so a missing input is reported by name and this catches extra ones,
  // which the network would not know. Additional outputs are let through.
  if (description.inputs.size() != inputs.size())
    throw ModelError(architecture + ": takes " + std::to_string(inputs.size()) + " inputs, the description lists " +
                     std::to_string(description.inputs.size()));
}

}  // namespace quindle::platform::ml::diarizer
