#pragma once
// The window loop: turns one array of 16 kHz mono samples into one TranscriptionResult by walking it in
// 30 s windows (mel, encoder, decoding with temperature fallback, segments, optional word timings).
//
// One task serves one transcription at a time; `run` may be called again on the same task (the stream
// transcriber does), each call starting fresh while `timings` keeps accumulating. `run` blocks the calling
// thread and everything inside one run is sequential. `cancel()` may be called from any thread: the run
// then ends with CancellationError at its next check (before every model prediction); a stop requested on
// the caller's own cancellation scope has the same effect. A cancelled task stays cancelled.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "engine/Core/Decoding/DecodingInputs.h"
#include "engine/Core/Decoding/DecodingOptions.h"
#include "engine/Core/Decoding/DecodingResult.h"
#include "engine/Core/Decoding/TextDecoder.h"
#include "engine/Core/Decoding/TranscriptionProgressCounter.h"
#include "engine/Core/Models/AudioEncoder.h"
#include "engine/Core/Models/FeatureExtractor.h"
#include "engine/Core/Results/TranscriptionResult.h"
#include "engine/Core/Results/TranscriptionTimings.h"
#include "engine/Core/Text/SegmentSeeking.h"
#include "engine/Core/Tokenizer/WhisperTokenizer.h"

namespace quindle::engine {

using SegmentDiscoveryCallback = std::function<void(const std::vector<TranscriptionSegment>&)>;

/// Characters that attach to the following word (prepend) or the preceding word (append) when words
/// are timed.
inline constexpr std::string_view kPrependPunctuations = "\"'\u201C\u00BF([{-";
inline constexpr std::string_view kAppendPunctuations = "\"'.\u3002,\uFF0C!\uFF01?\uFF1F:\uFF1A\u201D)]}\u3001";

class TranscribeTask {
 public:
  /// Every component is required; `progress` may be null, and a new counter is made then.
  TranscribeTask(TranscriptionTimings currentTimings, std::shared_ptr<TranscriptionProgressCounter> progress,
                 std::shared_ptr<AudioEncoding> audioEncoder, std::shared_ptr<FeatureExtracting> featureExtractor,
                 std::shared_ptr<SegmentSeeking> segmentSeeker, std::shared_ptr<TextDecoding> textDecoder,
                 std::shared_ptr<const WhisperTokenizer> tokenizer);
  ~TranscribeTask();
  TranscribeTask(const TranscribeTask&) = delete;
  TranscribeTask& operator=(const TranscribeTask&) = delete;

  /// Transcribes `audioArray`. Throws WhisperError (transcriptionFailed when a model gives nothing,
  /// decodingFailed when no attempt gave a result, audioProcessingFailed for samples that are not finite
  /// numbers or audio too long to index), CancellationError, and the components' own errors unchanged.
  /// A second call while one runs throws std::logic_error: the loop's state is not shared.
  [[nodiscard]] TranscriptionResult run(std::span<const float> audioArray,
                                        const std::optional<DecodingOptions>& decodeOptions = std::nullopt,
                                        const TranscriptionCallback& callback = {});

  /// Asks a running (or the next) `run` to stop at its next check.
  void cancel() noexcept { cancellation_.request_stop(); }
  [[nodiscard]] bool isCancelled() const noexcept { return cancellation_.stop_requested(); }

  TranscriptionTimings timings;
  /// Told the segments of every window that produced segments, on the thread of `run`.
  SegmentDiscoveryCallback segmentDiscoveryCallback;
  /// A warm-up's run: each window is encoded by AudioEncoding::warmUpFeatures, for the frames its audio
  /// fills, and its results are for throwing away.
  bool warmUp = false;

  [[nodiscard]] const std::shared_ptr<TranscriptionProgressCounter>& progress() const { return progress_; }

 private:
  struct RunState;
  struct CallbackState;

  [[nodiscard]] DecodingResult decodeWithFallback(const platform::ml::MultiArray& encoderSegment, RunState& state,
                                                  const TranscriptionCallback& callback);
  void resetDecoderInputs(RunState& state) const;
  void publishWindowId();
  [[nodiscard]] std::string promptText(const std::vector<int>& prompt) const;

  std::shared_ptr<TranscriptionProgressCounter> progress_;
  std::shared_ptr<AudioEncoding> audioEncoder_;
  std::shared_ptr<FeatureExtracting> featureExtractor_;
  std::shared_ptr<SegmentSeeking> segmentSeeker_;
  std::shared_ptr<TextDecoding> textDecoder_;
  std::shared_ptr<const WhisperTokenizer> tokenizer_;
  std::stop_source cancellation_;
  std::atomic<bool> running_{false};
  // What the decoder's progress callbacks read, possibly on another thread and after the task is gone:
  // they hold it weakly and answer nothing once the task has released it.
  std::shared_ptr<CallbackState> callbackState_;
};

}  // namespace quindle::engine
