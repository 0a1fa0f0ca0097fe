#include "engine/Core/Hub/ModelHubClient.h"

#include <fnmatch.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>

#include "models/Download/DownloadConfig.h"
#include "models/Download/HFClient.h"
#include "models/Download/HFTreeLister.h"
#include "platform/foundation/paths/StandardPaths.h"

namespace quindle::engine {

namespace fs = std::filesystem;

double DownloadProgressReport::fractionCompleted() const {
  if (totalUnitCount <= 0) return 0;
  return std::clamp(static_cast<double>(completedUnitCount) / static_cast<double>(totalUnitCount), 0.0, 1.0);
}

std::string DownloadProgressReport::description() const {
  return std::to_string(static_cast<int>(std::floor(fractionCompleted() * 100))) + "% completed";
}

namespace {

bool matches(const std::string& glob, const std::string& text) { return ::fnmatch(glob.c_str(), text.c_str(), 0) == 0; }

// A hub answer names paths we write to; one that climbs out of the destination or is absolute is refused
// rather than followed.
void requireInsideFolder(const std::string& path) {
  const fs::path p(path);
  bool ok = !path.empty() && p.is_relative() && !p.has_root_name();
  for (const auto& part : p) {
    if (part == ".." || part == "." || part.empty()) ok = false;
  }
  if (!ok) throw std::invalid_argument("The hub listed the file \"" + path + "\", which is not a plain relative path");
}

// The part of a glob that names a folder: what stands before its last "/", or the whole glob.
std::string folderPart(const std::string& glob) {
  const auto slash = glob.rfind('/');
  return slash == std::string::npos ? glob : glob.substr(0, slash);
}

// Folders are entered only when they or one of their parents match a glob's folder part, so a listing of
// one model folder does not walk every other folder of a large repository. (A leading "*" could in
// principle match across several levels; repositories keep their model folders at the top.)
bool entersFolder(const std::vector<std::string>& globs, const std::string& path) {
  for (const auto& glob : globs) {
    const std::string head = folderPart(glob);
    std::string::size_type end = 0;
    while (true) {
      end = path.find('/', end);
      const std::string prefix = end == std::string::npos ? path : path.substr(0, end);
      if (matches(head, prefix)) return true;
      if (end == std::string::npos) break;
      ++end;
    }
  }
  return false;
}

// What of a listed file lies at `destination` already: the whole file, or the part of an earlier transfer
// that the next one resumes (a part without its validator starts over, so it counts for nothing).
std::int64_t bytesThere(const fs::path& destination, std::int64_t size) {
  std::error_code ec;
  if (fs::exists(fs::symlink_status(destination, ec))) return size;
  const fs::path part = models::FileDownloader::partialFile(destination);
  if (!fs::exists(models::FileDownloader::validatorFile(part), ec)) return 0;
  const auto partSize = fs::file_size(part, ec);
  if (ec) return 0;
  return std::min(static_cast<std::int64_t>(partSize), size);
}

}  // namespace

ModelHubClient::ModelHubClient(std::optional<fs::path> downloadBase, bool useBackgroundSession)
    : downloadBase_(downloadBase ? *downloadBase : platform::paths::applicationSupport() / "huggingface"),
      useBackgroundSession_(useBackgroundSession) {}

fs::path ModelHubClient::localRepoFolder(const std::string& repo) const {
  const auto slash = repo.find('/');
  const bool twoParts = slash != std::string::npos && repo.find('/', slash + 1) == std::string::npos;
  if (!twoParts) throw std::invalid_argument("The repository \"" + repo + "\" is not of the form owner/name");
  const std::string owner = repo.substr(0, slash);
  const std::string name = repo.substr(slash + 1);
  for (const auto& part : {owner, name}) {
    if (part.empty() || part == "." || part == ".." || part.find('\\') != std::string::npos) {
      throw std::invalid_argument("The repository \"" + repo + "\" is not of the form owner/name");
    }
  }
  return downloadBase_ / "models" / owner / name;
}

std::vector<models::RemoteFile> ModelHubClient::listFiles(const std::string& repo,
                                                          const std::vector<std::string>& globs) const {
  (void)localRepoFolder(repo);  // rejects a malformed name before anything is sent
  const auto include = [&globs](const std::string& path, bool isDirectory) {
    if (isDirectory) return entersFolder(globs, path);
    return std::any_of(globs.begin(), globs.end(), [&](const std::string& g) { return matches(g, path); });
  };
  return models::HFTreeLister::listTree(repo, "main", "", include,
                                        models::HFTreeLister::fetch(models::HFClient::session(), control.stop));
}

void ModelHubClient::fetchFiles(const std::string& repo, const std::vector<models::RemoteFile>& files,
                                const fs::path& destination, const DownloadProgressCallback& progress) const {
  for (const auto& file : files) requireInsideFolder(file.path);
  std::int64_t total = 0;
  for (const auto& file : files) total += std::max<std::int64_t>(file.size, 0);
  // Without any listed size the files themselves are the units, so that the fraction still advances.
  const bool countFiles = total == 0;
  const std::int64_t units = countFiles ? static_cast<std::int64_t>(files.size()) : total;
  std::int64_t present = 0;
  std::error_code ec;
  for (const auto& file : files) {
    const fs::path there = destination / file.path;
    if (countFiles) {
      present += fs::exists(fs::symlink_status(there, ec)) ? 1 : 0;
    } else {
      present += bytesThere(there, std::max<std::int64_t>(file.size, 0));
    }
  }
  const auto report = [&](std::int64_t completed) {
    if (progress) progress(DownloadProgressReport{completed, units, present, countFiles});
  };
  report(0);
  // Transfers run in the caller's thread here; a background session would change nothing about them.
  const models::DownloadConfig config = models::DownloadConfig::defaults();
  std::int64_t done = 0;
  for (const auto& file : files) {
    const std::int64_t base = done;
    models::ByteCallback onBytes;
    if (progress && !countFiles) onBytes = [&, base](std::int64_t written, std::int64_t) { report(base + written); };
    (void)models::FileDownloader::ensure(file, repo, destination / file.path, "main", true, config, std::nullopt,
                                         onBytes, control);
    done += countFiles ? 1 : std::max<std::int64_t>(file.size, 0);
    report(done);
  }
}

fs::path ModelHubClient::snapshot(const std::string& repo, const std::vector<std::string>& globs,
                                  const DownloadProgressCallback& progress) const {
  const fs::path folder = localRepoFolder(repo);
  fetchFiles(repo, listFiles(repo, globs), folder, progress);
  return folder;
}

}  // namespace quindle::engine
