// The engine's door to the model hub: lists a repository's files by shell-style patterns and fetches a
// snapshot of the matching files under <downloadBase>/models/<owner>/<repository>/, each file resumed
// when an earlier transfer was cut. It rests on the hub client of the models package (its session,
// registry address, token rules and resumable, validated file downloads).
//
// Holds only its settings; every call runs on the calling thread, the progress callback is called on
// whatever thread the transfer reports from.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "models/Download/FileDownloader.h"
#include "models/Download/RemoteFile.h"

namespace quindle::engine {

// How far a transfer is, in bytes of the files it fetches.
struct DownloadProgressReport {
  std::int64_t completedUnitCount = 0;
  std::int64_t totalUnitCount = 0;  // 0 while unknown
  // Of the total, what was on disk before this transfer began (files kept, parts it resumes): more than 0
  // when the transfer resumes an earlier one.
  std::int64_t presentUnitCount = 0;
  // The units are whole files, not bytes: the hub listed no sizes.
  bool countsFiles = false;
  // Between 0 and 1; 0 while the total is unknown.
  [[nodiscard]] double fractionCompleted() const;
  // "<percent>% completed", as the log shows it.
  [[nodiscard]] std::string description() const;
};
using DownloadProgressCallback = std::function<void(const DownloadProgressReport&)>;

class ModelHubClient {
 public:
  // An absent download base is <application support>/huggingface. No access token is sent by the
  // engine itself; the hub client adds one only when the environment provides it.
  ModelHubClient(std::optional<std::filesystem::path> downloadBase, bool useBackgroundSession);

  [[nodiscard]] const std::filesystem::path& downloadBase() const { return downloadBase_; }
  [[nodiscard]] bool useBackgroundSession() const { return useBackgroundSession_; }

  // <downloadBase>/models/<owner>/<name>. Throws std::invalid_argument unless `repo` is "owner/name"
  // with two plain folder names.
  [[nodiscard]] std::filesystem::path localRepoFolder(const std::string& repo) const;

  // The files of the repository whose path matches one of the globs (fnmatch without flags, so "*" also
  // matches "/"), in listing order. Throws the hub's listing errors.
  [[nodiscard]] std::vector<models::RemoteFile> listFiles(const std::string& repo,
                                                          const std::vector<std::string>& globs) const;

  // Fetches the given files of `repo` into `destination` (each at its repository path); files already
  // there are kept. The first report, before any transfer, gives the total and what is already there. Throws the hub's
  // download errors, and std::invalid_argument for a listed path that would leave the destination.
  void fetchFiles(const std::string& repo, const std::vector<models::RemoteFile>& files,
                  const std::filesystem::path& destination, const DownloadProgressCallback& progress) const;

  // listFiles, then fetchFiles into localRepoFolder(repo); returns that folder.
  std::filesystem::path snapshot(const std::string& repo, const std::vector<std::string>& globs,
                                 const DownloadProgressCallback& progress) const;

  // Test hook: reaches every file transfer (its cancellation and the waits between attempts).
  models::FileDownloader::Control control{};

 private:
  std::filesystem::path downloadBase_;
  bool useBackgroundSession_;
};

}  // namespace quindle::engine
