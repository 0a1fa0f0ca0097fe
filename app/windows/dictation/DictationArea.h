// The dictation area, the main window's first: exactly one panel, the one of AppState's phase, made anew
// when the phase changes (a download's progress updates its panel in place). It remembers the page the
// automatic saving wrote for the running dictation, so the result panel opens that page rather than
// writing a second one. Main thread only.
#pragma once

#include <QPointer>
#include <QWidget>

#include <filesystem>
#include <optional>

#include "app/base/Subscription.h"
#include "app/model/AppStatePhase.h"
#include "app/windows/main/MainModels.h"

class QVBoxLayout;

namespace quindle::app {

class DictationArea final : public QWidget {
 public:
  explicit DictationArea(const MainModels& models, QWidget* parent = nullptr);
  ~DictationArea() override;

  [[nodiscard]] QWidget* panel() const { return panel_; }
  [[nodiscard]] AppStatePhase::Kind shownKind() const { return shown_.kind; }

 private:
  void follow(const AppStatePhase& phase);

  const MainModels& models_;
  QVBoxLayout* layout_;
  QPointer<QWidget> panel_;
  AppStatePhase shown_;
  std::optional<std::filesystem::path> freshPage_;
  Subscription phaseWatch_;
  Subscription pageWatch_;
};

}  // namespace quindle::app
