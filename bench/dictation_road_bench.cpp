// The dictation road on the test desktop (QUINDLE_TEST_DISPLAY and QUINDLE_TEST_DBUS, started by
// scripts/desktop), from the release of the hold key to the text in the fixture application's line edit:
//
// BM_HoldReleaseToText5s: Right Ctrl pressed and released through XTest; between the two the recorder
// hears 5 s of audio. The controller, the dictation model, the transcription service (in this process,
// with an engine that answers at once), the hold key's observer and the paste at the cursor are the
// application's; the recorder, the field and the main window are stand-ins. Counters: the median and
// the largest time from the release to the fixture's report of the text, and the median over the
// budget, the 0.15 s the controller waits before the paste plus 100 ms.
//
// Run beside bench_app_dictation's BM_Dictation5s to compare the road with the conversion itself.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "app/base/NotificationBus.h"
#include "app/base/QtScheduler.h"
#include "app/controller/AppStateModel.h"
#include "app/controller/DictationController.h"
#include "app/delivery/DesktopPaste.h"
#include "app/delivery/QtClipboard.h"
#include "app/model/AppState.h"
#include "app/model/History.h"
#include "app/model/Settings.h"
#include "app/model/WaitEstimate.h"
#include "core/Constants.h"
#include "core/EngineKit.h"
#include "core/SonarelTranscriber.h"
#include "platform/foundation/defaults/SettingsStore.h"
#include "tests/app/ControllerFakes.h"
#include "tests/app/DesktopClipboard.h"
#include "tests/app/DictationFakes.h"
#include "tests/desktop/support/FixtureProcess.h"
#include "tests/desktop/support/TestDesktop.h"

// Last: Xlib defines names (Status, Bool) that Qt's headers use.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

using namespace quindle;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kText = "Das ist ein kurzer Satz, wie man ihn diktiert.";
constexpr double kBudgetMs = 150.0 + 100.0;

// Answers every transcription with one segment over the whole audio, and German for every detection.
class InstantKit final : public core::EngineKit {
 public:
  std::vector<engine::TranscriptionResult> transcribe(std::span<const float> samples,
                                                      const std::optional<engine::DecodingOptions>&) override {
    engine::TranscriptionResult result;
    result.text = kText;
    engine::TranscriptionSegment segment;
    segment.end = static_cast<float>(samples.size()) / 16000.0f;
    segment.text = result.text;
    result.segments.push_back(segment);
    return {result};
  }
  std::map<std::string, float> detectLanguage(std::span<const float>) override { return {{"de", 0.0f}}; }
};

// Folders of its own for the history, the settings and a compiled-model entry, so that the transcriber
// finds "a model"; removed at the end. Standard error (the service's log lines) is silenced meanwhile.
struct Scratch {
  fs::path root;
  int savedStderr = -1;
  Scratch() {
    savedStderr = ::dup(2);
    const int devNull = ::open("/dev/null", O_WRONLY);
    ::dup2(devNull, 2);
    ::close(devNull);
    std::string pattern = (fs::temp_directory_path() / "quindle-road-bench-XXXXXX").string();
    root = ::mkdtemp(pattern.data());
    ::setenv("TARNWICK_HISTORY_ROOT", (root / "history").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    ::setenv("LANGUAGE", "de", 1);
    fs::create_directories(root / "data" / "Tarnwick/models/dovetaneinc/sonarel-coreml" /
                           std::string(core::Constants::modelName) / "AudioEncoder.mlmodelc");
  }
  ~Scratch() {
    ::dup2(savedStderr, 2);
    ::close(savedStderr);
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
};

// 0.5 s of silence, 4 s of a tone, 0.5 s of silence.
std::vector<float> recording() {
  std::vector<float> s(5 * 16000, 0.0f);
  for (std::size_t i = 8000; i < 72000; ++i)
    s[i] = 0.1f * std::sin(2.0f * 3.14159265f * 500.0f * static_cast<float>(i) / 16000.0f);
  return s;
}

double millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Runs Qt's events (the scheduler's timers among them) until `done`; false after `limit`.
bool until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto end = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
  }
  return true;
}

void BM_HoldReleaseToText5s(benchmark::State& state) {
  std::string why;
  const auto desktop = testsupport::TestDesktop::fromEnvironment(why);
  if (!desktop) {
    state.SkipWithError(("needs the test desktop (eval \"$(scripts/desktop start)\"): " + why).c_str());
    return;
  }
  const Scratch scratch;
  testsupport::desktopApp(*desktop);
  auto paste = app::DesktopPaste::open(desktop->display, desktop->bus, why, [](std::string_view) {});
  Display* keys = XOpenDisplay(desktop->display.c_str());
  if (!paste || keys == nullptr) {
    state.SkipWithError(("the test display cannot be used: " + why).c_str());
    return;
  }
  const KeyCode rightCtrl = XKeysymToKeycode(keys, XK_Control_R);

  app::QtScheduler scheduler;
  platform::defaults::SettingsStore defaults(scratch.root / "defaults.json");
  app::Settings settings(defaults);
  app::NotificationBus bus;
  app::fakes::Field field;
  int windowShows = 0;
  bool windowInUse = false;
  core::SonarelTranscriber transcriber(std::string(core::Constants::modelName),
                                       core::SonarelTranscriber::defaultCompute(), std::nullopt,
                                       [](const core::EngineKitConfig&) { return std::make_unique<InstantKit>(); });
  app::fakes::Recorder recorder;
  app::QtClipboard clipboard{[](std::string_view) {}};
  app::fakes::WaitRates rates;
  app::WaitEstimate wait{rates, [](std::string_view) {}};
  app::History history{[](std::string_view) {}};
  std::unique_ptr<app::AppState> model;
  std::vector<std::string> logs;  // the controller's, for a failure's message
  const auto log = [&logs](std::string_view line) { logs.emplace_back(line); };

  app::DictationControllerPorts ports{
      .scheduler = scheduler,
      .settings = settings,
      .defaults = defaults,
      .notifications = bus,
      .field = field,
      .log = log,
      .accessibilityTrusted = [] { return true; },
      .waitRate = [&wait] { return wait.rate(); },
      .version = "bench",
      .build = "bench",
      .askOnboarding = {},
      .setLightAppearance = {},
      .makeModel = [&]() -> std::unique_ptr<app::DictationModel> {
        model = std::make_unique<app::AppState>(app::AppState::Services{
            .scheduler = scheduler,
            .transcriber = transcriber,
            .recorder = recorder,
            .clipboard = clipboard,
            .history = history,
            .waitEstimate = wait,
            .notifications = bus,
            .log = log,
            .ensureAccess = {},
            .saveDictationHTML = [] { return false; },
            .pageFolder = {},
            .newStream = {},
            .keptFolder = {},
        });
        return std::make_unique<app::AppStateModel>(*model, history, transcriber);
      },
      .makeFileJob = {},
      .makeMainWindow = [&] { return std::make_unique<app::fakes::Window>(windowShows, windowInUse); },
      .makeStatusItem = {},
      .makeHotKey =
          [&scheduler](std::function<void()> action) {
            return std::make_unique<app::GlobalHotKey>(scheduler, "", std::move(action));
          },
      .makePushToTalk =
          [&] {
            return std::make_unique<app::PushToTalk>(scheduler, settings, desktop->display, [](std::string_view) {});
          },
      .x11Missing = false,
      .readClaudeSessions = {},
      .delivery = {},
  };
  ports.delivery.setPasteboard = [&clipboard](const std::string& text) { clipboard.setText(text); };
  paste->fill(ports.delivery);
  app::DictationController controller(std::move(ports));
  controller.applicationDidFinishLaunching();
  using Kind = app::AppState::Phase::Kind;
  if (!until([&] { return model && model->modelReady.get(); }, std::chrono::seconds(30))) {
    state.SkipWithError("the model did not get ready");
    return;
  }

  const auto fixture = testsupport::FixtureProcess::start(*desktop, {"Road Bench", "road-bench"});
  if (!fixture->activate()) {
    state.SkipWithError("the fixture did not become active");
    return;
  }
  paste->wakeAccessibility();
  const std::vector<float> audio = recording();
  std::vector<double> roads;
  std::string text;
  std::string failed;
  for (auto _ : state) {
    XTestFakeKeyEvent(keys, rightCtrl, True, CurrentTime);
    XFlush(keys);
    if (!until([&] { return model->phase().kind == Kind::recording; })) failed = "no recording started";
    recorder.deliver(audio, 0.1f);
    // Held a little longer than the shortest hold that is not taken for a slip of the finger.
    const auto heldUntil = Clock::now() + std::chrono::milliseconds(
                                              static_cast<int>(app::DictationController::kMinHoldSeconds * 1000) + 200);
    (void)until([&] { return Clock::now() >= heldUntil; });
    const auto start = Clock::now();
    XTestFakeKeyEvent(keys, rightCtrl, False, CurrentTime);
    XFlush(keys);
    text += kText;
    if (failed.empty() && !until([&] { return fixture->waitForText("line", text, std::chrono::milliseconds(0)); })) {
      failed = "the text did not arrive (the fixture said \"" + fixture->lines().back() + "\")";
    }
    roads.push_back(millis(Clock::now() - start));
    if (!failed.empty()) break;
    // The field's notes and the controller's timers settle before the next hold.
    (void)until([&] { return model->phase().kind == Kind::idle || model->phase().kind == Kind::result; });
    const auto settled = Clock::now() + std::chrono::milliseconds(300);
    (void)until([&] { return Clock::now() >= settled; });
  }
  XCloseDisplay(keys);
  if (!failed.empty()) {
    for (std::size_t i = logs.size() > 8 ? logs.size() - 8 : 0; i < logs.size(); ++i) failed += "\n  " + logs[i];
    state.SkipWithError(failed.c_str());
    return;
  }
  std::sort(roads.begin(), roads.end());
  const double median = roads[roads.size() / 2];
  state.counters["road_median_ms"] = median;
  state.counters["road_max_ms"] = roads.back();
  state.counters["median_per_budget"] = median / kBudgetMs;
}
BENCHMARK(BM_HoldReleaseToText5s)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
