/*
 * Hands out a main and a fallback engine and runs calls on them one at a time under gate_. Callers
 * get the main engine from loadedPipe(), then pass it to whisper(), whisperOrEmpty() or detect(),
 * which enter the gate for a single call. mutex_ guards the engine pointers and the language
 * settings; it is held neither while an engine loads nor while one converts. The engines are
 * shared pointers, so recycle() can drop them here while a caller still holds one. Whether helper_
 * is null decides between the helper process and this one.
 */
#include "core/SonarelTranscriber.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <utility>

#include "core/CoreLog.h"
#include "core/EngineHelper.h"
#include "core/EngineHelperError.h"
#include "core/HallucinationFilter.h"
#include "core/HelperRecycling.h"
#include "core/LocalEngine.h"
#include "core/ModelPaths.h"
#include "core/TranscriberError.h"

namespace quindle::core {

namespace {

constexpr std::string_view kModelRepo = "dovetaneinc/sonarel-coreml";

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// `failure` must not be null. An exception outside the std::exception family has no text to show
// and gives "?".
std::string failureText(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "?";
  }
}

}  // namespace

engine::ModelComputeOptions SonarelTranscriber::defaultCompute() {
  using Units = engine::MLComputeUnits;
  return {Units::cpuAndGPU, Units::cpuAndGPU, Units::cpuAndGPU, Units::cpuOnly};
}

engine::ModelComputeOptions SonarelTranscriber::fallbackCompute() { return EngineHelper::fallbackCompute(); }

// helper_ is const, so the choice between helper and own process holds for the life of the object.
// For the environment variable its presence counts, not its value.
SonarelTranscriber::SonarelTranscriber(std::string variant, std::optional<engine::ModelComputeOptions> computeOptions,
                                       std::optional<std::filesystem::path> helperExecutable, EngineKitFactory factory,
                                       ModelDownload download)
    : variant_(std::move(variant)),
      computeOptions_(std::move(computeOptions)),
      factory_(std::move(factory)),
      download_(std::move(download)),
      helper_(helperExecutable ? std::make_unique<HelperConnection>(*helperExecutable) : nullptr),
      fakeEmpty_(std::getenv("TARNWICK_FAKE_EMPTY") != nullptr),
      recycler_("engine recycling", [](std::string_view line) { CoreLog::write(line); }) {}

// Queued restarts work with helper_ and gate_, so they are waited for before any member is
// destroyed.
SonarelTranscriber::~SonarelTranscriber() { recycler_.drain(); }

bool SonarelTranscriber::isModelAvailable() const { return ModelPaths::availableBase(variant_).has_value(); }

void SonarelTranscriber::downloadModel(const std::function<void(const ModelDownloadProgress&)>& progress) {
  const auto base = ModelPaths::baseDir();
  std::filesystem::create_directories(base);  // throws std::filesystem::filesystem_error
  ModelDownloadRequest request{variant_, base, std::string(kModelRepo), progress, downloadStop_.get_token()};
  (void)download_(request);
}

void SonarelTranscriber::downloadModelAgain(const std::function<void(const ModelDownloadProgress&)>& progress) {
  const auto base = ModelPaths::baseDir();
  std::filesystem::create_directories(base);
  ModelDownloadRequest request{variant_, base, std::string(kModelRepo), progress, downloadStop_.get_token(), true};
  (void)download_(request);
}

void SonarelTranscriber::prepare() { (void)loadedPipe(); }

// A caller meets one of three states: the engine is there, another caller is loading it, or this
// caller becomes the loader and publishes the result through the promise.
std::shared_ptr<SpeechEngine> SonarelTranscriber::loadedPipe() {
  platform::sync::MutexLock lock(mutex_);
  if (pipe_) return pipe_;
  if (loading_) {
    // The future is copied under the lock because the loader or recycle() may reset loading_ right
    // after. Waiting with the lock held would block the loader, which needs mutex_ to store its
    // engine. A failed load is rethrown by get() in every waiter.
    const auto shared = *loading_;
    lock.unlock();
    return shared.get();
  }
  // Thrown before loading_ is set, so no later caller can wait for a load that never began.
  if (!ModelPaths::availableBase(variant_)) throw TranscriberError::modelMissing();
  std::promise<std::shared_ptr<SpeechEngine>> promise;
  // The pointer also serves as the identity of this load, compared below. If recycle() drops load
  // A and another caller starts load B, A finds a different pointer and leaves B's entry alone.
  const auto mine = std::make_shared<std::shared_future<std::shared_ptr<SpeechEngine>>>(promise.get_future().share());
  loading_ = mine;
  lock.unlock();

  std::shared_ptr<SpeechEngine> engine;
  std::exception_ptr failure;
  try {
    engine = loadMain();
  } catch (...) {
    failure = std::current_exception();
  }
  lock.lock();
  // A recycle() may have dropped this load meanwhile; its result then belongs to its waiters only.
  if (loading_ == mine) {
    // Cleared after a failure too, so that the next call starts a new load.
    loading_.reset();
    if (engine) pipe_ = engine;
  }
  lock.unlock();
  // The waiters are woken only after the members are settled and the lock is released.
  if (failure) {
    promise.set_exception(failure);
    std::rethrow_exception(failure);
  }
  promise.set_value(engine);
  return engine;
}

std::shared_ptr<SpeechEngine> SonarelTranscriber::loadMain() {
  if (helper_) {
    {
      // requestLocked() is called with the connection's own lock held; the scope gives it up
      // before the size is read and logged.
      const AsyncGate::Guard held = helper_->lock().enter();
      (void)helper_->requestLocked(EngineRequest::load(), {});
    }
    char line[96];
    std::snprintf(line, sizeof line, "engine: helper ready, %.0f MB", helper_->footprintMB());
    CoreLog::write(line);
    return std::make_shared<HelperEngine>(*helper_, false);
  }
  // Warmed as it loads, as it was in this process before the helper's reply came ahead of the warm-up.
  auto engine = LocalEngine::load(variant_, computeOptions_, true, factory_);
  engine->settle();
  return std::shared_ptr<SpeechEngine>(std::move(engine));
}

// Returns null when the engine cannot be loaded in this process, so the caller must check. The
// failure is not remembered, and the next call tries again. With a helper, a load failure shows up
// only in a later request.
std::shared_ptr<SpeechEngine> SonarelTranscriber::loadedFallback() {
  {
    platform::sync::MutexLock lock(mutex_);
    if (fallbackPipe_) return fallbackPipe_;
    if (helper_) {
      // The helper loads its fallback engine on the first request that asks for it.
      fallbackPipe_ = std::make_shared<HelperEngine>(*helper_, true);
      return fallbackPipe_;
    }
  }
  const auto started = std::chrono::steady_clock::now();
  std::shared_ptr<SpeechEngine> engine;
  try {
    engine = LocalEngine::load(variant_, fallbackCompute(), false, factory_);
  } catch (...) {
    CoreLog::write("engine: fallback engine could not load");
    return nullptr;
  }
  char line[96];
  std::snprintf(line, sizeof line, "engine: fallback engine loaded in %.1fs", secondsSince(started));
  CoreLog::write(line);
  platform::sync::MutexLock lock(mutex_);
  // Two pieces asking at once may both have loaded one; the first stored stays.
  if (!fallbackPipe_) fallbackPipe_ = engine;
  // The stored engine is returned, not the local one, so two callers who both loaded end up
  // sharing one.
  return fallbackPipe_;
}

// Only the kind `closed` counts as an end. Once shutdown() has set stopping_, the answer is false
// even for that kind, which keeps whisper() from repeating the call.
bool SonarelTranscriber::helperEnded(const std::exception_ptr& failure) const {
  if (!helper_ || stopping_.load()) return false;
  try {
    std::rethrow_exception(failure);
  } catch (const EngineHelperError& e) {
    return e.kind() == EngineHelperError::Kind::closed;
  } catch (...) {
    return false;
  }
}

std::vector<engine::TranscriptionResult> SonarelTranscriber::whisper(SpeechEngine& engine,
                                                                     std::span<const float> samples,
                                                                     const engine::DecodingOptions& options) {
  std::vector<engine::TranscriptionResult> results;
  std::exception_ptr failure;
  // A helper that ended during the call (killed, crashed, gone with the memory) is replaced by the next
  // request: the call is made once more there, and only a second end counts.
  for (int attempt = 0; attempt < 2; ++attempt) {
    // Cleared for each attempt, or a second call that succeeds would still be reported as the
    // first one's failure.
    failure = nullptr;
    {
      // Held for one attempt, not for both: another caller's engine call may run before the
      // repetition.
      const AsyncGate::Guard held = gate_.enter();
      try {
        results = engine.run(samples, options);
      } catch (...) {
        failure = std::current_exception();
      }
    }
    // Success, a second attempt and any failure but the helper's end leave the loop. If attempt 0
    // ends with `closed`, attempt 1 runs and its outcome stands, good or bad.
    if (!failure || attempt > 0 || !helperEnded(failure)) break;
    CoreLog::write("engine: helper ended during a conversion; the call is made again on a new helper");
  }
  if (failure) {
    CoreLog::write("engine: Whisper error: " + failureText(failure));
    std::rethrow_exception(failure);
  }
  if (fakeEmpty_) {
    platform::sync::MutexLock lock(mutex_);
    // The call has really been made; only the main engine's result is thrown away, while the
    // fallback's passes. An engine that recycle() has dropped no longer matches pipe_.
    if (pipe_ && pipe_.get() == &engine) return {};
  }
  return results;
}

std::vector<engine::TranscriptionResult> SonarelTranscriber::whisperOrEmpty(SpeechEngine& engine,
                                                                            std::span<const float> samples,
                                                                            const engine::DecodingOptions& options) {
  try {
    return whisper(engine, samples, options);
  } catch (const EngineHelperError& e) {
    // A conversion the helper's end cut short is a failure, not silence: a user told that nothing was heard
    // may delete the only copy of what was said.
    if (e.kind() == EngineHelperError::Kind::closed) throw;
    return {};  // already logged
  } catch (...) {
    return {};  // already logged
  }
}

void SonarelTranscriber::recycleHelperIfBig() {
  if (helper_) (void)core::recycleHelperIfBig(*helper_, gate_);
}

void SonarelTranscriber::waitForRecycling() { recycler_.drain(); }

void SonarelTranscriber::stopDownloads() { (void)downloadStop_.request_stop(); }

void SonarelTranscriber::shutdown() {
  // A call that the stop ends is not made again on a new helper, nor is any later one.
  stopping_.store(true);
  // Must follow the setting of stopping_: a call cut short by this close looks at the flag in
  // helperEnded() and would otherwise be repeated.
  if (helper_) helper_->close();
}

void SonarelTranscriber::recycle() {
  {
    // Waits for the running engine call to finish. The gate is taken before mutex_; the scope
    // releases both before the new load, which locks mutex_ itself.
    const AsyncGate::Guard held = gate_.enter();
    platform::sync::MutexLock lock(mutex_);
    pipe_.reset();
    fallbackPipe_.reset();
    // A load still running is disowned, so its engine is not stored afterwards and the load below
    // is a fresh one.
    loading_.reset();
  }
  try {
    (void)loadedPipe();
  } catch (...) {
    // The next transcription tries again and reports its own failure.
  }
}

void SonarelTranscriber::setLanguages(std::vector<std::string> codes, std::string mainLanguage) {
  // Built first, because the arguments are moved away below.
  const std::string line = LanguageChoice::languagesLine(codes, mainLanguage);
  {
    platform::sync::MutexLock lock(mutex_);
    allowed_ = std::move(codes);
    mainLanguage_ = std::move(mainLanguage);
  }
  CoreLog::write(line);
}

std::optional<Detection> SonarelTranscriber::detect(SpeechEngine& engine, std::span<const float> samples) {
  std::map<std::string, float> values;
  {
    const AsyncGate::Guard held = gate_.enter();
    try {
      values = engine.languageProbs(samples);
    } catch (...) {
      // A failed detection is neither logged nor repeated, not even when the helper ended; the
      // language is then chosen without one.
      return std::nullopt;
    }
  }
  std::vector<std::string> allowed;
  {
    platform::sync::MutexLock lock(mutex_);
    // Read after the engine call, so languages changed during the detection already apply.
    allowed = allowed_;
  }
  return LanguageChoice::restrict(values, allowed);
}

std::string SonarelTranscriber::dictationLanguage(SpeechEngine& engine,
                                                  const std::vector<SpeechChunker::Chunk>& pieces) {
  std::string mainLanguage;
  {
    platform::sync::MutexLock lock(mutex_);
    mainLanguage = mainLanguage_;
  }
  // Without speech there is nothing to detect, and the engine is not called.
  if (pieces.empty()) return mainLanguage;
  const SpeechChunker::Chunk* longest = &pieces.front();
  for (const auto& piece : pieces) {
    // Measured by speech, not by the length of the piece. The first of equals stays: with 4, 6 and
    // 6 seconds the second piece is taken.
    if (piece.speechSeconds > longest->speechSeconds) longest = &piece;
  }
  const auto detection = detect(engine, longest->samples);
  {
    // The main language as it is after the detection: a setting changed meanwhile applies.
    platform::sync::MutexLock lock(mutex_);
    mainLanguage = mainLanguage_;
  }
  return LanguageChoice::choose(detection, mainLanguage);
}

std::string SonarelTranscriber::transcribe(const std::vector<float>& samples,
                                           const std::optional<std::string>& language) {
  std::vector<TimedText> lines;
  {
    // Covers the whole dictation, while gate_ is taken anew for each engine call inside it. It is
    // released before the text is joined and cleaned.
    const AsyncGate::Guard held = dictationGate_.enter();
    lines = transcribeTimed(samples, language, false);
  }
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += ' ';
    text += lines[i].text;
  }
  // The filter sees the joined text, so a phrase that runs over two lines lies before it in one
  // piece.
  auto cleaned = HallucinationFilter::clean(text);
  if (cleaned.removed) CoreLog::write("engine: filter removed: " + *cleaned.removed);
  // A member of a local object is not moved by a plain return, hence the explicit move.
  return std::move(cleaned.text);
}

}  // namespace quindle::core
