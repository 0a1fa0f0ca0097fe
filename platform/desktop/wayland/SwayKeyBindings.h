// The application's key bindings on sway, added at run time over its IPC and removed again: on exit,
// when a setting changes them, and for the keys bound only while a recording runs. A binding runs sway's
// "nop" with the action beside it; sway reports every binding it runs to the clients subscribed to its
// binding events (SwayBindingEvents), which is how the key reaches us: no process is started per key.
// A key the user's own configuration binds already keeps their binding: it is not bound, and named with
// the reason, as is a key sway refuses. A release binding sway holds (its key pressed alone and still down)
// is removed only once sway has run it: sway 1.7 dies at the release of a key whose held binding was removed.
#pragma once

#include <string>
#include <vector>

#include "platform/desktop/wayland/CompositorBinding.h"
#include "platform/desktop/wayland/KeyBindings.h"
#include "platform/desktop/wayland/SwayBindingKeeper.h"
#include "platform/desktop/wayland/SwayIpc.h"

namespace quindle::platform::desktop::wayland {

class SwayKeyBindings final : public KeyBindings {
 public:
  // `ipc` must outlive this object.
  explicit SwayKeyBindings(SwayIpc& ipc) : ipc_(ipc) {}
  // Removes every binding still added.
  ~SwayKeyBindings() override;
  SwayKeyBindings(const SwayKeyBindings&) = delete;
  SwayKeyBindings& operator=(const SwayKeyBindings&) = delete;

  // Adds `bindings`; returns the keys that could not be bound (the user's own, sway's refusals, or all
  // of them when sway does not answer).
  std::vector<BindingRefusal> add(const std::vector<CompositorBinding>& bindings) override;
  // Removes those of `bindings` that were added; false when sway did not answer.
  bool remove(const std::vector<CompositorBinding>& bindings) override;
  bool removeAll() override;
  [[nodiscard]] const std::vector<CompositorBinding>& added() const override { return added_; }
  // Tells `keeper` (which must outlive this object) of every binding added and removed from now on, so that
  // it removes them should this process die.
  void keepWith(SwayBindingKeeper* keeper) { keeper_ = keeper; }
  // Whether sway may hold our release binding now: its press binding ran, its release not yet. While so, the
  // removal of a release binding waits; on false the waiting removals run. A removal still waiting when this
  // object goes is left to the keeper.
  void releaseHeld(bool held) override;

  // The sway commands that add and remove a binding.
  [[nodiscard]] static std::string bindCommand(const CompositorBinding& binding);
  // The command a binding runs ("nop quindle-key <action>"), and the action back from it (empty when
  // the command is no binding of ours).
  [[nodiscard]] static std::string commandFor(const std::string& action);
  [[nodiscard]] static std::string actionOf(const std::string& command);
  [[nodiscard]] static std::string unbindCommand(const CompositorBinding& binding);
  // The key combinations a sway configuration binds in its default mode (bindsym, with its variables
  // put in), normalised.
  [[nodiscard]] static std::vector<std::string> userBindings(const std::string& config);

 private:
  bool unbind(const CompositorBinding& binding);

  SwayIpc& ipc_;
  std::vector<CompositorBinding> added_;
  std::vector<CompositorBinding> waiting_;  // removed, but held by sway: unbound once it lets go
  bool releaseHeld_ = false;
  SwayBindingKeeper* keeper_ = nullptr;
};

}  // namespace quindle::platform::desktop::wayland
