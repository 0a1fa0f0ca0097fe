// The application's key bindings on a compositor, whichever one holds them (sway over its IPC, Hyprland
// over its command socket): added, removed, and those in place now. A key that could not be bound is
// named with the reason, so the user learns which key stays theirs.
#pragma once

#include <string>
#include <vector>

#include "platform/desktop/wayland/CompositorBinding.h"

namespace quindle::platform::desktop::wayland {

// A key that could not be bound, and why.
struct BindingRefusal {
  std::string keys;
  std::string why;
};

class KeyBindings {
 public:
  virtual ~KeyBindings() = default;

  // Adds `bindings`; returns the keys that could not be bound (the user's own, the compositor's refusals,
  // or all of them when it does not answer).
  virtual std::vector<BindingRefusal> add(const std::vector<CompositorBinding>& bindings) = 0;
  // Removes those of `bindings` that were added; false when the compositor did not answer.
  virtual bool remove(const std::vector<CompositorBinding>& bindings) = 0;
  virtual bool removeAll() = 0;
  [[nodiscard]] virtual const std::vector<CompositorBinding>& added() const = 0;
  // Whether the compositor may hold our release binding now (its key pressed, not yet released): a
  // compositor that cannot lose a held binding safely keeps it until told false.
  virtual void releaseHeld(bool /*held*/) {}
};

}  // namespace quindle::platform::desktop::wayland
