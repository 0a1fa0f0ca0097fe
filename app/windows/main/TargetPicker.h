// The target chip of the header ("Ziel: …") and its menu: where finished dictations go — where the
// recording began ("auto"), where the cursor is ("cursor"), or always one Claude Code session (its id).
// The menu is described as plain data first (targetMenu), so what it offers is testable without Qt.
// The sessions are read when the chip appears and each time the pointer enters it. Main thread only.
#pragma once

#include <QAbstractButton>
#include <QMenu>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/base/Subscription.h"
#include "app/targets/claude/ClaudeSessions.h"
#include "app/windows/main/MainModels.h"

namespace quindle::app {

// Sessions shown directly in the menu; the rest go into the submenu of older ones.
inline constexpr std::size_t kMenuSessions = 12;

// The chip's label: the German key for "auto" and "cursor" (looked up by the caller), else the stored
// title as it stands, or the key "Claude-Sitzung" when that is empty.
struct TargetLabel {
  std::string text;
  bool localised = false;  // text is a German key
};
[[nodiscard]] TargetLabel targetLabel(const std::string& mode, const std::string& title);

struct TargetMenuEntry {
  std::string title;  // a German key for the two fixed entries, a session title as it stands
  bool on = false;
  std::string mode;          // the targetMode it chooses
  std::string sessionTitle;  // for a session: its title, stored before the mode
};

struct TargetMenu {
  std::vector<TargetMenuEntry> places;    // "Wohin kommt der Text?"
  bool sessionsShown = false;             // the Claude desktop app is installed
  std::vector<TargetMenuEntry> sessions;  // "Immer in diese Claude-Sitzung", at most kMenuSessions
  std::vector<TargetMenuEntry> older;     // "Ältere Sitzungen (%1)", empty: no submenu
};
[[nodiscard]] TargetMenu targetMenu(const std::string& mode, bool installed,
                                    const std::vector<ClaudeSessions::Session>& sessions);

// What choosing an entry writes: the session's title first, then the mode, so that an observer of the
// mode finds the title in place.
void chooseTarget(Settings& settings, const TargetMenuEntry& entry);

class TargetChip final : public QAbstractButton {
 public:
  explicit TargetChip(const MainModels& models, QWidget* parent = nullptr);
  ~TargetChip() override;

  [[nodiscard]] QSize sizeHint() const override;
  // The label text as shown (looked up).
  [[nodiscard]] QString labelText() const;
  // The menu as it is built for the next opening (tests inspect it).
  [[nodiscard]] QMenu& menu();
  [[nodiscard]] const std::vector<ClaudeSessions::Session>& sessions() const { return sessions_; }
  void reloadSessions();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void rebuildMenu();
  void openMenu();

  const MainModels& models_;
  std::vector<ClaudeSessions::Session> sessions_;
  std::unique_ptr<QMenu> menu_;
  Subscription modeWatch_;
  Subscription titleWatch_;
};

}  // namespace quindle::app
