/*
 * Runs streamDownload against a loopback hub and checks what it returns or throws together with
 * the bytes left in the partial file. The hub serves one generated file of 5000 bytes, and faults
 * set on it make a transfer stall, drop, slow down or answer late. Two watchdog tests drive
 * StreamingDownloadDelegate by hand instead: attach, response, any data, then checkStall where a
 * window would end. expectedTotal is checked as a plain function over response headers.
 */
#include "models/Download/StreamingDownload.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "models/Download/DownloadError.h"
#include "models/Download/PlatformError.h"
#include "tests/support/hub/LogCapture.h"
#include "tests/support/hub/LoopbackHub.h"
#include "tests/support/hub/ScriptedServer.h"

namespace quindle::models {
namespace {

namespace fs = std::filesystem;
namespace http = platform::http;
using quindle::testing::LoopbackHub;
using namespace std::chrono_literals;

const std::string kRepo = "Pemberlyn/demo";

class StreamingDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name make the folder unique, so test processes running side by
    // side do not write to the same partial file.
    dir_ = fs::temp_directory_path() / ("quindle-stream-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A killed run never reaches TearDown, and a later process may get the same id, so old
    // contents are removed first.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // Only the path is set here. A test that needs bytes on disk writes them itself, and one test
    // relies on the file not existing.
    partial_ = (dir_ / "file.bin.partial").string();
    hub_.addRepo(kRepo, "main", {{.path = "file.bin", .content = content_}});
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The address uses the revision main, under which SetUp registers the file. The timeout is in
  // seconds.
  http::Request request(const std::string& path = "file.bin", double timeout = 10) {
    http::Request r;
    r.url = hub_.baseURL() + "/" + kRepo + "/resolve/main/" + path;
    r.timeout = timeout;
    return r;
  }
  // Binary mode keeps the bytes exact. A file that cannot be opened reads as an empty string, not
  // as an error.
  std::string read(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }
  // Replaces the whole file, since an ofstream truncates by default. The temporary stream closes
  // at the end of the statement, so the bytes are written out before the next call.
  void write(const std::string& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

  const std::string content_ = LoopbackHub::generated(5000, 7);
  LoopbackHub hub_;
  fs::path dir_;
  std::string partial_;
  http::Session session_;
};

TEST_F(StreamingDownloadTest, A206AppendsFromTheOffsetAndA200Truncates) {
  write(partial_, content_.substr(0, 1000));
  std::vector<std::pair<int64_t, int64_t>> progress;
  auto r = request();
  // The caller sets the header itself and passes the offset 1000 separately; the two must agree,
  // or the joined file would not match content_.
  r.headers.set("Range", "bytes=1000-");
  // The two zeros are the minimum of bytes and the stall window, which leaves the watchdog off.
  auto response = streamDownload(r, partial_, 1000, "file.bin", 0, 0, session_,
                                 [&](int64_t w, int64_t t) { progress.emplace_back(w, t); }, {});
  EXPECT_EQ(response.statusCode, 206);
  EXPECT_EQ(read(partial_), content_);
  ASSERT_FALSE(progress.empty());
  // Progress includes the bytes already on disk, so the first report lies above 1000, and the
  // total is the whole file's 5000, not the 4000 still to come.
  EXPECT_GT(progress.front().first, 1000);
  EXPECT_EQ(progress.front().second, 5000);
  EXPECT_EQ(progress.back().first, 5000);

  // Longer than the real file on purpose: a 200 that only overwrote from the start would leave
  // 2000 x's at the end.
  write(partial_, std::string(7000, 'x'));
  progress.clear();
  response = streamDownload(request(), partial_, 0, "file.bin", 0, 0, session_,
                            [&](int64_t w, int64_t t) { progress.emplace_back(w, t); }, {});
  EXPECT_EQ(response.statusCode, 200);
  EXPECT_EQ(read(partial_), content_);
  EXPECT_EQ(progress.back(), (std::pair<int64_t, int64_t>(5000, 5000)));
}

// A 404 comes back as a response and not as an exception. Its body must neither follow the four
// bytes on disk nor replace them, or a later resume would build on an error page.
TEST_F(StreamingDownloadTest, ANon2xxBodyIsDiscardedAndTheResponseGivenBack) {
  write(partial_, "keep");
  int responses = 0;
  auto response = streamDownload(request("missing.bin"), partial_, 4, "missing.bin", 0, 0, session_, {},
                                 [&](const http::Response& r) { responses += r.statusCode == 404; });
  EXPECT_EQ(response.statusCode, 404);
  EXPECT_EQ(responses, 1);
  EXPECT_EQ(read(partial_), "keep");
}

TEST(StreamingExpectedTotal, FromContentRangeElseLengthElseUnknown) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> headers;
    // Content-Length covers only the bytes from this offset on, so the start is added to it; a
    // Content-Range total already covers the whole file.
    int64_t start;
    int64_t total;
  } cases[] = {
      {"content range", {{"Content-Range", "bytes 1000-4999/5000"}, {"Content-Length", "4000"}}, 1000, 5000},
      {"range without total, then length", {{"Content-Range", "bytes 0-9/*"}, {"Content-Length", "10"}}, 3, 13},
      {"empty pieces dropped", {{"Content-Range", "bytes 0-9/20//"}}, 0, 20},
      {"length plus start", {{"Content-Length", "4000"}}, 1000, 5000},
      {"nothing", {}, 1000, -1},
      {"negative length", {{"Content-Length", "-4"}}, 0, -1},
      {"garbage length", {{"Content-Length", "12abc"}}, 0, -1},
      {"overflowing length", {{"Content-Length", "9223372036854775807"}}, 10, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    http::Response r;
    for (const auto& [k, v] : c.headers) r.headers.add(k, v);
    EXPECT_EQ(expectedTotal(r, c.start), c.total);
  }
}

// The count starts again after each check: 1000 bytes in each of three windows pass, then 999 in
// the fourth do not. A count running across windows would stand at 3999 and miss the stall.
TEST_F(StreamingDownloadTest, TheWatchdogCountsBytesPerWindow) {
  testing::LogCapture log;
  StreamingDownloadDelegate d({.destination = partial_, .path = "file.bin", .minStallBytes = 1000, .stallWindow = 0.3});
  d.attachForTesting();
  http::Response ok;
  ok.statusCode = 200;
  ASSERT_TRUE(d.didReceiveResponse(ok));
  const std::string chunk(1000, 'a');
  for (int window = 0; window < 3; ++window) {
    d.didReceiveData(chunk.data(), chunk.size());  // exactly the minimum: runs on
    d.checkStall();
    EXPECT_FALSE(d.stalled()) << window;
  }
  d.didReceiveData(chunk.data(), 999);
  ::testing::internal::CaptureStderr();
  d.checkStall();
  ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(d.stalled());
  // The message gives the window in whole seconds, so 0.3 appears as 0s.
  EXPECT_THAT(log.messages(AppLogger::Level::warning),
              ::testing::ElementsAre("Download of file.bin stalled (<1000 bytes in 0s); cancelling for retry."));
}

// The 4000 resumed bytes exceed the minimum of 1000, so the first check passes though no data
// arrived. They count once: the second window holds 0 bytes and stalls.
TEST_F(StreamingDownloadTest, AResumedTransferCountsTheBytesOnDiskInItsFirstWindow) {
  StreamingDownloadDelegate d(
      {.destination = partial_, .resumeOffset = 4000, .path = "p", .minStallBytes = 1000, .stallWindow = 1});
  d.attachForTesting();
  // The file has to hold as many bytes as resumeOffset claims before the 206 is taken in.
  write(partial_, std::string(4000, 'a'));
  http::Response partial;
  partial.statusCode = 206;
  ASSERT_TRUE(d.didReceiveResponse(partial));
  d.checkStall();
  EXPECT_FALSE(d.stalled());
  d.checkStall();
  EXPECT_TRUE(d.stalled());
}

TEST_F(StreamingDownloadTest, AStalledTransferEndsWithStalledAndKeepsWhatArrived) {
  // The hub sends 100 bytes and then holds back for 5 s. The watchdog wants 1000 bytes in 0.3 s,
  // and the 4 s limit below shows that it ended the transfer, not the end of the hub's delay.
  hub_.addFault({.kind = LoopbackHub::Fault::Kind::stallAfter, .match = "file.bin", .delay = 5000ms, .bytes = 100});
  ::testing::internal::CaptureStderr();
  const auto start = std::chrono::steady_clock::now();
  try {
    streamDownload(request(), partial_, 0, "file.bin", 1000, 0.3, session_, {}, {});
    FAIL() << "expected stalled";
  } catch (const DownloadError& e) {
    EXPECT_EQ(e.kind(), DownloadError::Case::stalled);
    EXPECT_DOUBLE_EQ(e.window(), 0.3);
  }
  ::testing::internal::GetCapturedStderr();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
  // What arrived stays on disk, so another call can resume from offset 100.
  EXPECT_EQ(read(partial_), content_.substr(0, 100));
}

// Both rows would look stalled to a running watchdog: the first asks for 1000000 bytes of a
// 5000-byte file, and the second has a 0.05 s window that is shorter than the hub's 100 ms delay.
TEST_F(StreamingDownloadTest, AWindowOrMinimumOfZeroMeansNoWatchdog) {
  struct Case {
    const char* name;
    int64_t minStallBytes;
    double stallWindow;
  } cases[] = {{"window 0", 1000000, 0}, {"minimum 0", 0, 0.05}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    hub_.addFault({.kind = LoopbackHub::Fault::Kind::slowBody, .match = "file.bin", .delay = 100ms, .bytes = 1000});
    auto response =
        streamDownload(request(), partial_, 0, "file.bin", c.minStallBytes, c.stallWindow, session_, {}, {});
    EXPECT_EQ(response.statusCode, 200);
    EXPECT_EQ(read(partial_), content_);
  }
}

// The token is checked before anything else takes effect: no request reaches the hub and the
// partial file is not even created.
TEST_F(StreamingDownloadTest, AStopBeforeTheTransferSendsNoRequest) {
  std::stop_source stop;
  stop.request_stop();
  EXPECT_THROW(streamDownload(request(), partial_, 0, "file.bin", 1000, 0.3, session_, {}, {}, stop.get_token()),
               CancellationError);
  EXPECT_TRUE(hub_.requests().empty());
  EXPECT_FALSE(fs::exists(partial_));
}

TEST_F(StreamingDownloadTest, TransportAndFileFailures) {
  // Gives the code of a UrlError, or 0 when the call returned normally. Other exceptions are not
  // caught here and fail the test.
  auto codeOf = [&](const http::Request& r, const std::string& destination) {
    try {
      streamDownload(r, destination, 0, "file.bin", 0, 0, session_, {}, {});
    } catch (const http::UrlError& e) {
      return e.code();
    }
    return 0;
  };
  http::Request closed;
  closed.url = "http://127.0.0.1:" + std::to_string(testing::closedLoopbackPort()) + "/x";
  EXPECT_EQ(codeOf(closed, partial_), http::kCannotConnectToHost);

  hub_.addFault({.kind = LoopbackHub::Fault::Kind::dropAfter, .match = "file.bin", .bytes = 1200});
  EXPECT_EQ(codeOf(request(), partial_), http::kNetworkConnectionLost);
  // A dropped connection also leaves the received bytes in place for a resume.
  EXPECT_EQ(read(partial_), content_.substr(0, 1200));

  hub_.addFault({.kind = LoopbackHub::Fault::Kind::delayHead, .match = "file.bin", .delay = 3000ms});
  // The timeout of 0.3 s runs out long before the hub sends its head after 3 s.
  EXPECT_EQ(codeOf(request("file.bin", 0.3), partial_), http::kTimedOut);

  // The parent folder does not exist and is not created by the call, so opening the file fails.
  // The error names the path and belongs to the file domain, which keeps it apart from a transport
  // error.
  const std::string unwritable = (dir_ / "no-such-folder" / "file.bin.partial").string();
  try {
    streamDownload(request(), unwritable, 0, "file.bin", 0, 0, session_, {}, {});
    FAIL() << "expected a file error";
  } catch (const PlatformError& e) {
    EXPECT_EQ(e.domain(), kFileErrorDomain);
    EXPECT_EQ(e.filePath(), unwritable);
  }
}

// A chunked body announces no length, so only the expected size of 5000, given as the last
// argument, can end this transfer. The surplus is reported as an invalid artifact, and none of it
// may reach the disk.
TEST_F(StreamingDownloadTest, AnEndlessBodyStopsAtTheExpectedSize) {
  testing::ScriptedServer endless([](const std::string&) {
    testing::ScriptedServer::Script s;
    s.steps = {{0ms, testing::ScriptedServer::head("200 OK", {"Transfer-Encoding: chunked"})}};
    s.endlessChunk = std::string(1000, 'e');
    return s;
  });
  http::Request r;
  r.url = endless.url("/x");
  try {
    streamDownload(r, partial_, 0, "x", 0, 0, session_, {}, {}, {}, 5000);
    FAIL();
  } catch (const DownloadError& e) {
    EXPECT_EQ(e.kind(), DownloadError::Case::invalidArtifact);
  }
  EXPECT_LE(fs::file_size(partial_), 5000u);
}

}  // namespace
}  // namespace quindle::models
