/*
 * Runs one file dialog at a time and hands the chosen path to the caller's callback once a file is
 * selected.
 */
#include "app/windows/file/QtFileChooser.h"

#include <QFileDialog>

#include "app/base/KeyNames.h"

namespace quindle::app {

QtFileChooser::~QtFileChooser() {
  if (dialog_) delete dialog_.data();
}

void QtFileChooser::choose(Chosen chosen) {
  // While a dialog is open, a further call only brings it forward; its callback is dropped and the
  // first caller's stays in force.
  if (dialog_) {
    dialog_->raise();
    dialog_->activateWindow();
    return;
  }
  auto* dialog = new QFileDialog(parent_, QString::fromStdString(KeyNames::linuxT(core::LS("Audiodatei wählen"))));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setFileMode(QFileDialog::ExistingFile);
  dialog->setAcceptMode(QFileDialog::AcceptOpen);
  dialog->setNameFilter(QString::fromStdString(audioFileFilter()));
  QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [chosen = std::move(chosen)](const QString& file) {
    if (!file.isEmpty()) chosen(std::filesystem::path(file.toStdString()));
  });
  dialog_ = dialog;
  // Unlike exec(), open() returns at once, so the callback runs later from the event loop.
  dialog->open();
}

}  // namespace quindle::app
