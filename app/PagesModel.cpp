#include "app/PagesModel.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "app/Log.h"
#include "core/L10n.h"
#include "core/UnicodeText.h"
#include "platform/foundation/files/AtomicFile.h"
#include "platform/foundation/paths/StandardPaths.h"
#include "platform/foundation/paths/UserDirs.h"

namespace quindle::app {

namespace fs = std::filesystem;
using core::LS;
using core::T;

namespace {

struct Folder {
  const char* name;
  bool isDictation;
};
constexpr Folder kFolders[] = {{"Diktate", true}, {"Transkripte", false}};

// How common a byte is in a page's markup and text: the earlier in this list, the more common; bytes
// not listed are rare.
constexpr std::string_view kCommonBytes = " e<>\"/=tanirsodlhcupm.,gf:;-bwykv";

// The needle's byte least likely to occur in a page: the search hops from one occurrence of it to the
// next with memchr. A page of short tags holds a "<" every few dozen bytes but a "v" or an "x" rarely, so
// this is several times faster than memmem's general algorithm or hopping between first bytes.
std::size_t rarestByte(std::string_view needle) {
  std::size_t best = 0;
  std::size_t bestRank = std::string_view::npos;
  for (std::size_t i = 0; i < needle.size(); ++i) {
    const std::size_t rank = kCommonBytes.find(needle[i]);
    if (rank == std::string_view::npos) return i;
    if (bestRank == std::string_view::npos || rank > bestRank) {
      best = i;
      bestRank = rank;
    }
  }
  return best;
}

std::size_t find(std::string_view text, std::string_view needle, std::size_t from = 0) {
  if (needle.empty()) return from <= text.size() ? from : std::string_view::npos;
  if (from >= text.size() || needle.size() > text.size() - from) return std::string_view::npos;
  const std::size_t anchor = rarestByte(needle);
  const char* const begin = text.data();
  const char* const last = begin + (text.size() - needle.size());  // the last place the needle can start
  const char* start = begin + from;
  while (start <= last) {
    const void* hit = std::memchr(start + anchor, needle[anchor], static_cast<std::size_t>(last - start) + 1);
    if (hit == nullptr) break;
    start = static_cast<const char*>(hit) - anchor;
    if (std::equal(needle.begin(), needle.end(), start)) return static_cast<std::size_t>(start - begin);
    ++start;
  }
  return std::string_view::npos;
}

// Ill-formed bytes (a character cut at the read limit included) become U+FFFD.
std::string repairUtf8(std::string_view bytes) { return core::unicode::encode(core::unicode::decode(bytes)); }

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  std::size_t at = 0;
  std::string out;
  std::size_t hit = find(text, from);
  if (hit == std::string_view::npos) return;
  out.reserve(text.size());
  while (hit != std::string_view::npos) {
    out.append(text, at, hit - at).append(to);
    at = hit + from.size();
    hit = find(text, from, at);
  }
  out.append(text, at, std::string::npos);
  text = std::move(out);
}

// Each entity everywhere, one after the other; "&amp;" last, so that text is decoded only once.
void decodeEntities(std::string& text) {
  if (text.find('&') == std::string::npos) return;
  replaceAll(text, "&lt;", "<");
  replaceAll(text, "&gt;", ">");
  replaceAll(text, "&quot;", "\"");
  replaceAll(text, "&#39;", "'");
  replaceAll(text, "&amp;", "&");
}

// Every "<", at least one character other than ">", then ">" becomes one space.
std::string replaceTags(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t open = text.find('<', i);
    if (open == std::string_view::npos) break;
    out.append(text, i, open - i);
    const std::size_t close =
        open + 1 < text.size() && text[open + 1] != '>' ? text.find('>', open + 1) : std::string_view::npos;
    if (close == std::string_view::npos) {
      out.push_back('<');
      i = open + 1;
      continue;
    }
    out.push_back(' ');
    i = close + 1;
  }
  out.append(text.substr(std::min(i, text.size())));
  return out;
}

// The white space of the regular-expression class \s: tab, line feed, form feed, carriage return and
// the Unicode separators (Z).
bool isPatternSpace(char32_t c) {
  switch (c) {
    case U'\t':
    case U'\n':
    case U'\f':
    case U'\r':
    case U' ':
    case 0x00A0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string collapseSpaces(std::string_view utf8) {
  const std::u32string text = core::unicode::decode(utf8);
  std::u32string out;
  out.reserve(text.size());
  bool inSpace = false;
  for (char32_t c : text) {
    if (isPatternSpace(c)) {
      if (!inSpace) out.push_back(U' ');
      inSpace = true;
    } else {
      out.push_back(c);
      inSpace = false;
    }
  }
  const auto trimmed =
      core::unicode::trim(std::u32string_view(out), [](char32_t c) { return c == U' ' || c == U'\t'; });
  return core::unicode::encode(trimmed);
}

std::string snippetOf(std::string_view text) {
  static constexpr std::string_view kMarker = "class=\"txt\"";
  const std::size_t marker = find(text, kMarker);
  if (marker == std::string_view::npos) return "";
  const std::size_t rest = marker + kMarker.size();
  const std::size_t tagEnd = text.find('>', rest);
  if (tagEnd == std::string_view::npos) return "";
  const std::size_t close = find(text, "</div>", rest);
  // A "</div>" that starts before the opening tag ends leaves no body: nothing to show.
  if (close == std::string_view::npos || close < tagEnd + 1) return "";
  std::string body = repairUtf8(text.substr(tagEnd + 1, close - tagEnd - 1));
  decodeEntities(body);
  return collapseSpaces(replaceTags(body));
}

std::optional<std::string> titleOf(std::string_view text) {
  static constexpr std::string_view kOpen = "<title>";
  const std::size_t open = find(text, kOpen);
  if (open == std::string_view::npos) return std::nullopt;
  const std::size_t start = open + kOpen.size();
  const std::size_t close = find(text, "</title>", start);
  if (close == std::string_view::npos) return std::nullopt;
  std::string title = repairUtf8(text.substr(start, close - start));
  decodeEntities(title);
  return title;
}

std::string lowercase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

}  // namespace

// The markers are ASCII, and an ill-formed byte never swallows an ASCII byte when it is replaced, so the
// markers are found in the raw bytes and only the pieces taken out are repaired.
PageSummary summarizePage(std::string_view bytes) {
  bytes = bytes.substr(0, PagesModel::kSummaryBytes);
  return PageSummary{titleOf(bytes), snippetOf(bytes)};
}

PageSummary PagesModel::summary(const fs::path& url) {
  std::string buffer;
  return summary(url, buffer);
}

PageSummary PagesModel::summary(const fs::path& url, std::string& bytes) {
  const int fd = ::open(url.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return PageSummary{};
  bytes.resize(kSummaryBytes);
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      got = 0;  // a read error counts as nothing read
      break;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  bytes.resize(got);
  return summarizePage(bytes);
}

std::chrono::system_clock::time_point PagesModel::distantPast() {
  // The earliest time the clock can hold: before any file's date.
  return std::chrono::system_clock::time_point::min();
}

fs::path PagesModel::root() {
  if (const char* value = std::getenv("TARNWICK_PAGES_ROOT")) return fs::path(value);
  return platform::paths::home() / "Tarnwick";
}

PagesModel::PagesModel(Scheduler& scheduler, PageDesktop& desktop)
    : PagesModel(scheduler, desktop, LogLine(Log::app)) {}

PagesModel::PagesModel(Scheduler& scheduler, PageDesktop& desktop, LogLine log)
    : scheduler_(scheduler), desktop_(desktop), log_(std::move(log)) {}

PagesModel::~PagesModel() { scheduler_.cancel(noticeWork_); }

void PagesModel::reload() {
  std::vector<Page> list;
  std::string buffer;  // one read buffer for every page
  const fs::path base = root();
  for (const Folder& folder : kFolders) {
    std::error_code ec;
    for (auto it = fs::directory_iterator(base / folder.name, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
      const fs::path& path = it->path();
      const std::string name = path.filename().string();
      if (name.starts_with('.')) continue;
      if (lowercase(path.extension().string()) != ".html") continue;
      std::error_code statError;
      if (it->is_directory(statError)) continue;
      auto date = distantPast();
      const auto modified = it->last_write_time(statError);
      if (!statError)
        date = std::chrono::time_point_cast<std::chrono::system_clock::duration>(
            std::chrono::file_clock::to_sys(modified));
      PageSummary summary = PagesModel::summary(path, buffer);
      list.push_back(Page{path, folder.isDictation, summary.title.value_or(path.stem().string()),
                          std::move(summary.snippet), date});
    }
  }
  std::stable_sort(list.begin(), list.end(), [](const Page& a, const Page& b) { return a.date > b.date; });
  pages.set(std::move(list));
}

void PagesModel::download(const Page& page) {
  fs::path folder;
  std::error_code ec;
  if (const char* value = std::getenv("TARNWICK_PAGES_ROOT")) {
    folder = fs::path(value) / "Downloads-Test";
  } else {
    folder = platform::paths::downloads();
  }
  // A desktop without a downloads folder yet gets one, rather than a copy that cannot be made.
  fs::create_directories(folder, ec);
  const std::string base = page.url.stem().string();
  fs::path target = folder / page.url.filename();
  for (int i = 2; fs::exists(fs::symlink_status(target, ec)); ++i) {
    target = folder / (base + " " + std::to_string(i) + ".html");
  }
  std::string failure;
  try {
    platform::files::writeFileAtomically(target, platform::files::readFile(page.url));
  } catch (const platform::files::FileError& e) {
    failure = e.code().message();
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (!failure.empty()) {
    say(T(LS("Herunterladen hat nicht geklappt: %@", failure)));
    return;
  }
  say(T(LS("«%@» liegt jetzt in deinem Ordner Downloads.", page.title)));
  log_("pages: downloaded " + target.filename().string());
}

void PagesModel::deletePage(const Page& page) {
  if (auto failure = desktop_.moveToTrash(page.url)) {
    say(T(LS("Löschen hat nicht geklappt: %@", *failure)));
    return;
  }
  std::vector<Page> list = pages.get();
  std::erase_if(list, [&](const Page& p) { return p.url == page.url; });
  pages.set(std::move(list));
  say(T(LS("«%@» liegt im Papierkorb und lässt sich von dort zurückholen.", page.title)));
  log_("pages: moved to trash " + page.url.filename().string());
}

void PagesModel::openFolder() {
  desktop_.openFolder(root());
  log_("pages: folder opened in file manager");
}

void PagesModel::say(std::string text) {
  scheduler_.cancel(noticeWork_);
  notice.set(std::move(text));
  noticeWork_ = scheduler_.after(seconds(kNoticeSeconds), [this] {
    noticeWork_ = 0;
    notice.set(std::nullopt);
  });
}

}  // namespace quindle::app
