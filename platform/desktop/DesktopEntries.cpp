/*
 * Finds the installed application for a window class or a MIME type. Both lookups search a
 * snapshot from currentListing, which walks and parses the folders again only when their paths or
 * modification times differ from those of the kept one. A published snapshot is not changed any
 * more, so callers search it without the lock while another thread may replace it. Folder order is
 * precedence throughout: the first folder to claim an id keeps it, even if its file turns out to
 * be unusable.
 */
#include "platform/desktop/DesktopEntries.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <utility>

#include "platform/foundation/files/CappedRead.h"
#include "platform/foundation/paths/StandardPaths.h"
#include "platform/foundation/sync/Mutex.h"

namespace quindle::platform::desktop {
namespace {

namespace fs = std::filesystem;

// Real entries are a few kilobytes; anything far larger is not one.
constexpr std::size_t kMaxEntryBytes = 256 * 1024;
// Bounds the walk of a folder that links back into itself or holds a great many files.
constexpr std::size_t kMaxFilesPerFolder = 20000;
// Direct children have depth 0, so folders at depth 8 are seen but not entered.
constexpr int kMaxDepth = 8;

// Returns a view into the same text, valid only as long as that text. Dropping '\r' lets files
// with CRLF line ends parse like the others.
std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// The value escapes of desktop entries: \s \n \t \r \\.
std::string unescaped(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    // A lone backslash at the very end has nothing to escape and is copied as it is.
    if (value[i] != '\\' || i + 1 == value.size()) {
      out += value[i];
      continue;
    }
    switch (value[++i]) {
      case 's':
        out += ' ';
        break;
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'r':
        out += '\r';
        break;
      case '\\':
        out += '\\';
        break;
      default:
        // An unknown escape keeps both characters: \x stays \x.
        out += '\\';
        out += value[i];
    }
  }
  return out;
}

// Splits at semicolons and drops empty items, so "text/html;;text/plain;" gives two items and the
// closing semicolon adds none.
std::vector<std::string> list(std::string_view value) {
  std::vector<std::string> out;
  while (!value.empty()) {
    const auto end = value.find(';');
    const auto item = trimmed(value.substr(0, end));
    if (!item.empty()) out.emplace_back(item);
    if (end == std::string_view::npos) break;
    value.remove_prefix(end + 1);
  }
  return out;
}

// The sizes must be compared first, since std::equal reads as many characters from `b` as `a` has.
// The casts are needed because tolower is undefined for negative char values.
bool equalNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

bool endsWithNoCase(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && equalNoCase(s.substr(s.size() - tail.size()), tail);
}

// What one walk of the folders found. The stamps are in search order and serve as the key for
// reuse; the entries are in order of id, as they come out of a std::map.
struct Listing {
  std::vector<std::pair<std::string, long long>> stamps;  // folder and its modification time
  std::vector<DesktopEntry> entries;
};

// Nanoseconds since the epoch, or -1 when the folder cannot be examined. A missing folder thus has
// a stamp as well, and creating it later changes the listing's key.
long long stampOf(const std::string& folder) {
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) return -1;
  return static_cast<long long>(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec;
}

// The first variable that is set and not empty decides. The tag is cut at the territory, encoding
// or modifier: "de_AT.UTF-8" gives "de".
std::string language() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] == '\0') continue;
    std::string_view tag(value);
    return std::string(tag.substr(0, tag.find_first_of("_.@")));
  }
  return {};
}

// Adds one folder's entries to `byId`, which already holds those of the more important folders;
// calling it in another order would change which file wins. A folder that cannot be opened sets
// `ec` and adds nothing.
void readFolder(const std::string& folder, const std::string& lang, std::map<std::string, DesktopEntry>& byId) {
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  std::size_t files = 0;
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // Counts everything visited, subfolders and other files included; what was read up to the
    // limit is kept.
    if (++files > kMaxFilesPerFolder) break;
    if (it.depth() >= kMaxDepth) it.disable_recursion_pending();
    const fs::path& path = it->path();
    if (path.extension() != ".desktop") continue;
    // The file kde/org.kde.foo.desktop gets the id "kde-org.kde.foo": only the last extension is
    // removed.
    std::string id = path.lexically_relative(folder).replace_extension().string();
    std::replace(id.begin(), id.end(), '/', '-');
    if (byId.contains(id)) continue;
    const auto text = files::readRegularFile(path, kMaxEntryBytes);
    // A file that cannot be read claims no id, so a later folder may still supply it, unlike one
    // that was read but does not parse.
    if (!text) continue;
    if (auto entry = parseDesktopEntry(*text, id, lang)) {
      byId.emplace(id, std::move(*entry));
    } else {
      // An entry that a more important folder removes or spoils still hides the same id further down.
      byId.emplace(id, DesktopEntry{id, {}, {}, {}, false, {}});
    }
  }
}

platform::sync::Mutex listingMutex;
std::shared_ptr<const Listing> kept GUARDED_BY(listingMutex);

std::shared_ptr<const Listing> currentListing() {
  const auto folders = applicationFolders();
  std::vector<std::pair<std::string, long long>> stamps;
  // The stamps are taken before the folders are read. If a folder changes during the walk, the
  // next call sees a different stamp and reads again; stamps taken afterwards would hide that
  // change.
  for (const auto& folder : folders) stamps.emplace_back(folder, stampOf(folder));
  {
    platform::sync::MutexLock lock(listingMutex);
    if (kept && kept->stamps == stamps) return kept;
  }
  // Built without the lock, so a slow walk does not block other threads. Two threads may both
  // build a listing; each returns its own and the last one stored is kept.
  auto fresh = std::make_shared<Listing>();
  fresh->stamps = std::move(stamps);
  std::map<std::string, DesktopEntry> byId;
  const std::string lang = language();
  for (const auto& folder : folders) readFolder(folder, lang, byId);
  for (auto& [id, entry] : byId) {
    // Placeholders for hidden ids have no name and are dropped here, once they have done their
    // work across all folders.
    if (!entry.name.empty()) fresh->entries.push_back(std::move(entry));
  }
  platform::sync::MutexLock lock(listingMutex);
  kept = fresh;
  return fresh;
}

}  // namespace

std::optional<DesktopEntry> parseDesktopEntry(std::string_view text, std::string id, std::string_view language) {
  DesktopEntry entry;
  entry.id = std::move(id);
  bool inGroup = false;
  bool sawGroup = false;
  bool application = false;
  bool removed = false;
  std::string localName;
  const std::string localKey = language.empty() ? std::string() : "Name[" + std::string(language) + "]";
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = trimmed(text.substr(0, end));
    // Advances before any `continue` below, or a skipped line would be read forever. A last line
    // without a newline leaves the text empty and ends the loop.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      // Any other group header turns this off, so the Name of a "[Desktop Action ...]" group does
      // not replace the application's.
      inGroup = line == "[Desktop Entry]";
      sawGroup = sawGroup || inGroup;
      continue;
    }
    if (!inGroup) continue;
    const auto equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view key = trimmed(line.substr(0, equals));
    // Trimming comes before unescaping, so a space written as \s at either end of the value
    // survives.
    const std::string value = unescaped(trimmed(line.substr(equals + 1)));
    if (key == "Type") {
      application = value == "Application";
    } else if (key == "Name") {
      entry.name = value;
    } else if (!localKey.empty() && key == localKey) {
      localName = value;
    } else if (key == "Icon") {
      entry.icon = value;
    } else if (key == "StartupWMClass") {
      entry.startupWMClass = value;
    } else if (key == "MimeType") {
      entry.mimeTypes = list(value);
    } else if (key == "Hidden") {
      removed = value == "true";
    } else if (key == "NoDisplay") {
      entry.noDisplay = value == "true";
    }
  }
  // Applied after the loop because the localized name may stand before or after the plain one.
  if (!localName.empty()) entry.name = localName;
  if (!sawGroup || !application || removed || entry.name.empty()) return std::nullopt;
  return entry;
}

std::vector<std::string> applicationFolders() {
  std::vector<std::string> folders;
  folders.push_back((paths::applicationSupport() / "applications").string());
  const char* dirs = std::getenv("XDG_DATA_DIRS");
  // Unset and empty both mean the default folders.
  std::string_view rest = dirs != nullptr && dirs[0] != '\0' ? dirs : "/usr/local/share:/usr/share";
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    // Relative entries are to be ignored.
    if (!dir.empty() && dir.front() == '/') {
      std::string folder = (fs::path(dir) / "applications").string();
      // Keeps the first, more important place of a repeated folder; "/usr/share" and "/usr/share/"
      // give the same path here.
      if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(std::move(folder));
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return folders;
}

// Makes a full pass for each kind of match, strongest first, so that a weak match early in the
// listing cannot beat an exact StartupWMClass further on. The result is a copy and does not depend
// on the listing staying alive.
std::optional<DesktopEntry> entryForWindowClass(std::string_view instance, std::string_view className) {
  const auto listing = currentListing();
  const auto matches = [&](std::string_view value) {
    // Empty values are excluded on both sides; otherwise an entry without StartupWMClass would
    // match a window without a class.
    return !value.empty() && ((!className.empty() && equalNoCase(value, className)) ||
                              (!instance.empty() && equalNoCase(value, instance)));
  };
  for (const auto& entry : listing->entries) {
    if (matches(entry.startupWMClass)) return entry;
  }
  for (const auto& entry : listing->entries) {
    if (matches(entry.id)) return entry;
  }
  // "org.gnome.Console" for a window of class "Console".
  const auto lastPartIs = [](std::string_view id, std::string_view name) {
    // The size test keeps the index in range. For "org.gnome.Console" and "Console" it is 17 - 7 -
    // 1 = 9, the last dot; "org.gnome.MyConsole" fails because a letter stands there.
    return !name.empty() && id.size() > name.size() && id[id.size() - name.size() - 1] == '.' &&
           endsWithNoCase(id, name);
  };
  for (const auto& entry : listing->entries) {
    if (lastPartIs(entry.id, className) || lastPartIs(entry.id, instance)) return entry;
  }
  return std::nullopt;
}

// The comparison is exact, letter case included. Entries with NoDisplay count too, as a handler
// need not appear in menus.
bool handlerInstalled(std::string_view mimeType) {
  const auto listing = currentListing();
  return std::any_of(listing->entries.begin(), listing->entries.end(), [&](const DesktopEntry& entry) {
    return std::find(entry.mimeTypes.begin(), entry.mimeTypes.end(), mimeType) != entry.mimeTypes.end();
  });
}

}  // namespace quindle::platform::desktop
