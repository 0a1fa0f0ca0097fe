#include "engine/Core/Results/TranscriptionTimings.h"
#include "platform/foundation/json/Json.h"

#include <chrono>
#include <ctime>

namespace quindle::engine {

namespace {
constexpr double kSecondsFrom1970To2001 = 978307200.0;
}  // namespace

double timingsClockNow() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count() -
         kSecondsFrom1970To2001;
}

std::string currentDateText() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S +0000", &tm);
  return text;
}

namespace json = platform::json;

const std::array<TranscriptionTimings::Field, 34>& TranscriptionTimings::fields() {
  using T = TranscriptionTimings;
  static const std::array<Field, 34> table{{
      {"pipelineStart", &T::pipelineStart},
      {"firstTokenTime", &T::firstTokenTime},
      {"inputAudioSeconds", &T::inputAudioSeconds},
      {"modelLoading", &T::modelLoading},
      {"prewarmLoadTime", &T::prewarmLoadTime},
      {"encoderLoadTime", &T::encoderLoadTime},
      {"decoderLoadTime", &T::decoderLoadTime},
      {"encoderSpecializationTime", &T::encoderSpecializationTime},
      {"decoderSpecializationTime", &T::decoderSpecializationTime},
      {"tokenizerLoadTime", &T::tokenizerLoadTime},
      {"audioLoading", &T::audioLoading},
      {"audioProcessing", &T::audioProcessing},
      {"logmels", &T::logmels},
      {"encoding", &T::encoding},
      {"prefill", &T::prefill},
      {"decodingInit", &T::decodingInit},
      {"decodingLoop", &T::decodingLoop},
      {"decodingPredictions", &T::decodingPredictions},
      {"decodingFiltering", &T::decodingFiltering},
      {"decodingSampling", &T::decodingSampling},
      {"decodingFallback", &T::decodingFallback},
      {"decodingWindowing", &T::decodingWindowing},
      {"decodingKvCaching", &T::decodingKvCaching},
      {"decodingWordTimestamps", &T::decodingWordTimestamps},
      {"decodingNonPrediction", &T::decodingNonPrediction},
      {"totalAudioProcessingRuns", &T::totalAudioProcessingRuns},
      {"totalLogmelRuns", &T::totalLogmelRuns},
      {"totalEncodingRuns", &T::totalEncodingRuns},
      {"totalDecodingLoops", &T::totalDecodingLoops},
      {"totalKVUpdateRuns", &T::totalKVUpdateRuns},
      {"totalTimestampAlignmentRuns", &T::totalTimestampAlignmentRuns},
      {"totalDecodingFallbacks", &T::totalDecodingFallbacks},
      {"totalDecodingWindows", &T::totalDecodingWindows},
      {"fullPipeline", &T::fullPipeline},
  }};
  return table;
}

json::Value toJson(const TranscriptionTimings& timings) {
  json::Writer out;
  for (const auto& [name, field] : TranscriptionTimings::fields()) out.set(name, timings.*field);
  return std::move(out).take();
}

void fromJson(const json::Node& node, TranscriptionTimings& timings) {
  const json::Reader in = node.object();
  for (const auto& [name, field] : TranscriptionTimings::fields()) timings.*field = in.required<double>(name);
}

}  // namespace quindle::engine
