/*
 * Picks Whisper models for the running device and brings a chosen one onto disk. The device name
 * selects a row of a support table, which comes from the repository's config.json or, when that
 * fails, from the built-in table. Names from that row pass through formatModelFiles, which reduces
 * them to sorted folder names. A download either imports a checkpoint or finds the single
 * repository folder that matches the variant, and both ways end in a folder below the client's
 * local repository folder.
 */
#include "engine/Core/Hub/ModelCatalogue.h"

#include <fnmatch.h>

#include <algorithm>
#include <array>
#include <set>

#include "engine/Core/Common/Constants.h"
#include "engine/Core/Common/Logging.h"
#include "engine/Core/Common/WhisperError.h"
#include "engine/Core/Hub/CheckpointDownload.h"
#include "engine/Core/Models/ModelUtilities.h"
#include "platform/foundation/files/AtomicFile.h"
#include "platform/foundation/json/Json.h"

namespace quindle::engine::ModelCatalogue {

namespace fs = std::filesystem;

namespace {

// The variant size names, smallest first; the order decides how folder names sort.
constexpr std::array<std::string_view, 11> kSizeNames = {
    "tiny", "tiny.en", "base", "base.en", "small", "small.en", "medium", "medium.en", "large", "large-v2", "large-v3"};

// The first size name contained in the text wins, so a longer name shares the rank of the shorter
// one it contains: "small.en" gets 4, as "small" does, and "large-v3" gets 8, as "large" does. A
// name without a size gets 11 and sorts last.
std::size_t sizeRank(const std::string& name) {
  for (std::size_t i = 0; i < kSizeNames.size(); ++i) {
    if (name.find(kSizeNames[i]) != std::string::npos) return i;
  }
  return kSizeNames.size();
}

// Text without a slash comes back whole, because substr accepts npos as a length; plain model
// names and file paths can therefore both be passed in.
std::string firstComponent(const std::string& path) { return path.substr(0, path.find('/')); }

std::string inQuotes(const std::string& text) { return "\"" + text + "\""; }

// The distinct top folders of the files matching `pattern`.
std::set<std::string> candidateFolders(const ModelHubClient& client, const std::string& repo,
                                       const std::string& pattern) {
  std::set<std::string> folders;
  for (const auto& file : client.listFiles(repo, {pattern})) folders.insert(firstComponent(file.path));
  return folders;
}

}  // namespace

std::string deviceName() { return ProcessInfo::hwModel(); }

ModelSupport recommendedModels() {
  Logging::debug("Running on", deviceName());
  return Constants::fallbackModelSupportConfig().modelSupport(deviceName());
}

ModelSupport recommendedRemoteModels(const std::string& repo) {
  return fetchModelSupportConfig(repo).modelSupport(deviceName());
}

ModelSupportConfig fetchModelSupportConfig(const std::string& repo) {
  return fetchModelSupportConfig(repo, ModelHubClient(std::nullopt, false));
}

ModelSupportConfig fetchModelSupportConfig(const std::string& repo, const ModelHubClient& client) {
  // Listing, transfer, reading and decoding share one try block, so a std::exception from any of
  // these steps leads to the same fallback table.
  try {
    const fs::path folder = client.snapshot(repo, {"config*"}, {});
    // Decoding also merges the built-in rows into the fetched ones, so callers don't have to merge
    // again.
    return platform::json::decode<ModelSupportConfig>(platform::files::readFile(folder / "config.json"));
  } catch (const std::exception& e) {
    Logging::error(e.what());
    return Constants::fallbackModelSupportConfig();
  }
}

std::vector<std::string> fetchAvailableModels(const std::string& repo, const std::vector<std::string>& patterns) {
  const ModelSupport support = fetchModelSupportConfig(repo).modelSupport(deviceName());
  // The set keeps a name once even if several patterns match it.
  std::set<std::string> found;
  for (const auto& pattern : patterns) {
    for (const auto& name : support.supported) {
      if (::fnmatch(pattern.c_str(), name.c_str(), 0) == 0) found.insert(name);
    }
  }
  return formatModelFiles({found.begin(), found.end()});
}

std::vector<std::string> formatModelFiles(const std::vector<std::string>& names) {
  std::vector<std::string> filters;
  for (const auto size : kSizeNames) {
    const std::string name(size);
    // The slash pins a size to the end of the folder name: "small/" is found in
    // "openai_whisper-small/" but not in "openai_whisper-small_x/". Large names go without it, so
    // suffixed large folders stay in.
    filters.push_back(name.find("large") != std::string::npos ? name : name + "/");
  }
  std::vector<std::string> folders;
  for (const auto& input : names) {
    const std::string folder = firstComponent(input) + "/";
    const bool wanted = std::any_of(filters.begin(), filters.end(),
                                    [&](const std::string& f) { return folder.find(f) != std::string::npos; });
    if (wanted && std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
  }
  // The helper slash must go before sorting. As '.' and '-' order before '/', "tiny.en/" would
  // otherwise come ahead of "tiny/".
  for (auto& folder : folders) folder.pop_back();
  std::stable_sort(folders.begin(), folders.end(), [](const std::string& a, const std::string& b) {
    const auto ra = sizeRank(a);
    const auto rb = sizeRank(b);
    // Equal ranks fall back to text order, which puts "large" before "large-v2" and "large-v3".
    return ra == rb ? a < b : ra < rb;
  });
  return folders;
}

fs::path download(const std::string& variant, const std::optional<fs::path>& downloadBase, bool useBackgroundSession,
                  const std::string& repo, const DownloadProgressCallback& progressCallback, bool again) {
  return download(ModelHubClient(downloadBase, useBackgroundSession), variant, repo, progressCallback, again);
}

fs::path download(const ModelHubClient& client, const std::string& variant, const std::string& repo,
                  const DownloadProgressCallback& progressCallback, bool again) {
  // Holds the caller's callback by reference, which is enough because the transfers finish before
  // this function returns. An empty callback still leaves the log lines.
  const DownloadProgressCallback report = [&progressCallback](const DownloadProgressReport& progress) {
    Logging::debug(progress.description());
    if (progressCallback) progressCallback(progress);
  };
  try {
    if (const auto checkpoint = CheckpointDownload::checkpointRepo(variant)) {
      // Uses the variant itself as the folder name, with no search of the repository listing.
      const fs::path folder = client.localRepoFolder(repo) / variant;
      Logging::debug("Downloading model " + variant + "...");
      CheckpointDownload::download(client, *checkpoint, folder, report, again);
      return folder;
    }

    const std::string firstPattern = "*" + variant + "/*";
    Logging::debug("Searching for models matching " + inQuotes(firstPattern) + " in " + repo);
    // The leading star accepts any prefix, so one variant can hit several folders: "large-v3"
    // matches both "openai_whisper-large-v3/" and "distil-large-v3/".
    std::set<std::string> folders = candidateFolders(client, repo, firstPattern);
    std::string pattern = firstPattern;
    // Zero matches take this path as well as several. The narrower pattern then asks for "openai"
    // ahead of the variant, which in the example above leaves one folder. If it doesn't, the error
    // quotes the first pattern, not the narrowed one.
    if (folders.size() != 1) {
      const std::string ambiguity = "Multiple models found matching " + inQuotes(firstPattern);
      Logging::debug(ambiguity);
      pattern = "*openai*" + variant + "/*";
      Logging::debug("Searching for models matching " + inQuotes(pattern) + " in " + repo);
      folders = candidateFolders(client, repo, pattern);
      if (folders.size() != 1) throw WhisperError::modelsUnavailable(ambiguity);
    }
    const std::string modelFolder = *folders.begin();
    Logging::debug("Downloading model " + modelFolder + "...");
    // Fetches with the pattern that gave the single folder, so the files requested are those the
    // choice was based on. The snapshot returns the repository folder, hence the appended name.
    return client.snapshot(repo, {pattern}, report) / modelFolder;
  } catch (const WhisperError& e) {
    Logging::debug(e.message());
    // A bare throw passes on the original exception with its own type; the handlers just add a log
    // line.
    throw;
  } catch (const std::exception& e) {
    Logging::debug(e.what());
    throw;
  }
}

}  // namespace quindle::engine::ModelCatalogue
