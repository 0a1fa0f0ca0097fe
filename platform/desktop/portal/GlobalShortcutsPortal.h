// The hot keys and the hold key's chord through the desktop's GlobalShortcuts portal (KDE Plasma 5.27+,
// GNOME 48+): the application registers under its desktop entry's id, opens a session and asks for its
// shortcuts; the desktop may let the user choose other keys, and says which it bound. A shortcut's
// Activated and Deactivated signals are its press and release.
//
// Thread rules: open() and bind() from any thread; every callback runs on the portal's bus thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/desktop/portal/PortalBus.h"

namespace quindle::platform::desktop::portal {

struct Shortcut {
  std::string id;                // "hold", "hot-key"
  std::string description;       // shown by the desktop
  std::string preferredTrigger;  // in the XDG shortcut notation ("CTRL+ALT+period")
};

struct BoundShortcut {
  std::string id;
  std::string trigger;  // as the desktop describes what it bound; empty when it said nothing
};

class GlobalShortcutsPortal {
 public:
  // On the session bus at `busAddress` (empty: this process's), for the application `appId`; nullptr
  // with `why` when the bus cannot be reached.
  [[nodiscard]] static std::unique_ptr<GlobalShortcutsPortal> open(const std::string& busAddress, std::string appId,
                                                                   std::string& why);
  ~GlobalShortcutsPortal();
  GlobalShortcutsPortal(const GlobalShortcutsPortal&) = delete;
  GlobalShortcutsPortal& operator=(const GlobalShortcutsPortal&) = delete;

  // A shortcut pressed (true) or released (false), by id. Set before bind().
  std::function<void(const std::string& id, bool pressed)> onKey;

  using Bound = std::function<void(bool ok, std::vector<BoundShortcut> bound, std::string why)>;
  // Registers, opens the session and binds `shortcuts`; `done` says what the desktop bound, or why not
  // (the user cancelled, the desktop refused, no portal).
  void bind(std::vector<Shortcut> shortcuts, Bound done);

 private:
  GlobalShortcutsPortal() = default;
  void bindInSession(std::vector<Shortcut> shortcuts, Bound done);

  std::unique_ptr<PortalBus> bus_;
  std::string appId_;
  std::string session_;
  unsigned activated_ = 0;
  unsigned deactivated_ = 0;
};

// What a portal's refusal means to the user.
[[nodiscard]] std::string refusal(unsigned response, const char* what);

}  // namespace quindle::platform::desktop::portal
