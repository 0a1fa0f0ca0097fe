#include "models/ModelRegistry.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "models/AppLogger.h"
#include "platform/foundation/http/Url.h"
#include "platform/foundation/sync/Mutex.h"

namespace quindle::models {
namespace {

// A mutex keeps concurrent readers and writers of the settings from racing on the strings and maps.
struct State {
  platform::sync::Mutex mutex;
  std::optional<std::string> customBaseURL GUARDED_BY(mutex);
  std::map<std::string, std::string> repoOverrides GUARDED_BY(mutex);
  std::map<std::string, std::string> revisionOverrides GUARDED_BY(mutex);
};

State& state() {
  static State s;
  return s;
}

const AppLogger& logger() {
  static const AppLogger l("ModelRegistry");
  return l;
}

std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::vector<std::string> keysLongestFirst(const std::map<std::string, std::string>& map) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : map) keys.push_back(k);
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  return keys;
}

std::string checked(std::string text) {
  if (!platform::http::parseUrl(text)) throw ModelRegistry::Error(text);
  return text;
}

}  // namespace

std::string ModelRegistry::baseURL() {
  {
    platform::sync::MutexLock lock(state().mutex);
    if (state().customBaseURL) return *state().customBaseURL;
  }
  if (auto v = environment("REGISTRY_URL")) return *v;
  if (auto v = environment("MODEL_REGISTRY_URL")) return *v;
  return kPublicHubBaseURL;
}

void ModelRegistry::setBaseURL(std::optional<std::string> value) {
  platform::sync::MutexLock lock(state().mutex);
  state().customBaseURL = std::move(value);
}

std::map<std::string, std::string> ModelRegistry::repoOverrides() {
  platform::sync::MutexLock lock(state().mutex);
  return state().repoOverrides;
}
void ModelRegistry::setRepoOverrides(std::map<std::string, std::string> overrides) {
  platform::sync::MutexLock lock(state().mutex);
  state().repoOverrides = std::move(overrides);
}
std::map<std::string, std::string> ModelRegistry::revisionOverrides() {
  platform::sync::MutexLock lock(state().mutex);
  return state().revisionOverrides;
}
void ModelRegistry::setRevisionOverrides(std::map<std::string, std::string> overrides) {
  platform::sync::MutexLock lock(state().mutex);
  state().revisionOverrides = std::move(overrides);
}

std::string ModelRegistry::mapRepoPath(const std::string& repo) {
  const auto overrides = repoOverrides();
  for (const auto& key : keysLongestFirst(overrides)) {
    if (repo == key) return overrides.at(key);
    if (repo.size() > key.size() && repo.compare(0, key.size(), key) == 0 && repo[key.size()] == '/') {
      return overrides.at(key) + repo.substr(key.size());
    }
  }
  return repo;
}

std::string ModelRegistry::mapRevision(const std::string& repo, const std::string& defaultRevision) {
  const auto overrides = revisionOverrides();
  for (const auto& key : keysLongestFirst(overrides)) {
    if (repo == key || (repo.size() > key.size() && repo.compare(0, key.size(), key) == 0 && repo[key.size()] == '/')) {
      return overrides.at(key);
    }
  }
  return defaultRevision;
}

std::string ModelRegistry::apiModels(const std::string& repo, const std::string& path) {
  return checked(baseURL() + "/api/models/" + mapRepoPath(repo) + "/" + path);
}

std::string ModelRegistry::apiDatasets(const std::string& repo, const std::string& path) {
  return checked(baseURL() + "/api/datasets/" + repo + "/" + path);
}

std::string ModelRegistry::resolveModel(const std::string& repo, const std::string& path, const std::string& revision) {
  return checked(baseURL() + "/" + mapRepoPath(repo) + "/resolve/" + revision + "/" + path);
}

std::string ModelRegistry::resolveDataset(const std::string& repo, const std::string& path) {
  return checked(baseURL() + "/datasets/" + repo + "/resolve/main/" + path);
}

std::string ModelRegistry::resolveDatasetBase(const std::string& repo) {
  return baseURL() + "/datasets/" + repo + "/resolve/main";
}

std::optional<ModelRegistry::ProxySettings> ModelRegistry::configureProxySettings() {
  ProxySettings settings;
  if (auto v = environment("https_proxy")) settings.https = parseProxyURL(*v, "HTTPS");
  if (auto v = environment("http_proxy")) settings.http = parseProxyURL(*v, "HTTP");
  if (!settings.https && !settings.http) return std::nullopt;
  return settings;
}

std::optional<platform::http::ProxyEndpoint> ModelRegistry::parseProxyURL(const std::string& text,
                                                                          const std::string& type) {
  auto url = platform::http::parseUrl(text);
  if (!url || url->host.empty() || !url->port) {
    logger().warning("Invalid " + type + " proxy URL: " + text);
    return std::nullopt;
  }
  if (type != "HTTPS" && type != "HTTP") return std::nullopt;
  logger().info("Configured " + type + " proxy: " + url->host + ":" + std::to_string(*url->port));
  return platform::http::ProxyEndpoint{url->host, *url->port};
}

}  // namespace quindle::models
