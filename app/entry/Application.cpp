#include "app/entry/Application.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QIcon>
#include <QProcess>
#include <QStringList>
#include <QUrl>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string_view>
#include <thread>

#include "app/audio/AudioRecorder.h"
#include "app/base/KeyNames.h"
#include "app/base/Log.h"
#include "app/base/MissingFunctions.h"
#include "app/base/NotificationBus.h"
#include "app/base/QtScheduler.h"
#include "app/base/WorkingKeys.h"
#include "app/controller/AppDelegate.h"
#include "app/controller/AppStateModel.h"
#include "app/controller/QtOnboardingDialog.h"
#include "app/delivery/ClipboardHandover.h"
#include "app/delivery/DesktopPaste.h"
#include "app/delivery/DesktopPasteAccess.h"
#include "app/delivery/DesktopRefocus.h"
#include "app/delivery/KeyboardPaste.h"
#include "app/delivery/QtClipboard.h"
#include "app/delivery/WaylandPaste.h"
#include "app/entry/DescriptorLimit.h"
#include "app/entry/InstanceChannel.h"
#include "app/entry/InstanceLock.h"
#include "app/entry/QtTranslations.h"
#include "app/entry/Snapshot.h"
#include "app/files/FileJobModel.h"
#include "app/hud/CopyHUD.h"
#include "app/hud/DictationField.h"
#include "app/hud/qt/QtHUDPanel.h"
#include "app/hud/qt/QtLayerSurface.h"
#include "app/keys/CompositorKeys.h"
#include "app/keys/DesktopKeys.h"
#include "app/keys/KeyReports.h"
#include "app/keys/KeyboardLayoutWatch.h"
#include "app/keys/PushToTalk.h"
#include "app/model/AppState.h"
#include "app/model/History.h"
#include "app/model/Settings.h"
#include "app/model/WaitEstimate.h"
#include "app/picker/DesktopTargetList.h"
#include "app/targets/DictationTarget.h"
#include "app/targets/claude/ClaudeDesktop.h"
#include "app/targets/claude/ClaudeSessions.h"
#include "app/targets/common/CommandRunner.h"
#include "app/targets/desktop/ActiveFrameWindows.h"
#include "app/targets/desktop/ClaudeDesktopPorts.h"
#include "app/targets/desktop/GnomeShellWindows.h"
#include "app/targets/desktop/HyprlandWindows.h"
#include "app/targets/desktop/KWinWindows.h"
#include "app/targets/desktop/SwayWindows.h"
#include "app/targets/desktop/X11Windows.h"
#include "app/targets/terminal/TerminalSessions.h"
#include "app/theme/DesktopScheme.h"
#include "app/tray/QtStatusItem.h"
#include "app/windows/common/Appearance.h"
#include "app/windows/common/KeyboardAccess.h"
#include "app/windows/common/WindowsAccessibility.h"
#include "app/windows/main/MainWindow.h"
#include "app/windows/settings/SettingsWindow.h"
#include "app/windows/tour/Tour.h"
#include "core/Constants.h"
#include "core/FileTranscriber.h"
#include "core/L10n.h"
#include "core/LS.h"
#include "core/SonarelTranscriber.h"
#include "platform/desktop/DesktopBackends.h"
#include "platform/desktop/SessionLock.h"
#include "platform/desktop/portal/ColorSchemeWatch.h"
#include "platform/desktop/portal/MutterRemoteDesktop.h"
#include "platform/desktop/portal/RemoteDesktopPortal.h"
#include "platform/desktop/uinput/InputSources.h"
#include "platform/desktop/uinput/UinputKeyboard.h"
#include "platform/desktop/wayland/CompositorBinding.h"
#include "platform/desktop/wayland/DataControlClipboard.h"
#include "platform/desktop/wayland/Keymap.h"
#include "platform/desktop/wayland/WaylandConnection.h"
#include "platform/desktop/x11/X11Connection.h"
#include "platform/foundation/defaults/UserDefaults.h"
#include "platform/foundation/json/Json.h"

#ifndef QUINDLE_VERSION
#define QUINDLE_VERSION ""
#endif

namespace quindle::app {

namespace {

namespace fs = std::filesystem;

const char* env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

// Whether the X display named by DISPLAY opens. Without one, Qt is pointed at a platform that needs none
// (Wayland when the session has it, else off screen), so that the application still runs; a user who asked
// for X11 explicitly gets an error instead of Qt's abort.
struct DisplayChoice {
  bool x11 = false;
  std::string display;
  std::string error;
  std::string overridden;  // the session's QT_QPA_PLATFORM set aside for XWayland, to be logged
};

// Whether a QT_QPA_PLATFORM value ("wayland", "wayland-egl", "wayland;xcb", …) asks first for Qt's Wayland
// platform.
bool asksForWayland(std::string_view platform) {
  const std::string_view first = platform.substr(0, platform.find(';'));
  return first.starts_with("wayland");
}

DisplayChoice chooseDisplay() {
  DisplayChoice choice;
  if (const char* display = env("DISPLAY")) {
    std::string why;
    if (platform::desktop::x11::X11Connection::open(display, why)) {
      choice.x11 = true;
      choice.display = display;
      // In a Wayland session Qt would take its Wayland platform; the windows stay X11 ones on XWayland
      // (the field never takes the focus there), and the Wayland backends serve the rest. Desktops that set
      // QT_QPA_PLATFORM=wayland for every Qt program are overruled too: on Qt's Wayland platform the field
      // would be a toplevel that takes the keyboard at every recording.
      const char* asked = env("QT_QPA_PLATFORM");
      if (asked != nullptr && asksForWayland(asked)) choice.overridden = asked;
      if (asked == nullptr || !choice.overridden.empty()) ::setenv("QT_QPA_PLATFORM", "xcb", 1);
      return choice;
    }
  }
  const char* platform = env("QT_QPA_PLATFORM");
  if (platform == nullptr) {
    ::setenv("QT_QPA_PLATFORM", env("WAYLAND_DISPLAY") != nullptr ? "wayland" : "offscreen", 1);
  } else if (std::string_view(platform).starts_with("xcb")) {
    choice.error = env("DISPLAY") != nullptr
                       ? std::string("the X11 display \"") + env("DISPLAY") + "\" cannot be opened"
                       : std::string("no X11 display: DISPLAY is not set");
  }
  return choice;
}

// The keyboard layout the compositor gives its keyboards, as sway reads it too: XKB_DEFAULT_*, else US.
platform::desktop::wayland::KeymapNames userLayout() {
  auto value = [](const char* name) { return std::string(env(name) != nullptr ? env(name) : ""); };
  platform::desktop::wayland::KeymapNames names{value("XKB_DEFAULT_LAYOUT"), value("XKB_DEFAULT_VARIANT"),
                                                value("XKB_DEFAULT_MODEL"), value("XKB_DEFAULT_OPTIONS")};
  if (names.layout.empty()) names.layout = "us";
  return names;
}

// What the start-up probe found missing, each with its fix, for the notice; the plain X11 desktop and a
// desktop without any display (said by the note of its own) give none.
std::vector<std::string> missingDesktopFunctions(const platform::desktop::BackendChoice& choice) {
  std::vector<std::string> missing;
  if (!choice.displayProblem.empty()) missing.push_back(choice.displayProblem);
  if (!choice.wayland) return missing;
  for (const auto& f : choice.missing()) {
    missing.push_back(std::string(platform::desktop::functionName(f.function)) +
                      (f.x11WindowsOnly ? " (X11 windows only)" : "") + ": " + f.fix);
  }
  return missing;
}

// SIGTERM and SIGINT end the event loop like a quit, so that termination runs.
int gSignalPipe[2] = {-1, -1};

void onSignal(int) {
  const char byte = 1;
  (void)!::write(gSignalPipe[1], &byte, 1);
}

// What the launch makes, kept for the life of the application.
struct Services {
  std::unique_ptr<core::SonarelTranscriber> transcriber;
  std::unique_ptr<core::FileTranscriber> fileRunner;  // files and meetings, on the same transcriber
  std::unique_ptr<AudioRecorder> recorder;
  std::unique_ptr<QtClipboard> clipboard;
  std::unique_ptr<DefaultsWaitRateStore> rates;
  std::unique_ptr<WaitEstimate> wait;
  std::unique_ptr<AppState> state;
  FileJobModel* fileJob = nullptr;  // owned by the controller
};

// What taking the place in front needs: a display connection of its own, the windows (the X display's, or
// sway's when the compositor names the front window), tmux, and the Claude sessions.
struct Places {
  std::unique_ptr<platform::desktop::x11::X11Connection> display;
  std::unique_ptr<WindowSource> x11Windows;  // beneath `windows` where those name the front only
  std::unique_ptr<WindowSource> windows;
  std::unique_ptr<CommandRunner> runner;
  std::unique_ptr<TerminalSessions> terminals;
  std::unique_ptr<ClaudeDesktop> claude;
  std::unique_ptr<DesktopRefocus> refocus;  // bringing a captured place back

  // The windows from what serves the front window on this desktop: sway's or Hyprland's IPC, our KWin
  // script, our GNOME Shell extension, else the X display. A script or extension that does not answer
  // leaves the X display's windows, and `windowsProblem` says why.
  static Places open(Scheduler& scheduler, const std::string& name, const platform::desktop::DesktopCapabilities& found,
                     platform::desktop::Backend frontWindow, std::string& windowsProblem) {
    using platform::desktop::Backend;
    Places places;
    std::string why;
    // Without an X display (a Wayland session without XWayland) the compositor's windows serve alone.
    if (!name.empty()) {
      places.display = platform::desktop::x11::X11Connection::open(name, why);
      if (!places.display) return places;
    }
    const char* bus = env("DBUS_SESSION_BUS_ADDRESS");
    const std::string busAddress = bus != nullptr ? bus : "";
    if (frontWindow == Backend::swayIpc) {
      places.windows = std::make_unique<SwayWindows>(found.swaySocket);
    } else if (frontWindow == Backend::hyprlandIpc) {
      places.windows = std::make_unique<HyprlandWindows>(found.hyprlandSocket);
    } else if (frontWindow == Backend::kwinScript) {
      if (auto kwin = platform::desktop::kwin::KWinBridge::open({.bus = busAddress}, windowsProblem)) {
        windowsProblem.clear();
        places.windows = std::make_unique<KWinWindows>(std::move(kwin));
      } else {
        windowsProblem = "the KWin script did not load (" + windowsProblem + ")";
      }
    } else if (frontWindow == Backend::shellExtension) {
      auto client = platform::desktop::shell::ShellWindowsClient::open(busAddress, windowsProblem);
      if (client && client->list(windowsProblem)) {
        windowsProblem.clear();
        places.windows = std::make_unique<GnomeShellWindows>(std::move(client));
      } else if (places.display) {
        // Without the extension the accessibility bus still names the application in front and its window.
        places.x11Windows = std::make_unique<X11Windows>(*places.display);
        auto reader = std::make_shared<platform::desktop::atspi::ActiveFrameReader>(busAddress);
        places.windows = std::make_unique<ActiveFrameWindows>(
            [reader](std::string& frameProblem) { return reader->read(frameProblem); }, *places.x11Windows);
        Log::app("windows on GNOME: the application in front from the accessibility bus, no way back to a window");
      }
    }
    if (!windowsProblem.empty()) Log::app("windows of the desktop unavailable: " + windowsProblem);
    if (!places.windows && places.display) places.windows = std::make_unique<X11Windows>(*places.display);
    if (!places.windows) return Places{};
    places.runner = std::make_unique<CommandRunner>(scheduler);
    places.terminals = std::make_unique<TerminalSessions>(*places.runner);
    places.claude = std::make_unique<ClaudeDesktop>(
        scheduler, *places.runner, ClaudeSessions::shared(),
        places.display ? claudeDesktopPorts(*places.display) : claudeDesktopPorts(*places.windows));
    places.refocus = DesktopRefocus::open(scheduler, name, busAddress, *places.terminals, *places.claude, why);
    if (places.refocus) {
      places.refocus->useWindows(*places.windows);
    } else {
      Log::app("bringing a target back unavailable: " + why);
    }
    return places;
  }

  void fill(DeliveryPorts& delivery) {
    if (!windows) return;
    delivery.capture = [this](std::function<void(std::optional<DictationTarget>)> done) {
      DictationTarget::capture({*windows, *terminals, *claude, static_cast<int>(::getpid())}, std::move(done));
    };
    if (refocus) refocus->fill(delivery);
  }
};

}  // namespace

int runApplication(int argc, char** argv) {
  // "quindle --key ACTION": a compositor binding that can only run a command hands its key to the running
  // instance, and this start ends at once.
  if (argc == 3 && std::string_view(argv[1]) == "--key") {
    QCoreApplication keyOnly(argc, argv);
    if (InstanceChannel::sendKey(InstanceChannel::defaultName(), argv[2])) return 0;
    std::cerr << "quindle: no running instance took the key " << argv[2] << "\n";
    return 1;
  }
  const DisplayChoice display = chooseDisplay();
  if (!display.error.empty()) {
    std::cerr << "quindle: " << display.error << "\n";
    return 1;
  }

  QApplication application(argc, argv);
  QApplication::setApplicationName("Quindle");
  QApplication::setApplicationVersion(QUINDLE_VERSION);
  // The window manager's frames and lists show the icon the desktop entry installs.
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/quindle/com.tarnwick.dictation.svg")));
  QApplication::setQuitOnLastWindowClosed(AppDelegate::applicationShouldTerminateAfterLastWindowClosed());
  installQtTranslations(core::L10n::current());
  // Before the first window: an element is heard as its first look says, for as long as it lives.
  installWindowsAccessibility();
  installKeyboardAccess(application);

  QtScheduler scheduler;
  platform::defaults::UserDefaults& defaults = platform::defaults::UserDefaults::standard();
  Settings& settings = Settings::shared();

  Snapshot::runIfRequested(settings, defaults, scheduler);

  InstanceLock::Attempt instance = InstanceLock::acquire(InstanceLock::defaultFile());
  if (!instance.lock && instance.error.empty()) {
    const std::string pid = instance.runningPid ? std::to_string(*instance.runningPid) : "?";
    Log::app("second instance blocked → activating existing PID " + pid + ", exiting");
    (void)InstanceChannel::activate(InstanceChannel::defaultName());
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    Log::flush();
    return 0;
  }
  if (!instance.error.empty()) Log::app("single instance: " + instance.error + "; running without the guard");
  const DescriptorLimit descriptors = DescriptorLimit::raise();
  if (!descriptors.error.empty()) {
    Log::app("open files: the limit stays at " + std::to_string(descriptors.before) + " (" + descriptors.error + ")");
  } else if (descriptors.now != descriptors.before) {
    Log::app("open files: limit raised from " + std::to_string(descriptors.before) + " to " +
             std::to_string(descriptors.now));
  }
  // A history that could not be written is tried again while the loop runs, not only at the next change.
  struct HistoryRetries {
    explicit HistoryRetries(Scheduler& loop) { History::shared().retryOn(&loop); }
    ~HistoryRetries() { History::shared().retryOn(nullptr); }
    HistoryRetries(const HistoryRetries&) = delete;
    HistoryRetries& operator=(const HistoryRetries&) = delete;
  } historyRetries(scheduler);
  // Only the instance holding the lock may take the recordings of a run that ended before their text.
  if (instance.lock) (void)History::shared().recoverRecordings();

  // Which backend serves each desktop function here: found once, its table logged after the launch line.
  namespace desk = platform::desktop;
  const desk::DesktopCapabilities desktopFound = desk::probeDesktop();
  // GNOME's own remote-desktop API shows its screen-sharing indicator: only when the settings file asks.
  const desk::BackendChoice backends = desk::chooseBackends(
      desktopFound, {.gnomeRemoteDesktop = defaults.boolValue("gnomeRemoteDesktop").value_or(false)});
  const bool swayKeys = backends.backend(desk::DesktopFunction::keys) == desk::Backend::swayIpc;
  const bool hyprlandKeys = backends.backend(desk::DesktopFunction::keys) == desk::Backend::hyprlandIpc;
  const auto layout = userLayout();
  std::unique_ptr<CompositorKeys> compositorKeys;
  // The layout the user types with, as the compositor tells it now and at each change: the paste's virtual
  // keyboard and the hot keys' places follow it.
  std::unique_ptr<KeyboardLayoutWatch> layoutWatch;
  if (swayKeys || hyprlandKeys || backends.backend(desk::DesktopFunction::paste) == desk::Backend::virtualKeyboard) {
    std::string why;
    layoutWatch = KeyboardLayoutWatch::open(scheduler, desktopFound.waylandDisplay, why);
    if (!layoutWatch) Log::app("keys: keyboard layout changes are not followed: " + why);
  }
  std::unique_ptr<DesktopKeys> desktopKeys;
  // Keys are typed only into an unlocked, active session, as logind tells.
  const auto sessionUnlocked = [] {
    const char* session = env("XDG_SESSION_ID");
    return desk::readSessionState("", session != nullptr ? session : "").typingAllowed();
  };
  const bool portalKeys = backends.backend(desk::DesktopFunction::keys) == desk::Backend::globalShortcutsPortal ||
                          backends.backend(desk::DesktopFunction::holdKey) == desk::Backend::globalShortcutsPortal;
  const bool deviceKeys = backends.backend(desk::DesktopFunction::holdKey) == desk::Backend::keyboardDevices;
  std::function<void()> hotKeyAction;
  // What the key backends bound: the keys every text names follow it and the hold-key setting.
  KeyReports keyReports{.waylandSession = backends.wayland,
                        .x11Keys = display.x11,
                        .compositor = swayKeys || hyprlandKeys,
                        .portal = !swayKeys && !hyprlandKeys && portalKeys};
  const auto publishKeys = [&keyReports, &settings] {
    WorkingKeys::set(workingKeysFor(settings.holdKey.get(), keyReports));
  };
  publishKeys();
  const Subscription holdKeyWatch = settings.holdKey.observe([&publishKeys](const HoldKey&) { publishKeys(); });

  CopyHUD hud({scheduler, settings, defaults, qtHUDPanelMaker(CopyHUD::fieldPrefs(settings)), qtHUDScreens,
               qtHUDPointer, [](std::string_view line) { Log::app(line); }});
  CopyHUDField field(hud);
  Services services;
  const auto log = [](std::string_view line) { Log::app(line); };
  AppDelegate* controller = nullptr;

  // The settings window and the main window's settings area: every change they make is stored at once and
  // takes effect through the settings (the hold key is read at every key event, the languages reach the
  // transcriber through the controller's callback); the field's shape and the palette are redrawn here.
  DesktopPasteAccess pasteAccess(display.x11 ? display.display : std::string());
  std::error_code selfError;
  const fs::path selfExecutable = fs::read_symlink("/proc/self/exe", selfError);
  const SettingsServices settingsServices{
      .settings = settings,
      .notifications = NotificationBus::standard(),
      .pasteAccess = pasteAccess,
      .log = log,
      .version = QApplication::applicationVersion().toStdString(),
      .openHistory =
          [&controller] {
            if (controller != nullptr) controller->openHistory();
          },
      .appLanguage = [] { return core::L10n::appLanguage(); },
      .setAppLanguage = [](const std::optional<std::string>& code) { (void)core::L10n::setAppLanguage(code); },
      .launch =
          [](const std::string& program, const std::vector<std::string>& arguments) {
            QStringList list;
            for (const std::string& a : arguments) list << QString::fromStdString(a);
            return QProcess::startDetached(QString::fromStdString(program), list);
          },
      .executable = selfError ? std::string() : selfExecutable.string(),
      .quit = [] { QApplication::quit(); },
      .fnHasSystemAction = [] { return PushToTalk::fnHasSystemAction(); },
      .modelLanguages = [] { return core::Constants::whisperLanguages(); },
      .gnomeShellWindows = backends.backend(desk::DesktopFunction::frontWindow) == desk::Backend::shellExtension,
  };
  SettingsWindow settingsWindow(settingsServices);
  const Subscription shapeWatch = settings.hudLayout.observe([&field](const std::string&) { field.redraw(); });
  const Subscription barWatch = settings.hudMinimized.observe([&field](bool) { field.redraw(); });
  // The desktop's light or dark scheme and the colour theme show at once in every open window, the field
  // and the target list, as they change.
  const Subscription themeWatch =
      settings.colorTheme.observe([](const std::string&) { reapplyAppearanceEverywhere(); });
  std::string schemeWhy;
  const auto schemeWatch = desk::portal::ColorSchemeWatch::open(
      {},
      [&application](desk::ColorScheme scheme) {
        QMetaObject::invokeMethod(&application, [scheme] {
          setDesktopColorScheme(scheme);
          Log::app("desktop colour scheme changed");
          reapplyAppearanceEverywhere();
        });
      },
      schemeWhy);
  std::unique_ptr<DesktopTargetList> targetList;
  // What the notice counts, listed whole in the main window's dictation area.
  std::vector<std::string> desktopMissingShown;

  AppDelegatePorts ports{
      .scheduler = scheduler,
      .settings = settings,
      .defaults = defaults,
      .notifications = NotificationBus::standard(),
      .hud = field,
      .log = log,
      .accessibilityTrusted = [x11 = display.x11] { return x11; },
      .waitRate = [&services] { return services.wait ? services.wait->rate() : WaitEstimate::kInitialRate; },
      .version = QApplication::applicationVersion().toStdString(),
      .build = std::string(QUINDLE_BUILD),
      .askOnboarding = askOnboardingWithQt,
      .setLightAppearance = {},
      .makeModel = [&services, &scheduler]() -> std::unique_ptr<DictationModel> {
        std::error_code error;
        const fs::path self = fs::read_symlink("/proc/self/exe", error);
        services.transcriber = std::make_unique<core::SonarelTranscriber>(
            std::string(core::Constants::modelName), core::SonarelTranscriber::defaultCompute(),
            error ? std::nullopt : std::optional<fs::path>(self));
        // PULSE_SOURCE names the input to record from, as for every PulseAudio client; else the default.
        AudioRecorder::Input input;
        if (const char* source = env("PULSE_SOURCE")) input.source = source;
        services.recorder = std::make_unique<AudioRecorder>(input);
        services.clipboard = std::make_unique<QtClipboard>();
        services.rates = std::make_unique<DefaultsWaitRateStore>();
        services.wait = std::make_unique<WaitEstimate>(*services.rates);
        services.state = std::make_unique<AppState>(AppState::standardServices(
            scheduler, *services.transcriber, *services.recorder, *services.clipboard, *services.wait));
        return std::make_unique<AppStateModel>(*services.state, History::shared(), *services.transcriber);
      },
      .makeFileJob = [&services, &scheduler]() -> std::unique_ptr<FileJobModel> {
        services.fileRunner = std::make_unique<core::FileTranscriber>(*services.transcriber);
        auto job = std::make_unique<FileJobModel>(
            FileJobModel::standardServices(scheduler, FileJobModel::Runner::of(*services.fileRunner)));
        services.fileJob = job.get();
        return job;
      },
      .makeMainWindow = [&controller, &services, &settings, &defaults, &settingsServices, &desktopMissingShown,
                         log]() -> std::unique_ptr<MainWindowPort> {
        return std::make_unique<MainWindow>(
            MainModels{
                .state = *services.state,
                .job = services.fileJob,
                .settings = settings,
                .defaults = defaults,
                .notifications = NotificationBus::standard(),
                .log = log,
                .openFile =
                    [](const std::filesystem::path& file) {
                      if (!QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(file.string()))))
                        Log::app("open " + file.string() + ": no application answered");
                    },
                .claudeInstalled = [] { return ClaudeDesktop::isInstalled(); },
                .claudeSessions = [] { return ClaudeSessions::shared().byRecency(); },
                .settingsServices = &settingsServices,
                .tour = &Tour::shared(),
                .desktopMissing = &desktopMissingShown,
            },
            [&controller](MainMenuItem::Action action) {
              if (controller == nullptr) return;
              if (action == MainMenuItem::Action::openSettings) controller->openSettings();
              if (action == MainMenuItem::Action::openHistory) controller->openHistory();
            });
      },
      .showPasteSetup = [&settingsWindow] { settingsWindow.show(SettingsWindow::Tab::general); },
      .makeStatusItem = []() -> std::unique_ptr<StatusItem> { return QtStatusItem::make(); },
      .makeHotKey =
          [&scheduler, &hotKeyAction, &keyReports, &publishKeys, name = display.display](std::function<void()> action) {
            hotKeyAction = action;
            auto hotKey = std::make_unique<GlobalHotKey>(scheduler, name, std::move(action));
            keyReports.x11HotKeys.clear();
            for (const auto& k : hotKey->hotKeyRefs) keyReports.x11HotKeys.push_back(GlobalHotKey::chordOf(k));
            publishKeys();
            return hotKey;
          },
      .makePushToTalk =
          [&scheduler, &settings, &targetList, &compositorKeys, &desktopKeys, &hotKeyAction, &desktopFound, &layout,
           &layoutWatch, &controller, &keyReports, &publishKeys, swayKeys, hyprlandKeys, portalKeys, deviceKeys,
           sessionUnlocked, name = display.display] {
            auto keys = std::make_unique<PushToTalk>(scheduler, settings, name);
            if (targetList) targetList->takeKeys(*keys);
            if (swayKeys || hyprlandKeys) {
              // The compositor's bindings beside the X11 keys, which still serve XWayland's windows.
              std::string why;
              const auto keymap = platform::desktop::wayland::Keymap::compile(layout, why);
              if (keymap && swayKeys) {
                compositorKeys = CompositorKeys::open(scheduler, settings, desktopFound.swaySocket, *keymap, why, {},
                                                      QCoreApplication::applicationFilePath().toStdString());
              } else if (keymap) {
                // Hyprland's bindings can only run a command: this program's "--key" form, which hands the
                // key to this instance.
                const std::string program =
                    platform::desktop::wayland::shellQuoted(QCoreApplication::applicationFilePath().toStdString());
                compositorKeys = CompositorKeys::openHyprland(
                    scheduler, settings, desktopFound.hyprlandSocket, *keymap,
                    [program](const std::string& action) { return program + " --key " + action; }, why);
              }
              if (compositorKeys && layoutWatch && layoutWatch->layout())
                compositorKeys->followLayout(*layoutWatch->layout());
              if (compositorKeys) {
                PushToTalk* push = keys.get();
                compositorKeys->onKeyEvent = [push](const PushToTalk::KeyEvent& e) { return push->handle(e); };
                compositorKeys->wantedKeys = [push] { return push->wantedKeys(); };
                compositorKeys->onHotKey = [&scheduler, &hotKeyAction] {
                  scheduler.post([&hotKeyAction] {
                    if (hotKeyAction) hotKeyAction();
                  });
                };
                keys->onRefresh = [&compositorKeys] { compositorKeys->refresh(); };
                compositorKeys->onBound = [&keyReports, &publishKeys](bool hold, std::vector<std::string> hotKeys) {
                  keyReports.compositorHold = hold;
                  keyReports.compositorHotKeys = std::move(hotKeys);
                  publishKeys();
                };
                compositorKeys->install();
              } else {
                Log::app(std::string("keys on ") + (swayKeys ? "sway" : "Hyprland") + " unavailable: " + why);
                // The X display's keys still serve XWayland's windows.
                keyReports.compositor = false;
                publishKeys();
              }
            }
            if (!swayKeys && !hyprlandKeys && (portalKeys || deviceKeys)) {
              // The desktop's shortcuts portal and the keyboard devices beside the X11 keys.
              const char* bus = env("DBUS_SESSION_BUS_ADDRESS");
              desktopKeys =
                  std::make_unique<DesktopKeys>(scheduler, settings,
                                                DesktopKeys::Means{.portal = portalKeys,
                                                                   .devices = deviceKeys,
                                                                   .bus = bus != nullptr ? bus : "",
                                                                   .appId = std::string(core::Constants::bundleID),
                                                                   .folders = {}},
                                                [](std::string_view line) { Log::app(line); });
              PushToTalk* push = keys.get();
              desktopKeys->onKeyEvent = [push](const PushToTalk::KeyEvent& e) { return push->handle(e); };
              desktopKeys->onHotKey = [&hotKeyAction] {
                if (hotKeyAction) hotKeyAction();
              };
              desktopKeys->wantedKeys = [push] { return push->wantedKeys(); };
              desktopKeys->onRefused = [&controller](std::string_view why) {
                if (controller != nullptr) controller->desktopRefused(AppDelegate::Refused::shortcuts, why);
              };
              desktopKeys->typingAllowed = sessionUnlocked;
              desktopKeys->onBound = [&keyReports, &publishKeys](bool bound, std::string hold,
                                                                 std::vector<std::string> hotKeys) {
                keyReports.portalBound = bound;
                keyReports.portalHoldChord = std::move(hold);
                keyReports.portalHotKeys = std::move(hotKeys);
                publishKeys();
              };
              keys->onRefresh = [&desktopKeys] { desktopKeys->refresh(); };
              desktopKeys->install();
              keyReports.devices = desktopKeys->devicesWatched();
              publishKeys();
            }
            return keys;
          },
      .x11Missing = !display.x11 && !backends.wayland,
      .x11Display = display.x11,
      .desktopProbe = desk::probeTable(desktopFound, backends),
      .desktopMissing = missingDesktopFunctions(backends),
      .desktopMissingShown = MissingFunctions::lines(backends),
      .readClaudeSessions = [] { (void)ClaudeSessions::shared().all(); },
      .delivery = {},
  };
  ports.delivery.setPasteboard = [&services](const std::string& text) {
    if (services.clipboard) services.clipboard->setText(text);
  };
  if (QtClipboard::canConfirm()) {
    ports.delivery.clipboardHolds = [&services](const std::string& text) {
      return services.clipboard && services.clipboard->holds(text);
    };
  }
  const auto frontWindow = backends.backend(desk::DesktopFunction::frontWindow);
  std::string windowsProblem;
  Places places = display.x11 || backends.wayland
                      ? Places::open(scheduler, display.x11 ? display.display : std::string(), desktopFound,
                                     frontWindow, windowsProblem)
                      : Places{};
  if (!windowsProblem.empty()) {
    ports.desktopMissing.push_back(std::string(desk::functionName(desk::DesktopFunction::frontWindow)) +
                                   (places.display ? " (X11 windows only): " : ": ") + windowsProblem);
    ports.desktopMissingShown =
        MissingFunctions::lines(backends, MissingFunctions::FrontWindowTrouble{frontWindow, places.display != nullptr});
  }
  if (!display.overridden.empty()) {
    Log::app("Qt platform: X11 on XWayland; the session's QT_QPA_PLATFORM=" + display.overridden +
             " is not followed, so that the field never takes the focus");
  }
  if (QGuiApplication::platformName().startsWith(QStringLiteral("wayland"))) {
    if (QtLayerSurface::shell() != nullptr) {
      Log::app("field and picker: layer surfaces of the compositor, never given the keyboard");
    } else {
      Log::app("field and picker as layer surfaces unavailable: " + QtLayerSurface::problem());
      // Said once, at start: a window of its own would take the keyboard at every recording.
      const std::string field = KeyNames::linuxT(
          core::LS("Das Diktatfeld braucht hier XWayland: ohne X11 und ohne Layer-Shell des Compositors nähme es bei "
                   "jeder Aufnahme die Tastatur. Diktate landen weiter in der Zwischenablage."));
      ports.desktopMissing.push_back(field);
      ports.desktopMissingShown.push_back(field);
    }
  }
  desktopMissingShown = ports.desktopMissingShown;
  places.fill(ports.delivery);
  // The target list, in a place of its own beside the places' other operations.
  if (places.windows) {
    targetList = std::make_unique<DesktopTargetList>(scheduler, display.display, *places.windows, *places.terminals,
                                                     *places.claude);
    targetList->fill(ports.delivery);
  }
  // Pasting at the cursor: the application in front, its focus, the clipboard read back and the keys.
  std::unique_ptr<DesktopPaste> paste;
  if (display.x11) {
    std::string why;
    const char* bus = env("DBUS_SESSION_BUS_ADDRESS");
    paste = DesktopPaste::open(display.display, bus != nullptr ? bus : "", why);
    if (paste) {
      paste->fill(ports.delivery);
      // XWayland knows the keys only while one of its windows has the focus: on a Wayland session the user's
      // keys may be down unseen, and the paste waits for them as if it could not tell.
      if (backends.wayland) ports.delivery.keysHeld = nullptr;
    } else {
      Log::app("paste at the cursor unavailable: " + why);
    }
  }
  // Native Wayland windows on sway and Hyprland: the virtual keyboard and data control, the window in front
  // from the compositor's IPC, XWayland's windows as above.
  std::unique_ptr<WaylandPaste> waylandPaste;
  const desk::Backend frontBackend = backends.backend(desk::DesktopFunction::frontWindow);
  if (backends.backend(desk::DesktopFunction::paste) == desk::Backend::virtualKeyboard &&
      (frontBackend == desk::Backend::swayIpc || frontBackend == desk::Backend::hyprlandIpc) &&
      backends.backend(desk::DesktopFunction::clipboard) == desk::Backend::dataControl) {
    std::string why;
    const char* bus = env("DBUS_SESSION_BUS_ADDRESS");
    waylandPaste =
        frontBackend == desk::Backend::swayIpc
            ? WaylandPaste::open(scheduler, desktopFound.waylandDisplay, desktopFound.swaySocket, layout, paste.get(),
                                 bus != nullptr ? bus : "", why)
            : WaylandPaste::openOnHyprland(scheduler, desktopFound.waylandDisplay, desktopFound.hyprlandSocket, layout,
                                           paste.get(), bus != nullptr ? bus : "", why);
    if (waylandPaste) {
      Log::app(std::string("paste into Wayland windows: the clipboard through ") + waylandPaste->clipboardInterface());
      waylandPaste->fill(ports.delivery);
      if (layoutWatch && layoutWatch->layout()) waylandPaste->followLayout(*layoutWatch->layout());
      // Without an X display the compositor's keyboard is the paste: nothing else needs allowing.
      if (!display.x11) ports.accessibilityTrusted = [] { return true; };
    } else {
      Log::app("paste into Wayland windows unavailable: " + why);
    }
  }
  if (layoutWatch) {
    layoutWatch->onLayout = [&waylandPaste, &compositorKeys](const platform::desktop::wayland::Keymap& changed) {
      if (waylandPaste) waylandPaste->followLayout(changed);
      if (compositorKeys) compositorKeys->followLayout(changed);
    };
  }
  // Native windows on GNOME and KDE: a keyboard the desktop takes as the user's, the X11 clipboard (which
  // XWayland hands to native windows), XWayland's windows as above.
  std::unique_ptr<platform::desktop::uinput::UinputKeyboard> uinputKeyboard;
  std::unique_ptr<platform::desktop::portal::RemoteDesktopPortal> remoteDesktop;
  std::unique_ptr<platform::desktop::portal::MutterRemoteDesktop> mutterKeyboard;
  QtClipboard pasteClipboard;
  std::unique_ptr<KeyboardPaste> keyboardPaste;
  std::unique_ptr<X11Windows> xwaylandWindows;  // where no keyboard reaches native windows
  ClipboardHandover handover;
  // KDE's clipboard for native windows is its data-control one (XWayland's selection does not reach it).
  std::unique_ptr<platform::desktop::wayland::WaylandConnection> clipboardConnection;
  std::unique_ptr<platform::desktop::wayland::DataControlClipboard> dataControl;
  Scheduler::TaskId clipboardWatch = 0;
  if (!waylandPaste && backends.backend(desk::DesktopFunction::clipboard) == desk::Backend::dataControl) {
    std::string why;
    clipboardConnection = platform::desktop::wayland::WaylandConnection::open(desktopFound.waylandDisplay, why);
    if (clipboardConnection)
      dataControl = platform::desktop::wayland::DataControlClipboard::create(*clipboardConnection, why);
    if (dataControl) {
      Log::app(std::string("clipboard for Wayland windows: through ") + dataControl->interfaceName());
      clipboardWatch = scheduler.watchReadable(clipboardConnection->fd(), [&] {
        if (clipboardConnection->dispatch(std::chrono::milliseconds(0))) return;
        scheduler.cancel(clipboardWatch);
        Log::app("clipboard: the Wayland compositor closed the connection; native windows get no more texts");
      });
      ports.delivery.setPasteboard = [&services, &dataControl](const std::string& text) {
        if (services.clipboard) services.clipboard->setText(text);
        (void)dataControl->setText(text);
      };
      // A finished dictation is put on XWayland's clipboard, which native windows here never see: a text is
      // copied only once data control offers it too.
      ports.delivery.clipboardHolds = [x11Holds = std::move(ports.delivery.clipboardHolds),
                                       &dataControl](const std::string& text) {
        return (!x11Holds || x11Holds(text)) && dataControl->offers(text);
      };
    } else {
      Log::app("clipboard for Wayland windows unavailable: " + why);
    }
  }
  {
    const desk::Backend keyboard = backends.backend(desk::DesktopFunction::paste);
    const char* busVariable = env("DBUS_SESSION_BUS_ADDRESS");
    const std::string bus = busVariable != nullptr ? busVariable : "";
    std::string why;
    KeyboardPaste::TypeChord type;
    if (keyboard == desk::Backend::uinput) {
      platform::desktop::uinput::UinputOptions options;
      options.modifiersHeld = [&desktopKeys] { return desktopKeys && desktopKeys->modifiersHeld(); };
      options.typingAllowed = sessionUnlocked;
      // The kernel's keyboard is read on the layout the user switched to last (GNOME's input sources).
      std::shared_ptr<const platform::desktop::uinput::InputSources> sources =
          platform::desktop::uinput::InputSources::open();
      if (sources) options.activeLayout = [sources] { return sources->active(); };
      uinputKeyboard = platform::desktop::uinput::UinputKeyboard::open(options, layout, why);
      if (uinputKeyboard) {
        type = [&uinputKeyboard](const auto& chord, std::string& w) { return uinputKeyboard->type(chord, w); };
      }
    } else if (keyboard == desk::Backend::remoteDesktopPortal) {
      remoteDesktop = platform::desktop::portal::RemoteDesktopPortal::open(bus, why);
      if (remoteDesktop) {
        // One dialog, then none: the desktop's token restores the permission at the next start.
        remoteDesktop->start(
            defaults.string("remoteDesktopRestoreToken").value_or(""),
            [&scheduler, &defaults, &controller](bool ok, std::string token, std::string failure) {
              scheduler.post([&defaults, &controller, ok, token = std::move(token), failure = std::move(failure)] {
                if (!ok) {
                  Log::app("paste into Wayland windows unavailable: " + failure + "; the text is still copied");
                  (void)defaults.remove("remoteDesktopRestoreToken");
                  if (controller != nullptr) controller->desktopRefused(AppDelegate::Refused::keyboard, failure);
                } else if (!token.empty()) {
                  (void)defaults.set("remoteDesktopRestoreToken", platform::json::Value(token));
                }
              });
            });
        type = [&remoteDesktop](const auto& chord, std::string& w) { return remoteDesktop->type(chord, w); };
      }
    } else if (keyboard == desk::Backend::mutterRemoteDesktop) {
      mutterKeyboard = platform::desktop::portal::MutterRemoteDesktop::open(bus, why);
      if (mutterKeyboard) {
        type = [&mutterKeyboard](const auto& chord, std::string& w) { return mutterKeyboard->type(chord, w); };
      }
    }
    if (!type && (keyboard == desk::Backend::uinput || keyboard == desk::Backend::remoteDesktopPortal ||
                  keyboard == desk::Backend::mutterRemoteDesktop)) {
      Log::app("paste into Wayland windows unavailable: " + why);
    }
    const bool noKeyboard = backends.wayland && !waylandPaste && !type;
    if (noKeyboard && places.display) {
      // Only XWayland's windows take the paste keys: a native window is not brought to the front and back
      // for a text that would only stay on the clipboard.
      xwaylandWindows = std::make_unique<X11Windows>(*places.display);
      ports.delivery.canPasteInto = [&xwaylandWindows](const DictationTarget& place) {
        return place.pid > 0 && xwaylandWindows->mainWindow(place.pid).has_value();
      };
    }
    if (noKeyboard) {
      // Keys sent to XWayland reach no native window: there the text stays on the clipboard, and says so.
      type = [](const auto&, std::string& w) {
        w = "no keyboard reaches native windows here (the notice says what to enable)";
        return false;
      };
    }
    if (type) {
      keyboardPaste = std::make_unique<KeyboardPaste>(KeyboardPaste::Ports{
          .keyboard = noKeyboard ? std::string("none") : std::string(desk::backendName(keyboard)),
          .type = std::move(type),
          .putAndReadBack =
              [&pasteClipboard, &dataControl, &handover](const std::string& text) {
                if (dataControl) {
                  return pasteClipboard.putAndReadBack(text) && dataControl->setText(text) &&
                         dataControl->text(platform::desktop::wayland::Selection::clipboard, std::chrono::seconds(1)) ==
                             text;
                }
                // The text put as the dictation ended, still this process's on both selections, is not put
                // again: GNOME would start taking it up afresh, and the keys would wait for that.
                if (!pasteClipboard.offers(text)) {
                  handover.expect();
                  if (!pasteClipboard.putAndReadBack(text)) return false;
                }
                // GNOME hands the X11 clipboard on to native windows some milliseconds after it changed hands
                // (it reads the text as it takes it up); keys that overtook it would paste what the window was
                // offered before.
                if (!handover.takenWith(text) && !handover.waitTaken(std::chrono::seconds(1))) {
                  Log::app("paste: no other client read the clipboard within 1 s; the paste keys go anyway");
                }
                return true;
              },
          .x11 = paste.get(),
          // The Shell extension, the KWin script or the accessibility bus name the native window in front.
          .nativeFront = [&places]() -> std::optional<FrontApp> {
            return places.windows ? places.windows->frontmost() : std::nullopt;
          },
          .typingAllowed = sessionUnlocked,
          .log = [](std::string_view line) { Log::app(line); },
      });
      keyboardPaste->fill(ports.delivery);
      if (!dataControl) {
        ports.delivery.whenClipboardTaken = [&handover](std::function<void()> then) {
          handover.whenTaken(std::chrono::seconds(1), std::move(then));
        };
      }
      if (!noKeyboard) Log::app(std::string("paste into Wayland windows through ") + desk::backendName(keyboard));
    }
  }
  AppDelegate delegate(std::move(ports));
  controller = &delegate;

  InstanceChannel channel(InstanceChannel::defaultName(),
                          [&delegate] { (void)delegate.applicationShouldHandleReopen("second start"); });
  channel.onKey = [&compositorKeys](const std::string& action) {
    if (compositorKeys) compositorKeys->take(action);
  };

  Scheduler::TaskId signalWatch = 0;
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, gSignalPipe) == 0) {
    signalWatch = scheduler.watchReadable(gSignalPipe[0], [] {
      char byte = 0;
      (void)!::read(gSignalPipe[0], &byte, 1);
      QApplication::quit();
    });
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);
  }

  delegate.applicationDidFinishLaunching();
  const int status = QApplication::exec();
  History::shared().saveBeforeQuit();
  delegate.applicationWillTerminate();
  scheduler.cancel(signalWatch);
  scheduler.cancel(clipboardWatch);
  Log::flush();
  return status;
}

}  // namespace quindle::app
