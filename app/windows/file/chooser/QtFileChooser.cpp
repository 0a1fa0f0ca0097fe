#include "app/windows/file/chooser/QtFileChooser.h"

#include <QDir>
#include <QFileDialog>
#include <QStandardPaths>

#include "app/windows/common/Appearance.h"
#include "core/L10n.h"

namespace quindle::app {

std::filesystem::path defaultStartFolder() {
  const auto folder = [](QStandardPaths::StandardLocation where) {
    return std::filesystem::path(QStandardPaths::writableLocation(where).toStdString());
  };
  const std::filesystem::path home = QDir::homePath().toStdString();
  // Qt names the home folder itself for a user folder the desktop has not set up.
  std::vector<std::filesystem::path> preferred;
  for (const auto& f : {folder(QStandardPaths::MusicLocation), folder(QStandardPaths::DownloadLocation)}) {
    if (f != home) preferred.push_back(f);
  }
  return chooserStartFolder(preferred, home);
}

QtFileChooser::~QtFileChooser() {
  if (dialog_) delete dialog_.data();
}

void QtFileChooser::choose(Chosen chosen) {
  if (dialog_) {
    dialog_->raise();
    dialog_->activateWindow();
    return;
  }
  auto* dialog = new QFileDialog(parent_, QString::fromStdString(core::T(core::LS("Audiodatei wählen"))));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setFileMode(QFileDialog::ExistingFile);
  dialog->setAcceptMode(QFileDialog::AcceptOpen);
  dialog->setNameFilter(QString::fromStdString(audioFileFilter()));
  dialog->setDirectory(QString::fromStdString(defaultStartFolder().string()));
  // A dialog is a window of its own and keeps the toolkit's light palette unless told: it takes the
  // appearance of the window it opens from, and follows the desktop's scheme with the other windows.
  if (parent_) setWindowAppearance(*dialog, appearanceOf(*parent_));
  QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [chosen = std::move(chosen)](const QString& file) {
    if (!file.isEmpty()) chosen(std::filesystem::path(file.toStdString()));
  });
  dialog_ = dialog;
  dialog->open();
}

}  // namespace quindle::app
