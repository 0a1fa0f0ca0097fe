// One application instance per user: a lock file in the runtime folder, held with flock for the life of the
// process and holding its process id. The kernel lets go of the lock when the process ends however it
// ends, so a killed instance never blocks the next start; its file may stay behind and is taken over.
// Not thread-safe; made once on the main thread.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quindle::app {

class InstanceLock {
 public:
  // The outcome of trying to become the one instance.
  struct Attempt {
    std::unique_ptr<InstanceLock> lock;  // set: this process is the instance
    std::optional<pid_t> runningPid;     // the running instance's id, when another holds the lock and says it
    std::string error;                   // set when the lock file could not be opened at all
  };

  // Tries to take the lock at `file` without waiting; on success truncates the file and writes this
  // process's id into it.
  [[nodiscard]] static Attempt acquire(const std::filesystem::path& file);
  // The process id a lock file's text gives: a whole positive number that a process id can hold, with
  // line breaks or spaces after it; nothing otherwise (a holder still writing, or a file not ours).
  [[nodiscard]] static std::optional<pid_t> pidFromText(std::string_view text);
  // XDG_RUNTIME_DIR, or the temporary folder when it is not set.
  [[nodiscard]] static std::filesystem::path runtimeFolder();
  // "<runtime folder>/<bundle id>-<uid>.lock".
  [[nodiscard]] static std::filesystem::path defaultFile();

  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  [[nodiscard]] const std::filesystem::path& file() const { return file_; }

 private:
  InstanceLock(std::filesystem::path file, int fd) : file_(std::move(file)), fd_(fd) {}
  std::filesystem::path file_;
  int fd_;
};

}  // namespace quindle::app
