#include "app/windows/file/FailedPanel.h"

#include <QVBoxLayout>

#include "app/theme/SharedControls.h"
#include "app/theme/Theme.h"
#include "app/windows/file/WindowText.h"
#include "core/L10n.h"

namespace quindle::app {

FailedPanel::FailedPanel(FileJobModel& job, const std::string& message, QWidget* parent) : QWidget(parent) {
  auto* column = new QVBoxLayout(this);
  column->setSpacing(12);
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(new WindowText(QString::fromStdString(core::T(core::LS("Das hat nicht geklappt"))),
                                   {20, PaintedFontWeight::semibold, PaintedFontDesign::serif}, Theme::rec(), this));
  message_ = new WindowText(QString::fromStdString(message), {13}, Theme::ink(), this);
  column->addWidget(message_);
  back_ = new DorvButton(QString::fromStdString(core::T(core::LS("Zurück"))), Theme::dorv(), this);
  back_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  column->addWidget(back_, 0, Qt::AlignLeft);
  column->addStretch(1);
  connect(back_, &QAbstractButton::clicked, this, [&job] {
    job.stage.set(FileJobModel::Stage::idle());
    job.transcript.set(std::nullopt);
  });
}

QString FailedPanel::message() const { return message_->text(); }

}  // namespace quindle::app
