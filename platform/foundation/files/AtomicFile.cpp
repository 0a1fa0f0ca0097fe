/*
 * Replaces files by writing a temporary sibling, flushing it and renaming it over the target, so
 * readers see either the old content or the new. Both public writers share replace() and differ in
 * how they report: one throws a FileError naming the failed step, the other returns an error code.
 * Reading is a plain loop up to the end of the file.
 */
#include "platform/foundation/files/AtomicFile.h"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quindle::platform::files {
namespace {

// Call this right after the failing call, before anything else can change errno.
std::error_code lastError() { return {errno, std::generic_category()}; }

// The process umask, read without changing it (umask(2) can only be read by setting it, which would
// race with other threads creating files).
mode_t currentUmask() {
  std::ifstream in("/proc/self/status");
  std::stringstream status;
  status << in.rdbuf();
  return static_cast<mode_t>(umaskFromStatus(status.str(), 022));
}

// Closes the descriptor on scope exit; -1 means there is nothing to close.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

std::error_code writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return lastError();
    }
    // write() may accept only part: if it takes 4 of 10 bytes, the next round offers the remaining
    // 6.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::error_code replace(const std::filesystem::path& path, std::string_view bytes, std::string& failedStep) {
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  // The temporary file sits in the target's folder because rename() cannot cross file systems. For
  // a/b.json the pattern is a/.b.json.XXXXXX, and mkostemp writes the chosen name into this
  // string.
  std::string pattern = (folder / ("." + path.filename().string() + ".XXXXXX")).string();

  Fd tmp;
  tmp.fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (tmp.fd < 0) {
    failedStep = "create a temporary file for";
    return lastError();
  }
  const std::string tmpPath = pattern;
  auto fail = [&](const char* step) {
    // The error is saved before unlink(), which may overwrite errno.
    const std::error_code ec = lastError();
    failedStep = step;
    ::unlink(tmpPath.c_str());
    return ec;
  };

  struct stat existing {};
  // mkostemp creates the file as 0600, so the mode has to be set: an existing target's bits are
  // kept, and a new file gets 0666 less the umask, which is 0644 for 022.
  const mode_t mode = ::stat(path.c_str(), &existing) == 0 ? (existing.st_mode & 07777) : (0666 & ~currentUmask());
  if (::fchmod(tmp.fd, mode) != 0) return fail("set permissions for");

  if (const std::error_code ec = writeAll(tmp.fd, bytes)) {
    ::unlink(tmpPath.c_str());
    failedStep = "write";
    return ec;
  }
  // Must precede the rename, or a crash could leave the new name pointing at data that never
  // reached the disk.
  if (::fsync(tmp.fd) != 0) return fail("flush");
  const int fd = tmp.fd;
  // Ownership is given up before close(), so that a failing close is not followed by a second one
  // on a number another thread may have reused.
  tmp.fd = -1;
  if (::close(fd) != 0) return fail("close");
  if (::rename(tmpPath.c_str(), path.c_str()) != 0) return fail("replace");

  // Flushing the folder makes the rename itself durable; a failure here does not undo the write.
  Fd dir;
  dir.fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir.fd >= 0) ::fsync(dir.fd);
  return {};
}

}  // namespace

// For the line "Umask:", a tab and "0022", stoul skips the tab and reads octal 022. A value that
// does not parse ends the search, and the fallback is returned, as when there is no such line.
unsigned umaskFromStatus(std::string_view status, unsigned fallback) {
  for (std::size_t start = 0; start < status.size();) {
    const auto end = status.find('\n', start);
    const std::string_view line = status.substr(start, end == std::string_view::npos ? end : end - start);
    if (line.starts_with("Umask:")) {
      try {
        return static_cast<unsigned>(std::stoul(std::string(line.substr(6)), nullptr, 8)) & 0777U;
      } catch (...) {
        break;
      }
    }
    start = end == std::string_view::npos ? status.size() : end + 1;
  }
  return fallback;
}

FileError::FileError(std::error_code code, const std::string& what, std::filesystem::path path)
    : std::system_error(code, what), path_(std::move(path)) {}

void writeFileAtomically(const std::filesystem::path& path, std::string_view bytes) {
  std::string step;
  if (const std::error_code ec = replace(path, bytes, step)) {
    throw FileError(ec, "could not " + step + " " + path.string(), path);
  }
}

std::error_code tryWriteFileAtomically(const std::filesystem::path& path, std::string_view bytes) noexcept {
  // Building paths and strings can allocate and throw, which would end the process under noexcept,
  // so exceptions become error codes.
  try {
    std::string step;
    return replace(path, bytes, step);
  } catch (const std::bad_alloc&) {
    return std::make_error_code(std::errc::not_enough_memory);
  } catch (...) {
    return std::make_error_code(std::errc::io_error);
  }
}

std::string readFile(const std::filesystem::path& path) {
  // Plain POSIX reads: a stream would open a folder and then read nothing, reporting an empty file.
  Fd file;
  file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (file.fd < 0) throw FileError(lastError(), "could not open " + path.string(), path);
  std::string out;
  struct stat info {};
  // The size only saves reallocations; the loop reads to the end even when the file reports 0, as
  // those in /proc do, or grows meanwhile.
  if (::fstat(file.fd, &info) == 0 && info.st_size > 0) out.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(file.fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw FileError(lastError(), "could not read " + path.string(), path);
    }
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

}  // namespace quindle::platform::files
