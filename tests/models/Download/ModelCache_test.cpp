/*
 * Checks the on-disk side of the model cache: when a folder is kept or wiped for a revision, which
 * models count as missing, incomplete or too short, and how folders are created and purged. Each
 * test builds a small folder in a temporary directory, calls the cache functions on it, and
 * compares the resulting files, errors and log messages. A marker file inside the folder records
 * the revision, so wiping the folder removes the marker along with the models. A last test checks
 * where the models root lies for given environment variables.
 */
#include "models/Download/ModelCache.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "models/Download/DownloadError.h"
#include "models/Download/PlatformError.h"
#include "tests/support/hub/LogCapture.h"
#include "tests/support/hub/ScopedEnv.h"
#include "tests/support/hub/TempDir.h"

namespace quindle::models {
namespace {

namespace fs = std::filesystem;
using quindle::testing::readFile;
using quindle::testing::writeFile;
using ::testing::ElementsAre;
using Level = AppLogger::Level;

const std::string kPinned = "3b7e91c04d5a2f68e0c1b9a47d3e6f2058ac19d7";

class ModelCacheTest : public ::testing::Test {
 protected:
  fs::path folder() const { return dir_ / "speaker-diarization"; }
  fs::path marker() const { return folder() / ModelCache::kRevisionMarker; }
  // Returns what f wrote to stderr. Calls must not be nested, as gtest supports one capture at a
  // time, and an exception leaving f would keep the capture open.
  std::string quietStderr(const std::function<void()>& f) {
    ::testing::internal::CaptureStderr();
    f();
    return ::testing::internal::GetCapturedStderr();
  }
  testing::TempDir dir_;
  testing::LogCapture log_;
};

TEST_F(ModelCacheTest, PrepareForDownloadKeepsOrWipesByRevision) {
  // Content survives when the marker, stripped of surrounding whitespace, equals the wanted
  // revision, and the marker then keeps its exact bytes. For "main" the matching state is no
  // marker at all: a pinned marker there causes a wipe and none is written back. After a wipe for
  // a pinned revision the marker holds that revision and a line break.
  struct Case {
    const char* name;
    std::optional<std::string> marker;  // none: no marker file
    std::string revision;
    bool contentSurvives;
    std::optional<std::string> markerAfter;
  } cases[] = {
      {"pinned marker with a line break", kPinned + "\n", kPinned, true, kPinned + "\n"},
      {"marker with blanks around it", "  " + kPinned + " \r\n", kPinned, true, "  " + kPinned + " \r\n"},
      {"another revision", "0000000000000000000000000000000000000000\n", kPinned, false, kPinned + "\n"},
      {"no marker, main", std::nullopt, "main", true, std::nullopt},
      {"no marker, pinned", std::nullopt, kPinned, false, kPinned + "\n"},
      {"marker that is no text", std::string("\xff\xfe"), kPinned, false, kPinned + "\n"},
      {"main folder naming another revision", kPinned + "\n", "main", false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts each case from nothing, so a marker left by the previous one cannot decide the
    // result.
    fs::remove_all(folder());
    writeFile(folder() / "Embedding.mlmodelc" / "coremldata.bin", "data");
    if (c.marker) writeFile(marker(), *c.marker);
    ModelCache::prepareForDownload(folder(), c.revision);
    EXPECT_TRUE(fs::is_directory(folder()));
    EXPECT_EQ(fs::exists(folder() / "Embedding.mlmodelc" / "coremldata.bin"), c.contentSurvives);
    EXPECT_EQ(fs::exists(marker()), c.markerAfter.has_value());
    if (c.markerAfter) {
      EXPECT_EQ(readFile(marker()), *c.markerAfter);
    }
  }
  fs::remove_all(folder());
  ModelCache::prepareForDownload(folder() / "deeper", "main");
  EXPECT_TRUE(fs::is_directory(folder() / "deeper")) << "intermediate folders are created";
}

TEST_F(ModelCacheTest, IncompleteFilesLooksInsideCompiledModels) {
  // Each name is incomplete for its own reason: Embedding.mlmodelc has its coremldata.bin but a
  // partial file two levels down, Segmentation.mlmodelc is a plain file, FBank.mlmodelc is an
  // empty folder, and plda-parameters.json is absent.
  const std::set<std::string> required{"Embedding.mlmodelc", "Segmentation.mlmodelc", "plda-parameters.json",
                                       "FBank.mlmodelc"};
  writeFile(folder() / "Embedding.mlmodelc" / "coremldata.bin", "x");
  writeFile(folder() / "Embedding.mlmodelc" / "weights" / "inner" / "weight.bin.partial", "half");
  writeFile(folder() / "Embedding.mlmodelc" / "weights" / "weight.bin.partial.etag", "\"v\"");
  writeFile(folder() / "Segmentation.mlmodelc", "a plain file");
  fs::create_directories(folder() / "FBank.mlmodelc");  // no coremldata.bin
  quietStderr([&] {
    EXPECT_THAT(ModelCache::incompleteFiles(folder(), required),
                ElementsAre("Embedding.mlmodelc", "FBank.mlmodelc", "Segmentation.mlmodelc", "plda-parameters.json"));
  });

  // Leaves only the ".partial.etag" file behind, so Embedding.mlmodelc must now pass.
  fs::remove(folder() / "Embedding.mlmodelc" / "weights" / "inner" / "weight.bin.partial");
  writeFile(folder() / "plda-parameters.json", "");
  quietStderr([&] {
    EXPECT_THAT(ModelCache::incompleteFiles(folder(), required), ElementsAre("FBank.mlmodelc", "Segmentation.mlmodelc"))
        << "a leftover validator alone does not make a model incomplete; an empty plain file exists";
  });
  EXPECT_TRUE(ModelCache::isCacheComplete(folder(), {"Embedding.mlmodelc", "plda-parameters.json"}));
  EXPECT_FALSE(ModelCache::isCacheComplete(folder(), {"Missing.mlmodelc"}));
}

TEST_F(ModelCacheTest, CompiledModelLayoutErrors) {
  writeFile(folder() / "File.mlmodelc", "x");
  fs::create_directories(folder() / "Empty.mlmodelc");
  writeFile(folder() / "Good.mlmodelc" / "coremldata.bin", "x");
  // The code separates a model that is absent from one that is present but malformed. For the
  // empty folder the error's path names the absent coremldata.bin, while the description names the
  // model.
  struct Case {
    const char* name;
    int code;
    std::string description;
    std::string filePath;
  } cases[] = {
      {"Gone.mlmodelc", kFileNoSuchFileError, "Model file not found: Gone.mlmodelc", "Gone.mlmodelc"},
      {"File.mlmodelc", kFileReadCorruptFileError, "Model path is not a directory: File.mlmodelc", "File.mlmodelc"},
      {"Empty.mlmodelc", kFileReadCorruptFileError, "Missing coremldata.bin in model: Empty.mlmodelc",
       "Empty.mlmodelc/coremldata.bin"},
  };
  ::testing::internal::CaptureStderr();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      ModelCache::validateCompiledModelLayout(folder() / c.name, c.name);
      ADD_FAILURE() << "expected a file error";
    } catch (const PlatformError& e) {
      EXPECT_EQ(e.domain(), kFileErrorDomain);
      EXPECT_EQ(e.code(), c.code);
      EXPECT_EQ(std::string(e.what()), c.description);
      EXPECT_EQ(e.filePath(), (folder() / c.filePath).string());
    }
  }
  ::testing::internal::GetCapturedStderr();
  // Of the three failures only the absent coremldata.bin is also logged as an error.
  EXPECT_THAT(log_.messages(Level::error, "DownloadUtils"), ElementsAre("Missing coremldata.bin in Empty.mlmodelc"));
  EXPECT_NO_THROW(ModelCache::validateCompiledModelLayout(folder() / "Good.mlmodelc", "Good.mlmodelc"));
}

TEST_F(ModelCacheTest, MissingModelsAndTheFirstMissingName) {
  writeFile(folder() / "plda-parameters.json", "{}");
  // An empty model folder counts as present here, since this check asks only whether the name
  // exists; the incomplete-files check would report it.
  fs::create_directories(folder() / "Embedding.mlmodelc");
  const std::set<std::string> names{"plda-parameters.json", "Segmentation.mlmodelc", "Embedding.mlmodelc",
                                    "FBank.mlmodelc"};
  EXPECT_THAT(ModelCache::missingModels(folder(), names), ElementsAre("FBank.mlmodelc", "Segmentation.mlmodelc"));
  EXPECT_FALSE(ModelCache::allModelsExist(folder(), names));
  try {
    ModelCache::verifyModelsPresent(folder(), names);
    FAIL() << "expected modelNotFound";
  } catch (const DownloadError& e) {
    EXPECT_EQ(e.kind(), DownloadError::Case::modelNotFound);
    // The set iterates in sorted order, so FBank.mlmodelc is named first although it is written
    // last above.
    EXPECT_STREQ(e.what(), "Model file not found: FBank.mlmodelc");
  }
  EXPECT_NO_THROW(ModelCache::verifyModelsPresent(folder(), {"plda-parameters.json", "Embedding.mlmodelc"}));
}

TEST_F(ModelCacheTest, CreateDirectoryRobustlyReplacesABlockingFile) {
  // A plain file in the middle of the path makes ordinary directory creation fail, so it has to be
  // removed before a, b and c can be made.
  writeFile(folder(), "a stray file where the repository folder belongs");
  const fs::path target = folder() / "a" / "b" / "c";
  const std::string err = quietStderr([&] { ModelCache::createDirectoryRobustly(target); });
  EXPECT_TRUE(fs::is_directory(target));
  // The warning names the ancestor that was in the way, not the requested target.
  EXPECT_THAT(log_.messages(Level::warning, "DownloadUtils"),
              ElementsAre("Removing file blocking directory creation: " + folder().string()));
  EXPECT_THAT(err, ::testing::HasSubstr("[WARN] [Kelvarra.DownloadUtils] Removing file blocking"));

  writeFile(target / "keep.bin", "k");
  ModelCache::createDirectoryRobustly(target);  // an existing folder is left as it is
  EXPECT_EQ(readFile(target / "keep.bin"), "k");
  // The count is still the one from the first call, so the second logged no warning.
  EXPECT_EQ(log_.messages(Level::warning).size(), 1u);
}

TEST_F(ModelCacheTest, PurgeIsSilentForAMissingFolderAndLogsADeletion) {
  ModelCache::purgeCorruptedCache(folder());
  EXPECT_TRUE(log_.entries().empty());

  writeFile(folder() / "Embedding.mlmodelc" / "coremldata.bin", "x");
  ModelCache::purgeCorruptedCache(folder());
  EXPECT_FALSE(fs::exists(folder()));
  EXPECT_THAT(log_.messages(Level::info), ElementsAre("Successfully deleted corrupted cache at " + folder().string()));
}

TEST_F(ModelCacheTest, UndersizedFilesNameWhatIsShort) {
  writeFile(folder() / "Encoder.mlmodelc" / "weights.bin", std::string(400, 'w'));
  writeFile(folder() / "other" / "full.bin", std::string(10, 'f'));
  // The "models/" prefix is stripped to find the local file, and paths outside it are used as they
  // stand. A missing file counts as 0 bytes, so 20 expected bytes give "0/20". An unknown size of
  // -1 and an expected size of 0 cannot be undercut, so those two are left out even though neither
  // file exists.
  const std::vector<RemoteFile> remote{
      {"models/Encoder.mlmodelc/weights.bin", 1000},
      {"models/missing.json", 20},
      {"other/full.bin", 10},
      {"elsewhere/deep/x.bin", 5},
      {"models/unknown.bin", -1},
      {"models/empty.bin", 0},
  };
  EXPECT_THAT(ModelCache::undersizedFiles(remote, folder(), "models"),
              ElementsAre("Encoder.mlmodelc/weights.bin (400/1000 bytes)", "elsewhere/deep/x.bin (0/5 bytes)",
                          "missing.json (0/20 bytes)"));
}

TEST(MLModelConfigurationUtils, TheModelsRootFollowsTheDataHome) {
  testing::ScopedEnv env;
  env.set("XDG_DATA_HOME", "/data/home");
  EXPECT_EQ(MLModelConfigurationUtils::defaultModelsDirectory(), fs::path("/data/home/Kelvarra/Models"));
  EXPECT_EQ(MLModelConfigurationUtils::defaultModelsDirectory(Repo::diarizer),
            fs::path("/data/home/Kelvarra/Models/speaker-diarization"));
  // Without XDG_DATA_HOME the root falls back to ".local/share" below HOME.
  env.unset("XDG_DATA_HOME").set("HOME", "/home/u");
  EXPECT_EQ(MLModelConfigurationUtils::defaultModelsDirectory(), fs::path("/home/u/.local/share/Kelvarra/Models"));
}

}  // namespace
}  // namespace quindle::models
