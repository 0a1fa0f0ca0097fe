// The facade's transcription entry points: files and arrays, singly or in batches, optional
// voice-activity chunking, and the one window-loop run everything ends in.
#include <algorithm>
#include <chrono>
#include <future>
#include <mutex>

#include "engine/Core/Audio/AudioChunking.h"
#include "engine/Core/Audio/AudioProcessor.h"
#include "engine/Core/Audio/EnergyVAD.h"
#include "engine/Core/Common/TaskCancellation.h"
#include "engine/Core/Common/WhisperError.h"
#include "engine/Core/Decoding/TranscribeTask.h"
#include "engine/Core/Decoding/TranscriptionProgressCounter.h"
#include "engine/Core/Facade/Sonarel.h"
#include "engine/Core/Models/ModelUtilities.h"
#include "engine/Core/Results/TextUtilities.h"

namespace quindle::engine {

namespace {

// Callers use only the difference between two readings, never a reading by itself.
double wallClockSeconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The optional form has no room for a reason of failure; callers who need the exception use
// transcribeWithResults instead.
std::vector<std::optional<std::vector<TranscriptionResult>>> optionalOutcomes(
    const std::vector<TranscriptionOutcome>& outcomes) {
  return toOptionalArrays(outcomes);
}

// Every item of a batch runs on a thread of its own, carrying the caller's cancellation with it.
TranscriptionOutcome runItem(const std::function<std::vector<TranscriptionResult>()>& work, std::stop_token token) {
  // An exception, cancellation included, is returned as the item's outcome. The future's get()
  // therefore does not rethrow it, and one failing item does not keep the others from being
  // collected.
  try {
    CancellationScope scope(std::move(token));
    return work();
  } catch (...) {
    return std::current_exception();
  }
}

}  // namespace

// ---- Files ----

std::vector<std::optional<std::vector<TranscriptionResult>>> Sonarel::transcribe(
    const std::vector<std::string>& audioPaths, const std::optional<DecodingOptions>& decodeOptions,
    const TranscriptionCallback& callback) {
  return optionalOutcomes(transcribeWithResults(audioPaths, decodeOptions, callback));
}

// All files are loaded before any is transcribed, so the samples of the whole list are in memory
// together. Files that fail to load are left out of the batch and put back as errors afterwards,
// which keeps one outcome per path in the order of the paths. The window number a callback sees
// counts the loaded arrays, not the paths.
std::vector<TranscriptionOutcome> Sonarel::transcribeWithResults(const std::vector<std::string>& audioPaths,
                                                                 const std::optional<DecodingOptions>& decodeOptions,
                                                                 const TranscriptionCallback& callback) {
  if (transcriptionStateCallback) transcriptionStateCallback(TranscriptionState::convertingAudio);
  const double start = wallClockSeconds();
  std::vector<AudioLoadResult> loaded = AudioProcessor::loadAudioFiles(audioPaths);
  std::vector<std::vector<float>> arrays;
  for (auto& outcome : loaded) {
    // Moving the samples out empties the vector but leaves the variant holding a vector, so the
    // merge loop below can still tell a loaded file from a failed one.
    if (auto* samples = std::get_if<std::vector<float>>(&outcome)) arrays.push_back(std::move(*samples));
  }
  currentTimings_.audioLoading = wallClockSeconds() - start;
  Logging::debug("Total Audio Loading and Converting Time:", currentTimings_.audioLoading);
  if (transcriptionStateCallback) transcriptionStateCallback(TranscriptionState::transcribing);

  std::vector<TranscriptionOutcome> transcribed = transcribeWithResults(arrays, decodeOptions, callback);
  std::vector<TranscriptionOutcome> outcomes;
  // Advances only for files that loaded. With paths A, B and C where B fails, the batch returns
  // two outcomes: A takes number 0, B gets its load error, and C takes number 1.
  std::size_t next = 0;
  for (const auto& outcome : loaded) {
    if (const auto* error = std::get_if<std::exception_ptr>(&outcome)) {
      outcomes.emplace_back(*error);
    } else if (next < transcribed.size()) {
      outcomes.push_back(std::move(transcribed[next++]));
    } else {
      // Never expected: every loaded array gets an outcome. Should a batch come back short, the file
      // still gets an entry of its own rather than silently vanishing.
      outcomes.emplace_back(
          std::make_exception_ptr(WhisperError::transcriptionFailed("The audio file was not transcribed")));
    }
  }
  if (transcriptionStateCallback) transcriptionStateCallback(TranscriptionState::finished);
  return outcomes;
}

std::vector<TranscriptionResult> Sonarel::transcribe(const std::string& audioPath,
                                                     const std::optional<DecodingOptions>& decodeOptions,
                                                     const TranscriptionCallback& callback) {
  if (transcriptionStateCallback) transcriptionStateCallback(TranscriptionState::convertingAudio);
  const double start = wallClockSeconds();
  std::vector<float> samples;
  std::exception_ptr loadError;
  // The error is held back so that the loading time and the memory use are recorded for a failed
  // load too.
  try {
    samples = AudioProcessor::loadAudioAsFloatArray(audioPath);
  } catch (...) {
    loadError = std::current_exception();
  }
  currentTimings_.audioLoading = wallClockSeconds() - start;
  Logging::debug("Audio loading and convert time:", currentTimings_.audioLoading);
  logCurrentMemoryUsage("Audio Loading and Convert");
  // Rethrown before the transcribing state is announced, so after a failed load the state callback
  // has seen only convertingAudio.
  if (loadError) std::rethrow_exception(loadError);

  if (transcriptionStateCallback) transcriptionStateCallback(TranscriptionState::transcribing);
  try {
    // The explicit span selects the overload for a single array. It only borrows the samples,
    // which live until this method returns.
    auto results = transcribe(std::span<const float>(samples), decodeOptions, callback);
    if (transcriptionStateCallback) transcriptionStateCallback(TranscriptionState::finished);
    return results;
  } catch (...) {
    if (transcriptionStateCallback) transcriptionStateCallback(TranscriptionState::finished);
    throw;
  }
}

std::optional<TranscriptionResult> Sonarel::transcribeFirst(const std::string& audioPath,
                                                            const std::optional<DecodingOptions>& decodeOptions,
                                                            const TranscriptionCallback& callback) {
  auto results = transcribe(audioPath, decodeOptions, callback);
  // No result gives an empty optional, while a failure still arrives as an exception. The full
  // transcription is run either way; results after the first are dropped.
  if (results.empty()) return std::nullopt;
  return std::move(results.front());
}

// ---- Arrays ----

std::vector<std::optional<std::vector<TranscriptionResult>>> Sonarel::transcribe(
    const std::vector<std::vector<float>>& audioArrays, const std::optional<DecodingOptions>& decodeOptions,
    const TranscriptionCallback& callback) {
  return optionalOutcomes(transcribeWithResults(audioArrays, decodeOptions, callback));
}

std::vector<TranscriptionOutcome> Sonarel::transcribeWithResults(const std::vector<std::vector<float>>& audioArrays,
                                                                 const std::optional<DecodingOptions>& decodeOptions,
                                                                 const TranscriptionCallback& callback) {
  // One copy of the options per array, so the balance check in transcribeWithOptions always passes
  // on this route.
  const std::vector<std::optional<DecodingOptions>> options(audioArrays.size(), decodeOptions);
  return transcribeWithOptions(audioArrays, options, callback);
}

// Runs the arrays in consecutive batches, one thread per item, and returns the outcomes in input
// order. Failures of single items come back as outcomes instead of being thrown.
std::vector<TranscriptionOutcome> Sonarel::transcribeWithOptions(
    const std::vector<std::vector<float>>& audioArrays,
    const std::vector<std::optional<DecodingOptions>>& decodeOptionsArray, const TranscriptionCallback& callback) {
  // A mismatch is reported as a single error outcome, not thrown, so the result can be shorter
  // than the input: 3 arrays with 2 options give 1 outcome.
  if (audioArrays.size() != decodeOptionsArray.size()) {
    return {std::make_exception_ptr(
        WhisperError::transcriptionFailed("The number of audio arrays and decoding options must be balanced."))};
  }
  // The largest worker count among the options sets the batch size for all items, and missing
  // options count as 0. Counts of 4, none and 2 give batches of 4.
  std::int64_t workers = 0;
  for (const auto& options : decodeOptionsArray)
    workers = std::max(workers, options ? options->concurrentWorkerCount : 0);
  // A count of 0 removes the bound; a negative one is treated the same rather than yielding no batch.
  const std::size_t batchSize =
      workers > 0 ? static_cast<std::size_t>(workers) : std::max<std::size_t>(audioArrays.size(), 1);

  // Read here, on the caller's thread, and handed to each item, because runItem has to set it up
  // anew on the item's own thread.
  const std::stop_token token = currentCancellationToken();
  std::vector<TranscriptionOutcome> outcomes;
  outcomes.reserve(audioArrays.size());
  // A batch must finish completely before the next starts. With 10 arrays and 4 workers the ranges
  // are 0 to 3, 4 to 7, and 8 to 9.
  for (std::size_t begin = 0; begin < audioArrays.size(); begin += batchSize) {
    const std::size_t end = std::min(begin + batchSize, audioArrays.size());
    std::vector<std::future<TranscriptionOutcome>> batch;
    for (std::size_t index = begin; index < end; ++index) {
      TranscriptionCallback wrapped;
      // An empty callback must stay empty: wrapping it would produce a callable that passes an
      // emptiness test and then throws when it calls the missing target.
      if (callback) {
        // The window number is replaced by the item's index in the whole input, not in its batch,
        // so a caller can tell the items apart. The callback runs on item threads and may be
        // entered by several at once. Its return value is passed through unchanged.
        wrapped = [callback, index](const TranscriptionProgress& progress) {
          TranscriptionProgress relabelled = progress;
          relabelled.windowId = static_cast<std::int64_t>(index);
          return callback(relabelled);
        };
      }
      // The arrays and options can be captured by reference because all futures are collected
      // before this method returns. The index and the wrapped callback change with each iteration
      // and are captured by value.
      auto work = [this, &audioArrays, &decodeOptionsArray, index, wrapped] {
        return transcribe(std::span<const float>(audioArrays[index]), decodeOptionsArray[index], wrapped);
      };
      batch.push_back(std::async(std::launch::async, runItem, std::move(work), token));
    }
    // The futures are collected in input order, which is the order the outcomes must have.
    for (auto& item : batch) outcomes.push_back(item.get());
  }
  return outcomes;
}

std::optional<TranscriptionResult> Sonarel::transcribeFirst(std::span<const float> audioArray,
                                                            const std::optional<DecodingOptions>& decodeOptions,
                                                            const TranscriptionCallback& callback) {
  auto results = transcribe(audioArray, decodeOptions, callback);
  if (results.empty()) return std::nullopt;
  return std::move(results.front());
}

std::vector<TranscriptionResult> Sonarel::transcribe(std::span<const float> audioArray,
                                                     const std::optional<DecodingOptions>& decodeOptions,
                                                     const TranscriptionCallback& callback) {
  // Audio of exactly windowSamples samples is not chunked; one sample more is, if the options ask
  // for it. Chunks come back through this same method, so the recursion ends because a chunk no
  // longer than a window takes the direct route.
  const bool chunked = audioArray.size() > static_cast<std::size_t>(windowSamples) && decodeOptions &&
                       decodeOptions->chunkingStrategy == ChunkingStrategy::vad;
  std::vector<TranscriptionResult> results = chunked ? transcribeChunked(audioArray, *decodeOptions, callback)
                                                     : runTranscribeTask(audioArray, decodeOptions, callback);
  if (decodeOptions && decodeOptions->verbose) {
    Logging::info("Total Transcription Results:", results.size());
    for (std::size_t i = 0; i < results.size(); ++i) {
      Logging::debug("[Result " + std::to_string(i) + "]");
      results[i].logSegments();
    }
  }
  return results;
}

std::vector<TranscriptionResult> Sonarel::transcribeChunked(std::span<const float> audioArray,
                                                            const DecodingOptions& options,
                                                            const TranscriptionCallback& callback) {
  // The fallback detector exists for this call only; the member stays null.
  std::shared_ptr<const VoiceActivityDetector> detector = voiceActivityDetector;
  if (!detector) detector = std::make_shared<EnergyVAD>(sampleRate, 1600, 0, 0.02f);
  const VADAudioChunker chunker(16000, detector);
  // The chunker gets the caller's options with the clip timestamps still in them; they are cleared
  // only in the copy used for the chunks.
  const std::vector<AudioChunk> chunks = chunker.chunkAll(audioArray, windowSamples, options);
  {
    platform::sync::MutexLock lock(progressMutex_);
    // The total is raised, never lowered, so work already registered is kept. Five chunks on a
    // fresh record give a total of 5, and each chunk's run then completes one unit in
    // runWindowLoop. The lock is released before transcribing because those runs take it on their
    // own threads.
    progress_->setTotalUnitCount(
        std::max<std::int64_t>(progress_->totalUnitCount(), static_cast<std::int64_t>(chunks.size())));
  }
  std::vector<std::vector<float>> arrays;
  arrays.reserve(chunks.size());
  // Copied rather than moved, because the chunks are needed whole in the last step.
  for (const auto& chunk : chunks) arrays.push_back(chunk.audioSamples);
  DecodingOptions perChunk = options;
  // Clip times refer to the whole recording, whereas each chunk's samples begin at zero again, so
  // applying them within a chunk would select the wrong stretch.
  perChunk.clipTimestamps.clear();
  const std::vector<std::optional<DecodingOptions>> optionsArray(chunks.size(), perChunk);
  // There is one set of options per chunk, so the outcomes line up with the chunks by index, and
  // the last step receives both in the same order.
  const std::vector<TranscriptionOutcome> outcomes = transcribeWithOptions(arrays, optionsArray, callback);
  return AudioChunking::updateSeekOffsetsForResults(outcomes, chunks);
}

std::vector<TranscriptionResult> Sonarel::runTranscribeTask(std::span<const float> audioArray,
                                                            const std::optional<DecodingOptions>& decodeOptions,
                                                            const TranscriptionCallback& callback) {
  return runWindowLoop(audioArray, decodeOptions, callback, false);
}

std::vector<TranscriptionResult> Sonarel::warmUp(std::span<const float> audioArray,
                                                 const DecodingOptions& decodeOptions) {
  return runWindowLoop(audioArray, decodeOptions, {}, true);
}

// Each transcription ends here, and items of a batch run it at the same time on their own threads.
// They share the models and the tokenizer, but each builds its own task and child counter; the
// facade's progress record is touched only under progressMutex_.
std::vector<TranscriptionResult> Sonarel::runWindowLoop(std::span<const float> audioArray,
                                                        const std::optional<DecodingOptions>& decodeOptions,
                                                        const TranscriptionCallback& callback, bool warmUp) {
  ensureLoaded();
  if (!tokenizer) throw WhisperError::tokenizerUnavailable("Tokenizer is unavailable");
  // Cancellation replaces the record instead of resetting it, so whoever still holds the old one
  // keeps its last counts while new work starts from zero.
  const auto renewProgressOnCancel = [this] {
    platform::sync::MutexLock lock(progressMutex_);
    progress_ = std::make_shared<TranscriptionProgressCounter>();
  };
  try {
    // Checked once before the task is built, so an item whose caller has already cancelled does no
    // decoding.
    checkCancellation();
  } catch (const CancellationError&) {
    renewProgressOnCancel();
    throw;
  }

  auto child = std::make_shared<TranscriptionProgressCounter>();
  {
    platform::sync::MutexLock lock(progressMutex_);
    // Ensures at least one unit for a single run, while a larger total set by transcribeChunked
    // stays as it is.
    progress_->setTotalUnitCount(std::max<std::int64_t>(progress_->totalUnitCount(), 1));
  }
  TranscribeTask task(currentTimings_, child, audioEncoder, featureExtractor, segmentSeeker, textDecoder, tokenizer);
  task.segmentDiscoveryCallback = segmentDiscoveryCallback;
  task.warmUp = warmUp;
  TranscriptionResult result;
  try {
    result = task.run(audioArray, decodeOptions, callback);
  } catch (const CancellationError&) {
    renewProgressOnCancel();
    throw;
  }
  if (decodeOptions && decodeOptions->verbose) result.logTimings();
  {
    // Each run stands for one unit of the facade's progress; once every unit is done the facade starts
    // a fresh record.
    platform::sync::MutexLock lock(progressMutex_);
    progress_->setCompletedUnitCount(progress_->completedUnitCount() + 1);
    // With a total of 5, the first four runs leave the record in place and the fifth replaces it.
    // Adding the unit and testing it under one lock keeps two finishing runs from losing a count.
    if (progress_->completedUnitCount() >= progress_->totalUnitCount()) {
      progress_ = std::make_shared<TranscriptionProgressCounter>();
    }
  }
  return {std::move(result)};
}

}  // namespace quindle::engine
