/*
 * Runs ModelHub::loadModels for the diarizer against a loopback hub and a temporary folder, and
 * checks which road a load takes: the cache as it stands, a download, a purge with a second
 * download, or a failure that leaves the files alone. The fixture points ModelRegistry at the hub
 * before each test and resets the base URL and offline mode afterwards, because these static
 * settings would otherwise reach the next test. Outcomes are read from the hub's recorded
 * requests, the captured log lines, the files on disk and the progress reports. Tests that really
 * download first ask serving(), since the hub has content to offer when the checkpoint fixture was
 * found.
 */
#include "models/Download/ModelLoading.h"

#include <gtest/gtest.h>

#include <mutex>

#include "models/Download/DownloadError.h"
#include "models/Download/HFClient.h"
#include "models/Download/ModelCache.h"
#include "models/Download/PlatformError.h"
#include "models/ModelRegistry.h"
#include "platform/ml/ModelError.h"
#include "tests/support/CommunityCheckpoint.h"
#include "tests/support/DiarizerModelSet.h"
#include "tests/support/Fixtures.h"
#include "tests/support/hub/LogCapture.h"
#include "tests/support/hub/LoopbackHub.h"
#include "tests/support/hub/ScopedEnv.h"
#include "tests/support/hub/TempDir.h"

namespace quindle::models {
namespace {

namespace fs = std::filesystem;
using quindle::testing::LoopbackHub;
using Level = AppLogger::Level;
using platform::ml::ComputeUnits;

// The order counts: the first test expects the compile reports in this order. FBank.mlmodelc is
// left out because that test loads it in a second call with other compute units.
const std::vector<std::string> kFirstGroup = {"Segmentation.mlmodelc", "Embedding.mlmodelc", "PldaRho.mlmodelc"};

// Collects progress reports under a lock, so the handler may be called from more than one thread.
// The handler captures this, so the log must outlive the load it is given to. Tests read reports
// without the lock, after load() has returned.
struct ProgressLog {
  std::mutex mutex;
  std::vector<DownloadProgress> reports;
  ProgressHandler handler() {
    return [this](const DownloadProgress& p) {
      std::lock_guard lock(mutex);
      reports.push_back(p);
    };
  }
};

class ModelLoadingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A token in the developer's own environment must not influence the requests.
    env_.unset("HF_TOKEN").unset("HUGGING_FACE_HUB_TOKEN").unset("HUGGINGFACEHUB_API_TOKEN");
    ModelRegistry::setBaseURL(hub_.baseURL());
    // The hub serves the diarizer's checkpoint, which a download imports.
    std::string why;
    // Without the fixture served_ stays empty and no repository is added to the hub; tests that
    // work from a prepared cache still run.
    if (const auto fixture = testsupport::CommunityCheckpoint::folder(why)) {
      served_ = source_.path() / "community-1";
      testsupport::CommunityCheckpoint::install(*fixture, served_, testsupport::CommunityCheckpoint::randomPlda(9));
      hub_.addRepoFromFolder(Repo::diarizer.remotePath(), Repo::diarizer.revision(), served_.string());
    }
  }
  // Tests that download need the checkpoint fixture.
  [[nodiscard]] bool serving() const { return !served_.empty(); }
  void TearDown() override {
    ModelRegistry::setBaseURL(std::nullopt);
    HFClient::setOfflineMode(false);
  }

  fs::path folder() const { return dir_ / "speaker-diarization"; }
  // A complete cache as a download leaves it.
  void fillCache(const std::string& marker) {
    // The set is written from the parent directory, while the marker below goes into folder()
    // itself.
    testsupport::writeTinyDiarizerSet(dir_.path());
    // The marker decides whether the cache is trusted. Tests pass the pinned revision with and
    // without a final newline.
    testing::writeFile(folder() / ModelCache::kRevisionMarker, marker);
  }
  // Runs one load with stderr captured. The capture is ended on both the normal and the throwing
  // path, because GoogleTest allows a single stderr capture at a time and one left open would
  // abort the next load. The exception is passed on unchanged, so tests can check its type.
  ModelHub::LoadedModels load(const std::vector<std::string>& names, ComputeUnits units = ComputeUnits::all,
                              const ProgressHandler& handler = {}, const FileDownloader::Control& control = {},
                              const DownloadConfig& config = DownloadConfig::defaults()) {
    FileDownloader::Control quiet = control;
    // A sleeper that returns at once makes waits between attempts cost no time. It is set on a
    // copy and fills in a missing sleeper, so a caller's stop token is kept.
    if (!quiet.sleeper) quiet.sleeper = [](double, std::stop_token) {};
    ::testing::internal::CaptureStderr();
    try {
      auto m = ModelHub::loadModels(Repo::diarizer, names, dir_.path(), units, "offline", config, handler, quiet);
      ::testing::internal::GetCapturedStderr();
      return m;
    } catch (...) {
      ::testing::internal::GetCapturedStderr();
      throw;
    }
  }
  std::vector<std::string> warnings() const { return log_.messages(Level::warning, "DownloadUtils"); }
  // How many lines of a level begin with a text.
  long count(Level level, const std::string& prefix) const {
    const auto lines = log_.messages(level, "DownloadUtils");
    // rfind with start position 0 can match at the very beginning alone, which makes this a prefix
    // test. Prefixes are used because many of these lines end in text that varies.
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& s) { return s.rfind(prefix, 0) == 0; });
  }
  std::vector<std::string> infos() const { return log_.messages(Level::info, "DownloadUtils"); }
  std::vector<std::string> errors() const { return log_.messages(Level::error, "DownloadUtils"); }

  testing::ScopedEnv env_;
  // dir_ receives the cache and source_ holds what the hub serves. Both are declared before hub_,
  // so they are destroyed after it.
  testing::TempDir dir_, source_;
  // Empty means that the checkpoint fixture was not found; serving() relies on this.
  fs::path served_;
  LoopbackHub hub_;
  testing::LogCapture log_;
};

TEST_F(ModelLoadingTest, ATrustedCacheLoadsWithoutARequestAndReportsBothRuns) {
  fillCache(Repo::diarizer.revision() + "\n");
  ProgressLog first, second;
  const auto group = load(kFirstGroup, ComputeUnits::cpuAndNeuralEngine, first.handler());
  const auto fbank = load({"FBank.mlmodelc"}, ComputeUnits::cpuOnly, second.handler());
  // Listings would be recorded here too, so an empty list means that the hub was not even asked
  // for the tree.
  EXPECT_TRUE(hub_.requests().empty());
  ASSERT_EQ(group.size(), 3u);
  EXPECT_EQ(group.at("Embedding.mlmodelc")->computeUnits(), ComputeUnits::cpuAndNeuralEngine);
  EXPECT_EQ(fbank.at("FBank.mlmodelc")->computeUnits(), ComputeUnits::cpuOnly);
  using P = DownloadPhase;
  // Loading from a cache starts at one half, with zero files to download. Compiling shares out the
  // other half: before model i of n the fraction is 0.5 + 0.5 * i / n, so three models give 0.5,
  // 0.667 and 0.833. The closing report is 1.0 with an empty name.
  const std::vector<DownloadProgress> expectedFirst = {{0.5, P::downloading(0, 0)},
                                                       {0.5, P::compiling("Segmentation.mlmodelc")},
                                                       {0.5 + 0.5 / 3, P::compiling("Embedding.mlmodelc")},
                                                       {0.5 + 1.0 / 3, P::compiling("PldaRho.mlmodelc")},
                                                       {1.0, P::compiling("")}};
  ASSERT_EQ(first.reports.size(), expectedFirst.size());
  for (std::size_t i = 0; i < expectedFirst.size(); ++i) {
    SCOPED_TRACE(i);
    // Thirds have no exact binary form, so the fractions are compared with a tolerance. With one
    // model, as in the second log, the values are exact and whole reports can be compared.
    EXPECT_NEAR(first.reports[i].fractionCompleted, expectedFirst[i].fractionCompleted, 1e-9);
    EXPECT_EQ(first.reports[i].phase, expectedFirst[i].phase);
  }
  EXPECT_EQ(second.reports,
            (std::vector<DownloadProgress>{
                {0.5, P::downloading(0, 0)}, {0.5, P::compiling("FBank.mlmodelc")}, {1.0, P::compiling("")}}));
  EXPECT_EQ(count(Level::info, "Found speaker-diarization locally, no download needed"), 2);
}

// Two markers must fail: none at all, and the right revision in upper case, which shows that the
// comparison respects case.
TEST_F(ModelLoadingTest, AnUntrustedMarkerLeadsToADownload) {
  if (!serving()) QUINDLE_FIXTURE_MISSING() << "QUINDLE_TEST_DIARIZER is not set (the community-1 checkpoint fixture)";
  std::string upper = Repo::diarizer.revision();
  // The cast to unsigned char is needed because toupper is undefined for negative values.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // A revision made of digits alone would be unchanged by upper-casing, and the second round would
  // then test a trusted marker.
  ASSERT_NE(upper, Repo::diarizer.revision());
  for (const std::optional<std::string>& marker : {std::optional<std::string>{}, std::optional<std::string>{upper}}) {
    SCOPED_TRACE(marker.value_or("no marker"));
    // The round before ends with a valid marker in place, so each round rebuilds the cache from
    // nothing.
    fs::remove_all(folder());
    fillCache("x");
    if (marker)
      testing::writeFile(folder() / ModelCache::kRevisionMarker, *marker);
    else
      fs::remove(folder() / ModelCache::kRevisionMarker);
    hub_.clearRequests();
    const auto models = load({"PldaRho.mlmodelc"});
    EXPECT_FALSE(hub_.resolveRequests().empty());
    EXPECT_EQ(models.size(), 1u);
    EXPECT_EQ(testing::readFile(folder() / ModelCache::kRevisionMarker), Repo::diarizer.revision() + "\n");
  }
  // The revision "main" is trusted even for a folder that does not exist, whereas a pinned
  // revision needs its marker.
  EXPECT_TRUE(ModelHub::isCacheTrusted(dir_ / "nowhere", "main"));
  EXPECT_FALSE(ModelHub::isCacheTrusted(dir_ / "nowhere", Repo::diarizer.revision()));
}

TEST_F(ModelLoadingTest, OfflineWithAnEmptyCacheRefusesAndTouchesNothing) {
  HFClient::setOfflineMode(true);
  try {
    (void)load(kFirstGroup);
    ADD_FAILURE() << "loaded";
  } catch (const DownloadError& e) {
    EXPECT_EQ(e.kind(), DownloadError::Case::modelMissing);
    // The error lists the whole required set in alphabetical order, not just the three names that
    // were asked for.
    const std::vector<std::string> names = {"Embedding.mlmodelc", "FBank.mlmodelc", "PldaRho.mlmodelc",
                                            "Segmentation.mlmodelc", "plda-parameters.json"};
    EXPECT_EQ(e.missing(), names);
    EXPECT_EQ(errors(),
              (std::vector<std::string>{"Offline mode: required models missing at " + folder().string() +
                                        ": [\"Embedding.mlmodelc\", \"FBank.mlmodelc\", \"PldaRho.mlmodelc\", "
                                        "\"Segmentation.mlmodelc\", \"plda-parameters.json\"]"}));
    EXPECT_EQ(warnings(), (std::vector<std::string>{"Offline mode: load failed and re-download blocked. " +
                                                    std::string(e.what())}));
  }
  EXPECT_FALSE(fs::exists(folder()));
  EXPECT_TRUE(hub_.requests().empty());
}

TEST_F(ModelLoadingTest, ACorruptModelIsPurgedAndDownloadedAgain) {
  if (!serving()) QUINDLE_FIXTURE_MISSING() << "QUINDLE_TEST_DIARIZER is not set (the community-1 checkpoint fixture)";
  fillCache(Repo::diarizer.revision());
  // The marker is still valid, so the damage comes to light when the model is loaded, not when the
  // cache is checked.
  testing::writeFile(folder() / "Embedding.mlmodelc" / "coremldata.bin", "{ broken");
  // This file belongs to no model. Its disappearance shows that the purge takes the whole folder
  // and not just the broken bundle.
  testing::writeFile(folder() / "stray.txt", "gone after the purge");
  const auto models = load(kFirstGroup);
  EXPECT_EQ(models.size(), 3u);
  ASSERT_EQ(warnings().size(), 1u);
  EXPECT_EQ(warnings()[0].rfind("First load failed: ", 0), 0u) << warnings()[0];
  EXPECT_NE(warnings()[0].find("Embedding.mlmodelc"), std::string::npos);
  EXPECT_EQ(count(Level::info, "Deleting cache and re-downloading\u2026"), 1);
  EXPECT_FALSE(fs::exists(folder() / "stray.txt"));
  EXPECT_FALSE(hub_.resolveRequests().empty());
}

TEST_F(ModelLoadingTest, CorruptOnTheHubAsWellGivesOneDiagnosisAndTheSecondError) {
  if (!serving()) QUINDLE_FIXTURE_MISSING() << "QUINDLE_TEST_DIARIZER is not set (the community-1 checkpoint fixture)";
  // The hub's copy is broken in the checkpoint file and the local copy in coremldata.bin. The two
  // failures therefore name different files, and finding the hub's path in the message below
  // proves that the second error is the one thrown.
  hub_.updateFile(Repo::diarizer.remotePath(), Repo::diarizer.revision(), "embedding/pytorch_model.bin",
                  "broken on the hub");
  fillCache(Repo::diarizer.revision());
  testing::writeFile(folder() / "Embedding.mlmodelc" / "coremldata.bin", "{ broken locally");
  try {
    (void)load(kFirstGroup);
    ADD_FAILURE() << "loaded";
  } catch (const platform::ml::ModelError& e) {
    // The broken checkpoint was not imported: nothing of it stands in the models' place.
    EXPECT_FALSE(fs::exists(folder() / "Embedding.mlmodelc"));
    EXPECT_NE(std::string(e.what()).find("embedding/pytorch_model.bin"), std::string::npos) << e.what();
  }
  ASSERT_EQ(errors().size(), 1u);
  EXPECT_EQ(errors()[0].rfind("Load still failing but all ", 0), 0u) << errors()[0];
  // One warning for the first failure and one error for the second: the load does not go round
  // again.
  EXPECT_EQ(count(Level::warning, "First load failed: "), 1);
}

TEST_F(ModelLoadingTest, AStopOrALastingTimeoutKeepsTheCache) {
  if (!serving()) QUINDLE_FIXTURE_MISSING() << "QUINDLE_TEST_DIARIZER is not set (the community-1 checkpoint fixture)";
  fillCache(Repo::diarizer.revision());
  // The marker is valid, but a required file is gone, so the load has to turn to the hub, where it
  // can be stopped or refused.
  fs::remove(folder() / "plda-parameters.json");
  testing::writeFile(folder() / "keep-me.txt", "a purge would take this");
  {
    std::stop_source stop;
    // The stop is requested before the load begins, so the result does not depend on timing.
    stop.request_stop();
    FileDownloader::Control control;
    control.stop = stop.get_token();
    EXPECT_ANY_THROW((void)load(kFirstGroup, ComputeUnits::all, {}, control));
    EXPECT_EQ(count(Level::info, "Load cancelled; preserving model cache. "), 1)
        << ::testing::PrintToString(warnings());
  }
  {
    LoopbackHub::Fault fault;
    fault.kind = LoopbackHub::Fault::Kind::status;
    fault.match = "/resolve/";
    // Far more refusals than the load will make attempts, so the 503 outlasts the retries.
    // Matching "/resolve/" leaves the listing working.
    fault.times = 1000;
    fault.status = 503;
    hub_.addFault(fault);
    EXPECT_ANY_THROW((void)load(kFirstGroup));
    EXPECT_EQ(count(Level::warning, "Load failed with transient network error; preserving model cache for resume. "),
              1);
  }
  // Neither failure purged: the models and every other file are where they were.
  EXPECT_TRUE(fs::exists(folder() / "Segmentation.mlmodelc" / "coremldata.bin"));
  EXPECT_TRUE(fs::exists(folder() / "keep-me.txt"));
  // This warning announces a purge, so its absence confirms that neither failure was treated as a
  // corrupt cache.
  EXPECT_EQ(count(Level::warning, "First load failed"), 0);
}

TEST_F(ModelLoadingTest, NoNamesStillMakesTheFilesPresent) {
  if (!serving()) QUINDLE_FIXTURE_MISSING() << "QUINDLE_TEST_DIARIZER is not set (the community-1 checkpoint fixture)";
  ProgressLog progress;
  const auto models = load({}, ComputeUnits::all, progress.handler());
  EXPECT_TRUE(models.empty());
  ASSERT_FALSE(progress.reports.empty());
  // With no model to compile, the closing report still comes.
  EXPECT_EQ(progress.reports.back(), (DownloadProgress{1.0, DownloadPhase::compiling("")}));
  for (const char* name :
       {"Segmentation.mlmodelc", "FBank.mlmodelc", "Embedding.mlmodelc", "PldaRho.mlmodelc", "plda-parameters.json"})
    EXPECT_TRUE(fs::exists(folder() / name)) << name;
  // The host line, whatever loads ran before in this process, is never written twice.
  (void)load({});
  // At most one, not exactly one: if an earlier load in this process wrote the line, this test's
  // log has none.
  EXPECT_LE(count(Level::info, "Host environment: "), 1);
}

}  // namespace
}  // namespace quindle::models
