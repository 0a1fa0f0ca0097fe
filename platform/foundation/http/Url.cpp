/*
 * Splits a URL into its parts with libcurl's URL parser and percent-encodes paths. Failures to
 * parse give an empty optional, not an exception, and the caller decides what to report.
 */
#include "platform/foundation/http/Url.h"

#include "platform/foundation/http/CurlLibrary.h"

#include <charconv>
#include <memory>

namespace quindle::platform::http {
namespace {

struct UrlCloser {
  void operator()(CURLU* u) const { curl::library().curl_url_cleanup(u); }
};

std::optional<std::string> part(CURLU* url, CURLUPart which) {
  char* value = nullptr;
  if (curl::library().curl_url_get(url, which, &value, 0) != CURLUE_OK || value == nullptr) return std::nullopt;
  // The string belongs to libcurl and must go back through curl_free, so it is copied first.
  std::string out(value);
  curl::library().curl_free(value);
  return out;
}

// The percent sign is not in the set, so percentEncodePath takes unencoded text: "%20" would
// become "%2520".
bool allowedInPath(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-':
    case '.':
    case '_':
    case '~':
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
    case ':':
    case '@':
    case '/':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::optional<UrlParts> parseUrl(std::string_view text) {
  // Blanks and control characters are never part of a URL; curl would otherwise accept some.
  for (unsigned char c : text) {
    // This also rejects a NUL, so c_str() below cannot cut the text short.
    if (c <= 0x20 || c == 0x7f) return std::nullopt;
  }
  std::unique_ptr<CURLU, UrlCloser> url(curl::library().curl_url());
  if (!url) return std::nullopt;
  std::string owned(text);
  // Schemes that libcurl does not support are let through, so that Session::stream can report them
  // as unsupported and not as a bad URL.
  if (curl::library().curl_url_set(url.get(), CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::nullopt;
  }
  UrlParts parts;
  auto scheme = part(url.get(), CURLUPART_SCHEME);
  auto host = part(url.get(), CURLUPART_HOST);
  if (!scheme || !host || host->empty()) return std::nullopt;
  parts.scheme = *scheme;
  parts.host = *host;
  if (auto port = part(url.get(), CURLUPART_PORT)) {
    int value = 0;
    auto [end, ec] = std::from_chars(port->data(), port->data() + port->size(), value);
    // A port that is not wholly a number is left unset and does not fail the URL.
    if (ec == std::errc() && end == port->data() + port->size()) parts.port = value;
  }
  parts.path = part(url.get(), CURLUPART_PATH).value_or("/");
  parts.query = part(url.get(), CURLUPART_QUERY).value_or("");
  return parts;
}

std::string percentEncodePath(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  // Taken as unsigned so that bytes above 0x7F give valid table indexes: 0xC3 splits into 12 and 3
  // and becomes "%C3".
  for (unsigned char c : path) {
    if (allowedInPath(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

}  // namespace quindle::platform::http
