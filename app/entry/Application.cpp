/*
 * Starts the application, runs its event loop and winds it down. A start first settles whether it
 * only passes a key on, has no usable display or finds another instance running, and ends early in
 * those cases. Otherwise the services, windows and backends are built as locals of one function
 * and tied together through a table of ports, which the desktop's places and the target list add
 * to before the controller takes it over. The order of declarations matters: locals are destroyed
 * in reverse, and later ones hold references to earlier ones.
 */
#include "app/entry/Application.h"

#include <QApplication>
#include <QCoreApplication>
#include <QIcon>
#include <chrono>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/audio/LastRecording.h"
#include "app/base/Log.h"
#include "app/base/MissingFunctions.h"
#include "app/base/NotificationBus.h"
#include "app/base/QtScheduler.h"
#include "app/controller/DictationController.h"
#include "app/controller/QtOnboardingDialog.h"
#include "app/entry/DescriptorLimit.h"
#include "app/entry/InstanceChannel.h"
#include "app/entry/InstanceLock.h"
#include "app/entry/QtTranslations.h"
#include "app/entry/Snapshot.h"
#include "app/entry/launch/DesktopPlaces.h"
#include "app/entry/launch/DesktopProbe.h"
#include "app/entry/launch/DisplayChoice.h"
#include "app/entry/launch/KeyBackends.h"
#include "app/entry/launch/LaunchField.h"
#include "app/entry/launch/LaunchServices.h"
#include "app/entry/launch/LaunchWindows.h"
#include "app/entry/launch/PasteBackends.h"
#include "app/entry/launch/StartEnvironment.h"
#include "app/entry/quit/QuitSignals.h"
#include "app/entry/quit/QuitWithoutLoss.h"
#include "app/entry/quit/ResumedConversions.h"
#include "app/model/History.h"
#include "app/model/Settings.h"
#include "app/picker/DesktopTargetList.h"
#include "app/targets/claude/ClaudeSessions.h"
#include "app/tray/QtStatusItem.h"
#include "app/windows/common/Appearance.h"
#include "app/windows/common/KeyboardAccess.h"
#include "app/windows/common/WindowsAccessibility.h"
#include "core/L10n.h"
#include "platform/foundation/defaults/SettingsStore.h"

#ifndef QUINDLE_VERSION
#define QUINDLE_VERSION ""
#endif

namespace quindle::app {

namespace {

namespace desk = platform::desktop;

// "quindle --key ACTION": a compositor binding that can only run a command hands its key to the running
// instance, and this start ends at once.
int handKeyToInstance(int argc, char** argv) {
  // A core application opens no display connection, and sendKey waits on its socket with its own
  // timeouts, so no event loop has to run here.
  QCoreApplication keyOnly(argc, argv);
  // Status 0 means the line was written to the socket, not that the key did anything: the receiver
  // drops an action with other characters than lower-case letters, digits and dashes, so "Hot-Key"
  // ends with 0 too. The caller has checked that argv[2] exists.
  if (InstanceChannel::sendKey(InstanceChannel::defaultName(), argv[2])) return 0;
  std::cerr << "quindle: no running instance took the key " << argv[2] << "\n";
  return 1;
}

void setUpQt(QApplication& application) {
  QApplication::setApplicationName("Quindle");
  // controllerPorts reads the version back from QApplication, so this has to run before the ports
  // are built.
  QApplication::setApplicationVersion(QUINDLE_VERSION);
  // The window manager's frames and lists show the icon the desktop entry installs.
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/quindle/com.tarnwick.dictation.svg")));
  // Asked of the class, as no controller exists yet.
  QApplication::setQuitOnLastWindowClosed(DictationController::applicationShouldTerminateAfterLastWindowClosed());
  installQtTranslations(core::L10n::current());
  // Before the first window: an element is heard as its first look says, for as long as it lives.
  installWindowsAccessibility();
  installKeyboardAccess(application);
}

// A second start asks the first to show itself and ends: true when this one is the second.
bool handedToRunningInstance(const InstanceLock::Attempt& instance) {
  // An attempt has three outcomes: a lock, an error, or neither. Only the last means that another
  // instance holds the lock; after an error this start goes on without the guard. A second start
  // ends whether or not its activation got through.
  if (instance.lock || !instance.error.empty()) return false;
  const std::string pid = instance.runningPid ? std::to_string(*instance.runningPid) : "?";
  Log::app("second instance blocked → activating existing PID " + pid + ", exiting");
  (void)InstanceChannel::activate(InstanceChannel::defaultName());
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // This path leaves runApplication without reaching the flush at its end.
  Log::flush();
  return true;
}

// A failure is only logged and the start goes on with the old limit. A soft limit of 1024 under a
// hard one of 4096 logs a raise from 1024 to 4096; where the two were equal already, nothing is
// logged.
void raiseDescriptorLimit() {
  const DescriptorLimit descriptors = DescriptorLimit::raise();
  if (!descriptors.error.empty()) {
    Log::app("open files: the limit stays at " + std::to_string(descriptors.before) + " (" + descriptors.error + ")");
  } else if (descriptors.now != descriptors.before) {
    Log::app("open files: limit raised from " + std::to_string(descriptors.before) + " to " +
             std::to_string(descriptors.now));
  }
}

// A history that could not be written is tried again while the loop runs, not only at the next change.
struct HistoryRetries {
  // The shared history outlives the scheduler, so its pointer must be cleared before the scheduler
  // goes. Declaring this object after the scheduler ensures that; a copy would clear the pointer
  // too early, hence no copying.
  explicit HistoryRetries(Scheduler& loop) { History::shared().retryOn(&loop); }
  ~HistoryRetries() { History::shared().retryOn(nullptr); }
  HistoryRetries(const HistoryRetries&) = delete;
  HistoryRetries& operator=(const HistoryRetries&) = delete;
};

// The controller's ports before the desktop's places and paste fill their part.
DictationControllerPorts controllerPorts(QtScheduler& scheduler, Settings& settings,
                                         platform::defaults::SettingsStore& defaults, LaunchField& field,
                                         LaunchServices& services, LaunchWindows& windows, KeyBackends& keys,
                                         const DisplayChoice& display, const DesktopProbe& probe) {
  // Many of these lambdas capture services, windows, keys or the scheduler by reference and run
  // long after this function returns, so those objects must outlive the controller that receives
  // the ports.
  DictationControllerPorts ports{
      .scheduler = scheduler,
      .settings = settings,
      .defaults = defaults,
      .notifications = NotificationBus::standard(),
      .field = field.field(),
      .log = [](std::string_view line) { Log::app(line); },
      .accessibilityTrusted = [x11 = display.x11] { return x11; },
      .waitRate = [&services] { return services.waitRate(); },
      .version = QApplication::applicationVersion().toStdString(),
      .build = std::string(QUINDLE_BUILD),
      .askOnboarding = askOnboardingWithQt,
      .setLightAppearance = {},
      .makeModel = [&services, &scheduler] { return services.makeModel(scheduler); },
      .makeFileJob = [&services, &scheduler] { return services.makeFileJob(scheduler); },
      .makeMainWindow = [&windows] { return windows.makeMainWindow(); },
      .showPasteSetup = [&windows] { windows.showPasteSetup(); },
      .makeStatusItem = []() -> std::unique_ptr<StatusItem> {
        return QtStatusItem::make([](QWidget& menu) { applyAppearance(menu); });
      },
      .makeHotKey = [&keys](std::function<void()> action) { return keys.makeHotKey(std::move(action)); },
      .makePushToTalk = [&keys] { return keys.makePushToTalk(); },
      .x11Missing = !display.x11 && !probe.backends.wayland,
      .x11Display = display.x11,
      .desktopProbe = desk::probeTable(probe.found, probe.backends),
      .desktopMissing = probe.missingFunctions(),
      .desktopMissingShown = MissingFunctions::lines(probe.backends),
      .readClaudeSessions = [] { (void)ClaudeSessions::shared().all(); },
      .delivery = {},
  };
  // The clipboard is looked up at each call, so one that appears after the ports were built is
  // used; while there is none, the call does nothing.
  ports.delivery.setPasteboard = [&services](const std::string& text) {
    if (services.clipboard) services.clipboard->setText(text);
  };
  // Left unset where the clipboard cannot be confirmed, which keeps "no way to check" apart from
  // the false given when the text is not there.
  if (QtClipboard::canConfirm()) {
    ports.delivery.clipboardHolds = [&services](const std::string& text) {
      return services.clipboard && services.clipboard->holds(text);
    };
  }
  return ports;
}

// The places in front: the windows' source, and what is missing when it does not answer.
DesktopPlaces openPlaces(Scheduler& scheduler, const DisplayChoice& display, const DesktopProbe& probe,
                         DictationControllerPorts& ports) {
  const auto frontWindow = probe.backend(desk::DesktopFunction::frontWindow);
  std::string windowsProblem;
  // With neither X11 nor a Wayland backend the places stay empty and no problem is added here;
  // x11Missing already says so. On Wayland alone the display name passed is empty.
  DesktopPlaces places = display.x11 || probe.backends.wayland
                             ? DesktopPlaces::open(scheduler, display.x11 ? display.display : std::string(),
                                                   probe.found, frontWindow, windowsProblem)
                             : DesktopPlaces{};
  // The ports' lists were made from the probe alone, before anything was opened, so a source that
  // was found but failed to open is added now.
  if (!windowsProblem.empty()) {
    ports.desktopMissing.push_back(std::string(desk::functionName(desk::DesktopFunction::frontWindow)) +
                                   (places.display ? " (X11 windows only): " : ": ") + windowsProblem);
    ports.desktopMissingShown = MissingFunctions::lines(
        probe.backends, MissingFunctions::FrontWindowTrouble{frontWindow, places.display != nullptr});
  }
  return places;
}

void sayQtPlatform(const DisplayChoice& display) {
  if (display.overridden.empty()) return;
  Log::app("Qt platform: X11 on XWayland; the session's QT_QPA_PLATFORM=" + display.overridden +
           " is not followed, so that the field never takes the focus");
}

}  // namespace

int runApplication(int argc, char** argv) {
  // Checked before the display is chosen, so a key can be handed over without one. Only exactly
  // one action counts: "quindle --key" alone goes on as an ordinary start.
  if (argc == 3 && std::string_view(argv[1]) == "--key") return handKeyToInstance(argc, argv);
  // Qt picks its platform when QApplication is constructed, so the choice has to be made before
  // that.
  const DisplayChoice display = DisplayChoice::choose();
  if (!display.error.empty()) {
    std::cerr << "quindle: " << display.error << "\n";
    return 1;
  }

  QApplication application(argc, argv);
  setUpQt(application);
  QtScheduler scheduler;
  platform::defaults::SettingsStore& defaults = platform::defaults::SettingsStore::standard();
  Settings& settings = Settings::shared();

  // Ahead of the instance lock, so that a running instance does not turn a requested snapshot
  // away.
  Snapshot::runIfRequested(settings, defaults, scheduler);

  const InstanceLock::Attempt instance = InstanceLock::acquire(InstanceLock::defaultFile());
  if (handedToRunningInstance(instance)) return 0;
  if (!instance.error.empty()) Log::app("single instance: " + instance.error + "; running without the guard");
  raiseDescriptorLimit();
  const HistoryRetries historyRetries(scheduler);
  // Only the instance holding the lock may take the recordings of a run that ended before their text.
  if (instance.lock) (void)History::shared().recoverRecordings();

  // Which backend serves each desktop function here: found once, its table logged after the launch line.
  const DesktopProbe probe = DesktopProbe::run(defaults);
  const auto layout = userLayout();
  // Null until the controller is built below. The keys, windows and paste backends are set up with
  // it before then, so they must not use it while they are being constructed.
  DictationController* controller = nullptr;
  KeyBackends keys({scheduler, settings, probe, layout, display.display, display.x11, controller});
  LaunchField field(scheduler, settings, defaults);
  LaunchServices services;
  // What the notice counts, listed whole in the main window's dictation area.
  std::vector<std::string> desktopMissingShown;
  LaunchWindows windows({application, settings, defaults, display, probe, services, controller, desktopMissingShown});
  std::unique_ptr<DesktopTargetList> targetList;

  DictationControllerPorts ports =
      controllerPorts(scheduler, settings, defaults, field, services, windows, keys, display, probe);
  DesktopPlaces places = openPlaces(scheduler, display, probe, ports);
  sayQtPlatform(display);
  LaunchField::sayWaylandSurface(ports.desktopMissing, ports.desktopMissingShown);
  // Taken once openPlaces and the Wayland check have had their say, and before the ports are moved
  // away.
  desktopMissingShown = ports.desktopMissingShown;
  places.fill(ports.delivery);
  // The target list, in a place of its own beside the places' other operations.
  if (places.windows) {
    targetList = std::make_unique<DesktopTargetList>(scheduler, display.display, *places.windows, *places.terminals,
                                                     *places.claude);
    targetList->fill(ports.delivery);
    // The key backends were built before the list, so they get it afterwards; without a source of
    // windows they get none.
    keys.targetList = targetList.get();
  }
  // Has to come before the move below, after which changes to these ports no longer reach the
  // controller.
  PasteBackends paste({scheduler, defaults, probe, display, layout, places, keys, services, controller}, ports);
  DictationController delegate(std::move(ports));
  controller = &delegate;

  // Declared after the delegate, so the channel is gone before the object its callback refers to.
  InstanceChannel channel(InstanceChannel::defaultName(),
                          [&delegate] { (void)delegate.applicationShouldHandleReopen("second start"); });
  channel.onKey = [&keys](const std::string& action) { keys.take(action); };
  // A signal ends the event loop instead of the process, so the steps after exec still run.
  const QuitSignals quitSignals(scheduler, [] { QApplication::quit(); });

  delegate.applicationDidFinishLaunching();
  // The recordings taken above whose conversion the last run cut.
  std::optional<ResumedConversions> resumed;
  // Needs the lock because the recordings were only recovered under it. Being a local outside the
  // condition, it lives through the whole event loop.
  if (instance.lock && services.state) resumed.emplace(*services.state, History::shared(), LastRecording::folder());
  const int status = QApplication::exec();
  // The conversion step comes before the save, so that whatever it puts into the history is
  // written as well. The log is flushed last to include lines from all these steps.
  stopDownloadAtQuit(services);
  finishConversionBeforeQuit(services);
  History::shared().saveBeforeQuit();
  delegate.applicationWillTerminate();
  Log::flush();
  return status;
}

}  // namespace quindle::app
