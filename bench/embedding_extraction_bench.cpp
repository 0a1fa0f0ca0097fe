// The embedding extraction's own work and the reconstruction of speaker turns on one hour of audio:
// 1,800 windows of 10 s every 2 s, 589 frames of three local speakers each, through the extraction
// with models that cost nothing (each answers with an array made once), then the frame votes, turns
// and clean-up for 8 clusters. Target: the two together under 2 s on one core.
//
// Baseline measured in the same run: one read of every input the two steps must look at, the
// windows' samples and the chunks' weights (memory traffic the work cannot avoid).
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "diarization/Offline/Core/OfflineReconstruction.h"
#include "diarization/Offline/Extraction/OfflineEmbeddingExtractor.h"
#include "platform/ml/FeatureProvider.h"

namespace {

using namespace quindle;
using diarization::OfflineDiarizerConfig;
using diarization::SegmentationChunk;
using platform::ml::DataType;
using platform::ml::MultiArray;

constexpr int kWindows = 1800;
constexpr int kFrames = 589;
constexpr int kSpeakers = 8;
constexpr double kHop = 2.0;
constexpr std::int64_t kRate = 16000;

// Answers every prediction with the same array.
class FreeModel final : public platform::ml::Model {
 public:
  FreeModel(platform::ml::ModelDescription d, std::string output, std::vector<int> shape)
      : Model(std::move(d), {}), output_(std::move(output)), value_(std::move(shape), DataType::float32) {
    value_.fill(0.5);
  }

 protected:
  std::unique_ptr<platform::ml::FeatureProvider> predictValidated(
      const platform::ml::FeatureProvider&, const platform::ml::PredictionOptions&) const override {
    auto out = std::make_unique<platform::ml::DictionaryFeatureProvider>();
    out->set(output_, value_);
    return out;
  }

 private:
  std::string output_;
  MultiArray value_;
};

platform::ml::FeatureDescription feature(std::string name, std::vector<int> shape) {
  platform::ml::FeatureDescription f;
  f.name = std::move(name);
  f.shape = std::move(shape);
  f.accepts = {DataType::float32};
  return f;
}

// An hour of audio as one 10 s recording played over and over: the copies cost what real ones do.
class LoopedAudio final : public models::AudioSampleSource {
 public:
  LoopedAudio() : samples_(10 * kRate) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-0.5f, 0.5f);
    for (float& s : samples_) s = u(rng);
  }
  [[nodiscard]] std::int64_t sampleCount() const override { return 3600 * kRate; }
  void copySamples(float* destination, std::int64_t offset, std::int64_t count) const override {
    const auto loop = static_cast<std::int64_t>(samples_.size());
    count = std::min(count, sampleCount() - std::max<std::int64_t>(0, offset));
    for (std::int64_t done = 0; done < count;) {
      const std::int64_t at = (offset + done) % loop;
      const std::int64_t n = std::min(count - done, loop - at);
      std::memcpy(destination + done, samples_.data() + at, static_cast<std::size_t>(n) * sizeof(float));
      done += n;
    }
  }

 private:
  std::vector<float> samples_;
};

// Two local speakers per window taking turns with an overlap, a third one silent; 8 speakers in all.
struct Hour {
  std::vector<SegmentationChunk> chunks;
  diarization::SegmentationOutput output;
  std::vector<std::vector<std::int64_t>> clusters;
  std::vector<std::vector<double>> centroids;

  Hour() {
    std::mt19937 rng(11);
    const double fd = 10.0 / kFrames;
    output.numChunks = kWindows;
    output.numFrames = kFrames;
    output.numSpeakers = 3;
    output.frameDuration = fd;
    for (int c = 0; c < kWindows; ++c) {
      std::vector<std::vector<float>> rows(kFrames, std::vector<float>(3, 0.0f));
      const int turn = 200 + static_cast<int>(rng() % 200);
      for (int f = 0; f < kFrames; ++f) {
        rows[static_cast<std::size_t>(f)][0] = f < turn + 20 ? 1.0f : 0.0f;
        rows[static_cast<std::size_t>(f)][1] = f >= turn ? 1.0f : 0.0f;
      }
      chunks.push_back({c, c * kHop, fd, {}, rows});
      output.speakerWeights.push_back(rows);
      output.chunkOffsets.push_back(c * kHop);
      clusters.push_back(
          {static_cast<std::int64_t>(rng() % kSpeakers), static_cast<std::int64_t>(rng() % kSpeakers), -2});
    }
    for (int k = 0; k < kSpeakers; ++k) centroids.push_back(std::vector<double>(256, k));
  }
};

const Hour& hour() {
  static const Hour h;
  return h;
}

diarization::OfflineEmbeddingExtractor makeExtractor() {
  platform::ml::ModelDescription fbank;
  fbank.architecture = "free";
  fbank.inputs = {feature("audio", {1, 1, 160000})};
  fbank.outputs = {feature("fbank_features", {1, 998, 80})};
  platform::ml::ModelDescription embedding;
  embedding.architecture = "free";
  embedding.inputs = {feature("fbank_features", {1, 998, 80}), feature("weights", {1, kFrames})};
  embedding.outputs = {feature("embedding", {1, 256})};
  diarization::OfflineEmbeddingExtractor x(
      std::make_shared<FreeModel>(fbank, "fbank_features", std::vector<int>{1, 998, 80}),
      std::make_shared<FreeModel>(embedding, "embedding", std::vector<int>{1, 256}),
      diarization::PLDATransform(nullptr, {}), OfflineDiarizerConfig::defaultConfig());
  x.pldaProjection = [](const std::vector<std::vector<float>>& batch) {
    return std::vector<std::vector<double>>(batch.size(), std::vector<double>(128, 0.25));
  };
  return x;
}

void BM_ExtractOneHour(benchmark::State& state) {
  const auto x = makeExtractor();
  const LoopedAudio audio;
  std::size_t embeddings = 0;
  for (auto _ : state) {
    diarization::SegmentationChunkChannel channel;
    for (const auto& c : hour().chunks) channel.send(c);
    channel.finish();
    embeddings = x.extractEmbeddings(audio, channel).size();
  }
  state.counters["embeddings"] = static_cast<double>(embeddings);
}
BENCHMARK(BM_ExtractOneHour)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ReconstructOneHour(benchmark::State& state) {
  const diarization::OfflineReconstruction r(OfflineDiarizerConfig::defaultConfig());
  std::size_t turns = 0;
  for (auto _ : state) {
    const auto segments = r.buildSegments(hour().output, hour().clusters, hour().centroids);
    benchmark::DoNotOptimize(r.buildSpeakerDatabase(segments));
    turns = segments.size();
  }
  state.counters["turns"] = static_cast<double>(turns);
}
BENCHMARK(BM_ReconstructOneHour)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ReadEveryInputOnce(benchmark::State& state) {
  const LoopedAudio audio;
  std::vector<float> window(160000);
  for (auto _ : state) {
    double sum = 0;
    for (const auto& c : hour().chunks) {
      audio.copySamples(window.data(), static_cast<std::int64_t>(c.chunkOffsetSeconds * kRate), 160000);
      sum += window[1234];
      for (const auto& row : c.speakerWeights)
        for (float w : row) sum += w;
    }
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_ReadEveryInputOnce)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
