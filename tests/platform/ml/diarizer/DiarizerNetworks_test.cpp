/*
 * Runs the diarizer's four models, segmentation, filter bank, embedding and PLDA, from a tiny
 * generated set and checks their shapes, numbers and errors. Synthetic audio goes into the
 * segmentation and filter bank models, the filter bank's features go with a frame mask into the
 * embedding model, and the PLDA model is fed made-up embeddings. Results are compared with a
 * second model, with the reference kernels or with a formula written out in double. The fixture's
 * tests share one folder that they only read; tests that alter files or generate their own sets
 * use private temporary directories.
 */
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <numbers>

#include <gtest/gtest.h>

#include "platform/foundation/json/Json.h"
#include "platform/ml/Model.h"
#include "platform/ml/ModelError.h"
#include "platform/ml/Safetensors.h"
#include "platform/ml/diarizer/DiarizerGenerator.h"
#include "platform/ml/diarizer/DiarizerLayers.h"
#include "platform/ml/diarizer/DiarizerParameters.h"
#include "platform/ml/kernels/PackedLinear.h"
#include "tests/platform/ml/ReferenceBounds.h"
#include "tests/support/DiarizerModelSet.h"
#include "tests/support/hub/TempDir.h"

namespace quindle::platform::ml::diarizer {
namespace {

// Ten seconds at 16 kHz, the fixed window length of both audio models.
constexpr int kWindow = 160000;

// Holds one generated model folder for the whole suite. Tests must leave its files unchanged,
// since every later test loads from the same place.
class DiarizerNetworks : public ::testing::Test {
 protected:
  // Runs once before the suite's first test, so the set is written a single time however many
  // tests load it.
  static void SetUpTestSuite() {
    dir_ = new testing::TempDir();
    folder_ = testsupport::writeTinyDiarizerSet(dir_->path());
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  // Loads the model anew on each call, so two calls give two models with separate kept state.
  // Tests rely on this when they compare a used model with a fresh one.
  static std::shared_ptr<Model> load(const std::string& name, bool reference = false) {
    ModelConfiguration c;
    c.referenceKernels = reference;
    return loadModel(folder_ / name, c);
  }
  // A pointer, so that the directory is created in SetUpTestSuite and not during static
  // initialisation.
  static inline testing::TempDir* dir_ = nullptr;
  static inline std::filesystem::path folder_;
};

// Deterministic speech-like audio: a few tones and a little noise, different per window.
MultiArray audio(int n, float seed = 1.0f) {
  MultiArray a({n, 1, kWindow}, DataType::float32);
  float* p = a.data<float>();
  // The seed changes both the noise and the main tone, so tests with different seeds work on
  // different audio: seed 3 starts the generator at 15345.
  std::uint32_t r = 12345u + static_cast<std::uint32_t>(seed * 1000);
  for (int b = 0; b < n; ++b)
    for (int i = 0; i < kWindow; ++i) {
      // Unsigned arithmetic wraps modulo 2^32, which the generator depends on. The state carries
      // over from one window to the next, so their noise differs too.
      r = r * 1664525u + 1013904223u;
      const double t = i / 16000.0;
      // With seed 1 the main tone is 250 Hz in window 0 and 290 Hz in window 1. The top 24 bits of
      // r map to [−1, 1) before scaling by 0.02, so the sum stays within ±0.42.
      p[static_cast<std::size_t>(b) * kWindow + i] =
          static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * (220 + 40 * b + 30 * seed) * t) +
                             0.1 * std::sin(2 * std::numbers::pi * 1300 * t) + 0.02 * ((r >> 8) / 8388608.0 - 1.0));
    }
  return a;
}

// Runs one prediction and returns a single named output. The name has to be one of the model's
// outputs, because the looked-up value is dereferenced directly.
MultiArray output(const Model& m, std::initializer_list<std::pair<const char*, MultiArray>> inputs, const char* name) {
  DictionaryFeatureProvider in;
  for (const auto& [k, v] : inputs) in.set(k, v);
  return *m.prediction(in)->featureValue(name);
}

double maxAbsDiff(const MultiArray& a, const MultiArray& b) {
  const auto x = a.toFloats(), y = b.toFloats();
  EXPECT_EQ(x.size(), y.size());
  double d = 0;
  for (std::size_t i = 0; i < x.size(); ++i) d = std::max(d, static_cast<double>(std::abs(x[i] - y[i])));
  return d;
}

// Gives the output's range, by which the kernel comparison scales its relative bounds.
double maxAbs(const MultiArray& a) {
  double m = 0;
  for (float v : a.toFloats()) m = std::max(m, static_cast<double>(std::abs(v)));
  return m;
}

// Stricter than comparing values: 0 and −0 count as different, while NaNs with the same bits count
// as equal.
bool sameBits(const MultiArray& a, const MultiArray& b) {
  const auto x = a.toFloats(), y = b.toFloats();
  return x.size() == y.size() && std::memcmp(x.data(), y.data(), x.size() * sizeof(float)) == 0;
}

// Reads only the descriptions and runs no model. The listed shape has a batch of 1, and the first
// shape range states the batches that are accepted, 1 to 32.
TEST_F(DiarizerNetworks, TheTinySetKeepsEveryInputAndOutputSize) {
  struct Case {
    const char* model;
    const char* feature;
    bool input;
    std::vector<int> shape;
  };
  const Case cases[] = {
      {"Segmentation.mlmodelc", "audio", true, {1, 1, kWindow}},
      {"Segmentation.mlmodelc", "segments", false, {1, 589, 7}},
      {"FBank.mlmodelc", "audio", true, {1, 1, kWindow}},
      {"FBank.mlmodelc", "fbank_features", false, {1, 998, 80}},
      {"Embedding.mlmodelc", "fbank_features", true, {1, 998, 80}},
      {"Embedding.mlmodelc", "weights", true, {1, 589}},
      {"Embedding.mlmodelc", "embedding", false, {1, 256}},
      {"PldaRho.mlmodelc", "embeddings", true, {1, 256}},
      {"PldaRho.mlmodelc", "rho", false, {1, 128}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.model) + " " + c.feature);
    const auto d = ModelDescription::readFolder(folder_ / c.model);
    const FeatureDescription* f = c.input ? d.input(c.feature) : d.output(c.feature);
    // Both assertions guard what follows them: the pointer is dereferenced next, and the first
    // range is indexed after the emptiness check.
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->shape, c.shape);
    ASSERT_FALSE(f->shapeRanges.empty());
    EXPECT_EQ(f->shapeRanges[0], (SizeRange{1, 32}));
  }
}

TEST_F(DiarizerNetworks, SegmentationGivesLogProbabilitiesPerFrameAndWindow) {
  const auto m = load("Segmentation.mlmodelc");
  const MultiArray a = audio(2);
  const MultiArray s = output(*m, {{"audio", a}}, "segments");
  ASSERT_EQ(s.shape(), (std::vector<int>{2, 589, 7}));
  // Rows count through the whole batch: 0 and 588 are the first and last frames of window 0, and
  // 889 is frame 300 of window 1.
  for (int row : {0, 588, 589 + 300}) {
    double sum = 0;
    // The outputs are logarithms, so their exponentials over the seven classes must add up to 1.
    for (int c = 0; c < 7; ++c) sum += std::exp(s.value(static_cast<std::int64_t>(row) * 7 + c));
    EXPECT_NEAR(sum, 1.0, 1e-4) << row;
  }
  // Each window alone gives the same bits as inside the batch.
  for (int b = 0; b < 2; ++b) {
    MultiArray one({1, 1, kWindow}, DataType::float32);
    // A flat copy is enough because audio() lays its windows end to end, window b starting at b ·
    // 160000.
    std::memcpy(one.data<float>(), a.data<float>() + static_cast<std::size_t>(b) * kWindow, sizeof(float) * kWindow);
    const MultiArray alone = output(*m, {{"audio", one}}, "segments");
    const auto all = s.toFloats(), mine = alone.toFloats();
    EXPECT_EQ(std::memcmp(all.data() + static_cast<std::size_t>(b) * 589 * 7, mine.data(), mine.size() * sizeof(float)),
              0)
        << b;
  }
}

// The fast kernels block and reorder the sums of every product; where the processor has bf16 products the
// embedding's convolutions round their operands to bf16. The bounds, relative to the output's range, and
// their derivation: tests/platform/ml/ReferenceBounds.h. The segmentation's deepest path: five convolution
// and norm stages, then four LSTM layers whose recurrence runs each product once a frame (589 frames) with
// at most 256 + 128 terms (the layer below in both directions, and its own state); the embedding's: 36 convolutions of
// at most 3 x 3 x 256 terms. A wrong index moves an output by its whole range.
constexpr int kSegmentationProducts = 5 + 4 * 589, kSegmentationTerms = 256 + 128;
constexpr int kEmbeddingConvolutions = 36, kEmbeddingTerms = 3 * 3 * 256;

TEST_F(DiarizerNetworks, FastAndReferenceKernelsAgree) {
  const MultiArray a = audio(2, 3.0f);
  {
    const MultiArray fast = output(*load("Segmentation.mlmodelc"), {{"audio", a}}, "segments");
    const MultiArray ref = output(*load("Segmentation.mlmodelc", true), {{"audio", a}}, "segments");
    // That is 2361 products of at most 384 terms, with no stage counted as rounded to bf16. The
    // floor of 1.0 keeps the bound from shrinking towards zero when the outputs are small.
    const double bound = testsupport::bounds::fastAgainstPlain(kSegmentationProducts, kSegmentationTerms, 0) *
                         std::max(1.0, maxAbs(ref));
    std::cout << "  segmentation: bound " << bound << ", worst " << maxAbsDiff(fast, ref) << "\n";
    EXPECT_LT(maxAbsDiff(fast, ref), bound);
  }
  // One set of features feeds both embedding models, so a difference below comes from the
  // embedding alone and not from the filter bank.
  const MultiArray fbank = output(*load("FBank.mlmodelc"), {{"audio", a}}, "fbank_features");
  MultiArray weights({2, 589}, DataType::float32);
  // Blocks of 50 alternate between 0 and 1 across both rows. Row 1 starts at i = 589, inside a
  // block of ones, so its first 11 weights are 1 and the two masks differ.
  for (int i = 0; i < 2 * 589; ++i) weights.setValue(i, (i / 50) % 2);
  const MultiArray fast =
      output(*load("Embedding.mlmodelc"), {{"fbank_features", fbank}, {"weights", weights}}, "embedding");
  const MultiArray ref =
      output(*load("Embedding.mlmodelc", true), {{"fbank_features", fbank}, {"weights", weights}}, "embedding");
  // The bf16 rounding is allowed for only where the packed products are available; elsewhere the
  // third count is 0 and the bound is tighter.
  const double tolerance = testsupport::bounds::fastAgainstPlain(
      kEmbeddingConvolutions, kEmbeddingTerms, kernels::packedProductsAvailable() ? kEmbeddingConvolutions : 0);
  std::cout << "  embedding: bound " << tolerance * std::max(1.0, maxAbs(ref)) << ", worst " << maxAbsDiff(fast, ref)
            << "\n";
  EXPECT_LT(maxAbsDiff(fast, ref), tolerance * std::max(1.0, maxAbs(ref)));
}

TEST_F(DiarizerNetworks, ARepeatedInputGivesIdenticalBits) {
  const MultiArray a = audio(1, 5.0f);
  for (const char* name : {"Segmentation.mlmodelc", "FBank.mlmodelc"}) {
    SCOPED_TRACE(name);
    const char* out = std::string(name) == "FBank.mlmodelc" ? "fbank_features" : "segments";
    // Each call to load() makes its own model, so the equality also covers loading and not just a
    // repeated prediction.
    EXPECT_TRUE(sameBits(output(*load(name), {{"audio", a}}, out), output(*load(name), {{"audio", a}}, out)));
  }
  const MultiArray fbank = output(*load("FBank.mlmodelc"), {{"audio", a}}, "fbank_features");
  MultiArray weights({1, 589}, DataType::float32);
  weights.fill(1.0);
  // Two models, so neither answer comes from the other's kept trunk.
  EXPECT_TRUE(
      sameBits(output(*load("Embedding.mlmodelc"), {{"fbank_features", fbank}, {"weights", weights}}, "embedding"),
               output(*load("Embedding.mlmodelc"), {{"fbank_features", fbank}, {"weights", weights}}, "embedding")));
}

// Finds the expected bin from the mel formula and requires the features to peak there, which ties
// the bin order and spacing to real frequencies.
TEST_F(DiarizerNetworks, AOneKilohertzToneLandsInItsMelBin) {
  MultiArray a({1, 1, kWindow}, DataType::float32);
  // The tone fills the first half of the window only: the mean normalisation then leaves the tone's bin
  // highest in the frames that hold it.
  for (int i = 0; i < kWindow / 2; ++i) a.setValue(i, 0.5 * std::sin(2 * std::numbers::pi * 1000.0 * i / 16000));
  const MultiArray f = output(*load("FBank.mlmodelc"), {{"audio", a}}, "fbank_features");
  auto mel = [](double hz) { return 1127.0 * std::log(1.0 + hz / 700.0); };
  // Eighty overlapping bins need 82 edge points, hence 81 steps between 20 Hz and 8000 Hz. The
  // step is about 34.7 mel, and bin b is centred b + 1 steps above mel(20).
  const double delta = (mel(8000) - mel(20)) / 81;
  // 1000 Hz is about 1000 mel, some 27.9 steps above mel(20). The nearest centre is step 28, which
  // is bin 27.
  int expected = 0;
  for (int b = 1; b < 80; ++b)
    if (std::abs(mel(20) + (b + 1) * delta - mel(1000)) < std::abs(mel(20) + (expected + 1) * delta - mel(1000)))
      expected = b;
  // 998 frames over 160000 samples are about 160 samples apart, so frame 450 starts near sample
  // 72000, still inside the tone that ends at 80000.
  for (int frame : {10, 200, 450}) {
    int best = 0;
    for (int b = 1; b < 80; ++b)
      if (f.value(frame * 80 + b) > f.value(frame * 80 + best)) best = b;
    EXPECT_EQ(best, expected) << frame;
  }
}

TEST_F(DiarizerNetworks, InputsAreReadThroughTheirStrides) {
  // Every other element of a larger buffer, and rows padded past their length.
  const MultiArray dense = audio(1, 7.0f);
  // The odd positions keep −9, far outside the audio's range, so a read that ignored the stride
  // would change the features.
  auto storage = std::make_shared<std::vector<float>>(2 * kWindow, -9.0f);
  for (int i = 0; i < kWindow; ++i) (*storage)[static_cast<std::size_t>(2 * i)] = dense.data<float>()[i];
  // Strides count elements, not bytes. The first two dimensions have size 1, so only the last
  // stride, 2, decides which samples are read.
  const MultiArray sparse =
      MultiArray::wrap(storage->data(), {1, 1, kWindow}, {2 * kWindow, 2 * kWindow, 2}, DataType::float32, storage);
  const auto fbank = load("FBank.mlmodelc");
  EXPECT_TRUE(sameBits(output(*fbank, {{"audio", dense}}, "fbank_features"),
                       output(*fbank, {{"audio", sparse}}, "fbank_features")));
  const auto plda = load("PldaRho.mlmodelc");
  MultiArray rows({2, 256}, DataType::float32);
  // Rows start 272 apart, leaving 16 padding values of 1e6 after each 256. Element 256, the first
  // of row 1, therefore sits at 272; reading the rows as contiguous would pull in the padding.
  auto padded = std::make_shared<std::vector<float>>(2 * 272, 1e6f);
  for (int i = 0; i < 2 * 256; ++i) {
    rows.setValue(i, std::sin(i * 0.1));
    (*padded)[static_cast<std::size_t>((i / 256) * 272 + i % 256)] = static_cast<float>(rows.value(i));
  }
  EXPECT_TRUE(sameBits(
      output(*plda, {{"embeddings", rows}}, "rho"),
      output(*plda, {{"embeddings", MultiArray::wrap(padded->data(), {2, 256}, {272, 1}, DataType::float32, padded)}},
             "rho")));
}

// The embedding model keeps its trunk result for the last features and reuses it for another mask.
// The reuse must not change a bit of the answer, and must not happen once the features differ.
TEST_F(DiarizerNetworks, AFurtherMaskOnTheSameFeaturesGivesWhatAFreshModelGives) {
  const MultiArray fbank = output(*load("FBank.mlmodelc"), {{"audio", audio(1, 9.0f)}}, "fbank_features");
  MultiArray first({1, 589}, DataType::float32), second({1, 589}, DataType::float32), none({1, 589}, DataType::float32);
  // The masks do not overlap: the first covers frames 0 to 299, the second 300 to 588.
  for (int i = 0; i < 589; ++i) {
    first.setValue(i, i < 300 ? 1 : 0);
    second.setValue(i, i >= 300 ? 1 : 0);
  }
  const auto m = load("Embedding.mlmodelc");
  const MultiArray e1 = output(*m, {{"fbank_features", fbank}, {"weights", first}}, "embedding");
  const MultiArray e2 = output(*m, {{"fbank_features", fbank}, {"weights", second}}, "embedding");
  // Shows that the mask reaches the output. Without this, a model that returned its earlier answer
  // would be caught only by the comparison below.
  EXPECT_GT(maxAbsDiff(e1, e2), 1e-6);
  EXPECT_TRUE(
      sameBits(e2, output(*load("Embedding.mlmodelc"), {{"fbank_features", fbank}, {"weights", second}}, "embedding")));
  // Features changed in place are new features, not the kept ones.
  MultiArray changed = fbank.copy();
  // One element, bin 5 of frame 0, is enough to make the features new. The edit is made on a copy
  // because the original features are used again below.
  changed.setValue(5, changed.value(5) + 1.0);
  EXPECT_TRUE(
      sameBits(output(*m, {{"fbank_features", changed}, {"weights", first}}, "embedding"),
               output(*load("Embedding.mlmodelc"), {{"fbank_features", changed}, {"weights", first}}, "embedding")));
  for (float v : output(*m, {{"fbank_features", fbank}, {"weights", none}}, "embedding").toFloats())
    EXPECT_TRUE(std::isfinite(v));
}

// Recomputes the projection from the tensors in the weights file: subtract mean1, normalise,
// project with lda, subtract mean2, normalise, subtract mu, multiply by tr. Normalising is not
// linear, so these steps cannot change places.
TEST_F(DiarizerNetworks, PldaIsItsFormula) {
  const auto file = Safetensors::open(folder_ / "PldaRho.mlmodelc" / "model.safetensors");
  // Copies a tensor into doubles, so the expected values carry much less rounding than the float
  // model. The bytes are read as float32, and the name must exist in the file.
  auto tensor = [&](const char* name) {
    const TensorView* t = file->find(name);
    const float* p = reinterpret_cast<const float*>(t->data);
    return std::vector<double>(p, p + t->elementCount());
  };
  const auto mean1 = tensor("mean1"), mean2 = tensor("mean2"), lda = tensor("lda"), mu = tensor("mu"),
             tr = tensor("tr");
  MultiArray x({3, 256}, DataType::float32);
  // The factor runs through 1, 2 and 3 so that neighbouring elements differ in size as well as in
  // phase.
  for (int i = 0; i < 3 * 256; ++i) x.setValue(i, std::cos(i * 0.37) * (1 + i % 3));
  const MultiArray rho = output(*load("PldaRho.mlmodelc"), {{"embeddings", x}}, "rho");
  ASSERT_EQ(rho.shape(), (std::vector<int>{3, 128}));
  // Scales a vector to length √size, not to length 1: 16 for the 256 inputs and about 11.3 for the
  // 128 projected values. A zero vector would divide by zero.
  auto normalise = [](std::vector<double>& v) {
    double n = 0;
    for (double e : v) n += e * e;
    for (double& e : v) e *= std::sqrt(static_cast<double>(v.size())) / std::sqrt(n);
  };
  for (int b = 0; b < 3; ++b) {
    std::vector<double> a(256), c(128, 0.0);
    for (int i = 0; i < 256; ++i)
      a[static_cast<std::size_t>(i)] = x.value(b * 256 + i) - mean1[static_cast<std::size_t>(i)];
    normalise(a);
    for (int j = 0; j < 128; ++j) {
      // lda is stored with the input index first, 256 rows of 128, so the sum runs down a column.
      // tr below is stored with the output index first and is summed along a row.
      for (int i = 0; i < 256; ++i)
        c[static_cast<std::size_t>(j)] += lda[static_cast<std::size_t>(i * 128 + j)] * a[static_cast<std::size_t>(i)];
      c[static_cast<std::size_t>(j)] -= mean2[static_cast<std::size_t>(j)];
    }
    normalise(c);
    for (int o = 0; o < 128; ++o) {
      double v = 0;
      for (int j = 0; j < 128; ++j)
        v += tr[static_cast<std::size_t>(o * 128 + j)] *
             (c[static_cast<std::size_t>(j)] - mu[static_cast<std::size_t>(j)]);
      EXPECT_NEAR(rho.value(b * 128 + o), v, 1e-5) << b << " " << o;
    }
  }
}

// Only the shapes matter here, so the arrays are passed without being filled. Each case breaks one
// rule: batch below 1, batch above 32, unequal batches, or a wrong frame count.
TEST_F(DiarizerNetworks, BadBatchesAreRefusedWithAClearError) {
  const auto m = load("Embedding.mlmodelc");
  struct Case {
    const char* name;
    std::vector<int> features, weights;
    const char* expected;
  };
  const Case cases[] = {
      {"empty batch", {0, 998, 80}, {0, 589}, "has shape [0, 998, 80], expected [1\u202632, 998, 80]"},
      {"batch of 33", {33, 998, 80}, {33, 589}, "has shape [33, 998, 80]"},
      {"batches differ", {2, 998, 80}, {1, 589}, "'weights' has a batch of 1, 'fbank_features' one of 2"},
      {"frames differ", {1, 998, 80}, {1, 588}, "input feature 'weights' has shape [1, 588]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      (void)output(*m,
                   {{"fbank_features", MultiArray(c.features, DataType::float32)},
                    {"weights", MultiArray(c.weights, DataType::float32)}},
                   "embedding");
      // Reached only if the prediction threw nothing. An exception of another type is not caught
      // here and fails the test as well.
      ADD_FAILURE() << "predicted";
    } catch (const ModelError& e) {
      EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
    }
  }
}

// Uses its own directory instead of the fixture's, because it overwrites the description and the
// weights file.
TEST(DiarizerModelFiles, CorruptDescriptionsAndWeightsGiveModelErrors) {
  testing::TempDir dir;
  const auto folder = testsupport::writeTinyDiarizerSet(dir.path());
  const auto plda = folder / "PldaRho.mlmodelc";
  // The intact description and weights are read before any case changes them. Every case starts
  // again from these, so no damage carries over to the next one.
  const ModelDescription original = ModelDescription::readFolder(plda);
  const std::string weights = testing::readFile(plda / "model.safetensors");
  // Changes the parameters and the output's shape together, so the description still agrees with
  // itself. The mismatch then shows up at the tensors, which remain 128 long.
  auto withLda = [](ModelDescription& d, int lda) {
    d.parametersJson = PldaParameters{256, lda, 32}.toJson();
    d.outputs[0].shape = {1, lda};
    d.outputs[0].shapeRanges[1] = {lda, lda};
  };
  struct Case {
    const char* name;
    std::function<void(ModelDescription&)> change;
    bool truncateWeights;
    const char* expected;
  };
  const Case cases[] = {
      {"truncated weights", [](ModelDescription&) {}, true, "model.safetensors"},
      {"wrong input size",
       [](ModelDescription& d) {
         // The shape and its range change together, so the case tests a size the parameters do not
         // allow and not a description that contradicts itself.
         d.inputs[0].shape = {1, 255};
         d.inputs[0].shapeRanges[1] = {255, 255};
       },
       false, "input 'embeddings' allows shape [1, 255]"},
      {"batch range past 32",
       [](ModelDescription& d) {
         // One past the max_batch of 32. The expected message quotes the upper end of the range,
         // 33, as the shape that must not be allowed.
         d.inputs[0].shapeRanges[0] = {1, 33};
       },
       false, "allows shape [33, 256]"},
      {"bad parameter",
       [](ModelDescription& d) { d.parametersJson = R"({"embedding_dim": 256, "lda_dim": 0, "max_batch": 32})"; },
       false, "parameter 'lda_dim' is 0"},
      {"tensor of another shape", [&](ModelDescription& d) { withLda(d, 64); }, false,
       "tensor 'mean2' has shape [128], expected [64]"},
      {"no weights", [](ModelDescription& d) { d.weights.reset(); }, false, "names no weights file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ModelDescription d = original;
    c.change(d);
    testing::writeFile(plda / "coremldata.bin", d.serialize(plda));
    // Half of the bytes are written in the truncated case. The other cases write the full file
    // back, which also repairs what the first case left.
    testing::writeFile(plda / "model.safetensors", c.truncateWeights ? weights.substr(0, weights.size() / 2) : weights);
    try {
      (void)loadModel(plda);
      ADD_FAILURE() << "loaded";
    } catch (const ModelError& e) {
      EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
    }
  }
}

TEST(DiarizerGenerator, TheSameSeedGivesTheSameBytes) {
  testing::TempDir a, b, c;
  const auto fa = testsupport::writeTinyDiarizerSet(a.path(), 7);
  const auto fb = testsupport::writeTinyDiarizerSet(b.path(), 7);
  const auto fc = testsupport::writeTinyDiarizerSet(c.path(), 8);
  // The count keeps the test from passing on an empty folder, where the loop would compare
  // nothing.
  std::size_t files = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(fa)) {
    if (!e.is_regular_file()) continue;
    ++files;
    // The path relative to the first folder finds the same file in the second.
    const auto rel = std::filesystem::relative(e.path(), fa);
    SCOPED_TRACE(rel);
    EXPECT_EQ(testing::readFile(e.path()), testing::readFile(fb / rel));
  }
  EXPECT_EQ(files, 9u);  // four descriptions, three weight files, the psi file and the revision marker
  // A different seed must change the weights; otherwise a generator that ignored its seed would
  // pass the comparison above.
  EXPECT_NE(testing::readFile(fa / "Embedding.mlmodelc" / "model.safetensors"),
            testing::readFile(fc / "Embedding.mlmodelc" / "model.safetensors"));
}

// A shift of the classifier's biases moves every frame's class scores by exactly the shift before the
// log-softmax, so the score differences between classes move by the differences of the shift.
TEST(DiarizerGenerator, AClassifierBiasShiftMovesTheClassScoresByIt) {
  testing::TempDir plain, shifted;
  auto preset = diarizerPreset("tiny");
  generateDiarizerModels(preset, 3, plain.path());
  // One entry for each of the seven classes. Class 0 is the reference and has shift 0, so the
  // expected change for class c is simply shift[c]: class 4 rises by 2 against class 0 and class 6
  // falls by 3.
  const std::vector<float> shift{0.0f, 0.5f, -1.0f, 0.0f, 2.0f, 0.0f, -3.0f};
  preset.classifierBiasShift = shift;
  // The seed is the same as for the plain set, so the bias shift is the only setting that differs
  // between the two.
  generateDiarizerModels(preset, 3, shifted.path());
  const MultiArray a = audio(1, 2.0f);
  const MultiArray before = output(*loadModel(plain.path() / "Segmentation.mlmodelc", {}), {{"audio", a}}, "segments");
  const MultiArray after = output(*loadModel(shifted.path() / "Segmentation.mlmodelc", {}), {{"audio", a}}, "segments");
  for (int frame : {0, 300, 588})
    for (int c = 1; c < 7; ++c) {
      // Taking differences to class 0 cancels the term that log-softmax subtracts from all classes
      // of a frame, a term that itself changes with the shift.
      const auto at = [&](const MultiArray& s, int k) { return s.value(static_cast<std::int64_t>(frame) * 7 + k); };
      EXPECT_NEAR(at(after, c) - at(after, 0), at(before, c) - at(before, 0) + shift[static_cast<std::size_t>(c)], 1e-4)
          << frame << " " << c;
    }

  // Two entries cannot match seven classes, and the generator must refuse them with an exception.
  preset.classifierBiasShift = {1.0f, 2.0f};
  testing::TempDir bad;
  EXPECT_THROW(generateDiarizerModels(preset, 3, bad.path()), std::invalid_argument);
}

}  // namespace
}  // namespace quindle::platform::ml::diarizer
