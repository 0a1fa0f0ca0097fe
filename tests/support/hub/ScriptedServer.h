#pragma once
// A loopback TCP server that answers each connection with scripted raw bytes, for faults an HTTP
// library would not produce: late heads, bodies cut short or longer than announced, bad lengths,
// endless chunked bodies. Every wait is bounded and ends when the server stops.
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quindle::testing {

class ScriptedServer {
 public:
  struct Step {
    std::chrono::milliseconds delayBefore{0};
    std::string bytes;
  };
  struct Script {
    std::vector<Step> steps;
    // After the steps: keep the connection open (silent) this long before closing it.
    std::chrono::milliseconds holdOpen{0};
    // After the steps: send chunk after chunk of this text until the client goes away, at most
    // for endlessFor.
    std::string endlessChunk;
    std::chrono::milliseconds endlessFor{10000};
  };
  using Scripter = std::function<Script(const std::string& requestHead)>;

  explicit ScriptedServer(Scripter scripter);
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  [[nodiscard]] int port() const { return port_; }
  [[nodiscard]] std::string url(const std::string& path = "/") const;
  [[nodiscard]] std::vector<std::string> requestHeads() const;

  // A complete response head with the given status line tail and header lines.
  static std::string head(const std::string& status, const std::vector<std::string>& headers);

 private:
  void acceptLoop();
  void serve(int fd);
  bool sleepFor(std::chrono::milliseconds d) const;  // false when stopping

  Scripter scripter_;
  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptThread_;
  mutable std::mutex mutex_;
  std::vector<std::thread> workers_;  // guarded by mutex_
  std::vector<std::string> heads_;    // guarded by mutex_
};

// A loopback port with nothing listening on it.
int closedLoopbackPort();

}  // namespace quindle::testing
