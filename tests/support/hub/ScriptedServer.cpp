#include "tests/support/hub/ScriptedServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace quindle::testing {
namespace {

int listenOnLoopback(int& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0) {
    ::close(fd);
    throw std::runtime_error("bind/listen failed");
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}

bool sendAll(int fd, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

int closedLoopbackPort() {
  int port = 0;
  int fd = listenOnLoopback(port);
  ::close(fd);
  return port;
}

ScriptedServer::ScriptedServer(Scripter scripter) : scripter_(std::move(scripter)) {
  listenFd_ = listenOnLoopback(port_);
  acceptThread_ = std::thread([this] { acceptLoop(); });
}

ScriptedServer::~ScriptedServer() {
  stopping_ = true;
  acceptThread_.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mutex_);
    workers.swap(workers_);
  }
  for (auto& t : workers) t.join();
  ::close(listenFd_);
}

std::string ScriptedServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<std::string> ScriptedServer::requestHeads() const {
  std::lock_guard lock(mutex_);
  return heads_;
}

std::string ScriptedServer::head(const std::string& status, const std::vector<std::string>& headers) {
  std::string text = "HTTP/1.1 " + status + "\r\n";
  for (const auto& h : headers) text += h + "\r\n";
  return text + "\r\n";
}

bool ScriptedServer::sleepFor(std::chrono::milliseconds d) const {
  const auto until = std::chrono::steady_clock::now() + d;
  while (std::chrono::steady_clock::now() < until) {
    if (stopping_) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return !stopping_;
}

void ScriptedServer::acceptLoop() {
  while (!stopping_) {
    pollfd p{listenFd_, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mutex_);
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

void ScriptedServer::serve(int fd) {
  std::string head;
  char buffer[4096];
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536 && !stopping_) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    head.append(buffer, static_cast<size_t>(n));
  }
  {
    std::lock_guard lock(mutex_);
    heads_.push_back(head);
  }
  Script script = scripter_(head);
  bool ok = true;
  for (const auto& step : script.steps) {
    if (!(ok = sleepFor(step.delayBefore))) break;
    if (!(ok = sendAll(fd, step.bytes))) break;
  }
  if (ok && !script.endlessChunk.empty()) {
    const auto until = std::chrono::steady_clock::now() + script.endlessFor;
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", script.endlessChunk.size());
    const std::string chunk = size + script.endlessChunk + "\r\n";
    while (!stopping_ && std::chrono::steady_clock::now() < until && sendAll(fd, chunk)) {
    }
  }
  if (ok) sleepFor(script.holdOpen);
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
}

}  // namespace quindle::testing
