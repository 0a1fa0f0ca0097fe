/*
 * Builds the device support table and answers which models a device gets. The constructor merges
 * incoming rows with the built-in ones if asked, then derives the known models, the disabled lists
 * and the default row from the result. Lookups read those finished rows. JSON carries the source
 * fields alone, and decoding goes through the constructor, so derived data is computed afresh.
 */
#include "engine/Core/Hub/ModelSupport.h"

#include "engine/Core/Common/Constants.h"
#include "engine/Core/Common/Logging.h"
#include "platform/foundation/json/Json.h"

#include <algorithm>
#include <unordered_set>

namespace quindle::engine {

namespace json = platform::json;

namespace {

// The caller owns `seen` and passes the same set for successive lists, which removes duplicates
// across them while keeping first-seen order.
void appendUnique(std::vector<std::string>& out, std::unordered_set<std::string>& seen,
                  const std::vector<std::string>& names) {
  for (const auto& name : names) {
    if (seen.insert(name).second) out.push_back(name);
  }
}

}  // namespace

ModelSupportConfig::ModelSupportConfig(std::string repoName, std::string repoVersion,
                                       std::vector<DeviceSupport> deviceSupports, bool includeFallback)
    : repoName(std::move(repoName)), repoVersion(std::move(repoVersion)) {
  // The table returned by fallbackModelSupportConfig() must itself be built with includeFallback
  // false, since true would ask for that same table during its own construction. Derived fields
  // have to wait until the merged rows are in place.
  this->deviceSupports =
      includeFallback ? mergeDeviceSupport(deviceSupports, Constants::fallbackModelSupportConfig().deviceSupports)
                      : std::move(deviceSupports);
  computeDerived();
}

// Needs two passes, because a row's disabled list depends on the names of all rows. With rows
// {tiny, base} and {tiny, small}, the known models are tiny, base, small; the first row disables
// small and the second base. Just the constructor calls this, so a later change to the public
// deviceSupports leaves the derived fields as they were.
void ModelSupportConfig::computeDerived() {
  knownModels.clear();
  std::unordered_set<std::string> seen;
  for (const auto& row : deviceSupports) appendUnique(knownModels, seen, row.models.supported);

  for (auto& row : deviceSupports) {
    const std::unordered_set<std::string> supported(row.models.supported.begin(), row.models.supported.end());
    row.models.disabled.clear();
    for (const auto& name : knownModels) {
      if (!supported.contains(name)) row.models.disabled.push_back(name);
    }
  }
  // An unknown device gets every known model as supported and none as disabled.
  defaultSupport = DeviceSupport{{}, ModelSupport{"openai_whisper-base", knownModels, {}}};
}

// Row order decides, not the longest prefix: an identifier "Mac1" in an earlier row would take
// "Mac14,2" from a later "Mac14" row. Merged tables put remote rows first, so these win over
// built-in ones.
ModelSupport ModelSupportConfig::modelSupport(const std::string& deviceName) const {
  for (const auto& row : deviceSupports) {
    for (const auto& identifier : row.identifiers) {
      if (deviceName.starts_with(identifier)) return row.models;
    }
  }
  Logging::info("No device support found for " + deviceName + ", using default");
  return defaultSupport.models;
}

std::vector<DeviceSupport> ModelSupportConfig::mergeDeviceSupport(const std::vector<DeviceSupport>& remote,
                                                                  const std::vector<DeviceSupport>& fallback) {
  std::unordered_set<std::string> remoteIdentifiers;
  for (const auto& row : remote) remoteIdentifiers.insert(row.identifiers.begin(), row.identifiers.end());

  std::vector<DeviceSupport> merged;
  for (const auto& row : remote) {
    // Identifiers are compared for equality here, while modelSupport compares prefixes; "Mac14"
    // and "Mac14,2" don't pair up.
    const auto match = std::find_if(fallback.begin(), fallback.end(), [&](const DeviceSupport& f) {
      return std::any_of(f.identifiers.begin(), f.identifiers.end(), [&](const std::string& id) {
        return std::find(row.identifiers.begin(), row.identifiers.end(), id) != row.identifiers.end();
      });
    });
    if (match == fallback.end()) {
      merged.push_back(row);
      continue;
    }
    std::vector<std::string> supported;
    std::unordered_set<std::string> seen;
    // Remote names go in first and keep their order: remote {base, small} with built-in {tiny,
    // base} gives base, small, tiny. Identifiers and default model stay those of the remote row,
    // and `disabled` is left empty for computeDerived to fill.
    appendUnique(supported, seen, row.models.supported);
    appendUnique(supported, seen, match->models.supported);
    merged.push_back(DeviceSupport{row.identifiers, ModelSupport{row.models.defaultModel, std::move(supported), {}}});
  }
  for (const auto& row : fallback) {
    const bool mentioned = std::any_of(row.identifiers.begin(), row.identifiers.end(),
                                       [&](const std::string& id) { return remoteIdentifiers.contains(id); });
    // One shared identifier is enough to leave out the whole built-in row.
    if (!mentioned) merged.push_back(row);
  }
  return merged;
}

json::Value toJson(const ModelSupport& support) {
  json::Writer out;
  out.set("default", support.defaultModel).set("supported", support.supported);
  return std::move(out).take();
}

void fromJson(const json::Node& node, ModelSupport& support) {
  const json::Reader in = node.object();
  support.defaultModel = in.required<std::string>("default");
  support.supported = in.required<std::vector<std::string>>("supported");
  // Clears what a reused object may still hold; the list is filled once the rows are part of a
  // table.
  support.disabled.clear();
}

json::Value toJson(const DeviceSupport& support) {
  json::Writer out;
  out.set("identifiers", support.identifiers).set("models", support.models);
  return std::move(out).take();
}

void fromJson(const json::Node& node, DeviceSupport& support) {
  const json::Reader in = node.object();
  support.identifiers = in.required<std::vector<std::string>>("identifiers");
  support.models = in.required<ModelSupport>("models");
}

json::Value toJson(const ModelSupportConfig& config) {
  json::Writer out;
  // Writes the rows as merged, not as they were passed to the constructor.
  out.set("name", config.repoName).set("version", config.repoVersion).set("device_support", config.deviceSupports);
  return std::move(out).take();
}

}  // namespace quindle::engine

namespace quindle::platform::json {

Value Codec<engine::ModelSupportConfig>::encode(const engine::ModelSupportConfig& config) {
  return engine::toJson(config);
}

engine::ModelSupportConfig Codec<engine::ModelSupportConfig>::decode(const Node& node) {
  const Reader in = node.object();
  auto name = in.required<std::string>("name");
  auto version = in.required<std::string>("version");
  auto rows = in.required<std::vector<engine::DeviceSupport>>("device_support");
  return engine::ModelSupportConfig(std::move(name), std::move(version), std::move(rows), /*includeFallback=*/true);
}

}  // namespace quindle::platform::json
