/*
 * Runs one GET on the calling thread by driving a libcurl multi handle that holds a single easy
 * handle. stream() checks the URL, sets the options, then alternates perform and poll until the
 * transfer ends, stays idle too long or is stopped. From inside perform, libcurl calls onHeader
 * and onWrite, which share a TransferState with the loop and pass first the head, then the body,
 * to the delegate. download() and fetch() call stream() with a delegate of their own and replace
 * its cancelled error when that delegate recorded the real cause.
 */
#include "platform/foundation/http/Session.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <system_error>

#include "platform/foundation/http/CurlHandles.h"
#include "platform/foundation/http/ResponseHead.h"
#include "platform/foundation/http/Url.h"

namespace quindle::platform::http {
namespace {

using Clock = std::chrono::steady_clock;

// Shared by stream() and the two callbacks, which run on the same thread, so it needs no lock. The
// callbacks refresh lastActivity, and the loop measures silence from it.
struct TransferState {
  StreamDelegate* delegate = nullptr;
  CURL* easy = nullptr;
  ResponseHead head;
  bool delivered = false;
  bool aborted = false;
  Clock::time_point lastActivity = Clock::now();
};

bool deliver(TransferState& s) {
  char* effective = nullptr;
  if (curl::library().curl_easy_getinfo(s.easy, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK &&
      effective != nullptr) {
    s.head.response().url = effective;
  }
  // Set before the delegate is asked, so that a head it refuses is not offered a second time.
  s.delivered = true;
  if (!s.delegate->didReceiveResponse(s.head.response())) {
    s.aborted = true;
    return false;
  }
  return true;
}

size_t onHeader(char* buffer, size_t size, size_t count, void* user) {
  auto& s = *static_cast<TransferState*>(user);
  const size_t length = size * count;
  s.lastActivity = Clock::now();
  if (!s.head.take(std::string_view(buffer, length))) return length;
  // Returning anything but the length makes libcurl end the transfer with an error; aborted then
  // tells stream() that the delegate caused it.
  return deliver(s) ? length : 0;
}

size_t onWrite(char* data, size_t size, size_t count, void* user) {
  auto& s = *static_cast<TransferState*>(user);
  const size_t length = size * count;
  s.lastActivity = Clock::now();
  // ResponseHead holds back a redirect with a Location. If libcurl passes on a body all the same,
  // the delegate must still get the head first.
  if (!s.delivered && !deliver(s)) return 0;
  if (!s.delegate->didReceiveData(data, length)) {
    s.aborted = true;
    return 0;
  }
  return length;
}

UrlError mapCurlError(CURLcode code, const char* detail) {
  // The transfer's own error text is more precise, but libcurl may leave it empty; the general
  // text for the code then stands in.
  std::string message = detail != nullptr && *detail != '\0' ? detail : curl::library().curl_easy_strerror(code);
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return UrlError(kTimedOut, "The request timed out: " + message);
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return UrlError(kCannotFindHost, "A server with the specified hostname could not be found: " + message);
    case CURLE_COULDNT_CONNECT:
      return UrlError(kCannotConnectToHost, "Could not connect to the server: " + message);
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return UrlError(kNetworkConnectionLost, "The network connection was lost: " + message);
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_USE_SSL_FAILED:
      return UrlError(kSecureConnectionFailed, "A secure connection could not be made: " + message);
    case CURLE_URL_MALFORMAT:
      return UrlError(kBadURL, "Bad URL: " + message);
    case CURLE_TOO_MANY_REDIRECTS:
      return UrlError(-1007, "Too many redirects: " + message);
    case CURLE_UNSUPPORTED_PROTOCOL:  // schemes are checked before; here it is an HTTP/0.9 answer
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING:
      return UrlError(kBadServerResponse, "The server's response could not be read: " + message);
    case CURLE_ABORTED_BY_CALLBACK:
      return UrlError(kCancelled, "cancelled");
    default:
      return UrlError(kUnknown, message);
  }
}

void setProxies(CURL* easy, const SessionConfiguration& config, const UrlParts& url) {
  // Setting this option also overrides the no_proxy environment variable.
  curl::library().curl_easy_setopt(easy, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
  if (!config.httpsProxy && !config.httpProxy) return;  // the environment decides
  const auto& chosen = url.scheme == "https" ? config.httpsProxy : config.httpProxy;
  // An empty proxy string turns proxies off, even one named in the environment. With only
  // httpsProxy set, an http URL thus connects directly.
  if (!chosen) {
    curl::library().curl_easy_setopt(easy, CURLOPT_PROXY, "");
    return;
  }
  const std::string proxy = "http://" + chosen->host + ":" + std::to_string(chosen->port);
  curl::library().curl_easy_setopt(easy, CURLOPT_PROXY, proxy.c_str());  // libcurl copies option strings
}

class MemoryDelegate : public StreamDelegate {
 public:
  explicit MemoryDelegate(std::size_t limit) : limit_(limit) {}
  bool didReceiveResponse(const Response&) override { return true; }
  bool didReceiveData(const char* data, std::size_t size) override {
    // Checked before appending, so the body never outgrows the limit: with a limit of 10 and 8
    // bytes held, a chunk of 3 is refused whole, while a chunk of 2 still fits.
    if (body.size() + size > limit_) {
      tooLarge = true;
      return false;
    }
    body.append(data, size);
    return true;
  }
  std::string body;
  bool tooLarge = false;

 private:
  std::size_t limit_;
};

class FileDelegate : public StreamDelegate {
 public:
  explicit FileDelegate(const std::string& path) : path_(path) {}
  ~FileDelegate() override {
    if (fd_ >= 0) ::close(fd_);
  }
  bool didReceiveResponse(const Response&) override {
    // Opened only when a head arrives, so a transfer that fails earlier leaves an existing file as
    // it was.
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0) error = errno;
    return fd_ >= 0;
  }
  bool didReceiveData(const char* data, std::size_t size) override {
    while (size > 0) {
      // write may take fewer bytes than asked, so the loop carries on from where it stopped.
      ssize_t n = ::write(fd_, data, size);
      if (n < 0) {
        if (errno == EINTR) continue;
        error = errno;
        return false;
      }
      data += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }
  int error = 0;

 private:
  std::string path_;
  int fd_ = -1;
};

}  // namespace

// libcurl is loaded and set up by the first transfer (curl::library()), not here: a program that makes a
// session and never fetches never maps it.
Session::Session(SessionConfiguration configuration) : configuration_(std::move(configuration)) {}

Response Session::stream(const Request& request, StreamDelegate& delegate, std::stop_token stop) const {
  auto url = parseUrl(request.url);
  if (!url) throw UrlError(kBadURL, "Bad URL: " + request.url);
  if (url->scheme != "http" && url->scheme != "https")
    throw UrlError(kUnsupportedURL, "Unsupported URL: " + request.url);

  EasyHandle easy(curl::library().curl_easy_init());
  MultiHandle multi(curl::library().curl_multi_init());
  if (!easy || !multi) throw UrlError(kUnknown, "could not create a transfer");
  CURL* e = easy.get();

  TransferState state;
  state.delegate = &delegate;
  state.easy = e;
  char errorText[CURL_ERROR_SIZE] = {0};

  // Zero, a negative number and NaN all fall back to 60 seconds.
  const double timeout = request.timeout > 0 ? request.timeout : 60.0;
  const auto idleLimit = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeout));

  HeaderList headers;
  for (const auto& [name, value] : request.headers.fields()) {
    std::string line = name + ": " + value;
    curl_slist* grown = curl::library().curl_slist_append(headers.get(), line.c_str());
    if (grown == nullptr) throw UrlError(kUnknown, "out of memory");
    // Append returns the head of the list, which is the same pointer once the list has an entry.
    // Without the release, reset would free the list it is about to own. If append fails, the old
    // list is still owned and gets freed.
    headers.release();
    headers.reset(grown);
  }

  curl::library().curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
  curl::library().curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  curl::library().curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  // The scheme check above sees only the request's own URL; this holds redirects to the same two
  // schemes.
  curl::library().curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl::library().curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl::library().curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
  // Keeps libcurl from using signals for its timeouts, which would not suit a process with
  // transfers on several threads.
  curl::library().curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl::library().curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
  curl::library().curl_easy_setopt(e, CURLOPT_BUFFERSIZE, 512L * 1024L);
  curl::library().curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::min(timeout, 3600.0) * 1000.0));
  // libcurl keeps the pointers to the error buffer, the header list and the state instead of
  // copying what they point to, so these must outlive the transfer.
  curl::library().curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errorText);
  curl::library().curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
  curl::library().curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &onHeader);
  curl::library().curl_easy_setopt(e, CURLOPT_HEADERDATA, &state);
  curl::library().curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &onWrite);
  curl::library().curl_easy_setopt(e, CURLOPT_WRITEDATA, &state);
  setProxies(e, configuration_, *url);

  if (curl::library().curl_multi_add_handle(multi.get(), e) != CURLM_OK)
    throw UrlError(kUnknown, "could not start a transfer");
  // Declared after both handles, so on every way out, exceptions included, the easy handle leaves
  // the multi handle before either is freed.
  struct Detach {
    CURLM* m;
    CURL* e;
    ~Detach() { curl::library().curl_multi_remove_handle(m, e); }
  } detach{multi.get(), e};

  std::atomic<bool> stopRequested{false};
  CURLM* m = multi.get();
  // Runs on the thread that requests the stop, or right here if that has already happened.
  // curl_multi_wakeup may be called from another thread and cuts the poll short. The callback's
  // destructor waits for a running call, so the flag and the multi handle are still alive when it
  // uses them.
  std::stop_callback onStop(stop, [&stopRequested, m] {
    stopRequested.store(true);
    curl::library().curl_multi_wakeup(m);
  });

  state.lastActivity = Clock::now();
  for (;;) {
    if (stopRequested.load()) throw UrlError(kCancelled, "cancelled");
    int running = 0;
    if (CURLMcode mc = curl::library().curl_multi_perform(m, &running); mc != CURLM_OK) {
      throw UrlError(kUnknown, curl::library().curl_multi_strerror(mc));
    }
    if (running == 0) break;
    const auto idle = Clock::now() - state.lastActivity;
    if (idle >= idleLimit) throw UrlError(kTimedOut, "The request timed out.");
    // The cast drops fractions of a millisecond, so 1 is added to avoid polling with 0 just before
    // the limit. With 60 seconds left the clamp gives 200, so the loop looks at the clock and the
    // stop flag at least that often.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(idleLimit - idle).count() + 1;
    curl::library().curl_multi_poll(m, nullptr, 0, static_cast<int>(std::clamp<long long>(left, 1, 200)), nullptr);
  }

  CURLcode result = CURLE_OK;
  int pending = 0;
  while (CURLMsg* msg = curl::library().curl_multi_info_read(m, &pending)) {
    if (msg->msg == CURLMSG_DONE && msg->easy_handle == e) result = msg->data.result;
  }
  // Comes before the result is mapped, because a delegate's refusal reaches libcurl as a write
  // error and would otherwise be reported as kUnknown.
  if (stopRequested.load() || state.aborted) throw UrlError(kCancelled, "cancelled");
  if (result != CURLE_OK) throw mapCurlError(result, errorText);
  // No body came and no head was released during the transfer. A head that take() held back is
  // delivered now; without a status there is nothing to deliver.
  if (!state.delivered) {
    if (!state.head.haveStatus()) throw UrlError(kBadServerResponse, "The server sent no response.");
    if (!deliver(state)) throw UrlError(kCancelled, "cancelled");
  }
  return state.head.response();
}

Response Session::download(const Request& request, const std::string& path, std::stop_token stop) const {
  FileDelegate delegate(path);
  try {
    return stream(request, delegate, stop);
  } catch (const UrlError& e) {
    // An errno here means that the file, not the network, ended the transfer.
    if (delegate.error != 0) throw std::system_error(delegate.error, std::generic_category(), path);
    throw;
  }
}

DataResponse Session::fetch(const Request& request, std::stop_token stop) const {
  MemoryDelegate delegate(configuration_.maxInMemoryBody);
  try {
    Response response = stream(request, delegate, stop);
    return DataResponse{std::move(delegate.body), std::move(response)};
  } catch (const UrlError& e) {
    if (delegate.tooLarge) {
      throw UrlError(kDataLengthExceedsMaximum,
                     "The response body exceeds " + std::to_string(configuration_.maxInMemoryBody) + " bytes.");
    }
    throw;
  }
}

}  // namespace quindle::platform::http
