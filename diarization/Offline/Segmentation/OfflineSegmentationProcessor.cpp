/*
 * Cuts a recording into windows, scores them in batches and turns each frame's class scores into
 * log-probabilities and 0/1 weights per local speaker. The process method does this in one loop:
 * choose window starts, fill a pooled tensor, predict, decode, hand the chunk over, append it to
 * the output. One window buffer lives across batches so that neighbouring windows can reuse their
 * overlap. Statistics gathers sums along the way that feed only the log lines after the loop.
 */
#include "diarization/Offline/Segmentation/OfflineSegmentationProcessor.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "diarization/Offline/Core/OfflineDiarizationError.h"
#include "diarization/Offline/Segmentation/VDSPOperations.h"
#include "models/ANEMemoryUtils.h"
#include "models/Download/PlatformError.h"
#include "models/ZeroCopyDiarizerFeatureProvider.h"

namespace quindle::diarization {

namespace {

using platform::ml::DataType;
using platform::ml::MultiArray;
using Clock = std::chrono::steady_clock;

constexpr int kMaxBatch = 32;
// The powerset table names speakers 0 to 2, and these index weight rows of this length, so the
// table and this count must change together.
constexpr int kSpeakers = 3;
// Ascending thresholds. Their number must match Statistics::histogram and the loops that run to 9.
constexpr double kHistogram[] = {0.5, 0.7, 0.8, 0.9, 0.95, 0.98, 0.99, 0.995, 0.999};

// snprintf cuts text that does not fit the buffer, so a huge value is shortened rather than
// written past the end.
std::string fixed(double v, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, v);
  return text;
}

// The logger is built on first use and then shared, because emitProfileLog is a free function and
// cannot reach the processor's own logger.
const models::AppLogger& profilingLogger() {
  static const models::AppLogger logger("OfflineSegmentation");
  return logger;
}

// A failed write or flush ends in a warning and does not throw, so a closed standard error cannot
// cost the caller a finished segmentation.
void emitProfileLog(const std::string& message) {
  const std::string line = "[Profiling] " + message + "\n";
  if (std::fwrite(line.data(), 1, line.size(), stderr) != line.size() || std::fflush(stderr) != 0)
    profilingLogger().warning("Failed to write profiling log: " + std::string(std::strerror(errno)));
}

// Stopping throws, so the windows decoded so far are dropped and not returned as a partial result.
void checkStop(const std::stop_token& stop) {
  if (stop.stop_requested()) throw models::CancellationError();
}

// The run's diagnostic sums.
struct Statistics {
  // Both class arrays cover the first eight classes only; a frame won by a later class is left out
  // of classCounts, and so out of the totals logged at the end.
  std::int64_t classCounts[8] = {};
  double classProbabilitySums[8] = {};
  std::int64_t speechFrames = 0;
  // Minimum and maximum start at the opposite ends of the probability range, so the first speech
  // frame replaces them.
  double winningSum = 0, winningMin = 1.0, winningMax = 0.0;
  double nonSpeechOnSpeech = 0;
  std::int64_t maskCount = 0;
  std::int64_t histogram[9] = {};
  std::int64_t windows = 0;
  double fillSeconds = 0, predictSeconds = 0;
};

// The model's scores: "segments", else "log_probs", else the first multi-array output by name.
const MultiArray* scoresOf(const platform::ml::FeatureProvider& output) {
  // A missing or null array is passed over, so an unusable preferred output does not hide a usable
  // one further on.
  for (const char* name : {"segments", "log_probs"})
    if (const MultiArray* a = output.featureArray(name); a != nullptr && !a->isNull()) return a;
  for (const auto& name : output.featureNames())
    if (const MultiArray* a = output.featureArray(name); a != nullptr && !a->isNull()) return a;
  return nullptr;
}

}  // namespace

// The row index is the class index decoded in process, so reordering rows would change which
// speakers a class switches on. Class 5, for example, activates speakers 0 and 2.
const std::vector<std::vector<int>>& OfflineSegmentationProcessor::powerset() {
  static const std::vector<std::vector<int>> table = {{}, {0}, {1}, {2}, {0, 1}, {0, 2}, {1, 2}, {0, 1, 2}};
  return table;
}

OfflineSegmentationProcessor::OfflineSegmentationProcessor() = default;

// The output's chunkOffsets, logProbs and speakerWeights grow together, one entry per decoded
// window, so one index means the same window in all three.
SegmentationOutput OfflineSegmentationProcessor::process(const models::AudioSampleSource& audioSource,
                                                         const platform::ml::Model& segmentationModel,
                                                         const OfflineDiarizerConfig& config,
                                                         const ChunkHandler& chunkHandler, std::stop_token stop) {
  const std::int64_t N = audioSource.sampleCount();
  if (N <= 0) throw OfflineDiarizationError::noSpeechDetected();
  const std::int64_t W = config.samplesPerWindow(), H = config.samplesPerStep();
  // Tensor shapes take int, so the 64-bit window length must be proved to fit before it is
  // narrowed below.
  if (W <= 0 || W > std::numeric_limits<int>::max())
    throw OfflineDiarizationError::processingFailed("Segmentation window of " + std::to_string(W) +
                                                    " samples is unusable");
  const int w = static_cast<int>(W);
  logger_.debug("Offline segmentation: chunkSize=" + std::to_string(W) + ", stepSize=" + std::to_string(H) +
                ", totalSamples=" + std::to_string(N));
  std::vector<float> window(static_cast<std::size_t>(W), 0.0f);
  Statistics stats;
  const float onset = config.segmentation.speechOnsetThreshold;
  const auto& table = powerset();

  // A first prediction on silence, so the model's one-time costs are not charged to the first batch.
  try {
    MultiArray warm = memoryOptimizer_.getPooledBuffer("offline_segmentation_warmup_" + std::to_string(W), {1, 1, w},
                                                       DataType::float32);
    warm.fill(0.0);
    const models::ZeroCopyDiarizerFeatureProvider input({{"audio", warm}});
    models::prefetchToNeuralEngine(warm);
    (void)segmentationModel.prediction(input);
  } catch (const std::exception& e) {
    logger_.debug(std::string("Segmentation warmup skipped due to error: ") + e.what());
  }

  SegmentationOutput output;
  output.numSpeakers = kSpeakers;
  // An empty handler turns delivery off from the start; a handler that answers stop turns it off
  // later.
  bool delivering = static_cast<bool>(chunkHandler);
  // A previousStart of -1 means the window buffer holds no audio yet, which forces a full read for
  // the first window.
  std::int64_t chunkIndex = 0, nextStart = 0, previousStart = -1;
  bool firstBatch = true;
  checkStop(stop);
  for (;;) {
    std::vector<std::int64_t> starts;
    // A window starts wherever at least one sample is left, even if an earlier window already
    // reached the end. With 25 samples, a window of 10 and a hop of 5, the starts are 0, 5, 10, 15
    // and 20. nextStart carries the position into the next batch.
    for (std::int64_t s = nextStart; s < N && starts.size() < kMaxBatch;) {
      starts.push_back(s);
      // Signed overflow is undefined, so a sum that would not fit becomes the largest value, which
      // is never below N and ends the loop.
      s = s > std::numeric_limits<std::int64_t>::max() - H ? std::numeric_limits<std::int64_t>::max() : s + H;
      nextStart = s;
    }
    if (starts.empty()) {
      if (firstBatch) throw OfflineDiarizationError::processingFailed("Segmentation produced no analysis windows");
      break;
    }
    firstBatch = false;
    const int n = static_cast<int>(starts.size());
    // Batch size and window length are part of the key, so 70 windows use one buffer for the two
    // batches of 32 and another for the last 6. A reused buffer is overwritten, which is fine
    // because decoding finishes before the loop comes round.
    MultiArray input = memoryOptimizer_.getPooledBuffer(
        "offline_segmentation_audio_" + std::to_string(n) + "_" + std::to_string(W), {n, 1, w}, DataType::float32);

    const auto fillStart = Clock::now();
    for (int i = 0; i < n; ++i) {
      const std::int64_t start = starts[static_cast<std::size_t>(i)];
      // Sliding is valid only if the buffer holds the window exactly one hop earlier, which may
      // come from the previous batch. With a window of 10 and a hop of 4, samples 4 to 9 move to 0
      // to 5 and four new ones go to 6 to 9. The ranges can overlap, hence memmove.
      if (H < W && previousStart >= 0 && start == previousStart + H) {
        // The overlap slides to the front; only the hop's new samples are read.
        std::memmove(window.data(), window.data() + H, static_cast<std::size_t>(W - H) * sizeof(float));
        // The tail is cleared first, so positions that copySamples leaves unwritten hold silence
        // and not old audio.
        std::fill(window.begin() + (W - H), window.end(), 0.0f);
        audioSource.copySamples(window.data() + (W - H), start + W - H, H);
      } else {
        std::fill(window.begin(), window.end(), 0.0f);
        // The read is cut at the end of the recording: with 25 samples, start 20 and window 10,
        // five samples are read and five stay zero.
        audioSource.copySamples(window.data(), start, std::min(N - start, W));
      }
      previousStart = start;
      float* row = input.data<float>() + static_cast<std::int64_t>(i) * input.strides()[0];
      // One block copy works only if neighbouring samples are adjacent in the tensor; otherwise
      // each sample is placed by its stride.
      if (input.strides()[2] == 1) {
        std::memcpy(row, window.data(), static_cast<std::size_t>(W) * sizeof(float));
      } else {
        for (std::int64_t k = 0; k < W; ++k) row[k * input.strides()[2]] = window[static_cast<std::size_t>(k)];
      }
    }
    stats.fillSeconds += std::chrono::duration<double>(Clock::now() - fillStart).count();

    checkStop(stop);
    const models::ZeroCopyDiarizerFeatureProvider provider({{"audio", input}});
    models::prefetchToNeuralEngine(input);
    const auto predictStart = Clock::now();
    const auto result = segmentationModel.prediction(provider);
    stats.predictSeconds += std::chrono::duration<double>(Clock::now() - predictStart).count();

    const MultiArray* scores = scoresOf(*result);
    if (scores == nullptr) {
      std::string names = "[";
      bool first = true;
      for (const auto& name : result->featureNames()) {
        names += (first ? "\"" : ", \"") + name + "\"";
        first = false;
      }
      throw OfflineDiarizationError::processingFailed(
          "Segmentation model missing expected multiarray output. Available: " + names + "]");
    }
    const auto& shape = scores->shape();
    if (shape.size() != 2 && shape.size() != 3)
      throw OfflineDiarizationError::processingFailed("Unexpected segmentation output shape " +
                                                      platform::ml::shapeText(shape));
    // A two-dimensional output is read as frames by classes of a single window; a third, leading
    // axis is the batch.
    const int B = shape.size() == 3 ? shape[0] : 1;
    const int F = shape[shape.size() - 2], C = shape.back();
    // Extra classes are only logged and the run goes on; the decoding below keeps its table and
    // statistics indexes within eight.
    if (C > 8)
      logger_.error("Segmentation model returned " + std::to_string(C) +
                    " classes but only 8 powerset entries available");
    output.numFrames = F;
    output.frameDuration = F > 0 ? config.segmentation.windowDurationSeconds / F : 0;

    std::vector<float> x(static_cast<std::size_t>(C));
    // Rows beyond the windows submitted are ignored, as they have no start time.
    for (int b = 0; b < std::min(B, n); ++b) {
      const std::int64_t start = starts[static_cast<std::size_t>(b)];
      output.chunkOffsets.push_back(static_cast<double>(start) / static_cast<double>(config.segmentation.sampleRate));
      std::vector<std::vector<float>> logProbs(static_cast<std::size_t>(F)), weights(static_cast<std::size_t>(F));
      for (int f = 0; f < F; ++f) {
        for (int c = 0; c < C; ++c) {
          const std::int64_t offset = shape.size() == 3 ? scores->offsetOf({b, f, c}) : scores->offsetOf({f, c});
          x[static_cast<std::size_t>(c)] = static_cast<float>(scores->valueAtOffset(offset));
        }
        // The comparison is strict, so the lowest class wins a tie. A NaN never wins, and a frame
        // of nothing but NaN falls to class 0, no speaker.
        int k = 0;
        float best = -std::numeric_limits<float>::max();
        for (int c = 0; c < C; ++c)
          if (x[static_cast<std::size_t>(c)] > best) {
            best = x[static_cast<std::size_t>(c)];
            k = c;
          }
        // Subtracting the log of the summed exponentials makes the probabilities add up to 1:
        // scores 0 and ln 3 give ln 4, hence 0.25 and 0.75. Scores that are already
        // log-probabilities stay practically unchanged.
        const float lse = VDSPOperations::logSumExp(x);
        std::vector<float>& l = logProbs[static_cast<std::size_t>(f)];
        l.resize(static_cast<std::size_t>(C));
        std::vector<float> p(static_cast<std::size_t>(C));
        for (int c = 0; c < C; ++c) {
          l[static_cast<std::size_t>(c)] = x[static_cast<std::size_t>(c)] - lse;
          p[static_cast<std::size_t>(c)] = std::exp(l[static_cast<std::size_t>(c)]);
        }
        for (int c = 0; c < std::min(C, 8); ++c) stats.classProbabilitySums[c] += p[static_cast<std::size_t>(c)];
        if (k < 8) ++stats.classCounts[k];
        const int decoded = std::min(k, 7);
        std::vector<float>& row = weights[static_cast<std::size_t>(f)];
        row.assign(kSpeakers, 0.0f);
        for (int s : table[static_cast<std::size_t>(decoded)]) row[static_cast<std::size_t>(s)] = 1.0f;
        if (!table[static_cast<std::size_t>(decoded)].empty()) {
          const double win = decoded < C ? p[static_cast<std::size_t>(decoded)] : 0.0;
          ++stats.speechFrames;
          stats.winningSum += win;
          stats.winningMin = std::min(stats.winningMin, win);
          stats.winningMax = std::max(stats.winningMax, win);
          // The counters are cumulative: a winning probability of 0.96 raises the five from 0.5 to
          // 0.95.
          for (int h = 0; h < 9; ++h)
            if (kHistogram[h] <= win) ++stats.histogram[h];
          stats.nonSpeechOnSpeech += C > 0 ? p[0] : 0.0;
        }
        // Speech probability is whatever class 0 leaves over, so 0.3 there gives 0.7. It feeds
        // only the logged mask count; the weights handed out come from the winning class, not from
        // this threshold.
        const double speech = std::clamp(1.0 - (C > 0 ? p[0] : 0.0f), 0.0, 1.0);
        if (onset <= speech) ++stats.maskCount;
      }
      // Weights are exactly 0 or 1, so any onset above 0 and up to 1 gives the same counts.
      if (chunkIndex == 0) {
        std::int64_t counts[kSpeakers] = {};
        for (const auto& row : weights)
          for (int s = 0; s < kSpeakers; ++s)
            if (row[static_cast<std::size_t>(s)] >= onset) ++counts[s];
        logger_.debug("Chunk 0 speaker frame counts: [" + std::to_string(counts[0]) + ", " + std::to_string(counts[1]) +
                      ", " + std::to_string(counts[2]) + "]");
      }
      if (delivering) {
        // The chunk takes copies and must be filled before the moves below, which empty both local
        // lists.
        SegmentationChunk chunk;
        chunk.chunkIndex = chunkIndex;
        chunk.chunkOffsetSeconds = output.chunkOffsets.back();
        chunk.frameDuration = output.frameDuration;
        chunk.logProbs = logProbs;
        chunk.speakerWeights = weights;
        if (chunkHandler(chunk) == SegmentationChunkContinuation::stop) delivering = false;
      }
      output.logProbs.push_back(std::move(logProbs));
      output.speakerWeights.push_back(std::move(weights));
      ++stats.windows;
      ++chunkIndex;
    }
    checkStop(stop);
  }
  output.numChunks = static_cast<std::int64_t>(output.logProbs.size());

  // With 60 frames won by class 0 and 40 by others, the logged speech ratio is 0.4.
  std::int64_t total = 0;
  for (auto c : stats.classCounts) total += c;
  if (total > 0)
    logger_.debug("Segmentation histogram: speechFrames=" + std::to_string(total - stats.classCounts[0]) +
                  " totalFrames=" + std::to_string(total) +
                  " speechRatio=" + fixed(static_cast<double>(total - stats.classCounts[0]) / total, 3) +
                  " avgNonSpeechProb=" + fixed(stats.classProbabilitySums[0] / total, 3));
  // Overlapping windows count the same audio repeatedly, so the logged seconds can exceed the
  // recording's length: a 10 s window with a 2 s hop covers a moment up to five times.
  const std::int64_t M = output.numFrames * output.numChunks;
  if (M > 0)
    logger_.debug("Segmentation mask speech frames = " + std::to_string(stats.maskCount) + " / " + std::to_string(M) +
                  " (ratio=" + fixed(static_cast<double>(stats.maskCount) / M, 3) + ", speechSeconds\u2248" +
                  fixed(output.frameDuration * stats.maskCount, 1) + "s)");
  // Without speech frames the averages would divide by zero and the minimum would still be its
  // starting value.
  if (stats.speechFrames > 0) {
    const double S = static_cast<double>(stats.speechFrames);
    logger_.debug("Winning speaker probability stats: count=" + std::to_string(stats.speechFrames) +
                  ", avg=" + fixed(stats.winningSum / S, 3) + ", min=" + fixed(stats.winningMin, 3) +
                  ", max=" + fixed(stats.winningMax, 3));
    std::string distribution;
    for (int h = 0; h < 9; ++h)
      distribution +=
          (h ? ", " : "") + std::string("\u2265") + fixed(kHistogram[h], 3) + ":" + std::to_string(stats.histogram[h]);
    logger_.debug("Winning probability distribution " + distribution);
    logger_.debug("Empty-class probability on speech frames: avg=" + fixed(stats.nonSpeechOnSpeech / S, 3));
  }
  const double P = stats.fillSeconds * 1000, Q = stats.predictSeconds * 1000;
  // At least one window is assumed, so the per-window times stay finite when nothing was decoded.
  const double K = static_cast<double>(std::max<std::int64_t>(stats.windows, 1));
  const std::string timings = "Segmentation timings: windows=" + std::to_string(stats.windows) +
                              " prepareTotal=" + fixed(P, 2) + "ms (perWindow=" + fixed(P / K, 4) +
                              "ms) predictionTotal=" + fixed(Q, 2) + "ms (perWindow=" + fixed(Q / K, 4) + "ms)";
  logger_.debug(timings);
  emitProfileLog(timings);
  return output;
}

}  // namespace quindle::diarization
