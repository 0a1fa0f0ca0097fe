/*
 * Loads the diarizer models on demand and drives a recording through validation, preparation and
 * clustering. Each public process overload ends in the shared-source prepare followed by cluster;
 * the overloads differ in how the samples become a source. Models reach models_ through install
 * alone, either handed in by initialize or loaded by prepareModels, which also warms them up.
 * prepare works on local copies of the configuration and model set, while cluster reads the
 * manager's members, so the set should not be replaced between the two calls.
 */
#include "diarization/Offline/Core/OfflineDiarizerManager.h"

#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <system_error>
#include <vector>

#include "diarization/Offline/Core/ClusteringStep.h"
#include "diarization/Offline/Core/OfflineDiarizationError.h"
#include "diarization/Offline/Core/PreparationWorkers.h"
#include "diarization/Offline/Extraction/OfflineEmbeddingExtractor.h"
#include "diarization/Offline/Extraction/PLDATransform.h"
#include "diarization/Offline/Segmentation/OfflineSegmentationProcessor.h"
#include "models/Download/PlatformError.h"
#include "models/Repo.h"
#include "models/ZeroCopyDiarizerFeatureProvider.h"
#include "platform/foundation/text/NumberText.h"
#include "platform/ml/MultiArray.h"

namespace quindle::diarization {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The steady clock cannot jump when the system time is changed, so a measured span is never
// negative.
double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::string describe(const std::exception& e) { return e.what(); }

}  // namespace

OfflineDiarizerManager::OfflineDiarizerManager(OfflineDiarizerConfig config, ModelLoader loader)
    : config_(std::move(config)), loader_(std::move(loader)) {
  // An empty loader means the standard one. The lambda is needed because load also takes a
  // progress handler and a download control, which the ModelLoader signature has no room for; they
  // keep their defaults here.
  if (!loader_)
    loader_ = [](const fs::path& directory, const std::optional<platform::ml::ModelConfiguration>& configuration) {
      return OfflineDiarizerModels::load(directory, configuration);
    };
}

// The single place that assigns models_. The set is replaced as a whole, so segmentation,
// embedding and PLDA parts from different loads never mix.
void OfflineDiarizerManager::install(OfflineDiarizerModels models) {
  // The platform this runs on has no counterpart of the one operating-system release whose CPU path
  // crashes, so installing models never warns.
  models_ = std::move(models);
  logger_.info("Offline diarizer models initialized");
}

// Does not run the warm-up predictions that prepareModels makes; the first real run on such a set
// bears that cost.
void OfflineDiarizerManager::initialize(OfflineDiarizerModels models) { install(std::move(models)); }

void OfflineDiarizerManager::purgeDiarizerRepo(const fs::path& directory) {
  const fs::path repo = directory / models::Repo::diarizer.folderName();
  std::error_code ec;
  // symlink_status looks at the entry itself, so a link whose target is gone still counts as
  // present and is removed. remove_all likewise deletes a link and not what it points to.
  if (!fs::exists(fs::symlink_status(repo, ec))) return;
  fs::remove_all(repo, ec);
  if (ec) throw fs::filesystem_error("cannot remove the cached diarizer repository", repo, ec);
}

void OfflineDiarizerManager::prepareModels(const std::optional<fs::path>& directory,
                                           const std::optional<platform::ml::ModelConfiguration>& configuration,
                                           bool forceRedownload) {
  // This is what makes repeated calls cheap. The directory and configuration arguments are ignored
  // once a set is installed, so changing either needs forceRedownload.
  if (!forceRedownload && models_) {
    logger_.debug("Offline diarizer models already prepared; skipping load");
    return;
  }
  // One absolute, normalised base serves both purges and both loads, so what is deleted is what
  // gets loaded again. With working directory /work, "models/../cache" becomes /work/cache.
  const fs::path base =
      fs::absolute(directory.value_or(OfflineDiarizerModels::defaultModelsDirectory())).lexically_normal();
  if (forceRedownload) {
    try {
      purgeDiarizerRepo(base);
    } catch (const std::exception& e) {
      // A failed purge only costs the clean start, so the load is still attempted with whatever
      // remains in the folder.
      logger_.warning("Failed to purge diarizer cache during forced reload: " + describe(e));
    }
  }
  try {
    OfflineDiarizerModels loaded = loader_(base, configuration);
    // Passes a copy, because the warm-up below still needs loaded. Installing happens only after
    // the loader has returned, so a failed load leaves the earlier set in place.
    install(loaded);
    // Warm-up handles its own standard exceptions, so a network that cannot be warmed up does not
    // send a good load into the fallback.
    prewarmModelsIfNeeded(loaded);
    logger_.info("Offline diarizer models loaded from " + base.string());
    return;
  } catch (const std::exception& e) {
    // Logged and not rethrown: control falls through to the purge and the second load.
    logger_.error("Initial offline diarizer model load failed: " + describe(e));
  }
  logger_.info("Attempting fallback download and compilation");
  try {
    purgeDiarizerRepo(base);
  } catch (const std::exception& e) {
    logger_.warning("Failed to remove cached diarizer repo before fallback: " + describe(e));
  }
  try {
    OfflineDiarizerModels loaded = loader_(base, configuration);
    install(loaded);
    prewarmModelsIfNeeded(loaded);
    logger_.info("Fallback download + compile completed in " +
                 platform::text::formatted("%.2f", loaded.compilationDuration) + "s at " + base.string());
  } catch (const std::exception& e) {
    logger_.error("Fallback offline diarizer model load failed: " + describe(e));
    // Rethrows the second load's error with its original type; the first one survives only in the
    // log.
    throw;
  }
}

// Warms the two parts in separate try blocks, so a failure in segmentation does not keep the
// embedding stack from being warmed. Failures are logged at debug level and go no further, since
// warm-up only affects speed.
void OfflineDiarizerManager::prewarmModelsIfNeeded(const OfflineDiarizerModels& models) const {
  auto start = Clock::now();
  try {
    if (!models.segmentationModel) throw OfflineDiarizationError::modelNotLoaded("Segmentation");
    prewarmSegmentationModel(*models.segmentationModel);
    logger_.debug("Segmentation model prewarmed in " + platform::text::formatted("%.3f", secondsSince(start)) + "s");
  } catch (const std::exception& e) {
    logger_.debug("Segmentation prewarm skipped: " + describe(e));
  }
  // Restarted so that the embedding time leaves out the segmentation warm-up.
  start = Clock::now();
  try {
    prewarmEmbeddingStack(models);
    logger_.debug("Embedding stack prewarmed in " + platform::text::formatted("%.3f", secondsSince(start)) + "s");
  } catch (const std::exception& e) {
    logger_.debug("Embedding prewarm skipped: " + describe(e));
  }
}

namespace {

// The samples of one window, or an error for a configuration no window can be made from.
int windowSamples(const OfflineDiarizerConfig& config) {
  const double w = config.segmentation.windowDurationSeconds * static_cast<double>(config.segmentation.sampleRate);
  // Checked before the cast because converting a non-finite or too large double to int is
  // undefined. 10 s at 16000 Hz gives 160000 and passes; 0 s gives 0 and is refused. Warm-up needs
  // its own check, as models can be prepared before validate() has run.
  if (!std::isfinite(w) || w < 1 || w > static_cast<double>(std::numeric_limits<int>::max()))
    throw OfflineDiarizationError::invalidConfiguration("window of " + platform::text::describeNumber(w) +
                                                        " samples cannot be warmed up");
  return static_cast<int>(w);
}

}  // namespace

void OfflineDiarizerManager::prewarmSegmentationModel(const platform::ml::Model& model) const {
  const int w = windowSamples(config_);
  // One window of silence in the shape {1, 1, w}. It has the configured window length so that the
  // warm-up prediction uses that input size.
  platform::ml::MultiArray audio({1, 1, w}, platform::ml::DataType::float32);
  audio.fill(0.0);
  const models::ZeroCopyDiarizerFeatureProvider input({{"audio", audio}});
  (void)model.prediction(input);
}

void OfflineDiarizerManager::prewarmEmbeddingStack(const OfflineDiarizerModels& models) const {
  const int w = windowSamples(config_);
  const OfflineEmbeddingExtractor extractor(models.fbankModel, models.embeddingModel,
                                            PLDATransform(models.pldaRhoModel, models.pldaPsi), config_);
  // The smallest segmentation that still holds speech: one window with one frame, in which one
  // speaker is active at full weight from time 0. The counts must match the nesting of the arrays
  // above them.
  SegmentationOutput one;
  one.logProbs = {{{0.0f}}};
  one.speakerWeights = {{{1.0f}}};
  one.numChunks = 1;
  one.numFrames = 1;
  one.numSpeakers = 1;
  one.chunkOffsets = {0.0};
  // The single frame spans the whole window. The floor keeps its duration positive for tiny
  // windows: 8 samples at 16000 Hz last 0.0005 s and are raised to 0.001.
  one.frameDuration = std::max(config_.segmentation.windowDurationSeconds, 0.001);
  (void)extractor.extractEmbeddings(std::vector<float>(static_cast<std::size_t>(w), 0.0f), one);
}

// Wraps the span without a loading time, hence the 0.
PreparedDiarization OfflineDiarizerManager::prepare(std::span<const float> audio, const ProgressCallback& progress,
                                                    std::stop_token stop) {
  return prepare(std::make_shared<const models::SpanAudioSampleSource>(audio), 0, progress, stop);
}

PreparedDiarization OfflineDiarizerManager::prepare(std::shared_ptr<const models::AudioSampleSource> audioSource,
                                                    double audioLoadingSeconds, const ProgressCallback& progress,
                                                    std::stop_token stop) {
  // Both workers read this copy, so one run sees a single configuration from validation to the
  // last window.
  const OfflineDiarizerConfig config = config_;
  // Comes before the model load so that an unusable configuration fails without starting a
  // download.
  config.validate();
  if (!models_) prepareModels();
  if (!models_) throw OfflineDiarizationError::modelNotLoaded("offline-diarizer");
  // Copies the set so the workers hold their own references to the networks for the length of the
  // run.
  const OfflineDiarizerModels models = *models_;
  // Started after any model loading, so prepareWallSeconds covers the preparation work alone.
  const auto start = Clock::now();
  const std::int64_t total =
      PreparationWorkers::estimatedChunkCount(audioSource->sampleCount(), config.samplesPerStep());

  // Both lambdas capture locals by reference and are called by the workers, so those locals must
  // stay alive and unmoved until run returns. The processor is created inside the call and is
  // therefore not shared between threads.
  const PreparationWorkers::Segment segment = [&](const OfflineSegmentationProcessor::ChunkHandler& handler,
                                                  std::stop_token workerStop) {
    if (!models.segmentationModel) throw OfflineDiarizationError::modelNotLoaded("Segmentation");
    OfflineSegmentationProcessor processor;
    return processor.process(*audioSource, *models.segmentationModel, config, handler, workerStop);
  };
  const PreparationWorkers::Extract extract = [&](SegmentationChunkChannel& channel, std::stop_token workerStop) {
    const OfflineEmbeddingExtractor extractor(models.fbankModel, models.embeddingModel,
                                              PLDATransform(models.pldaRhoModel, models.pldaPsi), config);
    return extractor.extractEmbeddings(*audioSource, channel, workerStop);
  };
  auto workers = PreparationWorkers::run(segment, extract, total, progress, stop);

  logger_.debug("Segmentation completed in " + platform::text::describeNumber(workers.segmentationSeconds) +
                "s (async)");
  logger_.debug("Embedding extraction produced " + std::to_string(workers.embeddings.size()) + " vectors in " +
                platform::text::describeNumber(workers.embeddingSeconds) + "s (async)");
  PreparedDiarization prepared;
  // Moved only now, after run has returned, because both lambdas reach the source through this
  // variable. The record then keeps the source alive for clustering.
  prepared.audioSource = std::move(audioSource);
  prepared.segmentation = std::move(workers.segmentation);
  prepared.timedEmbeddings = std::move(workers.embeddings);
  prepared.audioLoadingSeconds = audioLoadingSeconds;
  prepared.segmentationSeconds = workers.segmentationSeconds;
  prepared.embeddingExtractionSeconds = workers.embeddingSeconds;
  // Elapsed time, not the sum of the stages: they overlap, so stages of 4 s and 5 s may show 6 s
  // here.
  prepared.prepareWallSeconds = secondsSince(start);
  return prepared;
}

// Hands over a null pointer when no models are installed, leaving the decision about that case to
// ClusteringStep::run.
DiarizationResult OfflineDiarizerManager::cluster(const PreparedDiarization& prepared) const {
  return ClusteringStep::run(prepared, models_ ? &*models_ : nullptr, config_, logger_);
}

DiarizationResult OfflineDiarizerManager::process(std::span<const float> audio, const ProgressCallback& progress,
                                                  std::stop_token stop) {
  return cluster(prepare(audio, progress, stop));
}

DiarizationResult OfflineDiarizerManager::process(std::shared_ptr<const models::AudioSampleSource> audioSource,
                                                  double audioLoadingSeconds, const ProgressCallback& progress,
                                                  std::stop_token stop) {
  return cluster(prepare(std::move(audioSource), audioLoadingSeconds, progress, stop));
}

DiarizationResult OfflineDiarizerManager::process(const fs::path& file, const ProgressCallback& progress,
                                                  std::stop_token stop) {
  // Validated here as well as in prepare, because the sample rate is used for the conversion
  // before prepare is reached.
  config_.validate();
  auto converted =
      models::AudioSourceFactory::makeDiskBackedSource(file, static_cast<int>(config_.segmentation.sampleRate));
  // The temporary sample file goes whichever way the run ends.
  struct Cleanup {
    std::shared_ptr<models::DiskBackedAudioSampleSource> source;
    // Runs after the return expression has been evaluated, so the sample file is still there
    // throughout preparation and clustering, and it also runs when either throws. Code added
    // between the conversion and this guard would leave the file behind if it threw.
    ~Cleanup() { source->cleanup(); }
  } cleanup{converted.source};
  return cluster(prepare(converted.source, converted.conversionSeconds, progress, stop));
}

}  // namespace quindle::diarization
