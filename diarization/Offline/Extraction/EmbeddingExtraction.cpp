// The streaming extraction of OfflineEmbeddingExtractor: chunks in, one embedding per usable local
// speaker of every window out, with the FBank and PLDA work batched.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <thread>

#include "diarization/Offline/Core/OfflineDiarizationError.h"
#include "diarization/Offline/Extraction/OfflineEmbeddingExtractor.h"
#include "diarization/Offline/Utils/WeightInterpolation.h"
#include "models/Download/PlatformError.h"
#include "platform/foundation/text/FixedNumber.h"

namespace quindle::diarization {

using platform::ml::DataType;
using platform::ml::MultiArray;
using platform::text::fixedNumber;

namespace {

using Clock = std::chrono::steady_clock;

// A weight above this marks a frame as the speaker's.
constexpr float kActiveWeight = 0.001f;
// A window's mask matrix may hold at most this many weights; more means a malformed chunk, refused
// before it is allocated.
constexpr std::int64_t kMaxMaskWeights = std::int64_t{1} << 26;

// What a window needs again once its FBANK features arrive. fbankInfos_[i] describes
// fbankInputs_[i], so the two lists must grow and be cleared together. The offset and frame
// duration are the ones receive() settled on, which may differ from those in the chunk.
struct OfflineChunkBatchInfo {
  std::int64_t chunkIndex = 0;
  double chunkOffsetSeconds = 0;
  double frameDuration = 0;
  std::vector<std::vector<float>> speakerWeights;
};

// An embedding waiting for its PLDA row. Entry i belongs to pldaInputs_[i], and runPldaBatch()
// turns it into a TimedEmbedding by adding row i.
struct OfflineEmbeddingPending {
  std::int64_t chunkIndex = 0;
  std::int64_t speakerIndex = 0;
  std::int64_t startFrame = 0;
  std::int64_t endFrame = 0;
  std::vector<float> frameWeights;
  double startTime = 0;
  double endTime = 0;
  std::vector<float> embedding256;
};

// The mask is the one processSpeaker() chose, before resampling, and the embedding is the model's
// output for it. A reuse leaves the entry as it is, so later masks are compared with one that was
// really embedded and small differences cannot add up along a chain of reuses.
struct CachedSpeakerEmbedding {
  std::vector<float> mask;
  std::vector<float> embedding;
};

// A NaN weight makes the sum NaN. The negated comparisons on these sums, such as !(fullSum > 0),
// refuse NaN together with zero and negative sums.
float sumOf(const std::vector<float>& v) {
  float s = 0;
  for (float x : v) s += x;
  return s;
}

double milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// One run of the extraction: the batches, the reuse cache, the counters and the timings.
class ExtractionRun {
 public:
  // Keeps references to the extractor and the audio, so both must outlive the run. A configured
  // batch size of 64 gives 32 for both batches, and a size of 0 gives 1, because the extractor's
  // constructor has already clamped modelBatchLimit.
  ExtractionRun(const OfflineEmbeddingExtractor& extractor, const models::AudioSampleSource& audio)
      : x_(extractor),
        audio_(audio),
        windowSamples_(std::max<std::int64_t>(0, extractor.config.samplesPerWindow())),
        fbankBatchSize_(std::min<std::int64_t>(extractor.modelBatchLimit, 32)),
        pldaBatchSize_(
            std::max<std::int64_t>(1, std::min(extractor.config.embedding.batchSize, extractor.modelBatchLimit))),
        totalSamples_(audio.sampleCount()),
        reuse_(extractor.config.embedding.skipStrategy.kind ==
               OfflineDiarizerConfig::EmbeddingSkipStrategy::Kind::maskSimilarity),
        threshold_(extractor.config.embedding.skipStrategy.threshold),
        window_(static_cast<std::size_t>(windowSamples_), 0.0f) {
    result_.reserve(static_cast<std::size_t>(8 * std::max<std::int64_t>(1, extractor.config.embedding.batchSize)));
    fbankInputs_.reserve(static_cast<std::size_t>(fbankBatchSize_));
    fbankInfos_.reserve(static_cast<std::size_t>(fbankBatchSize_));
    pldaInputs_.reserve(static_cast<std::size_t>(pldaBatchSize_));
    pending_.reserve(static_cast<std::size_t>(pldaBatchSize_));
  }

  // Queues one window and runs the FBANK batch when it is full, so a single call may do the model
  // work of many earlier windows and throw on their behalf. A chunk without frames, or one that
  // starts at or past the end of the audio, is dropped.
  void receive(const SegmentationChunk& chunk) {
    const auto F = static_cast<std::int64_t>(chunk.speakerWeights.size());
    if (F == 0) return;
    const double windowSeconds = x_.config.segmentation.windowDurationSeconds;
    // Without a positive duration the frames are spread evenly over the window: 500 frames in 10 s
    // give 0.02 s each.
    const double frameDuration = chunk.frameDuration > 0 ? chunk.frameDuration : windowSeconds / static_cast<double>(F);
    // A chunk whose offset is not finite is placed as if windows lay end to end: index 3 with 10 s
    // windows starts at 30 s.
    const double offset = std::isfinite(chunk.chunkOffsetSeconds)
                              ? chunk.chunkOffsetSeconds
                              : windowSeconds * static_cast<double>(chunk.chunkIndex);
    // Rounded half away from zero, and cut to the recording while still a double, so no offset can
    // overflow an index.
    const double first = std::round(offset * static_cast<double>(x_.config.segmentation.sampleRate));
    const auto start =
        static_cast<std::int64_t>(std::clamp(std::isnan(first) ? 0.0 : first, 0.0, static_cast<double>(totalSamples_)));
    // The last window may be short: with 100000 samples in all, a 16000-sample window starting at
    // 90000 ends at 100000 and has 10000 real samples.
    const std::int64_t end = std::min(totalSamples_, start + windowSamples_);
    if (end <= start) return;
    // The buffer is shared by all windows, so it is cleared first to keep an earlier window's
    // samples from lingering behind a shorter one.
    std::fill(window_.begin(), window_.end(), 0.0f);
    audio_.copySamples(window_.data(), start, windowSamples_);
    fbankInputs_.push_back(x_.prepareFbankInput(window_.data(), end - start));
    ++windowsPrepared_;
    fbankInfos_.push_back({chunk.chunkIndex, offset, frameDuration, chunk.speakerWeights});
    if (static_cast<std::int64_t>(fbankInputs_.size()) >= fbankBatchSize_) runFbankBatch();
  }

  // The order matters: the last FBANK batch can still queue embeddings for PLDA, and the
  // diagnostics read the size of result_ before it is moved out. Call it once, after the last
  // receive().
  std::vector<TimedEmbedding> finish() {
    if (!fbankInputs_.empty()) runFbankBatch();
    if (!pldaInputs_.empty()) runPldaBatch();
    writeDiagnostics();
    return std::move(result_);
  }

 private:
  // Turns the queued windows into features and takes them through processChunk() in arrival order.
  // The queues are emptied only after the last window is done.
  void runFbankBatch() {
    const auto begin = Clock::now();
    const auto features = x_.runFbankBatch(fbankInputs_);
    fbankTotal_ += Clock::now() - begin;
    ++fbankBatches_;
    if (features.size() != fbankInputs_.size())
      throw OfflineDiarizationError::processingFailed("FBANK batch produced mismatched output count (" +
                                                      std::to_string(features.size()) + " vs " +
                                                      std::to_string(fbankInputs_.size()) + ")");
    for (std::size_t i = 0; i < features.size(); ++i) processChunk(fbankInfos_[i], features[i]);
    // The cache is keyed by local speaker index alone and lives for one FBANK batch, so reuse can
    // reach from one window to the next within a batch but not beyond it.
    if (reuse_) cache_.clear();
    fbankInputs_.clear();
    fbankInfos_.clear();
  }

  // Lays the window's weights out by speaker, marks the overlapped frames, then hands the speakers
  // one at a time to processSpeaker(). The first row decides how many speakers there are, so extra
  // entries in a longer row are ignored.
  void processChunk(const OfflineChunkBatchInfo& info, const MultiArray& features) {
    const auto& rows = info.speakerWeights;
    const auto F = static_cast<std::int64_t>(rows.size());
    const auto S = F == 0 ? 0 : static_cast<std::int64_t>(rows.front().size());
    if (F == 0 || S == 0) return;
    // Past this check F and S are both at least 1 and their product is at most 2^26, so each fits
    // the int dimensions of the scratch matrix.
    if (F * S > kMaxMaskWeights)
      throw OfflineDiarizationError::processingFailed("Chunk " + std::to_string(info.chunkIndex) + " has " +
                                                      std::to_string(F) + " frames of " + std::to_string(S) +
                                                      " speakers, too many to embed");
    // A minimum of 1 s with 0.03 s frames gives 33.3, rounded up to 34. The result is at least 1,
    // and the quotient is not used when the frame duration is not positive.
    const double frames = std::ceil(x_.config.embedding.minSegmentDurationSeconds / info.frameDuration);
    const float minFrames = info.frameDuration > 0 ? static_cast<float>(std::max(1.0, frames)) : 1.0f;

    // A frame row shorter than the first (a malformed chunk) counts its missing speakers as silent.
    const auto weight = [&rows](std::int64_t f, std::int64_t s) {
      const auto& row = rows[static_cast<std::size_t>(f)];
      return static_cast<std::size_t>(s) < row.size() ? row[static_cast<std::size_t>(s)] : 0.0f;
    };
    // Stays all false when excludeOverlap is off, which makes the clean mask equal to the full
    // one.
    std::vector<bool> overlapped(static_cast<std::size_t>(F), false);
    if (x_.config.embedding.excludeOverlap) {
      for (std::int64_t f = 0; f < F; ++f) {
        int active = 0;
        for (std::int64_t s = 0; s < S; ++s) active += weight(f, s) > kActiveWeight ? 1 : 0;
        overlapped[static_cast<std::size_t>(f)] = active >= 2;
      }
    }
    // Each speaker's F weights side by side, in a scratch matrix kept for windows of the same size.
    MultiArray transposed = x_.memoryOptimizer->getPooledBuffer(
        "offline_embedding_transposed_" + std::to_string(S) + "_" + std::to_string(F),
        {static_cast<int>(S), static_cast<int>(F)}, DataType::float32);
    float* matrix = transposed.data<float>();
    // Speaker s starts at s * F: with 4 frames, speaker 2 at frame 1 is element 9. All S * F
    // elements are written, so nothing left in the pooled buffer from another window is read.
    for (std::int64_t f = 0; f < F; ++f)
      for (std::int64_t s = 0; s < S; ++s) matrix[s * F + f] = weight(f, s);

    // Scratch shared by the speakers of this window: full is overwritten before each call and
    // clean inside it.
    std::vector<float> full(static_cast<std::size_t>(F));
    std::vector<float> clean(static_cast<std::size_t>(F));
    for (std::int64_t s = 0; s < S; ++s) {
      std::copy_n(matrix + s * F, F, full.begin());
      processSpeaker(info, features, s, full, clean, overlapped, minFrames);
    }
    maskEvaluations_ += S;
  }

  // Picks a mask for one speaker, fits it to the embedding model's frame count, gets an embedding
  // by running the model or reusing a cached one, and queues it for PLDA. A mask that fails a
  // check is counted in emptyMasks_ and yields no embedding.
  void processSpeaker(const OfflineChunkBatchInfo& info, const MultiArray& features, std::int64_t s,
                      const std::vector<float>& full, std::vector<float>& clean, const std::vector<bool>& overlapped,
                      float minFrames) {
    const auto maskBegin = Clock::now();
    const float fullSum = sumOf(full);
    if (!(fullSum > 0)) {
      maskPrepTotal_ += Clock::now() - maskBegin;
      ++emptyMasks_;
      return;
    }
    for (std::size_t f = 0; f < full.size(); ++f) clean[f] = overlapped[f] ? 0.0f : full[f];
    const float cleanSum = sumOf(clean);
    // The weight outside overlap must come to a fifth of the frame count: 20 for 100 frames. This
    // runs before the fallback below, so a speaker heard mostly in overlap is dropped and not
    // rescued by the full mask.
    if (!(cleanSum >= 0.2f * static_cast<float>(full.size()))) {
      maskPrepTotal_ += Clock::now() - maskBegin;
      ++emptyMasks_;
      return;
    }
    // With minFrames at 25 in a 100-frame window, a clean sum of 22 passes the check above but is
    // too short here, so the full mask is used, overlap included.
    const bool fallback = !(minFrames <= cleanSum);
    if (fallback) ++fallbackMasks_;
    const std::vector<float>& used = fallback ? full : clean;
    const float usedSum = fallback ? fullSum : cleanSum;
    maskPrepTotal_ += Clock::now() - maskBegin;
    if (!(usedSum > 0)) {
      ++emptyMasks_;
      return;
    }

    const auto resampleBegin = Clock::now();
    std::vector<float> resampled;
    const auto F = static_cast<std::int64_t>(used.size());
    // The model takes weightFrameCount weights, whatever the segmentation's frame count. Equal
    // counts are copied without interpolation.
    if (!used.empty() && x_.weightFrameCount > 0) {
      resampled = F == x_.weightFrameCount
                      ? used
                      : WeightInterpolation::InterpolationCoefficients(F, x_.weightFrameCount).interpolate(used);
    }
    resampleTotal_ += Clock::now() - resampleBegin;
    if (resampled.empty() || !(sumOf(resampled) > 0)) {
      ++emptyMasks_;
      return;
    }

    std::vector<float> embedding;
    bool reused = false;
    // The comparison uses the mask before resampling. Masks of different lengths score 0, so they
    // are normally not matched. On a hit the model is not run, but the mask still counts as valid
    // and goes through PLDA like the others.
    if (reuse_) {
      const auto cached = cache_.find(s);
      if (cached != cache_.end() &&
          OfflineEmbeddingExtractor::maskCosineSimilarity(used, cached->second.mask) >= threshold_) {
        embedding = cached->second.embedding;
        reused = true;
        ++skippedMasks_;
      }
    }
    if (!reused) {
      const auto embeddingBegin = Clock::now();
      embedding = x_.runEmbeddingModel(features, x_.prepareWeightsInput(resampled));
      embeddingTotal_ += Clock::now() - embeddingBegin;
      if (reuse_) cache_[s] = {used, embedding};
    }

    // The frame range comes from the mask in use, in segmentation frames. For {0, 0.5, 0, 0.8, 0}
    // the forward search stops at 1 and the backward one at 3; weak frames in between stay inside
    // the range. With no weight above kActiveWeight both ends are 0.
    const auto firstActive = std::find_if(used.begin(), used.end(), [](float w) { return w > kActiveWeight; });
    const auto lastActive = std::find_if(used.rbegin(), used.rend(), [](float w) { return w > kActiveWeight; });
    const std::int64_t startFrame = firstActive == used.end() ? 0 : firstActive - used.begin();
    const std::int64_t endFrame =
        lastActive == used.rend() ? startFrame : static_cast<std::int64_t>(used.rend() - lastActive) - 1;
    ++validMasks_;
    usedWeightSum_ += usedSum;
    // Copied here because the entry below takes the embedding by move; the two lists must stay the
    // same length.
    pldaInputs_.push_back(embedding);
    // endFrame is inclusive, hence the + 1: offset 10 s, 0.02 s frames and frames 5 to 9 give 10.1
    // s to 10.2 s.
    pending_.push_back({info.chunkIndex, s, startFrame, endFrame, used,
                        info.chunkOffsetSeconds + info.frameDuration * static_cast<double>(startFrame),
                        info.chunkOffsetSeconds + info.frameDuration * static_cast<double>(endFrame + 1),
                        std::move(embedding)});
    if (static_cast<std::int64_t>(pldaInputs_.size()) >= pldaBatchSize_) runPldaBatch();
  }

  // Projects the queued embeddings and appends the finished results in queue order, window by
  // window and by rising speaker index within a window.
  void runPldaBatch() {
    const auto begin = Clock::now();
    // A pldaProjection, when set, takes the place of pldaTransform and must return one row per
    // input in the same order, since rows are matched by position.
    const auto rows = x_.pldaProjection ? x_.pldaProjection(pldaInputs_) : x_.pldaTransform.transform(pldaInputs_);
    pldaTotal_ += Clock::now() - begin;
    ++pldaBatches_;
    pldaOutputs_ += static_cast<std::int64_t>(rows.size());
    if (rows.size() != pending_.size())
      throw OfflineDiarizationError::processingFailed("PldaRho batch size mismatch (expected " +
                                                      std::to_string(pending_.size()) + ", got " +
                                                      std::to_string(rows.size()) + ")");
    for (std::size_t i = 0; i < pending_.size(); ++i) {
      auto& p = pending_[i];
      result_.push_back({p.chunkIndex, p.speakerIndex, p.startFrame, p.endFrame, std::move(p.frameWeights), p.startTime,
                         p.endTime, std::move(p.embedding256), rows[i]});
    }
    pldaInputs_.clear();
    pending_.clear();
  }

  // Logs the mask counts, then one line of timings that also goes to standard error. A run that
  // prepared no window stops after the first message.
  void writeDiagnostics() const {
    if (validMasks_ > 0) {
      x_.logger.debug("Embedding masks generated: " + std::to_string(result_.size()) +
                      " (meanActiveFrames=" + fixedNumber(usedWeightSum_ / static_cast<double>(validMasks_), 2) +
                      ", fallbackMasks=" + std::to_string(fallbackMasks_) +
                      ", emptyMasks=" + std::to_string(emptyMasks_) + ")");
    } else {
      x_.logger.debug("Embedding extractor produced no valid speaker masks");
    }
    if (windowsPrepared_ == 0 && maskEvaluations_ == 0 && pldaOutputs_ == 0) return;
    // An average over nothing is reported as 0 instead of dividing by zero.
    const auto per = [](Clock::duration total, std::int64_t count) {
      return fixedNumber(count >= 1 ? milliseconds(total) / static_cast<double>(count) : 0.0, 3);
    };
    std::string line =
        "Embedding timings: fbankTotal=" + fixedNumber(milliseconds(fbankTotal_), 2) +
        "ms (perWindow=" + per(fbankTotal_, windowsPrepared_) +
        "ms), maskPrepTotal=" + fixedNumber(milliseconds(maskPrepTotal_), 2) +
        "ms (perEval=" + per(maskPrepTotal_, maskEvaluations_) +
        "ms), resampleTotal=" + fixedNumber(milliseconds(resampleTotal_), 2) +
        "ms (perValid=" + per(resampleTotal_, validMasks_) +
        "ms), embeddingTotal=" + fixedNumber(milliseconds(embeddingTotal_), 2) +
        "ms (perValid=" + per(embeddingTotal_, validMasks_) +
        "ms), pldaTotal=" + fixedNumber(milliseconds(pldaTotal_), 2) + "ms (perValid=" + per(pldaTotal_, validMasks_) +
        "ms), batches(fbank=" + std::to_string(fbankBatches_) + ", plda=" + std::to_string(pldaBatches_) + ")";
    if (skippedMasks_ > 0) line += ", skipped=" + std::to_string(skippedMasks_) + "/" + std::to_string(validMasks_);
    x_.logger.debug(line);
    OfflineEmbeddingExtractor::emitProfileLog(line);
  }

  const OfflineEmbeddingExtractor& x_;
  const models::AudioSampleSource& audio_;
  const std::int64_t windowSamples_;
  const std::int64_t fbankBatchSize_;
  const std::int64_t pldaBatchSize_;
  const std::int64_t totalSamples_;
  const bool reuse_;
  const float threshold_;
  std::vector<float> window_;

  std::vector<TimedEmbedding> result_;
  std::vector<MultiArray> fbankInputs_;
  std::vector<OfflineChunkBatchInfo> fbankInfos_;
  std::vector<std::vector<float>> pldaInputs_;
  std::vector<OfflineEmbeddingPending> pending_;
  std::map<std::int64_t, CachedSpeakerEmbedding> cache_;

  Clock::duration fbankTotal_{}, maskPrepTotal_{}, resampleTotal_{}, embeddingTotal_{}, pldaTotal_{};
  std::int64_t windowsPrepared_ = 0, fbankBatches_ = 0, pldaBatches_ = 0, pldaOutputs_ = 0;
  // Reused masks are counted in both validMasks_ and skippedMasks_, and a fallback mask that later
  // fails a check is in both fallbackMasks_ and emptyMasks_, so these do not add up to
  // maskEvaluations_.
  std::int64_t maskEvaluations_ = 0, validMasks_ = 0, emptyMasks_ = 0, fallbackMasks_ = 0, skippedMasks_ = 0;
  double usedWeightSum_ = 0;
};

}  // namespace

// Reads chunks until the stream ends and returns the embeddings of the whole run. A stop request
// or a failed batch throws, and the embeddings gathered so far are lost with the run.
std::vector<TimedEmbedding> OfflineEmbeddingExtractor::extractEmbeddings(const models::AudioSampleSource& audioSource,
                                                                         SegmentationChunkChannel& segmentationStream,
                                                                         std::stop_token stop) const {
  ExtractionRun run(*this, audioSource);
  // Warmup is optional: a failure is logged and the extraction goes on, so a lasting model fault
  // shows up at the first real batch.
  try {
    performEmbeddingWarmup();
  } catch (const std::exception& e) {
    logger.debug(std::string("Embedding warmup skipped due to error: ") + e.what());
  }
  while (true) {
    auto chunk = segmentationStream.next(stop);
    // Tested before the chunk, so that an empty result caused by a stop is not taken for the end
    // of the stream and returned as a complete run.
    if (stop.stop_requested()) throw models::CancellationError();
    if (!chunk) break;
    run.receive(*chunk);
  }
  return run.finish();
}

// Feeds a finished segmentation through the streaming overload. All chunks are sent before the
// first is read, on the same thread, so the channel has to hold them all.
std::vector<TimedEmbedding> OfflineEmbeddingExtractor::extractEmbeddings(const std::vector<float>& audio,
                                                                         const SegmentationOutput& segmentation,
                                                                         std::stop_token stop) const {
  const models::ArrayAudioSampleSource source(audio);
  SegmentationChunkChannel channel;
  const auto count =
      std::min<std::int64_t>(segmentation.numChunks, static_cast<std::int64_t>(segmentation.speakerWeights.size()));
  for (std::int64_t index = 0; index < count; ++index) {
    const auto i = static_cast<std::size_t>(index);
    // A skipped window keeps its number, so the chunkIndex of later ones still matches the
    // segmentation.
    if (segmentation.speakerWeights[i].empty()) continue;
    channel.send({index,
                  i < segmentation.chunkOffsets.size()
                      ? segmentation.chunkOffsets[i]
                      : static_cast<double>(index) * config.segmentation.windowDurationSeconds,
                  segmentation.frameDuration,
                  i < segmentation.logProbs.size() ? segmentation.logProbs[i] : std::vector<std::vector<float>>{},
                  segmentation.speakerWeights[i]});
  }
  // Marks the end of the stream, which the reading loop needs in order to leave.
  channel.finish();
  return extractEmbeddings(source, channel, stop);
}

}  // namespace quindle::diarization
