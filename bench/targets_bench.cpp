// The dictation targets' costs on the main thread.
//
// BM_SessionListingFirst / BM_SessionListingUnchanged: 2,000 session files listed by a fresh listing
// (every file parsed) and again by one that has listed them before (none changed, none parsed).
//
// On the test desktop (QUINDLE_TEST_DISPLAY, started by scripts/desktop), with an xterm in front:
// BM_CaptureWindow: the capture of a plain window target (an xterm under a class no terminal has);
// BM_CapturePane: the capture of a tmux pane (an xterm attached to a private tmux server), to the
// completion on the loop; BM_TmuxDisplay: one "tmux display -p", the least any pane capture costs.
#include <benchmark/benchmark.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "app/base/VirtualScheduler.h"
#include "app/targets/DictationTarget.h"
#include "app/targets/claude/ClaudeSessions.h"
#include "app/targets/common/CommandRunner.h"
#include "app/targets/desktop/X11Windows.h"
#include "bench/DesktopXterms.h"
#include "platform/foundation/process/ChildProcess.h"
#include "platform/foundation/process/RunCommand.h"

namespace {

namespace fs = std::filesystem;
namespace qa = quindle::app;
namespace qp = quindle::platform::process;

constexpr int kSessionFiles = 2000;

fs::path sessionFolder() {
  static const fs::path folder = [] {
    fs::path f = fs::temp_directory_path() / ("quindle_bench_sessions_" + std::to_string(::getpid()));
    for (int i = 0; i < kSessionFiles; ++i) {
      const fs::path file = f / ("p" + std::to_string(i % 20)) / ("local_" + std::to_string(i) + ".json");
      fs::create_directories(file.parent_path());
      std::ofstream(file) << R"({"sessionId":"local_)" << i << R"(","title":"Projekt )" << i
                          << R"(","cwd":"/home/u/code/p)" << i << R"(","lastFocusedAt":)" << 1734000000 + i
                          << R"(,"lastActivityAt":)" << 1734000100 + i << R"(,"model":"x","messages":)" << i % 50
                          << "}";
    }
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(fs::temp_directory_path() / ("quindle_bench_sessions_" + std::to_string(::getpid())), ignored);
    });
    return f;
  }();
  return folder;
}

void BM_SessionListingFirst(benchmark::State& state) {
  const fs::path folder = sessionFolder();
  for (auto _ : state) {
    qa::ClaudeSessions sessions(folder);
    benchmark::DoNotOptimize(sessions.all());
  }
}
BENCHMARK(BM_SessionListingFirst)->Unit(benchmark::kMillisecond);

void BM_SessionListingUnchanged(benchmark::State& state) {
  qa::ClaudeSessions sessions(sessionFolder());
  (void)sessions.all();
  for (auto _ : state) benchmark::DoNotOptimize(sessions.all());
  if (sessions.parses() != static_cast<std::size_t>(kSessionFiles)) state.SkipWithError("files were parsed again");
}
BENCHMARK(BM_SessionListingUnchanged)->Unit(benchmark::kMillisecond);

// A desktop with a private tmux server and one xterm in front, for the capture benchmarks.
struct Desk {
  std::string display;
  fs::path tmuxFolder;
  std::unique_ptr<qa::X11Connection> connection;
  std::optional<qp::ChildProcess> xterm;
  qa::VirtualScheduler loop;
  std::unique_ptr<qa::CommandRunner> runner;
  std::unique_ptr<qa::TerminalSessions> terminals;
  std::unique_ptr<qa::ClaudeSessions> sessions;
  std::unique_ptr<qa::ClaudeDesktop> claude;

  ~Desk() {
    if (xterm) xterm->signal(SIGKILL);
    (void)qp::runCommand({"tmux", {"kill-server"}});
    std::error_code ignored;
    fs::remove_all(tmuxFolder, ignored);
  }

  static std::unique_ptr<Desk> start(bool withTmux, benchmark::State& state) {
    const char* display = std::getenv("QUINDLE_TEST_DISPLAY");
    const auto xtermPath = qp::findExecutable("xterm");
    if (display == nullptr || *display == '\0' || !xtermPath || !qp::findExecutable("tmux")) {
      state.SkipWithError("needs QUINDLE_TEST_DISPLAY (scripts/desktop start), xterm and tmux");
      return nullptr;
    }
    auto desk = std::make_unique<Desk>();
    desk->display = display;
    desk->tmuxFolder = fs::temp_directory_path() / ("quindle_bench_tmux_" + std::to_string(::getpid()));
    fs::create_directories(desk->tmuxFolder);
    ::setenv("TMUX_TMPDIR", desk->tmuxFolder.c_str(), 1);
    ::unsetenv("TMUX");
    std::string why;
    desk->connection = qa::X11Connection::open(display, why);
    if (!desk->connection) {
      state.SkipWithError(why.c_str());
      return nullptr;
    }
    std::vector<std::string> args = {"-T", "bench"};
    // Under a class of its own the xterm is no terminal to the capture: a plain window target.
    if (!withTmux) args.insert(args.end(), {"-name", "benchwindow", "-class", "BenchWindow"});
    if (withTmux) {
      (void)qp::runCommand({"tmux", {"new-session", "-d", "-s", "bench", "-x", "80", "-y", "20"}});
      args.insert(args.end(), {"-e", "tmux", "attach", "-t", "bench"});
    }
    desk->xterm.emplace(qa::bench::startXterm(*xtermPath, display, args));
    // With tmux, the pane counts once the xterm has attached to it.
    const auto window = qa::bench::awaitWindow(*desk->connection, desk->xterm->pid(), [withTmux] {
      return !withTmux || !qp::runCommand({"tmux", {"list-clients"}}).value_or("").empty();
    });
    if (!window) {
      state.SkipWithError("the xterm did not show its window");
      return nullptr;
    }
    (void)qp::runCommand({"xdotool", {"windowactivate", "--sync", std::to_string(*window)}});
    (void)::setenv("DISPLAY", display, 1);
    desk->runner = std::make_unique<qa::CommandRunner>(desk->loop);
    desk->terminals = std::make_unique<qa::TerminalSessions>(*desk->runner);
    desk->sessions = std::make_unique<qa::ClaudeSessions>(desk->tmuxFolder / "sessions");
    desk->claude =
        std::make_unique<qa::ClaudeDesktop>(desk->loop, *desk->runner, *desk->sessions, qa::ClaudeDesktop::Ports{});
    return desk;
  }

  std::optional<qa::DictationTarget> capture() {
    std::optional<qa::DictationTarget> got;
    bool done = false;
    qa::X11Windows windows(*connection);
    qa::DictationTarget::capture({windows, *terminals, *claude, ::getpid()}, [&](auto target) {
      got = std::move(target);
      done = true;
    });
    while (!done) {
      loop.runPending();
      if (!done) std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    return got;
  }
};

void BM_CaptureWindow(benchmark::State& state) {
  auto desk = Desk::start(false, state);
  if (!desk) return;
  for (auto _ : state) {
    auto target = desk->capture();
    if (!target || target->termSession) state.SkipWithError("no window target");
  }
}
BENCHMARK(BM_CaptureWindow)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CapturePane(benchmark::State& state) {
  auto desk = Desk::start(true, state);
  if (!desk) return;
  for (auto _ : state) {
    auto target = desk->capture();
    if (!target || !target->termSession) state.SkipWithError("no pane target");
  }
}
BENCHMARK(BM_CapturePane)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TmuxDisplay(benchmark::State& state) {
  auto desk = Desk::start(true, state);
  if (!desk) return;
  for (auto _ : state) {
    benchmark::DoNotOptimize(qp::runCommand({"tmux", {"display", "-p", "#{pane_tty}"}}));
  }
}
BENCHMARK(BM_TmuxDisplay)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
