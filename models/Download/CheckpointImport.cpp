/*
 * Turns a published checkpoint into a model folder the cache accepts. downloadAndImport fetches
 * the listed files into a hidden folder, has importCheckpointFolder convert them, and then deletes
 * that folder. A refusal by the hub is translated on the way into an error that tells the user
 * where to accept the conditions. If the import throws, the fetched folder stays where it is.
 */
#include "models/Download/CheckpointImport.h"

#include <set>

#include "models/AppLogger.h"
#include "models/Download/DownloadError.h"
#include "models/Download/DownloadLogger.h"
#include "models/Download/ModelCache.h"
#include "models/Download/PlatformError.h"
#include "models/Download/RepoDownload.h"
#include "models/ModelRegistry.h"
#include "platform/ml/diarizer/CommunityImporter.h"

namespace quindle::models::ModelHub {

namespace {

namespace fs = std::filesystem;

// The HTTP status inside a failed download, 0 when there is none.
int httpStatus(const DownloadError& e) {
  if (e.kind() != DownloadError::Case::downloadFailed || !e.underlying()) return 0;
  // An exception_ptr can be inspected only by rethrowing it; whatever is not a PlatformError of
  // the HTTP domain ends as 0.
  try {
    std::rethrow_exception(e.underlying());
  } catch (const PlatformError& p) {
    if (p.domain() == kHttpErrorDomain) return p.code();
  } catch (...) {
  }
  return 0;
}

// The suffix and leading dot keep the checkpoint apart from the model folder in the same
// directory: "x" becomes ".x.checkpoint".
std::string checkpointFolderName(const Repo& repo) { return "." + repo.folderName() + ".checkpoint"; }

}  // namespace

bool isImportedFromCheckpoint(const Repo& repo) { return repo == Repo::diarizer; }

const std::vector<std::string>& checkpointFiles(const Repo&) {
  static const std::vector<std::string> files{"config.yaml", "segmentation/pytorch_model.bin",
                                              "embedding/pytorch_model.bin", "plda/plda.npz",
                                              "plda/xvec_transform.npz"};
  return files;
}

std::string repositoryPage(const Repo& repo) {
  return std::string(ModelRegistry::kPublicHubBaseURL) + "/" + repo.remotePath();
}

void importCheckpointFolder(const Repo& repo, const fs::path& checkpointFolder, const fs::path& modelsDirectory) {
  fs::create_directories(modelsDirectory);
  const std::string revision = ModelRegistry::mapRevision(repo.remotePath(), repo.revision());
  // The marker file is handed to the importer along with the target folder, so the folder records
  // which revision its models came from.
  const auto imported = platform::ml::diarizer::importCommunityCheckpoint(
      checkpointFolder, modelsDirectory / repo.folderName(), {{ModelCache::kRevisionMarker, revision + "\n"}});
  downloadLogger().info("Imported " + repo.remotePath() + " into " + (modelsDirectory / repo.folderName()).string() +
                        " (embedding " + std::to_string(imported.embeddingDim) + ", PLDA " +
                        std::to_string(imported.ldaDim) + " dimensions)");
}

void downloadAndImport(const Repo& repo, const fs::path& modelsDirectory, const DownloadConfig& config,
                       const ProgressHandler& progressHandler, const FileDownloader::Control& control) {
  const auto& files = checkpointFiles(repo);
  RepoLocation location{repo.remotePath(), std::nullopt, checkpointFolderName(repo), repo.revision()};
  try {
    download(location, modelsDirectory, std::set<std::string>(files.begin(), files.end()), config, progressHandler,
             std::nullopt, control);
  } catch (const DownloadError& e) {
    const int status = httpStatus(e);
    if (status == 401 || status == 403) {
      const DownloadError gated = DownloadError::gatedRepository(repo.remotePath(), status, repositoryPage(repo));
      downloadLogger().error(gated.what());
      throw gated;
    }
    // Rethrows the caught error itself, so a 404 or a stall reaches the caller unchanged.
    throw;
  }
  importCheckpointFolder(repo, modelsDirectory / location.folderName, modelsDirectory);
  // The imported models hold their own copies of the weights; the checkpoint is not needed again.
  std::error_code ec;
  // The error_code overload keeps a failed deletion from turning a finished import into an error.
  fs::remove_all(modelsDirectory / location.folderName, ec);
}

}  // namespace quindle::models::ModelHub
