/*
 * Runs the file downloader against a loopback hub that can drop, stall or falsify its answers. A
 * download writes to a partial file, with a validator file beside it that records which version of
 * the content the bytes belong to; a later attempt sends both back as Range and If-Range. Most
 * tests set up these files or a fault, call fetch and then compare the files, the hub's recorded
 * requests and the waits between attempts. The ensure tests cover moving the result to its
 * destination, fetchData returns a body in memory, and the final test only builds addresses.
 */
#include "models/Download/FileDownloader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "models/Download/DownloadError.h"
#include "models/Download/HFClient.h"
#include "models/Download/PlatformError.h"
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
using Fault = LoopbackHub::Fault;
using Kind = DownloadError::Case;
using namespace std::chrono_literals;

const std::string kRepo = "Pemberlyn/demo";
// The quotes belong to the tag itself and are stored and sent with it.
const std::string kEtag = "\"v1\"";
const std::string kModified = "Sat, 12 Dec 2026 10:00:00 GMT";

class FileDownloaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // With no token set, requests carry no Authorization header unless a test asks for one.
    env_.unset("HF_TOKEN").unset("HUGGING_FACE_HUB_TOKEN").unset("HUGGINGFACEHUB_API_TOKEN");
    ModelRegistry::setBaseURL(hub_.baseURL());
    // The first three files differ in what a resume can rely on: a strong ETag, a weak one with a
    // Last-Modified date, and an empty ETag. The last one has a body that looks like a web page.
    hub_.addRepo(kRepo, "main",
                 {{.path = "w.bin", .content = content_, .etag = kEtag},
                  {.path = "weak.bin", .content = content_, .etag = "W/\"weak\"", .lastModified = kModified},
                  {.path = "bare.bin", .content = content_, .etag = ""},
                  {.path = "Embedding.mlmodelc/model data.bin", .content = "blank"},
                  {.path = "page.bin", .content = "<!DOCTYPE html><html></html>"}});
  }
  void TearDown() override {
    // Base address and offline mode are process-wide, so a value left behind would reach later
    // tests.
    ModelRegistry::setBaseURL(std::nullopt);
    HFClient::setOfflineMode(false);
  }

  fs::path destination(const std::string& name = "w.bin") const { return dir_ / name; }
  fs::path partial(const std::string& name = "w.bin") const { return FileDownloader::partialFile(destination(name)); }
  // The validator's path derives from the partial file's, not from the destination, so the two
  // always belong together.
  fs::path validator(const std::string& name = "w.bin") const { return FileDownloader::validatorFile(partial(name)); }

  // One download call of a hub file into its partial file; waits between attempts are recorded, not slept.
  fs::path fetch(const std::string& name = "w.bin", int64_t expected = 5000, int attempts = 1,
                 FileDownloader::Control control = {}, const ByteCallback& onBytes = {}) {
    // The control is a copy, so filling in the sleeper does not touch the caller's. A sleeper
    // passed by a test is kept, and its waits then do not appear in delays_.
    if (!control.sleeper) control.sleeper = [this](double s, std::stop_token) { delays_.push_back(s); };
    ::testing::internal::CaptureStderr();
    // Capturing keeps mirrored log lines out of the test output. It has to end on both paths,
    // because a capture left open would break the next one.
    try {
      auto result = FileDownloader::download(FileDownloader::resolveRequest(kRepo, "main", name, 10), name, expected,
                                             partial(name), onBytes, attempts, 1.0, config_, std::nullopt, control);
      ::testing::internal::GetCapturedStderr();
      return result;
    } catch (...) {
      ::testing::internal::GetCapturedStderr();
      throw;
    }
  }
  // The failure of a call, as a DownloadError kind.
  std::optional<Kind> failure(const std::function<void()>& call) {
    // Only a DownloadError is turned into a kind. Other exceptions, such as UrlError from a lost
    // connection, pass through and fail the test; an empty result means that nothing was thrown.
    try {
      call();
    } catch (const DownloadError& e) {
      last_ = e.what();
      return e.kind();
    }
    return std::nullopt;
  }

  // The length equals the default expected size in fetch, so the two have to change together.
  const std::string content_ = LoopbackHub::generated(5000, 11);
  testing::ScopedEnv env_;
  testing::TempDir dir_;
  LoopbackHub hub_;
  DownloadConfig config_{};
  std::vector<double> delays_;
  std::string last_;
};

TEST_F(FileDownloaderTest, AFreshDownloadWritesThePartialFileAndLeavesNoValidator) {
  std::vector<std::pair<int64_t, int64_t>> bytes;
  ::testing::internal::CaptureStderr();
  const auto result = FileDownloader::download(
      FileDownloader::resolveRequest(kRepo, "main", "w.bin", 10), "w.bin", 5000, partial(),
      [&](int64_t w, int64_t t) { bytes.emplace_back(w, t); }, 4, 1.0, config_, std::nullopt);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(result, partial());
  EXPECT_EQ(readFile(partial()), content_);
  // A finished file has nothing left to resume, so its validator is removed.
  EXPECT_FALSE(fs::exists(validator()));
  ASSERT_FALSE(bytes.empty());
  // The last report has to show all bytes written against the full total.
  EXPECT_EQ(bytes.back(), (std::pair<int64_t, int64_t>(5000, 5000)));
  auto requests = hub_.resolveRequests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_FALSE(requests[0].header("Range"));
  EXPECT_FALSE(requests[0].header("If-Range"));
  EXPECT_FALSE(requests[0].header("Authorization"));
}

TEST_F(FileDownloaderTest, ADroppedConnectionResumesWithRangeAndIfRange) {
  hub_.addFault({.kind = Fault::Kind::dropAfter, .match = "w.bin", .bytes = 1200});
  // With a single attempt the connection error itself reaches the caller, not a DownloadError.
  EXPECT_THROW(fetch(), http::UrlError);
  EXPECT_EQ(readFile(partial()), content_.substr(0, 1200)) << "the partial file keeps what arrived";
  EXPECT_EQ(readFile(validator()), kEtag) << "the validator of the response that started it";

  testing::LogCapture log;
  // Set only between the two calls, the token still shows in the second request, so it is looked
  // up per call and not once at start.
  env_.set("HF_TOKEN", "tok");
  std::vector<std::pair<int64_t, int64_t>> bytes;
  EXPECT_EQ(readFile(fetch("w.bin", 5000, 1, {}, [&](int64_t w, int64_t t) { bytes.emplace_back(w, t); })), content_);
  ASSERT_FALSE(bytes.empty());
  EXPECT_GT(bytes.front().first, 1200) << "a 206 counts on from the bytes on disk";
  EXPECT_EQ(bytes.front().second, 5000) << "the total from Content-Range";
  EXPECT_FALSE(fs::exists(validator()));
  auto requests = hub_.resolveRequests();
  ASSERT_EQ(requests.size(), 2u);
  // Offsets count from 0, so with 1200 bytes on disk the first one still needed is number 1200.
  EXPECT_EQ(requests[1].header("Range"), "bytes=1200-");
  EXPECT_EQ(requests[1].header("If-Range"), kEtag);
  EXPECT_EQ(requests[1].header("Authorization"), "Bearer tok");
  EXPECT_THAT(log.messages(AppLogger::Level::info, "DownloadUtils"),
              ElementsAre("Resuming w.bin from byte 1200 (attempt 1)"));
}

TEST_F(FileDownloaderTest, ResumeStatesOfThePartialFile) {
  // An empty partial or validator means that the file is not created. The range is what the first
  // request should carry, and requests counts those sent by the whole call.
  struct Case {
    const char* name;
    std::optional<std::string> partial;
    std::optional<std::string> validator;
    int64_t expected;
    size_t requests;
    std::optional<std::string> range;
  } cases[] = {
      {"validator with a line break", content_.substr(0, 1000), kEtag + "\n", 5000, 1, "bytes=1000-"},
      {"no validator: cleared, from zero", content_.substr(0, 1000), std::nullopt, 5000, 1, std::nullopt},
      {"blank validator: cleared", content_.substr(0, 1000), " \n", 5000, 1, std::nullopt},
      {"validator that is no text: cleared", content_.substr(0, 1000), std::string("\xff\xfe"), 5000, 1, std::nullopt},
      // Sent as it stands, the line break would end the If-Range line and start a header of the file's own.
      {"validator with a header line inside: cleared", content_.substr(0, 1000), kEtag + "\r\nX-Injected: 1\n", 5000, 1,
       std::nullopt},
      {"validator with a NUL inside: cleared", content_.substr(0, 1000), kEtag + std::string(1, '\0') + "x", 5000, 1,
       std::nullopt},
      {"changed on the server: 200 rewrites", std::string(1000, 'x'), "\"old\"", 5000, 1, "bytes=1000-"},
      {"already complete: no request", content_, kEtag, 5000, 0, std::nullopt},
      {"longer than expected: cleared", content_ + "tail", kEtag, 5000, 1, std::nullopt},
      {"complete but unknown size: 416, cleared, restarted", content_, kEtag, -1, 2, "bytes=5000-"},
      {"empty partial with a validator", std::string(), kEtag, 5000, 1, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing files and requests makes each row depend only on what it writes itself.
    fs::remove(partial());
    fs::remove(validator());
    hub_.clearRequests();
    if (c.partial) writeFile(partial(), *c.partial);
    if (c.validator) writeFile(validator(), *c.validator);
    // The row with 5000 bytes and expected size −1 sends two requests: without a size the file
    // cannot be recognised as complete, so bytes=5000- is asked for, the hub answers 416, and the
    // cleared download starts over.
    EXPECT_EQ(readFile(fetch("w.bin", c.expected, 2)), content_);
    EXPECT_FALSE(fs::exists(validator()));
    auto requests = hub_.resolveRequests();
    // Ends the row before requests[0] or requests[1] could be read out of range.
    ASSERT_EQ(requests.size(), c.requests);
    if (c.requests > 0) {
      EXPECT_EQ(requests[0].header("Range"), c.range);
      if (c.range) {
        // Only the line break at the end of the stored validator is left out of the header. If
        // there is none, find gives npos and substr returns the whole text.
        EXPECT_EQ(requests[0].header("If-Range"), c.validator->substr(0, c.validator->find('\n')));
      }
      if (c.requests > 1) {
        EXPECT_FALSE(requests[1].header("Range")) << "a restart asks for the whole file";
      }
    }
  }
}

TEST_F(FileDownloaderTest, ANewResponseReplacesTheValidator) {
  // An If-Range that no longer matches gets the whole file; cut it short to see what was kept.
  writeFile(partial(), std::string(1000, 'x'));
  // This tag does not match the hub's, so the hub ignores the range and sends the file from its
  // start.
  writeFile(validator(), "\"old\"");
  hub_.addFault({.kind = Fault::Kind::dropAfter, .match = "w.bin", .bytes = 300});
  EXPECT_THROW(fetch(), http::UrlError);
  // A length of exactly 300 shows that the 1000 old bytes were cut off, not merely overwritten at
  // the front.
  EXPECT_EQ(readFile(partial()), content_.substr(0, 300)) << "rewritten from byte 0";
  // The new tag is already stored although the body broke off, so these 300 bytes can be resumed.
  EXPECT_EQ(readFile(validator()), kEtag);

  struct Case {
    const char* file;
    std::optional<std::string> stored;
  } cases[] = {{"weak.bin", kModified}, {"bare.bin", std::nullopt}};
  // HTTP does not allow a weak ETag in If-Range, so the date is stored for weak.bin. With bare.bin
  // there is nothing to store, and the stale validator has to go, or it would be paired with bytes
  // from a different response.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    writeFile(partial(c.file), "stale");
    writeFile(validator(c.file), "\"stale\"");
    hub_.addFault({.kind = Fault::Kind::dropAfter, .match = c.file, .bytes = 100});
    EXPECT_THROW(fetch(c.file), http::UrlError);
    EXPECT_EQ(fs::exists(validator(c.file)), c.stored.has_value());
    if (c.stored) {
      EXPECT_EQ(readFile(validator(c.file)), *c.stored);
    }
  }
  // A Last-Modified validator resumes like an ETag.
  EXPECT_EQ(readFile(fetch("weak.bin")), content_);
  EXPECT_EQ(hub_.resolveRequests().back().header("If-Range"), kModified);
}

TEST_F(FileDownloaderTest, BadAnswersAreRefusedAndCleared) {
  // Without a fault the hub's ordinary answer is the bad one. Of the two size rows, 5000 of 6000
  // bytes is reported with its count, while a body exceeding 4000 is reported as "more", without
  // its full length. The content type appears in lower case whatever the server sent.
  struct Case {
    const char* name;
    std::optional<Fault> fault;
    std::string file;
    int64_t expected;
    std::string message;
  } cases[] = {
      {"html content type",
       Fault{.kind = Fault::Kind::status,
             .match = "w.bin",
             .status = 200,
             .body = "<p>busy</p>",
             .contentType = "Text/HTML; charset=UTF-8"},
       "w.bin", 5000,
       "Downloaded artifact for w.bin is invalid (server returned Content-Type: text/html; charset=utf-8); refusing to "
       "cache it."},
      {"empty body", Fault{.kind = Fault::Kind::status, .match = "w.bin", .status = 200, .body = ""}, "w.bin", -1,
       "Downloaded artifact for w.bin is invalid (empty file); refusing to cache it."},
      {"markup body", std::nullopt, "page.bin", 0,
       "Downloaded artifact for page.bin is invalid (response body begins with HTML markup); refusing to cache it."},
      {"shorter than listed", std::nullopt, "w.bin", 6000,
       "Downloaded artifact for w.bin is invalid (size mismatch (expected 6000 bytes, got 5000)); refusing to cache "
       "it."},
      {"longer than listed", std::nullopt, "w.bin", 4000,
       "Downloaded artifact for w.bin is invalid (size mismatch (expected 4000 bytes, got more)); refusing to cache "
       "it."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.fault) hub_.addFault(*c.fault);
    // fetch makes one attempt by default, so the first refusal reaches the caller.
    EXPECT_EQ(failure([&] { fetch(c.file, c.expected); }), Kind::invalidArtifact);
    EXPECT_EQ(last_, c.message);
    // Bytes kept from a refused answer could be resumed by a later call and end up inside a good
    // file.
    EXPECT_FALSE(fs::exists(partial(c.file)));
    EXPECT_FALSE(fs::exists(validator(c.file)));
  }
}

TEST_F(FileDownloaderTest, AnHtmlAnswerIsRetriedFromZero) {
  hub_.addFault(
      {.kind = Fault::Kind::status, .match = "w.bin", .status = 200, .body = "<html>", .contentType = "text/html"});
  // The fault answers once, so the second of the four allowed attempts gets the real file, after a
  // single wait of the base 1.0 s.
  EXPECT_EQ(readFile(fetch("w.bin", 5000, 4)), content_);
  EXPECT_THAT(delays_, ElementsAre(1.0));
  EXPECT_EQ(hub_.resolveRequests().size(), 2u);
}

TEST_F(FileDownloaderTest, StatusAnswers) {
  // A Retry-After of 45 s is cut to 30; without one the base wait of 1.0 s applies.
  struct Case {
    const char* name;
    Fault fault;
    Kind kind;
    std::vector<double> delays;  // with 4 attempts, the fault answering once
  } cases[] = {
      {"429 asking for 45 s waits 30",
       {.kind = Fault::Kind::status, .match = "w.bin", .status = 429, .headers = {{"Retry-After", "45"}}},
       Kind::rateLimited,
       {30.0}},
      {"503 without a wish", {.kind = Fault::Kind::status, .match = "w.bin", .status = 503}, Kind::rateLimited, {1.0}},
      {"500 is retried", {.kind = Fault::Kind::status, .match = "w.bin", .status = 500}, Kind::downloadFailed, {1.0}},
      {"404 is final", {.kind = Fault::Kind::status, .match = "w.bin", .status = 404}, Kind::downloadFailed, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    delays_.clear();
    // fetch leaves its result in the partial file, so the previous row's download has to be
    // removed for this row to start from nothing.
    fs::remove(partial());
    Fault once = c.fault;
    hub_.addFault(once);
    // A row without waits is a final failure and is checked by its kind. The others recover on the
    // second attempt, so they are checked by content and by the wait.
    if (c.delays.empty()) {
      EXPECT_EQ(failure([&] { fetch("w.bin", 5000, 4); }), c.kind);
    } else {
      EXPECT_EQ(readFile(fetch("w.bin", 5000, 4)), content_);
    }
    EXPECT_EQ(delays_, c.delays);
  }
  // Only the 404 row ends in an error, so last_ holds its message.
  EXPECT_EQ(last_, "Failed to download w.bin: The server answered with HTTP status 404.");
}

TEST_F(FileDownloaderTest, A404KeepsThePartialFile) {
  hub_.addFault({.kind = Fault::Kind::dropAfter, .match = "w.bin", .bytes = 700});
  // The faults are used in the order they were added: the first attempt is cut off after 700
  // bytes, the second gets the 404.
  hub_.addFault({.kind = Fault::Kind::status, .match = "w.bin", .status = 404});
  EXPECT_EQ(failure([&] { fetch("w.bin", 5000, 4); }), Kind::downloadFailed);
  EXPECT_EQ(readFile(partial()), content_.substr(0, 700));
  EXPECT_EQ(readFile(validator()), kEtag);
  EXPECT_THAT(delays_, ElementsAre(1.0)) << "the drop is retried, the 404 ends the call";
  // Since the 404 left both files in place, a later call fetches only the 4300 bytes still needed.
  EXPECT_EQ(readFile(fetch()), content_);
  EXPECT_EQ(hub_.resolveRequests().back().header("Range"), "bytes=700-");
}

TEST_F(FileDownloaderTest, AStallIsRetriedAndResumed) {
  // These limits make the client give up long before the hub's pause of 5 s ends. If it waited
  // instead, a single request would finish the file and the count below would be 1.
  config_.minStallBytes = 1000;
  config_.stallWindow = 0.3;
  hub_.addFault({.kind = Fault::Kind::stallAfter, .match = "w.bin", .delay = 5000ms, .bytes = 2000});
  EXPECT_EQ(readFile(fetch("w.bin", 5000, 2)), content_);
  auto requests = hub_.resolveRequests();
  ASSERT_EQ(requests.size(), 2u);
  // The 2000 bytes that came before the stall are kept and not requested again.
  EXPECT_EQ(requests[1].header("Range"), "bytes=2000-");
}

TEST_F(FileDownloaderTest, OfflineSendsNothing) {
  HFClient::setOfflineMode(true);
  EXPECT_EQ(failure([&] { fetch(); }), Kind::networkDisabled);
  EXPECT_EQ(last_, "Kelvarra offline mode: download(w.bin) blocked");
  // ensure finds this file before it needs the network, so it succeeds offline. In this call
  // existence is enough: the 7 bytes written here do not match the listed 5000.
  writeFile(destination(), "present");
  EXPECT_EQ(FileDownloader::ensure({"w.bin", 5000}, kRepo, destination(), "main", false, config_, std::nullopt, {}),
            FileDownloader::Outcome::alreadyPresent);
  // fetchData is blocked as well, under its own operation name in the message.
  EXPECT_EQ(failure([&] { (void)FileDownloader::fetchData(hub_.baseURL() + "/x", "x.json", 1, 1.0, std::nullopt); }),
            Kind::networkDisabled);
  EXPECT_EQ(last_, "Kelvarra offline mode: fetchFile(x.json) blocked");
  // Being offline has to stop a request before it is sent, not merely discard the answer.
  EXPECT_TRUE(hub_.requests().empty());
}

TEST_F(FileDownloaderTest, EnsureFetchesMovesAndCreatesEmptyFiles) {
  // Neither folder in this path exists yet, so ensure has to create them.
  const fs::path blanks = dir_ / "repo" / "Embedding.mlmodelc" / "model data.bin";
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(FileDownloader::ensure({"Embedding.mlmodelc/model data.bin", 5}, kRepo, blanks, "main", true, config_,
                                   std::nullopt, {}),
            FileDownloader::Outcome::downloaded);
  EXPECT_EQ(FileDownloader::ensure({"empty.bin", 0}, kRepo, dir_ / "repo" / "empty.bin", "main", false, config_,
                                   std::nullopt, {}),
            FileDownloader::Outcome::createdEmpty);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(readFile(blanks), "blank");
  // The partial file is moved to the destination, so nothing stays behind under its name.
  EXPECT_FALSE(fs::exists(FileDownloader::partialFile(blanks)));
  EXPECT_TRUE(fs::exists(dir_ / "repo" / "empty.bin"));
  EXPECT_EQ(fs::file_size(dir_ / "repo" / "empty.bin"), 0u);
  auto requests = hub_.resolveRequests();
  ASSERT_EQ(requests.size(), 1u) << "an empty file costs no request";
  // The space is sent as %20, while the slashes still separate the path's folders.
  EXPECT_EQ(requests[0].target, "/" + kRepo + "/resolve/main/Embedding.mlmodelc/model%20data.bin");
}

TEST_F(FileDownloaderTest, FetchDataChecksWhatArrives) {
  EXPECT_EQ(FileDownloader::fetchData(hub_.baseURL() + "/" + kRepo + "/resolve/main/w.bin", "w", 1, 1.0, std::nullopt),
            content_);
  // The markup check applies to bodies returned in memory too, so a web page is not handed back as
  // data.
  EXPECT_EQ(failure([&] {
              (void)FileDownloader::fetchData(hub_.baseURL() + "/" + kRepo + "/resolve/main/page.bin", "page", 1, 1.0,
                                              std::nullopt);
            }),
            Kind::invalidArtifact);
  // The hub has no such file, and its refusal becomes downloadFailed, distinct from a body that
  // arrived but was rejected.
  EXPECT_EQ(failure([&] {
              (void)FileDownloader::fetchData(hub_.baseURL() + "/" + kRepo + "/resolve/main/none", "none", 1, 1.0,
                                              std::nullopt);
            }),
            Kind::downloadFailed);
}

TEST(FileDownloaderResolve, TheAddressOfAFile) {
  // No hub is needed, because resolveRequest only builds the request and sends nothing.
  ModelRegistry::setBaseURL("http://hub.test");
  ModelRegistry::setRepoOverrides({{"org/repo", "mirror/repo"}});
  // The override replaces the repository name and keeps the revision. Each part of the path is
  // encoded by itself: the slash stays, the space becomes %20, and "#" becomes %23, since it would
  // otherwise begin a fragment and cut the address short.
  EXPECT_EQ(FileDownloader::resolveRequest("org/repo", "abc", "a b/c#d.bin", 30).url,
            "http://hub.test/mirror/repo/resolve/abc/a%20b/c%23d.bin");
  EXPECT_EQ(FileDownloader::resolveRequest("org/repo", "abc", "x", 30).timeout, 30);
  ModelRegistry::setBaseURL("no base");
  // An unusable base address fails while the request is being built, with the registry's error and
  // not a DownloadError.
  EXPECT_THROW((void)FileDownloader::resolveRequest("org/repo", "abc", "x", 30), ModelRegistry::Error);
  // This test has no fixture to restore the registry, so it resets both settings itself.
  ModelRegistry::setBaseURL(std::nullopt);
  ModelRegistry::setRepoOverrides({});
}

}  // namespace
}  // namespace quindle::models
