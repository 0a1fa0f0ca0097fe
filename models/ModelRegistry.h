#pragma once
// Where hub requests go: the base address (setter, then "REGISTRY_URL", then "MODEL_REGISTRY_URL",
// then the public hub), repository and revision overrides, the address builders and the proxy
// settings of the shared session. Process-wide; safe from any thread.
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/foundation/http/Session.h"

namespace quindle::models {

class ModelRegistry {
 public:
  // An address that does not parse as a URL; carries the text.
  class Error : public std::runtime_error {
   public:
    explicit Error(std::string text)
        : std::runtime_error("Invalid URL construction: " + text), text_(std::move(text)) {}
    [[nodiscard]] const std::string& text() const { return text_; }

   private:
    std::string text_;
  };

  struct ProxySettings {
    std::optional<platform::http::ProxyEndpoint> https;
    std::optional<platform::http::ProxyEndpoint> http;
    bool operator==(const ProxySettings&) const = default;
  };

  static constexpr const char* kPublicHubBaseURL = "https://huggingface.co";

  static std::string baseURL();
  static void setBaseURL(std::optional<std::string> value);  // nullopt forgets a stored value

  static std::map<std::string, std::string> repoOverrides();
  static void setRepoOverrides(std::map<std::string, std::string> overrides);
  static std::map<std::string, std::string> revisionOverrides();
  static void setRevisionOverrides(std::map<std::string, std::string> overrides);

  static std::string mapRepoPath(const std::string& repo);
  static std::string mapRevision(const std::string& repo, const std::string& defaultRevision);

  // Each gives the joined text, checked to be a URL; throws Error otherwise.
  static std::string apiModels(const std::string& repo, const std::string& path);
  static std::string apiDatasets(const std::string& repo, const std::string& path);
  static std::string resolveModel(const std::string& repo, const std::string& path, const std::string& revision);
  static std::string resolveDataset(const std::string& repo, const std::string& path);
  static std::string resolveDatasetBase(const std::string& repo);  // unchecked

  // Proxies from "https_proxy" and "http_proxy"; none when neither gives a usable proxy.
  static std::optional<ProxySettings> configureProxySettings();
  // Host and port of a proxy address; none (with a warning) without host or port. type is
  // "HTTPS" or "HTTP"; any other type gives none without a message.
  static std::optional<platform::http::ProxyEndpoint> parseProxyURL(const std::string& text, const std::string& type);
};

}  // namespace quindle::models
