#include "platform/desktop/wayland/SwayBindingKeeper.h"

#include <csignal>
#include <system_error>
#include <vector>

#include "platform/desktop/wayland/SwayIpc.h"
#include "platform/foundation/process/Pipe.h"

namespace quindle::platform::desktop::wayland {

std::unique_ptr<SwayBindingKeeper> SwayBindingKeeper::spawn(const std::string& executable,
                                                            const std::string& swaySocket, std::string& why) {
  process::SpawnOptions options;
  options.pipeStdin = true;
  options.pipeStdout = false;
  // A group of its own: a signal to the application's group (Ctrl+C in its terminal, a session manager's
  // kill) does not take the keeper with it before it has done its work.
  options.newProcessGroup = true;
  try {
    return std::unique_ptr<SwayBindingKeeper>(
        new SwayBindingKeeper(process::ChildProcess::spawn(executable, {kArgument, swaySocket}, options)));
  } catch (const std::system_error& error) {
    why = std::string("the binding keeper did not start: ") + error.what();
    return nullptr;
  }
}

void SwayBindingKeeper::added(const std::string& unbindCommand) { send('+', unbindCommand); }

void SwayBindingKeeper::removed(const std::string& unbindCommand) { send('-', unbindCommand); }

void SwayBindingKeeper::send(char sign, const std::string& command) {
  if (child_.stdinFd() < 0) return;
  const std::string line = sign + command + "\n";
  try {
    process::writeAll(child_.stdinFd(), line.data(), line.size());
  } catch (const std::system_error&) {
    // The keeper is gone: the bindings are removed at exit as before, only a crash leaves them.
    child_.closeStdin();
  }
}

int SwayBindingKeeper::run(int in, const std::string& swaySocket) {
  // Signals meant for the application's terminal are not the keeper's.
  std::signal(SIGINT, SIG_IGN);
  std::signal(SIGHUP, SIG_IGN);
  std::vector<std::string> listed;
  std::string pending;
  char buffer[4096];
  for (;;) {
    std::size_t got = 0;
    try {
      got = process::readSome(in, buffer, sizeof buffer);
    } catch (const std::system_error&) {
      break;
    }
    if (got == 0) break;
    pending.append(buffer, got);
    for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
      const std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      if (line.size() < 2) continue;
      const std::string command = line.substr(1);
      if (line[0] == '+') {
        listed.push_back(command);
      } else if (line[0] == '-') {
        if (const auto found = std::find(listed.begin(), listed.end(), command); found != listed.end()) {
          listed.erase(found);
        }
      }
    }
  }
  if (listed.empty()) return 0;
  std::string why;
  auto ipc = SwayIpc::connect(swaySocket, why);
  if (!ipc) return 1;
  for (const std::string& command : listed) (void)ipc->run(command, why);
  return 0;
}

}  // namespace quindle::platform::desktop::wayland
