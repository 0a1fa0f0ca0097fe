/*
 * Gives hub requests their common parts and interprets what the hub answers. The session and the
 * offline flag are shared by the whole process; session() does not look at the flag, so callers
 * test it themselves. authorize() takes the token from the environment or the token file, has it
 * checked for control characters and puts it into a request. The remaining functions read paging
 * links and retry delays from headers and recognise markup at the start of a body, using the small
 * text helpers at the top.
 */
#include "models/Download/HFClient.h"

#include <array>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>

#include "models/Download/DownloadError.h"
#include "models/ModelRegistry.h"
#include "platform/foundation/files/CappedRead.h"
#include "platform/foundation/http/Url.h"
#include "platform/foundation/text/Utf8.h"

namespace quindle::models::HFClient {
namespace {

std::atomic<bool> gOffline{false};

// Length of a white-space or line-break character at the start of s (UTF-8), 0 when none.
size_t spaceAt(std::string_view s) {
  if (s.empty()) return 0;
  const auto c = static_cast<unsigned char>(s[0]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0d)) return 1;
  // The two-byte blanks are U+0085 and U+00A0.
  if (s.size() >= 2 && c == 0xC2 &&
      (static_cast<unsigned char>(s[1]) == 0x85 || static_cast<unsigned char>(s[1]) == 0xA0))
    return 2;
  if (s.size() >= 3) {
    const auto c1 = static_cast<unsigned char>(s[1]);
    const auto c2 = static_cast<unsigned char>(s[2]);
    if (c == 0xE1 && c1 == 0x9A && c2 == 0x80) return 3;  // U+1680
    // Third bytes 80 to 8A are U+2000 to U+200A; A8, A9 and AF are U+2028, U+2029 and U+202F.
    if (c == 0xE2 && c1 == 0x80 && ((c2 >= 0x80 && c2 <= 0x8A) || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF)) return 3;
    if (c == 0xE2 && c1 == 0x81 && c2 == 0x9F) return 3;  // U+205F
    if (c == 0xE3 && c1 == 0x80 && c2 == 0x80) return 3;  // U+3000
  }
  return 0;
}

// Tests the last 1, 2 and 3 bytes and accepts a suffix only when one blank fills it exactly, so "
// ab" does not count as ending in a blank. length is set only on success.
bool spaceEndsAt(std::string_view s, size_t& length) {
  for (size_t n : {1u, 2u, 3u}) {
    if (s.size() >= n && spaceAt(s.substr(s.size() - n)) == n) {
      length = n;
      return true;
    }
  }
  return false;
}

// The result is a view into the caller's text, which must outlive it.
std::string_view trimSpace(std::string_view s) {
  while (size_t n = spaceAt(s)) s.remove_prefix(n);
  size_t n = 0;
  while (spaceEndsAt(s, n)) s.remove_suffix(n);
  return s;
}

std::string lowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Counts whole UTF-8 characters, so the cut does not split one: 2 characters of "éab" are 3 bytes.
// A sequence length of 0 still advances by one byte, and the final minimum keeps a truncated last
// sequence inside the text.
std::string firstCharacters(std::string_view s, size_t count) {
  size_t at = 0;
  for (size_t i = 0; i < count && at < s.size(); ++i)
    at += std::max<size_t>(1, platform::utf8::sequenceLength(s.substr(at)));
  return std::string(s.substr(0, std::min(at, s.size())));
}

// The whole text must be a number: "120" gives 120, "120 s" gives nothing. std::from_chars ignores
// the locale but rejects a leading "+", which is therefore removed by hand.
std::optional<double> strictNumber(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::string_view digits = text;
  if (digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty() || (digits.front() == '-' && digits.size() > 1 && digits[1] == '+')) return std::nullopt;
  double value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (end != digits.data() + digits.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    value = digits.front() == '-' ? -HUGE_VAL : HUGE_VAL;
  } else if (ec != std::errc()) {
    return std::nullopt;
  }
  return value;
}

bool twoDigits(std::string_view s, int& out) {
  if (s.size() != 2 || s[0] < '0' || s[0] > '9' || s[1] < '0' || s[1] > '9') return false;
  out = (s[0] - '0') * 10 + (s[1] - '0');
  return true;
}

// "EEE, dd MMM yyyy HH:mm:ss zzz" in English, GMT.
std::optional<std::time_t> httpDate(std::string_view v) {
  static constexpr std::array<std::string_view, 7> kDays{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr std::array<std::string_view, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Fixed layout: "Sun, 06 Nov 1994 08:49:37 GMT"
  if (v.size() != 29 || v.substr(3, 2) != ", " || v[7] != ' ' || v[11] != ' ' || v[16] != ' ' || v[19] != ':' ||
      v[22] != ':' || v[25] != ' ' || v.substr(26) != "GMT") {
    return std::nullopt;
  }
  // The weekday must be a known name, but it is not compared with the date.
  bool dayOk = false;
  for (auto d : kDays) dayOk = dayOk || v.substr(0, 3) == d;
  int month = -1;
  for (int i = 0; i < 12; ++i) {
    if (v.substr(8, 3) == kMonths[static_cast<size_t>(i)]) month = i;
  }
  int day = 0, hour = 0, minute = 0, second = 0, y1 = 0, y2 = 0;
  if (!dayOk || month < 0 || !twoDigits(v.substr(5, 2), day) || !twoDigits(v.substr(12, 2), y1) ||
      !twoDigits(v.substr(14, 2), y2) || !twoDigits(v.substr(17, 2), hour) || !twoDigits(v.substr(20, 2), minute) ||
      !twoDigits(v.substr(23, 2), second)) {
    return std::nullopt;
  }
  // Second 60 admits a leap second. The day is not checked against the month; timegm carries a
  // surplus day into the next month.
  if (day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  std::tm tm{};
  // The year arrives as two pairs: "1994" gives 19 and 94, so 19 * 100 + 94 - 1900 = 94, counted
  // from 1900 as std::tm requires.
  tm.tm_year = y1 * 100 + y2 - 1900;
  tm.tm_mon = month;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // timegm reads the fields as UTC, where mktime would apply the local time zone.
  return timegm(&tm);
}

}  // namespace

const platform::http::Session& session() {
  // Initialisation of a local static runs once even when several threads arrive together; if it
  // throws, the next call tries again.
  static const std::unique_ptr<platform::http::Session> shared = [] {
    platform::http::SessionConfiguration configuration;
    if (auto proxies = ModelRegistry::configureProxySettings()) {
      configuration.httpsProxy = proxies->https;
      configuration.httpProxy = proxies->http;
    }
    return std::make_unique<platform::http::Session>(configuration);
  }();
  return *shared;
}

bool offlineMode() { return gOffline.load(); }
void setOfflineMode(bool on) { gOffline.store(on); }

namespace {

// Gives the token back unchanged or throws. The error names the source and not the token's text.
// The unsigned loop variable keeps bytes from 0x80 up from comparing as negative and being taken
// for control characters.
std::string checkedToken(std::string token, const std::string& source) {
  for (unsigned char c : token)
    if (c < 0x20 || c == 0x7f) throw DownloadError::invalidToken(source);
  return token;
}

}  // namespace

std::string tokenFilePath() {
  // An empty HF_HOME counts as unset.
  if (const char* home = std::getenv("HF_HOME"); home != nullptr && *home != '\0') return std::string(home) + "/token";
  const char* user = std::getenv("HOME");
  return std::string(user != nullptr ? user : "") + "/.cache/huggingface/token";
}

std::optional<std::string> huggingFaceToken() {
  for (const char* name : {"HF_TOKEN", "HUGGING_FACE_HUB_TOKEN", "HUGGINGFACEHUB_API_TOKEN"}) {
    // A variable's value is used untrimmed, so one that ends in a line break throws, whereas the
    // file's text is trimmed before the check.
    if (const char* value = std::getenv(name)) return checkedToken(value, "the variable " + std::string(name));
  }
  const std::string path = tokenFilePath();
  const auto text = platform::files::readRegularFile(path, 4096);
  if (!text) return std::nullopt;
  std::string_view t = *text;
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!t.empty() && blank(t.front())) t.remove_prefix(1);
  while (!t.empty() && blank(t.back())) t.remove_suffix(1);
  // A file holding only blanks means no token, unlike a variable that is set but empty.
  if (t.empty()) return std::nullopt;
  return checkedToken(std::string(t), "the file " + path);
}

void authorize(platform::http::Request& request) {
  if (auto token = huggingFaceToken()) request.headers.set("Authorization", "Bearer " + *token);
}

std::optional<std::string> nextPageURL(const platform::http::Response& response) {
  auto link = response.header("Link");
  if (!link) return std::nullopt;
  return nextPageURL(*link);
}

// Walks the links from left to right: in <A>; rel="prev", <B>; rel="next" the first pass finds no
// match and moves past the comma, and the second returns B.
std::optional<std::string> nextPageURL(std::string_view header) {
  size_t position = 0;
  while (position <= header.size()) {
    const size_t open = header.find('<', position);
    if (open == std::string_view::npos) return std::nullopt;
    const size_t close = header.find('>', open + 1);
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view target = header.substr(open + 1, close - open - 1);
    // The search starts after ">", so a comma inside the address does not end the link. Only the
    // parameters are lower-cased; the target keeps its case, which matters for a cursor.
    const size_t comma = header.find(',', close + 1);
    const std::string params = lowerAscii(
        header.substr(close + 1, comma == std::string_view::npos ? std::string_view::npos : comma - close - 1));
    if (auto rel = params.find("rel="); rel != std::string::npos) {
      std::string_view value(params);
      value.remove_prefix(rel + 4);
      value = value.substr(0, value.find(';'));
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
      while (!value.empty() && value.front() == '"') value.remove_prefix(1);
      while (!value.empty() && value.back() == '"') value.remove_suffix(1);
      // One rel value may hold several relations separated by spaces, as in "prev next", so each
      // word is compared.
      while (!value.empty()) {
        const size_t space = value.find(' ');
        if (value.substr(0, space) == "next") {
          // A "next" target that does not parse ends the search; later links are not tried.
          if (!platform::http::parseUrl(target)) return std::nullopt;
          return std::string(target);
        }
        if (space == std::string_view::npos) break;
        value.remove_prefix(space + 1);
      }
    }
    if (comma == std::string_view::npos) return std::nullopt;
    position = comma + 1;
  }
  return std::nullopt;
}

bool looksLikeHTML(std::string_view body) {
  const std::string text = lowerAscii(trimSpace(body.substr(0, 512)));
  return text.starts_with("<!doctype html") || text.starts_with("<html") || text.starts_with("<?xml");
}

void validateJSONResponse(std::string_view body, const std::string& path) {
  const std::string_view head = body.substr(0, 512);
  // The cut at 512 bytes can split a character and make the head invalid UTF-8. Then only the
  // looksLikeHTML() test runs, and the error carries no excerpt.
  if (platform::utf8::isValid(head)) {
    const std::string_view trimmed = trimSpace(head);
    // No JSON text begins with "<", so that character alone is enough to reject the body.
    if (trimmed.starts_with("<") || looksLikeHTML(body)) {
      throw DownloadError::htmlErrorResponse(path, firstCharacters(trimmed, 100));
    }
    return;
  }
  if (looksLikeHTML(body)) throw DownloadError::htmlErrorResponse(path, "");
}

std::optional<double> retryAfter(const platform::http::Response& response) {
  auto value = response.header("Retry-After");
  if (!value) return std::nullopt;
  return retryAfter(*value);
}

// Tries a number first, then a date. Nothing is returned for other text, which lets a caller tell
// an unusable header from a delay of 0.
std::optional<double> retryAfter(std::string_view value) {
  if (auto seconds = strictNumber(value)) {
    // std::from_chars also accepts "nan", for which "< 0" is false, so it is tested separately.
    if (std::isnan(*seconds) || *seconds < 0) return 0.0;
    return *seconds;
  }
  if (auto date = httpDate(value)) {
    // The delay is measured against the local clock, so a clock running 10 s fast shortens it by
    // 10 s.
    const double delta = std::difftime(*date, std::time(nullptr));
    return delta > 0 ? delta : 0.0;
  }
  return std::nullopt;
}

}  // namespace quindle::models::HFClient
