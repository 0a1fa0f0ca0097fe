#include "platform/desktop/wayland/SwayBindingKeeper.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <system_error>

#include "platform/desktop/wayland/CompositorKeyMap.h"
#include "platform/desktop/wayland/SwayBindingEvents.h"
#include "platform/desktop/wayland/SwayIpc.h"
#include "platform/foundation/process/Pipe.h"

namespace quindle::platform::desktop::wayland {

namespace {

constexpr std::string_view kReleaseUnbind = "unbindsym --release ";
constexpr std::string_view kReleaseUnbindCode = "unbindcode --release ";

bool isRelease(const std::string& unbind) {
  return unbind.starts_with(kReleaseUnbind) || unbind.starts_with(kReleaseUnbindCode);
}

// Follows whether sway may hold one of our release bindings: from a press binding of the hold key until the
// release binding ran. Another key of ours does not end it: it may come from another keyboard, whose keys
// leave the held binding held. (After a chord sway has let go already; waiting then costs only time.)
void follow(const std::vector<std::string>& actions, bool& releaseHeld) {
  for (const auto& action : actions) {
    if (action == kHoldPress) releaseHeld = true;
    if (action == kHoldRelease) releaseHeld = false;
  }
}

}  // namespace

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

SwayBindingKeeper::Removals SwayBindingKeeper::removals(const std::vector<std::string>& listed, bool releaseHeld) {
  Removals out;
  for (const auto& command : listed)
    (releaseHeld && isRelease(command) ? out.afterRelease : out.now).push_back(command);
  return out;
}

int SwayBindingKeeper::run(int in, const std::string& swaySocket) {
  // Signals meant for the application's terminal are not the keeper's.
  std::signal(SIGINT, SIG_IGN);
  std::signal(SIGHUP, SIG_IGN);
  std::string why;
  // Subscribed before the application binds anything, so that no press of the hold key goes unseen.
  auto events = SwayBindingEvents::subscribe(swaySocket, why);
  bool releaseHeld = false;
  std::vector<std::string> listed;
  std::string pending;
  char buffer[4096];
  for (bool open = true; open;) {
    pollfd fds[2] = {{in, POLLIN, 0}, {events ? events->fd() : -1, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (events && fds[1].revents != 0) {
      const auto actions = events->read(std::chrono::milliseconds(0), why);
      if (actions) {
        follow(*actions, releaseHeld);
      } else {
        events.reset();  // sway went away: there is nothing left to remove
      }
    }
    if (fds[0].revents == 0) continue;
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
  // What sway ran up to the application's end is in the socket already.
  if (events) {
    if (const auto actions = events->read(std::chrono::milliseconds(0), why)) follow(*actions, releaseHeld);
  }
  auto ipc = SwayIpc::connect(swaySocket, why);
  if (!ipc) return 1;
  // Without the events a held key cannot be seen: its release binding, which does nothing but tell us, is
  // left rather than risk sway.
  const Removals todo = removals(listed, releaseHeld || !events);
  for (const std::string& command : todo.now) (void)ipc->run(command, why);
  while (events && !todo.afterRelease.empty()) {
    const auto actions = events->read(std::chrono::milliseconds(1000), why);
    if (!actions) return 0;  // sway is gone, and the bindings with it
    follow(*actions, releaseHeld);
    if (!releaseHeld) break;
  }
  if (events) {
    for (const std::string& command : todo.afterRelease) (void)ipc->run(command, why);
  }
  return 0;
}

}  // namespace quindle::platform::desktop::wayland
