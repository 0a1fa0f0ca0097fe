/*
 * Converts helper replies to JSON and back, leaving out fields that are absent. The probabilities
 * take a path of their own, as an object with one member per language code, while the writer and
 * reader handle the other optional fields. Both directions must use the same keys.
 */
#include "core/EngineReply.h"
#include "platform/foundation/json/Json.h"

#include <cmath>

namespace quindle::core {

namespace json = platform::json;

namespace {

// Language code -> value, as a JSON object.
json::Value encodeProbs(const std::map<std::string, float>& probs) {
  json::Value out = json::Value::object();
  for (const auto& [code, value] : probs) out[code] = json::floatValue(value);
  return out;
}

std::map<std::string, float> decodeProbs(const json::Node& node) {
  // Checked first so that a wrong type is reported through the node, and get_ref below is reached
  // only with an object.
  if (!node.value().is_object()) node.failType("an object");
  std::map<std::string, float> out;
  for (const auto& [code, value] : node.value().get_ref<const json::Value::object_t&>()) {
    out[code] = json::Node(value, json::PathLink(&node.link(), std::string_view(code))).as<float>();
  }
  return out;
}

}  // namespace

json::Value toJson(const EngineReply& reply) {
  json::Writer out;
  out.set("ok", reply.ok);
  out.setOptional("error", reply.error);
  out.setOptional("results", reply.results);
  json::Value value = std::move(out).take();
  if (reply.probs) value["probs"] = encodeProbs(*reply.probs);
  value["footprintMB"] = json::Value(reply.footprintMB);
  return value;
}

void fromJson(const json::Node& node, EngineReply& reply) {
  const json::Reader in = node.object();
  reply.ok = in.required<bool>("ok");
  reply.error = in.optional<std::string>("error");
  reply.results = in.optional<std::vector<engine::TranscriptionResult>>("results");
  // Cleared first so that a reused reply does not keep earlier probabilities when the key is
  // missing or null. An empty object is different: it gives a present but empty map.
  reply.probs.reset();
  if (const json::Value* probs = in.find("probs"); probs != nullptr && !probs->is_null()) {
    reply.probs = decodeProbs(json::Node(*probs, json::PathLink(&in.link(), std::string_view("probs"))));
  }
  reply.footprintMB = in.required<double>("footprintMB");
}

}  // namespace quindle::core
