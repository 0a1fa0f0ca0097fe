#include "app/entry/InstanceChannel.h"

#include <unistd.h>

#include <algorithm>
#include <utility>

#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

#include "app/base/Log.h"
#include "app/entry/InstanceLock.h"
#include "core/Constants.h"

namespace quindle::app {

int InstanceRequests::take(std::string_view bytes) {
  waiting_.append(bytes);
  int activations = 0;
  for (auto end = waiting_.find('\n'); end != std::string::npos; end = waiting_.find('\n')) {
    // As a socket's readLine(kMaxRequest) reads: the line with its break, or its first kMaxRequest - 1 bytes.
    const std::size_t length = std::min(end + 1, kMaxRequest - 1);
    std::string_view line(waiting_.data(), length);
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    while (!line.empty() && blank(line.front())) line.remove_prefix(1);
    while (!line.empty() && blank(line.back())) line.remove_suffix(1);
    if (line == InstanceChannel::kActivate) ++activations;
    if (line.starts_with(InstanceChannel::kKeyPrefix)) {
      const std::string_view action = line.substr(InstanceChannel::kKeyPrefix.size());
      const bool plain = !action.empty() && std::all_of(action.begin(), action.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
      });
      if (plain) keys_.emplace_back(action);
    }
    waiting_.erase(0, length);
    ++lines_;
  }
  return activations;
}

std::string InstanceChannel::defaultName() {
  // A full path beside the lock, so that one user's instances on one runtime folder meet, and nothing else.
  return (InstanceLock::runtimeFolder() /
          (std::string(core::Constants::bundleID) + "-" + std::to_string(::getuid()) + ".socket"))
      .string();
}

InstanceChannel::InstanceChannel(const std::string& name, std::function<void()> onActivate)
    : server_(std::make_unique<QLocalServer>()), onActivate_(std::move(onActivate)) {
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  // The server stops accepting while this many wait for us; the rest stay in the kernel's queue.
  server_->setMaxPendingConnections(kMaxWaiting);
  const QString serverName = QString::fromStdString(name);
  if (!server_->listen(serverName)) {
    QLocalServer::removeServer(serverName);
    (void)server_->listen(serverName);
  }
  QObject::connect(server_.get(), &QLocalServer::newConnection, server_.get(), [this] { admit(); });
  ticker_ = std::make_unique<QTimer>();
  ticker_->setTimerType(Qt::PreciseTimer);
  ticker_->setInterval(kTick);
  QObject::connect(ticker_.get(), &QTimer::timeout, ticker_.get(), [this] { tick(); });
}

void InstanceChannel::admit() {
  while (server_->hasPendingConnections()) {
    // Full: the connection open longest gives way, so that peers that knock and say nothing never hold a
    // later start out for longer than it takes to reach the front of the queue.
    if (connections_.size() >= static_cast<std::size_t>(kMaxConnections)) {
      QLocalSocket* oldest = connections_.front();
      // What it sent before the loop came round to it is still heard (its handlers may end it themselves).
      (void)oldest->waitForReadyRead(0);
      end(oldest);
    }
    QLocalSocket* socket = server_->nextPendingConnection();
    if (socket == nullptr) return;
    serve(socket);
  }
}

void InstanceChannel::end(QLocalSocket* socket) {
  const auto it = std::find(connections_.begin(), connections_.end(), socket);
  if (it == connections_.end()) return;
  connections_.erase(it);
  socket->disconnect();
  socket->abort();
  socket->deleteLater();
}

void InstanceChannel::serve(QLocalSocket* socket) {
  connections_.push_back(socket);
  QObject::connect(socket, &QLocalSocket::disconnected, socket, [this, socket] { end(socket); });
  QTimer::singleShot(kIdle, socket, [this, socket] { end(socket); });
  // Qt reads no more from the socket than a request's length ahead of us.
  socket->setReadBufferSize(static_cast<qint64>(InstanceRequests::kMaxRequest));
  auto requests = std::make_shared<InstanceRequests>();
  const auto read = [this, socket, requests] {
    const QByteArray bytes = socket->read(static_cast<qint64>(InstanceRequests::kMaxRequest));
    for (int n = requests->take(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size()))); n > 0;
         --n) {
      activated();
    }
    for (const std::string& action : requests->takeKeys()) {
      if (onKey) onKey(action);
    }
    if (requests->answered() || requests->overflowing()) end(socket);
  };
  QObject::connect(socket, &QLocalSocket::readyRead, socket, read);
  // What came with the connection, before it was ours.
  if (socket->bytesAvailable() > 0) read();
}

void InstanceChannel::countLateness(ActivationBurst::Clock::time_point now) {
  const ActivationBurst::Clock::duration late = now - lastTick_ - kTick;
  if (late > ActivationBurst::Clock::duration::zero()) deaf_ += late;
  lastTick_ = now;
}

ActivationBurst::Clock::duration InstanceChannel::deafSinceLastRequest(ActivationBurst::Clock::time_point now) {
  if (!ticker_->isActive()) return ActivationBurst::Clock::duration::zero();
  // The tick that is due now may not have run yet: its lateness so far counts too, and not again at the tick.
  countLateness(now);
  return std::exchange(deaf_, ActivationBurst::Clock::duration::zero());
}

void InstanceChannel::tick() {
  const auto now = ActivationBurst::Clock::now();
  countLateness(now);
  if (now - lastRequest_ >= ActivationBurst::kCalm) ticker_->stop();
}

void InstanceChannel::activated() {
  const auto now = ActivationBurst::Clock::now();
  const ActivationBurst::Verdict verdict = burst_.take(now, deafSinceLastRequest(now));
  lastRequest_ = now;
  if (!ticker_->isActive()) {
    lastTick_ = now;
    ticker_->start();
  }
  if (verdict.ignored) {
    Log::app("single instance: " + std::to_string(*verdict.ignored) + " more requests to show the window ignored (" +
             "each came in the pace of a burst)");
  }
  if (verdict.show && onActivate_) onActivate_();
}

InstanceChannel::~InstanceChannel() {
  // The sockets go with their server; none of their signals may reach this half-destroyed channel.
  for (QLocalSocket* socket : connections_) socket->disconnect();
}

bool InstanceChannel::listening() const { return server_->isListening(); }

bool InstanceChannel::activate(const std::string& name, int timeoutMs) { return send(name, kActivate, timeoutMs); }

bool InstanceChannel::sendKey(const std::string& name, const std::string& action, int timeoutMs) {
  return send(name, std::string(kKeyPrefix) + action, timeoutMs);
}

bool InstanceChannel::send(const std::string& name, const std::string& line, int timeoutMs) {
  QLocalSocket socket;
  socket.connectToServer(QString::fromStdString(name));
  if (!socket.waitForConnected(timeoutMs)) return false;
  socket.write(QByteArray::fromStdString(line) + "\n");
  const bool written = socket.waitForBytesWritten(timeoutMs);
  socket.disconnectFromServer();
  return written;
}

}  // namespace quindle::app
