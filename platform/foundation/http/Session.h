#pragma once
// HTTP GET over libcurl. A Session holds the settings shared by its transfers (proxies, limits);
// each call runs one transfer to its end on the calling thread. Calls may run on many threads at
// once. A transfer stops early when its stop token is requested (from any thread) and then fails
// with UrlError kCancelled.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>

#include "platform/foundation/http/Message.h"
#include "platform/foundation/http/UrlError.h"

namespace quindle::platform::http {

struct ProxyEndpoint {
  std::string host;
  int port = 0;
  bool operator==(const ProxyEndpoint&) const = default;
};

struct SessionConfiguration {
  // When either proxy is set, https URLs go through httpsProxy and http URLs through httpProxy,
  // each only when present. When neither is set, the environment's proxy variables apply.
  // Loopback addresses never go through a proxy.
  std::optional<ProxyEndpoint> httpsProxy;
  std::optional<ProxyEndpoint> httpProxy;
  // The most a fetch() keeps in memory; larger bodies fail with kDataLengthExceedsMaximum.
  std::size_t maxInMemoryBody = 64u << 20;
  bool operator==(const SessionConfiguration&) const = default;
};

// Receives one transfer's response head and body. Called on the transfer's thread, one call at a
// time. Returning false from either call aborts the transfer, which then fails with kCancelled.
class StreamDelegate {
 public:
  virtual ~StreamDelegate() = default;
  // The final response head (after redirects), before any of its body.
  virtual bool didReceiveResponse(const Response& response) = 0;
  virtual bool didReceiveData(const char* data, std::size_t size) = 0;
};

struct DataResponse {
  std::string body;
  Response response;
};

class Session {
 public:
  explicit Session(SessionConfiguration configuration = {});

  [[nodiscard]] const SessionConfiguration& configuration() const { return configuration_; }

  // Streams the body into the delegate. Gives the response head, or throws UrlError when the
  // transfer fails before it completes (also when no response head arrived at all).
  Response stream(const Request& request, StreamDelegate& delegate, std::stop_token stop = {}) const;

  // Streams the body into a file that is created or truncated; throws UrlError, or
  // std::system_error when the file cannot be written.
  Response download(const Request& request, const std::string& path, std::stop_token stop = {}) const;

  // The whole body in memory.
  DataResponse fetch(const Request& request, std::stop_token stop = {}) const;

 private:
  SessionConfiguration configuration_;
};

}  // namespace quindle::platform::http
