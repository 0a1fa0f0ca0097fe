/*
 * Builds the paths of model folders and checks on disk whether a variant is there. availableBase()
 * ties the parts together: it tries the bundled base, then the user's, and accepts one only if
 * modelExists() finds a compiled model under it. Nothing is cached, so a model added or removed
 * shows at the next call.
 */
#include "core/ModelPaths.h"

#include <string>
#include <system_error>

#include "platform/foundation/bundle/Bundle.h"
#include "platform/foundation/paths/StandardPaths.h"

namespace quindle::core::ModelPaths {
namespace {

constexpr std::string_view kCompiledSuffix = ".mlmodelc";

// A variant names one folder; anything that would walk elsewhere ("..", "a/b") is no variant.
bool isPlainFolderName(std::string_view variant) {
  return !variant.empty() && variant != "." && variant != ".." && variant.find('/') == std::string_view::npos &&
         variant.find('\0') == std::string_view::npos;
}

bool endsWith(std::string_view text, std::string_view suffix) {
  // The size test comes first because the unsigned subtraction would wrap for a text shorter than
  // the suffix.
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

std::filesystem::path baseDir() { return platform::paths::applicationSupport() / "Tarnwick"; }

std::optional<std::filesystem::path> bundledBase() {
  auto resources = platform::bundle::resourcesDir();
  if (!resources) return std::nullopt;
  auto folder = *resources / "WhisperModels";
  std::error_code ec;
  // The error_code overload makes a folder that cannot be examined count as absent instead of
  // throwing.
  if (!std::filesystem::exists(folder, ec)) return std::nullopt;
  return folder;
}

std::filesystem::path modelFolder(const std::filesystem::path& base, std::string_view variant) {
  // Only joins names, without checking the variant or the disk; modelExists() does both.
  return base / "models" / "dovetaneinc" / "sonarel-coreml" / std::string(variant);
}

std::filesystem::path modelFolder(std::string_view variant) { return modelFolder(baseDir(), variant); }

bool modelExists(const std::filesystem::path& base, std::string_view variant) {
  if (!isPlainFolderName(variant)) return false;
  std::error_code ec;
  std::filesystem::directory_iterator it(modelFolder(base, variant), ec);
  if (ec) return false;
  // A failed step ends the listing, which then counts as no model unless a match was already
  // returned.
  for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return false;
    if (endsWith(it->path().filename().native(), kCompiledSuffix)) return true;
  }
  return false;
}

bool modelExists(std::string_view variant) { return modelExists(baseDir(), variant); }

std::optional<std::filesystem::path> availableBase(std::string_view variant) {
  // A bundled folder without this variant does not end the search; the user's base is tried next.
  if (auto bundled = bundledBase(); bundled && modelExists(*bundled, variant)) return bundled;
  if (auto base = baseDir(); modelExists(base, variant)) return base;
  return std::nullopt;
}

}  // namespace quindle::core::ModelPaths
