/*
 * Turns a checkpoint folder into the model folders the diarizer loads. The configuration comes
 * first; then each network's parameters are worked out from pickled metadata and tensor shapes,
 * and each step feeds the next: the segmentation gives the filter bank its sample rate and window,
 * and both give the embedding network its frame counts. The PLDA arrays are checked against the
 * embedding size and sorted. Only then is anything written, to a staging folder that is loaded
 * once and renamed into place. Tensor specs point into the checkpoints and arrays without copying,
 * so these must outlive the writing.
 */
#include "platform/ml/diarizer/CommunityImporter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

#include "platform/foundation/files/AtomicFile.h"
#include "platform/foundation/yaml/Yaml.h"
#include "platform/ml/Model.h"
#include "platform/ml/ModelError.h"
#include "platform/ml/Safetensors.h"
#include "platform/ml/checkpoint/Npz.h"
#include "platform/ml/checkpoint/TorchCheckpoint.h"
#include "platform/ml/diarizer/DiarizerGenerator.h"
#include "platform/ml/diarizer/DiarizerParameters.h"

namespace quindle::platform::ml::diarizer {

namespace {

namespace fs = std::filesystem;
using checkpoint::NpyArray;
using checkpoint::Npz;
using checkpoint::PickleData;
using checkpoint::PickleNode;
using checkpoint::StorageType;
using checkpoint::TorchCheckpoint;
using Kind = PickleNode::Kind;

// What 'pyannote.audio.architecture.class' must say in each checkpoint; checkArchitecture()
// compares it before any tensor of that checkpoint is looked at.
constexpr const char* kSegmentationClass = "PyanNet";
constexpr const char* kEmbeddingClass = "WeSpeakerResNet34";
// Problem.MONO_LABEL_CLASSIFICATION: the powerset segmentation.
constexpr std::int64_t kMonoLabel = 1;
// PyanNet pools every front-end stage by three; the sinc bank's band limits are its own constants.
constexpr int kFrontEndPool = 3;
constexpr double kSincMinLowHz = 50.0, kSincMinBandHz = 50.0;
// The filter bank's settings the embedding network passes to Kaldi's routine, besides its own.
constexpr double kFbankLowHz = 20.0, kPreemphasis = 0.97, kWaveformScale = 32768.0;

// The settings of config.yaml the import uses or checks.
struct Pipeline {
  // Already joined to the checkpoint's root folder by readPipeline().
  fs::path segmentation, embedding, plda;
  int segmentationBatch = 0, embeddingBatch = 0;
  // Not used by the import itself; importCommunityCheckpoint() hands these back to its caller
  // unchanged.
  double threshold = 0, Fa = 0, Fb = 0;
};

// Turns each standard exception raised while reading or parsing into a ModelError, so the
// importer's callers see one type for a bad configuration.
Pipeline readPipeline(const fs::path& source) {
  const fs::path file = source / "config.yaml";
  std::string text;
  try {
    text = files::readFile(file);
  } catch (const std::exception& e) {
    throw ModelError(file.string() + ": cannot be read (" + e.what() + ")");
  }
  try {
    const yaml::Document doc = yaml::Document::parse(text, file.string());
    auto subFolder = [&](const char* path) {
      const std::string value = doc.text(path);
      const std::string prefix = "$model/";
      // Without the prefix rest stays empty, so a foreign path and a bare "$model/" fail the same
      // test. "$model/segmentation" gives source / "segmentation".
      const std::string rest = value.rfind(prefix, 0) == 0 ? value.substr(prefix.size()) : "";
      // A leading slash must be refused because joining an absolute path with / would drop source
      // altogether.
      if (rest.empty() || rest.find("..") != std::string::npos || rest.front() == '/')
        throw ModelError(file.string() + ": '" + path + "' is '" + value +
                         "'; only a sub-folder of the checkpoint ($model/<name>) can be imported");
      return source / rest;
    };
    auto batch = [&](const char* path) {
      const long long v = doc.integer(path);
      if (v < 1) throw ModelError(file.string() + ": '" + path + "' is " + std::to_string(v) + ", must be at least 1");
      // A batch above kMaxBatch is cut down, not refused. The comparison is made in long long, so
      // the narrowing to int comes after the cut.
      return static_cast<int>(std::min<long long>(v, kMaxBatch));
    };
    Pipeline p;
    (void)doc.text("pipeline.name");
    p.segmentation = subFolder("pipeline.params.segmentation");
    p.embedding = subFolder("pipeline.params.embedding");
    p.plda = subFolder("pipeline.params.plda");
    p.segmentationBatch = batch("pipeline.params.segmentation_batch_size");
    p.embeddingBatch = batch("pipeline.params.embedding_batch_size");
    (void)doc.boolean("pipeline.params.embedding_exclude_overlap");
    const std::string clustering = doc.text("pipeline.params.clustering");
    if (clustering != "VBxClustering")
      throw ModelError(file.string() + ": 'pipeline.params.clustering' is '" + clustering +
                       "'; the diarizer clusters with VBxClustering");
    p.threshold = doc.number("params.clustering.threshold");
    p.Fa = doc.number("params.clustering.Fa");
    p.Fb = doc.number("params.clustering.Fb");
    (void)doc.number("params.segmentation.min_duration_off");
    return p;
  } catch (const ModelError&) {
    // Passed on as it is, so that the handler below converts only other exceptions.
    throw;
  } catch (const std::exception& e) {
    throw ModelError(e.what());
  }
}

// Reading the pickled metadata: each lookup names the file and the path of keys.
class Meta {
 public:
  // Keeps references to the checkpoint and its pickle, so c must outlive this object.
  Meta(const TorchCheckpoint& c) : c_(c), p_(c.pickle()) {}

  [[noreturn]] void fail(const std::string& path, const std::string& what) const {
    throw ModelError(c_.source() + ": '" + path + "' " + what);
  }

  // Walks a dotted path from the root and returns null when a key is missing. For
  // "pyannote.audio.architecture.class" the key "pyannote.audio" moves start from 0 to 15,
  // "architecture" to 28 and "class" to 34, one past the path's length, which ends the loop. Each
  // step settles on its longest match; a shorter key is not tried again if the longer one leads
  // nowhere.
  const PickleNode* find(const std::string& path) const {
    const PickleNode* n = &p_.root();
    std::size_t start = 0;
    while (start <= path.size()) {
      // "pyannote.audio" is one key: try the longest key first.
      const PickleNode* next = nullptr;
      std::size_t used = 0;
      // An object's attributes sit in its state, so the walk goes through the state as if it were
      // the object. This happens only when another key follows: a path that ends at an object
      // returns the object itself, which integer() needs for enumeration members.
      if (n->kind == Kind::object && n->state != PickleNode::kNoNode) n = &p_.node(n->state);
      for (const auto& [key, index] : p_.stringEntries(*n)) {
        // A match must end at a dot or at the path's end, so the key "lstm" does not match a path
        // that goes on with "lstm2".
        if (path.compare(start, key.size(), key) == 0 &&
            (start + key.size() == path.size() || path[start + key.size()] == '.') && key.size() > used) {
          next = &p_.node(index);
          used = key.size();
        }
      }
      if (next == nullptr) return nullptr;
      n = next;
      start += used + 1;
    }
    return n;
  }

  // The path of the entry under `parent` that holds the task's description: the one object there that was
  // made with a state of its own (the enumeration members hold a value, no state).
  std::string taskDescription(const std::string& parent) const {
    const PickleNode& holder = need(parent);
    for (const auto& [key, index] : p_.stringEntries(holder)) {
      const PickleNode& n = p_.node(index);
      // The first such entry wins. Its path can be extended with a dot and an attribute name,
      // because find() steps into the object's state.
      if (n.kind == Kind::object && n.state != PickleNode::kNoNode) return parent + "." + key;
    }
    fail(parent, "holds no task description");
  }

  const PickleNode& need(const std::string& path) const {
    const PickleNode* n = find(path);
    if (n == nullptr) fail(path, "is missing");
    return *n;
  }

  // Also accepts an enumeration member, stored as an object with one integer item:
  // Problem.MONO_LABEL_CLASSIFICATION reads as 1.
  std::int64_t integer(const std::string& path) const {
    const PickleNode& n = need(path);
    if (n.kind == Kind::object && n.items.size() == 1 && p_.node(n.items[0]).kind == Kind::integer)
      return p_.node(n.items[0]).integer;  // an enumeration member
    if (n.kind != Kind::integer) fail(path, "is no integer");
    return n.integer;
  }

  double number(const std::string& path) const {
    const PickleNode& n = need(path);
    // Python code may well write 10 for 10.0, so an integer counts as a number.
    if (n.kind == Kind::integer) return static_cast<double>(n.integer);
    if (n.kind != Kind::real) fail(path, "is no number");
    return n.real;
  }

  bool flag(const std::string& path) const {
    const PickleNode& n = need(path);
    if (n.kind != Kind::boolean) fail(path, "is neither True nor False");
    return n.flag;
  }

  std::string text(const std::string& path) const {
    const PickleNode& n = need(path);
    if (n.kind != Kind::string) fail(path, "is no string");
    return n.text;
  }

  // Gives the number of entries only; their kinds are not checked.
  std::size_t count(const std::string& path) const {
    const PickleNode& n = need(path);
    if (n.kind != Kind::list && n.kind != Kind::tuple) fail(path, "is no list");
    return n.items.size();
  }

 private:
  const TorchCheckpoint& c_;
  const PickleData& p_;
};

// Checks type and rank here, so that callers can index the shape directly with anything below
// `rank`.
const checkpoint::TorchTensor& tensor(const TorchCheckpoint& c, const std::string& name, std::size_t rank) {
  const auto it = c.stateDict().find(name);
  if (it == c.stateDict().end()) throw ModelError(c.source() + ": tensor '" + name + "' is missing");
  if (it->second.type != StorageType::float32 || it->second.shape.size() != rank)
    throw ModelError(c.source() + ": tensor '" + name + "' is no float32 tensor of " + std::to_string(rank) +
                     " dimensions");
  return it->second;
}

// The range of 1 to 1048576 makes the cast to int exact and leaves room for the doubling that
// segmentationParameters() does.
int dimension(const TorchCheckpoint& c, const std::string& name, std::size_t rank, std::size_t index) {
  const std::int64_t d = tensor(c, name, rank).shape[index];
  if (d < 1 || d > 1 << 20)
    throw ModelError(c.source() + ": tensor '" + name + "' has a dimension of " + std::to_string(d));
  return static_cast<int>(d);
}

void checkArchitecture(const TorchCheckpoint& c, const char* expected) {
  const std::string cls = Meta(c).text("pyannote.audio.architecture.class");
  if (cls != expected)
    throw ModelError(c.source() + ": 'pyannote.audio.architecture.class' is '" + cls + "', expected '" + expected +
                     "'");
}

// Draws on three sources: hyper-parameters, the task description and tensor shapes. Where two of
// them state the same thing, as with the sample rate or the number of classes, they must agree.
SegmentationParameters segmentationParameters(const TorchCheckpoint& c, int maxBatch) {
  checkArchitecture(c, kSegmentationClass);
  const Meta m(c);
  SegmentationParameters p;
  p.sampleRate = static_cast<int>(m.integer("hyper_parameters.sample_rate"));
  if (m.integer("hyper_parameters.num_channels") != 1) m.fail("hyper_parameters.num_channels", "is not 1");
  // The key is optional; only a value that is present and different is an error.
  if (m.find("hyper_parameters.sincnet.sample_rate") != nullptr &&
      m.integer("hyper_parameters.sincnet.sample_rate") != p.sampleRate)
    m.fail("hyper_parameters.sincnet.sample_rate", "differs from 'hyper_parameters.sample_rate'");
  p.sincStride = static_cast<int>(m.integer("hyper_parameters.sincnet.stride"));
  p.lstmHidden = static_cast<int>(m.integer("hyper_parameters.lstm.hidden_size"));
  p.lstmLayers = static_cast<int>(m.integer("hyper_parameters.lstm.num_layers"));
  if (!m.flag("hyper_parameters.lstm.bidirectional")) m.fail("hyper_parameters.lstm.bidirectional", "is not True");
  // A checkpoint without this key is taken to hold the single LSTM.
  if (m.find("hyper_parameters.lstm.monolithic") != nullptr && !m.flag("hyper_parameters.lstm.monolithic"))
    m.fail("hyper_parameters.lstm.monolithic", "is not True; only the single multi-layer LSTM is read");
  const int linearWidth = static_cast<int>(m.integer("hyper_parameters.linear.hidden_size"));
  const int linearLayers = static_cast<int>(m.integer("hyper_parameters.linear.num_layers"));
  // Tested before the assign() below, where a negative count would turn into a huge unsigned size.
  if (linearLayers < 0 || linearLayers > 8) m.fail("hyper_parameters.linear.num_layers", "is out of range");
  // One entry for each hidden layer, all of the same width; zero layers leave the list empty.
  p.linear.assign(static_cast<std::size_t>(linearLayers), linearWidth);

  const std::string task = m.taskDescription("pyannote.audio") + ".";
  if (m.integer(task + "problem") != kMonoLabel)
    m.fail(task + "problem", "is not MONO_LABEL_CLASSIFICATION; only the powerset segmentation is read");
  const double duration = m.number(task + "duration");
  const std::size_t speakers = m.count(task + "classes");
  const std::int64_t perFrame = m.integer(task + "powerset_max_classes");
  // This also bounds the powerset sum below: at most 8 speakers, and never more at once than there
  // are.
  if (speakers < 1 || speakers > 8 || perFrame < 1 || perFrame > static_cast<std::int64_t>(speakers))
    m.fail(task + "powerset_max_classes", "does not fit the classes");
  // The powerset: every set of at most `perFrame` speakers, the empty one included.
  std::int64_t classes = 0, choose = 1;
  // `choose` is the number of sets of k speakers. For 3 speakers and at most 2 at once, classes
  // goes 1, 4, 7 while choose goes 1, 3, 3, so there are 7 classes. Multiplying before dividing
  // keeps each division exact.
  for (std::int64_t k = 0; k <= perFrame; ++k) {
    classes += choose;
    choose = choose * (static_cast<std::int64_t>(speakers) - k) / (k + 1);
  }
  p.classes = static_cast<int>(classes);
  // Written as a negated range so that a NaN fails as well.
  if (!(duration > 0 && duration <= 120)) m.fail(task + "duration", "is out of range");
  // 10 seconds at 16000 Hz are 160000 samples.
  p.windowSamples = static_cast<int>(std::lround(duration * p.sampleRate));

  const int bands = dimension(c, "sincnet.conv1d.0.filterbank.low_hz_", 2, 0);
  // Each learned band yields two filters, so 40 rows mean 80 filters.
  p.sincFilters = 2 * bands;
  // The stored window covers one side of a symmetric kernel without its centre: 125 values give 2
  // * 125 + 1 = 251.
  p.sincKernel = 2 * dimension(c, "sincnet.conv1d.0.filterbank.window_", 1, 0) + 1;
  p.sincMinLowHz = kSincMinLowHz;
  p.sincMinBandHz = kSincMinBandHz;
  p.pool = kFrontEndPool;
  p.convChannels.clear();
  // Starts at 1 because index 0 is the sinc layer read above. The layers are counted by probing
  // for names, so the first gap ends the list.
  for (int i = 1; c.stateDict().contains("sincnet.conv1d." + std::to_string(i) + ".weight"); ++i) {
    const std::string name = "sincnet.conv1d." + std::to_string(i) + ".weight";
    // PyTorch lays a Conv1d weight out as output channels, input channels, kernel; hence index 0
    // here and index 2 for the kernel.
    p.convChannels.push_back(dimension(c, name, 3, 0));
    p.convKernel = dimension(c, name, 3, 2);
  }
  // Ties the metadata to the weights: three speakers with at most two at once need exactly 7 rows.
  const int classifierRows = dimension(c, "classifier.weight", 2, 0);
  if (classifierRows != p.classes)
    throw ModelError(c.source() + ": tensor 'classifier.weight' has " + std::to_string(classifierRows) +
                     " rows, the task description gives " + std::to_string(p.classes) + " powerset classes");
  p.maxBatch = maxBatch;
  // The same checks a description gets at load.
  return SegmentationParameters::parse(p.toJson());
}

// The front end the embedding network was converted with: its hyper-parameters when the checkpoint
// keeps them, else the defaults of its class.
FbankParameters fbankParameters(const TorchCheckpoint& c, const SegmentationParameters& s, int maxBatch) {
  const Meta m(c);
  // The fallback is used only when the key is absent; a key that is there with the wrong kind of
  // value still fails.
  auto integer = [&](const char* key, std::int64_t fallback) {
    const std::string path = std::string("hyper_parameters.") + key;
    return m.find(path) != nullptr ? m.integer(path) : fallback;
  };
  auto number = [&](const char* key, double fallback) {
    const std::string path = std::string("hyper_parameters.") + key;
    return m.find(path) != nullptr ? m.number(path) : fallback;
  };
  if (m.find("hyper_parameters.window_type") != nullptr && m.text("hyper_parameters.window_type") != "hamming")
    m.fail("hyper_parameters.window_type", "is not 'hamming'");
  if (m.find("hyper_parameters.use_energy") != nullptr && m.flag("hyper_parameters.use_energy"))
    m.fail("hyper_parameters.use_energy", "is True; the filter bank has no energy term");
  // Dither adds random noise to the samples, so with any other value the same audio would not give
  // the same features.
  if (number("dither", 0.0) != 0.0) m.fail("hyper_parameters.dither", "is not 0");
  FbankParameters p;
  p.sampleRate = static_cast<int>(integer("sample_rate", 16000));
  // Both networks hear the same audio, so their sample rates have to be equal.
  if (p.sampleRate != s.sampleRate)
    m.fail("hyper_parameters.sample_rate",
           "is " + std::to_string(p.sampleRate) + ", the segmentation's " + std::to_string(s.sampleRate));
  p.melBins = static_cast<int>(integer("num_mel_bins", 80));
  // Milliseconds to samples: at 16000 Hz the default frame of 25 ms is 400 samples and the default
  // shift of 10 ms is 160.
  p.frameLength = static_cast<int>(std::lround(number("frame_length", 25.0) * p.sampleRate / 1000.0));
  p.frameShift = static_cast<int>(std::lround(number("frame_shift", 10.0) * p.sampleRate / 1000.0));
  // Grows to the smallest power of two that holds a frame, so 400 samples give 512. The bound of
  // 65536 keeps the doubling from overflowing an int.
  p.fftSize = 1;
  while (p.fftSize < p.frameLength && p.fftSize < (1 << 16)) p.fftSize *= 2;
  // Taken from the segmentation, so that both networks work on the same stretch of audio.
  p.windowSamples = s.windowSamples;
  p.lowHz = kFbankLowHz;
  p.preemphasis = kPreemphasis;
  p.waveformScale = kWaveformScale;
  p.maxBatch = maxBatch;
  return FbankParameters::parse(p.toJson());
}

// Needs both earlier results: the filter bank sets the mel bins and input frames, the segmentation
// the number of weight frames.
EmbeddingParameters embeddingParameters(const TorchCheckpoint& c, const FbankParameters& f,
                                        const SegmentationParameters& s, int maxBatch) {
  checkArchitecture(c, kEmbeddingClass);
  EmbeddingParameters p;
  p.melBins = f.melBins;
  p.frames = f.frames();
  p.channels = dimension(c, "resnet.conv1.weight", 4, 0);
  p.blocks.clear();
  // Stages are numbered from 1 and blocks from 0 in the tensor names, and both are counted until
  // the first missing one. A ResNet-34 layout gives 3, 4, 6 and 3 blocks.
  for (int stage = 1; c.stateDict().contains("resnet.layer" + std::to_string(stage) + ".0.conv1.weight"); ++stage) {
    int blocks = 0;
    while (
        c.stateDict().contains("resnet.layer" + std::to_string(stage) + "." + std::to_string(blocks) + ".conv1.weight"))
      ++blocks;
    p.blocks.push_back(blocks);
  }
  // A linear layer's weight is stored as outputs by inputs: index 0 is the embedding's size, and
  // index 1, read below, the number of pooled statistics.
  p.embeddingDim = dimension(c, "resnet.seg_1.weight", 2, 0);
  p.weightFrames = s.frames();
  p.maxBatch = maxBatch;
  // A trained network's embeddings to 1e-4 of its own arithmetic: fp32 products throughout.
  p.bf16Products = false;
  p = EmbeddingParameters::parse(p.toJson());
  // Compared after parse(), so statsDim() is computed from the checked parameters. It catches a
  // number of mel bins that does not belong to these weights.
  const int statsIn = dimension(c, "resnet.seg_1.weight", 2, 1);
  if (statsIn != p.statsDim())
    throw ModelError(c.source() + ": tensor 'resnet.seg_1.weight' takes " + std::to_string(statsIn) + " statistics; " +
                     std::to_string(p.melBins) + " mel bins through the network give " + std::to_string(p.statsDim()));
  return p;
}

// The specs refer to the checkpoint's own values, so c must stay alive until they have been
// written.
std::vector<TensorSpec> floatTensors(const TorchCheckpoint& c) {
  std::vector<TensorSpec> out;
  for (const auto& [name, t] : c.stateDict()) {
    if (t.type != StorageType::float32) continue;  // BatchNorm's batch counters
    for (std::size_t i = 0; i < t.floats.size(); ++i)
      if (!std::isfinite(t.floats[i]))
        throw ModelError(c.source() + ": tensor '" + name + "' holds a non-finite value at element " +
                         std::to_string(i));
    TensorSpec s;
    s.name = name;
    s.type = TensorType::f32;
    s.shape = t.shape;
    // A pointer to the vector in the state dict, not a copy: fill is still needed after this
    // function has returned.
    const std::vector<float>* values = &t.floats;
    s.fill = [values](std::span<std::byte> bytes) { std::memcpy(bytes.data(), values->data(), bytes.size()); };
    out.push_back(std::move(s));
  }
  return out;
}

// Captures `values` by reference, so the caller's vector must live until the file is written and
// must not be a temporary.
TensorSpec doubleTensor(std::string name, std::vector<std::int64_t> shape, const std::vector<double>& values) {
  TensorSpec s;
  s.name = std::move(name);
  s.type = TensorType::f64;
  s.shape = std::move(shape);
  s.fill = [&values](std::span<std::byte> bytes) { std::memcpy(bytes.data(), values.data(), bytes.size()); };
  return s;
}

void checkFinite(const NpyArray& a, const std::string& where) {
  for (std::size_t i = 0; i < a.values.size(); ++i)
    if (!std::isfinite(a.values[i]))
      throw ModelError(where + " holds a non-finite value at element " + std::to_string(i));
}

// tr is held row by row. After readPlda() its rows and psi stand in descending order of psi, and
// row k of tr belongs to psi[k].
struct Plda {
  std::vector<double> mean1, mean2, lda, mu, tr, psi;
  int dim = 0, ldaDim = 0;
};

// The length of mean2 sets the reduced dimension, so it is looked up before the other arrays,
// whose expected shapes depend on it. The full dimension comes from the embedding network.
Plda readPlda(const fs::path& folder, int embeddingDim) {
  const Npz xvec = Npz::open(folder / "xvec_transform.npz");
  const Npz plda = Npz::open(folder / "plda.npz");
  Plda p;
  p.dim = embeddingDim;
  const auto found = xvec.arrays().find("mean2");
  if (found == xvec.arrays().end()) throw ModelError(xvec.source() + ": array 'mean2' is missing");
  if (found->second.shape.size() != 1 || found->second.shape[0] < 1 || found->second.shape[0] > embeddingDim)
    throw ModelError(xvec.source() + ": array 'mean2' must be one row of at most " + std::to_string(embeddingDim) +
                     " values");
  p.ldaDim = static_cast<int>(found->second.shape[0]);
  const std::int64_t D = p.dim, R = p.ldaDim;
  // Returns a copy of the values, so the result does not depend on the two archives, which are
  // gone when this function ends.
  auto take = [](const Npz& npz, const char* name, std::vector<std::int64_t> shape) {
    const NpyArray& a = npz.array(name, shape);
    checkFinite(a, npz.source() + ": array '" + name + "'");
    return a.values;
  };
  p.mean1 = take(xvec, "mean1", {D});
  p.mean2 = take(xvec, "mean2", {R});
  p.lda = take(xvec, "lda", {D, R});
  p.mu = take(plda, "mu", {R});
  p.tr = take(plda, "tr", {R, R});
  p.psi = take(plda, "psi", {R});
  // Reorders tr and psi together in place, so both must have been read by now.
  derivePlda(p.tr, p.psi, plda.source());
  return p;
}

// The weights go first, so the description appears only once the file it names has been written. A
// model without weights ignores `tensors`, which is why the filter bank can pass an empty list.
void writeModel(const fs::path& folder, const ModelDescription& description, const std::vector<TensorSpec>& tensors) {
  fs::create_directories(folder);
  if (description.weights) writeSafetensors(folder / description.weights->file, tensors);
  files::writeFileAtomically(folder / kDescriptionFileName, description.serialize(folder));
}

}  // namespace

// tr must hold R × R values row by row, R being the length of psi. The sorted copies are assigned
// at the very end, so both vectors are unchanged when this throws.
void derivePlda(std::vector<double>& tr, std::vector<double>& psi, const std::string& source) {
  const std::size_t R = psi.size();
  // The negated comparison rejects NaN as well as zero and negative values.
  for (std::size_t i = 0; i < R; ++i)
    if (!(psi[i] > 0))
      throw ModelError(source + ": array 'psi' holds " + std::to_string(psi[i]) + " at element " + std::to_string(i) +
                       "; its values must be positive");
  // tr must be invertible for W and B to exist: Gaussian elimination with partial pivoting, each pivot
  // measured against its row's size.
  std::vector<double> a(tr);
  for (std::size_t col = 0; col < R; ++col) {
    std::size_t pivot = col;
    // The largest entry at or below the diagonal becomes the pivot, which keeps each factor f
    // below at 1 or less in size.
    for (std::size_t r = col; r < R; ++r)
      if (std::abs(a[r * R + col]) > std::abs(a[pivot * R + col])) pivot = r;
    double scale = 0;
    for (std::size_t c = 0; c < R; ++c) scale = std::max(scale, std::abs(tr[pivot * R + c]));
    if (!(std::abs(a[pivot * R + col]) > 1e-12 * scale))
      throw ModelError(source + ": array 'tr' is singular; the PLDA transform cannot be derived");
    for (std::size_t c = 0; c < R; ++c) std::swap(a[col * R + c], a[pivot * R + c]);
    // Clears the column below the pivot. Only the pivots are of interest: the reduced copy is
    // discarded afterwards, and tr itself is not touched.
    for (std::size_t r = col + 1; r < R; ++r) {
      const double f = a[r * R + col] / a[col * R + col];
      for (std::size_t c = col; c < R; ++c) a[r * R + c] -= f * a[col * R + c];
    }
  }
  // With W = tr⁻¹ tr⁻ᵀ and B = tr⁻¹ diag(psi) tr⁻ᵀ, B v = λ W v becomes diag(psi) u = λ u for u = tr⁻ᵀ v:
  // the eigenvalues are psi, and v = trᵀ e_k, row k of tr, already of unit W-norm.
  std::vector<std::size_t> order(R);
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Sorts positions, not values, so the same order can be applied to psi and to the rows of tr.
  // For psi of 0.5, 3, 3 the order is 1, 2, 0; the stable sort keeps equal values in their
  // original sequence.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) { return psi[x] > psi[y]; });
  std::vector<double> sortedTr(R * R), sortedPsi(R);
  for (std::size_t i = 0; i < R; ++i) {
    sortedPsi[i] = psi[order[i]];
    // Row order[i] of tr moves along with its eigenvalue.
    std::copy_n(tr.begin() + static_cast<std::ptrdiff_t>(order[i] * R), R,
                sortedTr.begin() + static_cast<std::ptrdiff_t>(i * R));
  }
  tr = std::move(sortedTr);
  psi = std::move(sortedPsi);
}

// Reading and checking the sources comes before the first write, so a checkpoint refused there
// leaves the destination as it was. The order of the parameter calls is fixed, since each takes
// the results of the ones before.
CommunityImport importCommunityCheckpoint(const fs::path& source, const fs::path& destination,
                                          const std::vector<std::pair<std::string, std::string>>& extraFiles) {
  const Pipeline pipeline = readPipeline(source);
  const TorchCheckpoint segmentation = TorchCheckpoint::open(pipeline.segmentation / "pytorch_model.bin");
  const TorchCheckpoint embedding = TorchCheckpoint::open(pipeline.embedding / "pytorch_model.bin");
  const SegmentationParameters sp = segmentationParameters(segmentation, pipeline.segmentationBatch);
  const FbankParameters fp = fbankParameters(embedding, sp, pipeline.embeddingBatch);
  const EmbeddingParameters ep = embeddingParameters(embedding, fp, sp, pipeline.embeddingBatch);
  const Plda plda = readPlda(pipeline.plda, ep.embeddingDim);
  PldaParameters pp;
  pp.embeddingDim = plda.dim;
  pp.ldaDim = plda.ldaDim;
  pp.maxBatch = pipeline.embeddingBatch;

  // A sibling of the destination, normally on the same file system, which rename() needs:
  // "models/community" is staged in "models/.community.import".
  const fs::path staging = destination.parent_path() / ("." + destination.filename().string() + ".import");
  std::error_code ec;
  // Clears what an interrupted import may have left; a folder that does not exist is no error.
  fs::remove_all(staging, ec);
  fs::create_directories(staging);
  try {
    writeModel(staging / "Segmentation.mlmodelc", segmentationDescription(sp), floatTensors(segmentation));
    writeModel(staging / "FBank.mlmodelc", fbankDescription(fp), {});
    writeModel(staging / "Embedding.mlmodelc", embeddingDescription(ep), floatTensors(embedding));
    const std::int64_t D = plda.dim, R = plda.ldaDim;
    writeModel(
        staging / "PldaRho.mlmodelc", pldaDescription(pp),
        {doubleTensor("mean1", {D}, plda.mean1), doubleTensor("mean2", {R}, plda.mean2),
         doubleTensor("lda", {D, R}, plda.lda), doubleTensor("mu", {R}, plda.mu), doubleTensor("tr", {R, R}, plda.tr)});
    // psi is not among the tensors of PldaRho, so it goes into a file of its own, narrowed to
    // float.
    std::vector<float> psi(plda.psi.begin(), plda.psi.end());
    files::writeFileAtomically(staging / "plda-parameters.json", pldaParametersJson(psi));
    // Each model loads once from here: a checkpoint whose tensors do not fit fails now, not in a meeting.
    for (const char* model : {"Segmentation.mlmodelc", "FBank.mlmodelc", "Embedding.mlmodelc", "PldaRho.mlmodelc"})
      (void)loadModel(staging / model);
    // Written to staging too, so these files appear together with the models.
    for (const auto& [name, content] : extraFiles) files::writeFileAtomically(staging / name, content);
    // rename() cannot replace a folder that has contents, so the previous import is removed first,
    // and only after the new models have loaded.
    fs::remove_all(destination, ec);
    fs::rename(staging, destination);
  } catch (...) {
    // Uses the error-code form, so a failed cleanup cannot take the place of the exception being
    // passed on.
    fs::remove_all(staging, ec);
    throw;
  }
  return {sp.frames(), ep.embeddingDim, plda.ldaDim, pipeline.threshold, pipeline.Fa, pipeline.Fb};
}

}  // namespace quindle::platform::ml::diarizer
