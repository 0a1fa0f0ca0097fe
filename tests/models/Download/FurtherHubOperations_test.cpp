/*
 * Runs the hub's folder download, single fetches and cache clearing against a local hub, and
 * checks both the files on disk and the requests the hub recorded. The fixture fills the hub with
 * six files under "voices" and one outside it, then points the registry at it. Most tests go
 * through one helper that downloads "voices" into a temporary folder. The registry's base URL and
 * the offline flag are set through static calls and outlive a test, so teardown puts both back.
 */
#include "models/Download/FurtherHubOperations.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>

#include "models/Download/DownloadError.h"
#include "models/Download/HFClient.h"
#include "models/ModelRegistry.h"
#include "tests/support/hub/LogCapture.h"
#include "tests/support/hub/LoopbackHub.h"
#include "tests/support/hub/ScopedEnv.h"
#include "tests/support/hub/TempDir.h"

namespace quindle::models {
namespace {

namespace fs = std::filesystem;
using quindle::testing::LoopbackHub;
using namespace std::chrono_literals;

class FurtherHubOperationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A token in the developer's own environment would otherwise change the headers that are sent.
    env_.unset("HF_TOKEN").unset("HUGGING_FACE_HUB_TOKEN").unset("HUGGINGFACEHUB_API_TOKEN");
    ModelRegistry::setBaseURL(hub_.baseURL());
    std::vector<LoopbackHub::File> files;
    // Lengths run from 1000 to 1005 bytes and the index is passed on to the generator, so content
    // written under the wrong name shows up in the comparison.
    for (int i = 0; i < 6; ++i)
      files.push_back({.path = "voices/v" + std::to_string(i) + ".bin",
                       .content = LoopbackHub::generated(1000 + static_cast<size_t>(i), static_cast<uint32_t>(i))});
    files.push_back({.path = "other/x.bin", .content = "elsewhere"});
    hub_.addRepo(Repo::diarizer.remotePath(), Repo::diarizer.revision(), files);
  }
  void TearDown() override {
    ModelRegistry::setBaseURL(std::nullopt);
    HFClient::setOfflineMode(false);
  }
  void fetchFolder(int width, const ModelHub::SkipPredicate& skip = {}, const ProgressHandler& progress = {}) {
    DownloadConfig config;
    config.maxConcurrentFiles = width;
    FileDownloader::Control control;
    // The sleeper returns at once, so waits between attempts cost the tests no time.
    control.sleeper = [](double, std::stop_token) {};
    ::testing::internal::CaptureStderr();
    // gtest allows one stderr capture at a time, so it has to be closed on the throwing path too,
    // or the next capture aborts the run.
    try {
      ModelHub::download(Repo::diarizer, "voices", dir_.path(), config, progress, skip, std::nullopt, control);
    } catch (...) {
      ::testing::internal::GetCapturedStderr();
      throw;
    }
    ::testing::internal::GetCapturedStderr();
  }

  testing::ScopedEnv env_;
  testing::TempDir dir_;
  LoopbackHub hub_;
  testing::LogCapture log_;
};

TEST_F(FurtherHubOperationsTest, FetchesAFolderAtMostTheConfiguredFilesAtOnce) {
  // Every answer waits 150 ms: two at a time, six files cannot finish in fewer than three rounds.
  hub_.addFault({.kind = LoopbackHub::Fault::Kind::delayHead, .match = "/resolve/", .times = 100, .delay = 150ms});
  const auto start = std::chrono::steady_clock::now();
  fetchFolder(2);
  // Three rounds of 150 ms give the 450 ms floor. With only a lower bound a slow machine cannot
  // fail this, while three files at once could be done in 300 ms.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 450ms);
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(testing::readFile(dir_ / "voices" / ("v" + std::to_string(i) + ".bin")),
              LoopbackHub::generated(1000 + static_cast<size_t>(i), static_cast<uint32_t>(i)));
  EXPECT_FALSE(fs::exists(dir_ / "other"));
}

TEST_F(FurtherHubOperationsTest, AWidthBelowOneStillFetchesEveryFile) {
  fetchFolder(0);
  EXPECT_EQ(hub_.resolveRequests().size(), 6u);
}

TEST_F(FurtherHubOperationsTest, NoFilesReportsCompletion) {
  std::vector<DownloadProgress> reports;
  fetchFolder(
      4, [](const std::string&) { return true; }, [&](const DownloadProgress& p) { reports.push_back(p); });
  ASSERT_EQ(reports.size(), 2u);
  // With every file skipped the fraction must still end at 1.0, although the counts are 0 of 0.
  EXPECT_EQ(reports[1], (DownloadProgress{1.0, DownloadPhase::downloading(0, 0)}));
  EXPECT_TRUE(hub_.resolveRequests().empty());
}

TEST_F(FurtherHubOperationsTest, TheFirstFailureStopsTheRest) {
  // The fault is armed for 100 answers, so repeated attempts at v1 would fail as well.
  hub_.addFault({.kind = LoopbackHub::Fault::Kind::status, .match = "v1.bin", .times = 100, .status = 404});
  // A width of one fixes the order: v0 completes, v1 fails, and v2 to v5 must not be requested.
  EXPECT_ANY_THROW(fetchFolder(1));
  for (const auto& r : hub_.resolveRequests()) {
    SCOPED_TRACE(r.path);
    EXPECT_TRUE(r.path.ends_with("v0.bin") || r.path.ends_with("v1.bin"));
  }
  EXPECT_TRUE(fs::exists(dir_ / "voices" / "v0.bin"));
  EXPECT_FALSE(fs::exists(dir_ / "voices" / "v2.bin"));
}

TEST_F(FurtherHubOperationsTest, OfflineRefusesEveryNetworkOperation) {
  HFClient::setOfflineMode(true);
  struct Case {
    const char* name;
    std::function<void()> call;
    std::string operation;
  };
  const Case cases[] = {
      {"folder", [&] { fetchFolder(4); }, "download(speaker-diarization/voices)"},
      {"fetchFile", [&] { (void)ModelHub::fetchFile(hub_.baseURL() + "/x", "readme", 1, 0); }, "fetchFile(readme)"},
      {"fetchWithAuth", [&] { (void)ModelHub::fetchWithAuth(hub_.baseURL() + "/x"); },
       "fetchWithAuth(" + hub_.baseURL() + "/x)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.call();
      ADD_FAILURE() << "ran";
    } catch (const DownloadError& e) {
      EXPECT_EQ(e.kind(), DownloadError::Case::networkDisabled);
      // The blocked operation's name travels in the error's path.
      EXPECT_EQ(e.path(), c.operation);
    }
  }
  EXPECT_TRUE(hub_.requests().empty());
}

TEST_F(FurtherHubOperationsTest, FetchWithAuthHandsBackANotFoundAsItArrives) {
  env_.set("HF_TOKEN", "secret");
  const auto answer = ModelHub::fetchWithAuth(hub_.baseURL() + "/" + Repo::diarizer.remotePath() + "/resolve/" +
                                              Repo::diarizer.revision() + "/no-such-file.bin");
  EXPECT_EQ(answer.response.statusCode, 404);
  // A single request shows that the 404 was not tried again.
  ASSERT_EQ(hub_.requests().size(), 1u);
  EXPECT_EQ(hub_.requests()[0].header("Authorization"), "Bearer secret");
}

TEST_F(FurtherHubOperationsTest, ClearingCachesIgnoresWhatIsNotThere) {
  ModelHub::clearCache(Repo::diarizer, dir_ / "nowhere");
  EXPECT_TRUE(log_.entries().empty());
  testing::writeFile(dir_ / "speaker-diarization" / "a.bin", "x");
  ModelHub::clearCache(Repo::diarizer, dir_.path());
  EXPECT_FALSE(fs::exists(dir_ / "speaker-diarization"));
  // Only the repository's own folder goes; the parent it was found in stays.
  EXPECT_TRUE(fs::exists(dir_.path()));
}

}  // namespace
}  // namespace quindle::models
