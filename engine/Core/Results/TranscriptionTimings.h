// The 34 counters of where the time of one transcription went: points in time, stage durations in
// seconds and run counts (stored as doubles). A plain value; its JSON form carries all 34 members,
// every one required on reading; the derived rates are never written.
#pragma once

#include "platform/foundation/json/JsonFwd.h"

#include <array>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

namespace quindle::engine {

// The clock of the record's points in time (`pipelineStart`, `firstTokenTime`): seconds since
// 2001-01-01 00:00:00 UTC.
[[nodiscard]] double timingsClockNow();
// The current time as "yyyy-MM-dd HH:mm:ss +0000", for the pipeline's debug lines.
[[nodiscard]] std::string currentDateText();

struct TranscriptionTimings {
  double pipelineStart = std::numeric_limits<double>::max();
  double firstTokenTime = std::numeric_limits<double>::max();
  double inputAudioSeconds = 0.001;
  double modelLoading = 0;
  double prewarmLoadTime = 0;
  double encoderLoadTime = 0;
  double decoderLoadTime = 0;
  double encoderSpecializationTime = 0;
  double decoderSpecializationTime = 0;
  double tokenizerLoadTime = 0;
  double audioLoading = 0;
  double audioProcessing = 0;
  double logmels = 0;
  double encoding = 0;
  double prefill = 0;
  double decodingInit = 0;
  double decodingLoop = 0;
  double decodingPredictions = 0;
  double decodingFiltering = 0;
  double decodingSampling = 0;
  double decodingFallback = 0;
  double decodingWindowing = 0;
  double decodingKvCaching = 0;
  double decodingWordTimestamps = 0;
  double decodingNonPrediction = 0;
  double totalAudioProcessingRuns = 0;
  double totalLogmelRuns = 0;
  double totalEncodingRuns = 0;
  double totalDecodingLoops = 0;
  double totalKVUpdateRuns = 0;
  double totalTimestampAlignmentRuns = 0;
  double totalDecodingFallbacks = 0;
  double totalDecodingWindows = 0;
  double fullPipeline = 0;

  // Plain IEEE divisions: a zero denominator gives an infinity or NaN.
  [[nodiscard]] double tokensPerSecond() const { return totalDecodingLoops / fullPipeline; }
  [[nodiscard]] double realTimeFactor() const { return fullPipeline / inputAudioSeconds; }
  [[nodiscard]] double speedFactor() const { return inputAudioSeconds / fullPipeline; }

  using Field = std::pair<std::string_view, double TranscriptionTimings::*>;
  // Every field with its JSON name, in declaration order.
  static const std::array<Field, 34>& fields();
};

[[nodiscard]] platform::json::Value toJson(const TranscriptionTimings& timings);
void fromJson(const platform::json::Node& node, TranscriptionTimings& timings);

}  // namespace quindle::engine
