// The user-defaults store: the application's preferences as one JSON object in a file, by default
// $XDG_CONFIG_HOME/Tarnwick/defaults.json. The file is read on first use and kept in memory; every
// change rewrites it atomically (temporary file, fsync, rename), so a crash or a full disk leaves the
// previous file in place. A file that is not a JSON object is moved aside to "<name>.corrupt" and the
// store starts empty, so the user's next change does not overwrite what might still be rescued.
// Thread-safe: one mutex guards the values and the file.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/json/JsonFwd.h"
#include "platform/foundation/sync/Mutex.h"

namespace quindle::platform::defaults {

class SettingsStore {
 public:
  explicit SettingsStore(std::filesystem::path file);
  SettingsStore(const SettingsStore&) = delete;
  SettingsStore& operator=(const SettingsStore&) = delete;
  // Out of line: destroying the stored values needs the JSON library's header, which this one leaves out.
  ~SettingsStore();

  // The application's store at $XDG_CONFIG_HOME/Tarnwick/defaults.json; its path is fixed at first use.
  [[nodiscard]] static SettingsStore& standard();

  [[nodiscard]] const std::filesystem::path& file() const { return file_; }

  // Where an unreadable file was moved when the store was read (its own path when it could not be
  // moved): the preferences started from their defaults. Nullopt when the file was read or absent.
  [[nodiscard]] std::optional<std::filesystem::path> setAside() const;

  // The stored value, or nullopt when the key is absent.
  [[nodiscard]] std::optional<json::Value> object(std::string_view key) const;
  // Typed reads: nullopt when the key is absent or holds a value of another type.
  [[nodiscard]] std::optional<bool> boolValue(std::string_view key) const;
  [[nodiscard]] std::optional<std::string> string(std::string_view key) const;
  [[nodiscard]] std::optional<std::vector<std::string>> stringArray(std::string_view key) const;

  // Stores a value and saves. False (with the value kept in memory) when the file cannot be written.
  bool set(std::string_view key, json::Value value);
  // Removes a key and saves; removing an absent key saves nothing. False when the file cannot be written.
  bool remove(std::string_view key);

 private:
  void loadLocked() const REQUIRES(mutex_);
  bool saveLocked() const REQUIRES(mutex_);

  std::filesystem::path file_;
  mutable platform::sync::Mutex mutex_;
  mutable bool loaded_ GUARDED_BY(mutex_) = false;
  mutable std::map<std::string, json::Value, std::less<>> values_ GUARDED_BY(mutex_);
  mutable std::optional<std::filesystem::path> setAside_ GUARDED_BY(mutex_);
};

}  // namespace quindle::platform::defaults
