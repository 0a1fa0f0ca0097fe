/*
 * Turns live microphone audio into confirmed and provisional segments by decoding the growing
 * capture buffer again and again from the end of the last confirmed segment. The thread that
 * starts the stream runs the loop, while energy readings and decoding progress come in through a
 * serial queue; both sides change the one shared state through update, under mutex_. A queued
 * report holds the link's lock while it takes the state lock, so code that holds mutex_ must not
 * take the link's lock. The destructor clears the link's target before draining the queue, so
 * reports still waiting find no transcriber.
 */
#include "engine/Core/Audio/AudioStreamTranscriber.h"

#include <algorithm>
#include <chrono>
#include <span>

#include "engine/Core/Audio/AudioProcessor.h"
#include "engine/Core/Common/Logging.h"
#include "engine/Core/Results/TextUtilities.h"
#include "engine/Core/Results/TranscriptionTimings.h"

namespace quindle::engine {

namespace {

// Longest wait of one idle turn, after which the loop looks at the capture buffer again.
constexpr auto kIdlePause = std::chrono::milliseconds(100);
constexpr char kWaitingText[] = "Waiting for speech...";

// Whether `run` already stands in `list` as one contiguous stretch, in order.
bool containsRun(const std::vector<TranscriptionSegment>& list, const std::vector<TranscriptionSegment>& run) {
  // std::search finds an empty run at the start of any list, so the empty case is ruled out first.
  return !run.empty() && std::search(list.begin(), list.end(), run.begin(), run.end()) != list.end();
}

// Counts UTF-8 code points by skipping continuation bytes (binary 10xxxxxx): "é" takes two bytes
// but counts as one.
std::size_t characterCount(const std::string& text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

}  // namespace

// Reports from the capture thread and the decoder's callback queue reach the transcriber through this,
// so that a report arriving after the transcriber is gone does nothing.
struct AudioStreamTranscriberLink {
  platform::sync::Mutex mutex;
  AudioStreamTranscriber* target GUARDED_BY(mutex) = nullptr;
};

// A negative confirmation count is raised to 0, because it is later cast to an unsigned size; -1
// would become a huge number and no segment would ever be confirmed.
AudioStreamTranscriber::AudioStreamTranscriber(
    std::shared_ptr<AudioEncoding> audioEncoder, std::shared_ptr<FeatureExtracting> featureExtractor,
    std::shared_ptr<SegmentSeeking> segmentSeeker, std::shared_ptr<TextDecoding> textDecoder,
    std::shared_ptr<const WhisperTokenizer> tokenizer, std::shared_ptr<AudioProcessing> audioProcessor,
    DecodingOptions decodingOptions, int requiredSegmentsForConfirmation, float silenceThreshold,
    int compressionCheckWindow, bool useVAD, StateChangeCallback stateChangeCallback)
    : requestRecordPermission(&AudioProcessor::requestRecordPermission),
      requiredSegmentsForConfirmation_(std::max(requiredSegmentsForConfirmation, 0)),
      useVAD_(useVAD),
      silenceThreshold_(silenceThreshold),
      compressionCheckWindow_(compressionCheckWindow),
      decodingOptions_(std::move(decodingOptions)),
      audioProcessor_(std::move(audioProcessor)),
      stateChangeCallback_(std::move(stateChangeCallback)),
      transcribeTask_(TranscriptionTimings{}, nullptr, std::move(audioEncoder), std::move(featureExtractor),
                      std::move(segmentSeeker), std::move(textDecoder), std::move(tokenizer)),
      link_(std::make_shared<AudioStreamTranscriberLink>()),
      reports_("AudioStreamTranscriber.reports", [](std::string_view line) { Logging::error(line); }) {
  // No lock is needed yet: no other thread can hold the link before the constructor returns.
  link_->target = this;
}

AudioStreamTranscriber::~AudioStreamTranscriber() {
  {
    // Taking the lock waits for a report that is being applied right now; those after it read a
    // null target and return.
    platform::sync::MutexLock lock(link_->mutex);
    link_->target = nullptr;
  }
  reports_.drain();
}

AudioStreamTranscriber::State AudioStreamTranscriber::state() const {
  platform::sync::MutexLock lock(mutex_);
  return state_;
}

// The only way the state is written. It copies the whole state first to have the "before" value,
// and wakes a pausing loop after every change, not just after a stop.
void AudioStreamTranscriber::update(const std::function<void(State&)>& change) {
  platform::sync::MutexLock lock(mutex_);
  const State before = state_;
  change(state_);
  if (stateChangeCallback_) stateChangeCallback_(before, state_);
  wake_.notify_all();
}

// The target is looked up when the report runs, not when it is queued, and the link stays locked
// until the report returns, so the destructor cannot get past its own lock in the middle of one.
void AudioStreamTranscriber::post(std::function<void(AudioStreamTranscriber&)> report) {
  std::weak_ptr<AudioStreamTranscriberLink> weak = link_;
  reports_.async([weak, report = std::move(report)] {
    const auto link = weak.lock();
    if (!link) return;
    platform::sync::MutexLock lock(link->mutex);
    if (link->target) report(*link->target);
  });
}

void AudioStreamTranscriber::startStreamTranscription() {
  if (state().isRecording) return;
  if (!requestRecordPermission || !requestRecordPermission()) {
    Logging::error("Microphone access was not granted.");
    return;
  }
  // Must come before the loop, which runs only while this flag is set.
  update([](State& s) { s.isRecording = true; });
  std::weak_ptr<AudioStreamTranscriberLink> weak = link_;
  // The samples passed in are ignored; the call only signals that new audio exists, and the energy
  // is read later on the queue. The weak pointer keeps the capture from prolonging the link's
  // life.
  audioProcessor_->startRecordingLive(std::nullopt, [weak](const std::vector<float>&) {
    const auto link = weak.lock();
    if (!link) return;
    platform::sync::MutexLock lock(link->mutex);
    if (link->target) link->target->post([](AudioStreamTranscriber& self) { self.onAudioBufferCallback(); });
  });
  Logging::info("Realtime transcription has started");
  while (state().isRecording) {
    try {
      transcribeCurrentBuffer();
    } catch (const std::exception& e) {
      Logging::error(std::string("Error: ") + e.what());
      break;
    }
  }
}

void AudioStreamTranscriber::stopStreamTranscription() {
  // The flag falls first, which wakes a pausing loop; a pass that is already decoding is not
  // interrupted and still stores its segments.
  update([](State& s) { s.isRecording = false; });
  audioProcessor_->stopRecording();
  Logging::info("Realtime transcription has ended");
}

void AudioStreamTranscriber::onAudioBufferCallback() {
  // Read before update, so the state lock is not held during the call into the audio processor.
  const std::vector<float> energy = audioProcessor_->relativeEnergy();
  update([&](State& s) { s.bufferEnergy = energy; });
}

void AudioStreamTranscriber::pause() {
  // A stop ends the wait at once instead of after the full pause.
  platform::sync::MutexLock lock(mutex_);
  const auto until = std::chrono::steady_clock::now() + kIdlePause;
  // Any state change wakes this wait, including energy reports, so the flag is checked again and
  // the wait goes on to the same fixed deadline.
  while (state_.isRecording && wake_.wait_until(lock.native(), until) != std::cv_status::timeout) {
  }
}

void AudioStreamTranscriber::transcribeCurrentBuffer() {
  const std::vector<float> buffer = audioProcessor_->audioSamples();
  const int lastBufferSize = state().lastBufferSize;
  // Audio not yet covered by a pass: with 40,000 samples captured and 16,000 at the last pass,
  // 24,000 are new, which is 1.5 s at 16 kHz.
  const int newSamples = static_cast<int>(buffer.size()) - lastBufferSize;
  const float newSeconds = static_cast<float>(newSamples) / 16000.0f;
  const auto showWaiting = [](State& s) {
    if (s.currentText.empty()) s.currentText = kWaitingText;
  };

  // Exactly one second (16,000 samples) still waits; 16,001 go on.
  if (!(newSeconds > 1.0f)) {
    update(showWaiting);
    pause();
    return;
  }
  if (useVAD_) {
    const std::vector<float> energy = audioProcessor_->relativeEnergy();
    if (!AudioProcessor::isVoiceDetected(energy, newSeconds, silenceThreshold_)) {
      Logging::debug("No voice detected, skipping transcribe");
      update(showWaiting);
      pause();
      return;
    }
  }

  // Records the size of the copy being decoded, so audio captured during the pass counts as new on
  // the next turn. The turns that skip above leave it alone, and their audio keeps adding up.
  update([&](State& s) { s.lastBufferSize = static_cast<int>(buffer.size()); });
  const TranscriptionResult result = transcribeAudioSamples(buffer);
  update([](State& s) {
    s.currentText.clear();
    s.unconfirmedText.clear();
  });

  const std::vector<TranscriptionSegment>& segments = result.segments;
  const auto required = static_cast<std::size_t>(requiredSegmentsForConfirmation_);
  // The last `required` segments stay open to revision: with 5 segments and 2 required, the first
  // 3 are candidates and 2 remain. The strict comparison also guarantees at least one candidate
  // for back() below.
  if (segments.size() > required) {
    const auto split = segments.end() - static_cast<std::ptrdiff_t>(required);
    const std::vector<TranscriptionSegment> candidates(segments.begin(), split);
    const std::vector<TranscriptionSegment> remainder(split, segments.end());
    // A segment that claims to end after the captured audio would move the next pass's start past
    // everything there is to decode, and the stream would never confirm anything again.
    const float bufferSeconds = static_cast<float>(buffer.size()) / 16000.0f;
    // For example, a segment ending at 31.0 s in a buffer of 480,000 samples (30 s) confirms only
    // up to 30.0 s.
    const float confirmedEnd = std::min(candidates.back().end, bufferSeconds);
    update([&](State& s) {
      // The confirmed end only moves forward; candidates that do not pass it are dropped, while
      // the unconfirmed tail is replaced either way.
      if (confirmedEnd > s.lastConfirmedSegmentEndSeconds) {
        s.lastConfirmedSegmentEndSeconds = confirmedEnd;
        if (!containsRun(s.confirmedSegments, candidates)) {
          s.confirmedSegments.insert(s.confirmedSegments.end(), candidates.begin(), candidates.end());
        }
      }
      s.unconfirmedSegments = remainder;
    });
  } else {
    // Too few segments to confirm any, so the confirmed end stays and the next pass decodes the
    // same stretch again.
    update([&](State& s) { s.unconfirmedSegments = segments; });
  }
}

TranscriptionResult AudioStreamTranscriber::transcribeAudioSamples(const std::vector<float>& samples) {
  DecodingOptions options = decodingOptions_;
  // Replaces any clip timestamps the caller configured with the single start point of this pass.
  options.clipTimestamps = {state().lastConfirmedSegmentEndSeconds};
  const int window = compressionCheckWindow_;
  std::weak_ptr<AudioStreamTranscriberLink> weak = link_;
  // Answers the decoder at once from copied options, while the state change is only queued. The
  // member post is reached only while the link is locked and its target is set.
  const TranscriptionCallback callback = [this, weak, options, window](const TranscriptionProgress& progress) {
    if (const auto link = weak.lock()) {
      platform::sync::MutexLock lock(link->mutex);
      if (link->target) post([progress](AudioStreamTranscriber& self) { self.onProgressCallback(progress); });
    }
    return shouldStopEarly(progress, options, window);
  };
  return transcribeTask_.run(samples, options, callback);
}

// A false answer asks for the window to end, and an empty one leaves the decision open. A negative
// check window turns the repetition test off; with a window of 60, the test starts at 61 tokens
// and looks at the last 60.
std::optional<bool> AudioStreamTranscriber::shouldStopEarly(const TranscriptionProgress& progress,
                                                            const DecodingOptions& options,
                                                            int compressionCheckWindow) {
  if (compressionCheckWindow >= 0 && progress.tokens.size() > static_cast<std::size_t>(compressionCheckWindow)) {
    const std::span<const std::int64_t> tail(progress.tokens.end() - compressionCheckWindow, progress.tokens.end());
    const float ratio = compressionRatio(tail);
    // Without a configured threshold, any ratio above 0 counts as repetitive.
    if (options.compressionRatioThreshold ? ratio > *options.compressionRatioThreshold : ratio > 0) return false;
  }
  if (progress.avgLogprob && options.logProbThreshold && *progress.avgLogprob < *options.logProbThreshold) return false;
  return std::nullopt;
}

void AudioStreamTranscriber::onProgressCallback(const TranscriptionProgress& progress) {
  const int fallbacks = static_cast<int>(progress.timings.totalDecodingFallbacks);
  update([&](State& s) {
    // Text normally grows while a window is decoded, so shorter text means a restart. With an
    // unchanged fallback count it is taken as a new window and the old text is kept; with a
    // changed count the old text belonged to a discarded attempt and is dropped.
    if (characterCount(progress.text) < characterCount(s.currentText)) {
      if (fallbacks == s.currentFallbacks) {
        s.unconfirmedText.push_back(s.currentText);
      } else {
        Logging::info("Fallback occured: " + std::to_string(fallbacks));
      }
    }
    s.currentText = progress.text;
    s.currentFallbacks = fallbacks;
  });
}

void AudioStreamTranscriber::drainReports() { reports_.drain(); }

}  // namespace quindle::engine
