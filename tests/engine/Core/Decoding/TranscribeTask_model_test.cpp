// The window loop over the real mel, encoder, decoder and segment seeker, on the trained checkpoint named
// by QUINDLE_TEST_MODEL, against what the checkpoint's reference decoder wrote in eval.json.
//
// The reference decodes plainly: prompt [sot, language, transcribe], arg-max over every logit (no
// suppression, no timestamp rules), temperature 0, no fallback, up to 224 new tokens. Our engine always
// closes a prompt with timestamps on by "<|0.00|>" and then applies the timestamp rules, so the same
// decoding is reached by another road: no prefill prompt and no timestamp rules, so that the decoder
// itself predicts the language, the task and every timestamp from [sot] on, as the reference did after its
// forced prompt. That agrees with the reference wherever the model's overall best token after [sot] is
// the language the reference detected (restricted to language tokens); files where the model chose
// another are reported and not compared. Where the texts still differ, either the reference's token was
// our runner-up within a near-tie (on this checkpoint, about 6 of 90 files part where our two best 16-bit
// logits are exactly equal: we take the lower id, the reference's fp32 logits tell them apart), or our
// plain path (fp32 arithmetic in the reference kernels, no bf16 products) parts at the same step with the
// same token: then the difference comes from the 16-bit features the models exchange, which every path
// shares, and which processor rounds them which way is down to the summation order (one file of 90 parts
// so on one processor and not on another).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

#include "engine/Core/Audio/AudioProcessing.h"
#include "engine/Core/Decoding/TextDecoder.h"
#include "engine/Core/Decoding/TranscribeTask.h"
#include "engine/Core/Models/AudioEncoder.h"
#include "engine/Core/Models/FeatureExtractor.h"
#include "engine/Core/Results/ResultWriters.h"
#include "engine/Core/Text/SegmentSeeker.h"
#include "engine/Core/Tokenizer/TokenizerLoader.h"
#include "platform/ml/Model.h"
#include "platform/ml/whisper/CheckpointImporter.h"
#include "tests/platform/ml/ReferenceBounds.h"
#include "tests/support/Fixtures.h"
#include "tests/support/SubtitleFiles.h"
#include "tests/support/TrainedModel.h"
#include "tests/support/WhisperCheckpoints.h"

namespace quindle::engine {
namespace {

using testsupport::HeldOut;
using testsupport::TrainedModel;

// Our logits differ from the fp32 reference's by 16-bit rounding of the encoder output, key/value cache
// and logits (and bf16 products where the processor has them); two logits closer than the near-tie bound
// (tests/platform/ml/ReferenceBounds.h) may swap.
namespace bounds = testsupport::bounds;

struct EvalRow {
  std::string file, lang, det, ref, hyp, hypTimestamps;
};

// Where plain greedy decoding of our own models parts from the reference's text, and by how much our
// best logit beat the one the reference's text continues with there.
struct Divergence {
  bool found = false;
  bool referenceIsRunnerUp = false;  // the reference's continuation is our second-best token
  float margin = 0;                  // our best logit − our second-best logit
  double nearTie = 0;                // the bound within which those two may swap
  int step = 0;
  bool plainPathAgrees = false;  // the plain path's best token there is our best token too (asked only
                                 // when no near-tie explains the parting)
};

// Characters of the text lower-cased, without punctuation, blanks collapsed: what a character error
// rate counts.
std::u32string plainCharacters(const std::string& text) {
  std::u32string out;
  bool blank = true;
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    char32_t cp = c;
    int length = 1;
    if (c >= 0xF0) {
      cp = c & 0x07;
      length = 4;
    } else if (c >= 0xE0) {
      cp = c & 0x0F;
      length = 3;
    } else if (c >= 0xC0) {
      cp = c & 0x1F;
      length = 2;
    }
    for (int k = 1; k < length && i + k < text.size(); ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    i += length;
    if (cp < 0x80 && (std::ispunct(static_cast<int>(cp)) && cp != '\'')) continue;
    if (cp == ' ' || cp == '\t' || cp == '\n') {
      if (!blank) out += U' ';
      blank = true;
      continue;
    }
    if (cp < 0x80)
      cp = static_cast<char32_t>(std::tolower(static_cast<int>(cp)));
    else if (cp >= 0xC0 && cp <= 0xDE && cp != 0xD7)
      cp += 0x20;  // Latin-1 capitals
    out += cp;
    blank = false;
  }
  if (!out.empty() && out.back() == U' ') out.pop_back();
  return out;
}

int characterErrors(const std::u32string& r, const std::u32string& h) {
  std::vector<int> row(h.size() + 1);
  for (std::size_t j = 0; j <= h.size(); ++j) row[j] = static_cast<int>(j);
  for (std::size_t i = 1; i <= r.size(); ++i) {
    int diagonal = row[0];
    row[0] = static_cast<int>(i);
    for (std::size_t j = 1; j <= h.size(); ++j) {
      const int next = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (r[i - 1] == h[j - 1] ? 0 : 1)});
      diagonal = row[j];
      row[j] = next;
    }
  }
  return row[h.size()];
}

struct Engine {
  testsupport::TempFolder temp;
  std::shared_ptr<FeatureExtractor> mel = std::make_shared<FeatureExtractor>();
  std::shared_ptr<AudioEncoder> encoder = std::make_shared<AudioEncoder>();
  std::shared_ptr<TextDecoder> decoder = std::make_shared<TextDecoder>();
  std::shared_ptr<SegmentSeeker> seeker = std::make_shared<SegmentSeeker>();
  std::shared_ptr<const WhisperTokenizer> tokenizer;
  std::vector<EvalRow> rows;
  std::shared_ptr<platform::ml::Model> plainEncoder, plainDecoder;
  bounds::WhisperMagnitudes magnitudes;

  explicit Engine(const TrainedModel& model) : magnitudes(bounds::readWhisperMagnitudes(model.root())) {
    const auto folder = temp.path() / "model";
    platform::ml::whisper::importCheckpoint(model.root(), folder);
    mel->loadModel(folder / "MelSpectrogram.mlmodelc", MLComputeUnits::cpuOnly, false);
    encoder->loadModel(folder / "AudioEncoder.mlmodelc", MLComputeUnits::cpuOnly, false);
    decoder->loadModel(folder / "TextDecoder.mlmodelc", MLComputeUnits::cpuOnly, false);
    platform::ml::ModelConfiguration plain;
    plain.referenceKernels = true;
    plainEncoder = platform::ml::loadModel(folder / "AudioEncoder.mlmodelc", plain);
    plainDecoder = platform::ml::loadModel(folder / "TextDecoder.mlmodelc", plain);
    tokenizer = tokenizerFromFolder(folder);
    decoder->tokenizer = tokenizer;
    decoder->isModelMultilingual = true;
    std::ifstream in(model.root() / "eval.json");
    const auto eval = nlohmann::json::parse(in);
    for (const auto& r : eval.at("rows")) {
      rows.push_back({r.at("file"), r.at("lang"), r.at("det"), r.at("ref"), r.at("hyp"), r.at("hyp_ts")});
    }
  }

  // Greedy decoding from [sot] straight through the decoder model, on this engine's mel and encoder
  // output, compared step by step with the reference's text. The plain path, whose kernels are slow under
  // the sanitizers, is asked only where a near-tie does not already explain the parting.
  Divergence divergence(const std::vector<float>& audio, const EvalRow& row) const {
    const std::string reference = "<|" + row.det + "|><|transcribe|>" + row.hypTimestamps;
    const auto padded = AudioProcessing::padOrTrimAudioShared(audio, 0, 480000, false);
    const auto features = mel->logMelSpectrogram(*padded);
    const auto encoded = encoder->encodeFeatures(*features);
    const auto& model = *decoder->model;
    const int width = model.modelDescription().input("key_cache")->shape[1];
    testsupport::DecoderState state(width, 224);
    const int endOfText = static_cast<int>(tokenizer->specialTokens().endToken);
    const int start = static_cast<int>(tokenizer->specialTokens().startOfTranscriptToken);
    std::vector<int> generated;
    int token = start;
    Divergence d;
    for (int t = 0; t < 223; ++t) {
      const auto logits = state.step(model, token, t, *encoded)->featureValue("logits")->toFloats();
      std::vector<int> order(logits.size());
      for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
      std::partial_sort(order.begin(), order.begin() + 2, order.end(),
                        [&](int a, int b) { return logits[a] > logits[b] || (logits[a] == logits[b] && a < b); });
      auto continues = [&](int candidate) {
        auto tokens = generated;
        if (candidate != endOfText) tokens.push_back(candidate);
        const auto text = tokenizer->decode(tokens);
        if (candidate == endOfText) return text == reference;
        return reference.starts_with(text) || text.starts_with(reference);
      };
      if (!continues(order[0])) {
        d = {true,
             continues(order[1]),
             logits[order[0]] - logits[order[1]],
             bounds::nearTie(magnitudes, logits[order[0]], logits[order[1]]),
             t,
             false};
        if (!(d.referenceIsRunnerUp && d.margin < d.nearTie))
          d.plainPathAgrees = plainBestAt(*features, generated, t) == order[0];
        return d;
      }
      if (order[0] == endOfText) break;
      generated.push_back(order[0]);
      token = order[0];
    }
    return d;
  }

  // The plain path's best token at step `step`, after [sot] and the tokens `fed`.
  int plainBestAt(const platform::ml::MultiArray& features, const std::vector<int>& fed, int step) const {
    platform::ml::DictionaryFeatureProvider melInput;
    melInput.set("melspectrogram_features", features);
    const auto plainEncoded = plainEncoder->prediction(melInput)->featureValue("encoder_output_embeds");
    const int width = plainDecoder->modelDescription().input("key_cache")->shape[1];
    testsupport::DecoderState plainState(width, 224);
    int token = static_cast<int>(tokenizer->specialTokens().startOfTranscriptToken);
    std::vector<float> logits;
    for (int t = 0; t <= step; ++t) {
      logits = plainState.step(*plainDecoder, token, t, *plainEncoded)->featureValue("logits")->toFloats();
      if (t < step) token = fed[static_cast<std::size_t>(t)];
    }
    return static_cast<int>(std::max_element(logits.begin(), logits.end()) - logits.begin());
  }

  TranscriptionResult transcribe(const std::vector<float>& audio, const DecodingOptions& options) {
    TranscribeTask task(TranscriptionTimings{}, nullptr, encoder, mel, seeker, decoder, tokenizer);
    auto result = task.run(audio, options);
    decoder->waitForCallbacks();
    return result;
  }
};

class TrainedTranscription : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string why;
    model_ = new std::optional<TrainedModel>(TrainedModel::fromEnvironment(why));
    if (*model_) engine_ = new Engine(**model_);
  }
  static void TearDownTestSuite() {
    delete engine_;
    delete model_;
    engine_ = nullptr;
    model_ = nullptr;
  }
  void SetUp() override {
    if (engine_ == nullptr) QUINDLE_FIXTURE_MISSING() << "QUINDLE_TEST_MODEL is not set (the trained test checkpoint)";
  }
  static std::vector<float> audio(const EvalRow& row) {
    HeldOut item;
    item.file = row.file;
    return (**model_).audio(item);
  }
  static inline std::optional<TrainedModel>* model_ = nullptr;
  static inline Engine* engine_ = nullptr;
};

TEST_F(TrainedTranscription, PlainGreedyDecodingGivesTheReferenceText) {
  DecodingOptions options({.temperatureFallbackCount = 0,
                           .usePrefillPrompt = false,
                           .detectLanguage = false,
                           .withoutTimestamps = true,
                           .compressionRatioThreshold = std::nullopt,
                           .logProbThreshold = std::nullopt,
                           .firstTokenLogProbThreshold = std::nullopt,
                           .noSpeechThreshold = std::nullopt});
  int compared = 0, equal = 0;
  for (const auto& row : engine_->rows) {
    SCOPED_TRACE(row.file);
    const auto result = engine_->transcribe(audio(row), options);
    // The language of a result is the first language token the decoder chose.
    if (result.language != row.det) {
      std::printf("%s: the model chose <|%s|> after [sot], the reference detected %s\n", row.file.c_str(),
                  result.language.c_str(), row.det.c_str());
      continue;
    }
    ++compared;
    if (result.text == row.hyp) {
      ++equal;
      continue;
    }
    // A different text is explained only by a near-tie (at the first step where we part from the
    // reference, its token was our runner-up, within what 16-bit rounding moves a logit) or by the
    // 16-bit features themselves (our plain path parts there the same way).
    const auto d = engine_->divergence(audio(row), row);
    std::printf(
        "%s: parts from the reference at step %d, our top two logits %.5f apart, reference %s our runner-up, "
        "the plain path %s\n",
        row.file.c_str(), d.step, d.margin, d.referenceIsRunnerUp ? "is" : "is not",
        d.referenceIsRunnerUp && d.margin < d.nearTie ? "not asked (a near-tie)"
        : d.plainPathAgrees                           ? "parts the same way"
                                                      : "does not");
    EXPECT_TRUE(d.found && ((d.referenceIsRunnerUp && d.margin < d.nearTie) || d.plainPathAgrees))
        << "ours:      " << result.text << "\nreference: " << row.hyp;
  }
  std::printf("%d of %zu files compared, %d equal\n", compared, engine_->rows.size(), equal);
  EXPECT_GT(compared, static_cast<int>(engine_->rows.size()) / 2);
}

// The checkpoint is under-trained, so this is no accuracy test, but the road of the default options (a
// default prompt says English for every file, the fallback samples when a decode falls short) must still
// read the audio: per language, the character error rate stays below an empty transcript's (exactly 100 %)
// and within kCerMargin of the reference decoder's on the same files. The margin covers the English prompt
// on the German files (about 8 points above the reference) and the fallback's draws (about 1 point from run
// to run over some 2,000 characters); an engine that stops reading the audio lands at or above 100 %. One
// pass over the recordings: each costs minutes under the sanitizers, on every run.
TEST_F(TrainedTranscription, ErrorRatesWithTheDefaultOptions) {
  struct Sums {
    int wordErrors = 0, words = 0, charErrors = 0, chars = 0, refWordErrors = 0, refCharErrors = 0;
  };
  const struct {
    const char* name;
    DecodingOptions options;
  } configurations[] = {{"default options", DecodingOptions()}};
  for (const auto& c : configurations) {
    SCOPED_TRACE(c.name);
    std::map<std::string, Sums> byLanguage;
    for (const auto& row : engine_->rows) {
      SCOPED_TRACE(row.file);
      const auto result = engine_->transcribe(audio(row), c.options);
      auto& s = byLanguage[row.lang];
      const auto ref = plainCharacters(row.ref);
      s.wordErrors += testsupport::wordErrors(row.ref, result.text);
      s.refWordErrors += testsupport::wordErrors(row.ref, row.hyp);
      s.words += testsupport::wordCount(row.ref);
      s.charErrors += characterErrors(ref, plainCharacters(result.text));
      s.refCharErrors += characterErrors(ref, plainCharacters(row.hyp));
      s.chars += static_cast<int>(ref.size());
    }
    for (const auto& [language, s] : byLanguage) {
      std::printf("%s, %s: WER %.1f %% (reference %.1f %%), CER %.1f %% (reference %.1f %%) over %d words\n", c.name,
                  language.c_str(), 100.0 * s.wordErrors / s.words, 100.0 * s.refWordErrors / s.words,
                  100.0 * s.charErrors / s.chars, 100.0 * s.refCharErrors / s.chars, s.words);
      ASSERT_GT(s.chars, 0);
      constexpr double kCerMargin = 15.0;
      const double cer = 100.0 * s.charErrors / s.chars, referenceCer = 100.0 * s.refCharErrors / s.chars;
      EXPECT_LT(cer, 100.0) << language << ": no better than an empty transcript";
      EXPECT_LE(cer, referenceCer + kCerMargin) << language << ": the reference decoder's CER is " << referenceCer;
    }
  }
}

// Twenty minutes of the held-out recordings one after another, with pauses of 0.3 to 2.2 s between them:
// whatever the checkpoint makes of them, the segments run forward in time, stay inside the audio, hold
// words, and become subtitle cues that never overlap.
TEST_F(TrainedTranscription, TwentyMinutesGiveOrderedSegmentsInsideTheAudio) {
  std::vector<float> audio;
  constexpr std::size_t kTwentyMinutes = 20 * 60 * 16000;
  for (std::size_t k = 0; audio.size() < kTwentyMinutes; ++k) {
    const auto& row = engine_->rows[k % engine_->rows.size()];
    const auto speech = TrainedTranscription::audio(row);
    audio.insert(audio.end(), speech.begin(), speech.end());
    audio.resize(audio.size() + 4800 + (k * 7919 % 20) * 1600, 0.0f);
  }
  audio.resize(kTwentyMinutes);
  const float duration = static_cast<float>(audio.size()) / 16000.0f;

  DecodingOptions options({.temperatureFallbackCount = 0, .skipSpecialTokens = true, .maxInitialTimestamp = 1.0f});
  const auto result = engine_->transcribe(audio, options);
  ASSERT_FALSE(result.segments.empty());
  float previousEnd = 0;
  for (std::size_t i = 0; i < result.segments.size(); ++i) {
    const auto& s = result.segments[i];
    SCOPED_TRACE("segment " + std::to_string(i) + " [" + std::to_string(s.start) + ", " + std::to_string(s.end) +
                 "] '" + s.text + "'");
    EXPECT_EQ(s.id, static_cast<std::int64_t>(i));
    EXPECT_GE(s.start, previousEnd);
    EXPECT_LE(s.start, s.end);
    EXPECT_LE(s.end, duration);
    EXPECT_NE(s.text.find_first_not_of(" \t\n"), std::string::npos) << "a segment without words";
    previousEnd = s.end;
  }
  EXPECT_EQ(testsupport::subripProblem(WriteSRT::render(result)), "");
  EXPECT_EQ(testsupport::webvttProblem(WriteVTT::render(result)), "");
  std::printf("20 minutes: %zu segments, %zu windows decoded\n", result.segments.size(),
              static_cast<std::size_t>(result.timings.totalDecodingWindows));
}

}  // namespace
}  // namespace quindle::engine
