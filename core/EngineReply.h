// The engine helper's answer to one request. Travels as the JSON part of a frame with no audio (see
// Wire.h). "footprintMB" is always present: the helper's physical memory footprint in MiB after the
// request was handled, -1 when it could not be measured.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/Core/Results/TranscriptionResult.h"
#include "platform/foundation/json/JsonFwd.h"

namespace quindle::core {

struct EngineReply {
  bool ok = false;
  std::optional<std::string> error;  // set only when ok is false (and may be absent then too)
  std::optional<std::vector<engine::TranscriptionResult>> results;  // of "run"
  std::optional<std::map<std::string, float>> probs;                // of "lang": language code -> value
  double footprintMB = 0;

  [[nodiscard]] static EngineReply failure(std::string text) {
    EngineReply reply;
    reply.error = std::move(text);
    return reply;
  }
};

// Fails with platform::json::EncodingError on a NaN or infinite number anywhere in the reply.
[[nodiscard]] platform::json::Value toJson(const EngineReply& reply);
void fromJson(const platform::json::Node& node, EngineReply& reply);

}  // namespace quindle::core
