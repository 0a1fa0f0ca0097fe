#include "app/PagesModel.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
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

// A piece of the summary, and whether it is settled: whether bytes after the ones looked at could still
// change it. Each piece is made of first occurrences, so a piece whose markers all lie in a page's first
// bytes is the same for any longer start of the page.
struct Piece {
  std::string text;
  bool found = false;
  bool settled = false;
};

Piece snippetOf(std::string_view text) {
  static constexpr std::string_view kMarker = "class=\"txt\"";
  const std::size_t marker = find(text, kMarker);
  if (marker == std::string_view::npos) return {};
  const std::size_t rest = marker + kMarker.size();
  const std::size_t tagEnd = text.find('>', rest);
  if (tagEnd == std::string_view::npos) return {};
  const std::size_t close = find(text, "</div>", rest);
  if (close == std::string_view::npos) return {};
  // A "</div>" that starts before the opening tag ends leaves no body: nothing to show.
  if (close < tagEnd + 1) return {std::string(), false, true};
  std::string body = repairUtf8(text.substr(tagEnd + 1, close - tagEnd - 1));
  decodeEntities(body);
  return {collapseSpaces(replaceTags(body)), true, true};
}

Piece titleOf(std::string_view text) {
  static constexpr std::string_view kOpen = "<title>";
  const std::size_t open = find(text, kOpen);
  if (open == std::string_view::npos) return {};
  const std::size_t start = open + kOpen.size();
  const std::size_t close = find(text, "</title>", start);
  if (close == std::string_view::npos) return {};
  std::string title = repairUtf8(text.substr(start, close - start));
  decodeEntities(title);
  return {std::move(title), true, true};
}

struct StartSummary {
  PageSummary summary;
  bool settled = false;
};

StartSummary summarizeStart(std::string_view bytes) {
  Piece title = titleOf(bytes);
  Piece snippet = snippetOf(bytes);
  const bool settled = title.settled && snippet.settled;
  return {PageSummary{title.found ? std::optional(std::move(title.text)) : std::nullopt, std::move(snippet.text)},
          settled};
}

constexpr std::string_view kPageExtension = ".html";

// "<name>.html" in any letter case, with a name of at least one character.
bool isPageName(std::string_view name) {
  if (name.size() <= kPageExtension.size()) return false;
  const std::string_view tail = name.substr(name.size() - kPageExtension.size());
  return std::equal(tail.begin(), tail.end(), kPageExtension.begin(),
                    [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

// Reads an open file's bytes [from, to) into `buffer`, or up to its end; false on a read error.
bool readInto(int fd, std::string& buffer, std::size_t& got, std::size_t to) {
  while (got < to) {
    const ssize_t n = ::read(fd, buffer.data() + got, to - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

// Most pages name their title and their first text within a few KiB: those are summarised from their
// first 16 KiB, and only the others read on to kSummaryBytes. `buffer` stays at kSummaryBytes, so no
// page clears or fills it.
PageSummary summarizeFile(int fd, std::string& buffer) {
  static constexpr std::size_t kFirstBytes = 16 * 1024;
  buffer.resize(PagesModel::kSummaryBytes);
  std::size_t got = 0;
  if (!readInto(fd, buffer, got, kFirstBytes)) return PageSummary{};  // a read error counts as nothing read
  if (got == kFirstBytes) {
    StartSummary first = summarizeStart(std::string_view(buffer.data(), got));
    if (first.settled) return std::move(first.summary);
    if (!readInto(fd, buffer, got, buffer.size())) return PageSummary{};
  }
  return summarizePage(std::string_view(buffer.data(), got));
}

// Opened without blocking: a FIFO that nobody writes would otherwise hold the list forever.
int openToRead(int directory, const char* name) {
  return ::openat(directory, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
}

std::chrono::system_clock::time_point modificationTime(const struct stat& status) {
  return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::seconds(status.st_mtim.tv_sec) + std::chrono::nanoseconds(status.st_mtim.tv_nsec)));
}

struct DirectoryCloser {
  void operator()(DIR* directory) const { ::closedir(directory); }
};

}  // namespace

// The markers are ASCII, and an ill-formed byte never swallows an ASCII byte when it is replaced, so the
// markers are found in the raw bytes and only the pieces taken out are repaired.
PageSummary summarizePage(std::string_view bytes) {
  return summarizeStart(bytes.substr(0, PagesModel::kSummaryBytes)).summary;
}

PageSummary PagesModel::summary(const fs::path& url) {
  std::string buffer;
  return summary(url, buffer);
}

PageSummary PagesModel::summary(const fs::path& url, std::string& bytes) {
  const int fd = openToRead(AT_FDCWD, url.c_str());
  if (fd < 0) return PageSummary{};
  struct stat status {};
  PageSummary summary;
  if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) summary = summarizeFile(fd, bytes);
  ::close(fd);
  return summary;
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

// Each folder is read through its descriptor, and each page is opened once: its status and its first
// bytes come from that one descriptor, with no path walked again.
void PagesModel::reload() {
  std::vector<Page> list;
  std::string buffer;  // one read buffer for every page
  const fs::path base = root();
  for (const Folder& folder : kFolders) {
    const fs::path directoryPath = base / folder.name;
    const std::unique_ptr<DIR, DirectoryCloser> directory(::opendir(directoryPath.c_str()));
    if (!directory) continue;
    const int directoryFd = ::dirfd(directory.get());
    while (const dirent* entry = ::readdir(directory.get())) {
      const std::string_view name = entry->d_name;
      if (name.starts_with('.') || !isPageName(name)) continue;
      const int fd = openToRead(directoryFd, entry->d_name);
      struct stat status {};
      const bool known = fd >= 0 ? ::fstat(fd, &status) == 0 : ::fstatat(directoryFd, entry->d_name, &status, 0) == 0;
      PageSummary summary;
      if (known && S_ISREG(status.st_mode) && fd >= 0) summary = summarizeFile(fd, buffer);
      if (fd >= 0) ::close(fd);
      if (known && S_ISDIR(status.st_mode)) continue;
      std::string title =
          summary.title ? std::move(*summary.title) : std::string(name.substr(0, name.size() - kPageExtension.size()));
      list.push_back(Page{directoryPath / name, folder.isDictation, std::move(title), std::move(summary.snippet),
                          known ? modificationTime(status) : distantPast()});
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
