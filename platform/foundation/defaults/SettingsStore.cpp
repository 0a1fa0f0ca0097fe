/*
 * Keeps the settings in a map that is filled from the file by the first call needing it and
 * written back whole after a change. Public methods take the mutex and load before they touch the
 * map; the methods ending in Locked rely on the caller holding it. Typed reads go through object()
 * and work on its copy, so they take no lock themselves. Failures to read, encode or write are
 * reported on standard error.
 */
#include "platform/foundation/defaults/SettingsStore.h"

#include <cstdio>
#include <system_error>
#include <utility>

#include "platform/foundation/files/AtomicFile.h"
#include "platform/foundation/json/Json.h"
#include "platform/foundation/paths/StandardPaths.h"

namespace quindle::platform::defaults {

SettingsStore::SettingsStore(std::filesystem::path file) : file_(std::move(file)) {}

SettingsStore::~SettingsStore() = default;

std::optional<std::filesystem::path> SettingsStore::setAside() const {
  platform::sync::MutexLock lock(mutex_);
  // Loads first, since until then nothing is known about the file's condition.
  loadLocked();
  return setAside_;
}

SettingsStore& SettingsStore::standard() {
  static SettingsStore store(paths::userConfig() / "Tarnwick" / "defaults.json");
  return store;
}

void SettingsStore::loadLocked() const {
  if (loaded_) return;
  // Set before reading, so the file is tried once whatever the outcome; later calls work from
  // memory.
  loaded_ = true;
  std::error_code ec;
  const auto status = std::filesystem::status(file_, ec);
  if (!std::filesystem::exists(status)) return;
  if (!std::filesystem::is_regular_file(status)) {
    // Not ours to move: leave it, start empty, and let the save report why it cannot write.
    std::fprintf(stderr, "defaults: %s is not a file; starting empty\n", file_.c_str());
    return;
  }
  std::string reason;
  try {
    json::Value root = json::parse(files::readFile(file_));
    if (root.is_object()) {
      for (auto& [key, value] : root.items()) values_.insert_or_assign(key, value);
      // Only a parsed object leaves here; valid JSON of another kind and read or parse errors go
      // on to be moved aside.
      return;
    }
    reason = std::string("expected an object, found ") + root.type_name();
  } catch (const std::exception& e) {
    reason = e.what();
  }
  // Numbered like the history's damaged files, so that a second damaged file never replaces the first.
  auto aside = file_;
  aside += ".corrupt";
  // symlink_status also counts a dangling link as a taken name. With .corrupt and .corrupt.2
  // present, the loop stops at .corrupt.3.
  for (int n = 2; std::filesystem::exists(std::filesystem::symlink_status(aside, ec)); ++n) {
    aside = file_;
    aside += ".corrupt." + std::to_string(n);
  }
  std::filesystem::rename(file_, aside, ec);
  setAside_ = ec ? file_ : aside;
  std::fprintf(stderr, "defaults: %s is unreadable (%s); moved to %s, starting empty\n", file_.c_str(), reason.c_str(),
               aside.c_str());
}

bool SettingsStore::saveLocked() const {
  json::Value root = json::Value::object();
  for (const auto& [key, value] : values_) root[key] = value;
  std::string text;
  try {
    text = json::dump(root, 2);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "defaults: cannot encode %s: %s\n", file_.c_str(), e.what());
    return false;
  }
  text.push_back('\n');
  std::error_code ec;
  // The result is not checked: if the folder is still missing, the write below fails and reports
  // it. A bare file name has an empty parent, and the write then uses the current folder.
  std::filesystem::create_directories(file_.parent_path(), ec);
  if (auto err = files::tryWriteFileAtomically(file_, text)) {
    std::fprintf(stderr, "defaults: cannot save %s: %s\n", file_.c_str(), err.message().c_str());
    return false;
  }
  return true;
}

std::optional<json::Value> SettingsStore::object(std::string_view key) const {
  platform::sync::MutexLock lock(mutex_);
  loadLocked();
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

std::optional<bool> SettingsStore::boolValue(std::string_view key) const {
  auto value = object(key);
  if (!value || !value->is_boolean()) return std::nullopt;
  return value->get<bool>();
}

std::optional<std::string> SettingsStore::string(std::string_view key) const {
  auto value = object(key);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// All or nothing: one item that is not a string makes the result nullopt, while an empty array
// gives an empty vector.
std::optional<std::vector<std::string>> SettingsStore::stringArray(std::string_view key) const {
  auto value = object(key);
  if (!value || !value->is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& item : *value) {
    if (!item.is_string()) return std::nullopt;
    out.push_back(item.get<std::string>());
  }
  return out;
}

bool SettingsStore::set(std::string_view key, json::Value value) {
  platform::sync::MutexLock lock(mutex_);
  // Must come before the change; otherwise the save would write a file without the keys already
  // stored there.
  loadLocked();
  values_.insert_or_assign(std::string(key), std::move(value));
  return saveLocked();
}

bool SettingsStore::remove(std::string_view key) {
  platform::sync::MutexLock lock(mutex_);
  loadLocked();
  auto it = values_.find(key);
  if (it == values_.end()) return true;
  // The key stays gone from memory even if the save fails, and the next successful save drops it
  // from the file too.
  values_.erase(it);
  return saveLocked();
}

}  // namespace quindle::platform::defaults
