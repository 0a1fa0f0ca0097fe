// Our encoder and decoder against an independent fp32 implementation of the same trained checkpoint
// (the reference/ folder of the model named by QUINDLE_TEST_MODEL), on the road the process's cap allows
// (isa_caps.cmake runs it once per road). The bounds and their derivation: tests/platform/ml/ReferenceBounds.h.
// Each comparison prints its worst measured value beside its bound.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>

#include "platform/ml/FeatureProvider.h"
#include "platform/ml/Safetensors.h"
#include "platform/ml/ThreadPool.h"
#include "platform/ml/kernels/IsaCap.h"
#include "platform/ml/kernels/PackedLinear.h"
#include "platform/ml/kernels/x86/ProcessorFeatures.h"
#include "platform/ml/whisper/CheckpointImporter.h"
#include "tests/platform/ml/CappedRun.h"
#include "tests/platform/ml/ReferenceBounds.h"
#include "tests/platform/ml/whisper/ReferenceCases.h"
#include "tests/support/Fixtures.h"
#include "tests/support/LogitRows.h"
#include "tests/support/Npy.h"
#include "tests/support/WhisperCheckpoints.h"

namespace quindle::platform::ml::whisper {
namespace {

using testsupport::DecoderState;
using testsupport::largestMagnitude;
using testsupport::norm;
using testsupport::readNpy;
using testsupport::referenceCases;
using testsupport::referenceMel;
using testsupport::relativeError;
using testsupport::row;

constexpr int kEndOfText = 50257;
namespace fs = std::filesystem;
namespace bounds = testsupport::bounds;

// One network pair as a test loads it: the encoder and decoder of a checkpoint, on a pool of its own
// (null: the process's).
struct Networks {
  testsupport::TempFolder temp;
  std::shared_ptr<Model> encoder, decoder;
  int cacheWidth = 0;

  Networks(const fs::path& checkpoint, std::shared_ptr<ThreadPool> pool = nullptr) {
    importCheckpoint(checkpoint, temp.path());
    ModelConfiguration config;
    config.threadPool = std::move(pool);
    encoder = loadModel(temp.path() / "AudioEncoder.mlmodelc", config);
    decoder = loadModel(temp.path() / "TextDecoder.mlmodelc", config);
    cacheWidth = decoder->modelDescription().input("key_cache")->shape[1];
  }

  // Our encoder output for a reference case's mel.
  [[nodiscard]] MultiArray encode(const fs::path& c) const {
    DictionaryFeatureProvider features;
    features.set("melspectrogram_features", referenceMel(c));
    return *encoder->prediction(features)->featureValue("encoder_output_embeds");
  }
};

// Measured error over bound, worst first: each comparison passes below 1.
struct Worst {
  double encoder = 0, logitsRelative = 0, logit = 0, tokens = 0;
  double logitAbsolute = 0;  // the worst logit error itself, for the report
};

// The encoder output's relative error over its bound.
double encoderRatio(const MultiArray& ours, const fs::path& c, const bounds::WhisperMagnitudes& m) {
  const auto want = readNpy(c / "encoder_out.npy");  // [frames, d]
  const int frames = static_cast<int>(want.shape[0]), d = static_cast<int>(want.shape[1]);
  EXPECT_EQ(ours.shape(), (std::vector<int>{1, d, 1, frames}));
  std::vector<float> got(want.values.size()), expected(want.values.begin(), want.values.end());
  for (int f = 0; f < frames; ++f)
    for (int ch = 0; ch < d; ++ch)
      got[static_cast<std::size_t>(f) * d + ch] = static_cast<float>(ours.valueAtOffset(ours.offsetOf({0, ch, 0, f})));
  return relativeError(got, expected) / bounds::encoderRelative(m);
}

// Feeds the reference's prompt (its first three tokens) and compares the logits after each with the
// reference's; records the ratios in `w`.
void comparePromptLogits(const Networks& n, const fs::path& c, const MultiArray& encoder,
                         const bounds::WhisperMagnitudes& m, Worst& w) {
  const auto tokens = readNpy(c / "tokens.npy");
  const auto sot = readNpy(c / "logits_sot.npy");
  const auto prompt = readNpy(c / "logits_prompt.npy");
  ASSERT_GE(tokens.values.size(), 3u);
  DecoderState state(n.cacheWidth, 224);
  for (int t = 0; t < 3; ++t) {
    auto out = state.step(*n.decoder, static_cast<int>(tokens.values[static_cast<std::size_t>(t)]), t, encoder);
    const auto logits = out->featureValue("logits")->toFloats();
    std::vector<std::vector<float>> wants{row(prompt, static_cast<std::size_t>(t))};
    if (t == 0) wants.push_back(row(sot, 0));
    for (const auto& want : wants) {
      double worst = 0;
      for (std::size_t i = 0; i < want.size(); ++i)
        worst = std::max(worst, static_cast<double>(std::abs(logits[i] - want[i])));
      w.logitAbsolute = std::max(w.logitAbsolute, worst);
      w.logit = std::max(w.logit, worst / bounds::logitAbsolute(m, largestMagnitude(want)));
      w.logitsRelative =
          std::max(w.logitsRelative, relativeError(logits, want) / bounds::logitsRelative(m, norm(want)));
    }
  }
}

// Our greedy tokens for one reference case from its prompt on, up to end-of-text or the cache's 224
// positions, and where they first part from the reference's: the step, and our best logit's lead over the
// reference's token there as a share of the near-tie bound (below 1: a near tie, which may go either way).
struct Greedy {
  std::vector<int> tokens;
  int partsAt = -1;
  double leadOverNearTie = 0;
};

Greedy greedyTokens(const Networks& n, const fs::path& c, const MultiArray& encoder,
                    const bounds::WhisperMagnitudes& m) {
  const auto ref = readNpy(c / "tokens.npy");
  const std::vector<int> want(ref.values.begin(), ref.values.end());
  Greedy g;
  g.tokens.assign(want.begin(), want.begin() + 3);
  DecoderState state(n.cacheWidth, 224);
  std::vector<float> logits;  // the step's, in one buffer for every step
  for (int t = 0; t < 224; ++t) {
    auto out = state.step(*n.decoder, g.tokens[static_cast<std::size_t>(t)], t, encoder);
    if (t < 2) continue;  // still feeding the prompt
    testsupport::widenInto(*out->featureValue("logits"), logits);
    const int next = testsupport::argmax(logits);
    const std::size_t i = g.tokens.size();
    if (g.partsAt < 0 && i < want.size() && next != want[i]) {
      const double ours = logits[static_cast<std::size_t>(next)], theirs = logits[static_cast<std::size_t>(want[i])];
      g.partsAt = static_cast<int>(i);
      g.leadOverNearTie = (ours - theirs) / bounds::nearTie(m, ours, theirs);
    }
    g.tokens.push_back(next);
    if (next == kEndOfText) break;
  }
  if (g.partsAt < 0 && g.tokens.size() != want.size() && g.tokens.size() != 225) {
    g.partsAt = static_cast<int>(std::min(g.tokens.size(), want.size()));  // one stops where the other goes on
    g.leadOverNearTie = std::numeric_limits<double>::infinity();
  }
  return g;
}

// The reference comparisons of one set of networks over every case: the worst ratio of each.
Worst compareAll(const Networks& n, const std::vector<fs::path>& cases, const bounds::WhisperMagnitudes& m) {
  Worst w;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filename().string());
    const MultiArray encoder = n.encode(c);
    w.encoder = std::max(w.encoder, encoderRatio(encoder, c, m));
    comparePromptLogits(n, c, encoder, m, w);
    const Greedy g = greedyTokens(n, c, encoder, m);
    if (g.partsAt >= 0) w.tokens = std::max(w.tokens, g.leadOverNearTie);
  }
  return w;
}

struct Loaded {
  fs::path root;
  bounds::WhisperMagnitudes magnitudes;
  std::unique_ptr<Networks> networks;
  std::vector<fs::path> cases;
};

class WhisperReference : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const char* root = std::getenv("QUINDLE_TEST_MODEL");
    if (root == nullptr || *root == '\0' || !testsupport::cappedRunSkipReason().empty()) return;
    loaded_ = new Loaded;
    loaded_->root = root;
    loaded_->magnitudes = bounds::readWhisperMagnitudes(loaded_->root);
    loaded_->networks = std::make_unique<Networks>(loaded_->root);
    loaded_->cases = referenceCases(loaded_->root);
    std::cout << "road: " << kernels::instructionSetsInUse() << "\n";
  }
  static void TearDownTestSuite() {
    delete loaded_;
    loaded_ = nullptr;
  }
  void SetUp() override {
    if (loaded_ == nullptr) QUINDLE_FIXTURE_MISSING() << "QUINDLE_TEST_MODEL is not set";
    ASSERT_FALSE(loaded_->cases.empty()) << "no reference cases";
  }

  static const bounds::WhisperMagnitudes& magnitudes() { return loaded_->magnitudes; }
  static const Networks& networks() { return *loaded_->networks; }

  static Loaded* loaded_;
};

Loaded* WhisperReference::loaded_ = nullptr;

void report(const char* what, double bound, double worst) {
  std::cout << "  " << what << ": bound " << bound << ", worst " << worst << " (" << worst / bound
            << " of the bound)\n";
}

TEST_F(WhisperReference, EncoderOutputFromTheReferenceMel) {
  double worst = 0;
  for (const auto& c : loaded_->cases) {
    SCOPED_TRACE(c.filename().string());
    worst = std::max(worst, encoderRatio(networks().encode(c), c, magnitudes()));
  }
  const double bound = bounds::encoderRelative(magnitudes());
  report("encoder output, relative L2", bound, worst * bound);
  EXPECT_LT(worst, 1.0);
}

TEST_F(WhisperReference, LogitsAfterTheStartTokenAndEachPromptToken) {
  Worst w;
  for (const auto& c : loaded_->cases) {
    SCOPED_TRACE(c.filename().string());
    comparePromptLogits(networks(), c, networks().encode(c), magnitudes(), w);
  }
  std::cout << "  logits: bound " << bounds::logitAbsolute(magnitudes(), 16) << " for logits up to 16 (each row's from "
            << "its largest), worst " << w.logitAbsolute << " (" << w.logit << " of its row's bound); relative L2 "
            << w.logitsRelative << " of its bound\n";
  EXPECT_LT(w.logit, 1.0);
  EXPECT_LT(w.logitsRelative, 1.0);
}

// Our greedy tokens agree with the reference's as far as both go; a near tie, within the bound, may go the
// other way and ends the comparison of that case only.
TEST_F(WhisperReference, GreedyTokensAreTheReferences) {
  for (const auto& c : loaded_->cases) {
    SCOPED_TRACE(c.filename().string());
    const Greedy g = greedyTokens(networks(), c, networks().encode(c), magnitudes());
    if (g.partsAt >= 0) {
      std::cout << "  " << c.filename().string() << ": parts from the reference at token " << g.partsAt << ", our lead "
                << g.leadOverNearTie << " of the near-tie bound\n";
    }
    EXPECT_TRUE(g.partsAt < 0 || g.leadOverNearTie < 1.0)
        << "token " << g.partsAt << ": our lead is " << g.leadOverNearTie << " of the near-tie bound";
  }
}

// The engine's thread count changes how a product's rows are cut, and with it at most the order of sums:
// the greedy tokens stay the same token for token, and the logits within the bound of the reference's.
TEST_F(WhisperReference, TheSameTokensOnOneTwoAndEightThreads) {
  std::map<int, std::vector<std::vector<int>>> tokens;
  for (int threads : {1, 2, 8}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    const Networks n(loaded_->root, std::make_shared<ThreadPool>(threads));
    Worst w;
    for (const auto& c : loaded_->cases) {
      SCOPED_TRACE(c.filename().string());
      const MultiArray encoder = n.encode(c);
      comparePromptLogits(n, c, encoder, magnitudes(), w);
      tokens[threads].push_back(greedyTokens(n, c, encoder, magnitudes()).tokens);
    }
    std::cout << "  " << threads << " threads: worst logit " << w.logitAbsolute << " (" << w.logit
              << " of the bound)\n";
    EXPECT_LT(w.logit, 1.0);
    EXPECT_LT(w.logitsRelative, 1.0);
  }
  EXPECT_EQ(tokens[2], tokens[1]);
  EXPECT_EQ(tokens[8], tokens[1]);
}

// A checkpoint with one fault: every tensor as the model's, except one.
struct Fault {
  const char* name;
  const char* tensor;
  bool transpose;  // else zeroed: a bias dropped
  bool touchesEncoder;
  // How far above its bound each comparison it touches must land; 0 where the fault need not decide a
  // comparison (a greedy choice it does not change).
  double logits, logitsRelative, tokens;
};

fs::path writeBrokenCheckpoint(const fs::path& root, const fs::path& to, const Fault& fault) {
  fs::create_directories(to);
  for (const auto& e : fs::directory_iterator(root))
    if (e.is_regular_file() && e.path().filename() != "model.safetensors")
      fs::copy_file(e.path(), to / e.path().filename());
  const auto st = Safetensors::open(root / "model.safetensors");
  std::vector<TensorSpec> specs;
  for (const auto& [name, view] : st->tensors()) {
    const TensorView* v = &view;
    const bool broken = name == fault.tensor;
    specs.push_back({name, v->type, v->shape, [v, broken, &fault](std::span<std::byte> out) {
                       std::memcpy(out.data(), v->data, out.size());
                       if (!broken) return;
                       if (!fault.transpose) {
                         std::memset(out.data(), 0, out.size());
                         return;
                       }
                       const std::size_t rows = static_cast<std::size_t>(v->shape.at(0)),
                                         size = tensorTypeSize(v->type);
                       for (std::size_t r = 0; r < rows; ++r)
                         for (std::size_t k = 0; k < rows; ++k)
                           std::memcpy(out.data() + (k * rows + r) * size, v->data + (r * rows + k) * size, size);
                     }});
  }
  EXPECT_NE(st->find(fault.tensor), nullptr) << fault.tensor;
  writeSafetensors(to / "model.safetensors", specs);
  return to;
}

// A weight matrix transposed or a bias dropped fails every comparison it touches, on whatever road the test
// runs; what it leaves alone still passes. A transposed projection moves everything after it by its own
// size: every comparison lands tens of times beyond its bound. This checkpoint's biases are small (0.02 to
// 0.06 rms); the largest in effect, the decoder's final layer-norm bias, shifts every logit by its product
// with the token's embedding: the logits land several times beyond their bound, their L2 error more than
// ten times. It changes none of the reference cases' greedy choices, and the token comparison, exact except
// at near ties, fails only where a choice changes.
TEST_F(WhisperReference, ABrokenWeightFailsEveryComparisonItTouches) {
  const Fault faults[] = {
      {"the encoder's first query projection transposed", "model.encoder.layers.0.self_attn.q_proj.weight", true, true,
       10, 10, 10},
      {"the decoder's final layer-norm bias dropped", "model.decoder.layer_norm.bias", false, false, 3, 10, 0},
  };
  for (const Fault& f : faults) {
    SCOPED_TRACE(f.name);
    testsupport::TempFolder temp;
    const Networks n(writeBrokenCheckpoint(loaded_->root, temp.path() / "checkpoint", f));
    const Worst w = compareAll(n, loaded_->cases, magnitudes());
    std::cout << "  " << f.name << ": encoder " << w.encoder << ", logits " << w.logit << " (L2 " << w.logitsRelative
              << "), tokens " << w.tokens << " times their bounds\n";
    if (f.touchesEncoder) {
      EXPECT_GT(w.encoder, 10.0);
    } else {
      EXPECT_LT(w.encoder, 1.0);
    }
    EXPECT_GT(w.logit, f.logits);
    EXPECT_GT(w.logitsRelative, f.logitsRelative);
    if (f.tokens > 0) EXPECT_GT(w.tokens, f.tokens) << "the greedy tokens must part from the reference's";
  }
}

// Run by its own CTest entry (isa_caps.cmake), so that a machine without AMX shows that one entry skipped,
// with the reason, and not the whole program: the uncapped road takes AMX wherever the processor has it.
// Outside the fixture, so that a machine without AMX loads nothing to say so.
TEST(WhisperReferenceOnAmx, DISABLED_TheUncappedRoadIsAmxWhereTheProcessorHasIt) {
  if (!kernels::x86::processorHasAmx()) GTEST_SKIP() << "this processor has no AMX: the AMX road cannot be proven here";
  if (kernels::isaCap().level != kernels::IsaLevel::unlimited)
    GTEST_SKIP() << "QUINDLE_MAX_ISA=" << kernels::isaLevelName(kernels::isaCap().level) << " keeps the road below AMX";
  const char* root = std::getenv("QUINDLE_TEST_MODEL");
  if (root == nullptr || *root == '\0') QUINDLE_FIXTURE_MISSING() << "QUINDLE_TEST_MODEL is not set";
  EXPECT_STREQ(kernels::packedProductsIsa(), "amx-bf16") << "the system did not grant the AMX tile state";
  const Worst w = compareAll(Networks(root), referenceCases(root), bounds::readWhisperMagnitudes(root));
  std::cout << "  on AMX: encoder " << w.encoder << ", logits " << w.logit << " (L2 " << w.logitsRelative
            << "), tokens " << w.tokens << " of their bounds\n";
  EXPECT_LT(w.encoder, 1.0);
  EXPECT_LT(w.logit, 1.0);
  EXPECT_LT(w.logitsRelative, 1.0);
  EXPECT_LT(w.tokens, 1.0);
}

}  // namespace
}  // namespace quindle::platform::ml::whisper
