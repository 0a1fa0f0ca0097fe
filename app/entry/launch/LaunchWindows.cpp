/*
 * Connects the settings window and the main window to the launch's services through callbacks, and
 * repaints open windows when the colour theme or the desktop's scheme changes. The settings
 * services are built once in the constructor and used by both windows. Callbacks that need the
 * controller hold a reference to the launch's pointer and read it when they run, so the windows
 * can be wired before the controller exists.
 */
#include "app/entry/launch/LaunchWindows.h"

#include <QApplication>
#include <QDesktopServices>
#include <QProcess>
#include <QStringList>
#include <QUrl>
#include <filesystem>

#include "app/base/Log.h"
#include "app/base/NotificationBus.h"
#include "app/controller/DictationController.h"
#include "app/entry/launch/DesktopProbe.h"
#include "app/entry/launch/DisplayChoice.h"
#include "app/entry/launch/LaunchServices.h"
#include "app/keys/PushToTalk.h"
#include "app/targets/claude/ClaudeDesktop.h"
#include "app/targets/claude/ClaudeSessions.h"
#include "app/theme/DesktopScheme.h"
#include "app/windows/common/Appearance.h"
#include "app/windows/main/MainWindow.h"
#include "app/windows/tour/Tour.h"
#include "core/Constants.h"
#include "core/L10n.h"

namespace quindle::app {

namespace desk = platform::desktop;

// The initialisers follow the declaration order of the members: settingsServices() reads context_
// and pasteAccess_, and the settings window takes its result. They use context_, not the
// parameter, which has been moved from. Without X11 the paste access gets an empty display name.
LaunchWindows::LaunchWindows(Context context)
    : context_(std::move(context)),
      pasteAccess_(context_.display.x11 ? context_.display.display : std::string()),
      settingsServices_(settingsServices()),
      settingsWindow_(settingsServices_) {
  // The desktop's light or dark scheme and the colour theme show at once in every open window, the field
  // and the target list, as they change.
  themeWatch_ = context_.settings.colorTheme.observe([](const std::string&) { reapplyAppearanceEverywhere(); });
  std::string schemeWhy;
  schemeWatch_ = desk::portal::ColorSchemeWatch::open(
      {},
      [&application = context_.application](desk::ColorScheme scheme) {
        // Runs the change on the application's thread: at once if the watch already calls there,
        // otherwise queued. The scheme is captured by value, since a queued call outlives this
        // callback. It is set before the windows are reapplied, so that they pick up the new one.
        QMetaObject::invokeMethod(&application, [scheme] {
          setDesktopColorScheme(scheme);
          Log::app("desktop colour scheme changed");
          reapplyAppearanceEverywhere();
        });
      },
      schemeWhy);
}

// The languages reach the transcriber through the controller's callback; the hold key is read at every key
// event.
SettingsServices LaunchWindows::settingsServices() {
  std::error_code selfError;
  const std::filesystem::path selfExecutable = std::filesystem::read_symlink("/proc/self/exe", selfError);
  // The version, the executable path and the Shell extension flag are worked out once, here; the
  // languages and the fn key's system action are asked for at each call. If the link could not be
  // read, the executable is an empty string.
  return SettingsServices{
      .settings = context_.settings,
      .notifications = NotificationBus::standard(),
      .pasteAccess = pasteAccess_,
      .log = [](std::string_view line) { Log::app(line); },
      .version = QApplication::applicationVersion().toStdString(),
      .openHistory =
          [&controller = context_.controller] {
            if (controller != nullptr) controller->openHistory();
          },
      .appLanguage = [] { return core::L10n::appLanguage(); },
      .setAppLanguage = [](const std::optional<std::string>& code) { (void)core::L10n::setAppLanguage(code); },
      .launch =
          [](const std::string& program, const std::vector<std::string>& arguments) {
            // Arguments go over as a list without a shell, so "a b" stays one argument. The result
            // tells whether the program started, not how it ended.
            QStringList list;
            for (const std::string& a : arguments) list << QString::fromStdString(a);
            return QProcess::startDetached(QString::fromStdString(program), list);
          },
      .executable = selfError ? std::string() : selfExecutable.string(),
      .quit = [] { QApplication::quit(); },
      .fnHasSystemAction = [] { return PushToTalk::fnHasSystemAction(); },
      .modelLanguages = [] { return core::Constants::whisperLanguages(); },
      .gnomeShellWindows = context_.probe.backend(desk::DesktopFunction::frontWindow) == desk::Backend::shellExtension,
  };
}

// Dereferences services.state, so makeModel must have run. The job pointer is copied as it stands:
// before makeFileJob it would be null and stay so in this window. The settings services and the
// list of missing functions go in by address and must outlive the window.
std::unique_ptr<MainWindowPort> LaunchWindows::makeMainWindow() {
  return std::make_unique<MainWindow>(
      MainModels{
          .state = *context_.services.state,
          .job = context_.services.fileJob,
          .settings = context_.settings,
          .defaults = context_.defaults,
          .notifications = NotificationBus::standard(),
          .log = [](std::string_view line) { Log::app(line); },
          .openFile =
              [](const std::filesystem::path& file) {
                if (!QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(file.string()))))
                  Log::app("open " + file.string() + ": no application answered");
              },
          .claudeInstalled = [] { return ClaudeDesktop::isInstalled(); },
          .claudeSessions = [] { return ClaudeSessions::shared().byRecency(); },
          .settingsServices = &settingsServices_,
          .tour = &Tour::shared(),
          .desktopMissing = &context_.desktopMissingShown,
      },
      [&controller = context_.controller](MainMenuItem::Action action) {
        // A menu choice made before the controller exists is dropped; actions other than the two
        // below do nothing here.
        if (controller == nullptr) return;
        if (action == MainMenuItem::Action::openSettings) controller->openSettings();
        if (action == MainMenuItem::Action::openHistory) controller->openHistory();
      });
}

void LaunchWindows::showPasteSetup() { settingsWindow_.show(SettingsWindow::Tab::general); }

}  // namespace quindle::app
