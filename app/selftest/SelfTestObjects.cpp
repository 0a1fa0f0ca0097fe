/*
 * Builds one connected set of models, from the transcriber up to the two service tables that the
 * views read. The constructor does this in its initializer list, so the order of the members in
 * the class is the build order: later objects take references to earlier ones, and destruction
 * runs the other way round. In the tables, actions such as quitting, launching a program or
 * opening a file do nothing, while settings, defaults and notifications are the process-wide ones.
 */
#include "app/selftest/SelfTestObjects.h"

#include <QCoreApplication>

#include <cstdlib>

#include "app/audio/AudioRecorder.h"
#include "app/base/Log.h"
#include "app/base/NotificationBus.h"
#include "app/delivery/QtClipboard.h"
#include "app/files/FileJobModel.h"
#include "app/keys/PushToTalk.h"
#include "app/model/AppState.h"
#include "app/model/Settings.h"
#include "app/model/WaitEstimate.h"
#include "core/Constants.h"
#include "core/EngineHelper.h"
#include "core/FileTranscriber.h"
#include "core/L10n.h"
#include "core/SonarelTranscriber.h"
#include "platform/foundation/defaults/SettingsStore.h"

namespace quindle::app {

namespace {

void logLine(std::string_view line) { Log::app(line); }

// getenv gives null for an unset variable, and a std::string must not be built from null, so an
// unset display becomes an empty name.
std::string displayName() {
  const char* display = std::getenv("DISPLAY");
  return display != nullptr ? display : "";
}

// The engine runs in this process, so the tests' sampling seed is taken here as the helper takes it.
std::unique_ptr<core::SonarelTranscriber> makeTranscriber() {
  // The seed is set before the transcriber is constructed. The temporary string gives getenv a
  // null-terminated name and lives until the whole statement is done.
  core::EngineHelper::fixSamplingSeed(std::getenv(std::string(core::EngineHelper::kTestSeedVariable).c_str()));
  return std::make_unique<core::SonarelTranscriber>(std::string(core::Constants::modelName),
                                                    core::SonarelTranscriber::defaultCompute(), std::nullopt);
}

}  // namespace

// Members are initialised in the order the class declares them, whatever the order here. Moving
// state_ above wait_ in the class, for example, would dereference a pointer that is not set yet.
// mainModels_ keeps the address of settingsServices_, so the object has to stay where it was
// built; the deleted copy operations, which also rule out moves, ensure that.
SelfTestObjects::SelfTestObjects(Scheduler& scheduler)
    : transcriber_(makeTranscriber()),
      fileRunner_(std::make_unique<core::FileTranscriber>(*transcriber_)),
      recorder_(std::make_unique<AudioRecorder>(AudioRecorder::Input{})),
      clipboard_(std::make_unique<QtClipboard>()),
      rates_(std::make_unique<DefaultsWaitRateStore>()),
      wait_(std::make_unique<WaitEstimate>(*rates_)),
      state_(std::make_unique<AppState>(
          AppState::standardServices(scheduler, *transcriber_, *recorder_, *clipboard_, *wait_))),
      job_(std::make_unique<FileJobModel>(
          FileJobModel::standardServices(scheduler, FileJobModel::Runner::of(*fileRunner_)))),
      pasteAccess_(displayName()),
      settingsServices_{
          .settings = Settings::shared(),
          .notifications = NotificationBus::standard(),
          .pasteAccess = pasteAccess_,
          .log = logLine,
          // The build's own, as the application's About tab shows it (the pictures read "Version ?" without).
          .version = QCoreApplication::applicationVersion().isEmpty()
                         ? std::nullopt
                         : std::optional<std::string>(QCoreApplication::applicationVersion().toStdString()),
          .openHistory = {},
          .appLanguage = [] { return core::L10n::appLanguage(); },
          .setAppLanguage = [](const std::optional<std::string>&) {},
          .launch = [](const std::string&, const std::vector<std::string>&) { return false; },
          .executable = {},
          .quit = [] {},
          .fnHasSystemAction = [] { return PushToTalk::fnHasSystemAction(); },
          .modelLanguages = [] { return core::Constants::whisperLanguages(); },
      },
      mainModels_{
          .state = *state_,
          .job = job_.get(),
          .settings = Settings::shared(),
          .defaults = platform::defaults::SettingsStore::standard(),
          .notifications = NotificationBus::standard(),
          .log = logLine,
          .openFile = [](const std::filesystem::path&) {},
          .claudeInstalled = [] { return false; },
          .claudeSessions = [] { return std::vector<ClaudeSessions::Session>{}; },
          .settingsServices = &settingsServices_,
          .tour = nullptr,
      } {}

// Defined here and not in the header, because the header only forward-declares the types held by
// the unique_ptrs, and deleting them needs the complete types.
SelfTestObjects::~SelfTestObjects() = default;

}  // namespace quindle::app
