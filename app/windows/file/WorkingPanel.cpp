/*
 * Mirrors a running job: the constructor builds the widgets, subscribes each to one value of the
 * model, then copies in the values that are already there. Changes flow from the model to the
 * widgets. The one way back is the cancel button, whose confirmation requests a stop on the job's
 * task and leaves the panel as it is.
 */
#include "app/windows/file/WorkingPanel.h"

#include <QHBoxLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/theme/SharedControls.h"
#include "app/theme/Theme.h"
#include "app/windows/common/ClampedLabel.h"
#include "app/windows/file/FileAreaState.h"
#include "app/windows/file/StepRow.h"
#include "app/windows/file/WindowText.h"
#include "core/L10n.h"

namespace quindle::app {
namespace {

QString workingText(const char* key) { return QString::fromStdString(core::T(core::LS(key))); }
QString q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

WorkingPanel::WorkingPanel(FileJobModel& job, std::function<void(std::string_view)> log, QWidget* parent)
    : QWidget(parent), job_(job), log_(std::move(log)) {
  auto* column = new QVBoxLayout(this);
  column->setSpacing(12);
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(new Kicker(workingText("Wird umgewandelt"), Theme::muted(), this), 0, Qt::AlignLeft);
  fileName_ = new ClampedLabel(QString(), windowFont({18, PaintedFontWeight::semibold, PaintedFontDesign::serif}),
                               Theme::ink(), 2, this);
  column->addWidget(fileName_);
  bar_ = new DorvBar(job_.fraction.get(), this);
  column->addWidget(bar_);

  auto* stepRow = new QHBoxLayout();
  step_ = new WindowText(QString(), {12}, Theme::muted(), this);
  remaining_ = new WindowText(QString(), {12}, Theme::muted(), this, Qt::AlignRight);
  stepRow->addWidget(step_, 1);
  stepRow->addWidget(remaining_, 0);
  column->addLayout(stepRow);

  auto* steps = new QVBoxLayout();
  steps->setSpacing(6);
  steps->setContentsMargins(0, 4, 0, 0);
  // Fills the null pointers of rows_, which showStep() dereferences; it must not run before this
  // loop.
  for (auto& row : rows_) {
    row = new StepRow(this);
    steps->addWidget(row);
  }
  column->addLayout(steps);

  column->addWidget(
      new WindowText(workingText("Fertige Abschnitte werden laufend gesichert. Wird die App beendet oder der "
                                 "Computer ausgeschaltet, geht es mit derselben Datei beim nächsten Mal dort "
                                 "weiter."),
                     {11}, Theme::muted(), this));
  cancel_ = new PaperButton(workingText("Abbrechen"), this);
  cancel_->setFixedWidth(150);
  column->addWidget(cancel_, 0, Qt::AlignLeft);
  column->addStretch(1);
  connect(cancel_, &QAbstractButton::clicked, this, [this] { askToCancel(); });

  // Each value redraws only its own widget: a long job reports progress many times a minute.
  watched_.push_back(job_.fileName.observe([this](const std::string& v) { fileName_->setText(q(v)); }));
  watched_.push_back(job_.fraction.observe([this](double v) { bar_->setValue(v); }));
  watched_.push_back(job_.stepText.observe([this](const std::string& v) { step_->setText(q(v)); }));
  watched_.push_back(job_.remainingText.observe([this](const std::string& v) { remaining_->setText(q(v)); }));
  // The new value is ignored because the rows also depend on whether a meeting is converted;
  // showStep() reads both from the model.
  watched_.push_back(job_.step.observe([this](int) { showStep(); }));
  // Values set before the panel existed are copied in here. The bar needs no such line, having
  // received its fraction when it was created.
  fileName_->setText(q(job_.fileName.get()));
  step_->setText(q(job_.stepText.get()));
  remaining_->setText(q(job_.remainingText.get()));
  showStep();
}

QString WorkingPanel::fileNameText() const { return fileName_->text(); }
QString WorkingPanel::stepText() const { return step_->text(); }
QString WorkingPanel::remainingText() const { return remaining_->text(); }
double WorkingPanel::barValue() const { return bar_->value(); }

void WorkingPanel::showStep() {
  const auto states = stepRows(job_.step.get(), job_.convertsMeeting());
  // Indexes by row, so stepRows() has to return at least as many states as there are rows, four.
  for (std::size_t i = 0; i < rows_.size(); ++i) rows_[i]->show(states[i]);
}

void WorkingPanel::askToCancel() {
  // A second click while the question is open does nothing. The box deletes itself on closing,
  // which clears the QPointer, so a later click can ask again.
  if (confirm_) return;
  auto* box = new QMessageBox(this);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setIcon(QMessageBox::Warning);
  box->setWindowTitle(workingText("Umwandlung wirklich abbrechen?"));
  box->setText(workingText("Umwandlung wirklich abbrechen?"));
  box->setInformativeText(
      workingText("Bereits fertige Abschnitte bleiben gespeichert und werden beim nächsten Versuch übernommen."));
  QPushButton* stop = box->addButton(workingText("Abbrechen"), QMessageBox::DestructiveRole);
  QPushButton* keep = box->addButton(workingText("Weiter umwandeln"), QMessageBox::RejectRole);
  // Enter and Escape both keep the job running; stopping takes a deliberate choice of the other
  // button.
  box->setDefaultButton(keep);
  box->setEscapeButton(keep);
  connect(stop, &QAbstractButton::clicked, this, [this] {
    // The job goes on while the question is open, so the task is looked up at the click and may be
    // gone by then. request_stop() only signals and doesn't wait for the job to end.
    if (job_.task) job_.task->request_stop();
    log_("file job cancel requested (finished blocks stay saved for the next try)");
  });
  confirm_ = box;
  // open() returns at once, so progress keeps arriving behind the question.
  box->open();
}

}  // namespace quindle::app
