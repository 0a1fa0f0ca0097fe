/*
 * Wraps the FBANK and embedding models. The constructor checks their inputs and outputs and
 * settles array shapes, frame counts and the batch limit, which the later calls rely on. Audio
 * passes through prepareFbankInput() and runFbankBatch() to become features, and
 * runEmbeddingModel() combines these with a mask from prepareWeightsInput(). embedSpan() takes
 * that path for one stretch of audio, and performEmbeddingWarmup() takes it with throwaway input.
 */
#include "diarization/Offline/Extraction/OfflineEmbeddingExtractor.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

#include "diarization/Offline/Core/OfflineDiarizationError.h"
#include "models/ANEMemoryUtils.h"
#include "models/ZeroCopyDiarizerFeatureProvider.h"
#include "platform/foundation/text/NumberText.h"

namespace quindle::diarization {

using platform::ml::DataType;
using platform::ml::FeatureDescription;
using platform::ml::FeatureKind;
using platform::ml::MultiArray;

namespace {

// Used when the model's weights input declares no usable size.
constexpr std::int64_t kDefaultWeightFrames = 589;
constexpr std::int64_t kLargestBatch = 32;

// For log lines: {1, 1, 160000} becomes 1×1×160000.
std::string joinShape(const std::vector<int>& shape) {
  std::string out;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (i > 0) out += "×";
    out += std::to_string(shape[i]);
  }
  return out;
}

// The window length in samples; 0 for a configuration validate() would refuse.
std::int64_t windowSamplesOf(const OfflineDiarizerConfig& config) {
  return std::max<std::int64_t>(0, config.samplesPerWindow());
}

// Keeps a 64-bit count usable as an array dimension: 0 becomes 1, and a value beyond int becomes
// the largest int.
int toDimension(std::int64_t v) {
  return static_cast<int>(std::clamp<std::int64_t>(v, 1, std::numeric_limits<int>::max()));
}

// Copies as many floats as the array holds, from the start of its storage.
void copyInto(MultiArray& array, const float* values, std::int64_t count) {
  // The array must hold float32, since the bytes are copied without conversion. A null source or a
  // count below 1 writes nothing, and elements past n are not touched.
  const std::int64_t n = std::min(count, array.count());
  if (n > 0 && values != nullptr) std::memcpy(array.data<float>(), values, static_cast<std::size_t>(n) * sizeof(float));
}

}  // namespace

// Takes the last dimension, or the one before it when the last is not fixed: {1, 589} gives 589
// and {1, 160000, -1} gives 160000. Without a positive value in either place the fallback is
// returned.
std::int64_t OfflineEmbeddingExtractor::resolveElementCount(const FeatureDescription* constraint,
                                                            std::int64_t fallback) {
  if (constraint == nullptr || constraint->shape.empty()) return fallback;
  const auto& shape = constraint->shape;
  if (shape.back() >= 1) return shape.back();
  if (shape.size() >= 2 && shape[shape.size() - 2] >= 1) return shape[shape.size() - 2];
  return fallback;
}

// A description's default shape is the first of its enumerated shapes, as the model format lists them.
std::size_t OfflineEmbeddingExtractor::dimensionHint(const FeatureDescription* constraint) {
  // Gives the number of dimensions, not their sizes, so that the constructor can build a fallback
  // shape at least as long as the declared one. 0 means that the description says nothing about
  // shape.
  if (constraint == nullptr) return 0;
  if (!constraint->shape.empty()) return constraint->shape.size();
  for (const auto& s : constraint->enumeratedShapes)
    if (!s.empty()) return s.size();
  return constraint->shapeRanges.size();
}

// Keeps the number of dimensions and fills in those that are not positive: {0, 1, -1} with
// fallback {1, 1, 160000} becomes {1, 1, 160000}. Positions past the end of the fallback take its
// last value, and the result has no entry below 1.
std::vector<int> OfflineEmbeddingExtractor::sanitizedShape(const std::vector<int>& shape,
                                                           const std::vector<int>& fallback) {
  std::vector<int> out(shape.size());
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (shape[i] > 0) {
      out[i] = shape[i];
    } else {
      const int f = fallback.empty() ? 1 : (i < fallback.size() ? fallback[i] : fallback.back());
      out[i] = std::max(1, f);
    }
  }
  return out;
}

// Looks for a shape in a fixed order: the declared one, the first enumerated one that is not
// empty, the lower bounds of the ranges, then the fallback itself. A range whose lower bound is
// below 1 takes the fallback's value for that position.
std::vector<int> OfflineEmbeddingExtractor::sanitizedShape(const FeatureDescription* constraint,
                                                           const std::vector<int>& fallback) {
  if (constraint != nullptr) {
    if (!constraint->shape.empty()) return sanitizedShape(constraint->shape, fallback);
    for (const auto& s : constraint->enumeratedShapes)
      if (!s.empty()) return sanitizedShape(s, fallback);
    if (!constraint->shapeRanges.empty()) {
      std::vector<int> out(constraint->shapeRanges.size());
      for (std::size_t i = 0; i < out.size(); ++i) {
        const int lower = constraint->shapeRanges[i].lower;
        const int f = fallback.empty() ? 1 : (i < fallback.size() ? fallback[i] : fallback.back());
        out[i] = std::max(1, lower >= 1 ? lower : f);
      }
      return out;
    }
  }
  std::vector<int> out = fallback;
  for (int& v : out) v = std::max(1, v);
  return out;
}

// Either leaves the extractor ready for use or throws after logging the reason. The order matters:
// the sizes are resolved first, because the fallback shapes are built from them.
OfflineEmbeddingExtractor::OfflineEmbeddingExtractor(std::shared_ptr<const platform::ml::Model> fbank,
                                                     std::shared_ptr<const platform::ml::Model> embedding,
                                                     PLDATransform plda, OfflineDiarizerConfig configuration)
    : fbankModel(std::move(fbank)),
      embeddingModel(std::move(embedding)),
      pldaTransform(std::move(plda)),
      config(std::move(configuration)) {
  // Logs and returns the error; the caller has to throw it.
  const auto fail = [this](const std::string& text) {
    logger.error(text);
    return OfflineDiarizationError::processingFailed(text);
  };
  if (!fbankModel || !embeddingModel)
    throw fail("Offline embedding extractor needs both the FBANK and embedding models");
  const auto isArray = [](const FeatureDescription* f) { return f != nullptr && f->kind == FeatureKind::multiArray; };
  const auto& fbankDescription = fbankModel->modelDescription();
  const auto& embeddingDescription = embeddingModel->modelDescription();

  const FeatureDescription* audio = fbankDescription.input(fbankInputName);
  if (!isArray(audio)) throw fail("FBANK model is missing `audio` multiarray input; required for offline pipeline");
  const std::int64_t windowSamples = windowSamplesOf(config);
  // The smaller of the model's input and the configured window, and at least 1: an input of 160000
  // with a window of 80000 gives 80000. prepareFbankInput() copies no more than this.
  audioSampleCount = std::max<std::int64_t>(1, std::min(resolveElementCount(audio, windowSamples), windowSamples));
  // At least three dimensions, all 1 but the last, which carries the sample count. These values
  // count only where the model leaves a dimension open.
  std::vector<int> audioFallback(std::max<std::size_t>(dimensionHint(audio), 3), 1);
  audioFallback.back() = toDimension(audioSampleCount);
  fbankInputShape = sanitizedShape(audio, audioFallback);

  if (!isArray(fbankDescription.output(fbankOutputName)))
    throw fail("FBANK model missing `fbank_features` multiarray output");
  if (!isArray(embeddingDescription.input(fbankFeatureName)))
    throw fail("Embedding model missing `fbank_features` multiarray input");
  const FeatureDescription* weights = embeddingDescription.input(weightInputName);
  if (!isArray(weights)) throw fail("Embedding model missing `weights` multiarray input");
  weightFrameCount = std::max<std::int64_t>(1, resolveElementCount(weights, kDefaultWeightFrames));
  // The same scheme as for the audio, with at least two dimensions and the frame count last.
  std::vector<int> weightFallback(std::max<std::size_t>(dimensionHint(weights), 2), 1);
  weightFallback.back() = toDimension(weightFrameCount);
  weightInputShape = sanitizedShape(weights, weightFallback);

  // A configured 0 becomes 1 and 64 becomes 32, so code that batches by this limit always has room
  // for one item.
  modelBatchLimit = std::clamp<std::int64_t>(config.embedding.batchSize, 1, kLargestBatch);
  if (embeddingDescription.output(embeddingOutputName) == nullptr)
    throw fail("Embedding model missing `embedding` multiarray output");

  logger.debug("Offline embedding configured with FBANK input " + fbankInputName + "[" + joinShape(fbankInputShape) +
               "] → " + fbankOutputName + "; embedding consumes " + fbankFeatureName + " + " + weightInputName + "[" +
               joinShape(weightInputShape) + "] (frames=" + std::to_string(weightFrameCount) +
               "), maxBatch=" + std::to_string(modelBatchLimit) + ", output=" + embeddingOutputName);
}

// Copies the smallest of length, audioSampleCount and the array's capacity, so a longer window is
// cut at the end. A new array is made for each call, which lets a batch hold many at once.
MultiArray OfflineEmbeddingExtractor::prepareFbankInput(const float* samples, std::int64_t length) const {
  MultiArray array = memoryOptimizer->createAlignedArray(fbankInputShape, DataType::float32);
  copyInto(array, samples, std::min(audioSampleCount, length));
  return array;
}

// Expects weights already resampled to weightFrameCount: a longer list is cut here, not
// interpolated.
MultiArray OfflineEmbeddingExtractor::prepareWeightsInput(const std::vector<float>& weights) const {
  MultiArray array = memoryOptimizer->createAlignedArray(weightInputShape, DataType::float32);
  copyInto(array, weights.data(), std::min(weightFrameCount, static_cast<std::int64_t>(weights.size())));
  return array;
}

// Returns one feature array per input, in input order, or throws. A single missing output fails
// the whole batch, so callers can pair features with windows by index.
std::vector<MultiArray> OfflineEmbeddingExtractor::runFbankBatch(const std::vector<MultiArray>& audioArrays) const {
  if (audioArrays.empty()) return {};
  std::vector<models::ZeroCopyDiarizerFeatureProvider> providers;
  providers.reserve(audioArrays.size());
  std::vector<const platform::ml::FeatureProvider*> inputs;
  inputs.reserve(audioArrays.size());
  for (const MultiArray& a : audioArrays) {
    providers.emplace_back(std::map<std::string, MultiArray, std::less<>>{{fbankInputName, a}});
    models::prefetchToNeuralEngine(a);
  }
  // The pointers are taken only once providers is complete, so they cannot be left dangling by its
  // growth. They must stay valid until predictions() returns.
  for (const auto& p : providers) inputs.push_back(&p);
  const auto results = fbankModel->predictions(inputs);
  if (results.size() != audioArrays.size())
    throw OfflineDiarizationError::processingFailed("FBANK batch produced " + std::to_string(results.size()) +
                                                    " outputs for " + std::to_string(audioArrays.size()) + " inputs");
  std::vector<MultiArray> features;
  features.reserve(results.size());
  for (std::size_t i = 0; i < results.size(); ++i) {
    // A null result and a result without the named output are handled alike.
    const MultiArray* f = results[i] ? results[i]->featureArray(fbankOutputName) : nullptr;
    if (f == nullptr)
      throw OfflineDiarizationError::processingFailed("FBANK model missing " + fbankOutputName +
                                                      " output at batch index " + std::to_string(i));
    features.push_back(*f);
  }
  return features;
}

// A batch of one, so the checks of runFbankBatch() apply here too.
MultiArray OfflineEmbeddingExtractor::runFbankModel(const MultiArray& audioArray) const {
  auto features = runFbankBatch({audioArray});
  if (features.empty()) throw OfflineDiarizationError::processingFailed("FBANK model produced no output");
  return std::move(features.front());
}

// Runs the model for one mask over one window's features. The features are only read, so
// processSpeaker() can pass the same array for each speaker of a window.
std::vector<float> OfflineEmbeddingExtractor::runEmbeddingModel(const MultiArray& fbankFeatures,
                                                                const MultiArray& weightsArray) const {
  const models::ZeroCopyDiarizerFeatureProvider input(
      {{fbankFeatureName, fbankFeatures}, {weightInputName, weightsArray}});
  models::prefetchToNeuralEngine(fbankFeatures);
  models::prefetchToNeuralEngine(weightsArray);
  const auto result = embeddingModel->prediction(input);
  const MultiArray* e = result ? result->featureArray(embeddingOutputName) : nullptr;
  if (e == nullptr)
    throw OfflineDiarizationError::processingFailed("Embedding model missing " + embeddingOutputName + " output");
  // Read in storage order whatever the element type; a float array is read as it lies.
  std::vector<float> out(static_cast<std::size_t>(e->count()));
  for (std::int64_t i = 0; i < e->count(); ++i)
    out[static_cast<std::size_t>(i)] = static_cast<float>(e->valueAtOffset(i));
  return out;
}

// Gives one embedding for a span the caller chooses, without segmentation: the audio is put at the
// start of an otherwise silent window and the mask covers just the frames it fills. Throws when a
// time is not finite or no sample is left after cutting to the recording.
std::vector<float> OfflineEmbeddingExtractor::embedSpan(const models::AudioSampleSource& audioSource,
                                                        double startSeconds, double endSeconds) const {
  const auto rate = static_cast<double>(config.segmentation.sampleRate);
  const std::int64_t windowSamples = windowSamplesOf(config);
  const std::int64_t total = audioSource.sampleCount();
  // Times beyond the recording are cut to it before they become indices.
  const auto sampleAt = [&](double seconds) {
    const double s = std::round(seconds * rate);
    // Negative times end up at -1 at the lowest, so a span that ends before the recording starts
    // gets a length below 1 and is refused below.
    return static_cast<std::int64_t>(std::clamp(s, -1.0, static_cast<double>(total)));
  };
  // Must come before sampleAt() is called: NaN would pass through the clamp, and converting it to
  // an integer is undefined.
  if (!std::isfinite(startSeconds) || !std::isfinite(endSeconds))
    throw OfflineDiarizationError::processingFailed("embedSpan: span times must be finite, got [" +
                                                    platform::text::describeNumber(startSeconds) + "s, " +
                                                    platform::text::describeNumber(endSeconds) + "s)");
  const std::int64_t first = std::max<std::int64_t>(0, sampleAt(startSeconds));
  const std::int64_t end = std::min(total, sampleAt(endSeconds));
  // A span longer than the window is represented by its first window's worth of audio.
  const std::int64_t length = std::min(end - first, windowSamples);
  // Also catches reversed times and a span wholly past the end, where both ends are cut to total
  // and the length is 0.
  if (length < 1)
    throw OfflineDiarizationError::processingFailed("embedSpan: empty span [" +
                                                    platform::text::describeNumber(startSeconds) + "s, " +
                                                    platform::text::describeNumber(endSeconds) + "s)");
  std::vector<float> buffer(static_cast<std::size_t>(windowSamples), 0.0f);
  audioSource.copySamples(buffer.data(), first, length);
  const MultiArray features = runFbankModel(prepareFbankInput(buffer.data(), length));
  // Turns the filled part of the window into mask frames: 3 s of a 10 s window with 589 frames
  // gives 176.7, rounded to 177. The lower bound of 1 keeps a very short span from getting an
  // all-zero mask.
  const double share = static_cast<double>(length) / static_cast<double>(windowSamples);
  const auto active = std::clamp<std::int64_t>(
      static_cast<std::int64_t>(std::round(share * static_cast<double>(weightFrameCount))), 1, weightFrameCount);
  std::vector<float> weights(static_cast<std::size_t>(weightFrameCount), 0.0f);
  std::fill_n(weights.begin(), active, 1.0f);
  return runEmbeddingModel(features, prepareWeightsInput(weights));
}

// Runs both models once with the shapes that real calls use and drops the result. Errors pass to
// the caller; extractEmbeddings() catches them and goes on.
void OfflineEmbeddingExtractor::performEmbeddingWarmup() const {
  const MultiArray audio = memoryOptimizer->createAlignedArray(fbankInputShape, DataType::float32);
  const MultiArray features = runFbankModel(audio);
  (void)runEmbeddingModel(features,
                          prepareWeightsInput(std::vector<float>(static_cast<std::size_t>(weightFrameCount), 0.0f)));
}

// Compares the shape of two masks whatever their scale: {1, 1, 0} against {1, 0, 0} gives 1 /
// sqrt(2), about 0.71. Empty masks, different lengths and an all-zero mask give 0.
float OfflineEmbeddingExtractor::maskCosineSimilarity(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.empty() || a.size() != b.size()) return 0;
  float dot = 0, aa = 0, bb = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    dot += a[i] * b[i];
    aa += a[i] * a[i];
    bb += b[i] * b[i];
  }
  const float denominator = std::sqrt(aa) * std::sqrt(bb);
  return denominator > 0 ? dot / denominator : 0.0f;
}

// write() may take only part of the line, so the loop goes on from where it stopped and retries
// when a signal interrupts it. Another failure drops the rest of the line with a warning, so
// profiling output does not stop an extraction.
void OfflineEmbeddingExtractor::emitProfileLog(const std::string& message) {
  const std::string line = "[Profiling] " + message + "\n";
  std::size_t written = 0;
  while (written < line.size()) {
    const ssize_t n = ::write(STDERR_FILENO, line.data() + written, line.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      static const models::AppLogger profilingLogger("OfflineEmbedding");
      profilingLogger.warning(std::string("Failed to write profiling log: ") + std::strerror(errno));
      return;
    }
    written += static_cast<std::size_t>(n);
  }
}

}  // namespace quindle::diarization
