// One large file over loopback: the resumable file download (streaming into its partial file with
// the stall watchdog on) beside the curl command writing the same body to a file from the same
// server in the same run. The figure to read is the ratio of the two byte rates.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "models/AppLogger.h"
#include "models/Download/FileDownloader.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
constexpr size_t kFileBytes = size_t{1} << 30;
constexpr size_t kBlock = size_t{1} << 20;

// Serves "/big.bin": kFileBytes made of one repeated 1 MiB block, so the server holds no copy of it.
class BigFileServer {
 public:
  BigFileServer() : block_(kBlock, '\0') {
    uint32_t x = 2463534242u;
    for (char& c : block_) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      c = static_cast<char>(x);
    }
    server_.Get("/big.bin", [this](const httplib::Request&, httplib::Response& res) {
      res.set_header("ETag", "\"big\"");
      res.set_content_provider(kFileBytes, "application/octet-stream",
                               [this](size_t offset, size_t length, httplib::DataSink& sink) {
                                 const size_t at = offset % kBlock;
                                 return sink.write(block_.data() + at, std::min(length, kBlock - at));
                               });
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~BigFileServer() {
    server_.stop();
    thread_.join();
  }
  [[nodiscard]] std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/big.bin"; }

 private:
  std::string block_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

BigFileServer& server() {
  static BigFileServer s;
  return s;
}

fs::path target() { return fs::temp_directory_path() / ("quindle-bench-big-" + std::to_string(::getpid()) + ".bin"); }

void BM_FileDownloader(benchmark::State& state) {
  quindle::models::AppLogger::setSystemLogSink([](const quindle::models::AppLogger::Entry&) {});
  const fs::path partial = target();
  quindle::platform::http::Request request;
  request.url = server().url();
  request.timeout = 60;
  for (auto _ : state) {
    auto done =
        quindle::models::FileDownloader::download(request, "big.bin", static_cast<int64_t>(kFileBytes), partial, {}, 1,
                                                  1.0, quindle::models::DownloadConfig::defaults(), std::nullopt);
    state.PauseTiming();
    if (fs::file_size(done) != kFileBytes) state.SkipWithError("short file");
    fs::remove(done);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
}
BENCHMARK(BM_FileDownloader)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_CurlCommand(benchmark::State& state) {
  const std::string out = target().string();
  std::string url = server().url();
  for (auto _ : state) {
    std::vector<std::string> args = {"curl", "-s", "-o", out, url};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0) {
      state.SkipWithError("curl cannot be started");
      break;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    state.PauseTiming();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || fs::file_size(out) != kFileBytes)
      state.SkipWithError("curl failed");
    fs::remove(out);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
}
BENCHMARK(BM_CurlCommand)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
