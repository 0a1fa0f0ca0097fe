/*
 * Brings a hub repository into a local folder, one file after the other. The names to fetch become
 * slash-ended patterns, the patterns become an include rule, and the rule filters the remote
 * listing; for a repository with a sub-path a second listing looks for plain files still missing.
 * Each listed file is then skipped if present, created empty, or transferred to a partial file and
 * renamed into place. Because a destination name appears only when its content is complete, a
 * later call can go by presence alone. A running byte count ties the files together for progress.
 */
#include "models/Download/RepoDownload.h"

#include <system_error>

#include "models/AppLogger.h"
#include "models/Download/DownloadError.h"
#include "models/Download/DownloadLogger.h"
#include "models/Download/HFClient.h"
#include "models/Download/ModelCache.h"
#include "models/ModelRegistry.h"

namespace quindle::models::ModelHub {
namespace {

namespace fs = std::filesystem;
namespace http = platform::http;

std::string lastComponent(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool bundleLike(const std::string& p) {
  return p.ends_with(".mlmodelc") || p.ends_with(".mlpackage") || p.find(".mlmodelc/") != std::string::npos ||
         p.find(".mlpackage/") != std::string::npos;
}

// Plain files that a repository with a sub-path keeps at its root are looked for by name.
std::vector<RemoteFile> fallbackListing(const RepoLocation& repo, const std::string& revision,
                                        const std::set<std::string>& names, const std::vector<RemoteFile>& listed,
                                        const HFTreeLister::Fetch& fetch) {
  std::set<std::string> listedNames;
  for (const auto& f : listed) listedNames.insert(lastComponent(f.path));
  std::set<std::string> missing;
  for (const auto& name : names) {
    // Bundles are folders, so a search for single files cannot find them.
    if (name.ends_with(".mlmodelc") || name.ends_with(".mlpackage")) continue;
    // Only the last path component counts: "v2/vocab.json" in the listing satisfies the name
    // "vocab.json", wherever it lies.
    if (!listedNames.contains(lastComponent(name))) missing.insert(name);
  }
  if (missing.empty()) return {};
  return HFTreeLister::listTree(
      repo.remotePath, revision, "",
      [&missing](const std::string& path, bool isDirectory) {
        // Refusing directories keeps this listing from entering folders.
        return !isDirectory && missing.contains(lastComponent(path));
      },
      fetch);
}

}  // namespace

RepoLocation RepoLocation::of(const Repo& repo) {
  return RepoLocation{repo.remotePath(), repo.subPath(), repo.folderName(), repo.revision()};
}

HFTreeLister::Include repoIncludeRule(const std::optional<std::string>& subPath,
                                      const std::vector<std::string>& patterns) {
  return [subPath, patterns](const std::string& p, bool isDirectory) {
    auto matches = [&] {
      for (const auto& pattern : patterns) {
        // Patterns end in "/", so "enc/" matches "enc/a.bin" but neither "encoder/a.bin" nor the
        // folder "enc" itself; leadsTo covers the folder.
        if (p.starts_with(pattern)) return true;
      }
      return false;
    };
    auto leadsTo = [&] {
      for (const auto& pattern : patterns) {
        // True for the folders on the way to a wanted name: pattern "a/b/" admits "a" and "a/b",
        // but not "a/c".
        if (pattern.starts_with(p + "/")) return true;
      }
      return false;
    };
    auto equalsPattern = [&](const std::string& text) {
      for (const auto& pattern : patterns) {
        if (pattern == text) return true;
      }
      return false;
    };
    // The added slash keeps a sub-path "v2" from claiming "v2-old/x".
    const bool underS = subPath && p.starts_with(*subPath + "/");
    if (isDirectory) {
      if (!subPath) return patterns.empty() || matches() || leadsTo();
      // Lying under the sub-path is not enough for a bundle when there are patterns. With sub-path
      // "v2" and pattern "v2/A.mlmodelc/", the folder "v2/A.mlmodelc" is entered and
      // "v2/B.mlmodelc" is not, which spares listing models nobody asked for.
      if (bundleLike(p) && !patterns.empty()) {
        const std::string withSlash = p + "/";
        for (const auto& pattern : patterns) {
          if (withSlash.starts_with(pattern)) return true;
        }
        return leadsTo();
      }
      return p == *subPath || underS || (!patterns.empty() && (matches() || leadsTo()));
    }
    if (!subPath) {
      // A wanted plain file has a pattern too: the name "vocab.bin" became "vocab.bin/", so the
      // path needs a slash before it can be equal. The .json and .txt files are kept whatever the
      // patterns say.
      return patterns.empty() || matches() || equalsPattern(p + "/") || p.ends_with(".json") || p.ends_with(".txt");
    }
    // Tested before the suffixes below, so a .json or .bin inside a bundle that was not asked for
    // is left out.
    if (bundleLike(p)) return underS && (patterns.empty() || matches());
    return underS &&
           (patterns.empty() || matches() || p.ends_with(".json") || p.ends_with(".model") || p.ends_with(".bin"));
  };
}

void download(const Repo& repo, const fs::path& modelsDirectory, const std::optional<std::string>& variant,
              const std::set<std::string>& additionalModelNames, const DownloadConfig& config,
              const ProgressHandler& progressHandler, const std::optional<http::SessionConfiguration>& configuration,
              const FileDownloader::Control& control) {
  // The result is a set, so a name that is both required and additional is fetched once.
  std::set<std::string> names = ModelNames::getRequiredModelNames(repo, variant);
  names.insert(additionalModelNames.begin(), additionalModelNames.end());
  download(RepoLocation::of(repo), modelsDirectory, names, config, progressHandler, configuration, control);
}

void download(const RepoLocation& repo, const fs::path& modelsDirectory, const std::set<std::string>& namesToFetch,
              const DownloadConfig& config, const ProgressHandler& progressHandler,
              const std::optional<http::SessionConfiguration>& configuration, const FileDownloader::Control& control) {
  // Checked first, so that offline mode ends the call before any request is made or the folder is
  // touched.
  if (HFClient::offlineMode()) throw DownloadError::networkDisabled("download(" + repo.folderName + ")");
  downloadLogger().info("Downloading " + repo.folderName + " from HuggingFace...");

  // Our sessions hold settings only, so a session of the call's own needs no closing.
  std::optional<http::Session> own;
  if (configuration) own.emplace(*configuration);
  // The reference points either into own or to the shared session; own is declared in this scope
  // so that it lives until the call ends.
  const http::Session& session = own ? *own : HFClient::session();

  const fs::path folder = modelsDirectory / repo.folderName;
  const std::string revision = ModelRegistry::mapRevision(repo.remotePath, repo.revision);
  std::vector<std::string> patterns;
  for (const auto& name : namesToFetch)
    patterns.push_back(repo.subPath ? *repo.subPath + "/" + name + "/" : name + "/");

  if (progressHandler) progressHandler(DownloadProgress{0, DownloadPhase::listing()});
  const HFTreeLister::Fetch fetch = HFTreeLister::fetch(session, control.stop);
  std::vector<RemoteFile> files = HFTreeLister::listTree(repo.remotePath, revision, repo.subPath.value_or(""),
                                                         repoIncludeRule(repo.subPath, patterns), fetch);
  if (repo.subPath) {
    // The first listing covers the sub-path only. What this adds are files whose names were not
    // found there.
    auto extra = fallbackListing(repo, revision, namesToFetch, files, fetch);
    files.insert(files.end(), extra.begin(), extra.end());
  }

  // Comes after the listings, so one that throws ends the call before the folder is prepared.
  ModelCache::prepareForDownload(folder, revision);
  downloadLogger().info("Found " + std::to_string(files.size()) + " files to download");
  int64_t totalBytes = 0;
  for (const auto& f : files) totalBytes += f.size > 0 ? f.size : 0;
  int64_t bytesDone = 0;
  const int n = static_cast<int>(files.size());
  // The download phase fills the range from 0 to 0.5. The report at the end of the loop repeats
  // this 0.5, so the two must change together.
  const ProgressReporter reporter{progressHandler, 0.5};

  for (int i = 0; i < n; ++i) {
    const RemoteFile& file = files[static_cast<size_t>(i)];
    const int64_t listed = file.size > 0 ? file.size : 0;
    std::string relative = file.path;
    // "v2/A.mlmodelc/x.bin" is stored as "A.mlmodelc/x.bin"; a file from the root listing has no
    // such prefix and keeps its path.
    if (repo.subPath && relative.starts_with(*repo.subPath + "/")) relative.erase(0, repo.subPath->size() + 1);
    const fs::path destination = folder / relative;
    const ByteCallback onBytes = reporter.liveBytesCallback(bytesDone, totalBytes, i, n);

    std::error_code ec;
    // The link itself is examined, not its target, so a symbolic link counts as present even when
    // its target is gone. Size is not compared.
    if (fs::exists(fs::symlink_status(destination, ec))) {
      // Skipped files are part of totalBytes, so they must count as done or the fraction would
      // never reach its end.
      bytesDone += listed;
      continue;
    }
    ModelCache::createDirectoryRobustly(destination.parent_path());
    // Only a listed size of exactly 0 avoids the request; an unknown size of -1 goes through the
    // transfer.
    if (file.size == 0) {
      FileDownloader::createEmptyFile(destination);
      continue;
    }
    const http::Request request = FileDownloader::resolveRequest(repo.remotePath, revision, file.path, config.timeout);
    const fs::path finished =
        FileDownloader::download(request, file.path, file.size, FileDownloader::partialFile(destination), onBytes, 4,
                                 1.0, config, configuration, control);
    // The error is ignored here; the rename that follows decides whether the file is in place.
    fs::remove(destination, ec);
    fs::rename(finished, destination);  // throws the file system's error; the finished partial file stays

    bytesDone += listed;
    if ((i + 1) % 10 == 0 || i == n - 1) {
      downloadLogger().info("Downloaded " + std::to_string(i + 1) + "/" + std::to_string(n) + " files");
    }
    if (progressHandler) {
      // Without any known size the files are counted instead: after the third of four, 3 / 4 * 0.5
      // gives 0.375.
      double fraction = totalBytes >= 1 ? static_cast<double>(bytesDone) / static_cast<double>(totalBytes)
                                        : static_cast<double>(i + 1) / n;
      if (fraction > 1) fraction = 1;
      progressHandler(DownloadProgress{0.5 * fraction, DownloadPhase::downloading(i + 1, n)});
    }
  }

  // A wanted name that the listings did not contain causes no error in the loop; it comes to light
  // here.
  ModelCache::verifyModelsPresent(folder, namesToFetch);
  downloadLogger().info("Downloaded all required models for " + repo.folderName);
}

const http::Session& session() { return HFClient::session(); }
bool offlineMode() { return HFClient::offlineMode(); }
void setOfflineMode(bool on) { HFClient::setOfflineMode(on); }

}  // namespace quindle::models::ModelHub
