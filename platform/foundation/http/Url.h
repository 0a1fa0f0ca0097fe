#pragma once
// Strict URL parsing and path escaping. A text is a URL only when it has a scheme and a host.
#include <optional>
#include <string>
#include <string_view>

namespace quindle::platform::http {

struct UrlParts {
  std::string scheme;
  std::string host;
  std::optional<int> port;  // only when the text names one
  std::string path;         // "/" when the text has none
  std::string query;        // without "?"
};

[[nodiscard]] std::optional<UrlParts> parseUrl(std::string_view text);

// Percent-encodes every byte outside the characters allowed in a URL path (unreserved,
// sub-delimiters, ":", "@" and "/"), so "a b/c" becomes "a%20b/c".
[[nodiscard]] std::string percentEncodePath(std::string_view path);

}  // namespace quindle::platform::http
