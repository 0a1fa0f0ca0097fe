/*
 * Drives the HTTP session against scripted local servers and checks what reaches the caller. Each
 * server has a callback that turns a request head into timed bytes, which lets a test produce
 * delays, cut connections and malformed heads on purpose. Bodies arrive through a delegate with
 * stream, in a file with download and in memory with fetch, and failures surface as a UrlError
 * with a code. The last test covers the URL helpers and needs no server.
 */
#include "platform/foundation/http/Session.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/foundation/http/Url.h"
#include "tests/support/hub/ScriptedServer.h"

namespace quindle::platform::http {
namespace {

using quindle::testing::ScriptedServer;
using namespace std::chrono_literals;

// Accepts whatever arrives and records it. Returning true lets the transfer go on, and counting
// the responses shows whether a redirect was passed on as well.
class Collect : public StreamDelegate {
 public:
  bool didReceiveResponse(const Response& r) override {
    ++responses;
    status = r.statusCode;
    return true;
  }
  bool didReceiveData(const char* data, std::size_t size) override {
    // Appends, because a body may come in several pieces.
    body.append(data, size);
    return true;
  }
  int responses = 0;
  long status = 0;
  std::string body;
};

// Builds a script that sends head and body together at once, for tests where timing does not
// matter.
ScriptedServer::Script answer(const std::string& head, const std::string& body) {
  ScriptedServer::Script s;
  s.steps = {{0ms, head + body}};
  return s;
}

// Runs the call and turns a UrlError into its code, with 0 for no error. Other exceptions pass
// through and fail the test.
int codeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const UrlError& e) {
    return e.code();
  }
  return 0;
}

TEST(Session, SendsHeadersAndStreamsTheBody) {
  // The numbers agree with each other: bytes 3 to 7 are 5 bytes, the length of "hello".
  ScriptedServer server([](const std::string&) {
    return answer(ScriptedServer::head("206 Partial Content",
                                       {"Content-Length: 5", "Content-Range: bytes 3-7/8", "ETag: \"abc\""}),
                  "hello");
  });
  Request request;
  request.url = server.url("/file");
  request.headers.set("Authorization", "Bearer t");
  request.headers.set("Range", "bytes=3-");
  request.headers.set("If-Range", "\"abc\"");
  Collect sink;
  Response response = Session().stream(request, sink);

  EXPECT_EQ(response.statusCode, 206);
  // The server sent Content-Range, so this lookup also shows that header names match without
  // regard to case.
  EXPECT_EQ(response.header("content-range"), "bytes 3-7/8");
  EXPECT_EQ(response.header("ETag"), "\"abc\"");
  EXPECT_EQ(response.expectedContentLength(), 5);
  EXPECT_EQ(sink.body, "hello");
  EXPECT_EQ(sink.responses, 1);
  ASSERT_EQ(server.requestHeads().size(), 1u);
  const std::string head = server.requestHeads()[0];
  EXPECT_THAT(head, ::testing::StartsWith("GET /file HTTP/1.1\r\n"));
  EXPECT_THAT(head, ::testing::HasSubstr("Authorization: Bearer t\r\n"));
  EXPECT_THAT(head, ::testing::HasSubstr("Range: bytes=3-\r\n"));
  EXPECT_THAT(head, ::testing::HasSubstr("If-Range: \"abc\"\r\n"));
}

TEST(Session, FollowsRedirectsAndReportsOnlyTheFinalResponse) {
  ScriptedServer server([](const std::string& head) {
    // The callback runs for each request: /old gets the redirect, and the follow-up request for
    // /new gets the body.
    if (head.starts_with("GET /old")) {
      return answer(ScriptedServer::head("302 Found", {"Location: /new", "Content-Length: 0"}), "");
    }
    return answer(ScriptedServer::head("200 OK", {"Content-Length: 2"}), "ok");
  });
  Collect sink;
  Request request;
  request.url = server.url("/old");
  Response response = Session().stream(request, sink);
  EXPECT_EQ(response.statusCode, 200);
  // The response carries the address that finally answered, not the one asked for.
  EXPECT_EQ(response.url, server.url("/new"));
  EXPECT_EQ(sink.responses, 1);
  EXPECT_EQ(sink.body, "ok");
}

TEST(Session, DownloadsIntoAFileAndFetchesIntoMemory) {
  ScriptedServer server(
      [](const std::string&) { return answer(ScriptedServer::head("200 OK", {"Content-Length: 6"}), "abcdef"); });
  const auto path = std::filesystem::temp_directory_path() / ("quindle-http-" + std::to_string(::getpid()));
  {
    // The old content is longer than the six new bytes, so a download that did not truncate the
    // file would leave a tail. The block closes the stream before the download starts.
    std::ofstream old(path);
    old << "much longer old content";
  }
  Request request;
  request.url = server.url("/f");
  Session session;
  EXPECT_EQ(session.download(request, path.string()).statusCode, 200);
  std::ifstream in(path);
  // The extra brackets around the first iterator keep this from being parsed as a function
  // declaration.
  std::string content((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(content, "abcdef");
  std::filesystem::remove(path);

  // The same session is used again, so a finished download must not disturb a later fetch.
  EXPECT_EQ(session.fetch(request).body, "abcdef");
}

TEST(Session, TransportFailuresCarryTheirCodes) {
  const int closed = quindle::testing::closedLoopbackPort();
  ScriptedServer lateHead([](const std::string&) {
    ScriptedServer::Script s;
    // The head is sent after 3 s, but the request for this case waits only 0.3 s.
    s.steps = {{3000ms, ScriptedServer::head("200 OK", {"Content-Length: 0"})}};
    return s;
  });
  ScriptedServer dropped([](const std::string&) {
    // Promises 1000 bytes and sends 100, so the end of the connection must count as a loss and not
    // as a complete body.
    return answer(ScriptedServer::head("200 OK", {"Content-Length: 1000"}), std::string(100, 'x'));
  });
  ScriptedServer hugeLength([](const std::string&) {
    // This is the largest signed 64-bit number. It still parses, so the expected error is the
    // early close, and the client must not try to reserve that much memory.
    return answer(ScriptedServer::head("200 OK", {"Content-Length: 9223372036854775807"}), "abc");
  });
  ScriptedServer negativeLength(
      [](const std::string&) { return answer(ScriptedServer::head("200 OK", {"Content-Length: -5"}), "abc"); });
  ScriptedServer garbage([](const std::string&) { return answer("this is not http\r\n\r\n", ""); });
  ScriptedServer silentBody([](const std::string&) {
    ScriptedServer::Script s;
    s.steps = {{0ms, ScriptedServer::head("200 OK", {"Content-Length: 1000"}) + "abc"}};
    // The connection stays open without a byte for 3 s, so the 0.3 s timeout has to notice the
    // silence; no close arrives in time to end the wait.
    s.holdOpen = 3000ms;
    return s;
  });

  // Cases that do not test the timeout get 5 s, long enough for their own failure to come first.
  struct Case {
    const char* name;
    std::string url;
    double timeout;
    int code;
  } cases[] = {
      {"closed port", "http://127.0.0.1:" + std::to_string(closed) + "/x", 5, kCannotConnectToHost},
      {"head later than the timeout", lateHead.url("/x"), 0.3, kTimedOut},
      {"connection dropped mid-body", dropped.url("/x"), 5, kNetworkConnectionLost},
      {"silence mid-body longer than the timeout", silentBody.url("/x"), 0.3, kTimedOut},
      {"absurd length, then closed", hugeLength.url("/x"), 5, kNetworkConnectionLost},
      {"negative length", negativeLength.url("/x"), 5, kBadServerResponse},
      {"no http at all", garbage.url("/x"), 5, kBadServerResponse},
      {"not a url", "http://exa mple/", 5, kBadURL},
      {"unsupported scheme", "ftp://127.0.0.1/x", 5, kUnsupportedURL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Request request;
    request.url = c.url;
    request.timeout = c.timeout;
    Collect sink;
    EXPECT_EQ(codeOf([&] { Session().stream(request, sink); }), c.code);
  }
}

TEST(Session, ABodyLongerThanItsLengthIsCutAtTheLength) {
  // Eight bytes follow a stated length of 3; the other five are dropped without an error.
  ScriptedServer server(
      [](const std::string&) { return answer(ScriptedServer::head("200 OK", {"Content-Length: 3"}), "abcdefgh"); });
  Request request;
  request.url = server.url("/x");
  EXPECT_EQ(Session().fetch(request).body, "abc");
}

TEST(Session, AnEndlessBodyInMemoryStopsAtTheLimit) {
  ScriptedServer server([](const std::string&) {
    ScriptedServer::Script s;
    s.steps = {{0ms, ScriptedServer::head("200 OK", {"Transfer-Encoding: chunked"})}};
    // A chunked body announces no total, so the limit has to be checked as data arrives. At 4096
    // bytes a chunk, 256 chunks fill the 1 MiB allowed below.
    s.endlessChunk = std::string(4096, 'z');
    return s;
  });
  SessionConfiguration config;
  config.maxInMemoryBody = 1 << 20;
  Request request;
  request.url = server.url("/x");
  EXPECT_EQ(codeOf([&] { Session(config).fetch(request); }), kDataLengthExceedsMaximum);
}

TEST(Session, AStopFromAnotherThreadCancelsARunningTransfer) {
  ScriptedServer server([](const std::string&) {
    ScriptedServer::Script s;
    s.steps = {{0ms, ScriptedServer::head("200 OK", {"Content-Length: 100000"}) + "abc"}};
    s.holdOpen = 10000ms;
    return s;
  });
  std::stop_source stop;
  Request request;
  request.url = server.url("/x");
  Collect sink;
  // The pause gives the first three bytes time to arrive before the stop, which the check of the
  // body at the end relies on.
  std::thread canceller([&] {
    std::this_thread::sleep_for(200ms);
    stop.request_stop();
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(codeOf([&] { Session().stream(request, sink, stop.get_token()); }), kCancelled);
  // Joined before the test ends, because destroying a std::thread that is still joinable
  // terminates the program.
  canceller.join();
  // The server holds the connection for 10 s, so ending within 5 s shows that the stop broke off
  // the wait.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(sink.body, "abc");
}

TEST(Session, ADelegateThatRefusesTheResponseCancels) {
  ScriptedServer server(
      [](const std::string&) { return answer(ScriptedServer::head("200 OK", {"Content-Length: 3"}), "abc"); });
  class Refuse : public StreamDelegate {
    // The overrides are private here but are still called, because access is checked against
    // StreamDelegate. Returning false ends the transfer with the same code as a stop request.
    bool didReceiveResponse(const Response&) override { return false; }
    bool didReceiveData(const char*, std::size_t) override { return true; }
  } refuse;
  Request request;
  request.url = server.url("/x");
  EXPECT_EQ(codeOf([&] { Session().stream(request, refuse); }), kCancelled);
}

TEST(Session, SendsPlainHttpThroughTheConfiguredProxy) {
  ScriptedServer proxy(
      [](const std::string&) { return answer(ScriptedServer::head("200 OK", {"Content-Length: 2"}), "px"); });
  SessionConfiguration config;
  config.httpProxy = ProxyEndpoint{"127.0.0.1", proxy.port()};
  Request request;
  // Names under .invalid never resolve, so an answer shows that the client went to the proxy
  // without looking up the host itself.
  request.url = "http://models.example.invalid/file";
  EXPECT_EQ(Session(config).fetch(request).body, "px");
  ASSERT_EQ(proxy.requestHeads().size(), 1u);
  // A proxy needs the whole URL in the request line, where a direct request sends only the path.
  EXPECT_THAT(proxy.requestHeads()[0], ::testing::StartsWith("GET http://models.example.invalid/file HTTP/1.1"));
}

TEST(Url, ParsesStrictlyAndEscapesPaths) {
  auto parts = parseUrl("http://proxy.local:8080/a?b=1");
  ASSERT_TRUE(parts);
  EXPECT_EQ(parts->host, "proxy.local");
  EXPECT_EQ(parts->port, 8080);
  EXPECT_EQ(parts->query, "b=1");
  // A URL without a port gives no port at all; the scheme's default is not filled in.
  EXPECT_FALSE(parseUrl("http://proxy.local")->port);
  // Among the refused texts are a host and port without a scheme, a bare path, and a scheme
  // without a host.
  for (const char* bad : {"", "proxy:8080", "/api/models/x", "http://", "http://a b/", "no url"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parseUrl(bad));
  }
  // Slashes stay as they are, so a path with several parts can be passed in one call.
  EXPECT_EQ(percentEncodePath("Embedding.mlmodelc/model data.bin"), "Embedding.mlmodelc/model%20data.bin");
  // The percent sign is escaped too, so the input must be a raw path: an encoded "%20" would turn
  // into "%2520".
  EXPECT_EQ(percentEncodePath("a%b?c#d"), "a%25b%3Fc%23d");
}

}  // namespace
}  // namespace quindle::platform::http
