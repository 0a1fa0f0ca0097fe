// The facade's language detection: one padded window through the mel and encoder models, then a single
// decoder step after the start-of-transcript token restricted to the language tokens.
#include "engine/Core/Audio/AudioProcessor.h"
#include "engine/Core/Common/WhisperError.h"
#include "engine/Core/Facade/Sonarel.h"
#include "engine/Core/Text/TokenSampler.h"

namespace quindle::engine {

LanguageDetection Sonarel::detectLangauge(std::span<const float> audioArray) {
  ensureLoaded();
  if (!textDecoder->isModelMultilingual) {
    throw WhisperError::decodingFailed("Language detection not supported for this model");
  }
  if (!tokenizer) throw WhisperError::tokenizerUnavailable("Tokenizer is unavailable");

  DecodingOptions options;
  options.verbose = Logging::shared().logLevel() != Logging::LogLevel::none;
  const int start = static_cast<int>(tokenizer->specialTokens().startOfTranscriptToken);
  DecodingInputs inputs = textDecoder->prepareDecoderInputs({start});
  inputs.kvCacheUpdateMask.setValue(0, 1.0);
  inputs.decoderKeyPaddingMask.setValue(0, 0.0);

  // An empty array has no first sample to start the window at.
  std::optional<platform::ml::MultiArray> window;
  if (!audioArray.empty()) window = audioProcessor->padOrTrimAudio(audioArray, 0, windowSamples, false);
  if (!window) throw WhisperError::transcriptionFailed("Audio samples are nil");
  const auto mel = featureExtractor->logMelSpectrogram(*window);
  if (!mel) throw WhisperError::transcriptionFailed("Mel output is nil");
  const auto encoded = audioEncoder->encodeFeatures(*mel);
  if (!encoded) throw WhisperError::transcriptionFailed("Encoder output is nil");

  GreedyTokenSampler sampler(0.0f, static_cast<int>(tokenizer->specialTokens().endToken), options);
  DecodingResult result;
  try {
    result = textDecoder->detectLanguage(*encoded, inputs, sampler, options, platform::ml::Float16(0.0f));
  } catch (...) {
    throw WhisperError::decodingFailed("Language detection failed");
  }
  return {result.language, result.languageProbs};
}

LanguageDetection Sonarel::detectLanguage(const std::string& audioPath) {
  // Only the first window counts, so only the first 30 s are read.
  const std::vector<float> samples =
      AudioProcessor::loadAudioAsFloatArray(audioPath, 0, static_cast<double>(chunkLength));
  return detectLangauge(samples);
}

}  // namespace quindle::engine
