/*
 * Downloads one folder of a repository with several threads, fetches single addresses into memory
 * and removes caches. The folder download lists the files, prepares the destination, then lets the
 * calling thread and its helpers claim list indexes from a shared counter. The workers also share
 * a stop source, the first exception and the progress record, and are joined before the result is
 * decided. The three network operations test the offline switch before anything else.
 */
#include "models/Download/FurtherHubOperations.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "models/Download/DownloadError.h"
#include "models/Download/DownloadLogger.h"
#include "models/Download/HFClient.h"
#include "models/Download/HFTreeLister.h"
#include "models/Download/ModelCache.h"
#include "models/Download/PlatformError.h"
#include "models/ModelRegistry.h"

namespace quindle::models::ModelHub {

namespace fs = std::filesystem;
namespace http = platform::http;

void download(const Repo& repo, const std::string& subdirectory, const fs::path& destination,
              const DownloadConfig& config, const ProgressHandler& progressHandler, const SkipPredicate& shouldSkip,
              const std::optional<http::SessionConfiguration>& configuration, const FileDownloader::Control& control) {
  if (HFClient::offlineMode())
    throw DownloadError::networkDisabled("download(" + repo.folderName() + "/" + subdirectory + ")");
  // Only the listing uses this session; the file downloads get the configuration itself.
  std::optional<http::Session> own;
  if (configuration) own.emplace(*configuration);
  const http::Session& session = own ? *own : HFClient::session();
  if (progressHandler) progressHandler(DownloadProgress{0, DownloadPhase::listing()});
  const std::string revision = ModelRegistry::mapRevision(repo.remotePath(), repo.revision());
  const std::vector<RemoteFile> files = HFTreeLister::listTree(
      repo.remotePath(), revision, subdirectory,
      [&](const std::string& path, bool) { return !(shouldSkip && shouldSkip(path)); },
      HFTreeLister::fetch(session, control.stop));
  // Runs after the listing, so a listing that throws leaves the destination unprepared.
  ModelCache::prepareForDownload(destination / subdirectory, revision);

  const int n = static_cast<int>(files.size());
  downloadLogger().info("Found " + std::to_string(n) + " files in " + subdirectory);
  std::int64_t totalBytes = 0;
  for (const auto& f : files) totalBytes += f.size > 0 ? f.size : 0;
  if (progressHandler) progressHandler(DownloadProgress{n == 0 ? 1.0 : 0.0, DownloadPhase::downloading(0, n)});
  ConcurrentProgress progress(ProgressReporter{progressHandler, 1.0}, totalBytes, n);

  // A setting of 0 with 5 files gives 1 worker, 8 with 3 files gives 3, and an empty list gives 0.
  const int width = n == 0 ? 0 : std::min(std::max(config.maxConcurrentFiles, 1), n);
  // One stop for every file: the caller's, or the first failure's.
  std::stop_source stop;
  // Declared after stop, so it is destroyed first and its callback cannot reach a dead source. A
  // token already stopped runs the callback at once.
  std::optional<std::stop_callback<std::function<void()>>> forward;
  if (control.stop.stop_possible())
    forward.emplace(control.stop, std::function<void()>([&stop] { stop.request_stop(); }));
  std::atomic<int> next{0};
  std::mutex failureMutex;
  std::exception_ptr failure;
  auto worker = [&] {
    // Each next++ hands an index to one worker only, and a stop is noticed here before another
    // file starts.
    for (int i = next++; i < n && !stop.stop_requested(); i = next++) {
      const RemoteFile& file = files[static_cast<std::size_t>(i)];
      try {
        const FileDownloader::Control fileControl{stop.get_token(), control.sleeper};
        const ByteCallback onBytes = file.size > 0 && progressHandler ? progress.liveBytesCallback(i) : ByteCallback{};
        const auto outcome = FileDownloader::ensure(file, repo.remotePath(), destination / file.path, revision, false,
                                                    config, configuration, onBytes, fileControl);
        const int completed = progress.fileCompleted(i, file.size > 0 ? file.size : 0);
        if (outcome != FileDownloader::Outcome::alreadyPresent && (completed % 5 == 0 || completed == n))
          downloadLogger().info("Downloaded " + std::to_string(completed) + "/" + std::to_string(n) + " " +
                                subdirectory + " files");
      } catch (...) {
        // An exception leaving a thread would end the process. The failure is stored before the
        // stop is requested, so cancellations the stop causes in other workers cannot replace it.
        std::lock_guard lock(failureMutex);
        if (!failure) failure = std::current_exception();
        stop.request_stop();
      }
    }
  };
  std::vector<std::thread> threads;
  // Starts at 1 because the calling thread works too: width 4 adds 3 threads.
  for (int t = 1; t < width; ++t) threads.emplace_back(worker);
  if (width > 0) worker();
  // The workers use these locals by reference and failure is read below without the lock, so they
  // must have ended first.
  for (auto& t : threads) t.join();
  if (failure) std::rethrow_exception(failure);
  // A stop seen between files ends the loops without an exception, so it becomes one here.
  if (control.stop.stop_requested()) throw CancellationError();
  downloadLogger().info("Downloaded " + subdirectory + " from " + repo.folderName());
}

std::string fetchFile(const std::string& url, const std::string& description, int maxAttempts, double minBackoff,
                      const FileDownloader::Control& control) {
  if (HFClient::offlineMode()) throw DownloadError::networkDisabled("fetchFile(" + description + ")");
  return FileDownloader::fetchData(url, description, maxAttempts, minBackoff, std::nullopt, control);
}

http::DataResponse fetchWithAuth(const std::string& url, std::stop_token stop) {
  if (HFClient::offlineMode()) throw DownloadError::networkDisabled("fetchWithAuth(" + url + ")");
  http::Request request;
  request.url = url;
  request.timeout = 1800;
  HFClient::authorize(request);
  return HFClient::session().fetch(request, stop);
}

void clearCache(const Repo& repo, const fs::path& directory) noexcept {
  std::error_code ec;
  fs::remove_all(directory / repo.folderName(), ec);
}

void clearAllCaches() noexcept {
  std::error_code ec;
  try {
    fs::remove_all(MLModelConfigurationUtils::defaultModelsDirectory(), ec);
    // With an empty home the path would be relative and name a folder under the current directory.
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0')
      fs::remove_all(fs::path(home) / ".cache" / "kelvarra", ec);
    downloadLogger().info("All model caches cleared");
  } catch (...) {
    // Removal failures are ignored, as promised.
  }
}

}  // namespace quindle::models::ModelHub
