// app/targets/claude/: Claude Code — the sessions' files, the titles that show it and the Claude desktop
// app with the walk over its window. Uses base/ and common/.
//
// The Claude Code sessions of the Claude desktop app, read from the session files it keeps under
// $XDG_CONFIG_HOME/Claude/claude-code-sessions. A listing reads again only the files whose modification
// time changed since the last one; files that are gone leave the cache.
//
// Thread rules: one thread (the main thread); the cache has no lock.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quindle::app {

class ClaudeSessions {
 public:
  struct Session {
    std::string id;
    std::string title;
    double lastFocusedAt = 0;
    double lastActivityAt = 0;
    [[nodiscard]] double recency() const { return lastFocusedAt > lastActivityAt ? lastFocusedAt : lastActivityAt; }
    friend bool operator==(const Session&, const Session&) = default;
  };

  // The value a Claude session target carries as its application id.
  static constexpr std::string_view kBundleID = "com.anthropic.claudefordesktop";
  // A session file larger than this is no session file; it is not read.
  static constexpr std::size_t kMaxFileBytes = 1 << 20;

  // The session folder of the current user.
  [[nodiscard]] static std::filesystem::path defaultFolder();

  explicit ClaudeSessions(std::filesystem::path folder = defaultFolder());
  // The application's sessions of the current user, whose cache every reader shares.
  [[nodiscard]] static ClaudeSessions& shared();

  // Every session of a file that is not archived, in the folder's order (files sorted by path).
  [[nodiscard]] std::vector<Session> all();
  // all() by recency, most recent first; equals keep their order.
  [[nodiscard]] std::vector<Session> byRecency();
  [[nodiscard]] std::optional<Session> session(std::string_view id);
  // The session of all() focused last (greatest lastFocusedAt, the first of equals).
  [[nodiscard]] std::optional<Session> focusedByFiles();

  // One file's session: nothing when it cannot be read, is larger than kMaxFileBytes, is not a JSON
  // object, has no string "sessionId", or is archived.
  [[nodiscard]] static std::optional<Session> parse(const std::filesystem::path& file);
  [[nodiscard]] static std::optional<Session> parseText(std::string_view text);

  // How many files were parsed since this object was made.
  [[nodiscard]] std::size_t parses() const { return parses_; }
  [[nodiscard]] const std::filesystem::path& folder() const { return folder_; }

 private:
  struct Entry {
    std::filesystem::file_time_type modified;
    std::optional<Session> session;
  };

  std::filesystem::path folder_;
  std::map<std::string, Entry, std::less<>> cache_;
  std::size_t parses_ = 0;
};

}  // namespace quindle::app
