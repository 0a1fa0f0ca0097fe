/*
 * Turns a list of model names into loaded models, fetching the repository first when the cache is
 * untrusted or lacks a name. loadModels wraps loadModelsOnce: it sorts a first failure into those
 * where the cache must survive and those where it is purged before one more attempt.
 * loadModelsOnce picks the folder and revision, downloads if needed, then validates and loads each
 * model in the order given. After a second failure the hub's listing is compared with the disk,
 * which affects the log only and not the error thrown.
 */
#include "models/Download/ModelLoading.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "models/AppLogger.h"
#include "models/Download/CheckpointImport.h"
#include "models/Download/DownloadError.h"
#include "models/Download/DownloadLogger.h"
#include "models/Download/HFClient.h"
#include "models/Download/HFTreeLister.h"
#include "models/Download/ModelCache.h"
#include "models/Download/PlatformError.h"
#include "models/Download/RepoDownload.h"
#include "models/Download/RetryPolicy.h"
#include "models/ModelRegistry.h"
#include "models/SystemInfo.h"
#include "platform/foundation/files/AtomicFile.h"
#include "platform/foundation/text/Utf8.h"

namespace quindle::models::ModelHub {

namespace {

namespace fs = std::filesystem;

std::string trimmed(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return std::string(s);
}

// Two names give ["a", "b"] and none give []; quotes inside a name are not escaped.
std::string arrayLiteral(const std::vector<std::string>& names) {
  std::string s = "[";
  for (std::size_t i = 0; i < names.size(); ++i) s += (i ? ", \"" : "\"") + names[i] + "\"";
  return s + "]";
}

// An empty std::function throws when called, so callers may pass no handler.
void report(const ProgressHandler& handler, double fraction, DownloadPhase phase) {
  if (handler) handler(DownloadProgress{fraction, std::move(phase)});
}

// A gated repository or an unusable token: downloading again cannot help until the user acts.
bool isGated(const std::exception_ptr& error) {
  // Rethrowing is the way to reach the type behind an exception_ptr; the handler here ends before
  // the caller's own bare throw, which therefore still passes on the original error.
  try {
    std::rethrow_exception(error);
  } catch (const DownloadError& e) {
    return e.kind() == DownloadError::Case::gatedRepository || e.kind() == DownloadError::Case::invalidToken;
  } catch (...) {
    return false;
  }
}

// Shared by the cache check and the size diagnosis, so both refer to the same mapped revision.
std::string effectiveRevision(const Repo& repo) {
  return ModelRegistry::mapRevision(repo.remotePath(), repo.revision());
}

}  // namespace

// Accepts the same folders that ModelCache::prepareForDownload keeps. If the two rules drift
// apart, a folder could be trusted here and wiped there, or downloaded again without need.
bool isCacheTrusted(const fs::path& repoFolder, const std::string& revision) {
  std::string marker;
  try {
    marker = platform::files::readFile(repoFolder / ModelCache::kRevisionMarker);
  } catch (const std::exception&) {
    return revision == "main";
  }
  if (!platform::utf8::isValid(marker)) return false;
  return trimmed(marker) == revision;
}

LoadedModels loadModelsOnce(const Repo& repo, const std::vector<std::string>& modelNames, const fs::path& directory,
                            platform::ml::ComputeUnits computeUnits, const std::optional<std::string>& variant,
                            const DownloadConfig& config, const ProgressHandler& progressHandler,
                            const FileDownloader::Control& control) {
  const AppLogger& logger = downloadLogger();
  SystemInfoReporter::shared().logIfNeeded(logger);
  std::error_code ec;
  if (!fs::is_directory(directory, ec)) {
    fs::create_directories(directory, ec);
    if (ec) throw fs::filesystem_error("cannot create the models folder", directory, ec);
  }
  const fs::path folder = directory / repo.folderName();
  const std::string revision = effectiveRevision(repo);
  const std::set<std::string> required = ModelNames::getRequiredModelNames(repo, variant);
  // With required {A, B} and requested {B, C}, additional is {C} and needed is {A, B, C}. The
  // whole union must be present, even names that are not loaded below.
  std::set<std::string> additional, needed = required;
  for (const auto& name : modelNames)
    if (!required.count(name)) additional.insert(name);
  needed.insert(additional.begin(), additional.end());

  const bool trusted = isCacheTrusted(folder, revision);
  // Presence is enough to skip the download; the layout of each requested model is checked just
  // before it is loaded.
  if (trusted && ModelCache::allModelsExist(folder, needed)) {
    logger.info("Found " + repo.folderName() + " locally, no download needed");
    // The download's half of the progress range is reported as done, so a cached load continues
    // from 0.5 as a fresh one does.
    report(progressHandler, 0.5, DownloadPhase::downloading(0, 0));
  } else {
    // std::set orders by bytes, which for UTF-8 is the order of code points.
    const std::vector<std::string> missing =
        trusted ? ModelCache::missingModels(folder, needed) : std::vector<std::string>(needed.begin(), needed.end());
    // Checked only once files are needed, so a complete, trusted cache still loads offline.
    if (HFClient::offlineMode()) {
      logger.error("Offline mode: required models missing at " + folder.string() + ": " + arrayLiteral(missing));
      throw DownloadError::modelMissing(repo.folderName(), missing);
    }
    logger.info("Models not found in cache at " + folder.string());
    if (isImportedFromCheckpoint(repo)) {
      downloadAndImport(repo, directory, config, progressHandler, control);
    } else {
      download(repo, directory, variant, additional, config, progressHandler, std::nullopt, control);
    }
  }

  const platform::ml::ModelConfiguration configuration = MLModelConfigurationUtils::defaultConfiguration(computeUnits);
  LoadedModels models;
  const std::size_t n = modelNames.size();
  // With four models the steps report 0.5, 0.625, 0.75 and 0.875. An empty list skips the loop, so
  // n is not used as a divisor when it is zero, and an empty map is returned.
  for (std::size_t i = 0; i < n; ++i) {
    const std::string& name = modelNames[i];
    const fs::path url = folder / name;
    // Runs after a download as well, so a broken layout surfaces as a PlatformError naming the
    // model before the loader sees the folder.
    ModelCache::validateCompiledModelLayout(url, name);
    report(progressHandler, 0.5 + 0.5 * static_cast<double>(i) / static_cast<double>(n),
           DownloadPhase::compiling(name));
    const auto start = std::chrono::steady_clock::now();
    // A name given twice is loaded twice, and the later result replaces the earlier one.
    models[name] = platform::ml::loadModel(url, configuration);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", ms);
    logger.info("Compiled model " + name + " in " + text + " ms :: " + SystemInfo::summary());
  }
  // Reached only when every model has loaded; the empty name belongs to no model.
  report(progressHandler, 1.0, DownloadPhase::compiling(""));
  return models;
}

LoadedModels loadModels(const Repo& repo, const std::vector<std::string>& modelNames, const fs::path& directory,
                        platform::ml::ComputeUnits computeUnits, const std::optional<std::string>& variant,
                        const DownloadConfig& config, const ProgressHandler& progressHandler,
                        const FileDownloader::Control& control) {
  const AppLogger& logger = downloadLogger();
  SystemInfoReporter::shared().logIfNeeded(logger);
  // Both attempts use the same arguments, including the same control.
  auto attempt = [&] {
    return loadModelsOnce(repo, modelNames, directory, computeUnits, variant, config, progressHandler, control);
  };
  try {
    return attempt();
  } catch (...) {
    const std::exception_ptr first = std::current_exception();
    const std::string description = describe(first);
    // Tested first because a purge offline would delete files that cannot be fetched again.
    if (HFClient::offlineMode()) {
      logger.warning("Offline mode: load failed and re-download blocked. " + description);
      throw;
    }
    // A cancelled load says nothing bad about the cache, so what has been downloaded stays for the
    // next call.
    if (RetryPolicy::isCancellation(first)) {
      logger.info("Load cancelled; preserving model cache. " + description);
      throw;
    }
    if (isGated(first)) {
      logger.warning("Load failed: the repository refuses its files; preserving model cache. " + description);
      throw;
    }
    // Files fetched before the network failed are kept, so a later call need not start from
    // nothing.
    if (RetryPolicy::isRetryable(first)) {
      logger.warning("Load failed with transient network error; preserving model cache for resume. " + description);
      throw;
    }
    logger.warning("First load failed: " + description);
    logger.info("Deleting cache and re-downloading\u2026");
  }
  // Once the folder is gone its models are missing, whatever the revision, so the second attempt
  // downloads instead of reusing the files that failed.
  ModelCache::purgeCorruptedCache(directory / repo.folderName());
  try {
    return attempt();
  } catch (...) {
    const std::exception_ptr second = std::current_exception();
    if (!RetryPolicy::isCancellation(second)) {
      // Requested names are added because they may lie outside the repository's required set.
      std::set<std::string> files = ModelNames::getRequiredModelNames(repo, variant);
      files.insert(modelNames.begin(), modelNames.end());
      logLoadFailureSizeDiagnosis(repo, directory, files);
    }
    // The caller sees the second error; the first remains only in the log.
    throw;
  }
}

void logLoadFailureSizeDiagnosis(const Repo& repo, const fs::path& directory,
                                 const std::set<std::string>& requiredFiles) noexcept {
  try {
    // The listing needs the network.
    if (HFClient::offlineMode()) return;
    const AppLogger& logger = downloadLogger();
    const fs::path folder = directory / repo.folderName();
    const std::string revision = effectiveRevision(repo);
    const std::optional<std::string> subPath = repo.subPath();
    std::vector<std::string> wanted;
    // Hub paths start at the repository root while local names do not: with sub-path "v2",
    // "A.mlmodelc" is looked up as "v2/A.mlmodelc".
    for (const auto& name : requiredFiles) wanted.push_back(subPath ? *subPath + "/" + name : name);
    // A search limited to position 0 tests the prefix without scanning the rest of the string.
    auto startsWith = [](const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; };
    const HFTreeLister::Include include = [&](const std::string& path, bool isDirectory) {
      for (const auto& w : wanted) {
        // Accepts the wanted entry and everything below it. The added "/" keeps "A.mlmodelc.bak"
        // from matching "A.mlmodelc".
        if (path == w || startsWith(path, w + "/")) return true;
        // Folders on the way to a wanted entry must be entered too: "v2" leads to "v2/A.mlmodelc".
        // A plain file cannot lead anywhere, so it is not accepted by this rule.
        if (isDirectory && startsWith(w, path + "/")) return true;
      }
      return false;
    };
    std::vector<RemoteFile> listed;
    try {
      listed = HFTreeLister::listTree(repo.remotePath(), revision, subPath.value_or(""), include,
                                      HFTreeLister::fetch(HFClient::session()));
    } catch (...) {
      // Caught here rather than by the outer handler, which would drop the reason without a log
      // line.
      logger.warning("Load-failure size diagnosis unavailable: " + describe(std::current_exception()));
      return;
    }
    // The sub-path is passed so that hub paths are shortened back to names in the local folder.
    const auto undersized = ModelCache::undersizedFiles(listed, folder, subPath);
    if (!undersized.empty()) {
      std::string joined;
      for (std::size_t i = 0; i < undersized.size(); ++i) joined += (i ? ", " : "") + undersized[i];
      logger.error("Load still failing and " + std::to_string(undersized.size()) + " " + repo.folderName() +
                   " file(s) are smaller than their published HuggingFace size \u2014 the cache is truncated; clear it "
                   "(ModelHub.clearCache) and re-download: " +
                   joined);
    } else {
      logger.error("Load still failing but all " + std::to_string(listed.size()) + " required " + repo.folderName() +
                   " files match their published HuggingFace sizes \u2014 the download is intact and re-downloading "
                   "cannot fix this. The model likely cannot run on this hardware/OS; try a different precision or "
                   "variant.");
    }
  } catch (...) {
    // A diagnosis never adds a failure of its own.
  }
}

}  // namespace quindle::models::ModelHub
