// Transcribes the microphone while the user speaks: starts live capture, and in a loop waits for more than
// a second of new audio, checks that it holds voice, transcribes the captured buffer from the end of the
// last confirmed segment on with one reusable window loop, and splits the segments into confirmed ones,
// which no longer change, and unconfirmed ones at the end, which the next pass may still revise.
//
// Thread rules: `startStreamTranscription` blocks its caller until the loop ends; `stopStreamTranscription`
// may be called from any thread. The state is guarded by one lock; the capture and decoding progress
// reports are handed to a serial queue of the transcriber and applied there, one at a time. Every change of
// the state is reported to the callback with the state before and after it, under that lock (so reports
// arrive in order, and the callback must not call back into the transcriber).
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/Core/Audio/AudioProcessing.h"
#include "engine/Core/Decoding/DecodingOptions.h"
#include "engine/Core/Decoding/TextDecoder.h"
#include "engine/Core/Decoding/TranscribeTask.h"
#include "engine/Core/Models/AudioEncoder.h"
#include "engine/Core/Models/FeatureExtractor.h"
#include "engine/Core/Results/TranscriptionResult.h"
#include "engine/Core/Text/SegmentSeeking.h"
#include "engine/Core/Tokenizer/WhisperTokenizer.h"
#include "platform/foundation/dispatch/SerialQueue.h"
#include "platform/foundation/sync/Mutex.h"

namespace quindle::engine {

struct AudioStreamTranscriberLink;

class AudioStreamTranscriber {
 public:
  struct State {
    bool isRecording = false;
    int currentFallbacks = 0;
    int lastBufferSize = 0;
    float lastConfirmedSegmentEndSeconds = 0;
    std::vector<float> bufferEnergy;
    std::string currentText;
    std::vector<TranscriptionSegment> confirmedSegments;
    std::vector<TranscriptionSegment> unconfirmedSegments;
    std::vector<std::string> unconfirmedText;
    friend bool operator==(const State&, const State&) = default;
  };
  using StateChangeCallback = std::function<void(const State& oldState, const State& newState)>;

  AudioStreamTranscriber(std::shared_ptr<AudioEncoding> audioEncoder,
                         std::shared_ptr<FeatureExtracting> featureExtractor,
                         std::shared_ptr<SegmentSeeking> segmentSeeker, std::shared_ptr<TextDecoding> textDecoder,
                         std::shared_ptr<const WhisperTokenizer> tokenizer,
                         std::shared_ptr<AudioProcessing> audioProcessor, DecodingOptions decodingOptions,
                         int requiredSegmentsForConfirmation, float silenceThreshold, int compressionCheckWindow,
                         bool useVAD, StateChangeCallback stateChangeCallback = {});
  virtual ~AudioStreamTranscriber();
  AudioStreamTranscriber(const AudioStreamTranscriber&) = delete;
  AudioStreamTranscriber& operator=(const AudioStreamTranscriber&) = delete;

  // Starts capture and runs the loop until a stop or a failed pass (logged as "Error: ..."). Does nothing
  // while already recording, and only logs when microphone use is not allowed. Throws what starting the
  // capture throws.
  void startStreamTranscription();
  // Ends the loop (after the pass running now) and the capture.
  void stopStreamTranscription();

  [[nodiscard]] State state() const;

  // Whether a window should end early: false for a repetitive tail of tokens or a low average
  // log-probability; otherwise no answer. Never true.
  [[nodiscard]] static std::optional<bool> shouldStopEarly(const TranscriptionProgress& progress,
                                                           const DecodingOptions& options, int compressionCheckWindow);

  // Whether microphone use is allowed; the audio processor's answer unless replaced (tests refuse it).
  std::function<bool()> requestRecordPermission;

 protected:
  // One turn of the loop: waits for more than 1 s of new audio with voice, transcribes and confirms.
  void transcribeCurrentBuffer();
  // One window-loop pass over the captured samples, decoding from the last confirmed end.
  [[nodiscard]] virtual TranscriptionResult transcribeAudioSamples(const std::vector<float>& samples);
  // Decoding progress: tracks the text of the window being decoded and the texts of the earlier ones.
  void onProgressCallback(const TranscriptionProgress& progress);
  // Waits until every report handed to the transcriber's queue so far has been applied.
  void drainReports();

 private:
  void onAudioBufferCallback();
  // Applies `change` to the state under the lock and reports (before, after).
  void update(const std::function<void(State&)>& change);
  // Queues a report to be applied on the transcriber's queue, unless the transcriber is gone by then.
  void post(std::function<void(AudioStreamTranscriber&)> report);
  void pause();

  const int requiredSegmentsForConfirmation_;
  const bool useVAD_;
  const float silenceThreshold_;
  const int compressionCheckWindow_;
  const DecodingOptions decodingOptions_;
  std::shared_ptr<AudioProcessing> audioProcessor_;
  StateChangeCallback stateChangeCallback_;
  TranscribeTask transcribeTask_;

  mutable platform::sync::Mutex mutex_;
  std::condition_variable wake_ GUARDED_BY(mutex_);  // isRecording changed
  State state_ GUARDED_BY(mutex_);
  std::shared_ptr<AudioStreamTranscriberLink> link_;

  // Declared last: destroyed first, running what is still queued while the state exists.
  platform::dispatch::SerialQueue reports_;
};

}  // namespace quindle::engine
