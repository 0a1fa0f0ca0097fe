/*
 * Joins the target list to the dictation controller and the hold-key listener. The constructor
 * sets up the row sources first and then the list, which asks them for its application rows
 * through a callback. fill() and takeKeys() hand out closures that hold plain pointers to the list
 * and the Claude desktop, so both must still exist whenever a closure is called. A choice leaves
 * the list as an optional value and reaches the controller as a shared pointer.
 */
#include "app/picker/DesktopTargetList.h"

#include <unistd.h>

#include <utility>

#include "app/picker/PickerDesktop.h"
#include "app/picker/TargetRows.h"
#include "app/targets/common/NameCollation.h"

namespace quindle::app {

DesktopTargetList::DesktopTargetList(Scheduler& scheduler, const std::string& displayName, WindowSource& windows,
                                     TerminalSessions& terminals, ClaudeDesktop& claude)
    : claude_(claude),
      sources_(windows, terminals, ClaudeSessions::shared(), claude, static_cast<int>(::getpid())),
      list_(std::make_unique<TargetList>(qtPickerDesktop(scheduler, displayName,
                                                         [] {
                                                           if (PushToTalk::shared != nullptr)
                                                             PushToTalk::shared->refresh();
                                                         }),
                                         [this](const std::optional<DictationTarget>& current) {
                                           // Keep sources_ declared before list_: it is then built
                                           // first and destroyed after the list whose callback
                                           // reads it here.
                                           return TargetRows::appRows(sources_, current, compareNames);
                                         })) {}

void DesktopTargetList::fill(DeliveryPorts& ports) {
  ports.sessionTarget = [claude = &claude_](const std::string& id) -> std::optional<DictationTarget> {
    // Looked up at each call, so an id the sessions do not know gives nullopt; when Claude has no
    // pid the target carries 0.
    const std::optional<ClaudeSessions::Session> session = ClaudeSessions::shared().session(id);
    if (!session) return std::nullopt;
    return DictationTarget::claude(*session, claude->pid().value_or(0));
  };
  ports.pickerVisible = [list = list_.get()] { return list->isOpen(); };
  ports.openTargetList = [list = list_.get()](std::string header, std::optional<Rect> near,
                                              std::shared_ptr<const DictationTarget> current,
                                              std::function<void(std::shared_ptr<const DictationTarget>)> pick,
                                              std::function<void()> cancel) {
    list->open(
        std::move(header), near, current ? std::optional<DictationTarget>(*current) : std::nullopt,
        [pick = std::move(pick)](std::optional<DictationTarget> choice) {
          // No choice arrives as a null pointer, so pick must accept null.
          pick(choice ? std::make_shared<const DictationTarget>(std::move(*choice)) : nullptr);
        },
        std::move(cancel));
  };
}

void DesktopTargetList::takeKeys(PushToTalk& keys) {
  keys.pickerKey = [list = list_.get()](int code) { return list->key(code); };
  keys.pickerKeys = [list = list_.get()] { return list->wantedKeys(); };
}

}  // namespace quindle::app
