/*
 * Checks how model folder names are filtered and sorted, how a variant name maps to a checkpoint
 * repository, and how downloads behave against a hub that the tests run themselves. The fixture
 * points the process-wide model registry at that hub and gives out clients that write to a
 * temporary folder, so a test first adds the repositories to be served and then calls the
 * catalogue. Downloads take one of two routes: compiled folders chosen by pattern from the main
 * repository, or a standard checkpoint from a second repository, imported into the variant's
 * folder. Results are judged by the files on disk, the requests the hub received, the progress
 * reports and the log.
 */
#include "engine/Core/Hub/ModelCatalogue.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

#include "engine/Core/Common/Constants.h"
#include "engine/Core/Common/Logging.h"
#include "engine/Core/Common/WhisperError.h"
#include "engine/Core/Hub/CheckpointDownload.h"
#include "models/ModelRegistry.h"
#include "platform/ml/whisper/CheckpointGenerator.h"
#include "tests/support/TokenizerFixtures.h"
#include "tests/support/WhisperCheckpoints.h"
#include "tests/support/hub/LoopbackHub.h"
#include "tests/support/hub/ScopedEnv.h"
#include "tests/support/hub/TempDir.h"

namespace quindle::engine {
namespace {

namespace fs = std::filesystem;
using quindle::testing::LoopbackHub;
using quindle::testing::readFile;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// Collects the engine log at debug level for one scope.
class EngineLog {
 public:
  EngineLog() {
    // The old level is read before it is overwritten, so that the destructor can put it back.
    previousLevel_ = Logging::shared().logLevel();
    Logging::shared().setLogLevel(Logging::LogLevel::debug);
    Logging::shared().setLoggingCallback([this](const std::string& line) {
      // The lock lets a line arrive from one thread while another reads the list.
      std::lock_guard lock(mutex_);
      lines_.push_back(line);
    });
  }
  ~EngineLog() {
    // The callback holds a pointer to this object, so it is removed before the members it writes
    // to are destroyed.
    Logging::shared().setLoggingCallback(nullptr);
    Logging::shared().setLogLevel(previousLevel_);
  }
  // Returns a copy made under the lock, so callers can walk the lines while more are being logged.
  [[nodiscard]] std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  [[nodiscard]] bool contains(const std::string& text) const {
    // Searches a snapshot line by line, so text that spans two log lines is not found.
    for (const auto& line : lines()) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

 private:
  // Mutable because the const readers have to lock it too.
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  Logging::LogLevel previousLevel_;
};

// Each case gives names as a hub might list them and the exact result. Paths are cut to their
// first part, so two files in openai_whisper-base give one folder. Size ranks before name:
// b_whisper-base is first in its input but last in the result, behind a_whisper-tiny.en by size
// and behind a_whisper-base.en within the same size. A size suffix such as _216MB drops a small
// folder, while _594MB on a large one is kept.
TEST(ModelCatalogueFormat, FoldersAreDistinctAndSortedBySize) {
  struct Case {
    const char* name;
    std::vector<std::string> in;
    std::vector<std::string> want;
  } cases[] = {
      {"the documented example",
       {"openai_whisper-large-v3_947MB", "openai_whisper-small", "openai_whisper-base.en", "openai_whisper-tiny",
        "openai_whisper-large-v2"},
       {"openai_whisper-tiny", "openai_whisper-base.en", "openai_whisper-small", "openai_whisper-large-v2",
        "openai_whisper-large-v3_947MB"}},
      {"files of one folder count once",
       {"openai_whisper-base/AudioEncoder.mlmodelc/coremldata.bin", "openai_whisper-base/config.json"},
       {"openai_whisper-base"}},
      {"a sized folder with a suffix is dropped unless large",
       {"openai_whisper-small_216MB", "distil-whisper_distil-large-v3_594MB"},
       {"distil-whisper_distil-large-v3_594MB"}},
      {"English-only folders rank with their size",
       {"b_whisper-base", "a_whisper-tiny.en", "a_whisper-base.en"},
       {"a_whisper-tiny.en", "a_whisper-base.en", "b_whisper-base"}},
      {"names without a size are dropped", {"README.md", "config.json"}, {}},
      {"empty", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Comparing whole vectors checks the order as well as the members.
    EXPECT_EQ(ModelCatalogue::formatModelFiles(c.in), c.want);
  }
}

// The prefix openai_whisper- turns into openai/whisper- and an underscore in the rest into a
// hyphen, so openai_whisper-large-v3_turbo gives openai/whisper-large-v3-turbo. Nothing comes back
// when the prefix is absent, when nothing follows it, or when the rest holds a slash, which would
// give the repository name a third part.
TEST(CheckpointRepo, OnlyOpenAIVariantsMapToTheStandardCheckpoint) {
  struct Case {
    const char* variant;
    std::optional<std::string> want;
  } cases[] = {
      {"openai_whisper-large-v3_turbo", "openai/whisper-large-v3-turbo"},
      {"openai_whisper-tiny", "openai/whisper-tiny"},
      {"openai_whisper-base.en", "openai/whisper-base.en"},
      {"openai_whisper-", std::nullopt},
      {"distil-whisper_distil-large-v3", std::nullopt},
      {"tiny", std::nullopt},
      {"openai_whisper-a/b", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.variant);
    EXPECT_EQ(CheckpointDownload::checkpointRepo(c.variant), c.want);
  }
}

class ModelCatalogueHubTest : public ::testing::Test {
 protected:
  // Hub tokens from the surrounding environment are removed, and the data home moves into the
  // temporary folder. Calls that take no client, such as fetchModelSupportConfig, therefore also
  // write below dir_.
  void SetUp() override {
    env_.unset("HF_TOKEN").unset("HUGGING_FACE_HUB_TOKEN").unset("HUGGINGFACEHUB_API_TOKEN");
    env_.set("XDG_DATA_HOME", (dir_ / "data").string());
    models::ModelRegistry::setBaseURL(hub_.baseURL());
  }
  // The base URL is static state that outlives the fixture; left set, it would send later tests to
  // a hub that no longer exists.
  void TearDown() override { models::ModelRegistry::setBaseURL(std::nullopt); }

  // Serves three folders of three models each and a config.json at the top. Two folder names end
  // in large-v3, which makes that short name ambiguous. Each file contains its folder and model
  // name, so its content tells which folder it was taken from.
  void addCompiledRepo() {
    std::vector<LoopbackHub::File> files;
    for (const char* folder : {"openai_whisper-large-v3", "other_whisper-large-v3", "openai_whisper-tiny"}) {
      for (const char* model : {"MelSpectrogram", "AudioEncoder", "TextDecoder"}) {
        files.push_back({.path = std::string(folder) + "/" + model + ".mlmodelc/coremldata.bin",
                         .content = std::string(folder) + model});
      }
    }
    files.push_back({.path = "config.json", .content = R"({"name":"remote","version":"1","device_support":[]})"});
    hub_.addRepo("dovetaneinc/sonarel-coreml", "main", files);
  }

  [[nodiscard]] ModelHubClient client() const {
    ModelHubClient c(dir_.path(), false);
    // The sleeper returns at once, so a pause the client takes through it costs the tests no time.
    c.control.sleeper = [](double, std::stop_token) {};
    return c;
  }

  // Members are destroyed in reverse order: the hub first, then the temporary folder, and the
  // environment last.
  quindle::testing::ScopedEnv env_;
  quindle::testing::TempDir dir_;
  LoopbackHub hub_;
};

// The full folder name fits one served folder, so the first pattern settles the choice and the
// narrower openai pattern is not needed.
TEST_F(ModelCatalogueHubTest, AFolderNameMatchingOnceIsDownloadedWithTheFirstPattern) {
  addCompiledRepo();
  EngineLog log;
  std::vector<double> fractions;
  const fs::path folder =
      ModelCatalogue::download(client(), "other_whisper-large-v3", "dovetaneinc/sonarel-coreml",
                               [&](const DownloadProgressReport& p) { fractions.push_back(p.fractionCompleted()); });
  EXPECT_EQ(folder, dir_.path() / "models" / "dovetaneinc" / "sonarel-coreml" / "other_whisper-large-v3");
  EXPECT_EQ(readFile(folder / "TextDecoder.mlmodelc" / "coremldata.bin"), "other_whisper-large-v3TextDecoder");
  EXPECT_FALSE(log.contains("Multiple models found matching"));
  EXPECT_TRUE(
      log.contains("Searching for models matching \"*other_whisper-large-v3/*\" in dovetaneinc/sonarel-coreml"));
  // The sibling folder also ends in large-v3, so its absence shows that the pattern limited what
  // was fetched.
  EXPECT_FALSE(fs::exists(folder.parent_path() / "openai_whisper-large-v3"));
  // Stops here if no report came, because back() on an empty vector is undefined.
  ASSERT_FALSE(fractions.empty());
  EXPECT_DOUBLE_EQ(fractions.back(), 1.0);
}

// With listSize off there are no byte totals to divide by, so the fraction counts finished files
// instead: three files give 0/3, 1/3, 2/3 and 3/3. The 5000 bytes in each file do not show up in
// the reports.
TEST_F(ModelCatalogueHubTest, ProgressAdvancesByFilesWhenTheHubGivesNoSizes) {
  std::vector<LoopbackHub::File> files;
  for (const char* model : {"MelSpectrogram", "AudioEncoder", "TextDecoder"}) {
    files.push_back({.path = std::string("x_whisper-base/") + model + ".mlmodelc/coremldata.bin",
                     .content = LoopbackHub::generated(5000, 9),
                     .listSize = false});
  }
  hub_.addRepo("dovetaneinc/sonarel-coreml", "main", files);
  std::vector<double> fractions;
  (void)ModelCatalogue::download(client(), "x_whisper-base", "dovetaneinc/sonarel-coreml",
                                 [&](const DownloadProgressReport& p) { fractions.push_back(p.fractionCompleted()); });
  // The first report comes before any transfer, to say the total.
  EXPECT_THAT(fractions, ElementsAre(0.0, 1.0 / 3, 2.0 / 3, 1.0));
}

TEST_F(ModelCatalogueHubTest, AnAmbiguousNameSettlesOnTheOpenAIFolder) {
  addCompiledRepo();
  EngineLog log;
  const fs::path folder = ModelCatalogue::download(client(), "large-v3", "dovetaneinc/sonarel-coreml", {});
  EXPECT_EQ(folder.filename(), "openai_whisper-large-v3");
  EXPECT_TRUE(fs::exists(folder / "AudioEncoder.mlmodelc" / "coremldata.bin"));
  EXPECT_FALSE(fs::exists(folder.parent_path() / "other_whisper-large-v3")) << "only the second pattern's files";
  EXPECT_TRUE(log.contains("Multiple models found matching \"*large-v3/*\""));
  EXPECT_TRUE(log.contains("Searching for models matching \"*openai*large-v3/*\""));
}

TEST_F(ModelCatalogueHubTest, NoMatchingFolderFailsQuotingTheFirstPattern) {
  addCompiledRepo();
  try {
    (void)ModelCatalogue::download(client(), "medium", "dovetaneinc/sonarel-coreml", {});
    // The checks sit in the catch block, so without this line a download that returned normally
    // would pass the test.
    FAIL() << "expected a failure";
  } catch (const WhisperError& e) {
    EXPECT_EQ(e.errorCase(), WhisperError::Case::modelsUnavailable);
    EXPECT_EQ(e.message(), "Multiple models found matching \"*medium/*\"");
  }
}

// A repository name must be exactly an owner and a name, since both become folders below models; a
// part such as .. would lead out of that tree. The names fail with std::invalid_argument rather
// than WhisperError, and the empty request list shows that the check runs before the network is
// used.
TEST_F(ModelCatalogueHubTest, AMalformedRepositoryNameIsRefusedBeforeAnyRequest) {
  for (const char* repo : {"../etc", "owner", "a/b/c", "owner/..", "/abs"}) {
    SCOPED_TRACE(repo);
    EXPECT_THROW((void)ModelCatalogue::download(client(), "tiny", repo, {}), std::invalid_argument);
  }
  EXPECT_TRUE(hub_.requests().empty());
}

TEST_F(ModelCatalogueHubTest, TheSupportTableComesFromTheHubOrTheBuiltInOne) {
  addCompiledRepo();
  EXPECT_EQ(ModelCatalogue::fetchModelSupportConfig("dovetaneinc/sonarel-coreml").repoName, "remote");
  EXPECT_TRUE(fs::exists(dir_ / "data/huggingface/models/dovetaneinc/sonarel-coreml/config.json"))
      << "fetched into the client's default folder";

  EngineLog log;
  // The hub serves no such repository, and none of these three calls throws. The support table
  // falls back to the built-in one, the recommendation to the local one, and the list of available
  // models is empty.
  const auto fallback = ModelCatalogue::fetchModelSupportConfig("nobody/nothing");
  EXPECT_EQ(fallback.repoName, Constants::fallbackModelSupportConfig().repoName);
  EXPECT_EQ(ModelCatalogue::recommendedRemoteModels("nobody/nothing"), ModelCatalogue::recommendedModels());
  EXPECT_TRUE(ModelCatalogue::fetchAvailableModels("nobody/nothing", {}).empty());
}

// The standard checkpoint of a tiny model with the multilingual vocabulary, served as the hub would.
class CheckpointDownloadTest : public ModelCatalogueHubTest {
 protected:
  // The base set-up runs first because it points the registry at the hub. The checkpoint is
  // written to a folder of its own inside dir_, apart from the models tree that downloads go to.
  // The README is added so that a test can tell the files a checkpoint needs from the rest of the
  // repository.
  void SetUp() override {
    ModelCatalogueHubTest::SetUp();
    auto config = testsupport::smallWhisperConfig();
    config.vocabulary = 51865;
    config.melBins = 80;
    const fs::path checkpoint = dir_ / "served";
    platform::ml::whisper::generateCheckpoint(config, 11, checkpoint);
    testsupport::writeTokenizerFolder(checkpoint, {});
    quindle::testing::writeFile(checkpoint / "README.md", "not fetched");
    hub_.addRepoFromFolder("openai/whisper-tiny", "main", checkpoint.string());
    weights_ = readFile(checkpoint / "model.safetensors");
  }

  // The variant's folder lies under the repository that was asked for, although its files come
  // from openai/whisper-tiny.
  [[nodiscard]] fs::path modelFolder() const {
    return dir_.path() / "models" / "dovetaneinc" / "sonarel-coreml" / "openai_whisper-tiny";
  }

  // The served weights byte for byte, which a finished download has to equal.
  std::string weights_;
};

// Only the checkpoint repository is served here, so the download has to take the checkpoint route.
// Files are gathered in a staging folder, which is gone once the import has succeeded.
TEST_F(CheckpointDownloadTest, TheCheckpointIsFetchedAndImportedIntoTheVariantFolder) {
  const fs::path folder = ModelCatalogue::download(client(), "openai_whisper-tiny", "dovetaneinc/sonarel-coreml", {});
  EXPECT_EQ(folder, modelFolder());
  EXPECT_TRUE(CheckpointDownload::isComplete(folder));
  EXPECT_EQ(readFile(folder / "model.safetensors"), weights_);
  EXPECT_TRUE(fs::exists(folder / "tokenizer.json"));
  EXPECT_FALSE(fs::exists(folder / "README.md"));
  EXPECT_FALSE(fs::exists(CheckpointDownload::stagingFolder(folder)));

  // Forgets the first download's requests, so that the list below holds only those of the second
  // call.
  hub_.clearRequests();
  EXPECT_EQ(ModelCatalogue::download(client(), "openai_whisper-tiny", "dovetaneinc/sonarel-coreml", {}), folder);
  EXPECT_TRUE(hub_.requests().empty()) << "a complete folder is not fetched again";
}

TEST_F(CheckpointDownloadTest, AnInterruptedDownloadLeavesNoModelFolderAndResumes) {
  // Cuts the transfer of the weights after 1000 bytes, up to four times. The first download fails
  // on this; the hub is not reset afterwards, and the second download still completes.
  hub_.addFault({.kind = LoopbackHub::Fault::Kind::dropAfter, .match = "model.safetensors", .times = 4, .bytes = 1000});
  std::vector<DownloadProgressReport> first;
  EXPECT_ANY_THROW((void)ModelCatalogue::download(client(), "openai_whisper-tiny", "dovetaneinc/sonarel-coreml",
                                                  [&](const DownloadProgressReport& p) { first.push_back(p); }));
  EXPECT_FALSE(fs::exists(modelFolder())) << "nothing that could load as a model";
  const fs::path staging = CheckpointDownload::stagingFolder(modelFolder());
  EXPECT_TRUE(fs::exists(staging / "model.safetensors.partial"));
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first.front().presentUnitCount, 0) << "a fresh download has nothing on disk";
  EXPECT_EQ(first.front().completedUnitCount, 0);
  // The hub lists sizes here, so the units are bytes and not files.
  EXPECT_FALSE(first.front().countsFiles);
  std::int64_t listed = 0;
  // checkpointFiles may name files this checkpoint does not have, and file_size throws on a
  // missing file, so only names that exist are added up. The README is not among the files
  // fetched.
  for (const std::string& name : CheckpointDownload::checkpointFiles()) {
    if (fs::exists(dir_ / "served" / name)) listed += static_cast<std::int64_t>(fs::file_size(dir_ / "served" / name));
  }
  EXPECT_EQ(first.front().totalUnitCount, listed) << "the bytes the hub lists for the checkpoint's files";
  // What the next download finds: the files that came whole and the part of the weights that did.
  std::int64_t there = 0;
  for (const auto& entry : fs::directory_iterator(staging)) {
    // The .etag files are records kept beside the downloads and do not count as content. The
    // weights still do, because the extension of model.safetensors.partial is .partial.
    if (entry.path().extension() != ".etag") there += static_cast<std::int64_t>(entry.file_size());
  }
  // If nothing had been kept, the comparison of present bytes below would also hold for a download
  // that began from zero.
  ASSERT_GT(there, 0);

  hub_.clearRequests();
  std::vector<DownloadProgressReport> again;
  const fs::path folder = ModelCatalogue::download(client(), "openai_whisper-tiny", "dovetaneinc/sonarel-coreml",
                                                   [&](const DownloadProgressReport& p) { again.push_back(p); });
  ASSERT_FALSE(again.empty());
  EXPECT_EQ(again.front().presentUnitCount, there) << "the resumed download says what was there already";
  EXPECT_EQ(again.front().totalUnitCount, listed);
  EXPECT_DOUBLE_EQ(again.back().fractionCompleted(), 1.0);
  EXPECT_TRUE(CheckpointDownload::isComplete(folder));
  EXPECT_EQ(readFile(folder / "model.safetensors"), weights_);
  bool resumed = false;
  // One request for the weights with a Range header is enough to show that they were continued; a
  // restart would ask for the whole file.
  for (const auto& r : hub_.resolveRequests()) {
    if (r.path.find("model.safetensors") != std::string::npos && r.header("Range")) resumed = true;
  }
  EXPECT_TRUE(resumed) << "the weights continue from the bytes already on disk";
}

// A model whose files do not load is fetched again although it is complete; until the new copy is whole the
// old files stay as they were, so a fetch that fails leaves the model the user had.
TEST_F(CheckpointDownloadTest, AModelFetchedAgainKeepsItsOldFilesUntilTheNewOnesAreWhole) {
  const fs::path folder = ModelCatalogue::download(client(), "openai_whisper-tiny", "dovetaneinc/sonarel-coreml", {});
  // The import writes this file and the hub does not serve it, so its content shows whether the
  // import has run again.
  const fs::path description = folder / "AudioEncoder.mlmodelc" / "coremldata.bin";
  const std::string good = readFile(description);
  const std::string broken = "{\"architecture\": broken";
  { std::ofstream(description, std::ios::trunc) << broken; }

  hub_.addFault({.kind = LoopbackHub::Fault::Kind::dropAfter, .match = "model.safetensors", .times = 4, .bytes = 1000});
  // The last argument asks for a fetch even though the folder is complete; without it the call
  // would return the folder and send no request.
  EXPECT_ANY_THROW(
      (void)ModelCatalogue::download(client(), "openai_whisper-tiny", "dovetaneinc/sonarel-coreml", {}, true));
  EXPECT_EQ(readFile(description), broken) << "the old files stay while the new ones are not whole";
  EXPECT_EQ(readFile(folder / "model.safetensors"), weights_);

  hub_.clearRequests();
  EXPECT_EQ(ModelCatalogue::download(client(), "openai_whisper-tiny", "dovetaneinc/sonarel-coreml", {}, true), folder);
  EXPECT_FALSE(hub_.resolveRequests().empty()) << "fetched again, complete as it was";
  // The description is whole again, so the forced fetch also repeated the import and replaced the
  // damaged file.
  EXPECT_EQ(readFile(description), good);
  EXPECT_EQ(readFile(folder / "model.safetensors"), weights_);
  EXPECT_FALSE(fs::exists(CheckpointDownload::stagingFolder(folder)));
}

// The repository exists and has a config.json, so the failure comes from the missing weights. The
// message names the missing file, and no variant folder is left that a later call could take for a
// model.
TEST_F(CheckpointDownloadTest, ARepositoryWithoutWeightsIsNoCheckpoint) {
  hub_.addRepo("openai/whisper-base", "main", {{.path = "config.json", .content = "{}"}});
  try {
    (void)ModelCatalogue::download(client(), "openai_whisper-base", "dovetaneinc/sonarel-coreml", {});
    FAIL() << "expected a failure";
  } catch (const WhisperError& e) {
    EXPECT_THAT(e.message(), HasSubstr("model.safetensors"));
  }
  EXPECT_FALSE(fs::exists(modelFolder().parent_path() / "openai_whisper-base"));
}

}  // namespace
}  // namespace quindle::engine
