#include "tests/support/ToneDiarizerModels.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>

#include "models/Download/ModelCache.h"
#include "models/Repo.h"
#include "platform/foundation/files/AtomicFile.h"
#include "platform/ml/FeatureProvider.h"
#include "platform/ml/Model.h"
#include "platform/ml/diarizer/DiarizerGenerator.h"
#include "platform/ml/diarizer/DiarizerParameters.h"

namespace quindle::testsupport {

namespace {

namespace ml = platform::ml;
constexpr int kToneSampleRate = 16000;

// Amplitude of the `hz` component of n samples (Goertzel).
double amplitude(const float* x, std::int64_t stride, int n, double hz) {
  if (n <= 0) return 0;
  const double w = 2 * std::numbers::pi * hz / kToneSampleRate, c = 2 * std::cos(w);
  double s1 = 0, s2 = 0;
  for (int i = 0; i < n; ++i) {
    const double s = x[i * stride] + c * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  const double power = s1 * s1 + s2 * s2 - c * s1 * s2;
  return 2 * std::sqrt(std::max(power, 0.0)) / n;
}

// Both bands' amplitudes over [from, from + n) of one batch row, clipped to the window.
std::pair<double, double> bands(const ml::MultiArray& audio, int row, std::int64_t from, int n) {
  const std::int64_t length = audio.shape().back();
  from = std::clamp<std::int64_t>(from, 0, length);
  n = static_cast<int>(std::min<std::int64_t>(n, length - from));
  const float* x = audio.data<float>() + row * audio.strides()[0] + from * audio.strides().back();
  return {amplitude(x, audio.strides().back(), n, kLowToneHz), amplitude(x, audio.strides().back(), n, kHighToneHz)};
}

class ToneModel : public ml::Model {
 public:
  using Model::Model;

 protected:
  std::unique_ptr<ml::FeatureProvider> predictValidated(const ml::FeatureProvider& input,
                                                        const ml::PredictionOptions&) const override {
    auto out = std::make_unique<ml::DictionaryFeatureProvider>();
    const auto& name = modelDescription().outputs.front().name;
    out->set(name, answer(input));
    return out;
  }
  [[nodiscard]] virtual ml::MultiArray answer(const ml::FeatureProvider& input) const = 0;
};

class ToneSegmentation final : public ToneModel {
 public:
  using ToneModel::ToneModel;
  ml::MultiArray answer(const ml::FeatureProvider& input) const override {
    const ml::MultiArray& audio = *input.featureArray("audio");
    const int n = audio.shape()[0];
    const auto& shape = modelDescription().outputs.front().shape;
    const int frames = shape[1], classes = shape[2];
    const std::int64_t window = audio.shape().back();
    ml::MultiArray out({n, frames, classes}, ml::DataType::float32);
    for (int b = 0; b < n; ++b)
      for (int f = 0; f < frames; ++f) {
        // A frame is judged on 25 ms around its centre.
        const std::int64_t centre = (2 * f + 1) * window / (2 * frames);
        const auto [low, high] = bands(audio, b, centre - 200, 400);
        const int cls = std::max(low, high) < 0.05 ? 0 : (low >= high ? 1 : 2);
        for (int c = 0; c < classes; ++c)
          out.setValue((static_cast<std::int64_t>(b) * frames + f) * classes + c, c == cls ? 10.0 : 0.0);
      }
    return out;
  }
};

class ToneFbank final : public ToneModel {
 public:
  using ToneModel::ToneModel;
  ml::MultiArray answer(const ml::FeatureProvider& input) const override {
    const ml::MultiArray& audio = *input.featureArray("audio");
    const int n = audio.shape()[0];
    const auto& shape = modelDescription().outputs.front().shape;
    const int frames = shape[1], bins = shape[2];
    ml::MultiArray out({n, frames, bins}, ml::DataType::float32);
    out.fill(0.0);
    for (int b = 0; b < n; ++b)
      for (int f = 0; f < frames; ++f) {
        const auto [low, high] = bands(audio, b, static_cast<std::int64_t>(f) * 160, 400);
        out.setValue((static_cast<std::int64_t>(b) * frames + f) * bins, low);
        out.setValue((static_cast<std::int64_t>(b) * frames + f) * bins + 1, high);
      }
    return out;
  }
};

class ToneEmbedding final : public ToneModel {
 public:
  using ToneModel::ToneModel;
  ml::MultiArray answer(const ml::FeatureProvider& input) const override {
    const ml::MultiArray& features = *input.featureArray("fbank_features");
    const ml::MultiArray& weights = *input.featureArray("weights");
    const int n = features.shape()[0], frames = features.shape()[1], bins = features.shape()[2];
    const int weightFrames = weights.shape()[1];
    ml::MultiArray out({n, 256}, ml::DataType::float32);
    for (int b = 0; b < n; ++b) {
      double low = 0, high = 0;
      for (int j = 0; j < weightFrames; ++j) {
        const double w = weights.value(static_cast<std::int64_t>(b) * weightFrames + j);
        if (!(w > 0)) continue;
        const int f = std::min(frames - 1, static_cast<int>((j + 0.5) * frames / weightFrames));
        low += w * features.value((static_cast<std::int64_t>(b) * frames + f) * bins);
        high += w * features.value((static_cast<std::int64_t>(b) * frames + f) * bins + 1);
      }
      const double share = low + high > 0 ? low / (low + high) : 0.5;
      for (int d = 0; d < 256; ++d) out.setValue(static_cast<std::int64_t>(b) * 256 + d, d < 128 ? share : 1 - share);
    }
    return out;
  }
};

class TonePlda final : public ToneModel {
 public:
  using ToneModel::ToneModel;
  ml::MultiArray answer(const ml::FeatureProvider& input) const override {
    const ml::MultiArray& e = *input.featureArray("embeddings");
    const int n = e.shape()[0];
    ml::MultiArray out({n, 128}, ml::DataType::float32);
    for (int b = 0; b < n; ++b)
      for (int d = 0; d < 128; ++d)
        out.setValue(static_cast<std::int64_t>(b) * 128 + d,
                     3.0 * (e.value(static_cast<std::int64_t>(b) * 256 + d) -
                            e.value(static_cast<std::int64_t>(b) * 256 + 128 + d)));
    return out;
  }
};

template <class T>
std::shared_ptr<ml::Model> make(ml::ModelDescription description, const ml::ModelConfiguration& config) {
  return std::make_shared<T>(std::move(description), config);
}

void writeModel(ml::ModelDescription d, const char* architecture, const std::filesystem::path& folder) {
  d.architecture = architecture;
  d.weights.reset();
  std::filesystem::create_directories(folder);
  platform::files::writeFileAtomically(folder / ml::kDescriptionFileName, d.serialize(folder));
}

}  // namespace

void registerToneArchitectures() {
  ml::registerArchitecture("tone-segmentation", make<ToneSegmentation>);
  ml::registerArchitecture("tone-fbank", make<ToneFbank>);
  ml::registerArchitecture("tone-embedding", make<ToneEmbedding>);
  ml::registerArchitecture("tone-plda", make<TonePlda>);
}

std::filesystem::path writeToneDiarizerSet(const std::filesystem::path& modelsDirectory) {
  registerToneArchitectures();
  namespace dz = ml::diarizer;
  const auto preset = dz::diarizerPreset("community");
  const auto folder = modelsDirectory / models::Repo::diarizer.folderName();
  writeModel(dz::segmentationDescription(preset.segmentation), "tone-segmentation", folder / "Segmentation.mlmodelc");
  writeModel(dz::fbankDescription(preset.fbank), "tone-fbank", folder / "FBank.mlmodelc");
  writeModel(dz::embeddingDescription(preset.embedding), "tone-embedding", folder / "Embedding.mlmodelc");
  writeModel(dz::pldaDescription(preset.plda), "tone-plda", folder / "PldaRho.mlmodelc");
  platform::files::writeFileAtomically(folder / "plda-parameters.json",
                                       dz::pldaParametersJson(std::vector<float>(128, 1.0f)));
  platform::files::writeFileAtomically(folder / models::ModelCache::kRevisionMarker, models::Repo::diarizer.revision());
  return folder;
}

std::vector<float> toneRecording(const std::vector<ToneTurn>& turns) {
  std::vector<float> out;
  for (const auto& turn : turns) {
    const auto n = static_cast<std::size_t>(std::llround(turn.seconds * kToneSampleRate));
    for (std::size_t i = 0; i < n; ++i)
      out.push_back(turn.hz > 0
                        ? static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * turn.hz * i / kToneSampleRate))
                        : 0.0f);
  }
  return out;
}

}  // namespace quindle::testsupport
