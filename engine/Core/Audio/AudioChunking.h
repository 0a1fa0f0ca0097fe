// Cutting long audio into pieces of at most one model window that end in the middle of a quiet
// stretch, and putting the pieces' transcription results back on the whole audio's time line.
// A chunker is immutable after construction; calls may run on any thread.
#pragma once

#include "engine/Core/Audio/AudioChunk.h"
#include "engine/Core/Audio/VoiceActivityDetector.h"
#include "engine/Core/Decoding/DecodingOptions.h"
#include "engine/Core/Results/TranscriptionResult.h"

#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <variant>
#include <vector>

namespace quindle::engine {

// One chunk's transcription: its results, or the error it failed with.
using ChunkOutcome = std::variant<std::vector<TranscriptionResult>, std::exception_ptr>;

class AudioChunking {
 public:
  virtual ~AudioChunking() = default;

  // Chunks of the audio, each at most `maxChunkLength` samples, within the options' clip times (all of
  // the audio when there are none). Throws WhisperError (audioProcessingFailed) when a clip starts
  // outside the audio.
  [[nodiscard]] virtual std::vector<AudioChunk> chunkAll(std::span<const float> audioArray, int maxChunkLength,
                                                         const std::optional<DecodingOptions>& decodeOptions) const = 0;

  // The successful outcomes' results in chunk order, each moved by its chunk's start: segment seeks by
  // the sample offset, segment and word times and the result's seekTime by the offset in seconds.
  // Failed chunks are left out (logged at debug level).
  [[nodiscard]] static std::vector<TranscriptionResult> updateSeekOffsetsForResults(
      const std::vector<ChunkOutcome>& chunkedResults, const std::vector<AudioChunk>& audioChunks);
};

class VADAudioChunker : public AudioChunking {
 public:
  // Without a detector the engine's default EnergyVAD is used.
  explicit VADAudioChunker(int windowPadding = 16000, std::shared_ptr<const VoiceActivityDetector> vad = nullptr);

  const int windowPadding;  // samples at a clip's end that never start a chunk of their own
  [[nodiscard]] const VoiceActivityDetector& vad() const { return *vad_; }

  // A chunk never reaches past the audio: a clip whose end lies beyond it ends at the last sample.
  [[nodiscard]] std::vector<AudioChunk> chunkAll(std::span<const float> audioArray, int maxChunkLength,
                                                 const std::optional<DecodingOptions>& decodeOptions) const override;

 private:
  // Where to end the stretch [startIndex, endIndex): the middle of the longest silence in its second
  // half, or its end when that half has none.
  [[nodiscard]] int splitOnMiddleOfLongestSilence(std::span<const float> audioArray, int startIndex,
                                                  int endIndex) const;

  std::shared_ptr<const VoiceActivityDetector> vad_;
};

}  // namespace quindle::engine
