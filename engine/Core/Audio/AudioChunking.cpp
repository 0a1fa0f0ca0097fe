/*
 * Cuts long audio at quiet spots and later shifts each piece's results back by the piece's start.
 * chunkAll walks the seek clips and, while a full chunk would stop short of the clip's end, lets
 * splitOnMiddleOfLongestSilence pick the cut; the next chunk starts there.
 * updateSeekOffsetsForResults pairs outcomes with chunks by position, so both lists must keep the
 * same order.
 */
#include "engine/Core/Audio/AudioChunking.h"

#include "engine/Core/Audio/EnergyVAD.h"
#include "engine/Core/Common/Logging.h"
#include "engine/Core/Common/WhisperError.h"
#include "engine/Core/Results/TextUtilities.h"
#include "platform/foundation/text/NumberText.h"

#include <algorithm>

namespace quindle::engine {

using platform::text::formatted;
namespace {

// The stored exception is rethrown to recover its type; a null pointer or a type that neither
// named handler catches gives the fallback text.
std::string describeFailure(const std::exception_ptr& error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const WhisperError& e) {
    return e.errorDescription();
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
  }
  return "unknown error";
}

}  // namespace

std::vector<TranscriptionResult> AudioChunking::updateSeekOffsetsForResults(
    const std::vector<ChunkOutcome>& chunkedResults, const std::vector<AudioChunk>& audioChunks) {
  std::vector<TranscriptionResult> out;
  const std::size_t count = std::min(chunkedResults.size(), audioChunks.size());
  for (std::size_t i = 0; i < count; ++i) {
    if (const auto* error = std::get_if<std::exception_ptr>(&chunkedResults[i])) {
      Logging::debug("Error transcribing chunk " + std::to_string(i) + ": " + describeFailure(*error));
      continue;
    }
    // The engine's fixed rate, not the detector's.
    const float seekTime = static_cast<float>(audioChunks[i].seekOffsetIndex) / 16000.0f;
    for (const TranscriptionResult& result : std::get<std::vector<TranscriptionResult>>(chunkedResults[i])) {
      TranscriptionResult moved = result;
      // A chunk that starts at sample 480000 moves its segments by 30 s.
      for (auto& segment : moved.segments) segment = updateSegmentTimings(segment, seekTime);
      moved.seekTime = seekTime;
      out.push_back(std::move(moved));
    }
  }
  return out;
}

VADAudioChunker::VADAudioChunker(int windowPadding, std::shared_ptr<const VoiceActivityDetector> vad)
    : windowPadding(windowPadding),
      vad_(vad ? std::move(vad) : std::make_shared<const EnergyVAD>(EnergyVAD::makeDefault())) {}

int VADAudioChunker::splitOnMiddleOfLongestSilence(std::span<const float> audioArray, int startIndex,
                                                   int endIndex) const {
  // Searching only the second half keeps a cut from landing before the midpoint: for [0, 480000)
  // silence is sought from sample 240000 on.
  const int mid = startIndex + (endIndex - startIndex) / 2;
  const auto half = audioArray.subspan(static_cast<std::size_t>(mid), static_cast<std::size_t>(endIndex - mid));
  const auto silence = vad_->findLongestSilence(vad_->voiceActivity(half));
  if (!silence) return endIndex;
  const auto [a, b] = *silence;
  // The silence bounds are detector frames counted from mid. With 1600-sample frames and mid at
  // 240000, silence from 10 to 20 cuts at 240000 + 15 × 1600 = 264000.
  return mid + (a + (b - a) / 2) * vad_->frameLengthSamples;
}

std::vector<AudioChunk> VADAudioChunker::chunkAll(std::span<const float> audioArray, int maxChunkLength,
                                                  const std::optional<DecodingOptions>& decodeOptions) const {
  const auto n = static_cast<std::int64_t>(audioArray.size());
  // Audio that fits in one chunk comes back whole, and the options' clip times are not consulted.
  if (n <= maxChunkLength) {
    return {AudioChunk{0, std::vector<float>(audioArray.begin(), audioArray.end())}};
  }
  std::vector<AudioChunk> chunks;
  for (const auto& [clipStart, clipEnd] : prepareSeekClips(n, decodeOptions)) {
    const std::int64_t limit = clipEnd - windowPadding;
    std::int64_t start = clipStart;
    while (start < limit) {
      if (start < 0 || start >= n) throw WhisperError::audioProcessingFailed("startIndex is outside the buffer size");
      std::int64_t end = clipEnd;
      if (start + maxChunkLength < clipEnd) {
        end = splitOnMiddleOfLongestSilence(audioArray, static_cast<int>(start),
                                            static_cast<int>(std::min<std::int64_t>(start + maxChunkLength, n)));
      }
      end = std::min(end, n);
      // A cut that makes no progress would otherwise repeat the same step forever.
      if (end <= start) break;
      Logging::debug("Found chunk from " +
                     formatted("%.2f", static_cast<double>(static_cast<float>(start) / 16000.0f)) + " to " +
                     formatted("%.2f", static_cast<double>(static_cast<float>(end) / 16000.0f)));
      const auto first = audioArray.begin() + start;
      chunks.push_back(AudioChunk{static_cast<int>(start), std::vector<float>(first, audioArray.begin() + end)});
      if (end >= limit || end >= n) break;
      start = end;
    }
  }
  return chunks;
}

}  // namespace quindle::engine
