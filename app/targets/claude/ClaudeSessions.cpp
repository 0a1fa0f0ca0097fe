/*
 * Reads Claude session files below a folder and answers questions about them. all() walks the
 * folder, parses new or changed files and takes the others from cache_, which is keyed by path and
 * checked by modification time. byRecency, session and focusedByFiles each call all() anew and
 * choose from the copies it returns, so they see the files as they are at that moment and pay for
 * a walk each time.
 */
#include "app/targets/claude/ClaudeSessions.h"

#include <algorithm>
#include <set>

#include "app/targets/common/TargetText.h"
#include "core/L10n.h"
#include "platform/foundation/files/CappedRead.h"
#include "platform/foundation/json/Json.h"
#include "platform/foundation/paths/StandardPaths.h"

namespace quindle::app {
namespace {

namespace fs = std::filesystem;

// Bounds a walk through a folder that holds far more than sessions, or links that lead deep.
constexpr std::size_t kMaxEntries = 100000;
constexpr int kMaxDepth = 16;

// "local_a.json" passes; "local_a.json.tmp" does not, as its extension is ".tmp".
bool isSessionFile(const fs::path& path) {
  const std::string name = path.filename().string();
  return name.starts_with("local_") && path.extension() == ".json";
}

// A missing member and one of another type look the same to the caller, so a file of unexpected
// shape does not make get fail. The value must be an object, which parseText checks first.
std::optional<std::string> stringMember(const platform::json::Value& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

double numberMember(const platform::json::Value& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return 0;
  return it->get<double>();
}

// The last path component as a file manager shows it: trailing slashes do not count.
std::string lastComponent(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const auto slash = path.rfind('/');
  // "/home/u/proj/" has become "/home/u/proj" here and gives "proj"; the root "/" stays as it is.
  if (slash == std::string::npos || path.size() == 1) return path;
  return path.substr(slash + 1);
}

}  // namespace

fs::path ClaudeSessions::defaultFolder() { return platform::paths::userConfig() / "Claude" / "claude-code-sessions"; }

ClaudeSessions::ClaudeSessions(fs::path folder) : folder_(std::move(folder)) {}

ClaudeSessions& ClaudeSessions::shared() {
  // Built on the first call and then kept, so that all users of shared() profit from the same
  // cache.
  static ClaudeSessions sessions;
  return sessions;
}

std::optional<ClaudeSessions::Session> ClaudeSessions::parseText(std::string_view text) {
  platform::json::Value root;
  try {
    root = platform::json::parse(text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!root.is_object()) return std::nullopt;
  auto id = stringMember(root, "sessionId");
  if (!id) return std::nullopt;
  // Only a true boolean hides the session; a missing member or another type leaves it visible.
  if (const auto archived = root.find("isArchived");
      archived != root.end() && archived->is_boolean() && archived->get<bool>()) {
    return std::nullopt;
  }
  Session session;
  session.id = std::move(*id);
  if (auto title = stringMember(root, "title"); title && !title->empty()) {
    session.title = std::move(*title);
  } else if (auto cwd = stringMember(root, "cwd")) {
    session.title = lastComponent(std::move(*cwd));
  } else {
    session.title = core::T(core::LS("Sitzung"));
  }
  // Shown in labels and log lines, which are one line each.
  session.title = TargetText::oneLine(session.title);
  // A missing time reads as 0 and so ranks behind any real one.
  session.lastFocusedAt = numberMember(root, "lastFocusedAt");
  session.lastActivityAt = numberMember(root, "lastActivityAt");
  return session;
}

std::optional<ClaudeSessions::Session> ClaudeSessions::parse(const fs::path& file) {
  const auto text = platform::files::readRegularFile(file, kMaxFileBytes);
  if (!text) return std::nullopt;
  return parseText(*text);
}

std::vector<ClaudeSessions::Session> ClaudeSessions::all() {
  std::error_code ec;
  fs::recursive_directory_iterator it(folder_, fs::directory_options::skip_permission_denied, ec);
  // A folder that does not exist ends here: no sessions, and no error for the caller.
  if (ec) return {};
  // Directory links are not followed, so a link back up the tree cannot make the walk endless.
  std::vector<fs::path> files;
  std::size_t seen = 0;
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (++seen > kMaxEntries) break;
    const fs::path& path = it->path();
    if (path.filename().string().starts_with(".")) {
      if (it->is_directory(ec)) it.disable_recursion_pending();
      continue;
    }
    // Entries directly in the folder have depth 0, so files down to depth 16 are found and nothing
    // below.
    if (it.depth() >= kMaxDepth) it.disable_recursion_pending();
    if (isSessionFile(path)) files.push_back(path);
  }
  // The walk has no defined order. Sorting by path makes the choice between sessions with equal
  // times or ids the same on every call.
  std::sort(files.begin(), files.end());

  std::vector<Session> sessions;
  std::set<std::string, std::less<>> paths;
  for (const fs::path& file : files) {
    std::error_code timeError;
    auto modified = fs::last_write_time(file, timeError);
    // An unreadable time counts as the earliest one, so the file is parsed once under it and then
    // served from the cache until a time can be read.
    if (timeError) modified = fs::file_time_type::min();
    const std::string key = file.string();
    paths.insert(key);
    const auto cached = cache_.find(key);
    // Tests for equality, not for newer, so a file replaced by one with an older time is parsed
    // again.
    if (cached != cache_.end() && cached->second.modified == modified) {
      if (cached->second.session) sessions.push_back(*cached->second.session);
      continue;
    }
    ++parses_;
    // Files that give no session are cached too and not read again until they change. The time was
    // taken before the parse: a write in between leaves the older time in the cache, and the next
    // call parses again.
    Entry entry{modified, parse(file)};
    if (entry.session) sessions.push_back(*entry.session);
    cache_.insert_or_assign(key, std::move(entry));
  }
  // Drops entries whose files this walk did not find, so the cache does not grow with deleted
  // sessions.
  std::erase_if(cache_, [&](const auto& item) { return !paths.contains(item.first); });
  return sessions;
}

std::vector<ClaudeSessions::Session> ClaudeSessions::byRecency() {
  auto sessions = all();
  std::stable_sort(sessions.begin(), sessions.end(),
                   [](const Session& a, const Session& b) { return a.recency() > b.recency(); });
  return sessions;
}

std::optional<ClaudeSessions::Session> ClaudeSessions::session(std::string_view id) {
  for (auto& s : all()) {
    // Moving out is fine because all() returned copies; the cache keeps its own.
    if (s.id == id) return std::move(s);
  }
  return std::nullopt;
}

std::optional<ClaudeSessions::Session> ClaudeSessions::focusedByFiles() {
  std::optional<Session> best;
  for (auto& s : all()) {
    // Only a strictly later time replaces the best, so when no file has a focus time the first by
    // path is returned. The result is empty only without any session.
    if (!best || s.lastFocusedAt > best->lastFocusedAt) best = std::move(s);
  }
  return best;
}

}  // namespace quindle::app
