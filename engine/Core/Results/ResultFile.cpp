#include "engine/Core/Results/ResultFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/foundation/files/AtomicFile.h"

namespace quindle::engine {

namespace fs = std::filesystem;

namespace {

// Links in a chain beyond this count as a loop, as the kernel's own limit does.
constexpr int kMaxLinks = 40;

std::error_code lastError() { return {errno, std::generic_category()}; }

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

const char* kindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

}  // namespace

ResultFileTarget resultFileTarget(const fs::path& path) {
  ResultFileTarget target;
  if (path.empty() || !path.has_filename()) {
    target.code = std::make_error_code(std::errc::invalid_argument);
    target.problem = quoted(path) + " names no file";
    return target;
  }
  fs::path file = path;
  for (int links = 0;; ++links) {
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0) {
      if (errno == ENOENT) break;
      target.code = lastError();
      target.problem = quoted(path) + " cannot be examined: " + std::strerror(errno);
      return target;
    }
    if (S_ISLNK(st.st_mode)) {
      if (links == kMaxLinks) {
        target.code = std::make_error_code(std::errc::too_many_symbolic_link_levels);
        target.problem = quoted(path) + " is a loop of symbolic links";
        return target;
      }
      const fs::path to = fs::read_symlink(file);
      file = to.is_absolute() ? to : file.parent_path() / to;
      continue;
    }
    if (!S_ISREG(st.st_mode)) {
      target.code = std::make_error_code(S_ISDIR(st.st_mode) ? std::errc::is_a_directory : std::errc::invalid_argument);
      target.problem = quoted(path) + " is " + kindOf(st.st_mode) + "; only a regular file is replaced";
      return target;
    }
    break;
  }
  const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) {
    target.code = lastError();
    target.problem = "the folder " + quoted(folder) + " for " + quoted(path) + " does not exist";
    return target;
  }
  if (!S_ISDIR(st.st_mode)) {
    target.code = std::make_error_code(std::errc::not_a_directory);
    target.problem = quoted(folder) + " is not a folder, so " + quoted(path) + " cannot be written";
    return target;
  }
  if (::access(folder.c_str(), W_OK | X_OK) != 0) {
    target.code = lastError();
    target.problem = "the folder " + quoted(folder) + " for " + quoted(path) + " is not writable";
    return target;
  }
  target.file = std::move(file);
  return target;
}

void writeResultFile(const fs::path& path, std::string_view bytes) {
  const ResultFileTarget target = resultFileTarget(path);
  if (!target.writable()) throw std::system_error(target.code, target.problem);
  platform::files::writeFileAtomically(target.file, bytes);
}

}  // namespace quindle::engine
