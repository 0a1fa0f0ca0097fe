/*
 * Builds the decoding options from their parameters and carries them to JSON and back. Absent
 * parameters are resolved once, in the constructor; the JSON functions then copy the resolved
 * fields one by one and derive nothing. The two enums have their own codecs, which reuse the same
 * name functions for both directions, so a written value is always one the reader recognises. A
 * new field has to be added to the constructor, the writer and the reader alike.
 */
#include "engine/Core/Decoding/DecodingOptions.h"
#include "platform/foundation/json/Json.h"

namespace quindle::engine {

namespace json = platform::json;

// These names are also the JSON keys of the task, so changing one changes the wire format.
std::string_view description(DecodingTask task) noexcept {
  return task == DecodingTask::translate ? "translate" : "transcribe";
}

std::string_view rawValue(ChunkingStrategy strategy) noexcept {
  return strategy == ChunkingStrategy::vad ? "vad" : "none";
}

// Searches by comparing with each strategy's own text, so the two directions cannot drift apart.
// The match is exact: "vad" is found, "VAD" is not.
std::optional<ChunkingStrategy> chunkingStrategyFromRawValue(std::string_view raw) noexcept {
  for (const ChunkingStrategy s : allChunkingStrategies) {
    if (rawValue(s) == raw) return s;
  }
  return std::nullopt;
}

// An explicit `detectLanguage` wins over the derived one: with `usePrefillPrompt` false, an absent
// value gives true but a given false stays false.
DecodingOptions::DecodingOptions(const Parameters& p)
    : verbose(p.verbose),
      task(p.task),
      language(p.language),
      temperature(p.temperature),
      temperatureIncrementOnFallback(p.temperatureIncrementOnFallback),
      temperatureFallbackCount(p.temperatureFallbackCount),
      sampleLength(p.sampleLength),
      topK(p.topK),
      usePrefillPrompt(p.usePrefillPrompt),
      usePrefillCache(p.usePrefillCache),
      detectLanguage(p.detectLanguage.value_or(!p.usePrefillPrompt)),
      skipSpecialTokens(p.skipSpecialTokens),
      withoutTimestamps(p.withoutTimestamps),
      wordTimestamps(p.wordTimestamps),
      maxInitialTimestamp(p.maxInitialTimestamp),
      clipTimestamps(p.clipTimestamps),
      promptTokens(p.promptTokens),
      prefixTokens(p.prefixTokens),
      suppressBlank(p.suppressBlank),
      supressTokens(p.supressTokens.value_or(std::vector<std::int64_t>{})),
      compressionRatioThreshold(p.compressionRatioThreshold),
      logProbThreshold(p.logProbThreshold),
      firstTokenLogProbThreshold(p.firstTokenLogProbThreshold),
      noSpeechThreshold(p.noSpeechThreshold),
      concurrentWorkerCount(p.concurrentWorkerCount),
      chunkingStrategy(p.chunkingStrategy) {}

// Absent optionals leave no member behind, while plain fields are written even when they hold
// their default or an empty list, because the reader insists on them.
json::Value toJson(const DecodingOptions& o) {
  json::Writer out;
  out.set("verbose", o.verbose);
  out.set("task", o.task);
  out.setOptional("language", o.language);
  out.set("temperature", o.temperature);
  out.set("temperatureIncrementOnFallback", o.temperatureIncrementOnFallback);
  out.set("temperatureFallbackCount", o.temperatureFallbackCount);
  out.set("sampleLength", o.sampleLength);
  out.set("topK", o.topK);
  out.set("usePrefillPrompt", o.usePrefillPrompt);
  out.set("usePrefillCache", o.usePrefillCache);
  out.set("detectLanguage", o.detectLanguage);
  out.set("skipSpecialTokens", o.skipSpecialTokens);
  out.set("withoutTimestamps", o.withoutTimestamps);
  out.set("wordTimestamps", o.wordTimestamps);
  out.setOptional("maxInitialTimestamp", o.maxInitialTimestamp);
  out.set("clipTimestamps", o.clipTimestamps);
  out.setOptional("promptTokens", o.promptTokens);
  out.setOptional("prefixTokens", o.prefixTokens);
  out.set("suppressBlank", o.suppressBlank);
  out.set("supressTokens", o.supressTokens);
  // A threshold that is switched off is left out here and read back as absent, so it stays off
  // after a round trip.
  out.setOptional("compressionRatioThreshold", o.compressionRatioThreshold);
  out.setOptional("logProbThreshold", o.logProbThreshold);
  out.setOptional("firstTokenLogProbThreshold", o.firstTokenLogProbThreshold);
  out.setOptional("noSpeechThreshold", o.noSpeechThreshold);
  out.set("concurrentWorkerCount", o.concurrentWorkerCount);
  out.setOptional("chunkingStrategy", o.chunkingStrategy);
  return std::move(out).take();
}

// Fills the target field by field in the order below. When a member is missing or malformed the
// exception leaves the earlier fields already overwritten, so the target should not be used after
// a failure.
void fromJson(const json::Node& node, DecodingOptions& o) {
  const json::Reader in = node.object();
  o.verbose = in.required<bool>("verbose");
  o.task = in.required<DecodingTask>("task");
  o.language = in.optional<std::string>("language");
  o.temperature = in.required<float>("temperature");
  o.temperatureIncrementOnFallback = in.required<float>("temperatureIncrementOnFallback");
  o.temperatureFallbackCount = in.required<std::int64_t>("temperatureFallbackCount");
  o.sampleLength = in.required<std::int64_t>("sampleLength");
  o.topK = in.required<std::int64_t>("topK");
  o.usePrefillPrompt = in.required<bool>("usePrefillPrompt");
  o.usePrefillCache = in.required<bool>("usePrefillCache");
  // Taken as sent; the rule that derives it from `usePrefillPrompt` applies only in the
  // constructor.
  o.detectLanguage = in.required<bool>("detectLanguage");
  o.skipSpecialTokens = in.required<bool>("skipSpecialTokens");
  o.withoutTimestamps = in.required<bool>("withoutTimestamps");
  o.wordTimestamps = in.required<bool>("wordTimestamps");
  o.maxInitialTimestamp = in.optional<float>("maxInitialTimestamp");
  o.clipTimestamps = in.required<std::vector<float>>("clipTimestamps");
  o.promptTokens = in.optional<std::vector<std::int64_t>>("promptTokens");
  o.prefixTokens = in.optional<std::vector<std::int64_t>>("prefixTokens");
  o.suppressBlank = in.required<bool>("suppressBlank");
  o.supressTokens = in.required<std::vector<std::int64_t>>("supressTokens");
  // The defaults of the parameters play no part here: JSON without `noSpeechThreshold` turns that
  // test off instead of setting it to 0.6.
  o.compressionRatioThreshold = in.optional<float>("compressionRatioThreshold");
  o.logProbThreshold = in.optional<float>("logProbThreshold");
  o.firstTokenLogProbThreshold = in.optional<float>("firstTokenLogProbThreshold");
  o.noSpeechThreshold = in.optional<float>("noSpeechThreshold");
  o.concurrentWorkerCount = in.required<std::int64_t>("concurrentWorkerCount");
  o.chunkingStrategy = in.optional<ChunkingStrategy>("chunkingStrategy");
}

}  // namespace quindle::engine

namespace quindle::platform::json {

// The translate task becomes {"translate": {}}.
Value Codec<engine::DecodingTask>::encode(engine::DecodingTask task) {
  Value out = Value::object();
  out[std::string(engine::description(task))] = Value::object();
  return out;
}

// Looks up each known task name and counts the hits instead of stopping at the first, so that an
// object naming both tasks is told apart from one naming a single task. Members with other names
// are not counted.
engine::DecodingTask Codec<engine::DecodingTask>::decode(const Node& node) {
  const Reader in = node.object();
  std::optional<engine::DecodingTask> found;
  int count = 0;
  for (const engine::DecodingTask task : engine::allDecodingTasks) {
    if (in.find(engine::description(task)) != nullptr) {
      found = task;
      ++count;
    }
  }
  // Covers zero hits as well as two, so `found` holds a value whenever the code below is reached.
  if (count != 1) node.fail(DecodingError::Kind::typeMismatch, "Invalid number of keys found, expected one.");
  // The case's value must be an object; its contents carry nothing.
  (void)in.member(engine::description(*found)).object();
  return *found;
}

Value Codec<engine::ChunkingStrategy>::encode(engine::ChunkingStrategy strategy) {
  return Value(std::string(engine::rawValue(strategy)));
}

// A node that is not a string fails in the read itself; a string that names no strategy is
// reported as corrupted data, with the offending text in the message.
engine::ChunkingStrategy Codec<engine::ChunkingStrategy>::decode(const Node& node) {
  const std::string raw = node.as<std::string>();
  const auto strategy = engine::chunkingStrategyFromRawValue(raw);
  if (!strategy) {
    node.fail(DecodingError::Kind::dataCorrupted,
              "Cannot initialize ChunkingStrategy from invalid String value " + raw);
  }
  return *strategy;
}

}  // namespace quindle::platform::json
