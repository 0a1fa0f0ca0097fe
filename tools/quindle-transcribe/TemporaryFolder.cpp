#include "tools/quindle-transcribe/TemporaryFolder.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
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
  // The import may still be writing, and may even make the folder again; a pass after it has had a
  // moment catches that. Up to a second, then the process ends whatever is left.
  for (int pass = 0; pass < 100 && !folder.empty(); ++pass) {
    std::error_code ec;
    fs::remove_all(folder, ec);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!fs::exists(folder, ec)) return;
  }
}

// The signal handler only writes the signal's number here; a thread of its own does the rest, outside
// the handler, whichever thread the signal interrupted.
int wakePipe[2] = {-1, -1};

void onSignal(int signal) {
  const auto number = static_cast<unsigned char>(signal);
  const ssize_t written = ::write(wakePipe[1], &number, 1);
  (void)written;
}

}  // namespace

void handleInterruptions() {
  if (::pipe2(wakePipe, O_CLOEXEC) != 0) return;
  std::thread([] {
    unsigned char signal = 0;
    while (::read(wakePipe[0], &signal, 1) != 1) {
      if (errno != EINTR) return;
    }
    // Held until the end: no folder is made or registered after this.
    folderMutex.lock();
    removeFolder(registeredFolder);
    ::_exit(128 + signal);
  }).detach();
  for (const int signal : {SIGINT, SIGTERM}) {
    struct sigaction previous {};
    ::sigaction(signal, nullptr, &previous);
    // A job the shell started in the background ignores Ctrl-C, and goes on ignoring it.
    if (previous.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(signal, &action, nullptr);
  }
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
