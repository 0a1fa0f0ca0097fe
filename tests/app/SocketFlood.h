// A peer as hostile as a local program can be to the application's instance socket: thousands of
// connections held open, and floods of "activate" lines, some a megabyte long on one connection, some one a
// connection. Runs on a thread of its own until stopped; counts what the socket took.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace quindle::testsupport {

// Descriptors the process holds now; -1 when it is gone.
inline int descriptorsOf(pid_t pid) {
  std::error_code ec;
  int n = 0;
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    ++n;
  }
  return ec ? -1 : n;
}

// Processor time the process has used so far, in seconds (user and system); -1 when it is gone.
inline double processorSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return -1;
  std::istringstream rest(line.substr(line.rfind(')') + 2));
  std::string field;
  unsigned long long user = 0, system = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) user = std::stoull(field);
    if (i == 15) system = std::stoull(field);
  }
  return static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

class SocketFlood {
 public:
  // `held` connections are opened and kept from this side; the flood goes on until stop().
  SocketFlood(std::string path, int held) : path_(std::move(path)), held_(held) {
    // The test process needs a descriptor a held connection.
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
      limit.rlim_cur = limit.rlim_max;
      (void)::setrlimit(RLIMIT_NOFILE, &limit);
    }
    thread_ = std::thread([this] { run(); });
  }
  ~SocketFlood() { stop(); }
  SocketFlood(const SocketFlood&) = delete;
  SocketFlood& operator=(const SocketFlood&) = delete;

  void stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    for (const int fd : open_) ::close(fd);
    open_.clear();
  }

  // Connections that were accepted at least once (the held ones that got in, and the flood's).
  [[nodiscard]] long connected() const { return connected_.load(); }
  // Whether every held connection got in once.
  [[nodiscard]] bool allHeld() const { return heldIn_.load(); }
  // "activate" lines written.
  [[nodiscard]] long long lines() const { return lines_.load(); }

 private:
  // A non-blocking connection; -1 when the socket's queue is full or nothing listens.
  [[nodiscard]] int connect() const {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }

  void run() {
    const std::string line = "activate\n";
    std::string megabyte;
    while (megabyte.size() < (1u << 20)) megabyte += line;
    int held = 0;
    while (!stopping_) {
      // The held connections, as many as the queue lets in at a time and at most ten a round, so that the
      // requests below find room in the queue behind them every round, as a flood's go on all the while. The
      // application takes connections in the order they came: two thousand held ones in a row, ahead of every
      // request, were a pause of over a second in the requests on a busy machine, after which a request
      // rightly showed the window again.
      for (int round = 0; held < held_ && round < 10 && !stopping_; ++held, ++round) {
        const int fd = connect();
        if (fd < 0) break;
        open_.push_back(fd);
        ++connected_;
      }
      heldIn_ = held >= held_;
      // One connection a megabyte of requests, and a few of one request each.
      if (const int fd = connect(); fd >= 0) {
        ++connected_;
        const ssize_t sent = ::send(fd, megabyte.data(), megabyte.size(), MSG_NOSIGNAL);
        if (sent > 0) lines_ += sent / static_cast<ssize_t>(line.size());
        ::close(fd);
      }
      for (int i = 0; i < 20; ++i) {
        const int fd = connect();
        if (fd < 0) break;
        ++connected_;
        if (::send(fd, line.data(), line.size(), MSG_NOSIGNAL) > 0) ++lines_;
        ::close(fd);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  std::string path_;
  int held_;
  std::vector<int> open_;
  std::atomic<bool> stopping_ = false;
  std::atomic<bool> heldIn_ = false;
  std::atomic<long> connected_ = 0;
  std::atomic<long long> lines_ = 0;
  std::thread thread_;
};

}  // namespace quindle::testsupport
