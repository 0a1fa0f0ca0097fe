// The 8-bit weight form on the trained checkpoint named by QUINDLE_TEST_MODEL, on the road the process's cap
// allows (isa_caps.cmake runs it uncapped, AMX where the processor has it, and under each cap): against the
// independent fp32 implementation's outputs (reference/: encoder output, logits, greedy tokens) within the
// 8-bit form's own bounds, and against the 16-bit form over the held-out recordings (test/): the same greedy
// tokens up to a choice the two forms' bounds leave open, their logits apart by at most the sum of the
// bounds. The bounds and their derivation: tests/platform/ml/ReferenceBounds.h. Each comparison prints its
// worst measured value beside its bound, and the 16-bit form's own against the reference beside it (asserted by
// WhisperReference_model), so that one run gives what the 8-bit form costs on its road.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <limits>
#include <nlohmann/json.hpp>

#include "platform/ml/FeatureProvider.h"
#include "platform/ml/Safetensors.h"
#include "platform/ml/kernels/Int8Linear.h"
#include "platform/ml/kernels/IsaCap.h"
#include "platform/ml/kernels/PackedLinear.h"
#include "platform/ml/whisper/CheckpointImporter.h"
#include "tests/platform/ml/CappedRun.h"
#include "tests/platform/ml/ReferenceBounds.h"
#include "tests/platform/ml/whisper/ReferenceCases.h"
#include "tests/support/Fixtures.h"
#include "tests/support/LogitRows.h"
#include "tests/support/Npy.h"
#include "tests/support/TrainedModel.h"
#include "tests/support/WhisperCheckpoints.h"

namespace quindle::platform::ml::whisper {
namespace {

namespace fs = std::filesystem;
namespace bounds = testsupport::bounds;
using testsupport::DecoderState;
using testsupport::largestMagnitude;
using testsupport::norm;
using testsupport::readNpy;
using testsupport::referenceCases;
using testsupport::referenceMel;
using testsupport::relativeError;
using testsupport::row;

constexpr int kEndOfText = 50257;
constexpr int kMaxTokens = 224;

// One weight form of a checkpoint as the tests load it.
struct Form {
  testsupport::TempFolder temp;
  std::shared_ptr<Model> mel, encoder, decoder;
  int cacheWidth = 0;

  Form(const fs::path& checkpoint, const std::string& form) {
    importCheckpoint(checkpoint, temp.path(), form);
    mel = loadModel(temp.path() / "MelSpectrogram.mlmodelc");
    encoder = loadModel(temp.path() / "AudioEncoder.mlmodelc");
    decoder = loadModel(temp.path() / "TextDecoder.mlmodelc");
    cacheWidth = decoder->modelDescription().input("key_cache")->shape[1];
  }

  [[nodiscard]] MultiArray encodeMel(const MultiArray& mel) const {
    DictionaryFeatureProvider in;
    in.set("melspectrogram_features", mel);
    return encoder->prediction(in)->featureValue("encoder_output_embeds")->copy();
  }

  // A reference case's mel, as the reference computed it.
  [[nodiscard]] MultiArray encodeReference(const fs::path& c) const { return encodeMel(referenceMel(c)); }

  // A recording padded to one window, through this form's mel model: the mel spectrogram's description
  // is the same in either weight form (it has no weights), so one form's mel feeds both encoders.
  [[nodiscard]] MultiArray melOf(std::vector<float> samples) const {
    samples.resize(480000, 0.0f);
    MultiArray audio({480000}, DataType::float32);
    std::copy(samples.begin(), samples.end(), audio.data<float>());
    DictionaryFeatureProvider in;
    in.set("audio", audio);
    return mel->prediction(in)->featureValue("melspectrogram_features")->copy();
  }
};

// Greedy decoding from a prompt, one choice at a time, stopping at end-of-text or once kMaxTokens tokens
// are there: each choice comes with the logits it was chosen from, in a buffer reused from step to step
// (a row of the vocabulary, some 200 KB, at every step).
class Greedy {
 public:
  Greedy(const Form& f, const MultiArray& encoder, std::vector<int> prompt)
      : form_(f), encoder_(encoder), state_(f.cacheWidth, kMaxTokens), tokens_(std::move(prompt)) {}

  // Feeds the tokens not yet fed and chooses the next; false when the decoding was already over.
  bool next() {
    if (ended_ || tokens_.size() >= static_cast<std::size_t>(kMaxTokens)) return false;
    std::unique_ptr<FeatureProvider> out;
    for (; fed_ < tokens_.size(); ++fed_)
      out = state_.step(*form_.decoder, tokens_[fed_], static_cast<int>(fed_), encoder_);
    testsupport::widenInto(*out->featureValue("logits"), logits_);
    tokens_.push_back(testsupport::argmax(logits_));
    ended_ = tokens_.back() == kEndOfText;
    return true;
  }

  [[nodiscard]] const std::vector<int>& tokens() const { return tokens_; }  // the prompt, then the choices
  [[nodiscard]] int last() const { return tokens_.back(); }
  [[nodiscard]] const std::vector<float>& logits() const { return logits_; }  // the last choice's

 private:
  const Form& form_;
  const MultiArray& encoder_;
  DecoderState state_;
  std::vector<int> tokens_;
  std::vector<float> logits_;
  std::size_t fed_ = 0;
  bool ended_ = false;
};

// Measured error over bound, worst first: each comparison passes below 1.
struct Worst {
  double encoder = 0, logit = 0, logitsRelative = 0, tokens = 0;
  double logitAbsolute = 0;
};

struct Loaded {
  fs::path root;
  bounds::WhisperMagnitudes magnitudes;
  bounds::EightBitMagnitudes eightBit;
  std::unique_ptr<Form> sixteen, eight;
  std::vector<fs::path> cases;
};

// A weight form's bounds against the reference: the encoder output's relative error, then by a row's largest
// logit, its logits' norm, and the two candidates of a choice.
struct FormBounds {
  double encoder = 0;
  std::function<double(double)> logit, logitsRelative;
  std::function<double(double, double)> nearTie;
};

FormBounds sixteenBitBounds(const Loaded& l) {
  const auto& m = l.magnitudes;
  return {bounds::encoderRelative(m), [&m](double largest) { return bounds::logitAbsolute(m, largest); },
          [&m](double n) { return bounds::logitsRelative(m, n); },
          [&m](double a, double b) { return bounds::nearTie(m, a, b); }};
}

FormBounds eightBitBounds(const Loaded& l) {
  const auto& m = l.magnitudes;
  const auto& e = l.eightBit;
  return {bounds::encoderRelative8(m, e), [&m, &e](double largest) { return bounds::logitAbsolute8(m, e, largest); },
          [&m, &e](double n) { return bounds::logitsRelative8(m, e, n); },
          [&m, &e](double a, double b) { return bounds::nearTie8(m, e, a, b); }};
}

// A form's comparisons with the reference over every case, within that form's bounds: the worst ratio of each.
Worst compareWithReference(const Form& f, const Loaded& l, const FormBounds& b) {
  Worst w;
  for (const auto& c : l.cases) {
    SCOPED_TRACE(c.filename().string());
    const MultiArray encoder = f.encodeReference(c);
    // The encoder output [1, d, 1, frames] against the reference's [frames, d].
    const auto want = readNpy(c / "encoder_out.npy");
    const int frames = static_cast<int>(want.shape[0]), d = static_cast<int>(want.shape[1]);
    std::vector<float> got(want.values.size()), expected(want.values.begin(), want.values.end());
    for (int t = 0; t < frames; ++t)
      for (int ch = 0; ch < d; ++ch)
        got[static_cast<std::size_t>(t) * d + ch] =
            static_cast<float>(encoder.valueAtOffset(encoder.offsetOf({0, ch, 0, t})));
    w.encoder = std::max(w.encoder, relativeError(got, expected) / b.encoder);

    // The logits after the start token and after each prompt token.
    const auto tokens = readNpy(c / "tokens.npy");
    const auto sot = readNpy(c / "logits_sot.npy"), prompt = readNpy(c / "logits_prompt.npy");
    DecoderState state(f.cacheWidth, kMaxTokens);
    for (int t = 0; t < 3; ++t) {
      auto out = state.step(*f.decoder, static_cast<int>(tokens.values[static_cast<std::size_t>(t)]), t, encoder);
      const auto logits = out->featureValue("logits")->toFloats();
      std::vector<std::vector<float>> wants{row(prompt, static_cast<std::size_t>(t))};
      if (t == 0) wants.push_back(row(sot, 0));
      for (const auto& want : wants) {
        double worst = 0;
        for (std::size_t i = 0; i < want.size(); ++i)
          worst = std::max(worst, static_cast<double>(std::abs(logits[i] - want[i])));
        w.logitAbsolute = std::max(w.logitAbsolute, worst);
        w.logit = std::max(w.logit, worst / b.logit(largestMagnitude(want)));
        w.logitsRelative = std::max(w.logitsRelative, relativeError(logits, want) / b.logitsRelative(norm(want)));
      }
    }

    // The greedy tokens from the reference's prompt: where they first part, our lead over the reference's
    // token as a share of the near-tie bound.
    const std::vector<int> ref(tokens.values.begin(), tokens.values.end());
    Greedy g(f, encoder, std::vector<int>(ref.begin(), ref.begin() + 3));
    while (g.tokens().size() < ref.size() && g.next()) {
      const std::size_t i = g.tokens().size() - 1;
      if (g.last() == ref[i]) continue;
      const double ours = g.logits()[static_cast<std::size_t>(g.last())],
                   theirs = g.logits()[static_cast<std::size_t>(ref[i])];
      w.tokens = std::max(w.tokens, (ours - theirs) / b.nearTie(ours, theirs));
      std::cout << "  " << c.filename().string() << ": parts from the reference at token " << i << ", lead "
                << ours - theirs << " of near-tie bound " << b.nearTie(ours, theirs) << "\n";
      break;
    }
  }
  return w;
}

class EightBitForm : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const char* root = std::getenv("QUINDLE_TEST_MODEL");
    if (root == nullptr || *root == '\0' || !testsupport::cappedRunSkipReason().empty()) return;
    loaded_ = new Loaded;
    loaded_->root = root;
    loaded_->magnitudes = bounds::readWhisperMagnitudes(loaded_->root);
    loaded_->eightBit = bounds::readEightBitMagnitudes(loaded_->root);
    loaded_->sixteen = std::make_unique<Form>(loaded_->root, "float16");
    loaded_->eight = std::make_unique<Form>(loaded_->root, "int8");
    loaded_->cases = referenceCases(loaded_->root);
    const auto& e = loaded_->eightBit;
    std::cout << "road: " << kernels::instructionSetsInUse() << "\n"
              << "8-bit magnitudes: weight rounding encoder " << e.encoderWeight << ", decoder " << e.decoderWeight
              << "; crest encoder " << e.encoderCrest << ", decoder " << e.decoderCrest << ", final norm "
              << e.finalNormCrest << "; |h| " << e.hiddenNorm << ", embedding step " << e.largestEmbeddingStep << "\n";
  }
  static void TearDownTestSuite() {
    delete loaded_;
    loaded_ = nullptr;
  }
  void SetUp() override {
    if (loaded_ == nullptr) QUINDLE_FIXTURE_MISSING() << "QUINDLE_TEST_MODEL is not set";
    ASSERT_FALSE(loaded_->cases.empty()) << "no reference cases";
  }
  static Loaded* loaded_;
};

Loaded* EightBitForm::loaded_ = nullptr;

void printWorst(const char* form, const Worst& w, const FormBounds& b) {
  std::cout << "  " << form << ": encoder output, relative L2: bound " << b.encoder << ", worst " << w.encoder
            << " of it; logits: bound " << b.logit(16) << " for logits up to 16, worst " << w.logitAbsolute << " ("
            << w.logit << " of its row's bound); relative L2 " << w.logitsRelative
            << " of its bound; tokens: worst lead " << w.tokens << " of the near-tie bound\n";
}

// The encoder output, the logits after the start and prompt tokens and the greedy tokens of every reference
// case, against the reference, within the 8-bit form's bounds; the 16-bit form's own, within its bounds, printed
// beside them.
TEST_F(EightBitForm, StaysWithinItsBoundsOfTheReference) {
  const FormBounds eight = eightBitBounds(*loaded_), sixteen = sixteenBitBounds(*loaded_);
  const Worst w = compareWithReference(*loaded_->eight, *loaded_, eight);
  printWorst("8-bit", w, eight);
  printWorst("16-bit", compareWithReference(*loaded_->sixteen, *loaded_, sixteen), sixteen);
  EXPECT_LT(w.encoder, 1.0);
  EXPECT_LT(w.logit, 1.0);
  EXPECT_LT(w.logitsRelative, 1.0);
  EXPECT_LT(w.tokens, 1.0);
  // The derived bounds leave room for the worst weights, not for a fault: the logits' relative error was 4-9 %
  // of its bound on every road, and weights truncated instead of rounded reached only 20 % of it. Held to
  // 14 %, a quantiser that truncates fails.
  EXPECT_LT(w.logitsRelative, 0.14) << "the 8-bit weights err more than rounding makes them";
}

// The held-out recordings through both forms, mel to greedy tokens (the reference's decoding: prompt [start,
// language, transcribe], arg-max over every logit, up to end-of-text): the same tokens up to the first
// choice whose 16-bit candidates lie within the two forms' near-tie bounds (either may go either way
// there), every logit before it apart by at most the sum of the two logit bounds.
TEST_F(EightBitForm, DecodesTheHeldOutRecordingsAsTheSixteenBitFormDoes) {
  std::string why;
  const auto model = testsupport::TrainedModel::fromEnvironment(why);
  ASSERT_TRUE(model) << why;
  std::ifstream addedFile(loaded_->root / "added_tokens.json");
  const auto added = nlohmann::json::parse(addedFile);
  const auto& m = loaded_->magnitudes;
  const auto& e = loaded_->eightBit;
  int recordings = 0, whole = 0, tokens = 0, differing = 0;
  double worstLogit = 0, worstTie = 0;
  for (const auto& item : model->heldOut()) {
    SCOPED_TRACE(item.file);
    const std::vector<float> samples = model->audio(item);
    const std::vector<int> prompt{added.at("<|startoftranscript|>").get<int>(),
                                  added.at("<|" + item.language + "|>").get<int>(),
                                  added.at("<|transcribe|>").get<int>()};
    const MultiArray mel = loaded_->sixteen->melOf(samples);
    const MultiArray encodedA = loaded_->sixteen->encodeMel(mel), encodedB = loaded_->eight->encodeMel(mel);
    ++recordings;
    // Both forms step side by side, and stop where they part: what either chooses after that is compared
    // with nothing.
    Greedy a(*loaded_->sixteen, encodedA, prompt), b(*loaded_->eight, encodedB, prompt);
    bool parted = false;
    while (a.next() && b.next()) {
      const std::size_t i = a.tokens().size() - 1;
      const auto& la = a.logits();
      const double apart = testsupport::largestDifference(la, b.logits());
      const double largest = largestMagnitude(la);
      const double bound = bounds::logitAbsolute(m, largest) + bounds::logitAbsolute8(m, e, largest);
      worstLogit = std::max(worstLogit, apart / bound);
      EXPECT_LT(apart, bound) << "token " << i;
      ++tokens;
      if (a.last() == b.last()) continue;
      // Where they part, the 16-bit form's two candidates must lie within both forms' near-tie bounds.
      const double ours = la[static_cast<std::size_t>(a.last())], theirs = la[static_cast<std::size_t>(b.last())];
      const double tie = bounds::nearTie(m, ours, theirs) + bounds::nearTie8(m, e, ours, theirs);
      worstTie = std::max(worstTie, (ours - theirs) / tie);
      EXPECT_LT(ours - theirs, tie) << "token " << i << ": 16-bit " << a.last() << " (logit " << ours << "), 8-bit "
                                    << b.last() << " (its 16-bit logit " << theirs << ")";
      ++differing;
      parted = true;
      break;
    }
    if (!parted) {
      EXPECT_EQ(a.tokens(), b.tokens()) << "one form ended where the other went on";
      if (a.tokens() == b.tokens()) ++whole;
    }
  }
  EXPECT_GT(recordings, 0);
  std::cout << "  " << recordings << " recordings, " << whole << " decoded token for token alike, " << differing
            << " parted at a near tie; " << tokens << " steps compared, logits apart at most " << worstLogit
            << " of the two forms' bounds; parting leads at most " << worstTie << " of the near-tie bounds\n";
}

}  // namespace
}  // namespace quindle::platform::ml::whisper
