// The window sources' costs on this machine, against fakes that answer at once (so the figures are the
// application's own share plus the socket): one sway IPC round trip, bringing a window back on sway
// ("[con_id=N] focus"), the picker's listing of 30 windows from sway's tree (the applications, then one
// application's windows), and a browser's 50 tabs from its DevTools endpoint.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/targets/desktop/SwayWindows.h"
#include "platform/browser/DevToolsClient.h"
#include "platform/desktop/wayland/SwayIpc.h"

namespace {

namespace wl = quindle::platform::desktop::wayland;

// A workspace of 30 windows of 10 applications, as sway's get_tree gives it.
std::string treeOf30() {
  // Windows get ids 100 to 129, and i % 10 spreads them over pids 1000 to 1009, three windows
  // each. Pid 1003, for example, owns windows 103, 113 and 123. The benchmarks below name ids and
  // pids from these ranges, so change them together.
  std::string nodes;
  for (int i = 0; i < 30; ++i) {
    if (i > 0) nodes += ",";
    nodes += R"({"id": )" + std::to_string(100 + i) + R"(, "type": "con", "name": "Dokument )" + std::to_string(i) +
             R"( – Anwendung", "app_id": "org.example.App)" + std::to_string(i % 10) + R"(", "pid": )" +
             std::to_string(1000 + i % 10) + R"(, "shell": "xdg_shell", "focused": )" + (i == 0 ? "true" : "false") +
             "}";
  }
  return R"({"id": 1, "type": "root", "nodes": [{"id": 3, "type": "output", "nodes": [{"id": 4, "type": "workspace",)"
         R"( "name": "1", "nodes": [)" +
         nodes + "]}]}]}";
}

class FakeSway {
 public:
  // A socket file left at this path would make bind fail, so it is removed first.
  explicit FakeSway(std::string path) : path_(std::move(path)), tree_(treeOf30()) {
    ::unlink(path_.c_str());
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The last byte is left out of the copy and stays zero from the initialization, so the path is
    // terminated even when it had to be cut.
    std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    (void)::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    (void)::listen(fd_, 8);
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeSway() {
    // The thread must have ended before the descriptors it polls are closed. It notices the flag
    // within one poll time-out, about 20 ms at most when idle.
    running_ = false;
    thread_.join();
    for (const int c : clients_) ::close(c);
    ::close(fd_);
    ::unlink(path_.c_str());
  }

 private:
  void answer(int client) {
    // An i3 IPC header: 6 bytes of "i3-ipc", then the payload's length and the message type, 4
    // bytes each in the machine's byte order. Hence the offsets 6 and 10.
    char header[14];
    if (::recv(client, header, sizeof header, MSG_WAITALL) != 14) return;
    std::uint32_t length = 0, type = 0;
    std::memcpy(&length, header + 6, 4);
    std::memcpy(&type, header + 10, 4);
    std::string payload(length, '\0');
    if (length > 0) (void)::recv(client, payload.data(), length, MSG_WAITALL);
    // Type 4 asks for the tree and type 0 runs a command, which succeeds here whatever its text
    // says. Other types get the version.
    const std::string body = type == 4 ? tree_ : type == 0 ? R"([{"success": true}])" : R"({"human_readable": "1.7"})";
    std::string reply = "i3-ipc";
    const auto size = static_cast<std::uint32_t>(body.size());
    reply.append(reinterpret_cast<const char*>(&size), 4);
    // The reply repeats the request's type, as the protocol has it.
    reply.append(reinterpret_cast<const char*>(&type), 4);
    reply += body;
    (void)!::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
  }
  void serve() {
    while (running_) {
      // Slot 0 is the listening socket and the clients follow. A client accepted in this pass is
      // not in the list yet, so its first request is answered in the next one.
      std::vector<pollfd> watched{{fd_, POLLIN, 0}};
      for (const int c : clients_) watched.push_back({c, POLLIN, 0});
      // The time-out brings an idle loop back to the check of running_.
      if (::poll(watched.data(), watched.size(), 20) <= 0) continue;
      if (watched[0].revents & POLLIN) {
        const int client = ::accept(fd_, nullptr, nullptr);
        if (client >= 0) clients_.push_back(client);
      }
      for (std::size_t i = 1; i < watched.size(); ++i) {
        if (watched[i].revents & POLLIN) answer(watched[i].fd);
      }
    }
  }
  std::string path_;
  std::string tree_;
  int fd_ = -1;
  std::vector<int> clients_;
  // Written by the destructor's thread while the serving thread reads it.
  std::atomic<bool> running_{true};
  std::thread thread_;
};

// The process id keeps two runs at the same time apart, and repeated calls give the server and its
// client the same path.
std::string socketPath() {
  return (std::filesystem::temp_directory_path() / ("quindle-bench-sway-" + std::to_string(::getpid()))).string();
}

void BM_SwayRoundTrip(benchmark::State& state) {
  FakeSway sway(socketPath());
  std::string why;
  // Connected once, ahead of the loop, so that only the request and its reply are timed.
  auto ipc = wl::SwayIpc::connect(socketPath(), why);
  for (auto _ : state) benchmark::DoNotOptimize(ipc->request(wl::SwayIpc::getVersion, "", why));
}
BENCHMARK(BM_SwayRoundTrip)->Unit(benchmark::kMicrosecond);

void BM_SwayBringBack(benchmark::State& state) {
  // Declared before the client, so it is destroyed after it and the server outlives the
  // connection.
  FakeSway sway(socketPath());
  quindle::app::SwayWindows windows(socketPath(), [](std::string_view) {});
  for (auto _ : state) benchmark::DoNotOptimize(windows.activate(115));
}
BENCHMARK(BM_SwayBringBack)->Unit(benchmark::kMicrosecond);

void BM_SwayList30Windows(benchmark::State& state) {
  FakeSway sway(socketPath());
  quindle::app::SwayWindows windows(socketPath(), [](std::string_view) {});
  for (auto _ : state) {
    benchmark::DoNotOptimize(windows.runningApps(0));
    // 1003 is the pid shared by three of the tree's 30 windows.
    benchmark::DoNotOptimize(windows.list(1003));
  }
}
BENCHMARK(BM_SwayList30Windows)->Unit(benchmark::kMicrosecond);

void BM_BrowserList50Tabs(benchmark::State& state) {
  std::string list = "[";
  for (int i = 0; i < 50; ++i) {
    if (i > 0) list += ",";
    list += R"({"description": "", "id": "9698BA19B29E246D05C4D2D9C5D2)" + std::to_string(1000 + i) +
            R"(", "title": "Seite )" + std::to_string(i) +
            R"( – Beispiel", "type": "page", "url": "https://example.org/)" + std::to_string(i) +
            R"(", "webSocketDebuggerUrl": "ws://127.0.0.1:9222/devtools/page/x"})";
  }
  list += "]";
  httplib::Server server;
  server.Get("/json/list",
             [&](const httplib::Request&, httplib::Response& res) { res.set_content(list, "application/json"); });
  // The system picks a free port, known before the serving thread starts; the client needs it
  // below.
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const quindle::platform::browser::DevToolsClient client(port);
  std::string why;
  for (auto _ : state) benchmark::DoNotOptimize(client.tabs(why));
  // Makes listen_after_bind() return; without it the join would wait forever. The handler reads
  // list by reference, so the thread has to end before this function does.
  server.stop();
  serving.join();
}
BENCHMARK(BM_BrowserList50Tabs)->Unit(benchmark::kMicrosecond);

}  // namespace
