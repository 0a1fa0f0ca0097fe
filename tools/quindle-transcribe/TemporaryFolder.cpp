#include "tools/quindle-transcribe/TemporaryFolder.h"

#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace quindle::transcribe {

namespace fs = std::filesystem;

namespace {

std::mutex folderMutex;
fs::path registeredFolder;  // guarded by folderMutex

void removeFolder(const fs::path& folder) {
  // A file written into the folder while it is being removed is caught by the next pass.
  for (int pass = 0; pass < 3 && !folder.empty(); ++pass) {
    std::error_code ec;
    fs::remove_all(folder, ec);
    if (!fs::exists(folder, ec)) return;
  }
}

sigset_t interruptions() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

void handleInterruptions() {
  const sigset_t set = interruptions();
  if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return;
  std::thread([set] {
    int signal = 0;
    if (sigwait(&set, &signal) != 0) return;
    {
      // Held until the end: no folder is made or registered after this.
      folderMutex.lock();
      removeFolder(registeredFolder);
    }
    ::_exit(128 + signal);
  }).detach();
}

TemporaryFolder::TemporaryFolder() {
  std::lock_guard lock(folderMutex);
  std::string pattern = (fs::temp_directory_path() / "quindle-transcribe-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("cannot create a temporary folder in " + fs::temp_directory_path().string());
  }
  path_ = pattern;
  registeredFolder = path_;
}

TemporaryFolder::~TemporaryFolder() {
  std::lock_guard lock(folderMutex);
  removeFolder(path_);
  if (registeredFolder == path_) registeredFolder.clear();
}

}  // namespace quindle::transcribe
