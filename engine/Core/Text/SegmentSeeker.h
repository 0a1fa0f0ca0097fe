// The engine's segment seeker: cuts a decoded window into timed segments at its timestamp tokens, says
// where the next window starts, and aligns words to audio frames from the decoder's cross-attention
// weights. Stateless; one instance may serve several window loops at once.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/Core/Text/SegmentSeeking.h"

namespace quindle::engine {

// A monotonic path through the token-by-frame alignment matrix, from the start of the audio. An index of
// -1 marks a step along the matrix's first row or column (before the first token or frame).
struct AlignmentPath {
  std::vector<int> textIndices;
  std::vector<int> timeIndices;
};

// The moves recorded by the time warping, one per cell of a (tokens + 1) × (frames + 1) grid, row-major:
// 0 diagonal, 1 up (previous token), 2 left (previous frame), -1 unset.
struct TraceMatrix {
  int rows = 0;
  int columns = 0;
  std::vector<std::int8_t> cells;

  [[nodiscard]] std::int8_t at(int row, int column) const {
    return cells[static_cast<std::size_t>(row) * static_cast<std::size_t>(columns) + static_cast<std::size_t>(column)];
  }
};

class SegmentSeeker final : public SegmentSeeking {
 public:
  SegmentSeeker() = default;

  [[nodiscard]] SeekPointAndSegments findSeekPointAndSegments(const DecodingResult& decodingResult,
                                                              const DecodingOptions& options, int allSegmentsCount,
                                                              int currentSeek, int segmentSize, int sampleRate,
                                                              int timeToken, int specialToken,
                                                              const WhisperTokenizer& tokenizer) const override;

  // Every returned segment has `words` set. An empty segment list (a window skipped as silent) comes back
  // empty whatever the weights. Throws WhisperError::segmentingFailed for weights without a shape, with
  // fewer rows than the window has tokens, or without frames.
  [[nodiscard]] std::optional<std::vector<TranscriptionSegment>> addWordTimestamps(
      const std::vector<TranscriptionSegment>& segments, const platform::ml::MultiArray& alignmentWeights,
      const WhisperTokenizer& tokenizer, int seek, int segmentSize, const std::string& prependPunctuations,
      const std::string& appendPunctuations, float lastSpeechTimestamp, const DecodingOptions& options,
      const TranscriptionTimings& timings) const override;

  // Words of `wordTokenIds` with their spans in seconds within the window and their probabilities; empty
  // for fewer than two words. `alignmentWeights` is the [tokens, frames] matrix, `tokenLogProbs` one
  // entry per token (a NaN entry, or one past the end, is a log-probability the decoder did not give and
  // is left out of its word's average). Throws WhisperError::segmentingFailed.
  [[nodiscard]] std::vector<WordTiming> findAlignment(const std::vector<int>& wordTokenIds,
                                                      const platform::ml::MultiArray& alignmentWeights,
                                                      const std::vector<float>& tokenLogProbs,
                                                      const WhisperTokenizer& tokenizer,
                                                      const TranscriptionTimings& timings) const;

  // The path that follows the largest weights of an N × M matrix (N, M ≥ 1); ties go left, then up.
  // Throws WhisperError::segmentingFailed("Invalid alignment matrix shape") for any other shape.
  [[nodiscard]] AlignmentPath dynamicTimeWarping(const platform::ml::MultiArray& matrix) const;

  // Walks the recorded moves back from the last cell to the first. Never leaves the grid: a move that
  // would is replaced by the one along the edge.
  [[nodiscard]] AlignmentPath backtrace(const TraceMatrix& trace) const;

  // Joins opening punctuation (with a blank before it) to the word after it and closing punctuation to
  // the word before it; a joined word keeps the times of the word that carries the text.
  [[nodiscard]] std::vector<WordTiming> mergePunctuations(const std::vector<WordTiming>& alignment,
                                                          std::string_view prepended, std::string_view appended) const;
};

}  // namespace quindle::engine
