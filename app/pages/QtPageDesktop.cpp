#include "app/pages/QtPageDesktop.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QProcess>
#include <QString>
#include <QUrl>

#include "app/pages/FreedesktopTrash.h"

namespace quindle::app {

std::optional<std::string> QtPageDesktop::moveToTrash(const std::filesystem::path& file) {
  return moveToFreedesktopTrash(file);
}

namespace {

void openPath(const std::filesystem::path& file) {
  const QString path = QString::fromStdString(file.string());
  // A platform plugin without desktop services (offscreen, some minimal sessions) declines; xdg-open is
  // what the desktop services would have run.
  if (!QDesktopServices::openUrl(QUrl::fromLocalFile(path)))
    QProcess::startDetached(QStringLiteral("xdg-open"), {path});
}

}  // namespace

void QtPageDesktop::openFolder(const std::filesystem::path& folder) { openPath(folder); }

void QtPageDesktop::openFile(const std::filesystem::path& file) { openPath(file); }

void QtPageDesktop::reveal(const std::filesystem::path& file) {
  const std::filesystem::path folder = file.parent_path();
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    openPath(folder);
    return;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
  call << QStringList{QUrl::fromLocalFile(QString::fromStdString(file.string())).toString(QUrl::FullyEncoded)}
       << QString();
  // Asked without waiting: a file manager started by the bus for this call may take seconds to answer.
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [folder](QDBusPendingCallWatcher* w) {
    if (w->isError()) openPath(folder);
    w->deleteLater();
  });
}

}  // namespace quindle::app
