#include "diarization/Offline/Segmentation/OfflineSegmentationProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>

#include "diarization/Offline/Core/OfflineDiarizationError.h"
#include "diarization/Offline/Segmentation/VDSPOperations.h"
#include "models/Download/PlatformError.h"
#include "platform/ml/ModelError.h"
#include "platform/ml/diarizer/DiarizerParameters.h"
#include "tests/support/ScriptedModel.h"
#include "tests/support/hub/LogCapture.h"

namespace quindle::diarization {
namespace {

using platform::ml::DataType;
using platform::ml::DictionaryFeatureProvider;
using platform::ml::FeatureProvider;
using platform::ml::MultiArray;
using Level = models::AppLogger::Level;

constexpr int W = 160000, H = 32000, F = 6;

// Sample i holds i + 1, so a window's first value names its start and its non-zero count its length.
class CountingSource final : public models::AudioSampleSource {
 public:
  explicit CountingSource(std::int64_t n) : n_(n) {}
  std::int64_t sampleCount() const override { return n_; }
  void copySamples(float* dst, std::int64_t offset, std::int64_t count) const override {
    ++copies;
    if (onCopy) onCopy();
    if (count <= 0 || offset >= n_) return;
    offset = std::max<std::int64_t>(offset, 0);
    for (std::int64_t i = 0; i < std::min(count, n_ - offset); ++i) dst[i] = static_cast<float>(offset + i + 1);
  }
  mutable int copies = 0;
  std::function<void()> onCopy;

 private:
  std::int64_t n_;
};

struct Window {
  float first;
  std::int64_t length;
  bool operator==(const Window&) const = default;
};

// A segmentation model that records every window it sees (the warm-up included) and answers scores
// from a function of (window, frame).
struct Scripted {
  std::mutex mutex;
  std::vector<int> batches;
  std::vector<Window> windows;
  std::vector<std::vector<float>> contents;  // kept when asked
  bool keepContents = false;
  std::vector<int> outputShape;  // empty: [n, F, 7]
  std::function<std::vector<float>(int window, int frame)> scores = [](int, int f) {
    std::vector<float> s(7, 0.0f);
    s[static_cast<std::size_t>(f % 7)] = 4.0f;
    return s;
  };
  std::function<void(const MultiArray&)> hook;

  std::shared_ptr<testsupport::ScriptedModel> model(int classes = 7) {
    platform::ml::ModelDescription d;
    d.architecture = "scripted";
    d.inputs.push_back(platform::ml::diarizer::batchFeature("audio", {1, 1, W}, 32));
    d.outputs.push_back(platform::ml::diarizer::batchFeature("segments", {1, F, classes}, 32));
    return std::make_shared<testsupport::ScriptedModel>(d, [this, classes](const FeatureProvider& in) {
      const MultiArray& a = *in.featureArray("audio");
      const int n = a.shape()[0];
      if (hook) hook(a);
      std::vector<int> shape = outputShape.empty() ? std::vector<int>{n, F, classes} : outputShape;
      {
        std::lock_guard lock(mutex);
        batches.push_back(n);
        for (int b = 0; b < n; ++b) {
          const float* row = a.data<float>() + static_cast<std::int64_t>(b) * a.strides()[0];
          std::int64_t length = 0;
          for (int i = 0; i < W; ++i) length += row[i] != 0.0f;
          windows.push_back({row[0], length});
          if (keepContents) contents.emplace_back(row, row + W);
        }
      }
      MultiArray out(shape, DataType::float32);
      const int rows = shape.size() == 3 ? shape[0] : 1;
      for (int b = 0; b < rows; ++b)
        for (int f = 0; f < shape[shape.size() - 2]; ++f) {
          const auto s = scores(b, f);
          for (int c = 0; c < shape.back(); ++c)
            out.setValue((static_cast<std::int64_t>(b) * shape[shape.size() - 2] + f) * shape.back() + c,
                         s[static_cast<std::size_t>(c)]);
        }
      auto provider = std::make_unique<DictionaryFeatureProvider>();
      provider->set("segments", out);
      return std::unique_ptr<FeatureProvider>(std::move(provider));
    });
  }
};

OfflineDiarizerConfig config() { return OfflineDiarizerConfig::defaultConfig(); }

SegmentationOutput run(Scripted& s, std::int64_t n, const OfflineSegmentationProcessor::ChunkHandler& handler = {},
                       int classes = 7) {
  OfflineSegmentationProcessor p;
  ::testing::internal::CaptureStderr();
  try {
    auto out = p.process(CountingSource(n), *s.model(classes), config(), handler);
    ::testing::internal::GetCapturedStderr();
    return out;
  } catch (...) {
    ::testing::internal::GetCapturedStderr();
    throw;
  }
}

TEST(OfflineSegmentation, WindowsStartEveryHopBelowTheEnd) {
  struct Case {
    std::int64_t n;
    std::vector<int> batches;  // after the warm-up's 1
    std::vector<Window> windows;
  };
  std::vector<Window> many;
  for (int i = 0; i < 33; ++i) many.push_back({static_cast<float>(i * H + 1), i < 32 ? W : 1});
  for (int i = 28; i < 32; ++i)
    many[static_cast<std::size_t>(i)].length = std::min<std::int64_t>(W, 32LL * H + 1 - i * H);
  const Case cases[] = {
      {1, {1}, {{1, 1}}},
      {W, {5}, {{1, W}, {H + 1, W - H}, {2 * H + 1, W - 2 * H}, {3 * H + 1, W - 3 * H}, {4 * H + 1, W - 4 * H}}},
      {32LL * H + 1, {32, 1}, many},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    Scripted s;
    const auto out = run(s, c.n);
    std::vector<int> expectedBatches{1};
    expectedBatches.insert(expectedBatches.end(), c.batches.begin(), c.batches.end());
    EXPECT_EQ(s.batches, expectedBatches);
    const std::vector<Window> seen(s.windows.begin() + 1, s.windows.end());  // past the warm-up
    EXPECT_EQ(seen, c.windows);
    EXPECT_EQ(out.numChunks, static_cast<std::int64_t>(c.windows.size()));
    EXPECT_EQ(out.numFrames, F);
    EXPECT_EQ(out.numSpeakers, 3);
    EXPECT_DOUBLE_EQ(out.frameDuration, 10.0 / F);
    EXPECT_DOUBLE_EQ(out.chunkOffsets.back(), static_cast<double>((c.windows.size() - 1) * H) / 16000);
  }
}

TEST(OfflineSegmentation, TheBatchBuffersArePooledByBatchSize) {
  Scripted s;
  OfflineSegmentationProcessor p;
  ::testing::internal::CaptureStderr();
  (void)p.process(CountingSource(32LL * H + 1), *s.model(), config());
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(p.memoryOptimizer().pooledKeys(),
            (std::vector<std::string>{"offline_segmentation_audio_1_160000", "offline_segmentation_audio_32_160000",
                                      "offline_segmentation_warmup_160000"}));
}

TEST(OfflineSegmentation, TheSlidingWindowEqualsAFullRead) {
  Scripted s;
  s.keepContents = true;
  CountingSource source(3LL * W + 12345);
  (void)run(s, source.sampleCount());
  ASSERT_GT(s.contents.size(), 2u);
  for (std::size_t i = 1; i < s.contents.size(); ++i) {
    const std::int64_t start = static_cast<std::int64_t>(i - 1) * H;
    std::vector<float> expected(W, 0.0f);
    source.copySamples(expected.data(), start, std::min<std::int64_t>(W, source.sampleCount() - start));
    ASSERT_EQ(s.contents[i], expected) << "window " << i - 1;
  }
}

TEST(OfflineSegmentation, DecodesPowersetClassesIntoSpeakerWeights) {
  Scripted s;
  s.scores = [](int, int f) {
    switch (f) {
      case 0:
        return std::vector<float>{0, 0, 5, 0, 5, 0, 0};  // a tie between 2 and 4: the lower wins
      case 1:
        return std::vector<float>{9, 0, 0, 0, 0, 0, 0};  // silence
      case 2:
        return std::vector<float>{0, 0, 0, 0, 0, 0, 8};  // speakers 1 and 2
      default:
        return std::vector<float>{0, 1, 0, 0, 0, 0, 0};
    }
  };
  const auto out = run(s, 1);
  const auto& w = out.speakerWeights[0];
  EXPECT_EQ(w[0], (std::vector<float>{0, 1, 0}));
  EXPECT_EQ(w[1], (std::vector<float>{0, 0, 0}));
  EXPECT_EQ(w[2], (std::vector<float>{0, 1, 1}));
  EXPECT_EQ(w[3], (std::vector<float>{1, 0, 0}));
  // The log-probabilities are the scores' log-softmax.
  const auto& l = out.logProbs[0][1];
  double sum = 0;
  for (float v : l) sum += std::exp(v);
  EXPECT_NEAR(sum, 1.0, 1e-5);
  EXPECT_NEAR(l[0] - l[1], 9.0f, 1e-5);
}

TEST(OfflineSegmentation, NineClassesLogOncePerBatchAndClassEightIsEveryone) {
  testing::LogCapture log;
  Scripted s;
  s.scores = [](int, int f) {
    std::vector<float> v(9, 0.0f);
    v[f == 0 ? 8u : 1u] = 5.0f;
    return v;
  };
  const auto out = run(s, W, {}, 9);
  EXPECT_EQ(out.speakerWeights[0][0], (std::vector<float>{1, 1, 1}));
  EXPECT_EQ(out.logProbs[0][0].size(), 9u);
  const auto errors = log.messages(Level::error, "OfflineSegmentation");
  EXPECT_EQ(errors,
            (std::vector<std::string>{"Segmentation model returned 9 classes but only 8 powerset entries available"}));
  // The frames won by class 8 are left out of the class counts: 5 windows × 5 frames of class 1.
  bool found = false;
  for (const auto& line : log.messages(Level::debug, "OfflineSegmentation"))
    found = found || line.rfind("Segmentation histogram: speechFrames=25 totalFrames=25 ", 0) == 0;
  EXPECT_TRUE(found);
}

TEST(OfflineSegmentation, ShortOrFlatOutputsDecodeTheRowsTheyHave) {
  struct Case {
    const char* name;
    std::vector<int> shape;
    std::int64_t chunks;
  };
  const Case cases[] = {{"two dimensions", {F, 7}, 1}, {"short batch", {2, F, 7}, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scripted s;
    s.outputShape = c.shape;
    const auto out = run(s, W);
    EXPECT_EQ(out.numChunks, c.chunks);
    EXPECT_EQ(out.chunkOffsets.size(), static_cast<std::size_t>(c.chunks));
  }
}

TEST(OfflineSegmentation, AStopFromTheHandlerEndsDeliveryNotSegmentation) {
  Scripted s;
  std::vector<std::int64_t> delivered;
  const auto out = run(s, W, [&](const SegmentationChunk& c) {
    delivered.push_back(c.chunkIndex);
    EXPECT_EQ(c.speakerWeights.size(), static_cast<std::size_t>(F));
    return SegmentationChunkContinuation::stop;
  });
  EXPECT_EQ(delivered, (std::vector<std::int64_t>{0}));
  EXPECT_EQ(out.numChunks, 5);
}

TEST(OfflineSegmentation, AFailedWarmUpOnlyLogs) {
  testing::LogCapture log;
  Scripted s;
  s.hook = [](const MultiArray& a) {
    if (a.shape()[0] == 1 && a.value(0) == 0) throw platform::ml::ModelError("cold");
  };
  const auto out = run(s, 1);
  EXPECT_EQ(out.numChunks, 1);
  bool found = false;
  for (const auto& line : log.messages(Level::debug, "OfflineSegmentation"))
    found = found || line == "Segmentation warmup skipped due to error: cold";
  EXPECT_TRUE(found);
}

TEST(OfflineSegmentation, FailuresCarryTheirTexts) {
  {
    Scripted s;
    try {
      (void)run(s, 0);
      ADD_FAILURE() << "segmented";
    } catch (const OfflineDiarizationError& e) {
      EXPECT_EQ(e.errorCase(), OfflineDiarizationError::Case::noSpeechDetected);
    }
  }
  platform::ml::ModelDescription d;
  d.architecture = "scripted";
  d.inputs.push_back(platform::ml::diarizer::batchFeature("audio", {1, 1, W}, 32));
  struct Case {
    const char* name;
    std::function<void(DictionaryFeatureProvider&)> answer;
    std::string detail;
  };
  const Case cases[] = {
      {"no multi-array", [](DictionaryFeatureProvider& p) { p.set("x", MultiArray()); },
       "Segmentation model missing expected multiarray output. Available: [\"x\"]"},
      {"rank four",
       [](DictionaryFeatureProvider& p) {
         p.set("segments", MultiArray({1, 2, 3, 4}, DataType::float32));
       },
       "Unexpected segmentation output shape [1, 2, 3, 4]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto model = std::make_shared<testsupport::ScriptedModel>(d, [&](const FeatureProvider&) {
      auto p = std::make_unique<DictionaryFeatureProvider>();
      c.answer(*p);
      return std::unique_ptr<FeatureProvider>(std::move(p));
    });
    try {
      OfflineSegmentationProcessor p;
      (void)p.process(CountingSource(10), *model, config());
      ADD_FAILURE() << "segmented";
    } catch (const OfflineDiarizationError& e) {
      EXPECT_EQ(e.detail(), c.detail);
    }
  }
}

TEST(OfflineSegmentation, WritesOneProfilingLine) {
  Scripted s;
  OfflineSegmentationProcessor p;
  ::testing::internal::CaptureStderr();
  (void)p.process(CountingSource(W), *s.model(), config());
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[Profiling] Segmentation timings: windows=5 prepareTotal="), std::string::npos) << err;
}

TEST(OfflineSegmentation, HonoursAStopAtEachCheck) {
  struct Case {
    const char* name;
    std::function<void(std::stop_source&, Scripted&, CountingSource&)> arrange;
    std::vector<int> batches;  // predictions made before the stop took effect
  };
  const Case cases[] = {
      {"before the first batch",
       [](std::stop_source& stop, Scripted& s, CountingSource&) {
         s.hook = [&stop](const MultiArray&) { stop.request_stop(); };
       },
       {1}},
      {"before a prediction",
       [](std::stop_source& stop, Scripted&, CountingSource& src) { src.onCopy = [&stop] { stop.request_stop(); }; },
       {1}},
      {"after a batch", [](std::stop_source&, Scripted&, CountingSource&) {}, {1, 32}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::stop_source stop;
    Scripted s;
    CountingSource source(32LL * H + 1);
    c.arrange(stop, s, source);
    int delivered = 0;
    OfflineSegmentationProcessor p;
    ::testing::internal::CaptureStderr();
    EXPECT_THROW((void)p.process(
                     source, *s.model(), config(),
                     [&](const SegmentationChunk&) {
                       ++delivered;
                       stop.request_stop();
                       return SegmentationChunkContinuation::proceed;
                     },
                     stop.get_token()),
                 models::CancellationError);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(s.batches, c.batches);
    if (c.batches.size() == 2) {
      EXPECT_EQ(delivered, 32);  // the batch is decoded whole before the check
    }
  }
}

TEST(VDSPOperations, LogSumExpAndNormalisation) {
  EXPECT_TRUE(std::isinf(VDSPOperations::logSumExp({})));
  EXPECT_NEAR(VDSPOperations::logSumExp({1000.0f, 1000.0f}), 1000.0f + std::log(2.0f), 1e-3);
  EXPECT_EQ(VDSPOperations::l2Normalize({}), std::vector<float>{});
  const auto n = VDSPOperations::l2Normalize({3.0f, 4.0f});
  EXPECT_FLOAT_EQ(n[0], 0.6f);
  EXPECT_EQ(VDSPOperations::l2Normalize({0.0f, 0.0f}), (std::vector<float>{0.0f, 0.0f}));
}

}  // namespace
}  // namespace quindle::diarization
