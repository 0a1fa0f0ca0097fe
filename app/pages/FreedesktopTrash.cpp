#include "app/pages/FreedesktopTrash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace quindle::app {
namespace {

namespace fs = std::filesystem;

std::string why(const char* what, const fs::path& path) {
  return std::string(what) + " " + path.string() + ": " + std::strerror(errno);
}

fs::path homeTrash() {
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data != nullptr && *data == '/') return fs::path(data) / "Trash";
  const char* home = std::getenv("HOME");
  return fs::path(home != nullptr ? home : "/") / ".local" / "share" / "Trash";
}

// The device of the nearest existing folder at or above `path`.
dev_t deviceOf(fs::path path) {
  struct stat st {};
  while (::stat(path.c_str(), &st) != 0 && path.has_parent_path() && path != path.parent_path())
    path = path.parent_path();
  return st.st_dev;
}

// The top of the mount `file` is on: the highest folder above it on the same device.
fs::path topdirOf(const fs::path& file, dev_t device) {
  fs::path top = file.parent_path();
  while (top != top.parent_path()) {
    struct stat st {};
    if (::stat(top.parent_path().c_str(), &st) != 0 || st.st_dev != device) break;
    top = top.parent_path();
  }
  return top;
}

// A folder of ours: made 0700 when missing; a symbolic link or another's folder is refused.
bool ownFolder(const fs::path& folder, std::string& failure) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    failure = why("cannot make", folder);
    return false;
  }
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
    failure = "not a folder of this user: " + folder.string();
    return false;
  }
  return true;
}

std::string percentEncoded(const std::string& path) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : path) {
    if (std::isalnum(c) != 0 || std::strchr("/-._~", c) != nullptr) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string nowStamp() {
  const std::time_t t = std::time(nullptr);
  std::tm local{};
  localtime_r(&t, &local);
  char buffer[32];
  return std::string(buffer, std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S", &local));
}

}  // namespace

TrashPlace trashFor(const fs::path& file) {
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0) return {{}, {}, why("cannot read", file)};
  const fs::path home = homeTrash();
  if (deviceOf(home) == st.st_dev) return {home, {}, {}};
  const fs::path top = topdirOf(file, st.st_dev);
  const std::string uid = std::to_string(::getuid());
  // A shared .Trash counts only when it is a real folder with the sticky bit: anyone could have made
  // another kind, and files put there would be open to them.
  struct stat shared {};
  if (::lstat((top / ".Trash").c_str(), &shared) == 0 && S_ISDIR(shared.st_mode) && (shared.st_mode & S_ISVTX) != 0) {
    std::string ignored;
    if (ownFolder(top / ".Trash" / uid, ignored)) return {top / ".Trash" / uid, top, {}};
  }
  std::string failure;
  if (ownFolder(top / (".Trash-" + uid), failure)) return {top / (".Trash-" + uid), top, {}};
  return {{}, {}, "no Trash on the disk of " + file.string() + " (" + failure + ")"};
}

std::optional<std::string> moveToFreedesktopTrash(const fs::path& given) {
  std::error_code error;
  const fs::path file = fs::absolute(given, error).lexically_normal();
  if (error) return error.message();
  const TrashPlace place = trashFor(file);
  if (!place.why.empty()) return place.why;
  std::string failure;
  // The data folder may not be there yet for a new user; the Trash inside it is made as any other.
  if (place.topdir.empty()) fs::create_directories(place.folder.parent_path(), error);
  if (!ownFolder(place.folder, failure) || !ownFolder(place.folder / "files", failure) ||
      !ownFolder(place.folder / "info", failure))
    return failure;
  const std::string stem = file.stem().string();
  const std::string extension = file.extension().string();
  const std::string origin = place.topdir.empty() ? file.string() : file.lexically_relative(place.topdir).string();
  // The info file is made first and exclusively: it claims the name, so two trashings never take one.
  // Only a clash tries the next name; any other failure ends here, so a disk that takes nothing cannot
  // keep this asking forever.
  for (int n = 1; n < 10000; ++n) {
    const std::string name = n == 1 ? file.filename().string() : stem + " " + std::to_string(n) + extension;
    const fs::path info = place.folder / "info" / (name + ".trashinfo");
    const int fd = ::open(info.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return why("cannot write", info);
    const std::string text = "[Trash Info]\nPath=" + percentEncoded(origin) + "\nDeletionDate=" + nowStamp() + "\n";
    std::string result;
    if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) result = why("cannot write", info);
    ::close(fd);
    const fs::path target = place.folder / "files" / name;
    if (result.empty() && ::rename(file.c_str(), target.c_str()) == 0) return std::nullopt;
    if (result.empty()) result = why("cannot move", file);
    ::unlink(info.c_str());
    return result;
  }
  return "no free name in " + (place.folder / "files").string();
}

}  // namespace quindle::app
