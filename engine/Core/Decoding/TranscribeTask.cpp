/*
 * Turns an array of samples into a transcription, one window of at most 30 seconds at a time.
 * run() checks the audio, prepares and prefills the decoder's tensors, holds the clips to the
 * audio, and sends each window through padding, mel features, encoder, decodeWithFallback() and
 * the segment seeker, whose answer sets where the next window starts. RunState carries the decoder
 * tensors, options and detected language between windows; decoding moves the tensors on in place,
 * so they are reset before a retry and after a window that gave segments. The window number sits
 * in a shared atomic, because progress callbacks may run on another thread and later than the step
 * they report.
 */
#include "engine/Core/Decoding/TranscribeTask.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <utility>

#include "engine/Core/Audio/AudioProcessing.h"
#include "engine/Core/Common/Logging.h"
#include "engine/Core/Common/TaskCancellation.h"
#include "engine/Core/Common/WhisperError.h"
#include "engine/Core/Results/TextUtilities.h"
#include "engine/Core/Text/TokenSampler.h"
#include "platform/foundation/text/NumberText.h"

namespace quindle::engine {

using platform::text::describeNumber;
using platform::text::formatted;

using platform::ml::Float16;
using platform::ml::MultiArray;

namespace {

// Samples per second; positions are kept in samples and divided by this only for times in seconds.
constexpr std::int64_t kSampleRate = 16000;
// 480000 / 16000 = 30 seconds, the length to which each window is padded before feature
// extraction.
constexpr std::int64_t kWindowSamples = 480000;
// The last second of a clip is never decoded on its own: too short to hold a sentence.
constexpr std::int64_t kClipEndMargin = 16000;
// Applies only when run() gets no options; otherwise their sample length takes its place.
constexpr int kDefaultMaxTokenContext = 224;
// Samples per encoder frame: a mel frame every 160 samples, and the encoder halves the frame rate.
constexpr std::int64_t kSamplesPerEncoderFrame = 320;

using Clock = std::chrono::steady_clock;

// The encoder frames `samples` of audio fill.
int encoderFrames(std::int64_t samples) {
  // Rounds up, so a partly filled frame counts: 320 samples give 1 frame, 321 give 2, and a full
  // window of 480000 gives 1500.
  return static_cast<int>((samples + kSamplesPerEncoderFrame - 1) / kSamplesPerEncoderFrame);
}

// The steady clock does not follow changes of the system time, so a duration cannot come out
// negative.
double elapsedSeconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The shortest decimal that reads back as the same half-precision value ("0.2", not "0.19995117").
std::string halfText(Float16 value) {
  const float f = value.toFloat();
  // NaN never compares equal to itself, so the search below could not find a match for it.
  if (!std::isfinite(f)) return describeNumber(f);
  // Adds one digit at a time until the text, rounded to half precision, gives the value again. The
  // half nearest 0.2 is 0.19995117; one digit prints "0.2", which rounds to the same half, so the
  // loop stops there.
  for (int digits = 1; digits <= 9; ++digits) {
    char text[40];
    std::snprintf(text, sizeof text, "%.*g", digits, static_cast<double>(f));
    if (Float16(std::strtof(text, nullptr)) == value) {
      std::string out = text;
      // A whole number gets a decimal part, "1" becoming "1.0", while a text with an exponent such
      // as "1e+01" stays as it is.
      if (out.find_first_of(".en") == std::string::npos) out += ".0";
      return out;
    }
  }
  // Nine significant digits identify any float, so the loop is expected to have returned before
  // this.
  return describeNumber(f);
}

std::string halfListText(const std::vector<Float16>& values) {
  std::string out = "[";
  for (std::size_t i = 0; i < values.size(); ++i) out += (i ? ", " : "") + halfText(values[i]);
  return out + "]";
}

std::string clipsText(const std::vector<std::pair<std::int64_t, std::int64_t>>& clips) {
  std::string out = "[";
  for (std::size_t i = 0; i < clips.size(); ++i) {
    out += (i ? ", (" : "(") + std::to_string(clips[i].first) + ", " + std::to_string(clips[i].second) + ")";
  }
  return out + "]";
}

// Three significant digits, trailing zeros kept ("0.500", "12.3").
std::string threeDigits(float value) {
  // The # flag keeps trailing zeros but also a bare decimal point: 123 prints as "123.", and the
  // point is then removed.
  std::string out = formatted("%#.3g", static_cast<double>(value));
  if (!out.empty() && out.back() == '.') out.pop_back();
  return out;
}

std::string trimBlanksAndTabs(const std::string& text) {
  // Text of nothing but blanks and tabs gives an empty string; line breaks and inner blanks are
  // kept.
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// Ends a signpost interval on every way out of a scope.
class SignpostScope {
 public:
  // Only a view of the name and a reference to the signposter are stored, so both must outlive the
  // scope.
  SignpostScope(std::string_view name, Signposter& signposter)
      : name_(name), signposter_(signposter), interval_(Logging::beginSignpost(name, signposter)) {}
  ~SignpostScope() { Logging::endSignpost(name_, interval_, signposter_); }
  // A copy would end the same interval a second time.
  SignpostScope(const SignpostScope&) = delete;
  SignpostScope& operator=(const SignpostScope&) = delete;

 private:
  std::string_view name_;
  Signposter& signposter_;
  SignpostInterval interval_;
};

}  // namespace

// Owned through a shared pointer and watched by the progress callbacks through weak ones, so a
// late callback can tell that the task is gone. The number is atomic because the task writes it
// while callbacks may read it on another thread.
struct TranscribeTask::CallbackState {
  std::atomic<std::int64_t> windowId{0};
};

// What one call of run() carries from window to window. It is a local of run(), so the next call
// starts afresh, whereas the timings and the progress counter belong to the task and live on.
struct TranscribeTask::RunState {
  DecodingOptions options;
  std::optional<std::string> detectedLanguage;
  DecodingInputs decoderInputs;
  // Number of prefilled cache positions plus one for the position written next, hence 1 without
  // prefill.
  int prefilledCacheSize = 1;
  double fallbackCount = 0;
  int resetTokenContext = kDefaultMaxTokenContext;  // from the options as passed in, 224 without
};

TranscribeTask::TranscribeTask(TranscriptionTimings currentTimings,
                               std::shared_ptr<TranscriptionProgressCounter> progress,
                               std::shared_ptr<AudioEncoding> audioEncoder,
                               std::shared_ptr<FeatureExtracting> featureExtractor,
                               std::shared_ptr<SegmentSeeking> segmentSeeker, std::shared_ptr<TextDecoding> textDecoder,
                               std::shared_ptr<const WhisperTokenizer> tokenizer)
    : timings(currentTimings),
      progress_(progress ? std::move(progress) : std::make_shared<TranscriptionProgressCounter>()),
      audioEncoder_(std::move(audioEncoder)),
      featureExtractor_(std::move(featureExtractor)),
      segmentSeeker_(std::move(segmentSeeker)),
      textDecoder_(std::move(textDecoder)),
      tokenizer_(std::move(tokenizer)),
      callbackState_(std::make_shared<CallbackState>()) {
  // The parameters have been moved from by now, so the members are tested. Only the progress
  // counter may be absent; it is replaced by a new one.
  if (!audioEncoder_ || !featureExtractor_ || !segmentSeeker_ || !textDecoder_ || !tokenizer_) {
    throw std::invalid_argument(
        "TranscribeTask needs an audio encoder, a feature extractor, a segment seeker, "
        "a text decoder and a tokenizer");
  }
}

TranscribeTask::~TranscribeTask() = default;

// Called by run() after counting a window and by decodeWithFallback() after counting a fallback;
// without it, callbacks would go on reporting the old number.
void TranscribeTask::publishWindowId() {
  callbackState_->windowId.store(
      static_cast<std::int64_t>(timings.totalDecodingWindows - timings.totalDecodingFallbacks));
}

// Both sizes are settled at the start of run(), so each reset returns to the same prefilled state
// and not to wherever the last decoding stopped.
void TranscribeTask::resetDecoderInputs(RunState& state) const {
  state.decoderInputs.reset(state.prefilledCacheSize, state.resetTokenContext);
}

// Used for debug output; an id the tokenizer cannot turn into a token shows as "".
std::string TranscribeTask::promptText(const std::vector<int>& prompt) const {
  std::string out = "[";
  for (std::size_t i = 0; i < prompt.size(); ++i) {
    out += (i ? ", \"" : "\"") + tokenizer_->convertIdToToken(prompt[i]).value_or("") + "\"";
  }
  return out + "]";
}

TranscriptionResult TranscribeTask::run(std::span<const float> audioArray,
                                        const std::optional<DecodingOptions>& decodeOptions,
                                        const TranscriptionCallback& callback) {
  // The exchange reads and sets the flag in one step, so two threads cannot both get past it. The
  // guard below is created only after this test; otherwise a refused call would clear the flag of
  // the call still running.
  if (running_.exchange(true)) throw std::logic_error("TranscribeTask::run is already running on this task");
  struct RunningFlag {
    std::atomic<bool>& flag;
    ~RunningFlag() { flag.store(false); }
  } runningFlag{running_};
  auto& signposter = Logging::TranscribeTask::signposter();
  SignpostScope transcribeSignpost("TranscribeAudio", signposter);
  // A stop asked of the caller's own scope cancels this task too.
  std::stop_callback followCaller(currentCancellationToken(), [this] { cancellation_.request_stop(); });
  // Must come after the stop callback above, which has to read the caller's token before this
  // scope puts the task's own in its place.
  CancellationScope cancellationScope(cancellation_.get_token());

  // An earlier start passed in with the timings is kept, and the full pipeline time is then
  // counted from there.
  timings.pipelineStart = std::min(timings.pipelineStart, timingsClockNow());
  Logging::debug("Starting pipeline at: " + currentDateText());

  const auto sampleCount = static_cast<std::int64_t>(audioArray.size());
  // Positions are handed to the seeker as 32-bit integers.
  if (sampleCount > std::numeric_limits<int>::max() - kWindowSamples) {
    // The longest audio accepted is 2147483647 - 480000 = 2147003647 samples, about 37 hours.
    // Leaving out one window keeps a seek moved on by a whole window within 32 bits.
    throw WhisperError::audioProcessingFailed("Audio of " + std::to_string(sampleCount) +
                                              " samples is too long to transcribe at once");
  }
  // One NaN or infinite sample rejects the whole audio before a model has run, and the error names
  // the first such index.
  for (std::size_t i = 0; i < audioArray.size(); ++i) {
    if (!std::isfinite(audioArray[i])) {
      throw WhisperError::audioProcessingFailed("Audio sample " + std::to_string(i) + " is not a finite number (" +
                                                describeNumber(audioArray[i]) + ")");
    }
  }

  RunState state;
  state.options = decodeOptions.value_or(DecodingOptions());
  // Overrides the caller's setting, so the word and segment dumps are not even built when logging
  // is off.
  state.options.verbose = Logging::shared().logLevel() != Logging::LogLevel::none;
  if (decodeOptions) {
    // Clamped before narrowing: a negative sample length becomes 0 and a huge one the largest int,
    // instead of wrapping around.
    state.resetTokenContext =
        static_cast<int>(std::clamp<std::int64_t>(decodeOptions->sampleLength, 0, std::numeric_limits<int>::max()));
  }
  const DecodingOptions& options = state.options;

  const double clipStart =
      decodeOptions && !decodeOptions->clipTimestamps.empty() ? decodeOptions->clipTimestamps.front() : 0.0;
  // For 60 seconds of audio and a first clip timestamp of 10, this gives 50.
  timings.inputAudioSeconds = static_cast<double>(sampleCount) / kSampleRate - clipStart;
  std::vector<TranscriptionSegment> allSegments;
  // Carried across windows and clips, which keeps the segment times of the whole result from going
  // backwards.
  float lastEnd = 0;
  std::vector<int> allTokens;
  const SpecialTokens& specialTokens = tokenizer_->specialTokens();

  auto noted = Clock::now();
  state.decoderInputs = textDecoder_->prepareDecoderInputs({static_cast<int>(specialTokens.startOfTranscriptToken)});
  timings.decodingInit = elapsedSeconds(noted);
  Logging::debug("Decoder init time:", timings.decodingInit);

  noted = Clock::now();
  // Stays 0 when no prompt is prefilled, so that decoding starts at cache position 0.
  int prefilled = 0;
  if (options.usePrefillPrompt) {
    state.decoderInputs = textDecoder_->prefillDecoderInputs(state.decoderInputs, options);
    prefilled = static_cast<int>(state.decoderInputs.cacheLength.value(0));
  }
  timings.prefill = elapsedSeconds(noted);
  // The prefilled length is used below as an index into both masks, so a length equal to a mask's
  // count is already out of range.
  if (prefilled < 0 || prefilled >= state.decoderInputs.kvCacheUpdateMask.count() ||
      prefilled >= state.decoderInputs.decoderKeyPaddingMask.count()) {
    throw WhisperError::prefillFailed("Prefilled cache length " + std::to_string(prefilled) +
                                      " does not fit the decoder's cache");
  }
  // With 3 prefilled positions the size is 4: position 3 is set to 1 in the update mask, and
  // positions 0 to 3 are set to 0 in the padding mask.
  state.prefilledCacheSize = prefilled + 1;
  state.decoderInputs.kvCacheUpdateMask.setValue(prefilled, 1.0);
  for (int i = 0; i <= prefilled; ++i) state.decoderInputs.decoderKeyPaddingMask.setValue(i, 0.0);
  Logging::debug("Prefill time:", timings.prefill);
  Logging::debug("Prefill prompt: " + promptText(state.decoderInputs.initialPrompt));

  const auto seekClips = prepareSeekClips(sampleCount, options);
  Logging::debug("Decoding seek clips: " + clipsText(seekClips));
  // Clips are held to the audio: a window past the last sample would have nothing to decode.
  std::vector<std::pair<std::int64_t, std::int64_t>> clips;
  std::int64_t totalUnits = 0;
  for (const auto& [rawStart, rawEnd] : seekClips) {
    // The start is clamped first and then serves as the lower bound of the end, so a reversed clip
    // becomes empty: in longer audio, (200000, 100000) turns into (200000, 200000) and adds no
    // units.
    const auto start = std::clamp<std::int64_t>(rawStart, 0, sampleCount);
    const auto end = std::clamp<std::int64_t>(rawEnd, start, sampleCount);
    clips.emplace_back(start, end);
    totalUnits += end - start;
  }
  // Progress is counted in samples, summed over the clamped clips.
  progress_->setTotalUnitCount(totalUnits);
  const auto loopStart = Clock::now();

  for (const auto& [clipStartSample, clipEnd] : clips) {
    // Units completed before this clip; progress inside the clip is added on top of it.
    const std::int64_t baseCount = progress_->completedUnitCount();
    std::int64_t seek = clipStartSample;
    // In a clip from 0 to 160000 a window may start below 144000. A clip of 16000 samples or fewer
    // is not decoded at all.
    while (seek < clipEnd - kClipEndMargin) {
      // The loop condition leaves more than 16000 samples in the clip, so the size is never zero
      // or negative. In a clip from 0 to 800000 the first window takes 480000 samples, and one
      // starting at 480000 takes the remaining 320000.
      const std::int64_t segmentSize = std::min({sampleCount - seek, clipEnd - seek, kWindowSamples});
      const float seekSeconds = static_cast<float>(seek) / kSampleRate;
      const float windowEndSeconds = static_cast<float>(seek + segmentSize) / kSampleRate;
      Logging::debug("Decoding Seek: " + std::to_string(seek) + " (" + formatted("%.2f", seekSeconds) + "s)");
      Logging::debug("Decoding Window Size: " + std::to_string(segmentSize) + " (" +
                     formatted("%.2f", windowEndSeconds - seekSeconds) + "s)");

      noted = Clock::now();
      // The features are computed from a window of fixed length, while segmentSize keeps the real
      // length for the seeker.
      const auto padded = AudioProcessing::padOrTrimAudioShared(
          audioArray.subspan(static_cast<std::size_t>(seek), static_cast<std::size_t>(segmentSize)), 0,
          static_cast<int>(kWindowSamples), false);
      if (!padded) throw WhisperError::transcriptionFailed("Audio samples are nil");
      timings.audioProcessing += elapsedSeconds(noted);
      timings.totalAudioProcessingRuns += 1;
      // Checked between the stages, so that a stop does not have to wait for the rest of the
      // window.
      checkCancellation();

      noted = Clock::now();
      const auto mel = featureExtractor_->logMelSpectrogram(*padded);
      if (!mel) throw WhisperError::transcriptionFailed("Mel output is nil");
      timings.logmels += elapsedSeconds(noted);
      timings.totalLogmelRuns += 1;
      checkCancellation();

      noted = Clock::now();
      // Warm-up also passes the number of frames that hold real audio: a window of 80000 samples
      // gives 250.
      const auto encoded = warmUp ? audioEncoder_->warmUpFeatures(*mel, encoderFrames(segmentSize))
                                  : audioEncoder_->encodeFeatures(*mel);
      if (!encoded) throw WhisperError::transcriptionFailed("Encoder output is nil");
      timings.encoding += elapsedSeconds(noted);
      timings.totalEncodingRuns += 1;
      Logging::info("Decoding " + formatted("%.2f", seekSeconds) + "s - " + formatted("%.2f", windowEndSeconds) + "s");

      TranscriptionCallback wrapped;
      if (callback) {
        // The weak pointer keeps a queued callback from extending the life of the state; once the
        // task has gone, it answers nothing and the user's callback is not called. Without a user
        // callback, the wrapper stays empty.
        wrapped = [weak = std::weak_ptr<CallbackState>(callbackState_),
                   callback](const TranscriptionProgress& progress) -> std::optional<bool> {
          const auto alive = weak.lock();
          if (!alive) return std::nullopt;
          // The progress arrives as const, so the window number goes into a copy; it is read when
          // the callback runs.
          TranscriptionProgress copy = progress;
          copy.windowId = alive->windowId.load();
          return callback(copy);
        };
      }
      checkCancellation();
      const DecodingResult result = decodeWithFallback(*encoded, state, wrapped);

      // This interval runs until the segments are stored, so time spent on word alignment and in
      // the discovery callback is part of it.
      const auto windowingStart = Clock::now();
      // The count of segments kept so far is passed along with the window's position. The casts to
      // int hold because of the length limit checked at the start.
      const auto found = segmentSeeker_->findSeekPointAndSegments(
          result, options, static_cast<int>(allSegments.size()), static_cast<int>(seek), static_cast<int>(segmentSize),
          static_cast<int>(kSampleRate), static_cast<int>(specialTokens.timeTokenBegin),
          static_cast<int>(specialTokens.specialTokenBegin), *tokenizer_);
      // A position before the current one is raised to it; the check for a standing seek further
      // down then moves on.
      std::int64_t nextSeek = std::max<std::int64_t>(seek, found.seek);
      auto segments = found.segments;

      // Without alignment weights the segments stay as the seeker found them, even when word
      // timestamps were asked for.
      if (options.wordTimestamps && result.cache && result.cache->alignmentWeights) {
        noted = Clock::now();
        const float lastSpeechTimestamp = static_cast<float>(static_cast<double>(seek) / kSampleRate);
        auto timed = segmentSeeker_->addWordTimestamps(
            segments.value_or(std::vector<TranscriptionSegment>{}), *result.cache->alignmentWeights, *tokenizer_,
            static_cast<int>(seek), static_cast<int>(segmentSize), std::string(kPrependPunctuations),
            std::string(kAppendPunctuations), lastSpeechTimestamp, options, timings);
        timings.decodingWordTimestamps += elapsedSeconds(noted);
        timings.totalTimestampAlignmentRuns += 1;
        if (timed) {
          std::vector<TranscriptionSegment> kept;
          for (auto& segment : *timed) {
            // Drops segments of no length, for example 2.0 to 2.0, and those that end before they
            // start.
            if (segment.start < segment.end) kept.push_back(std::move(segment));
          }
          if (!kept.empty()) {
            // The last word-aligned end can only push the seek further: an end of 12.5 seconds is
            // sample 200000 and replaces a proposed 192000, but not a proposed 240000.
            const float endSample = kept.back().end * static_cast<float>(kSampleRate);
            // Converting a NaN, infinite or too large float to an integer is undefined, so such an
            // end is ignored.
            if (std::isfinite(endSample) && endSample < static_cast<float>(std::numeric_limits<int>::max())) {
              nextSeek = std::max(nextSeek, static_cast<std::int64_t>(endSample));
            }
          }
          segments = std::move(kept);
        } else {
          segments.reset();
        }
        if (options.verbose) {
          Logging::debug("Word timestamps:");
          for (const auto& segment : segments.value_or(std::vector<TranscriptionSegment>{})) {
            for (const auto& word : segment.words.value_or(std::vector<WordTiming>{})) {
              Logging::debug("[" + threeDigits(word.start) + " -> " + threeDigits(word.end) +
                             "] prob: " + describeNumber(word.probability) + ", word: " + word.word);
            }
          }
        }
      }

      // A window must move the seek forward, or it would be decoded again and again with the same result.
      // Moving on by the whole window keeps the rest of the audio.
      if (nextSeek <= seek) {
        Logging::error("Seek did not advance past " + std::to_string(seek) + "; moving on by the window of " +
                       std::to_string(segmentSize) + " samples");
        nextSeek = seek + segmentSize;
      }

      // Logged before the starts are held to the previous end, so the times shown may differ from
      // those in the result.
      if (options.verbose && segments) {
        Logging::debug("Segments for window:");
        for (const auto& line : formatSegments(*segments, true)) Logging::debug(line);
      }

      if (segments) {
        // Ids count the kept segments in time order, whatever the word alignment dropped. A window may
        // start a little before the last kept segment ends (a seek read from a timestamp rounds down, a
        // decoder's timestamp may go back): its segments start no earlier than that end.
        for (std::size_t k = 0; k < segments->size(); ++k) {
          auto& segment = (*segments)[k];
          // allSegments grows only after this loop, so with 7 segments already kept the new ones
          // get 7, 8 and so on.
          segment.id = static_cast<std::int64_t>(allSegments.size() + k);
          // With the last end at 5.0, a segment from 4.8 to 6.0 becomes 5.0 to 6.0, and one from
          // 4.0 to 4.5 becomes 5.0 to 5.0.
          segment.start = std::max(segment.start, lastEnd);
          segment.end = std::max(segment.end, segment.start);
          lastEnd = segment.end;
        }
        // Runs on the calling thread once ids and times are final, so a slow callback holds up the
        // next window and an exception from it ends the run.
        if (segmentDiscoveryCallback) segmentDiscoveryCallback(*segments);
        for (const auto& segment : *segments) {
          for (const auto token : segment.tokens) allTokens.push_back(static_cast<int>(token));
        }
        allSegments.insert(allSegments.end(), segments->begin(), segments->end());
        timings.decodingWindowing += elapsedSeconds(windowingStart);
        timings.totalDecodingWindows += 1;
        publishWindowId();
        resetDecoderInputs(state);
        // The seek may lie past the clip's end and is capped there. In a first clip from 160000 to
        // 640000, a next seek of 400000 gives 240000 completed units.
        progress_->setCompletedUnitCount(baseCount + std::min(nextSeek, clipEnd) - clipStartSample);
      }
      seek = nextSeek;
    }
  }

  // The skipped end of a clip and windows without segments do not move the counter, so it is
  // brought to the total here.
  progress_->setCompletedUnitCount(progress_->totalUnitCount());
  timings.decodingLoop = elapsedSeconds(loopStart);
  timings.fullPipeline = timingsClockNow() - timings.pipelineStart;

  std::vector<int> textTokens;
  // Tokens from specialTokenBegin on are left out of the full text but remain in the segments.
  std::copy_if(allTokens.begin(), allTokens.end(), std::back_inserter(textTokens),
               [&](int token) { return token < specialTokens.specialTokenBegin; });

  TranscriptionResult transcription;
  transcription.text = trimBlanksAndTabs(tokenizer_->decode(textTokens));
  transcription.segments = std::move(allSegments);
  // Each decoded window leaves a language behind, so "en" is used only when no window was decoded.
  transcription.language = state.detectedLanguage.value_or("en");
  transcription.timings = timings;
  return transcription;
}

// Decodes one window at rising temperatures until a result does not ask for a fallback, reusing
// the same encoder output. If every attempt asks for one, the last result is returned all the
// same.
DecodingResult TranscribeTask::decodeWithFallback(const MultiArray& encoderSegment, RunState& state,
                                                  const TranscriptionCallback& callback) {
  SignpostScope decodeSignpost("Decode", Logging::TranscribeTask::signposter());
  const DecodingOptions& options = state.options;
  const SpecialTokens& specialTokens = tokenizer_->specialTokens();

  std::int64_t fallbacks = options.temperatureFallbackCount;
  // A negative count would leave the list of temperatures empty and the window undecoded.
  if (fallbacks < 0) {
    Logging::error("Temperature fallback count " + std::to_string(fallbacks) + " is negative; decoding once");
    fallbacks = 0;
  }
  // Temperatures are half-precision values, stepped in half-precision arithmetic.
  const Float16 base(options.temperature);
  const Float16 increment(options.temperatureIncrementOnFallback);
  std::vector<Float16> temperatures;
  for (std::int64_t i = 0; i <= fallbacks; ++i) {
    // Each value is computed from the base, so rounding errors do not add up from step to step. A
    // base of 0, an increment of 0.2 and 5 fallbacks give six temperatures from 0 to about 1.0.
    const Float16 step(Float16(static_cast<float>(i)).toFloat() * increment.toFloat());
    temperatures.push_back(Float16(base.toFloat() + step.toFloat()));
  }
  Logging::debug("Decoding with temperatures " + halfListText(temperatures));

  std::optional<DecodingResult> result;
  for (std::size_t i = 0; i < temperatures.size(); ++i) {
    const Float16 temperature = temperatures[i];
    Logging::info("Decoding Temperature: " + halfText(temperature));
    const auto attemptStart = Clock::now();
    // The sampler carries the temperature, so each attempt needs its own; language detection and
    // decoding share it.
    GreedyTokenSampler sampler(temperature, static_cast<int>(specialTokens.endToken), options);
    // A detected language goes into this copy only. The run's options keep it unset, so detection
    // is repeated for each attempt and each window.
    DecodingOptions attemptOptions = options;

    if (textDecoder_->isModelMultilingual && !options.language && options.detectLanguage) {
      std::optional<DecodingResult> detection;
      try {
        checkCancellation();
        detection = textDecoder_->detectLanguage(encoderSegment, state.decoderInputs, sampler, options, temperature);
      } catch (const CancellationError&) {
        // A stop has to end the run, whereas the handler below only logs an error and lets
        // decoding go on without a language.
        throw;
      } catch (const std::exception& e) {
        Logging::error("Language detection failed:", e.what());
      }
      attemptOptions.language = detection ? std::optional<std::string>(detection->language) : std::nullopt;
      state.detectedLanguage = attemptOptions.language;
      if (options.usePrefillPrompt) {
        // The prompt is built from the options, so it has to be built again now that the language
        // may be known.
        state.decoderInputs = textDecoder_->prefillDecoderInputs(state.decoderInputs, attemptOptions);
      }
      Logging::debug("Prefill prompt updated to: " + promptText(state.decoderInputs.initialPrompt));
      if (detection && detection->timings) {
        timings.decodingPredictions += detection->timings->decodingPredictions;
        timings.decodingSampling += detection->timings->decodingSampling;
      }
    }

    checkCancellation();
    result = textDecoder_->decodeText(encoderSegment, state.decoderInputs, sampler, attemptOptions, callback);
    // Without detection, the language of the first decoded window holds for the whole run.
    if (!state.detectedLanguage) state.detectedLanguage = result->language;

    if (const auto& t = result->timings) {
      // The earliest first token is kept, while the other figures add up over all attempts,
      // including those whose text is discarded.
      timings.firstTokenTime = std::min(timings.firstTokenTime, t->firstTokenTime);
      timings.decodingPredictions += t->decodingPredictions;
      timings.decodingFiltering += t->decodingFiltering;
      timings.decodingSampling += t->decodingSampling;
      timings.decodingKvCaching += t->decodingKvCaching;
      timings.decodingNonPrediction += t->decodingNonPrediction;
      timings.totalDecodingLoops += t->totalDecodingLoops;
      timings.totalKVUpdateRuns += t->totalKVUpdateRuns;
    }

    if (result->fallback && result->fallback->needsFallback) {
      state.fallbackCount = static_cast<double>(i);
      timings.decodingFallback += elapsedSeconds(attemptStart);
      timings.totalDecodingFallbacks = state.fallbackCount;
      publishWindowId();
      // The failed attempt has advanced the tensors, so they are reset before the next temperature
      // is tried.
      resetDecoderInputs(state);
      Logging::info("Fallback #" + describeNumber(state.fallbackCount + 1) + " (" + result->fallback->fallbackReason +
                    ")");
      // After the last temperature this ends the loop with the result still set.
      continue;
    }
    break;
  }
  // At least one temperature is always tried, so this only guards the dereference below.
  if (!result) throw WhisperError::decodingFailed("Decoding failed");
  return std::move(*result);
}

}  // namespace quindle::engine
