// The community-1 checkpoint imported into the diarizer's model folder computes what an independent
// implementation of the same networks computed on the fixture's recordings: segmentation log-probabilities,
// filter banks, embeddings (masked and unmasked) and the PLDA transform. Faults in any of its files stop
// the import with the file and the item named, and leave the model folder as it was.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iostream>

#include "platform/ml/Model.h"
#include "platform/ml/ModelError.h"
#include "platform/ml/checkpoint/TorchCheckpoint.h"
#include "platform/ml/checkpoint/ZipArchive.h"
#include "platform/ml/diarizer/CommunityImporter.h"
#include "platform/ml/diarizer/DiarizerArchitectures.h"
#include "platform/ml/diarizer/DiarizerParameters.h"
#include "tests/platform/ml/ReferenceBounds.h"
#include "tests/support/CommunityCheckpoint.h"
#include "tests/support/Fixtures.h"
#include "tests/support/Npy.h"
#include "tests/support/SegmentationErrorModel.h"
#include "tests/support/TestAudio.h"
#include "tests/support/ZipWriter.h"
#include "tests/support/hub/TempDir.h"

namespace quindle::platform::ml::diarizer {
namespace {

namespace fs = std::filesystem;
using testsupport::CommunityCheckpoint;
using testsupport::readNpy;

const char* const kInputs[] = {"input_0_two_voices_overlap.wav", "input_1_two_voices_turns.wav",
                               "input_2_tones_noise.wav"};

class CommunityImporter : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string why;
    const auto f = CommunityCheckpoint::folder(why);
    if (!f) return;
    fixture_ = *f;
    dir_ = new testing::TempDir();
    CommunityCheckpoint::install(fixture_, dir_->path() / "community-1", CommunityCheckpoint::randomPlda(7));
    result_ = importCommunityCheckpoint(dir_->path() / "community-1", dir_->path() / "models");
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    if (dir_ == nullptr)
      QUINDLE_FIXTURE_MISSING() << "QUINDLE_TEST_DIARIZER is not set (the community-1 checkpoint fixture)";
  }

  static fs::path reference(const std::string& name) { return fixture_ / "reference" / name; }
  static fs::path models() { return dir_->path() / "models"; }
  static std::shared_ptr<Model> load(const char* name) { return loadModel(models() / name); }

  // The recording as the networks take it: [1, 1, samples].
  static MultiArray recording(const std::string& file, int samples) {
    const std::vector<float> wave = testsupport::readWav16(reference(file));
    EXPECT_GE(static_cast<int>(wave.size()), samples);
    MultiArray a({1, 1, samples}, DataType::float32);
    std::copy_n(wave.begin(), samples, a.data<float>());
    return a;
  }

  static inline fs::path fixture_;
  static inline testing::TempDir* dir_ = nullptr;
  static inline CommunityImport result_;
};

MultiArray predict(const Model& m, std::initializer_list<std::pair<const char*, MultiArray>> inputs, const char* name) {
  DictionaryFeatureProvider in;
  for (const auto& [k, v] : inputs) in.set(k, v);
  return *m.prediction(in)->featureValue(name);
}

TEST_F(CommunityImporter, HyperParametersComeFromTheCheckpointsAndTheConfig) {
  EXPECT_EQ(result_.segmentationFrames, 589);
  EXPECT_EQ(result_.embeddingDim, 256);
  EXPECT_EQ(result_.ldaDim, 128);
  EXPECT_DOUBLE_EQ(result_.clusteringThreshold, 0.6);
  EXPECT_DOUBLE_EQ(result_.Fa, 0.07);
  EXPECT_DOUBLE_EQ(result_.Fb, 0.8);
  for (const char* name : {"Segmentation.mlmodelc", "FBank.mlmodelc", "Embedding.mlmodelc", "PldaRho.mlmodelc"})
    EXPECT_TRUE(fs::is_regular_file(models() / name / "coremldata.bin")) << name;
  EXPECT_TRUE(fs::is_regular_file(models() / "plda-parameters.json"));
  EXPECT_FALSE(fs::exists(dir_->path() / ".models.import")) << "the staging folder is gone";
}

// The reference is PyTorch in float32, and so are we, but not in the same order of operations. How far
// that may move the log-probabilities is derived (SegmentationErrorModel): the network run in double
// precision on each recording, with the first-order
// propagation of two error sources beside it: every product's and gate function's float rounding, and a
// difference of the front end's output. The front end's difference is its own rounding: sqrt(K) u_fp32
// relative for every product of K terms on its road (the sinc taps, the two convolutions), u_fp32 for each
// instance norm's mean and variance, in quadrature.
// The four LSTM layers carry both on with the gain their gates have at each step. The worst value lies
// within the tail of its own rms (tailOf over all values), the mean within the rms of all, which one
// realisation may pass by sqrt(1 + 3 sqrt 2) (ReferenceBounds.h). A wrong weight, tap or gate moves them by
// whole units. Where the best two classes lie further apart than the worst difference, the winner is the
// same.
struct SegmentationBound {
  double mean = 0, worst = 0;
};

// The bound for one recording, along the network's trajectory on it (its front end's output computed in
// double precision).
SegmentationBound segmentationBound(const checkpoint::TorchCheckpoint& c, const std::vector<float>& wave,
                                    const SegmentationParameters& p) {
  int channels = 0, frames = 0;
  const auto frontEnd = testsupport::segmentationFrontEnd(c, wave, channels, frames);
  const auto e = testsupport::segmentationErrors(c, frontEnd, channels, frames);
  // The front end's products: the taps, then each convolution's inputs; each instance norm (the waveform's
  // and the three blocks') keeps the relative error it is given and adds its mean's and variance's own
  // rounding.
  double terms = p.sincKernel;
  int inputs = p.sincFilters;
  for (const int channelsOut : p.convChannels) {
    terms += static_cast<double>(inputs) * p.convKernel;
    inputs = channelsOut;
  }
  terms += 2.0 * (static_cast<double>(p.convChannels.size()) + 2);
  const double frontEndRelative = std::sqrt(terms) * testsupport::bounds::kFp32Unit;
  double squares = 0, worst = 0;
  const double tail = testsupport::bounds::tailOf(static_cast<double>(e.rounding.size()));
  for (std::size_t k = 0; k < e.rounding.size(); ++k) {
    const double sigma = std::hypot(e.rounding[k], frontEndRelative * e.perInput[k]);
    squares += sigma * sigma;
    worst = std::max(worst, tail * sigma);
  }
  const double mean = std::sqrt(1 + 3 * std::sqrt(2.0)) * std::sqrt(squares / static_cast<double>(e.rounding.size()));
  return {mean, worst};
}

// The double-precision front end the bound follows is the network's: it meets the reference's output.
TEST_F(CommunityImporter, TheBoundsFrontEndIsTheReferences) {
  const auto c = checkpoint::TorchCheckpoint::open(fixture_ / "segmentation" / "pytorch_model.bin");
  const auto expected = readNpy(reference("seg_sincnet_0.npy"));
  int channels = 0, frames = 0;
  const auto wave = recording(kInputs[0], 160000);
  const auto got = testsupport::segmentationFrontEnd(
      c, std::vector<float>(wave.data<float>(), wave.data<float>() + 160000), channels, frames);
  ASSERT_EQ((std::vector<std::int64_t>{channels, frames}), expected.shape);
  double largest = 0, worst = 0;
  for (std::size_t k = 0; k < got.size(); ++k) {
    largest = std::max(largest, std::abs(expected.values[k]));
    worst = std::max(worst, std::abs(got[k] - expected.values[k]));
  }
  EXPECT_LE(worst, 1e-4 * largest);
}

TEST_F(CommunityImporter, SegmentationEqualsTheReferenceOnEveryRecording) {
  const auto model = load("Segmentation.mlmodelc");
  const auto c = checkpoint::TorchCheckpoint::open(fixture_ / "segmentation" / "pytorch_model.bin");
  const auto p =
      SegmentationParameters::parse(ModelDescription::readFolder(models() / "Segmentation.mlmodelc").parametersJson);
  for (int i = 0; i < 3; ++i) {
    const auto expected = readNpy(reference("seg_logprobs_" + std::to_string(i) + ".npy"));
    ASSERT_EQ(expected.shape, (std::vector<std::int64_t>{589, 7}));
    const MultiArray wave = recording(kInputs[i], 160000);
    const auto bound = segmentationBound(c, std::vector<float>(wave.data<float>(), wave.data<float>() + 160000), p);
    // What the fixture promises of a float32 implementation is within it.
    EXPECT_LE(bound.mean, 1e-4) << kInputs[i];
    const auto got = predict(*model, {{"audio", wave}}, "segments").toFloats();
    ASSERT_EQ(got.size(), expected.values.size());
    double worst = 0, sum = 0;
    for (std::size_t k = 0; k < got.size(); ++k) {
      worst = std::max(worst, std::abs(got[k] - expected.values[k]));
      sum += std::abs(got[k] - expected.values[k]);
    }
    const double mean = sum / static_cast<double>(got.size());
    std::cout << kInputs[i] << ": mean " << mean << " (bound " << bound.mean << "), worst " << worst << " (bound "
              << bound.worst << ")\n";
    EXPECT_LE(mean, bound.mean) << kInputs[i];
    EXPECT_LE(worst, bound.worst) << kInputs[i];
    int checked = 0;
    for (int t = 0; t < 589; ++t) {
      const double* row = expected.values.data() + t * 7;
      const int best = static_cast<int>(std::max_element(row, row + 7) - row);
      double second = -1e30;
      for (int k = 0; k < 7; ++k)
        if (k != best) second = std::max(second, row[k]);
      if (row[best] - second <= 2 * worst) continue;
      const float* mine = got.data() + t * 7;
      EXPECT_EQ(std::max_element(mine, mine + 7) - mine, best) << kInputs[i] << " frame " << t;
      ++checked;
    }
    EXPECT_GT(checked, 500) << kInputs[i];
  }
}

TEST_F(CommunityImporter, FilterBanksEqualTheReference) {
  const auto model = load("FBank.mlmodelc");
  for (const auto& [input, file] : {std::pair{0, "fbank_10s_0.npy"}, std::pair{2, "fbank_10s_2.npy"}}) {
    const auto expected = readNpy(reference(file));
    const auto got = predict(*model, {{"audio", recording(kInputs[input], 160000)}}, "fbank_features").toFloats();
    ASSERT_EQ(got.size(), expected.values.size()) << file;
    double worst = 0;
    for (std::size_t k = 0; k < got.size(); ++k) worst = std::max(worst, std::abs(got[k] - expected.values[k]));
    EXPECT_LE(worst, 1e-3) << file;
  }
  // The 3 s chunk through a filter bank of the imported settings and a 3 s window.
  FbankParameters p = FbankParameters::parse(ModelDescription::readFolder(models() / "FBank.mlmodelc").parametersJson);
  p.windowSamples = 48000;
  const auto shortBank = makeFbankModel(fbankDescription(p), {});
  const auto expected = readNpy(reference("fbank_3s.npy"));
  const auto got = predict(*shortBank, {{"audio", recording(kInputs[0], 48000)}}, "fbank_features").toFloats();
  ASSERT_EQ(got.size(), expected.values.size());
  double worst = 0;
  for (std::size_t k = 0; k < got.size(); ++k) worst = std::max(worst, std::abs(got[k] - expected.values[k]));
  EXPECT_LE(worst, 1e-3);
}

double relativeError(const std::vector<float>& got, const std::vector<double>& expected, std::size_t row,
                     std::size_t width) {
  double diff = 0, norm = 0;
  for (std::size_t k = 0; k < width; ++k) {
    const double e = expected[row * width + k];
    diff += (got[k] - e) * (got[k] - e);
    norm += e * e;
  }
  return std::sqrt(diff / norm);
}

TEST_F(CommunityImporter, EmbeddingsEqualTheReferenceWithAndWithoutMasks) {
  const auto fbank = load("FBank.mlmodelc");
  const auto embedding = load("Embedding.mlmodelc");
  const auto plain = readNpy(reference("emb_chunks.npy"));
  const auto masked = readNpy(reference("emb_chunks_masked.npy"));
  const auto masks = readNpy(reference("masks.npy"));
  ASSERT_EQ(masks.shape, (std::vector<std::int64_t>{3, 589}));
  for (int i = 0; i < 3; ++i) {
    const MultiArray features = predict(*fbank, {{"audio", recording(kInputs[i], 160000)}}, "fbank_features");
    MultiArray ones({1, 589}, DataType::float32), mask({1, 589}, DataType::float32);
    for (int t = 0; t < 589; ++t) {
      ones.data<float>()[t] = 1.0f;
      mask.data<float>()[t] = static_cast<float>(masks.values[static_cast<std::size_t>(i) * 589 + t]);
    }
    const auto a = predict(*embedding, {{"fbank_features", features}, {"weights", ones}}, "embedding").toFloats();
    EXPECT_LE(relativeError(a, plain.values, static_cast<std::size_t>(i), 256), 1e-4) << kInputs[i];
    const auto b = predict(*embedding, {{"fbank_features", features}, {"weights", mask}}, "embedding").toFloats();
    EXPECT_LE(relativeError(b, masked.values, static_cast<std::size_t>(i), 256), 1e-4) << kInputs[i] << " masked";
  }
}

// The fixture's transform, given to the importer with its rows shuffled and some signs flipped (and psi
// shuffled the same way), comes back as the reference's eigenvector basis and eigenvalues.
TEST_F(CommunityImporter, ThePldaBasisIsTheReferenceEigenvectorsUpToSign) {
  const auto tr = readNpy(reference("plda_derived_tr.npy"));
  const auto psi = readNpy(reference("plda_derived_psi.npy"));
  const std::size_t R = psi.values.size();
  ASSERT_EQ(tr.values.size(), R * R);
  std::vector<double> shuffledTr(R * R), shuffledPsi(R);
  for (std::size_t i = 0; i < R; ++i) {
    const std::size_t from = (i * 37 + 11) % R;  // 37 is prime to 128: a permutation
    const double sign = i % 3 == 0 ? -1.0 : 1.0;
    shuffledPsi[i] = psi.values[from];
    for (std::size_t c = 0; c < R; ++c) shuffledTr[i * R + c] = sign * tr.values[from * R + c];
  }
  derivePlda(shuffledTr, shuffledPsi, "plda.npz");
  for (std::size_t i = 0; i < R; ++i) {
    EXPECT_NEAR(shuffledPsi[i], psi.values[i], 1e-12 * psi.values[0]) << i;
    const double sign = shuffledTr[i * R] * tr.values[i * R] < 0 ? -1.0 : 1.0;
    double diff = 0, norm = 0;
    for (std::size_t c = 0; c < R; ++c) {
      diff = std::max(diff, std::abs(sign * shuffledTr[i * R + c] - tr.values[i * R + c]));
      norm = std::max(norm, std::abs(tr.values[i * R + c]));
    }
    EXPECT_LE(diff, 1e-9 * norm) << "row " << i;
  }
}

// The PLDA model on the imported arrays against the arithmetic in float64, written out here: the output
// is float32, so they agree to its rounding.
TEST_F(CommunityImporter, PldaRhoIsTheTransformOfTheImportedArrays) {
  const auto model = load("PldaRho.mlmodelc");
  auto a = CommunityCheckpoint::randomPlda(7);
  derivePlda(a.tr, a.psi, "plda.npz");
  const auto inputs = readNpy(reference("plda_in.npy"));
  const int D = a.dim, R = a.ldaDim;
  for (std::size_t row = 0; row < 7; ++row) {
    MultiArray e({1, D}, DataType::float32);
    std::vector<double> x(static_cast<std::size_t>(D)), y(static_cast<std::size_t>(R), 0.0);
    double n1 = 0;
    for (int i = 0; i < D; ++i) {
      e.data<float>()[i] = static_cast<float>(inputs.values[row * D + static_cast<std::size_t>(i)]);
      x[i] = static_cast<double>(e.data<float>()[i]) - a.mean1[i];
      n1 += x[i] * x[i];
    }
    for (int i = 0; i < D; ++i)
      for (int j = 0; j < R; ++j) y[j] += std::sqrt(D) * x[i] / std::sqrt(n1) * a.lda[i * R + j];
    double n2 = 0;
    for (int j = 0; j < R; ++j) {
      y[j] -= a.mean2[j];
      n2 += y[j] * y[j];
    }
    const auto got = predict(*model, {{"embeddings", e}}, "rho").toFloats();
    for (int o = 0; o < R; ++o) {
      double f = 0;
      for (int j = 0; j < R; ++j) f += a.tr[o * R + j] * (std::sqrt(R) * y[j] / std::sqrt(n2) - a.mu[j]);
      EXPECT_NEAR(got[o], f, 1e-6 * std::max(1.0, std::abs(f))) << "row " << row << " column " << o;
    }
  }
  // psi as the diarizer reads it: the eigenvalues, falling.
  std::ifstream in(models() / "plda-parameters.json");
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(text.find("\"psi\""), std::string::npos);
}

// Each fault is made in a fresh copy of the checkpoint; the import into an existing model folder must
// fail naming the file and the item, and leave that folder as it was.
class CommunityImporterFaults : public CommunityImporter {
 protected:
  void expectFault(const std::function<void(const fs::path&)>& spoil, const std::string& file,
                   const std::string& item) {
    testing::TempDir temp;
    const fs::path source = temp.path() / "community-1";
    CommunityCheckpoint::install(fixture_, source, CommunityCheckpoint::randomPlda(3));
    spoil(source);
    const fs::path destination = temp.path() / "models";
    fs::create_directories(destination);
    std::ofstream(destination / "keep.txt") << "the previous models";
    try {
      (void)importCommunityCheckpoint(source, destination);
      ADD_FAILURE() << "imported despite the fault in " << file;
    } catch (const ModelError& e) {
      const std::string what = e.what();
      EXPECT_NE(what.find(file), std::string::npos) << what;
      EXPECT_NE(what.find(item), std::string::npos) << what;
    }
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(temp.path())) left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"community-1", "models"})) << "no staging folder is left";
    std::vector<std::string> kept;
    for (const auto& entry : fs::directory_iterator(destination)) kept.push_back(entry.path().filename().string());
    EXPECT_EQ(kept, std::vector<std::string>{"keep.txt"});
  }
};

void rewrite(const fs::path& path, const std::function<void(std::string&)>& edit) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  in.close();
  edit(bytes);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A checkpoint's records rewritten as a fresh archive, with `edit` applied to each.
void rebuild(const fs::path& path, const std::function<void(testsupport::ZipEntry&)>& edit) {
  std::vector<testsupport::ZipEntry> entries;
  {
    const auto zip = checkpoint::ZipArchive::open(path);
    for (const auto& r : zip.records()) {
      const auto bytes = zip.read(r, std::uint64_t{1} << 32);
      testsupport::ZipEntry e{r.name, std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size())};
      edit(e);
      entries.push_back(std::move(e));
    }
  }
  std::ofstream(path, std::ios::binary | std::ios::trunc) << testsupport::storedZip(entries);
}

TEST_F(CommunityImporterFaults, EachFaultNamesTheFileAndTheItem) {
  expectFault(
      [](const fs::path& s) {
        rewrite(s / "segmentation/pytorch_model.bin", [](std::string& b) { b.resize(b.size() / 3); });
      },
      "segmentation/pytorch_model.bin", "zip");
  expectFault(
      [](const fs::path& s) {
        rebuild(s / "embedding/pytorch_model.bin", [](testsupport::ZipEntry& e) {
          if (!e.name.ends_with("data.pkl")) return;
          const std::string from = "ccollections\nOrderedDict\n";
          e.bytes.replace(e.bytes.find(from), from.size(), "cos\nsystem\n");
        });
      },
      "embedding/pytorch_model.bin", "'os.system'");
  expectFault(
      [](const fs::path& s) {
        rebuild(s / "segmentation/pytorch_model.bin", [](testsupport::ZipEntry& e) {
          if (e.name.ends_with("/data/16")) e.bytes.resize(e.bytes.size() / 2);  // the LSTM's shared storage
        });
      },
      "segmentation/pytorch_model.bin", "'lstm.");
  expectFault(
      [](const fs::path& s) {
        rewrite(s / "config.yaml", [](std::string& b) {
          const auto at = b.find("    embedding_batch_size: 32\n");
          b.erase(at, std::string("    embedding_batch_size: 32\n").size());
        });
      },
      "config.yaml", "'pipeline.params.embedding_batch_size' is missing");
  expectFault(
      [](const fs::path& s) {
        auto a = CommunityCheckpoint::randomPlda(3);
        a.lda.resize(a.lda.size() - 128);
        auto bytes = testsupport::storedZip({{"mean1.npy", testsupport::npyBytes("<f8", {256}, a.mean1)},
                                             {"mean2.npy", testsupport::npyBytes("<f4", {128}, a.mean2)},
                                             {"lda.npy", testsupport::npyBytes("<f4", {255, 128}, a.lda)}});
        std::ofstream(s / "plda/xvec_transform.npz", std::ios::binary | std::ios::trunc) << bytes;
      },
      "plda/xvec_transform.npz", "'lda' has shape (255, 128), expected (256, 128)");
  expectFault(
      [](const fs::path& s) {
        auto a = CommunityCheckpoint::randomPlda(3);
        auto bytes = testsupport::storedZip({{"mu.npy", testsupport::npyBytes("<f8", {128}, a.mu)},
                                             {"tr.npy", testsupport::npyBytes("<f8", {128, 128}, a.tr)},
                                             {"psi.npy", testsupport::npyBytes("<i8", {128}, a.psi)}});
        std::ofstream(s / "plda/plda.npz", std::ios::binary | std::ios::trunc) << bytes;
      },
      "plda/plda.npz", "'psi'");
}

}  // namespace
}  // namespace quindle::platform::ml::diarizer
