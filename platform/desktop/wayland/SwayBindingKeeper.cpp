#include "platform/desktop/wayland/SwayBindingKeeper.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "platform/desktop/wayland/CompositorKeyMap.h"
#include "platform/desktop/wayland/HoldKeyGrab.h"
#include "platform/desktop/wayland/Keymap.h"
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

// What the binding events told of the hold key so far.
struct HoldSeen {
  // sway may hold one of our release bindings: from a press binding of the hold key until the release
  // binding ran. A chord does not end it: its key may come from another keyboard, whose keys leave the held
  // binding held.
  bool releaseHeld = false;
  // A key bound only with the hold key's modifier ran since its last press: on the keyboard that pressed it
  // sway has let go of the release binding, which runs at no release now.
  bool chord = false;
};

bool isChord(const std::string& action) {
  const auto code = keyCodeOf(action);
  return code && (*code == 9 || *code == 2 || *code == 36 || *code == 76);
}

void follow(const std::vector<std::string>& actions, HoldSeen& seen) {
  for (const auto& action : actions) {
    if (action == kHoldPress) seen = {true, false};
    if (action == kHoldRelease) seen = {};
    if (seen.releaseHeld && isChord(action)) seen.chord = true;
  }
}

// The keyboard taken as an input method takes it, until the held key goes up; nullptr where it cannot be
// (no Wayland display, another input method holds the seat). sway refuses a second input method until it
// has seen the last one go: the application's, whose end the keeper may hear of first, is waited out.
std::unique_ptr<HoldKeyGrab> grabUntilUp(const SwayBindingKeeper::HeldKey& key, bool& up) {
  const char* display = std::getenv("WAYLAND_DISPLAY");
  if (display == nullptr || *display == '\0' || key.keysyms.empty()) return nullptr;
  std::string why;
  const auto layout = Keymap::compile({}, why);
  if (!layout) return nullptr;
  for (int attempt = 0; attempt < 10; ++attempt) {
    auto grab = HoldKeyGrab::open(display, *layout, why);
    if (!grab) return nullptr;
    bool refused = false;
    grab->onReleased = [&up] { up = true; };
    grab->onRefused = [&refused](const std::string&) { refused = true; };
    grab->start(key.keysyms, key.modifiers);
    // Until sway has answered: it holds the keyboard for us, or refused.
    while (!refused && !up && !grab->holding()) {
      pollfd fd{grab->fd(), POLLIN, 0};
      if (::poll(&fd, 1, 2000) <= 0 || !grab->dispatch()) return nullptr;
    }
    if (!refused) {
      grab->onRefused = {};  // told later, it finds the keeper waiting on the binding's run alone
      return grab;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return nullptr;
}

}  // namespace

SwayBindingKeeper::HeldKey SwayBindingKeeper::heldKeyOf(const std::string& releaseUnbind) {
  const std::string_view prefix = releaseUnbind.starts_with(kReleaseUnbind) ? kReleaseUnbind : kReleaseUnbindCode;
  if (!releaseUnbind.starts_with(prefix)) return {};
  const std::string key = releaseUnbind.substr(prefix.size());
  if (key == "Control_R") return {{0xffe4}, {"Control"}};
  if (key == "Alt_R" || key == "ISO_Level3_Shift") return {{0xffea, 0xfe03}, {"Mod1", "Mod5"}};
  return {};
}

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
  HoldSeen seen;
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
        follow(*actions, seen);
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
    if (const auto actions = events->read(std::chrono::milliseconds(0), why)) follow(*actions, seen);
  }
  auto ipc = SwayIpc::connect(swaySocket, why);
  if (!ipc) return 1;
  // Without the events a held key cannot be seen: its release binding, which does nothing but tell us, is
  // left rather than risk sway.
  const Removals todo = removals(listed, seen.releaseHeld || !events);
  for (const std::string& command : todo.now) (void)ipc->run(command, why);
  // The hold key may still be down. Held alone, its release runs the binding sway holds. After a chord sway
  // runs it at no release, having let go of it at the chord's key: then an input method's grab of the
  // keyboard sees the key go up (or finds it up already), and the binding goes with it. The grab is not
  // asked while sway may hold the binding: it reads the keyboard that sent the last key, which may be
  // another than the one holding the hold key.
  bool up = false;
  std::unique_ptr<HoldKeyGrab> grab;
  if (events && !todo.afterRelease.empty() && seen.chord) {
    grab = grabUntilUp(heldKeyOf(todo.afterRelease.front()), up);
  }
  while (events && !todo.afterRelease.empty() && !up) {
    pollfd fds[2] = {{events->fd(), POLLIN, 0}, {grab ? grab->fd() : -1, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return 0;
    }
    if (fds[0].revents != 0) {
      const auto actions = events->read(std::chrono::milliseconds(0), why);
      if (!actions) return 0;  // sway is gone, and the bindings with it
      follow(*actions, seen);
      if (!seen.releaseHeld) break;
      // Pressed alone again: sway holds the binding once more, and only its run tells of the release.
      if (!seen.chord) grab.reset();
    }
    if (grab && fds[1].revents != 0 && !grab->dispatch()) grab.reset();
  }
  grab.reset();
  if (events) {
    for (const std::string& command : todo.afterRelease) (void)ipc->run(command, why);
  }
  return 0;
}

}  // namespace quindle::platform::desktop::wayland
