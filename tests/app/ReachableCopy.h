// This test program as another user can start it: the program and every library it has loaded, put into a
// fresh folder every user may enter, for a case run again as an unprivileged user. Root enters every folder,
// so a clone may lie where no one else can (under /root, or in a folder made by mktemp -d); the copy does not
// depend on that. The folder is removed with the object.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <string_view>
#include <system_error>

namespace quindle::testsupport {

class ReachableCopy {
 public:
  ReachableCopy() {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path temp = fs::temp_directory_path(ec);
    if (ec) {
      why_ = "no folder for temporary files: " + ec.message();
      return;
    }
    std::string pattern = (temp / "quindle-reachable-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      why_ = "cannot make a folder in " + temp.string();
      return;
    }
    folder_ = pattern;
    fs::create_directories(folder_ / "lib", ec);
    fs::create_directories(folder_ / "tmp", ec);
    fs::permissions(folder_, fs::perms(0755), ec);
    fs::permissions(folder_ / "lib", fs::perms(0755), ec);
    fs::permissions(folder_ / "tmp", fs::perms(01777), ec);
    if (const std::string blocked = firstBlocked(folder_ / "lib"); !blocked.empty()) {
      why_ = "the folder for temporary files " + temp.string() + " cannot be entered by other users (" + blocked +
             " is closed to them): set TMPDIR to a folder every user may enter";
      return;
    }
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    program_ = folder_ / self.filename();
    if (!place(self, program_)) return;
    // Every library this process has mapped: the loader of the copy finds them here first.
    std::ifstream maps("/proc/self/maps");
    std::set<std::string> libraries;
    for (std::string line; std::getline(maps, line);) {
      const auto slash = line.find('/');
      if (slash == std::string::npos) continue;
      std::string path = line.substr(slash);
      if (path.ends_with(" (deleted)")) path.resize(path.size() - std::string_view(" (deleted)").size());
      if (path.find(".so") != std::string::npos && !firstBlocked(path).empty()) libraries.insert(path);
    }
    for (const std::string& library : libraries) {
      if (!place(library, folder_ / "lib" / fs::path(library).filename())) return;
    }
  }
  ~ReachableCopy() {
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }
  ReachableCopy(const ReachableCopy&) = delete;
  ReachableCopy& operator=(const ReachableCopy&) = delete;

  // Empty when the copy is ready; else why not, naming the folder.
  [[nodiscard]] const std::string& why() const { return why_; }
  [[nodiscard]] const std::filesystem::path& program() const { return program_; }
  // The environment the copy runs with: its libraries first, its temporary files in a folder of its own.
  [[nodiscard]] std::string environment() const {
    const char* inherited = std::getenv("LD_LIBRARY_PATH");
    return "LD_LIBRARY_PATH='" + (folder_ / "lib").string() +
           (inherited != nullptr && *inherited != '\0' ? ":" + std::string(inherited) : std::string()) + "' TMPDIR='" +
           (folder_ / "tmp").string() + "'";
  }

  // The first folder on the way to `path` (or the file itself) that another user may not pass (enter, or
  // read the file); empty when there is none.
  [[nodiscard]] static std::string firstBlocked(const std::filesystem::path& path) {
    std::filesystem::path upTo;
    for (const auto& part : path) {
      upTo /= part;
      struct stat st {};
      if (::stat(upTo.c_str(), &st) != 0) return upTo.string();
      const bool folder = S_ISDIR(st.st_mode);
      if ((folder && (st.st_mode & S_IXOTH) == 0) || (!folder && (st.st_mode & S_IROTH) == 0)) return upTo.string();
    }
    return {};
  }

 private:
  // A hard link where the file system allows one and the file is open to everyone, else a copy that is.
  bool place(const std::filesystem::path& from, const std::filesystem::path& to) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::create_hard_link(from, to, ec);
    if (!ec && firstBlocked(to).empty()) return true;
    fs::remove(to, ec);
    fs::copy_file(from, to, ec);
    if (!ec) fs::permissions(to, fs::perms(0755), ec);
    if (ec) why_ = "cannot copy " + from.string() + " into " + folder_.string() + ": " + ec.message();
    return !ec;
  }

  std::filesystem::path folder_;
  std::filesystem::path program_;
  std::string why_;
};

}  // namespace quindle::testsupport
