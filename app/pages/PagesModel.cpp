#include "app/pages/PagesModel.h"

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

#include "app/base/Log.h"
#include "core/L10n.h"
#include "platform/foundation/files/AtomicFile.h"
#include "platform/foundation/paths/StandardPaths.h"
#include "platform/foundation/paths/UserDirs.h"
#include "platform/foundation/text/Utf8.h"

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

// Memory for summarising many pages, reused from one to the next: a summary's pieces are built here and
// copied out once at their final size.
struct Scratch {
  std::string text;   // a piece repaired and decoded
  std::string shown;  // the snippet without tags and runs of spaces
};

struct Entity {
  std::string_view name;
  char value;
};
constexpr Entity kEntities[] = {{"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&#39;", '\''}, {"&amp;", '&'}};

// Each entity decoded once, as if each were replaced everywhere in turn with "&amp;" last: in one pass
// from the left, since no two occurrences overlap (an entity holds one "&", at its start) and no decoded
// character is part of another entity, and the "&" that "&amp;" leaves is not looked at again.
void decodeEntities(std::string& text) {
  std::size_t from = text.find('&');
  if (from == std::string::npos) return;
  std::size_t to = from;
  while (from < text.size()) {
    const char c = text[from];
    if (c == '&') {
      const std::string_view rest = std::string_view(text).substr(from);
      const auto entity = std::find_if(std::begin(kEntities), std::end(kEntities),
                                       [&](const Entity& e) { return rest.starts_with(e.name); });
      if (entity != std::end(kEntities)) {
        text[to++] = entity->value;
        from += entity->name.size();
        continue;
      }
    }
    text[to++] = c;
    ++from;
  }
  text.resize(to);
}

// Ill-formed bytes (a character cut at the read limit included) become U+FFFD; the entities are decoded.
// The repair leaves every ASCII byte where it was, so it makes or breaks no entity.
void repairAndDecode(std::string& out, std::string_view bytes) {
  out.clear();
  platform::utf8::appendLossy(out, bytes);
  decodeEntities(out);
}

// The length of the white space of the regular-expression class \s at `at` in valid UTF-8, or 0: tab, line
// feed, form feed, carriage return, space and the Unicode separators (Z).
std::size_t spaceAt(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t k) { return at + k < text.size() ? static_cast<unsigned char>(text[at + k]) : 0; };
  switch (byte(0)) {
    case '\t':
    case '\n':
    case '\f':
    case '\r':
    case ' ':
      return 1;
    case 0xC2:  // U+00A0
      return byte(1) == 0xA0 ? 2 : 0;
    case 0xE1:  // U+1680
      return byte(1) == 0x9A && byte(2) == 0x80 ? 3 : 0;
    case 0xE2: {  // U+2000…U+200A, U+2028, U+2029, U+202F, U+205F
      const unsigned char b1 = byte(1);
      const unsigned char b2 = byte(2);
      const bool space = (b1 == 0x80 && ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF)) ||
                         (b1 == 0x81 && b2 == 0x9F);
      return space ? 3 : 0;
    }
    case 0xE3:  // U+3000
      return byte(1) == 0x80 && byte(2) == 0x80 ? 3 : 0;
    default:
      return 0;
  }
}

// Appends valid UTF-8 text with every tag ("<", at least one character other than ">", then ">") and every
// run of white space made one space, and none at either end. Works on the bytes: the markers are ASCII
// and a multi-byte character's trailing bytes are never taken for one.
void appendShown(std::string& out, std::string_view text) {
  const std::size_t start = out.size();
  bool space = false;     // a space is due before the next character
  std::size_t close = 0;  // where the last tag ended; npos once no ">" is left
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '<' && i + 1 < text.size() && text[i + 1] != '>') {
      // Once no ">" is left no "<" starts a tag: a page full of "<" is not searched to its end from each.
      if (close != std::string_view::npos) close = text.find('>', i + 2);
      if (close != std::string_view::npos) {
        space = true;
        i = close + 1;
        continue;
      }
    }
    if (const std::size_t length = spaceAt(text, i)) {
      space = true;
      i += length;
      continue;
    }
    if (space && out.size() > start) out.push_back(' ');
    space = false;
    out.push_back(text[i]);
    ++i;
  }
}

// A piece of the summary, and whether it is settled: whether bytes after the ones looked at could still
// change it. Each piece is made of first occurrences, so a piece whose markers all lie in a page's first
// bytes is the same for any longer start of the page.
struct Piece {
  std::string text;
  bool found = false;
  bool settled = false;
};

Piece snippetOf(std::string_view text, Scratch& scratch) {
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
  repairAndDecode(scratch.text, text.substr(tagEnd + 1, close - tagEnd - 1));
  scratch.shown.clear();
  appendShown(scratch.shown, scratch.text);
  return {scratch.shown, true, true};
}

Piece titleOf(std::string_view text, Scratch& scratch) {
  static constexpr std::string_view kOpen = "<title>";
  const std::size_t open = find(text, kOpen);
  if (open == std::string_view::npos) return {};
  const std::size_t start = open + kOpen.size();
  const std::size_t close = find(text, "</title>", start);
  if (close == std::string_view::npos) return {};
  repairAndDecode(scratch.text, text.substr(start, close - start));
  return {scratch.text, true, true};
}

struct StartSummary {
  PageSummary summary;
  bool settled = false;
};

StartSummary summarizeStart(std::string_view bytes, Scratch& scratch) {
  Piece title = titleOf(bytes, scratch);
  Piece snippet = snippetOf(bytes, scratch);
  const bool settled = title.settled && snippet.settled;
  return {PageSummary{title.found ? std::optional(std::move(title.text)) : std::nullopt, std::move(snippet.text)},
          settled};
}

constexpr std::string_view kPageExtension = ".html";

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

// How a page is read: most pages name their title and their first text within a few KiB and are read in
// two steps, the first 16 KiB and, only when the summary is not settled by then, on to kSummaryBytes. A
// dictation page's first text element holds the whole dictation and ends near the end of the page, so
// such a page is read to kSummaryBytes at once.
enum class Reading { inSteps, atOnce };

// Reads no more than the status says the file holds: a page shorter than kSummaryBytes needs no read that
// finds its end. `buffer` stays at kSummaryBytes, so no page clears or fills it.
PageSummary summarizeFile(int fd, const struct stat& status, Reading reading, std::string& buffer, Scratch& scratch) {
  static constexpr std::size_t kFirstBytes = 16 * 1024;
  buffer.resize(PagesModel::kSummaryBytes);
  // A size of 0 may be a file that does not know its size; it is read like a long one.
  const auto size = static_cast<std::size_t>(std::max<off_t>(status.st_size, 0));
  const std::size_t want = size > 0 ? std::min(size, buffer.size()) : buffer.size();
  const std::size_t first = reading == Reading::atOnce ? want : std::min(want, kFirstBytes);
  std::size_t got = 0;
  if (!readInto(fd, buffer, got, first)) return PageSummary{};  // a read error counts as nothing read
  if (got == first && first < want) {
    StartSummary start = summarizeStart(std::string_view(buffer.data(), got), scratch);
    if (start.settled) return std::move(start.summary);
    if (!readInto(fd, buffer, got, want)) return PageSummary{};
  }
  return summarizeStart(std::string_view(buffer.data(), got), scratch).summary;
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
  Scratch scratch;
  return summarizeStart(bytes.substr(0, PagesModel::kSummaryBytes), scratch).summary;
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
  if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
    Scratch scratch;
    summary = summarizeFile(fd, status, Reading::inSteps, bytes, scratch);
  }
  ::close(fd);
  return summary;
}

bool PagesModel::isPageName(std::string_view name) {
  if (name.size() <= kPageExtension.size()) return false;
  const std::string_view tail = name.substr(name.size() - kPageExtension.size());
  return std::equal(tail.begin(), tail.end(), kPageExtension.begin(),
                    [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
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
  std::vector<Page> found;
  found.reserve(pages.get().size());  // a reload mostly finds the pages of the last one
  std::string buffer;                 // one read buffer and one scratch for every page
  Scratch scratch;
  const fs::path base = root();
  for (const Folder& folder : kFolders) {
    const fs::path directoryPath = base / folder.name;
    const std::unique_ptr<DIR, DirectoryCloser> directory(::opendir(directoryPath.c_str()));
    if (!directory) continue;
    const int directoryFd = ::dirfd(directory.get());
    // A page's path is the folder's and its name joined as text, split into components once.
    std::string url = directoryPath.native() + '/';
    const std::size_t folderLength = url.size();
    const Reading reading = folder.isDictation ? Reading::atOnce : Reading::inSteps;
    while (const dirent* entry = ::readdir(directory.get())) {
      const std::string_view name = entry->d_name;
      if (name.starts_with('.') || !PagesModel::isPageName(name)) continue;
      const int fd = openToRead(directoryFd, entry->d_name);
      struct stat status {};
      const bool known = fd >= 0 ? ::fstat(fd, &status) == 0 : ::fstatat(directoryFd, entry->d_name, &status, 0) == 0;
      PageSummary summary;
      if (known && S_ISREG(status.st_mode) && fd >= 0) summary = summarizeFile(fd, status, reading, buffer, scratch);
      if (fd >= 0) ::close(fd);
      if (known && S_ISDIR(status.st_mode)) continue;
      std::string title =
          summary.title ? std::move(*summary.title) : std::string(name.substr(0, name.size() - kPageExtension.size()));
      url.resize(folderLength);
      url.append(name);
      found.push_back(Page{fs::path(url), folder.isDictation, std::move(title), std::move(summary.snippet),
                           known ? modificationTime(status) : distantPast()});
    }
  }
  // Newest first, and in the order found on equal dates (dictation pages first). Sorted through a small
  // key per page, so that each page is moved once.
  struct Key {
    std::chrono::system_clock::time_point date;
    std::size_t index;
  };
  std::vector<Key> keys;
  keys.reserve(found.size());
  for (std::size_t i = 0; i < found.size(); ++i) keys.push_back(Key{found[i].date, i});
  std::sort(keys.begin(), keys.end(),
            [](const Key& a, const Key& b) { return a.date != b.date ? a.date > b.date : a.index < b.index; });
  std::vector<Page> list;
  list.reserve(found.size());
  for (const Key& key : keys) list.push_back(std::move(found[key.index]));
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
    say(T(LS("Herunterladen hat nicht geklappt: %1", failure)), true);
    return;
  }
  say(T(LS("«%1» liegt jetzt in deinem Ordner Downloads.", page.title)));
  log_("pages: downloaded " + target.filename().string());
}

void PagesModel::deletePage(const Page& page) {
  if (auto failure = desktop_.moveToTrash(page.url)) {
    say(T(LS("Löschen hat nicht geklappt: %1", *failure)), true);
    return;
  }
  std::vector<Page> list = pages.get();
  std::erase_if(list, [&](const Page& p) { return p.url == page.url; });
  pages.set(std::move(list));
  say(T(LS("«%1» liegt im Papierkorb und lässt sich von dort zurückholen.", page.title)));
  log_("pages: moved to trash " + page.url.filename().string());
}

void PagesModel::openFolder() {
  desktop_.openFolder(root());
  log_("pages: folder opened in file manager");
}

void PagesModel::say(std::string text, bool failed) {
  scheduler_.cancel(noticeWork_);
  noticeFailed_ = failed;
  notice.set(std::move(text));
  noticeWork_ = scheduler_.after(seconds(kNoticeSeconds), [this] {
    noticeWork_ = 0;
    notice.set(std::nullopt);
  });
}

}  // namespace quindle::app
