/*
 * Decides from the file system alone whether a repository folder can be kept, and changes it when
 * it cannot. prepareForDownload and the completeness checks rest on two kinds of evidence: the
 * marker file that names a revision, and the presence of the expected names. For compiled models,
 * validateCompiledModelLayout supplies the verdict that incompleteFiles turns into a list. No
 * state is held between calls, so each answer reflects the disk at that moment.
 */
#include "models/Download/ModelCache.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <system_error>

#include "models/AppLogger.h"
#include "models/Download/DownloadError.h"
#include "models/Download/DownloadLogger.h"
#include "models/Download/PlatformError.h"
#include "platform/foundation/files/AtomicFile.h"
#include "platform/foundation/text/Utf8.h"

namespace quindle::models {
namespace {

namespace fs = std::filesystem;

// Whether anything (a dangling link included) is at the path.
bool itemExists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

// Follows links, unlike itemExists, so a link to a folder passes as a folder.
bool isFolder(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(fs::status(p, ec));
}

std::string trimBlanksAndLineBreaks(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return std::string(s);
}

// Every read failure becomes nullopt, so prepareForDownload treats an unreadable marker like an
// absent one.
std::optional<std::string> readMarker(const fs::path& file) {
  try {
    return platform::files::readFile(file);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void createDirectories(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) throw fs::filesystem_error("cannot create folder", folder, ec);
}

// Looks at the last suffix only: "weights.bin.partial" counts, "weights.partial.bin" does not.
bool hasPartialBelow(const fs::path& folder) {
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, ec);
  if (ec) return false;  // a folder that cannot be walked counts as complete
  for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return false;
    if (it->path().extension() == ".partial") return true;
  }
  return false;
}

std::vector<std::string> sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

namespace ModelCache {

// The trim undoes the line break that prepareForDownload writes: "abc\n" yields "abc". A marker of
// blanks only yields an empty string, not nullopt.
std::optional<std::string> markedRevision(std::string_view markerText) {
  if (!platform::utf8::isValid(markerText)) return std::nullopt;
  return trimBlanksAndLineBreaks(markerText);
}

// Tests presence only, so an empty folder with a model's name is not missing here, though
// incompleteFiles would report it.
std::vector<std::string> missingModels(const fs::path& folder, const std::set<std::string>& models) {
  std::vector<std::string> missing;
  for (const auto& name : models) {
    if (!itemExists(folder / name)) missing.push_back(name);
  }
  return sorted(std::move(missing));
}

bool allModelsExist(const fs::path& folder, const std::set<std::string>& models) {
  return missingModels(folder, models).empty();
}

void verifyModelsPresent(const fs::path& folder, const std::set<std::string>& models) {
  const auto missing = missingModels(folder, models);
  if (!missing.empty()) throw DownloadError::modelNotFound(missing.front());
}

std::vector<std::string> incompleteFiles(const fs::path& folder, const std::set<std::string>& requiredFiles) {
  std::vector<std::string> incomplete;
  for (const auto& name : requiredFiles) {
    const fs::path path = folder / name;
    if (name.ends_with(".mlmodelc")) {
      try {
        validateCompiledModelLayout(path, name);
      } catch (const PlatformError&) {
        // Skipping the scan below keeps a model that fails both checks from being listed twice.
        incomplete.push_back(name);
        continue;
      }
      if (hasPartialBelow(path)) incomplete.push_back(name);
    } else if (!itemExists(path)) {
      incomplete.push_back(name);
    }
  }
  return sorted(std::move(incomplete));
}

bool isCacheComplete(const fs::path& folder, const std::set<std::string>& requiredFiles) {
  return incompleteFiles(folder, requiredFiles).empty();
}

// The folder's contents survive in two cases: no readable marker with "main", or a marker naming
// the wanted revision. In every other case the files may belong to another revision, so they are
// removed before new ones can mix with them.
void prepareForDownload(const fs::path& folder, const std::string& revision) {
  const auto marker = readMarker(folder / kRevisionMarker);
  if (!marker && revision == "main") {
    createDirectories(folder);
    return;
  }
  // Text that is not UTF-8 gives nullopt, which equals no revision, so such a folder is wiped
  // below.
  if (marker && markedRevision(*marker) == revision) {
    createDirectories(folder);
    return;
  }
  std::error_code ec;
  if (itemExists(folder)) {
    fs::remove_all(folder, ec);
    if (ec) throw fs::filesystem_error("cannot remove stale cache folder", folder, ec);
  }
  createDirectories(folder);
  // The marker is written before any file is downloaded, so an interrupted download of a pinned
  // revision is recognised and kept next time. "main" gets none, which the first case above
  // accepts.
  if (revision != "main") platform::files::writeFileAtomically(folder / kRevisionMarker, revision + "\n");
}

// Walks down from the top until a component is missing, replacing non-folders on the way. For
// /a/b/c with b a plain file, b becomes a folder, then c is found missing and created.
void createDirectoryRobustly(const fs::path& folder) {
  if (isFolder(folder)) return;
  fs::path current = folder.is_absolute() ? fs::path("/") : fs::path();
  for (const auto& component : folder.relative_path()) {
    // A path ending in "/" yields an empty last component.
    if (component.empty()) continue;
    current /= component;
    std::error_code ec;
    const auto status = fs::status(current, ec);
    if (!fs::exists(status)) {
      // Below a missing component nothing can block the path, so the rest is created in one call.
      createDirectories(folder);
      return;
    }
    if (fs::is_directory(status)) continue;
    downloadLogger().warning("Removing file blocking directory creation: " + current.string());
    fs::remove(current, ec);
    if (ec) throw fs::filesystem_error("cannot remove file blocking a folder", current, ec);
    fs::create_directory(current, ec);
    if (ec) throw fs::filesystem_error("cannot create folder", current, ec);
  }
}

// Checks run from the outside in, so the error names the first thing wrong; its path is the model
// folder, or the data file when only that is absent. The content of the data file is not examined.
void validateCompiledModelLayout(const fs::path& modelFolder, const std::string& name) {
  std::error_code ec;
  const auto status = fs::status(modelFolder, ec);
  if (!fs::exists(status)) {
    throw PlatformError(kFileErrorDomain, kFileNoSuchFileError, "Model file not found: " + name, modelFolder.string());
  }
  if (!fs::is_directory(status)) {
    throw PlatformError(kFileErrorDomain, kFileReadCorruptFileError, "Model path is not a directory: " + name,
                        modelFolder.string());
  }
  const fs::path data = modelFolder / "coremldata.bin";
  if (itemExists(data)) return;
  downloadLogger().error("Missing coremldata.bin in " + name);
  throw PlatformError(kFileErrorDomain, kFileReadCorruptFileError, "Missing coremldata.bin in model: " + name,
                      data.string());
}

// The function is noexcept, so an exception escaping from the path or logging work would end the
// program; hence the catch-all around the whole body.
void purgeCorruptedCache(const fs::path& folder) noexcept {
  try {
    if (!itemExists(folder)) return;
    std::error_code ec;
    fs::remove_all(folder, ec);
    if (!ec) {
      downloadLogger().info("Successfully deleted corrupted cache at " + folder.string());
      return;
    }
    if (ec == std::errc::no_such_file_or_directory) return;
    downloadLogger().warning("Failed to delete cache: " + ec.message());
    downloadLogger().info("Will attempt to overwrite during re-download");
  } catch (...) {
    // Purging is best effort; the next download overwrites what remains.
  }
}

std::vector<std::string> undersizedFiles(const std::vector<RemoteFile>& remote, const fs::path& folder,
                                         const std::optional<std::string>& subPath) {
  std::vector<std::string> out;
  for (const auto& file : remote) {
    if (file.size <= 0) continue;
    std::string name = file.path;
    // Matching includes the "/", so with sub-path "v2" the name "v2/a.bin" becomes "a.bin" while
    // "v2x/a.bin" stays whole.
    if (subPath && name.starts_with(*subPath + "/")) name.erase(0, subPath->size() + 1);
    std::error_code ec;
    const auto size = fs::file_size(folder / name, ec);
    // A file whose size cannot be read, such as a missing one, counts as 0 bytes and is reported:
    // "a.bin (0/100 bytes)".
    const int64_t local = ec ? 0 : static_cast<int64_t>(size);
    if (local < file.size) {
      out.push_back(name + " (" + std::to_string(local) + "/" + std::to_string(file.size) + " bytes)");
    }
  }
  return sorted(std::move(out));
}

}  // namespace ModelCache

namespace MLModelConfigurationUtils {

fs::path defaultModelsDirectory(const std::optional<Repo>& repo) {
  fs::path root;
  // A relative XDG_DATA_HOME is ignored, as it would make the root depend on the working
  // directory.
  if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && *data == '/') {
    root = data;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    root = fs::path(home) / ".local" / "share";
  } else {
    // With neither variable usable, models go below the system's temporary folder.
    root = fs::temp_directory_path();
  }
  root = root / "Kelvarra" / "Models";
  if (repo) root /= repo->folderName();
  return root;
}

platform::ml::ModelConfiguration defaultConfiguration(platform::ml::ComputeUnits computeUnits) {
  platform::ml::ModelConfiguration configuration;
  configuration.computeUnits = computeUnits;
  return configuration;
}

}  // namespace MLModelConfigurationUtils

}  // namespace quindle::models
