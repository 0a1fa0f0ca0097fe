// A sound server of the test's own, in a folder of its own, so that sources can come and go without
// touching the server other tests record from. Starts with no device at all; add() loads modules.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "tests/support/TempFolder.h"

namespace quindle::testing {

class PrivateSoundServer {
 public:
  explicit PrivateSoundServer(std::string_view name) : folder_(name) {}
  ~PrivateSoundServer() { stop(); }
  PrivateSoundServer(const PrivateSoundServer&) = delete;
  PrivateSoundServer& operator=(const PrivateSoundServer&) = delete;

  // The address before and after start(); nothing listens there until then.
  [[nodiscard]] std::string address() const { return "unix:" + (folder_ / "native").string(); }

  // False when no server could be started (no pulseaudio installed, or it refused).
  bool start() {
    const std::string dir = folder_.path().string();
    const std::string command = "env -u PULSE_SERVER PULSE_RUNTIME_PATH=" + dir + " PULSE_STATE_PATH=" + dir +
                                " XDG_RUNTIME_DIR=" + dir + " HOME=" + dir +
                                " pulseaudio -n --daemonize=yes --use-pid-file=yes --exit-idle-time=-1"
                                " --disallow-exit --disable-shm=yes --log-target=file:" +
                                dir + "/log -L 'module-native-protocol-unix auth-anonymous=1 socket=" + dir +
                                "/native' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return false;
    for (int i = 0; i < 100; ++i) {
      if (pactl("info")) return readPid();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  // Runs pactl against this server; true when it succeeded.
  bool pactl(const std::string& arguments) const {
    const std::string command = "pactl -s " + address() + " " + arguments + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
  }

  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    for (int i = 0; i < 100 && ::kill(pid_, 0) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    pid_ = 0;
  }

 private:
  bool readPid() {
    std::ifstream in(folder_ / "pid");
    in >> pid_;
    return pid_ > 0;
  }

  TempFolder folder_;
  pid_t pid_ = 0;
};

}  // namespace quindle::testing
