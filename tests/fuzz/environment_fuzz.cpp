// Feeds arbitrary values, as the environment may hold them, to the readers of the variables the program
// reads: the language variables, the proxies, TARNWICK_HELPER_MAX_MB, QUINDLE_MAX_ISA and the registry's
// base address and overrides. The input is the values one after the other, each ended by a NUL, as
// environ holds them. Nothing may crash; the interface language is always one of the interface's
// languages; a proxy has a host and a port; an unknown ISA cap is an error naming the variable.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/HelperConnection.h"
#include "core/L10n.h"
#include "models/AppLogger.h"
#include "models/ModelRegistry.h"
#include "platform/ml/kernels/IsaCap.h"

namespace {

// The variables, in the order the input's values are given to them.
constexpr const char* kVariables[] = {"LANGUAGE",    "LC_ALL",     "LC_MESSAGES",  "LANG",
                                      "https_proxy", "http_proxy", "REGISTRY_URL", "MODEL_REGISTRY_URL"};

bool isInterfaceLanguage(const std::string& code) {
  for (const auto& language : quindle::core::L10n::languages()) {
    if (language.code == code) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using quindle::models::ModelRegistry;
  // The registry logs every proxy it reads; written out, the lines would take most of each run.
  static const bool quiet = [] {
    quindle::models::AppLogger::setMirrorsToConsole(false);
    (void)quindle::models::AppLogger::setSystemLogSink([](const quindle::models::AppLogger::Entry&) {});
    return true;
  }();
  (void)quiet;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> values;
  for (std::size_t start = 0; start < text.size();) {
    const auto end = text.find('\0', start);
    values.emplace_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    start = end == std::string_view::npos ? text.size() : end + 1;
  }
  for (std::size_t i = 0; i < std::size(kVariables); ++i) {
    if (i < values.size()) {
      ::setenv(kVariables[i], values[i].c_str(), 1);
    } else {
      ::unsetenv(kVariables[i]);
    }
  }

  const auto preferences = quindle::core::L10n::systemLanguages();
  const std::optional<std::string> override = values.size() > 8 ? std::optional<std::string>(values[8]) : std::nullopt;
  if (!isInterfaceLanguage(quindle::core::L10n::preferredLanguage(override, preferences))) std::abort();
  for (const auto& tag : preferences) {
    if (const auto match = quindle::core::L10n::interfaceLanguageFor(tag); match && !isInterfaceLanguage(*match))
      std::abort();
  }

  if (const auto proxies = ModelRegistry::configureProxySettings()) {
    for (const auto& proxy : {proxies->https, proxies->http}) {
      if (proxy && proxy->host.empty()) std::abort();
    }
  }

  for (const auto& value : values) {
    const double limit = quindle::core::HelperConnection::parseRestartLimit(value.c_str());
    if (std::isnan(limit)) std::abort();
    const auto cap = quindle::platform::ml::kernels::parseIsaCap(value.c_str());
    if (!cap.error.empty() && cap.error.find("QUINDLE_MAX_ISA") == std::string::npos) std::abort();
  }

  // The registry: the base address from the environment, and overrides mapping the repositories named.
  ModelRegistry::setBaseURL(std::nullopt);
  std::map<std::string, std::string> repos, revisions;
  for (std::size_t i = 9; i + 1 < values.size(); i += 2) {
    repos[values[i]] = values[i + 1];
    revisions[values[i]] = values[i + 1];
  }
  ModelRegistry::setRepoOverrides(repos);
  ModelRegistry::setRevisionOverrides(revisions);
  for (const auto& repo : values) {
    const std::string mapped = ModelRegistry::mapRepoPath(repo);
    (void)ModelRegistry::mapRevision(repo, "main");
    try {
      (void)ModelRegistry::resolveModel(repo, "config.json", "main");
      (void)ModelRegistry::apiModels(repo, "tree/main");
    } catch (const ModelRegistry::Error&) {
    }
    (void)mapped;
  }
  ModelRegistry::setRepoOverrides({});
  ModelRegistry::setRevisionOverrides({});
  return 0;
}
