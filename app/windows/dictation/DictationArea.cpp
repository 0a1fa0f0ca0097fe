/*
 * Swaps the panel in a single layout as the application's phase moves. One observer keeps the path
 * of a page written during conversion; the other hands the phase to follow(), which updates, keeps
 * or replaces the panel. The next result panel uses up the kept path.
 */
#include "app/windows/dictation/DictationArea.h"

#include <QVBoxLayout>

#include "app/model/AppState.h"
#include "app/windows/dictation/DictationPanels.h"

namespace quindle::app {

DictationArea::DictationArea(const MainModels& models, QWidget* parent)
    : QWidget(parent), models_(models), layout_(new QVBoxLayout(this)) {
  layout_->setContentsMargins(0, 0, 0, 0);
  // A page written while a dictation converts is that dictation's (automatic saving writes it just
  // before the result is shown).
  pageWatch_ = models_.state.lastDictationPage.observe([this](const std::optional<std::filesystem::path>& page) {
    if (models_.state.phase().kind == AppStatePhase::Kind::transcribing) freshPage_ = page;
  });
  phaseWatch_ = models_.state.observePhase([this](const AppStatePhase& phase) { follow(phase); });
  shown_.kind = AppStatePhase::Kind::idle;
  panel_ = nullptr;
  // With panel_ null, follow() builds a panel even for idle, the kind shown_ already holds.
  follow(models_.state.phase());
}

DictationArea::~DictationArea() = default;

void DictationArea::follow(const AppStatePhase& phase) {
  using Kind = AppStatePhase::Kind;
  if (panel_ != nullptr && phase.kind == shown_.kind) {
    if (phase.kind == Kind::downloadingModel) {
      static_cast<DownloadPanel*>(panel_.data())->setProgress(phase);
      shown_ = phase;
      return;
    }
    // The same phase: its panel and view state stay; a new text is a new result.
    if (phase == shown_) return;
  }
  std::optional<std::filesystem::path> page;
  // Moved out, not copied: a later result without a page of its own must not open this one.
  if (phase.kind == Kind::result) page = std::exchange(freshPage_, std::nullopt);
  // Drops a path left by a conversion that ended without a result.
  if (phase.kind == Kind::recording) freshPage_.reset();
  shown_ = phase;
  if (panel_ != nullptr) {
    layout_->removeWidget(panel_);
    panel_->hide();
    // Deleted later because the phase may change inside a click on this panel's own button, whose
    // handler is still running.
    panel_->deleteLater();
    panel_ = nullptr;
  }
  QWidget* made = nullptr;
  switch (phase.kind) {
    case Kind::idle:
      made = new IdlePanel(models_, this);
      break;
    case Kind::downloadingModel:
      made = new DownloadPanel(phase, this);
      break;
    case Kind::recording:
      made = new RecordingPanel(models_, this);
      break;
    case Kind::transcribing:
      made = new TranscribingPanel(models_, this);
      break;
    case Kind::result:
      made = new ResultPanel(models_, phase.text, page, this);
      break;
    case Kind::error:
      made = new ErrorPanel(models_, phase.text, this);
      break;
  }
  panel_ = made;
  layout_->addWidget(made);
  made->show();
  // Lets Return reach the new panel's main button.
  if (isVisible()) made->setFocus();
}

}  // namespace quindle::app
