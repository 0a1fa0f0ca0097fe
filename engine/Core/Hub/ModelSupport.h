// Which Whisper models a device can run and which one it should use: rows of hardware-identifier
// prefixes with a default model and the supported models. A fetched table ("config.json" of the model
// repository) is always merged with the built-in one (`Constants::fallbackModelSupportConfig()`), which
// also serves alone when nothing can be fetched. Plain values; the built-in table is shared read-only.
#pragma once

#include "platform/foundation/json/JsonFwd.h"

#include <string>
#include <vector>

namespace quindle::engine {

struct ModelSupport {
  std::string defaultModel{};            // JSON "default"
  std::vector<std::string> supported{};  // JSON "supported", in table order
  // The known models this device cannot run; computed by ModelSupportConfig, never read or written.
  std::vector<std::string> disabled{};

  friend bool operator==(const ModelSupport&, const ModelSupport&) = default;
};

struct DeviceSupport {
  std::vector<std::string> identifiers{};  // hardware model identifier prefixes, such as "Mac14"
  ModelSupport models{};
};

class ModelSupportConfig {
 public:
  // Builds a table from rows; with `includeFallback` the rows are first merged with the built-in rows.
  ModelSupportConfig(std::string repoName, std::string repoVersion, std::vector<DeviceSupport> deviceSupports,
                     bool includeFallback = true);

  std::string repoName;
  std::string repoVersion;
  std::vector<DeviceSupport> deviceSupports;  // always the merged rows
  std::vector<std::string> knownModels;       // derived: every supported name once, in first-seen order
  DeviceSupport defaultSupport;               // derived: the row for unknown devices

  // The models of the first row with an identifier that `deviceName` begins with (case-sensitive);
  // otherwise logs "No device support found for <name>, using default" at info level and returns the
  // default row's models.
  [[nodiscard]] ModelSupport modelSupport(const std::string& deviceName) const;

  // Remote rows first, each merged with the first built-in row sharing an identifier exactly; then the
  // built-in rows that share no identifier with any remote row.
  [[nodiscard]] static std::vector<DeviceSupport> mergeDeviceSupport(const std::vector<DeviceSupport>& remote,
                                                                     const std::vector<DeviceSupport>& fallback);

 private:
  void computeDerived();
};

// JSON: {"name", "version", "device_support": [{"identifiers", "models": {"default", "supported"}}]}.
// Reading always merges with the built-in rows and recomputes `disabled`; a "disabled" member is ignored.
[[nodiscard]] platform::json::Value toJson(const ModelSupport& support);
void fromJson(const platform::json::Node& node, ModelSupport& support);
[[nodiscard]] platform::json::Value toJson(const DeviceSupport& support);
void fromJson(const platform::json::Node& node, DeviceSupport& support);
[[nodiscard]] platform::json::Value toJson(const ModelSupportConfig& config);

}  // namespace quindle::engine

namespace quindle::platform::json {

// ModelSupportConfig has no empty state, so it is decoded by a codec rather than fromJson.
template <>
struct Codec<engine::ModelSupportConfig> {
  static Value encode(const engine::ModelSupportConfig& config);
  static engine::ModelSupportConfig decode(const Node& node);
};

}  // namespace quindle::platform::json
