// A request to the engine helper: "run" (transcribe the audio), "lang" (language probabilities of the
// audio) or any other op, which only loads the engine ("load" by convention). Travels as the JSON part
// of a frame (see Wire.h); the audio travels beside it.
#pragma once

#include <optional>
#include <string>

#include "engine/Core/Decoding/DecodingOptions.h"
#include "platform/foundation/json/JsonFwd.h"

namespace quindle::core {

struct EngineRequest {
  std::string op;
  // true: the helper's fallback engine serves the request; false: its main engine.
  bool fallback = false;
  // Decoding parameters for "run"; ignored by every other op. Left out of the JSON when absent.
  std::optional<engine::DecodingOptions> options;

  // op "load" on the main engine, no options.
  [[nodiscard]] static EngineRequest load() { return {"load", false, std::nullopt}; }
};

[[nodiscard]] platform::json::Value toJson(const EngineRequest& request);
// Strict: "op" and "fallback" are required; "options" missing or null is absent; other keys ignored.
void fromJson(const platform::json::Node& node, EngineRequest& request);

}  // namespace quindle::core
