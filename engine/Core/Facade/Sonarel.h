// The speech engine's one entry object: it owns the pipeline stages (audio processor, mel extractor,
// audio encoder, text decoder, logits filters, segment seeker, optional voice-activity detector), finds or
// downloads a model folder, loads the models and the matching tokenizer, detects the spoken language and
// transcribes sample arrays or files into TranscriptionResult values.
//
// Thread rules: the facade takes no lock. Loading, unloading and transcription on one facade must not
// overlap; its users drive it one call at a time. Batched transcription itself runs several window loops
// at once over the shared stages, so the progress and segment callbacks may be called from several
// threads. The model state callback runs on the thread that makes the transition.
//
//     SonarelConfig config;
//     config.modelFolder = "/path/to/openai_whisper-base";
//     Sonarel engine(config);                      // loads, since a folder was given
//     auto results = engine.transcribe(samples, DecodingOptions{}, nullptr);
#pragma once

#include <atomic>
#include <exception>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "engine/Core/Audio/AudioProcessing.h"
#include "engine/Core/Audio/VoiceActivityDetector.h"
#include "engine/Core/Common/Logging.h"
#include "engine/Core/Decoding/DecodingOptions.h"
#include "engine/Core/Decoding/TextDecoder.h"
#include "engine/Core/Decoding/TranscriptionProgressCounter.h"
#include "engine/Core/Facade/ModelState.h"
#include "engine/Core/Facade/SonarelConfig.h"
#include "engine/Core/Hub/ModelCatalogue.h"
#include "engine/Core/Hub/ModelSupport.h"
#include "engine/Core/Models/AudioEncoder.h"
#include "engine/Core/Models/FeatureExtractor.h"
#include "engine/Core/Models/ModelComputeOptions.h"
#include "engine/Core/Models/ModelVariant.h"
#include "engine/Core/Results/TranscriptionResult.h"
#include "engine/Core/Results/TranscriptionTimings.h"
#include "engine/Core/Text/LogitsFiltering.h"
#include "engine/Core/Text/SegmentSeeking.h"
#include "engine/Core/Tokenizer/WhisperTokenizer.h"
#include "platform/foundation/sync/Mutex.h"

namespace quindle::engine {

// One audio's transcription: its results, or the error that ended it.
using TranscriptionOutcome = std::variant<std::vector<TranscriptionResult>, std::exception_ptr>;

// The language of some audio and the log-probability of each language token the sampler returned.
struct LanguageDetection {
  std::string language;
  std::map<std::string, float> langProbs;
};

class Sonarel {
 public:
  static constexpr int sampleRate = 16000;
  static constexpr int hopLength = 160;
  static constexpr int chunkLength = 30;
  static constexpr int windowSamples = 480000;
  static constexpr float secondsPerTimeToken = 0.02f;

  using ModelStateCallback = std::function<void(std::optional<ModelState> previous, ModelState current)>;
  using SegmentDiscoveryCallback = std::function<void(const std::vector<TranscriptionSegment>&)>;
  using TranscriptionStateCallback = std::function<void(TranscriptionState)>;

  // Builds the stages (the configuration's, else the engine's own), sets the engine log's level, sets up
  // the model folder (given, or downloaded when allowed), prewarms when asked and loads when asked (or,
  // when `load` is absent, exactly when a folder was given). Throws what set-up, prewarming or loading
  // throws. Overrides of the virtual operations are not seen during construction.
  explicit Sonarel(SonarelConfig config);
  virtual ~Sonarel();
  Sonarel(const Sonarel&) = delete;
  Sonarel& operator=(const Sonarel&) = delete;

  // ---- State ----
  [[nodiscard]] ModelVariant modelVariant() const { return modelVariant_; }
  [[nodiscard]] ModelState modelState() const { return modelState_.load(); }
  [[nodiscard]] const TranscriptionTimings& currentTimings() const { return currentTimings_; }
  // The facade's progress record: one unit per window-loop run (or per chunk); renewed once finished.
  [[nodiscard]] std::shared_ptr<TranscriptionProgressCounter> progress() const {
    platform::sync::MutexLock lock(progressMutex_);
    return progress_;
  }
  [[nodiscard]] bool useBackgroundDownloadSession() const { return useBackgroundDownloadSession_; }

  ModelComputeOptions modelCompute;
  std::shared_ptr<const WhisperTokenizer> tokenizer;
  std::shared_ptr<AudioProcessing> audioProcessor;
  std::shared_ptr<FeatureExtracting> featureExtractor;
  std::shared_ptr<AudioEncoding> audioEncoder;
  std::shared_ptr<TextDecoding> textDecoder;
  std::vector<std::shared_ptr<LogitsFiltering>> logitsFilters;
  std::shared_ptr<SegmentSeeking> segmentSeeker;
  std::shared_ptr<VoiceActivityDetector> voiceActivityDetector;
  std::optional<std::filesystem::path> modelFolder;
  std::optional<std::filesystem::path> tokenizerFolder;
  SegmentDiscoveryCallback segmentDiscoveryCallback;
  ModelStateCallback modelStateCallback;
  TranscriptionStateCallback transcriptionStateCallback;

  // ---- Models ----

  // A given folder is taken as it is; otherwise, when `download` is true, the variant (or this device's
  // default) is downloaded from `modelRepo` (or the default repository). A failed download throws
  // WhisperError.modelsUnavailable "Model not found. Please check the model or repo name and try
  // again.\nError: <error>".
  virtual void setupModels(const std::optional<std::string>& model,
                           const std::optional<std::filesystem::path>& downloadBase,
                           const std::optional<std::string>& modelRepo, const std::optional<std::string>& modelFolder,
                           bool download);
  virtual void prewarmModels();
  // Loads the models of `modelFolder` (in prewarm mode: loads and drops each once); a full load also
  // detects the variant and loads the tokenizer. Throws WhisperError.modelsUnavailable for a missing
  // folder or model file (checked before anything loads), the model's own error (naming the file) for a
  // model that does not load, WhisperError.tokenizerUnavailable when the sizes cannot be read or the
  // model folder's tokenizer files cannot be read.
  virtual void loadModels(bool prewarmMode = false);
  virtual void unloadModels();
  // Stops audio capture and resets the timings.
  virtual void clearState();
  // Installs (or, empty, removes) the engine-wide log callback.
  virtual void loggingCallback(Logging::Callback callback);

  // ---- Language ----

  // The language spoken in the first 30 s. Throws WhisperError (decodingFailed for an English-only model
  // or a failed decoder step, tokenizerUnavailable, transcriptionFailed "Audio samples are nil" for
  // empty audio) and the loading errors.
  [[nodiscard]] virtual LanguageDetection detectLangauge(std::span<const float> audioArray);
  [[nodiscard]] virtual LanguageDetection detectLanguage(const std::string& audioPath);

  // ---- Transcription ----

  // Many files: one entry per path, in path order; a file that cannot be read fails alone.
  [[nodiscard]] virtual std::vector<std::optional<std::vector<TranscriptionResult>>> transcribe(
      const std::vector<std::string>& audioPaths, const std::optional<DecodingOptions>& decodeOptions,
      const TranscriptionCallback& callback);
  [[nodiscard]] virtual std::vector<TranscriptionOutcome> transcribeWithResults(
      const std::vector<std::string>& audioPaths, const std::optional<DecodingOptions>& decodeOptions,
      const TranscriptionCallback& callback);
  // Many arrays with one options value.
  [[nodiscard]] virtual std::vector<std::optional<std::vector<TranscriptionResult>>> transcribe(
      const std::vector<std::vector<float>>& audioArrays, const std::optional<DecodingOptions>& decodeOptions,
      const TranscriptionCallback& callback);
  [[nodiscard]] virtual std::vector<TranscriptionOutcome> transcribeWithResults(
      const std::vector<std::vector<float>>& audioArrays, const std::optional<DecodingOptions>& decodeOptions,
      const TranscriptionCallback& callback);
  // Many arrays, each with its own options, run in consecutive batches of the largest
  // `concurrentWorkerCount` (0 or negative: one batch); outcomes in input order. Mismatched counts give
  // one failure, WhisperError.transcriptionFailed "The number of audio arrays and decoding options must
  // be balanced."
  [[nodiscard]] virtual std::vector<TranscriptionOutcome> transcribeWithOptions(
      const std::vector<std::vector<float>>& audioArrays,
      const std::vector<std::optional<DecodingOptions>>& decodeOptionsArray, const TranscriptionCallback& callback);
  // One file; throws its loading error.
  [[nodiscard]] virtual std::optional<TranscriptionResult> transcribeFirst(
      const std::string& audioPath, const std::optional<DecodingOptions>& decodeOptions,
      const TranscriptionCallback& callback);
  [[nodiscard]] virtual std::vector<TranscriptionResult> transcribe(const std::string& audioPath,
                                                                    const std::optional<DecodingOptions>& decodeOptions,
                                                                    const TranscriptionCallback& callback);
  // One array; audio longer than a window is cut at quiet points first when the options ask for `vad`.
  [[nodiscard]] virtual std::optional<TranscriptionResult> transcribeFirst(
      std::span<const float> audioArray, const std::optional<DecodingOptions>& decodeOptions,
      const TranscriptionCallback& callback);
  [[nodiscard]] virtual std::vector<TranscriptionResult> transcribe(std::span<const float> audioArray,
                                                                    const std::optional<DecodingOptions>& decodeOptions,
                                                                    const TranscriptionCallback& callback);
  // One window loop over the whole array. Loads the models first when they are not loaded; throws
  // WhisperError.tokenizerUnavailable without a tokenizer and CancellationError when the current task is
  // cancelled.
  [[nodiscard]] virtual std::vector<TranscriptionResult> runTranscribeTask(
      std::span<const float> audioArray, const std::optional<DecodingOptions>& decodeOptions,
      const TranscriptionCallback& callback);

  // ---- Warm-up ----

  // A load's warm-up: one window loop over `audioArray` as runTranscribeTask runs it (mel, encoder,
  // decoder, the same code and buffers), except that the encoder computes only the frames the audio
  // fills, while it sets up everything a whole window needs (AudioEncoding::warmUpFeatures). Its results
  // serve nothing but to be thrown away. Throws as runTranscribeTask.
  [[nodiscard]] std::vector<TranscriptionResult> warmUp(std::span<const float> audioArray,
                                                        const DecodingOptions& decodeOptions);

  // ---- Catalogue (static) ----
  [[nodiscard]] static std::string deviceName() { return ModelCatalogue::deviceName(); }
  [[nodiscard]] static ModelSupport recommendedModels() { return ModelCatalogue::recommendedModels(); }
  [[nodiscard]] static ModelSupport recommendedRemoteModels(const std::string& repo) {
    return ModelCatalogue::recommendedRemoteModels(repo);
  }
  [[nodiscard]] static ModelSupportConfig fetchModelSupportConfig(const std::string& repo) {
    return ModelCatalogue::fetchModelSupportConfig(repo);
  }
  [[nodiscard]] static std::vector<std::string> fetchAvailableModels(const std::string& repo,
                                                                     const std::vector<std::string>& patterns) {
    return ModelCatalogue::fetchAvailableModels(repo, patterns);
  }
  [[nodiscard]] static std::vector<std::string> formatModelFiles(const std::vector<std::string>& names) {
    return ModelCatalogue::formatModelFiles(names);
  }
  [[nodiscard]] static std::filesystem::path download(const std::string& variant,
                                                      const std::optional<std::filesystem::path>& downloadBase,
                                                      bool useBackgroundSession, const std::string& repo,
                                                      const DownloadProgressCallback& progressCallback) {
    return ModelCatalogue::download(variant, downloadBase, useBackgroundSession, repo, progressCallback);
  }

 protected:
  // Every assignment reports (previous, new) to the callback, also when the value does not change.
  void setModelState(ModelState state);

 private:
  [[nodiscard]] std::shared_ptr<const WhisperTokenizer> loadTokenizerFor(ModelVariant variant);
  // Loads the models unless they are loaded; the items of a batch may ask at the same moment, and only
  // the first of them loads.
  void ensureLoaded();
  [[nodiscard]] std::vector<TranscriptionResult> runWindowLoop(std::span<const float> audioArray,
                                                               const std::optional<DecodingOptions>& decodeOptions,
                                                               const TranscriptionCallback& callback, bool warmUp);
  [[nodiscard]] std::vector<TranscriptionResult> transcribeChunked(std::span<const float> audioArray,
                                                                   const DecodingOptions& options,
                                                                   const TranscriptionCallback& callback);

  ModelVariant modelVariant_ = ModelVariant::tiny;
  std::atomic<ModelState> modelState_{ModelState::unloaded};
  TranscriptionTimings currentTimings_{};
  platform::sync::Mutex loadMutex_;
  mutable platform::sync::Mutex progressMutex_;
  std::shared_ptr<TranscriptionProgressCounter> progress_ GUARDED_BY(progressMutex_);
  bool useBackgroundDownloadSession_ = false;
  // The model folder's own tokenizer, read while loadModels loads the models.
  std::future<std::shared_ptr<WhisperTokenizer>> folderTokenizer_;
};

}  // namespace quindle::engine
