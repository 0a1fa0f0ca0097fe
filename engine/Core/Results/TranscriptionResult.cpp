#include "engine/Core/Results/TranscriptionResult.h"

#include "engine/Core/Common/Logging.h"
#include "engine/Core/Results/TextUtilities.h"
#include "platform/foundation/json/Json.h"
#include "platform/foundation/text/NumberText.h"

#include <algorithm>
#include <cstdio>
#include <functional>

namespace quindle::engine {

using platform::text::describeNumber;
using platform::text::formatted;

namespace json = platform::json;

namespace {

std::string withTwoDecimals(double value) { return formatted("%.2f", value); }

std::string padded(std::string_view label, std::size_t width) {
  std::string out(label);
  if (out.size() < width) out.append(width - out.size(), ' ');
  return out;
}

}  // namespace

std::vector<WordTiming> TranscriptionResult::allWords() const {
  std::vector<WordTiming> out;
  for (const auto& segment : segments) {
    if (segment.words) out.insert(out.end(), segment.words->begin(), segment.words->end());
  }
  return out;
}

void TranscriptionResult::logSegments() const {
  if (Logging::shared().logLevel() != Logging::LogLevel::debug) return;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const auto& s = segments[i];
    Logging::debug("[Segment " + std::to_string(i) + "] " + formatSegments({s}).front());
  }
}

void TranscriptionResult::logTimings() const { Logging::info(timingsReport()); }

std::string TranscriptionResult::timingsReport() const {
  const TranscriptionTimings& t = timings;
  std::size_t totalTokens = 0;
  for (const auto& s : segments) totalTokens += s.tokens.size();
  const double tokensPerSecond = t.totalDecodingLoops / t.fullPipeline;
  const double realTimeFactor = t.fullPipeline / t.inputAudioSeconds;
  const double averageLoop = t.decodingLoop / t.totalAudioProcessingRuns;
  const double timeToFirstToken = t.firstTokenTime - t.pipelineStart;
  const double totalMs = std::max(t.decodingLoop, t.fullPipeline) * 1000.0;

  std::vector<std::string> lines;
  const auto timed = [&](std::string_view label, double seconds, double runs) {
    lines.push_back(padded(label, 21) + formatTimeWithPercentage(seconds, runs, totalMs));
  };
  const auto value = [&](std::string_view label, const std::string& text) {
    lines.push_back(padded(label, 31) + text);
  };
  const auto seconds = [](double s) { return withTwoDecimals(s) + " seconds"; };

  lines.emplace_back("---- Transcription Timings ----");
  timed("Audio Load:", t.audioLoading, 1);
  timed("Audio Processing:", t.audioProcessing, t.totalAudioProcessingRuns);
  timed("Mels:", t.logmels, t.totalLogmelRuns);
  timed("Encoding:", t.encoding, t.totalEncodingRuns);
  timed("Matrices Init:", t.decodingInit, 1);
  timed("Prefill:", t.prefill, 1);
  timed("Decoding:", t.decodingPredictions, t.totalDecodingLoops);
  timed("Non-inference:", t.decodingNonPrediction, t.totalDecodingLoops);
  timed("- Logit Filtering:", t.decodingFiltering, t.totalDecodingLoops);
  timed("- Sampling:", t.decodingSampling, t.totalDecodingLoops);
  timed("- Kv Caching:", t.decodingKvCaching, t.totalKVUpdateRuns);
  timed("- Word Timestamps:", t.decodingWordTimestamps, t.totalTimestampAlignmentRuns);
  timed("- Windowing:", t.decodingWindowing - t.decodingWordTimestamps, t.totalDecodingWindows);
  timed("Fallbacks:", t.decodingFallback, t.totalDecodingFallbacks);
  timed("Decoding Full Loop:", t.decodingLoop, t.totalDecodingLoops);
  lines.emplace_back("-------------------------------");
  value("Model Load Time:", seconds(t.modelLoading));
  value("- Prewarm:", seconds(t.prewarmLoadTime));
  value("- Encoder:", seconds(t.encoderLoadTime));
  value("- Decoder:", seconds(t.decoderLoadTime));
  value("- Tokenizer:", seconds(t.tokenizerLoadTime));
  value("Inference Duration (Global):", seconds(t.fullPipeline));
  value("- Decoding Loop (Avg/window):", seconds(averageLoop));
  value("- Audio Windows:", withTwoDecimals(t.totalAudioProcessingRuns));
  value("Time to first token:", seconds(timeToFirstToken));
  value("Total Tokens:", std::to_string(totalTokens));
  value("Tokens per Second:", withTwoDecimals(tokensPerSecond) + " tok/s");
  value("Real Time Factor:", formatted("%.3f", realTimeFactor));
  value("Fallbacks:", describeNumber(t.totalDecodingFallbacks));

  std::string report;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) report += '\n';
    report += lines[i];
  }
  return report;
}

std::string_view description(TranscriptionState state) noexcept {
  switch (state) {
    case TranscriptionState::convertingAudio:
      return "Converting Audio";
    case TranscriptionState::transcribing:
      return "Transcribing";
    case TranscriptionState::finished:
      return "Finished";
  }
  return "Finished";
}

json::Value toJson(const WordTiming& w) {
  json::Writer out;
  out.set("word", w.word).set("tokens", w.tokens).set("start", w.start).set("end", w.end);
  out.set("probability", w.probability);
  return std::move(out).take();
}

void fromJson(const json::Node& node, WordTiming& w) {
  const json::Reader in = node.object();
  w.word = in.required<std::string>("word");
  w.tokens = in.required<std::vector<std::int64_t>>("tokens");
  w.start = in.required<float>("start");
  w.end = in.required<float>("end");
  w.probability = in.required<float>("probability");
}

json::Value toJson(const TranscriptionSegment& s) {
  json::Writer out;
  out.set("id", s.id).set("seek", s.seek).set("start", s.start).set("end", s.end).set("text", s.text);
  out.set("tokens", s.tokens).set("tokenLogProbs", s.tokenLogProbs).set("temperature", s.temperature);
  out.set("avgLogprob", s.avgLogprob).set("compressionRatio", s.compressionRatio).set("noSpeechProb", s.noSpeechProb);
  out.setOptional("words", s.words);
  return std::move(out).take();
}

void fromJson(const json::Node& node, TranscriptionSegment& s) {
  const json::Reader in = node.object();
  s.id = in.required<std::int64_t>("id");
  s.seek = in.required<std::int64_t>("seek");
  s.start = in.required<float>("start");
  s.end = in.required<float>("end");
  s.text = in.required<std::string>("text");
  s.tokens = in.required<std::vector<std::int64_t>>("tokens");
  s.tokenLogProbs = in.required<std::vector<std::map<std::int64_t, float>>>("tokenLogProbs");
  s.temperature = in.required<float>("temperature");
  s.avgLogprob = in.required<float>("avgLogprob");
  s.compressionRatio = in.required<float>("compressionRatio");
  s.noSpeechProb = in.required<float>("noSpeechProb");
  s.words = in.optional<std::vector<WordTiming>>("words");
}

json::Value toJson(const TranscriptionResult& r) {
  json::Writer out;
  out.set("text", r.text).set("segments", r.segments).set("language", r.language).set("timings", r.timings);
  out.setOptional("seekTime", r.seekTime);
  return std::move(out).take();
}

void fromJson(const json::Node& node, TranscriptionResult& r) {
  const json::Reader in = node.object();
  r.text = in.required<std::string>("text");
  r.segments = in.required<std::vector<TranscriptionSegment>>("segments");
  r.language = in.required<std::string>("language");
  r.timings = in.required<TranscriptionTimings>("timings");
  r.seekTime = in.optional<float>("seekTime");
}

}  // namespace quindle::engine

namespace {

void combine(std::size_t& seed, std::size_t value) {
  seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

template <class T>
void combineValue(std::size_t& seed, const T& value) {
  combine(seed, std::hash<T>{}(value));
}

}  // namespace

std::size_t std::hash<quindle::engine::WordTiming>::operator()(const quindle::engine::WordTiming& w) const noexcept {
  std::size_t seed = 0;
  combineValue(seed, w.word);
  for (const auto t : w.tokens) combineValue(seed, t);
  combineValue(seed, w.start);
  combineValue(seed, w.end);
  combineValue(seed, w.probability);
  return seed;
}

std::size_t std::hash<quindle::engine::TranscriptionSegment>::operator()(
    const quindle::engine::TranscriptionSegment& s) const noexcept {
  std::size_t seed = 0;
  combineValue(seed, s.id);
  combineValue(seed, s.seek);
  combineValue(seed, s.start);
  combineValue(seed, s.end);
  combineValue(seed, s.text);
  for (const auto t : s.tokens) combineValue(seed, t);
  for (const auto& map : s.tokenLogProbs) {
    combine(seed, map.size());
    for (const auto& [id, p] : map) {
      combineValue(seed, id);
      combineValue(seed, p);
    }
  }
  combineValue(seed, s.temperature);
  combineValue(seed, s.avgLogprob);
  combineValue(seed, s.compressionRatio);
  combineValue(seed, s.noSpeechProb);
  combine(seed, s.words.has_value());
  if (s.words) {
    for (const auto& w : *s.words) combine(seed, std::hash<quindle::engine::WordTiming>{}(w));
  }
  return seed;
}
