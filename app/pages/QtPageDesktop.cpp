#include "app/pages/QtPageDesktop.h"

#include <QDesktopServices>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QUrl>

namespace quindle::app {

std::optional<std::string> QtPageDesktop::moveToTrash(const std::filesystem::path& file) {
  QFile handle(QString::fromStdString(file.string()));
  if (handle.moveToTrash()) return std::nullopt;
  const QString why = handle.errorString();
  return why.isEmpty() ? std::string("the file could not be moved to the Trash") : why.toStdString();
}

void QtPageDesktop::openFolder(const std::filesystem::path& folder) {
  const QString path = QString::fromStdString(folder.string());
  // A platform plugin without desktop services (offscreen, some minimal sessions) declines; xdg-open is
  // what the desktop services would have run.
  if (!QDesktopServices::openUrl(QUrl::fromLocalFile(path)))
    QProcess::startDetached(QStringLiteral("xdg-open"), {path});
}

}  // namespace quindle::app
