// The one object through which the application transcribes speech. It owns the main and the fallback
// engine (in the engine helper process when it was given a helper executable, else in this process),
// loads the main engine once for all callers, passes every engine call through one gate, restarts the
// helper when it has grown too large, chooses the language among the user's languages, transcribes a
// recording piece by piece into timed lines (retry, fallback engine, density check, tail re-reading,
// removal of invented phrases) and turns a dictation into clean text.
//
// Thread rules: every member may be called from any thread, and calls may overlap. Engine calls of all
// callers run one at a time (`gate`); whole dictations run one after another in the order they came
// (`dictationGate`); a file block and a dictation interleave engine call by engine call. Lock order:
// dictationGate, then gate, then the helper connection's lock. No time-outs.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

#include "core/AsyncGate.h"
#include "core/BlockTranscriber.h"
#include "core/EngineKit.h"
#include "core/HelperConnection.h"
#include "core/LanguageChoice.h"
#include "core/SpeechChunker.h"
#include "core/SpeechEngine.h"
#include "core/TimedText.h"
#include "core/Transcriber.h"
#include "engine/Core/Decoding/DecodingOptions.h"
#include "engine/Core/Models/ModelComputeOptions.h"
#include "platform/foundation/dispatch/SerialQueue.h"
#include "platform/foundation/sync/Mutex.h"

namespace quindle::core {

class SonarelTranscriber final : public Transcriber, public BlockTranscriber {
 public:
  // (piece index, piece count): (i, n) before piece i, (n, n) after the last one.
  using Progress = std::function<void(int, int)>;

  // The main engine's compute units: mel spectrogram, audio encoder and text decoder on CPU and GPU,
  // prefill on the CPU only.
  [[nodiscard]] static engine::ModelComputeOptions defaultCompute();
  // The fallback engine's compute units (the encoder and decoder on the Neural Engine). The platform
  // runs every model on the CPU, so the fallback is a second engine instance asked for these units.
  [[nodiscard]] static engine::ModelComputeOptions fallbackCompute();

  // Nothing is loaded or started here. With `helperExecutable` the engines run in the engine helper
  // process ("--engine-helper"), otherwise in this process, built by `factory`. "TARNWICK_FAKE_EMPTY"
  // is read once here.
  SonarelTranscriber(std::string variant, std::optional<engine::ModelComputeOptions> computeOptions,
                     std::optional<std::filesystem::path> helperExecutable,
                     EngineKitFactory factory = defaultEngineKitFactory(),
                     ModelDownload download = defaultModelDownload());
  // Waits for a helper restart in progress; the helper itself ends with the connection.
  ~SonarelTranscriber() override;
  SonarelTranscriber(const SonarelTranscriber&) = delete;
  SonarelTranscriber& operator=(const SonarelTranscriber&) = delete;

  // Transcriber
  [[nodiscard]] bool isModelAvailable() const override;
  // Ends with CancellationError once stopDownloads() was called.
  void downloadModel(const std::function<void(const ModelDownloadProgress&)>& progress) override;
  void downloadModelAgain(const std::function<void(const ModelDownloadProgress&)>& progress) override;
  void prepare() override;
  // One dictation: its timed lines joined with spaces and cleaned of invented phrases and notes ("" for
  // a recording without speech). Dictations run one after another.
  [[nodiscard]] std::string transcribe(const std::vector<float>& samples,
                                       const std::optional<std::string>& language) override;

  // Mono 16 kHz samples to timed lines on their own time line; words instead of segments when
  // `wordLevel` (a piece whose word-timed reading has no text is read again by segments, and then gives
  // segment lines). Throws when the main engine cannot be loaded (TranscriberError::modelMissing when
  // there is no model) and TranscriptionCancelled when `stop` is requested (checked before every
  // piece and during the retry wait). A failed engine call counts as an empty result, except one the
  // helper's end cut short: that call is made once more on a new helper, and a second end throws
  // EngineHelperError::closed.
  [[nodiscard]] std::vector<TimedText> transcribeTimed(std::span<const float> samples,
                                                       const std::optional<std::string>& language, bool wordLevel,
                                                       const Progress& progress = {},
                                                       std::stop_token stop = {}) override;

  // The user's spoken languages (empty: all) and main language; logged.
  void setLanguages(std::vector<std::string> codes, std::string mainLanguage);

  // Stops the helper (with one) for good; without a helper nothing. A call the stop cuts short fails, and
  // no new helper is started for it or for any later call.
  void shutdown();
  // Ends a model download under way at once and every later one; what arrived is resumed by the next
  // process's download.
  void stopDownloads();
  // Drops both engines and loads the main engine again; a load failure is ignored.
  void recycle();

  // The helper connection, absent without a helper executable.
  [[nodiscard]] HelperConnection* helper() { return helper_.get(); }
  [[nodiscard]] bool fakeEmpty() const { return fakeEmpty_; }
  // Blocks until the helper restarts queued so far have run.
  void waitForRecycling();

 private:
  struct Counters {
    int retries = 0;
    int rereadings = 0;
    int densityChecks = 0;
  };
  // What one piece's refinement works on.
  struct PieceWork {
    const SpeechChunker::Chunk& piece;
    int index;
    SpeechEngine& engine;
    const engine::DecodingOptions& options;
  };

  [[nodiscard]] std::shared_ptr<SpeechEngine> loadedPipe();
  [[nodiscard]] std::shared_ptr<SpeechEngine> loadMain();
  [[nodiscard]] std::shared_ptr<SpeechEngine> loadedFallback();
  // One engine call under `gate`, made once more when the helper ended during it; a failure is logged and
  // thrown.
  [[nodiscard]] std::vector<engine::TranscriptionResult> whisper(SpeechEngine& engine, std::span<const float> samples,
                                                                 const engine::DecodingOptions& options);
  // Whether a failed call was cut short by the end of the helper (not by shutdown()).
  [[nodiscard]] bool helperEnded(const std::exception_ptr& failure) const;
  // whisper() with a failure taken as an empty result, but for the helper's end, which is thrown.
  [[nodiscard]] std::vector<engine::TranscriptionResult> whisperOrEmpty(SpeechEngine& engine,
                                                                        std::span<const float> samples,
                                                                        const engine::DecodingOptions& options);
  void recycleHelperIfBig();

  [[nodiscard]] std::optional<Detection> detect(SpeechEngine& engine, std::span<const float> samples);
  [[nodiscard]] std::string dictationLanguage(SpeechEngine& engine, const std::vector<SpeechChunker::Chunk>& pieces);

  // The lines of one piece, appended to `out`.
  void transcribePiece(SpeechEngine& engine, const SpeechChunker::Chunk& piece, int index,
                       const std::string& callLanguage, bool detectPieces, bool wordLevel, Counters& counters,
                       std::vector<TimedText>& out, const std::stop_token& stop);
  // Density check; true when its halves were adopted as the piece's units.
  bool densityCheck(const PieceWork& work, const std::string& pieceText, std::vector<TimedUnit>& units,
                    Counters& counters);
  void tailRereading(const PieceWork& work, std::vector<engine::TranscriptionResult> latest,
                     std::vector<TimedUnit>& units, Counters& counters);
  static void finishPiece(const SpeechChunker::Chunk& piece, int index, std::vector<TimedUnit> units,
                          std::vector<TimedText>& out);

  const std::string variant_;
  const std::optional<engine::ModelComputeOptions> computeOptions_;
  const EngineKitFactory factory_;
  const ModelDownload download_;
  const std::unique_ptr<HelperConnection> helper_;
  const bool fakeEmpty_;
  std::stop_source downloadStop_;
  std::atomic<bool> stopping_ = false;
  AsyncGate gate_;
  AsyncGate dictationGate_;

  mutable platform::sync::Mutex mutex_;
  std::shared_ptr<SpeechEngine> pipe_ GUARDED_BY(mutex_);
  std::shared_ptr<SpeechEngine> fallbackPipe_ GUARDED_BY(mutex_);
  // The main engine's load while it runs, shared by all callers.
  std::shared_ptr<std::shared_future<std::shared_ptr<SpeechEngine>>> loading_ GUARDED_BY(mutex_);
  std::vector<std::string> allowed_ GUARDED_BY(mutex_);
  std::string mainLanguage_ GUARDED_BY(mutex_) = "de";

  // Runs the helper restarts after timed transcriptions; declared last, so it finishes first.
  platform::dispatch::SerialQueue recycler_;
};

}  // namespace quindle::core
