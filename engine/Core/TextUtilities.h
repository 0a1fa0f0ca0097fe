// Free operations on texts and results used by the decoding loop, the window loop, chunked and
// batched transcription and the stream transcriber: compression ratio, seek clips, moving and merging
// results, word-sequence comparison, and the text forms used in logs. All are reentrant.
#pragma once

#include "engine/Core/DecodingOptions.h"
#include "engine/Core/TranscriptionResult.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quindle::engine {

// One line of the timing report: milliseconds, runs, milliseconds per run (0 when runs is not
// positive) and the share of the whole pipeline in percent.
[[nodiscard]] std::string formatTimeWithPercentage(double seconds, double runs, double totalMilliseconds);

// One line per segment: "[start --> end] text" with timestamps, else the text alone.
[[nodiscard]] std::vector<std::string> formatSegments(const std::vector<TranscriptionSegment>& segments,
                                                      bool withTimestamps = true);

}  // namespace quindle::engine
