// The hold-key observer's cost to the rest of the desktop, on the test desktop (QUINDLE_TEST_DISPLAY,
// started by scripts/desktop):
//
// BM_GrabbedKeyFrozenTime: how long a grabbed key holds the keyboard frozen. A client sends a key with
// XTest and times until its own focused window receives it; a grabbed key (Esc, replayed by the tap)
// and a key nobody grabs are sent in turns, 1000 each, and the grabbed key's extra time over the plain
// key's median is its frozen time. It is compared with two X round trips (XSync) measured in the same
// run, in turns with the presses. Arg 0: the tap's thread sleeps in poll between keys, as the
// application's loop does. Arg 1: it polls without sleeping, which leaves out the wake-up of a sleeping
// thread and shows what the tap's own reading, deciding and answering cost.
//
// BM_IdleWakeups: an installed PushToTalk on its loop, 10 s without a key: how often the loop woke.
#include "app/base/VirtualScheduler.h"
#include "app/keys/PushToTalk.h"
#include "app/model/Settings.h"
#include "platform/desktop/x11/KeyTap.h"
#include "platform/desktop/x11/X11Connection.h"
#include "platform/foundation/defaults/SettingsStore.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <benchmark/benchmark.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace x11 = quindle::platform::desktop::x11;
using Clock = std::chrono::steady_clock;

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

const char* testDisplay() {
  const char* d = std::getenv("QUINDLE_TEST_DISPLAY");
  return d != nullptr && *d != '\0' ? d : nullptr;
}

// The tap on a thread of its own, as the application's loop runs it: grabs Esc and replays it.
class Observer {
 public:
  Observer(const std::string& display, bool spin) {
    std::string why;
    tap_ = x11::KeyTap::open(
        x11::X11Connection::open(display, why), [](const x11::KeyEvent&) { return true; },
        [] { return std::vector<int>{53}; }, why);
    if (!tap_) return;
    if (::pipe(stop_) != 0) return;
    thread_ = std::thread([this, spin] {
      for (;;) {
        pollfd fds[2] = {{tap_->fd(), POLLIN, 0}, {stop_[0], POLLIN, 0}};
        const int ready = ::poll(fds, 2, spin ? 0 : -1);
        if (ready <= 0) continue;
        if (fds[1].revents != 0) return;
        const auto start = Clock::now();
        tap_->dispatch();
        busy_ += Clock::now() - start;
        ++wakeups_;
      }
    });
  }
  ~Observer() {
    if (thread_.joinable()) {
      (void)!::write(stop_[1], "x", 1);
      thread_.join();
      ::close(stop_[0]);
      ::close(stop_[1]);
    }
  }
  [[nodiscard]] bool ok() const { return thread_.joinable(); }
  // Read after the presses: the thread only writes them while keys arrive.
  [[nodiscard]] long wakeups() const { return wakeups_.load(); }
  [[nodiscard]] Clock::duration busy() const { return busy_; }

 private:
  std::unique_ptr<x11::KeyTap> tap_;
  std::atomic<long> wakeups_{0};
  Clock::duration busy_{};
  int stop_[2] = {-1, -1};
  std::thread thread_;
};

// A focused window of its own that receives the keys it sends.
class Receiver {
 public:
  explicit Receiver(const std::string& display) : d_(XOpenDisplay(display.c_str())) {
    if (d_ == nullptr) return;
    XSetWindowAttributes attrs{};
    attrs.override_redirect = True;
    attrs.event_mask = KeyPressMask | KeyReleaseMask;
    window_ = XCreateWindow(d_, DefaultRootWindow(d_), 0, 0, 200, 200, 0, CopyFromParent, InputOutput, CopyFromParent,
                            CWOverrideRedirect | CWEventMask, &attrs);
    XMapRaised(d_, window_);
    XSync(d_, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    XSetInputFocus(d_, window_, RevertToParent, CurrentTime);
    XSync(d_, False);
  }
  ~Receiver() {
    if (d_ != nullptr) XCloseDisplay(d_);
  }
  [[nodiscard]] bool ok() const { return d_ != nullptr; }

  // Sends a press and times until the window has it; then the release, untimed.
  Clock::duration press(unsigned keycode) {
    const auto start = Clock::now();
    XTestFakeKeyEvent(d_, keycode, True, 0);
    XFlush(d_);
    waitFor(KeyPress, keycode);
    const auto took = Clock::now() - start;
    XTestFakeKeyEvent(d_, keycode, False, 0);
    XFlush(d_);
    waitFor(KeyRelease, keycode);
    return took;
  }
  Clock::duration roundTrip() {
    const auto start = Clock::now();
    XSync(d_, False);
    return Clock::now() - start;
  }

 private:
  void waitFor(int type, unsigned keycode) {
    XEvent e;
    do {
      XNextEvent(d_, &e);
    } while (!(e.type == type && e.xkey.keycode == keycode));
  }

  Display* d_;
  Window window_ = 0;
};

void BM_GrabbedKeyFrozenTime(benchmark::State& state) {
  const char* display = testDisplay();
  if (display == nullptr) {
    state.SkipWithError("QUINDLE_TEST_DISPLAY is not set (eval \"$(scripts/desktop start)\")");
    return;
  }
  XInitThreads();
  Observer observer(display, state.range(0) == 1);
  Receiver receiver(display);
  if (!observer.ok() || !receiver.ok()) {
    state.SkipWithError("the test display cannot be opened");
    return;
  }
  constexpr unsigned esc = 9, plainKey = 38;  // Esc (grabbed) and A (not grabbed)
  constexpr int presses = 1000;
  std::vector<double> grabbed, plain, roundTrips;
  long wakeupsBefore = 0;
  Clock::duration busyBefore{};
  for (auto _ : state) {
    for (int i = 0; i < 20; ++i) receiver.press(esc), receiver.press(plainKey);  // warm up
    wakeupsBefore = observer.wakeups();
    busyBefore = observer.busy();
    for (int i = 0; i < presses; ++i) {
      grabbed.push_back(micros(receiver.press(esc)));
      plain.push_back(micros(receiver.press(plainKey)));
      roundTrips.push_back(micros(receiver.roundTrip()));
    }
  }
  const double plainMedian = median(plain);
  std::vector<double> frozen;
  for (double g : grabbed) frozen.push_back(std::max(0.0, g - plainMedian));
  const double twoRoundTrips = 2 * median(roundTrips);
  const double frozenMedian = median(frozen);
  const double frozenMax = *std::max_element(frozen.begin(), frozen.end());
  state.counters["grabbed_median_us"] = median(grabbed);
  state.counters["plain_median_us"] = plainMedian;
  state.counters["frozen_median_us"] = frozenMedian;
  state.counters["frozen_max_us"] = frozenMax;
  state.counters["two_round_trips_us"] = twoRoundTrips;
  state.counters["frozen_median_per_2rt"] = frozenMedian / twoRoundTrips;
  state.counters["frozen_max_per_2rt"] = frozenMax / twoRoundTrips;
  // What the observer itself spends: its wake-ups and its time inside dispatch, per press of both keys.
  state.counters["observer_wakeups_per_press"] =
      static_cast<double>(observer.wakeups() - wakeupsBefore) / (2 * presses);
  state.counters["observer_us_per_press"] = micros(observer.busy() - busyBefore) / (2 * presses);
}
BENCHMARK(BM_GrabbedKeyFrozenTime)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

long voluntarySwitches() {
  std::ifstream status("/proc/thread-self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("voluntary_ctxt_switches:")) return std::stol(line.substr(24));
  }
  return -1;
}

void BM_IdleWakeups(benchmark::State& state) {
  const char* display = testDisplay();
  if (display == nullptr) {
    state.SkipWithError("QUINDLE_TEST_DISPLAY is not set (eval \"$(scripts/desktop start)\")");
    return;
  }
  namespace app = quindle::app;
  const auto folder = std::filesystem::temp_directory_path() / ("keys-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  quindle::platform::defaults::SettingsStore defaults(folder / "defaults.json");
  app::Settings settings(defaults);
  app::VirtualScheduler loop;
  app::PushToTalk p(loop, settings, display, [](std::string_view) {});
  app::PushToTalk::shared = &p;
  p.install();
  if (!p.tapInstalled()) {
    state.SkipWithError("no tap on the test display");
    return;
  }
  loop.pollFds(std::chrono::milliseconds(200));  // what installing left to read
  std::size_t wakeups = 0, timers = 0;
  long switches = 0;
  for (auto _ : state) {
    const long before = voluntarySwitches();
    const auto end = Clock::now() + std::chrono::seconds(10);
    auto last = Clock::now();
    while (Clock::now() < end) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
      const std::size_t watchers = loop.pollFds(std::max(left, std::chrono::milliseconds(1)));
      const auto now = Clock::now();
      timers += loop.advance(now - last);
      last = now;
      wakeups += watchers;
    }
    switches = voluntarySwitches() - before;
  }
  app::PushToTalk::shared = nullptr;
  std::filesystem::remove_all(folder);
  state.counters["fd_wakeups"] = static_cast<double>(wakeups);
  state.counters["timer_runs"] = static_cast<double>(timers);
  state.counters["pending_timers"] = static_cast<double>(loop.pendingCount());
  // The loop's own sleeps (one per poll); the X connection's wake-ups come on top.
  state.counters["voluntary_switches"] = static_cast<double>(switches);
}
BENCHMARK(BM_IdleWakeups)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
