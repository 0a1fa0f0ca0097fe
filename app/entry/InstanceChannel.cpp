#include "app/entry/InstanceChannel.h"

#include <unistd.h>

#include <QLocalServer>
#include <QLocalSocket>

#include "app/entry/InstanceLock.h"
#include "core/Constants.h"

namespace quindle::app {

namespace {
// Longer than any request; a peer that sends more without a line break is cut off.
constexpr qint64 kMaxRequest = 64;
}  // namespace

std::string InstanceChannel::defaultName() {
  // A full path beside the lock, so that one user's instances on one runtime folder meet, and nothing else.
  return (InstanceLock::runtimeFolder() /
          (std::string(core::Constants::bundleID) + "-" + std::to_string(::getuid()) + ".socket"))
      .string();
}

InstanceChannel::InstanceChannel(const std::string& name, std::function<void()> onActivate)
    : server_(std::make_unique<QLocalServer>()), onActivate_(std::move(onActivate)) {
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  const QString serverName = QString::fromStdString(name);
  if (!server_->listen(serverName)) {
    QLocalServer::removeServer(serverName);
    (void)server_->listen(serverName);
  }
  QObject::connect(server_.get(), &QLocalServer::newConnection, server_.get(), [this] {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
      QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
      QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
        while (socket->canReadLine()) {
          const QByteArray line = socket->readLine(kMaxRequest).trimmed();
          if (line == kActivate && onActivate_) onActivate_();
        }
        if (socket->bytesAvailable() > kMaxRequest) socket->abort();
      });
    }
  });
}

InstanceChannel::~InstanceChannel() = default;

bool InstanceChannel::listening() const { return server_->isListening(); }

bool InstanceChannel::activate(const std::string& name, int timeoutMs) {
  QLocalSocket socket;
  socket.connectToServer(QString::fromStdString(name));
  if (!socket.waitForConnected(timeoutMs)) return false;
  socket.write(QByteArray(kActivate) + "\n");
  const bool written = socket.waitForBytesWritten(timeoutMs);
  socket.disconnectFromServer();
  return written;
}

}  // namespace quindle::app
