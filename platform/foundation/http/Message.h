#pragma once
// A GET request and the head of its response, as plain values.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quindle::platform::http {

// Header names compare without regard to letter case; the first field of a name wins on lookup.
class HeaderFields {
 public:
  void set(std::string name, std::string value);  // replaces every field of that name
  void add(std::string name, std::string value);
  void remove(std::string_view name);
  [[nodiscard]] std::optional<std::string> get(std::string_view name) const;
  [[nodiscard]] const std::vector<std::pair<std::string, std::string>>& fields() const { return fields_; }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

struct Request {
  std::string url;
  HeaderFields headers;
  // Longest silence (no bytes in either direction) before the transfer fails with kTimedOut;
  // also bounds the wait for the connection and the response head.
  double timeout = 60.0;
};

struct Response {
  long statusCode = 0;
  std::string url;  // after redirects
  HeaderFields headers;

  [[nodiscard]] std::optional<std::string> header(std::string_view name) const { return headers.get(name); }
  // The "Content-Length" value when it is a non-negative decimal number, else -1.
  [[nodiscard]] int64_t expectedContentLength() const;
};

}  // namespace quindle::platform::http
