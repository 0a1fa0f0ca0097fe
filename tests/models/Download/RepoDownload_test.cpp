/*
 * Checks ModelHub::download and the include rule that selects its files. The fixture serves a
 * diarizer listing that mixes wanted files with decoys; a test adds faults to the hub, runs the
 * download, and then compares the recorded requests, the waits between attempts, the log, the
 * progress and the bytes on disk. Tests for other repositories start a hub of their own and point
 * ModelRegistry at it, which TearDown undoes. The last tests call the include rule directly,
 * without a hub.
 */
#include "models/Download/RepoDownload.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "models/Download/DownloadError.h"
#include "models/Download/HFClient.h"
#include "models/Download/ModelCache.h"
#include "models/ModelRegistry.h"
#include "tests/support/hub/LogCapture.h"
#include "tests/support/hub/LoopbackHub.h"
#include "tests/support/hub/ScopedEnv.h"
#include "tests/support/hub/TempDir.h"

namespace quindle::models {
namespace {

namespace fs = std::filesystem;
namespace http = platform::http;
using quindle::testing::LoopbackHub;
using quindle::testing::readFile;
using quindle::testing::writeFile;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using Fault = LoopbackHub::Fault;
using Kind = DownloadError::Case;
using Level = AppLogger::Level;

// The hub serves under this revision, and the resolve paths and the marker are checked against it.
const std::string kPinned = Repo::diarizer.revision();

// Sorted by path, so that requests can be compared with kFetched in order. One name holds a space
// to exercise URL encoding, and one file is empty. The decoys are another bundle, a README.md and
// an .mlpackage whose name begins like a wanted bundle. config.json is wanted although it belongs
// to no bundle.
std::vector<LoopbackHub::File> diarizerFiles() {
  return {
      {.path = "Embedding.mlmodelc/coremldata.bin", .content = LoopbackHub::generated(300, 1)},
      {.path = "Embedding.mlmodelc/model data.bin", .content = LoopbackHub::generated(50, 2)},
      {.path = "Embedding.mlmodelc/weights/weight.bin", .content = LoopbackHub::generated(20000, 3)},
      {.path = "FBank.mlmodelc/coremldata.bin", .content = LoopbackHub::generated(100, 4)},
      {.path = "Other.mlmodelc/coremldata.bin", .content = "not wanted"},
      {.path = "PldaRho.mlmodelc/coremldata.bin", .content = LoopbackHub::generated(120, 5)},
      {.path = "README.md", .content = "not wanted"},
      {.path = "Segmentation.mlmodelc/coremldata.bin", .content = LoopbackHub::generated(200, 6)},
      {.path = "Segmentation.mlmodelc/empty.bin", .content = ""},
      {.path = "Segmentation.mlmodelc/weights/weight.bin", .content = LoopbackHub::generated(30000, 7)},
      {.path = "Segmentation.mlpackage/x.bin", .content = "not wanted"},
      {.path = "config.json", .content = "{\"kept\":true}"},
      {.path = "plda-parameters.json", .content = "{\"rho\":[1,2,3]}"},
  };
}

// Every file that the diarizer's road fetches, in listing order.
const std::vector<std::string> kFetched = {"Embedding.mlmodelc/coremldata.bin",
                                           "Embedding.mlmodelc/model data.bin",
                                           "Embedding.mlmodelc/weights/weight.bin",
                                           "FBank.mlmodelc/coremldata.bin",
                                           "PldaRho.mlmodelc/coremldata.bin",
                                           "Segmentation.mlmodelc/coremldata.bin",
                                           "Segmentation.mlmodelc/weights/weight.bin",
                                           "config.json",
                                           "plda-parameters.json"};

class RepoDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Tokens from the developer's environment must not influence the requests.
    env_.unset("HF_TOKEN").unset("HUGGING_FACE_HUB_TOKEN").unset("HUGGINGFACEHUB_API_TOKEN");
    ModelRegistry::setBaseURL(hub_.baseURL());
    hub_.addRepo(Repo::diarizer.remotePath(), kPinned, diarizerFiles());
  }
  void TearDown() override {
    ModelRegistry::setBaseURL(std::nullopt);
    HFClient::setOfflineMode(false);
  }

  fs::path folder() const { return dir_ / "speaker-diarization"; }

  // The diarizer's download on its road; waits between attempts are recorded, not slept.
  void downloadDiarizer(const ProgressHandler& handler = {}) {
    // The control replaces the sleeper alone, so attempts and their delays are decided as usual
    // and end up in delays_ for the test to check.
    FileDownloader::Control control;
    control.sleeper = [this](double s, std::stop_token) { delays_.push_back(s); };
    ::testing::internal::CaptureStderr();
    try {
      ModelHub::download(Repo::diarizer, dir_.path(), "offline", {}, DownloadConfig::defaults(), handler, std::nullopt,
                         control);
    } catch (...) {
      ::testing::internal::GetCapturedStderr();
      throw;
    }
    ::testing::internal::GetCapturedStderr();
  }
  // Gives the kind of the DownloadError that the call throws and keeps its message in last_. A
  // call that succeeds gives nullopt, which equals no kind, so the comparison in the test fails.
  // Any other exception passes through and fails the test.
  std::optional<Kind> failure(const std::function<void()>& call) {
    try {
      call();
    } catch (const DownloadError& e) {
      last_ = e.what();
      return e.kind();
    }
    return std::nullopt;
  }
  // Strips the common prefix from the recorded paths, so the result can be compared with the names
  // in the listing. The hub records path in decoded form, with a real space, while target keeps
  // the form sent over the wire.
  std::vector<std::string> resolvedPaths() const {
    std::vector<std::string> out;
    const std::string prefix = "/" + Repo::diarizer.remotePath() + "/resolve/" + kPinned + "/";
    for (const auto& r : hub_.resolveRequests()) {
      EXPECT_TRUE(r.path.starts_with(prefix)) << r.path;
      out.push_back(r.path.substr(prefix.size()));
    }
    return out;
  }
  // Every served file the road fetches is on disk with the same bytes, and nothing else is.
  void expectServedFilesOnDisk() const {
    // The marker and the empty file are on disk without having been requested, so kFetched does
    // not name them.
    std::set<std::string> expected{ModelCache::kRevisionMarker, "Segmentation.mlmodelc/empty.bin"};
    expected.insert(kFetched.begin(), kFetched.end());
    std::set<std::string> onDisk;
    for (const auto& e : fs::recursive_directory_iterator(folder())) {
      if (e.is_regular_file()) onDisk.insert(fs::relative(e.path(), folder()).generic_string());
    }
    // Comparing whole sets catches both a missing file and a leftover, such as a partial file or a
    // decoy.
    EXPECT_EQ(onDisk, expected);
    for (const auto& f : diarizerFiles()) {
      // Decoys are skipped here; the comparison of the sets has already shown that they are
      // absent.
      if (expected.contains(f.path)) {
        EXPECT_EQ(readFile(folder() / f.path), f.content) << f.path;
      }
    }
  }

  testing::ScopedEnv env_;
  testing::TempDir dir_;
  LoopbackHub hub_;
  // The seconds of each wait between attempts, in order; an empty list means that nothing was
  // retried.
  std::vector<double> delays_;
  // The message of the last DownloadError that failure() caught.
  std::string last_;
};

// Keeps the reports in arrival order under a lock. The handler points back at this object, which
// must therefore outlive the download.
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

TEST_F(RepoDownloadTest, TheDiarizerRoadFetchesEachNeededFileOnce) {
  testing::LogCapture log;
  ProgressLog progress;
  downloadDiarizer(progress.handler());

  EXPECT_EQ(resolvedPaths(), kFetched) << "the empty file is created without a request";
  const auto targets = hub_.resolveRequests();
  // Entry 1 is the file with the space, and the raw target must carry it as %20.
  EXPECT_EQ(targets[1].target,
            "/" + Repo::diarizer.remotePath() + "/resolve/" + kPinned + "/Embedding.mlmodelc/model%20data.bin");
  expectServedFilesOnDisk();
  EXPECT_EQ(readFile(folder() / ModelCache::kRevisionMarker), kPinned + "\n");

  // The ten files are the nine fetched ones and the empty one, which is counted although it costs
  // no request.
  EXPECT_THAT(log.messages(Level::info, "DownloadUtils"),
              ElementsAre("Downloading speaker-diarization from HuggingFace...", "Found 10 files to download",
                          "Downloaded 10/10 files", "Downloaded all required models for speaker-diarization"));

  // Listing first, then downloading reports that never go back and end at half of the whole.
  ASSERT_GE(progress.reports.size(), 2u);
  EXPECT_EQ(progress.reports[0], (DownloadProgress{0, DownloadPhase::listing()}));
  double last = 0;
  int lastDone = 0;
  std::vector<int> fileEnds;
  // Starts at 1 because report 0 is the listing, checked above. Several reports may share the same
  // file count while bytes arrive, so the checks allow equal values.
  for (size_t i = 1; i < progress.reports.size(); ++i) {
    const auto& p = progress.reports[i];
    ASSERT_EQ(p.phase.kind, DownloadPhase::Kind::downloading) << i;
    EXPECT_EQ(p.phase.totalFiles, 10);
    EXPECT_GE(p.fractionCompleted, last) << i;
    EXPECT_GE(p.phase.completedFiles, lastDone) << i;
    last = p.fractionCompleted;
    lastDone = p.phase.completedFiles;
  }
  EXPECT_EQ(progress.reports.back(), (DownloadProgress{0.5, DownloadPhase::downloading(10, 10)}));
}

TEST_F(RepoDownloadTest, ASecondCallListsAgainAndFetchesNothing) {
  downloadDiarizer();
  // Forgets the first call's requests, so what is recorded from here on belongs to the second
  // call.
  hub_.clearRequests();
  testing::LogCapture log;
  ProgressLog progress;
  downloadDiarizer(progress.handler());
  EXPECT_TRUE(hub_.resolveRequests().empty());
  EXPECT_FALSE(hub_.requests().empty()) << "the tree is listed again";
  // With nothing left to fetch, no downloading report follows the listing, not even one at 0.5.
  EXPECT_THAT(progress.reports, ElementsAre(DownloadProgress{0, DownloadPhase::listing()}));
  // The line that counts downloaded files is missing for the same reason; the other three lines
  // still come.
  EXPECT_THAT(log.messages(Level::info, "DownloadUtils"),
              ElementsAre("Downloading speaker-diarization from HuggingFace...", "Found 10 files to download",
                          "Downloaded all required models for speaker-diarization"));
  expectServedFilesOnDisk();
}

TEST_F(RepoDownloadTest, ADroppedConnectionIsResumedWithinTheCall) {
  // The file has 30000 bytes, so the connection breaks inside the body. The fault acts once and
  // the next attempt gets through.
  hub_.addFault({.kind = Fault::Kind::dropAfter, .match = "Segmentation.mlmodelc/weights/weight.bin", .bytes = 7000});
  downloadDiarizer();
  EXPECT_THAT(delays_, ElementsAre(1.0));
  std::vector<LoopbackHub::Recorded> weights;
  for (const auto& r : hub_.resolveRequests()) {
    if (r.path.ends_with("Segmentation.mlmodelc/weights/weight.bin")) weights.push_back(r);
  }
  ASSERT_EQ(weights.size(), 2u);
  EXPECT_FALSE(weights[0].header("Range"));
  // The first 7000 bytes are kept, and since offsets start at 0 the next one needed is byte 7000.
  EXPECT_EQ(weights[1].header("Range"), "bytes=7000-");
  // If-Range ties the rest to the version already held in part: a server whose file has changed
  // sends the whole file instead of a range that would not fit.
  EXPECT_TRUE(weights[1].header("If-Range"));
  expectServedFilesOnDisk();
}

TEST_F(RepoDownloadTest, A404EndsTheCallAtOnceAndTheNextCallResumes) {
  const std::string weights = "Segmentation.mlmodelc/weights/weight.bin";
  // The two faults match the same file and are met in the order in which they were added: the
  // first attempt is dropped after 9000 bytes, and its retry gets the 404.
  hub_.addFault({.kind = Fault::Kind::dropAfter, .match = weights, .bytes = 9000});
  hub_.addFault({.kind = Fault::Kind::status, .match = weights, .status = 404});
  EXPECT_EQ(failure([&] { downloadDiarizer(); }), Kind::downloadFailed);
  EXPECT_EQ(last_, "Failed to download " + weights + ": The server answered with HTTP status 404.");
  EXPECT_THAT(delays_, ElementsAre(1.0)) << "the drop is retried, the 404 is not";
  // The partial file and its validator must both survive the failure, since the next call needs
  // the one for the offset and the other for If-Range.
  const fs::path partial = FileDownloader::partialFile(folder() / weights);
  EXPECT_EQ(fs::file_size(partial), 9000u);
  EXPECT_TRUE(fs::exists(FileDownloader::validatorFile(partial)));
  EXPECT_TRUE(fs::exists(folder() / "FBank.mlmodelc" / "coremldata.bin")) << "finished files stay";
  // config.json comes after the weights in the listing, so its turn did not come.
  EXPECT_FALSE(fs::exists(folder() / "config.json"));

  hub_.clearRequests();
  downloadDiarizer();
  auto paths = resolvedPaths();
  // Six files were finished before the failure and are not requested again. The three left are the
  // broken one and the two behind it.
  EXPECT_EQ(paths, std::vector<std::string>({weights, "config.json", "plda-parameters.json"}));
  EXPECT_EQ(hub_.resolveRequests()[0].header("Range"), "bytes=9000-");
  expectServedFilesOnDisk();
}

TEST_F(RepoDownloadTest, AStopReachesTheRunningTransfer) {
  const std::string weights = "Segmentation.mlmodelc/weights/weight.bin";
  // 30000 bytes in pieces of 1000 with 200 ms for each take about 6 seconds. That is longer than
  // the 5 seconds allowed below, so a stop that waited for the file to finish would fail the test.
  hub_.addFault(
      {.kind = Fault::Kind::slowBody, .match = weights, .delay = std::chrono::milliseconds(200), .bytes = 1000});
  std::stop_source stop;
  FileDownloader::Control control;
  control.stop = stop.get_token();
  std::thread stopper([&] {
    // Waits for the partial file to appear, so that the stop meets a transfer under way. The wait
    // is bounded to 500 rounds of 10 ms, about 5 seconds, after which the stop is requested anyway
    // and the thread can end.
    for (int i = 0; i < 500 && !fs::exists(FileDownloader::partialFile(folder() / weights)); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    stop.request_stop();
  });
  const auto start = std::chrono::steady_clock::now();
  ::testing::internal::CaptureStderr();
  try {
    ModelHub::download(Repo::diarizer, dir_.path(), "offline", {}, DownloadConfig::defaults(), {}, std::nullopt,
                       control);
    ADD_FAILURE() << "expected a cancellation";
  } catch (...) {
    // The exception may be of any type that RetryPolicy counts as a cancellation.
    EXPECT_TRUE(RetryPolicy::isCancellation(std::current_exception()));
  }
  ::testing::internal::GetCapturedStderr();
  // Joined outside the try block, so the thread has ended whichever way the download went;
  // destroying a joinable thread would end the program.
  stopper.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_TRUE(fs::exists(FileDownloader::partialFile(folder() / weights))) << "kept for the next call";
  EXPECT_FALSE(fs::exists(folder() / "config.json"));
}

// Neither failure may leave a trace on disk: the folder must not be created before the listing has
// succeeded.
TEST_F(RepoDownloadTest, FailuresBeforeTheFilesLeaveTheFolderAlone) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    Kind kind;
    std::string message;
  } cases[] = {
      {"rate-limited listing",
       [&] { hub_.setListingPage("/api/models/" + Repo::diarizer.remotePath() + "/tree/" + kPinned, 429, "[]", {}); },
       Kind::rateLimited, "Hugging Face rate limit encountered: Rate limited while listing files (HTTP 429)"},
      {"offline", [&] { HFClient::setOfflineMode(true); }, Kind::networkDisabled,
       "Kelvarra offline mode: download(speaker-diarization) blocked"},
  };
  // The arrangements are not undone between cases, so the offline case has to stay last: offline
  // mode would block the download before it reached the rate-limited listing.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    EXPECT_EQ(failure([&] { downloadDiarizer(); }), c.kind);
    EXPECT_EQ(last_, c.message);
    EXPECT_FALSE(fs::exists(folder()));
    EXPECT_TRUE(hub_.resolveRequests().empty());
  }
}

// The check for missing names runs after the transfers, so files that were found are already on
// disk when it throws.
TEST_F(RepoDownloadTest, ANameTheListingLacksEndsWithModelNotFound) {
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(failure([&] {
              ModelHub::download(Repo::diarizer, dir_.path(), "offline", {"Zeta.mlmodelc", "Alpha.mlmodelc"},
                                 DownloadConfig::defaults(), {});
            }),
            Kind::modelNotFound);
  ::testing::internal::GetCapturedStderr();
  // Zeta was passed first, yet Alpha is reported: the order of the arguments does not decide which
  // missing name is given.
  EXPECT_EQ(last_, "Model file not found: Alpha.mlmodelc");
  EXPECT_TRUE(fs::exists(folder() / "plda-parameters.json")) << "what was fetched stays";
}

// Without sizes there is no byte total, so the fraction is half of the finished files over all
// files: 0.5 * 1 / 4 = 0.125 after the first, then 0.125 more for each.
TEST_F(RepoDownloadTest, UnknownSizesCountFilesForProgress) {
  LoopbackHub hub;
  hub.addRepo("Pemberlyn/sizeless", "main",
              {{.path = "A.mlmodelc/a.bin", .content = "aaaa", .listSize = false},
               {.path = "A.mlmodelc/b.bin", .content = "bb", .listSize = false},
               {.path = "A.mlmodelc/c.bin", .content = "c", .listSize = false},
               {.path = "A.mlmodelc/d.bin", .content = "dd", .listSize = false}});
  // Replaces the address set by the fixture, so the requests go to the local hub.
  ModelRegistry::setBaseURL(hub.baseURL());
  ProgressLog progress;
  ModelHub::download(ModelHub::RepoLocation{"Pemberlyn/sizeless", std::nullopt, "sizeless", "main"}, dir_.path(),
                     {"A.mlmodelc"}, DownloadConfig::defaults(), progress.handler());
  EXPECT_THAT(progress.reports, ElementsAre(DownloadProgress{0, DownloadPhase::listing()},
                                            DownloadProgress{0.125, DownloadPhase::downloading(1, 4)},
                                            DownloadProgress{0.25, DownloadPhase::downloading(2, 4)},
                                            DownloadProgress{0.375, DownloadPhase::downloading(3, 4)},
                                            DownloadProgress{0.5, DownloadPhase::downloading(4, 4)}))
      << "no live byte reports without a total";
  EXPECT_EQ(readFile(dir_ / "sizeless" / "A.mlmodelc" / "a.bin"), "aaaa");
  EXPECT_FALSE(fs::exists(dir_ / "sizeless" / ModelCache::kRevisionMarker)) << "main has no marker";
}

// The count line is tied to fetching a file. When the tenth file is empty, it is created without a
// fetch and the line for 10 is left out, but the file still counts, so the next line reads 20/25.
TEST_F(RepoDownloadTest, TheCountLineComesEveryTenFilesAndAfterTheLast) {
  struct Case {
    const char* name;
    int emptyAt;  // 1-based position of a file of size 0, or 0
    std::vector<std::string> lines;
  } cases[] = {
      {"all fetched", 0, {"Downloaded 10/25 files", "Downloaded 20/25 files", "Downloaded 25/25 files"}},
      {"an empty file at position 10", 10, {"Downloaded 20/25 files", "Downloaded 25/25 files"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackHub hub;
    std::vector<LoopbackHub::File> files;
    for (int i = 1; i <= 25; ++i) {
      char name[32];
      // Two digits with a leading zero make the order by name agree with the order by number, so
      // the file at position 10 is f10 in the listing too.
      std::snprintf(name, sizeof name, "Big.mlmodelc/f%02d.bin", i);
      files.push_back({.path = name, .content = i == c.emptyAt ? "" : std::string(10, 'x')});
    }
    hub.addRepo("Pemberlyn/many", "main", files);
    ModelRegistry::setBaseURL(hub.baseURL());
    // A new folder for each case; otherwise the second would find the files of the first and
    // download nothing.
    testing::TempDir dir;
    testing::LogCapture log;
    ModelHub::download(ModelHub::RepoLocation{"Pemberlyn/many", std::nullopt, "many", "main"}, dir.path(),
                       {"Big.mlmodelc"}, DownloadConfig::defaults(), {});
    std::vector<std::string> lines;
    for (const auto& m : log.messages(Level::info, "DownloadUtils")) {
      // Both ends are tested because the closing line also begins with "Downloaded " but does not
      // end in " files".
      if (m.starts_with("Downloaded ") && m.ends_with(" files")) lines.push_back(m);
    }
    EXPECT_EQ(lines, c.lines);
  }
}

// The sub-path is cut from the place on disk: models/vocab.json lands as vocab.json. A name not
// found under the sub-path is then looked for at the root of the repository.
TEST_F(RepoDownloadTest, ASubPathRepositoryFindsRootFilesThroughTheFallback) {
  testing::TempDir served;
  for (const auto& [path, content] :
       std::vector<std::pair<std::string, std::string>>{{"models/Encoder.mlmodelc/coremldata.bin", "enc"},
                                                        {"models/Encoder.mlmodelc/weights/w.bin", "weights"},
                                                        {"models/Decoder.mlmodelc/coremldata.bin", "dec"},
                                                        {"models/vocab.json", "{\"v\":1}"},
                                                        {"models/notes.txt", "notes"},
                                                        {"other/vocab.json", "other"},
                                                        {"other/root-only.json", "deep"},
                                                        {"root-only.json", "{\"root\":true}"}}) {
    writeFile(served / path, content);
  }
  LoopbackHub hub;
  hub.addRepoFromFolder("Pemberlyn/multi", "main", served.path().string());
  ModelRegistry::setBaseURL(hub.baseURL());
  ModelHub::download(ModelHub::RepoLocation{"Pemberlyn/multi", "models", "multi", "main"}, dir_.path(),
                     {"Encoder.mlmodelc", "vocab.json", "root-only.json"}, DownloadConfig::defaults(), {});
  const fs::path repo = dir_ / "multi";
  EXPECT_EQ(readFile(repo / "Encoder.mlmodelc" / "coremldata.bin"), "enc");
  EXPECT_EQ(readFile(repo / "Encoder.mlmodelc" / "weights" / "w.bin"), "weights");
  EXPECT_EQ(readFile(repo / "vocab.json"), "{\"v\":1}");
  EXPECT_EQ(readFile(repo / "root-only.json"), "{\"root\":true}") << "found at the root, placed at the top";
  EXPECT_FALSE(fs::exists(repo / "Decoder.mlmodelc"));
  EXPECT_FALSE(fs::exists(repo / "notes.txt"));
  EXPECT_FALSE(fs::exists(repo / "other"));
  std::vector<std::string> listings;
  for (const auto& r : hub.requests()) {
    if (r.path.starts_with("/api/")) listings.push_back(r.target);
  }
  // The tree is walked folder by folder. Decoder.mlmodelc gets no listing, because the include
  // rule already rejects the folder, and the root is listed last, for the one name still missing.
  EXPECT_THAT(listings, ElementsAre("/api/models/Pemberlyn/multi/tree/main/models",
                                    "/api/models/Pemberlyn/multi/tree/main/models/Encoder.mlmodelc",
                                    "/api/models/Pemberlyn/multi/tree/main/models/Encoder.mlmodelc/weights",
                                    "/api/models/Pemberlyn/multi/tree/main"))
      << "the fallback lists the root once and enters no folder";
}

// The rule is asked two things: for a folder, whether to enter it; for a file, whether to fetch
// it.
TEST(RepoIncludeRule, WithoutASubPath) {
  const auto rule = ModelHub::repoIncludeRule(std::nullopt, {"Segmentation.mlmodelc/", "plda-parameters.json/"});
  struct Case {
    const char* path;
    bool folder;
    bool included;
  } cases[] = {
      {"Segmentation.mlmodelc", true, true},
      {"Segmentation.mlmodelc/weights", true, true},
      {"Segmentation.mlpackage", true, false},
      {"FBank.mlmodelc", true, false},
      {"plda-parameters.json", false, true},
      {"config.json", false, true},
      {"README.txt", false, true},
      {"README.md", false, false},
      {"Segmentation.mlmodelc/weights/w.bin", false, true},
      {"FBank.mlmodelc/coremldata.bin", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(rule(c.path, c.folder), c.included);
  }
  // With no patterns there is nothing to select by, so even README.md passes.
  const auto all = ModelHub::repoIncludeRule(std::nullopt, {});
  EXPECT_TRUE(all("anything", true));
  EXPECT_TRUE(all("README.md", false));
}

// A sub-path adds a boundary: what lies outside it is refused, even a .json file that would pass
// at the root.
TEST(RepoIncludeRule, WithASubPath) {
  const auto rule = ModelHub::repoIncludeRule("models", {"models/Encoder.mlmodelc/"});
  struct Case {
    const char* path;
    bool folder;
    bool included;
  } cases[] = {
      {"models", true, true},
      {"models/Encoder.mlmodelc", true, true},
      {"models/Decoder.mlmodelc", true, false},
      {"models/plain", true, true},
      {"other", true, false},
      {"models/vocab.json", false, true},
      {"models/tokenizer.model", false, true},
      {"models/weights.bin", false, true},
      {"models/notes.txt", false, false},
      {"other/vocab.json", false, false},
      {"models/Encoder.mlmodelc/coremldata.bin", false, true},
      {"models/Decoder.mlmodelc/coremldata.bin", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(rule(c.path, c.folder), c.included);
  }
  // Dropping the patterns lifts the limits on bundles and endings, but the sub-path still holds:
  // other/notes.txt stays out.
  const auto open = ModelHub::repoIncludeRule("models", {});
  EXPECT_TRUE(open("models/Decoder.mlmodelc", true)) << "with no patterns a bundle under the sub-path is entered";
  EXPECT_TRUE(open("models/notes.txt", false));
  EXPECT_FALSE(open("other/notes.txt", false));
}

}  // namespace
}  // namespace quindle::models
