// The bindings this process added to sway, listed in a small process of its own that outlives it: sway
// keeps a binding added over its IPC until someone removes it, and a binding of a dead instance would
// swallow its keys in every window. The keeper reads the list from a pipe; when the pipe closes (this
// process ended, however: a quit, a crash, kill -9) it removes the bindings still listed, then ends. A clean
// exit has removed them already and leaves it nothing to do.
//
// sway 1.7 keeps a pointer to the release binding of a key held alone, and runs it when the key goes up:
// removing that binding in between leaves the pointer dangling, and sway dies at the release. So the keeper
// watches sway's binding events itself from its start, and a release binding whose key was pressed (its press
// binding ran, its release binding not yet) is removed only once the key went up: sway ran the binding, or
// the keyboard, taken as an input method takes it (HoldKeyGrab.h), saw the release, which after a chord of
// the key no binding runs at.
//
// Thread rules: the owner's thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/process/ChildProcess.h"

namespace quindle::platform::desktop::wayland {

class SwayBindingKeeper {
 public:
  // The keeper started as `executable` with the arguments that make it one (keeperArguments), for sway at
  // `swaySocket`; nullptr with `why` when it cannot be started.
  [[nodiscard]] static std::unique_ptr<SwayBindingKeeper> spawn(const std::string& executable,
                                                                const std::string& swaySocket, std::string& why);
  // The first argument that makes the executable a keeper; the socket follows it.
  static constexpr const char* kArgument = "--sway-binding-keeper";

  // A binding sway took, named by the command that removes it; and its removal.
  void added(const std::string& unbindCommand);
  void removed(const std::string& unbindCommand);

  // The keeper's side: reads the list from `in` until it closes, then runs on sway at `swaySocket` each
  // removal still listed, a held key's release binding once sway has run it. Returns the process's exit
  // status (0; 1 when sway could not be reached).
  static int run(int in, const std::string& swaySocket);

  // What the keeper does with the removals still listed when the pipe closes, given whether a key's press
  // binding ran after its release binding (sway may hold that one then): those it may run now, and the
  // release bindings ("unbindsym --release …") it must keep until sway has run one of them.
  struct Removals {
    std::vector<std::string> now;
    std::vector<std::string> afterRelease;
  };
  [[nodiscard]] static Removals removals(const std::vector<std::string>& listed, bool releaseHeld);

  // The key a release binding's removal names, as the keyboard grab looks for it: its keysyms and the xkb
  // names of the modifiers it sets; empty for a key that is no hold key.
  struct HeldKey {
    std::vector<std::uint32_t> keysyms;
    std::vector<std::string> modifiers;
  };
  [[nodiscard]] static HeldKey heldKeyOf(const std::string& releaseUnbind);

 private:
  explicit SwayBindingKeeper(process::ChildProcess child) : child_(std::move(child)) {}
  void send(char sign, const std::string& command);

  process::ChildProcess child_;
};

}  // namespace quindle::platform::desktop::wayland
