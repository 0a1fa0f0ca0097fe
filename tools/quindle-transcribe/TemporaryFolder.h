// The temporary folder a checkpoint is imported into, removed when the command ends: normally, on an
// error, and on Ctrl-C or SIGTERM, which a thread of its own waits for.
#pragma once

#include <filesystem>

namespace quindle::transcribe {

// Makes SIGINT (unless the shell ignores it, as for a background job) and SIGTERM remove the registered
// temporary folder and end the process with status 128 + the signal number, as the shell reports a
// process the signal ended. Call first in main.
void handleInterruptions();

class TemporaryFolder {
 public:
  TemporaryFolder();  // under the system's temporary folder; throws std::runtime_error
  ~TemporaryFolder();
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace quindle::transcribe
