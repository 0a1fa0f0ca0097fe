/*
 * Converts helper requests to JSON and back under matching keys. The op travels as plain text and
 * is not checked here, so an unknown op decodes normally and is left to the handler.
 */
#include "core/EngineRequest.h"
#include "platform/foundation/json/Json.h"

namespace quindle::core {

namespace json = platform::json;

json::Value toJson(const EngineRequest& request) {
  json::Writer out;
  out.set("op", request.op);
  out.set("fallback", request.fallback);
  out.setOptional("options", request.options);
  return std::move(out).take();
}

void fromJson(const json::Node& node, EngineRequest& request) {
  const json::Reader in = node.object();
  request.op = in.required<std::string>("op");
  request.fallback = in.required<bool>("fallback");
  request.options = in.optional<engine::DecodingOptions>("options");
}

}  // namespace quindle::core
