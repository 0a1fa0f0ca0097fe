/*
 * Turns header lines into a Response, one take() call per line, and decides which blank line ends
 * a head worth delivering. A status line discards what was gathered before it, so fields of a
 * redirect or an interim answer do not mix with those of the final one.
 */
#include "platform/foundation/http/ResponseHead.h"

#include <charconv>
#include <string>

namespace quindle::platform::http {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

bool isFollowedRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

bool ResponseHead::take(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);

  if (line.starts_with("HTTP/")) {
    current_ = Response{};
    haveStatus_ = false;
    auto space = line.find(' ');
    if (space != std::string_view::npos) {
      // For "HTTP/1.1 200 OK" the first space is at 8, so the three characters from 9 are "200". A
      // code that does not parse leaves haveStatus_ false, and the lines after it are ignored.
      auto code = line.substr(space + 1, 3);
      long status = 0;
      auto [end, ec] = std::from_chars(code.data(), code.data() + code.size(), status);
      if (ec == std::errc() && end == code.data() + code.size()) {
        current_.statusCode = status;
        haveStatus_ = true;
      }
    }
    return false;
  }
  if (line.empty()) {
    if (!haveStatus_) return false;
    const long status = current_.statusCode;
    if (status >= 100 && status < 200) {
      haveStatus_ = false;
      return false;
    }
    // A 302 without a Location has nowhere to lead, so it is delivered like a final answer.
    return !(isFollowedRedirect(status) && current_.header("Location"));
  }
  if (!haveStatus_) return false;
  if (line.front() == ' ' || line.front() == '\t') return false;  // obsolete line folding: ignored
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return false;
  current_.headers.add(std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
  return false;
}

}  // namespace quindle::platform::http
