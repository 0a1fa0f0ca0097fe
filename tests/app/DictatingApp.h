// The real application set up to dictate on the test desktop: the trained test checkpoint imported as its
// model in a temporary home, the held-out recording with the most words, and a pipe source as the input it
// records from. start() launches it and waits until it can take a dictation, with the focus given back to
// the application the user writes in. Its engine helper samples with a fixed seed unless `seed` is emptied,
// so that transcribedInProcess() can say which text the dictation had to give.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/audio/LastRecording.h"
#include "app/audio/SilenceTrimmer.h"
#include "app/model/History.h"
#include "core/Constants.h"
#include "core/EngineHelper.h"
#include "core/ModelPaths.h"
#include "core/SonarelTranscriber.h"
#include "engine/Core/Text/SamplingSeed.h"
#include "platform/media/capture/SoundServer.h"
#include "tests/app/AppDesktop.h"
#include "tests/app/AppProcess.h"
#include "tests/app/PipeSource.h"
#include "tests/desktop/support/Effect.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TrainedModel.h"

namespace quindle::testsupport {

class DictatingApp {
 public:
  // Whether the trained checkpoint is imported as the application's model before it starts, or left for the
  // application to download.
  enum class Model { imported, absent };

  DictatingApp(const TestDesktop& desktop, const std::filesystem::path& folder, Model install = Model::imported)
      : home(folder), desktop_(desktop) {
    const auto model = TrainedModel::fromEnvironment(missing_);
    if (!model) return;
    try {
      (void)platform::media::SoundServer::connect();
    } catch (const std::exception& error) {
      missing_ = std::string("no sound server: ") + error.what();
      return;
    }
    if (install == Model::imported) {
      // Where the application looks for its model: its own data folder.
      testing::ScopedEnvironment data({{"XDG_DATA_HOME", (folder / "data").string()}});
      model->importInto(core::ModelPaths::modelFolder(std::string(core::Constants::modelName)));
    }
    auto longest = model->longestWithWords();
    if (!longest) {
      missing_ = "no held-out recording with a reference text";
      return;
    }
    heldOut = std::move(longest->first);
    recording = std::move(longest->second);
    source = std::make_unique<PipeSource>(folder);
    if (!source->loaded()) missing_ = "the sound server refused a pipe source";
  }

  // Empty when everything is there; else what is missing.
  [[nodiscard]] const std::string& missing() const { return missing_; }

  // Writes the settings file the application starts with (see AppHome::writeDefaults).
  void writeDefaults(const std::string& json) const { home.writeDefaults(json); }

  // Starts the application recording from the pipe source and waits until its main window, its hold key
  // and its model are ready; then `refocus` gives the focus back (the main window took it at launch).
  // Empty when all went so; else what did not happen, with the log's end.
  [[nodiscard]] std::string start(const std::function<bool()>& refocus) {
    launch();
    // The application starts its windows, keys and engine helper under the sanitizers: on two processors
    // beside the model tests, the main window came after more than a minute.
    if (!home.waitFor("main window shown", 1, kStartDeadline)) return "no main window\n" + home.tail();
    if (!home.waitFor("hold key + Esc listener ready (fn)", 1, kStartDeadline)) return "no hold key\n" + home.tail();
    const auto ready = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (home.countPrefix("model: ready after") == 0 && std::chrono::steady_clock::now() < ready) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (home.countPrefix("model: ready after") != 1) return "the model did not get ready\n" + home.tail();
    if (refocus && !refocus()) return "the focus did not go back\n" + home.tail();
    return {};
  }

  // Only starts the application as start() does, waiting for nothing.
  void launch() {
    auto extra = onDesktop(desktop_);
    extra["PULSE_SOURCE"] = source->name();
    if (seed) extra[std::string(core::EngineHelper::kTestSeedVariable)] = std::to_string(*seed);
    for (const auto& [name, value] : environment) extra[name] = value;
    if (!home.hasDefaults()) writeDefaults("{}");
    app.emplace(home.start({}, extra));
  }

  // Plays the recording into the input; returns after it has lasted as long as it would from a speaker.
  bool play() const { return source->play(recording); }

  [[nodiscard]] std::vector<app::History::Entry> history() const {
    std::ifstream in(home.folder() / "data" / "Tarnwick" / "history.json");
    std::stringstream text;
    text << in.rdbuf();
    return text.str().empty() ? std::vector<app::History::Entry>{} : app::decodeHistory(text.str());
  }

  // The history once its newest entry's delivery is written: a text waits as "kopiert, nicht eingefügt" until
  // its delivery has happened, and the application writes what happened right after its log line, so a read
  // taken as soon as the line appears may still find the waiting status. Given the status the caller expects,
  // also waits past any status before it (a paste is "eingefügt" until the clipboard is found taken after it).
  // Gives up after ten seconds and returns what is there, for the caller's check to show.
  [[nodiscard]] std::vector<app::History::Entry> settledHistory(
      const std::optional<std::string>& expected = std::nullopt) const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      auto entries = history();
      const std::optional<std::string> status = entries.empty() ? std::nullopt : entries.front().status;
      const bool waiting =
          !entries.empty() &&
          (expected ? status != expected : status == std::optional<std::string>("kopiert, nicht eingefügt"));
      if (!waiting || std::chrono::steady_clock::now() >= until) return entries;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  // What the transcriber gives in this process for the entry's kept recording, trimmed as a dictation is,
  // with the languages the application logged and the helper's seed: the dictation's text, when the road
  // changed nothing. Empty with a note in `why` when the recording or the languages cannot be found.
  [[nodiscard]] std::string transcribedInProcess(const app::History::Entry& entry, std::string& why) const {
    if (!entry.audio) {
      why = "the entry has no recording";
      return {};
    }
    const auto kept = app::LastRecording::load(home.folder() / "data" / "Tarnwick" / "Aufnahmen" / *entry.audio);
    if (!kept) {
      why = "the recording " + *entry.audio + " cannot be read";
      return {};
    }
    std::string languages;
    for (const std::string& line : home.log()) {
      if (line.starts_with("engine: languages ")) languages = line;
    }
    const std::size_t mainAt = languages.find(", main ");
    if (mainAt == std::string::npos) {
      why = "no languages line in the log";
      return {};
    }
    std::vector<std::string> spoken;
    std::stringstream list(languages.substr(std::string_view("engine: languages ").size(),
                                            mainAt - std::string_view("engine: languages ").size()));
    for (std::string code; std::getline(list, code, ',');) spoken.push_back(code);
    const std::string main = languages.substr(mainAt + std::string_view(", main ").size());

    testing::ScopedEnvironment data({{"XDG_DATA_HOME", (home.folder() / "data").string()}});
    core::SonarelTranscriber local(std::string(core::Constants::modelName), core::SonarelTranscriber::defaultCompute(),
                                   std::nullopt);
    local.setLanguages(spoken, main);
    engine::setSamplingSeed(seed);
    std::string text;
    try {
      text = local.transcribe(app::SilenceTrimmer::trim(*kept, app::LastRecording::kSampleRate, 0.5).samples,
                              std::nullopt);
    } catch (const std::exception& error) {
      why = std::string("the transcriber failed: ") + error.what();
    }
    engine::setSamplingSeed(std::nullopt);
    return text;
  }

  // What CLIPBOARD holds, as another client reads it. A read that failed (its owner was between two sets, or
  // slow to answer on a busy machine) is not taken for an empty clipboard: it is read again, for a while.
  [[nodiscard]] std::string clipboard() const {
    std::string text;
    (void)waitForEffect("a read of CLIPBOARD", [&] {
      const ToolResult read = runOn(desktop_, {"xclip", "-o", "-selection", "clipboard"});
      text = read.out;
      return Look{read.status == 0, "xclip ended with status " + std::to_string(read.status)};
    });
    return text;
  }

  // Waits until CLIPBOARD holds `want`: a program that takes it back does so when it gets to it.
  [[nodiscard]] Awaited clipboardHolds(const std::string& want) const {
    return waitForEffect("CLIPBOARD to hold \"" + want + "\"", [&] {
      const ToolResult read = runOn(desktop_, {"xclip", "-o", "-selection", "clipboard"});
      if (read.status != 0) return Look{false, "no read (xclip ended with status " + std::to_string(read.status) + ")"};
      return Look{read.out == want, "\"" + read.out + "\""};
    });
  }

  AppHome home;
  HeldOut heldOut;  // the recording's texts
  std::vector<float> recording;
  std::unique_ptr<PipeSource> source;
  std::optional<platform::process::ChildProcess> app;  // once started
  // The engine helper's sampling seed; empty: the fallback draws as in a user's application.
  std::optional<std::uint64_t> seed = 57;
  // More variables for the application's start.
  std::map<std::string, std::string> environment;

 private:
  TestDesktop desktop_;
  std::string missing_;
};

}  // namespace quindle::testsupport
