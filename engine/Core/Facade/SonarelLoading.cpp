// Construction, model set-up, loading, prewarming and unloading of the facade.
#include <chrono>
#include <cstdio>
#include <future>

#include "engine/Core/Audio/AudioProcessor.h"
#include "engine/Core/Common/WhisperError.h"
#include "engine/Core/Decoding/TranscriptionProgressCounter.h"
#include "engine/Core/Facade/Sonarel.h"
#include "engine/Core/Models/ModelUtilities.h"
#include "engine/Core/Text/SegmentSeeker.h"
#include "engine/Core/Tokenizer/TokenizerLoader.h"

namespace quindle::engine {

namespace fs = std::filesystem;

namespace {

double now() { return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count(); }

// Rounds to two places for the log lines, so 3.14159 becomes "3.14"; snprintf never writes past
// the 64 bytes, whatever the value.
std::string twoDecimals(double seconds) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2f", seconds);
  return text;
}

// English-only vocabularies have exactly this many tokens.
constexpr int kEnglishOnlyLogits = 51864;

}  // namespace

// A component left null in the config is replaced by the engine's own default, while a missing
// voice-activity detector stays null and is only filled in when chunking needs one. The body can
// download, prewarm and load, so construction may take long and may throw; in that case the
// destructor does not run.
Sonarel::Sonarel(SonarelConfig config)
    : modelCompute(config.computeOptions.value_or(ModelComputeOptions{})),
      audioProcessor(config.audioProcessor ? config.audioProcessor : std::make_shared<AudioProcessor>()),
      featureExtractor(config.featureExtractor ? config.featureExtractor : std::make_shared<FeatureExtractor>()),
      audioEncoder(config.audioEncoder ? config.audioEncoder : std::make_shared<AudioEncoder>()),
      textDecoder(config.textDecoder ? config.textDecoder : std::make_shared<TextDecoder>()),
      logitsFilters(config.logitsFilters.value_or(std::vector<std::shared_ptr<LogitsFiltering>>{})),
      segmentSeeker(config.segmentSeeker ? config.segmentSeeker : std::make_shared<SegmentSeeker>()),
      voiceActivityDetector(config.voiceActivityDetector),
      tokenizerFolder(config.tokenizerFolder),
      progress_(std::make_shared<TranscriptionProgressCounter>()),
      useBackgroundDownloadSession_(config.useBackgroundDownloadSession) {
  // The level is set before anything else in the body so that the messages of set-up, prewarming
  // and loading already follow it.
  Logging::shared().setLogLevel(engineLogLevel(config));
  Sonarel::setupModels(config.model, config.downloadBase, config.modelRepo, config.modelFolder, config.download);
  // Prewarming and loading are separate decisions and both may apply. Prewarming comes first
  // because the full load adds its duration to the reported loading time.
  if (prewarmsAtConstruction(config)) {
    Logging::info("Prewarming models...");
    Sonarel::prewarmModels();
  }
  if (loadsAtConstruction(config)) {
    Logging::info("Loading models...");
    Sonarel::loadModels(false);
  }
}

Sonarel::~Sonarel() {
  try {
    if (audioProcessor) audioProcessor->stopRecording();
  } catch (...) {
    // Stopping a capture that failed must not end the program while the facade goes away.
  }
}

// The exchange swaps the state in and yields the old one in a single step, so the callback gets a
// matching pair. The callback runs on the calling thread after the new state is already visible.
void Sonarel::setModelState(ModelState state) {
  const ModelState previous = modelState_.exchange(state);
  if (modelStateCallback) modelStateCallback(previous, state);
}

// An explicit folder wins and is taken without checking that it exists; loadModels finds out
// later. With no folder and no permission to download, modelFolder is left untouched, and if it
// was never set a later load fails with "Model folder is not set."
void Sonarel::setupModels(const std::optional<std::string>& model, const std::optional<fs::path>& downloadBase,
                          const std::optional<std::string>& modelRepo, const std::optional<std::string>& folder,
                          bool download) {
  if (folder) {
    modelFolder = fs::path(*folder);
    return;
  }
  if (!download) return;
  // The support table always comes from the default repository, whichever repository holds the model.
  const std::string defaultRepo(ModelCatalogue::defaultModelRepo);
  // This lookup happens even when the caller names a model, and it stands outside the try block,
  // so its errors reach the caller unchanged rather than reworded as a missing model.
  const ModelSupport support = ModelCatalogue::fetchModelSupportConfig(defaultRepo).modelSupport(deviceName());
  const std::string variant = model.value_or(support.defaultModel);
  const std::string repo = modelRepo.value_or(defaultRepo);
  try {
    modelFolder = ModelCatalogue::download(variant, downloadBase, useBackgroundDownloadSession_, repo, {});
  } catch (const WhisperError& e) {
    throw WhisperError::modelsUnavailable(
        "Model not found. Please check the model or repo name and try again.\nError: " + e.message());
  } catch (const std::exception& e) {
    throw WhisperError::modelsUnavailable(
        "Model not found. Please check the model or repo name and try again.\nError: " + std::string(e.what()));
  }
}

void Sonarel::prewarmModels() { loadModels(true); }

// Prewarming and real loading share this path up to the point where all models are loaded; only a
// real load goes on to the tokenizer and the variant. An exception leaves the state short of
// loaded, so the next ensureLoaded starts over.
void Sonarel::loadModels(bool prewarmMode) {
  setModelState(prewarmMode ? ModelState::prewarming : ModelState::loading);
  const double start = now();
  if (!modelFolder) throw WhisperError::modelsUnavailable("Model folder is not set.");
  const fs::path folder = *modelFolder;
  Logging::debug("Loading models from " + folder.string() + " with prewarmMode: " + (prewarmMode ? "true" : "false"));

  const fs::path melURL = detectModelURL(folder, "MelSpectrogram");
  const fs::path encoderURL = detectModelURL(folder, "AudioEncoder");
  const fs::path decoderURL = detectModelURL(folder, "TextDecoder");
  const fs::path prefillURL = detectModelURL(folder, "TextDecoderContextPrefill");
  std::error_code ec;
  // Only these three are mandatory. The prefill model is left out on purpose, since its absence
  // merely skips the block that loads it. With the error code passed, a path that cannot be
  // examined counts as missing instead of raising a filesystem error.
  for (const auto& url : {melURL, encoderURL, decoderURL}) {
    if (!fs::exists(url, ec)) throw WhisperError::modelsUnavailable("Model file not found at " + url.string());
  }

  // A folder's own tokenizer does not depend on the models: it is read on a thread of its own while they
  // load (loadTokenizerFor takes its result, or its error, once they are loaded).
  if (!prewarmMode && fs::exists(folder / "tokenizer.json", ec)) {
    // The folder is captured by value because the thread may outlive this call if a model load
    // throws. The future is a member for the same reason: a local one would make the unwinding
    // wait for the thread.
    folderTokenizer_ = std::async(std::launch::async, [folder] { return tokenizerFromFolder(folder); });
  }

  // A component supplied by the caller need not be a WhisperMLModel; the cast then gives null and
  // the component is used as it stands, with no loading and no timing. The decoder and the encoder
  // are treated alike below.
  if (auto* mel = dynamic_cast<WhisperMLModel*>(featureExtractor.get())) {
    Logging::debug("Loading feature extractor");
    mel->loadModel(melURL, modelCompute.melCompute, prewarmMode);
    Logging::debug("Loaded feature extractor");
  }

  if (fs::exists(prefillURL, ec)) {
    Logging::debug("Loading text decoder prefill data");
    textDecoder->prefillData = std::make_shared<TextDecoderContextPrefill>();
    if (const auto prefill = textDecoder->prefillData) {
      prefill->loadModel(prefillURL, modelCompute.prefillCompute, prewarmMode);
    }
    Logging::debug("Loaded text decoder prefill data");
  }

  if (auto* decoder = dynamic_cast<WhisperMLModel*>(textDecoder.get())) {
    Logging::debug("Loading text decoder");
    const double t = now();
    decoder->loadModel(decoderURL, modelCompute.textDecoderCompute, prewarmMode);
    // The conditional below picks the field itself, so one assignment serves both modes:
    // specialization time when prewarming, load time otherwise.
    const double elapsed = now() - t;
    (prewarmMode ? currentTimings_.decoderSpecializationTime : currentTimings_.decoderLoadTime) = elapsed;
    Logging::debug("Loaded text decoder in " + twoDecimals(elapsed) + "s");
  }

  if (auto* encoder = dynamic_cast<WhisperMLModel*>(audioEncoder.get())) {
    Logging::debug("Loading audio encoder");
    const double t = now();
    encoder->loadModel(encoderURL, modelCompute.audioEncoderCompute, prewarmMode);
    const double elapsed = now() - t;
    (prewarmMode ? currentTimings_.encoderSpecializationTime : currentTimings_.encoderLoadTime) = elapsed;
    Logging::debug("Loaded audio encoder in " + twoDecimals(elapsed) + "s");
  }

  // A prewarm run stops before the tokenizer and the model dimensions are touched. The state
  // becomes prewarmed, not loaded, so ensureLoaded still performs the full load afterwards.
  if (prewarmMode) {
    setModelState(ModelState::prewarmed);
    currentTimings_.prewarmLoadTime = now() - start;
    return;
  }

  // Both sizes are known only once the models are loaded, and everything from here on depends on
  // them. A component that cannot report its size leaves no way to determine the variant.
  const auto logitsDim = textDecoder->logitsSize();
  const auto encoderDim = audioEncoder->embedSize();
  if (!logitsDim || !encoderDim) throw WhisperError::tokenizerUnavailable("Tokenizer is unavailable");
  // A model with 51864 logits is English-only; one with 51865 counts as multilingual, which
  // language detection insists on.
  textDecoder->isModelMultilingual = *logitsDim != kEnglishOnlyLogits;
  modelVariant_ = detectVariant(*logitsDim, *encoderDim);

  Logging::debug("Loading tokenizer for " + description(modelVariant_));
  const double t = now();
  tokenizer = loadTokenizerFor(modelVariant_);
  currentTimings_.tokenizerLoadTime = now() - t;
  textDecoder->tokenizer = tokenizer;
  Logging::debug("Loaded tokenizer in " + twoDecimals(currentTimings_.tokenizerLoadTime) + "s");

  // The state changes only after the tokenizer, the variant and the multilingual flag are in
  // place, so a state callback that sees loaded can rely on them. The total loading time is
  // written just after that callback.
  setModelState(ModelState::loaded);
  // Earlier prewarming is included: 4 s of prewarming followed by a 2.5 s load is reported as 6.5
  // s.
  currentTimings_.modelLoading = now() - start + currentTimings_.prewarmLoadTime;
  Logging::info("Loaded models for whisper size: " + description(modelVariant_) + " in " +
                twoDecimals(currentTimings_.modelLoading) + "s");
}

// A model folder made from a standard checkpoint carries that checkpoint's own tokenizer files, which
// then belong to the model better than any tokenizer guessed from its size; the hub's tokenizer of the
// size serves the compiled folders that come without one.
std::shared_ptr<const WhisperTokenizer> Sonarel::loadTokenizerFor(ModelVariant variant) {
  std::error_code ec;
  if (modelFolder && fs::exists(*modelFolder / "tokenizer.json", ec)) {
    try {
      // get() rethrows whatever the reading thread threw, and inside this try it becomes a
      // tokenizer error naming the folder. It also empties the future, so a later call without a
      // new one reads the folder directly. An unreadable tokenizer is reported, not replaced by
      // the one for the model's size.
      if (folderTokenizer_.valid()) return folderTokenizer_.get();
      return tokenizerFromFolder(*modelFolder);
    } catch (const std::exception& e) {
      throw WhisperError::tokenizerUnavailable("The tokenizer in " + modelFolder->string() +
                                               " cannot be read: " + e.what());
    }
  }
  return loadTokenizer(variant, tokenizerFolder, useBackgroundDownloadSession_);
}

// Items of a batch call this from several threads at once. The lock lets the first one load while
// the others wait and then find the state loaded. loadModels does not take this lock itself, so it
// can be called while it is held.
void Sonarel::ensureLoaded() {
  platform::sync::MutexLock lock(loadMutex_);
  if (modelState_ != ModelState::loaded) loadModels(false);
}

void Sonarel::unloadModels() {
  setModelState(ModelState::unloading);
  // The list holds a null for each component that is not a WhisperMLModel, hence the test inside
  // the loop.
  for (auto* model :
       {dynamic_cast<WhisperMLModel*>(featureExtractor.get()), dynamic_cast<WhisperMLModel*>(audioEncoder.get()),
        dynamic_cast<WhisperMLModel*>(textDecoder.get())}) {
    if (model) model->unloadModel();
  }
  setModelState(ModelState::unloaded);
  Logging::info("Unloaded all models");
}

// Models stay loaded. The timings are wiped as a whole, including the prewarm time that a later
// load would otherwise add to its total.
void Sonarel::clearState() {
  audioProcessor->stopRecording();
  currentTimings_ = TranscriptionTimings{};
}

void Sonarel::loggingCallback(Logging::Callback callback) { Logging::shared().setLoggingCallback(std::move(callback)); }

}  // namespace quindle::engine
