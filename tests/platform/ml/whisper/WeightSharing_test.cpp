// A process that loads the same compiled models twice (the engine helper's main and fallback engines,
// which differ only in their compute units) must hold their weights once: each network's converted,
// quantized and copied matrices are shared between the models loaded from one weights file, for as long
// as one of them lives.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "platform/ml/FeatureProvider.h"
#include "platform/ml/Model.h"
#include "platform/ml/WeightCache.h"
#include "platform/ml/whisper/CheckpointImporter.h"
#include "tests/support/WhisperCheckpoints.h"

namespace quindle::platform::ml::whisper {
namespace {

namespace fs = std::filesystem;
using testsupport::TempFolder;

// Shared by all the tests here, so the input shapes, the generated checkpoints and the expected
// output sizes agree with one another.
const CheckpointConfig kConfig = testsupport::smallWhisperConfig();

// Values come from a fixed cosine, so two models given this input can be compared with exact
// equality. There are two input frames for each of the encoder's output positions.
MultiArray encoderInput() {
  MultiArray mel({1, kConfig.melBins, 1, 2 * kConfig.sourcePositions}, DataType::float16);
  for (std::int64_t i = 0; i < mel.count(); ++i) mel.setValue(i, std::cos(0.37 * static_cast<double>(i)) * 0.6);
  return mel;
}

// Stands in for an encoder run, so the decoder's results depend on its own weights alone.
MultiArray encoderOutput() {
  MultiArray e({1, kConfig.dModel, 1, kConfig.sourcePositions}, DataType::float16);
  for (std::int64_t i = 0; i < e.count(); ++i) e.setValue(i, std::sin(0.13 * static_cast<double>(i)));
  return e;
}

// What the model computes for a fixed input: the encoder's output, or the decoder's logits after two steps.
std::vector<float> outputOf(const Model& m) {
  // Choosing by architecture lets the same parameterized tests run either network.
  if (m.modelDescription().architecture == "whisper-encoder") {
    DictionaryFeatureProvider in;
    in.set("melspectrogram_features", encoderInput());
    return m.prediction(in)->featureValue("encoder_output_embeds")->toFloats();
  }
  // The caches hold the key and value columns of all layers, hence layers times width. The second
  // step also reads what the first one stored, so its logits depend on the cache as well.
  testsupport::DecoderState state(kConfig.decoderLayers * kConfig.dModel, 224);
  const MultiArray encoder = encoderOutput();
  (void)state.step(m, 7, 0, encoder);
  return state.step(m, 11, 1, encoder)->featureValue("logits")->toFloats();
}

// Members initialize in declaration order, so `temp` must stay first: the other two paths are
// built from it. Each Folder has a weights file of its own, so its first load cannot find another
// test's set.
struct Folder {
  TempFolder temp;
  fs::path checkpoint = temp.path() / "checkpoint";
  fs::path models = temp.path() / "models";
  explicit Folder(const std::string& form, std::uint64_t seed = 7) {
    generateCheckpoint(kConfig, seed, checkpoint);
    importCheckpoint(checkpoint, models, form);
  }
};

ModelConfiguration computeOn(ComputeUnits units, bool referenceKernels = false) {
  ModelConfiguration c;
  c.computeUnits = units;
  c.referenceKernels = referenceKernels;
  return c;
}

// GoogleTest finds PrintTo through the argument's type and uses it to show the parameter in
// failure messages.
struct Network {
  const char* model;
  const char* form;
  friend void PrintTo(const Network& n, std::ostream* os) { *os << n.model << " " << n.form; }
};

class SharedWeights : public ::testing::TestWithParam<Network> {};

TEST_P(SharedWeights, TwoLoadsWithOtherComputeUnitsShareOneSetUntilBothAreGone) {
  Folder f(GetParam().form);
  const fs::path folder = f.models / GetParam().model;
  WeightCache& cache = WeightCache::shared();
  // The cache serves the whole process and earlier tests have used it, so its counters are
  // compared with a baseline instead of with fixed numbers.
  const auto builds = cache.builds();
  const auto live = cache.liveSets();

  auto main = loadModel(folder, computeOn(ComputeUnits::cpuAndGPU));
  auto fallback = loadModel(folder, computeOn(ComputeUnits::cpuAndNeuralEngine));
  EXPECT_EQ(cache.builds(), builds + 1);
  EXPECT_EQ(cache.liveSets(), live + 1);
  EXPECT_EQ(main->computeUnits(), ComputeUnits::cpuAndGPU);
  EXPECT_EQ(fallback->computeUnits(), ComputeUnits::cpuAndNeuralEngine);
  const auto want = outputOf(*main);
  EXPECT_EQ(outputOf(*fallback), want);

  // Either one keeps the set alive for the other.
  main.reset();
  EXPECT_EQ(cache.liveSets(), live + 1);
  EXPECT_EQ(outputOf(*fallback), want);
  fallback.reset();
  // The count falls back only once the last model holding the set is gone. The next load must
  // therefore build again, which makes two builds since the baseline.
  EXPECT_EQ(cache.liveSets(), live);

  auto again = loadModel(folder, computeOn(ComputeUnits::all));
  EXPECT_EQ(cache.builds(), builds + 2);
  EXPECT_EQ(outputOf(*again), want);
}

TEST_P(SharedWeights, TheReferenceKernelsGetTheirOwnUnpackedSet) {
  Folder f(GetParam().form);
  const fs::path folder = f.models / GetParam().model;
  // The model is a temporary that dies at the end of this statement, before the baseline is taken,
  // so the reference load below has to build its set anew.
  const auto alone = outputOf(*loadModel(folder, computeOn(ComputeUnits::all, true)));
  const auto builds = WeightCache::shared().builds();
  auto fast = loadModel(folder);
  auto reference = loadModel(folder, computeOn(ComputeUnits::all, true));
  EXPECT_EQ(WeightCache::shared().builds(), builds + 2);
  // Handed the fast model's set, the reference kernels would run its packed bf16 products.
  EXPECT_EQ(outputOf(*reference), alone);
}

TEST_P(SharedWeights, AChangedWeightsFileLoadsItsNewWeights) {
  Folder f(GetParam().form, 7);
  // Another folder generated from seed 8 supplies the output the rewritten checkpoint must give.
  Folder other(GetParam().form, 8);
  const fs::path folder = f.models / GetParam().model;
  auto before = loadModel(folder);
  const auto old = outputOf(*before);

  // The checkpoint is rewritten with other weights while a model of the old ones still lives.
  generateCheckpoint(kConfig, 8, f.checkpoint);
  // The folder is not imported again and its path is unchanged, so a set looked up by path alone
  // would hand back the old weights here.
  auto after = loadModel(folder);
  const auto changed = outputOf(*after);
  EXPECT_NE(changed, old);
  EXPECT_EQ(changed, outputOf(*loadModel(other.models / GetParam().model)));
  // The living model must go on computing with the weights it was loaded with, although their file
  // has been rewritten.
  EXPECT_EQ(outputOf(*before), old);
}

TEST_P(SharedWeights, ConcurrentLoadsBuildOneSet) {
  Folder f(GetParam().form);
  const fs::path folder = f.models / GetParam().model;
  const auto builds = WeightCache::shared().builds();
  std::shared_ptr<Model> a, b;
  // Each thread writes only its own pointer, and both are read after the joins, so they need no
  // lock.
  std::thread first([&] { a = loadModel(folder, computeOn(ComputeUnits::cpuAndGPU)); });
  std::thread second([&] { b = loadModel(folder, computeOn(ComputeUnits::cpuAndNeuralEngine)); });
  first.join();
  second.join();
  EXPECT_EQ(WeightCache::shared().builds(), builds + 1);
  EXPECT_EQ(outputOf(*a), outputOf(*b));
}

INSTANTIATE_TEST_SUITE_P(
    Networks, SharedWeights,
    ::testing::Values(Network{"AudioEncoder.mlmodelc", "float16"}, Network{"AudioEncoder.mlmodelc", "int8"},
                      Network{"TextDecoder.mlmodelc", "float16"}, Network{"TextDecoder.mlmodelc", "int8"}),
    [](const auto& info) {
      // GoogleTest allows only letters, digits and underscores in these names, so the name is cut
      // at the dot: "AudioEncoder.mlmodelc" with "int8" becomes "AudioEncoder_int8".
      return std::string(info.param.model).substr(0, std::string(info.param.model).find('.')) + "_" + info.param.form;
    });

// Both networks load from one checkpoint, so the file alone must not identify a set. The output
// sizes show that each model still computes its own network.
TEST(SharedWeights, TheEncoderAndDecoderOfOneFileKeepTheirOwnSets) {
  Folder f("float16");
  const auto builds = WeightCache::shared().builds();
  auto encoder = loadModel(f.models / "AudioEncoder.mlmodelc");
  auto decoder = loadModel(f.models / "TextDecoder.mlmodelc");
  EXPECT_EQ(WeightCache::shared().builds(), builds + 2);
  EXPECT_EQ(outputOf(*encoder).size(), static_cast<std::size_t>(kConfig.dModel * kConfig.sourcePositions));
  EXPECT_EQ(outputOf(*decoder).size(), static_cast<std::size_t>(kConfig.vocabulary));
}

}  // namespace
}  // namespace quindle::platform::ml::whisper
