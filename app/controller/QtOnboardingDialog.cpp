#include "app/controller/QtOnboardingDialog.h"

#include <QMessageBox>
#include <QPushButton>
#include <QString>

namespace quindle::app {

bool askOnboardingWithQt(const OnboardingQuestion& question) {
  QMessageBox box;
  box.setIcon(QMessageBox::Warning);
  box.setText(QString::fromStdString(question.message));
  box.setInformativeText(QString::fromStdString(question.informative));
  QPushButton* accept = box.addButton(QString::fromStdString(question.accept), QMessageBox::AcceptRole);
  QPushButton* decline = box.addButton(QString::fromStdString(question.decline), QMessageBox::RejectRole);
  box.setDefaultButton(accept);
  box.setEscapeButton(decline);
  // The application may not be in front when the text arrives; the question must be.
  box.setWindowFlag(Qt::WindowStaysOnTopHint);
  box.raise();
  box.activateWindow();
  box.exec();
  return box.clickedButton() == accept;
}

}  // namespace quindle::app
