// The target list the dictation controller opens on this desktop: TargetList with its Qt panel, and as rows
// the applications, windows, tmux panes and Claude sessions of the desktop. fill() hands the controller
// the list and the place of a Claude session chosen by id; takeKeys() lets the hold-key listener grab the
// list's keys while it is open.
// Thread rules: the main thread; the references given to open() outlive this object.
#pragma once

#include <memory>
#include <string>

#include "app/base/Scheduler.h"
#include "app/delivery/DeliveryPorts.h"
#include "app/keys/PushToTalk.h"
#include "app/picker/DesktopTargetSources.h"
#include "app/picker/TargetList.h"
#include "app/targets/claude/ClaudeDesktop.h"
#include "app/targets/terminal/TerminalSessions.h"

namespace quindle::app {

class DesktopTargetList {
 public:
  // `displayName` is the X display whose clicks outside the list close it; `windows` lists the windows.
  DesktopTargetList(Scheduler& scheduler, const std::string& displayName, WindowSource& windows,
                    TerminalSessions& terminals, ClaudeDesktop& claude);
  DesktopTargetList(const DesktopTargetList&) = delete;
  DesktopTargetList& operator=(const DesktopTargetList&) = delete;

  // Sets pickerVisible, openTargetList and sessionTarget.
  void fill(DeliveryPorts& ports);
  void takeKeys(PushToTalk& keys);

  [[nodiscard]] TargetList& list() { return *list_; }

 private:
  ClaudeDesktop& claude_;
  DesktopTargetSources sources_;
  std::unique_ptr<TargetList> list_;
};

}  // namespace quindle::app
