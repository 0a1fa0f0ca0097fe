/*
 * Puts the real models into fixed, repeatable states by setting their values directly.
 * windowTestSteps returns closures for the caller to run in turn; they switch tabs, set the
 * dictation state or pass a StagedJob to stageJob. A step leaves alone whatever it does not set,
 * so what the window shows depends on the steps before it. Transcripts, whether the built-in
 * sample or one from a file, go through one decoder that turns a decoding error into an empty
 * result.
 */
#include "app/selftest/StagedStates.h"

#include <fstream>
#include <sstream>

#include "app/base/NotificationBus.h"
#include "app/model/AppState.h"
#include "platform/foundation/json/Json.h"

namespace quindle::app {

namespace {

// speakerOfLine has one entry for each of the four lines: 0, 1, 2, 0 gives the first and the last
// line to the same speaker. names has one entry for each of the three speakers, so stageJob has
// nothing to fill up here.
constexpr std::string_view kSampleTranscript = R"({
  "sourceName": "test",
  "recordedAt": 0,
  "durationSeconds": 60,
  "speakerCount": 3,
  "names": ["Mira", "", ""],
  "speakerOfLine": [0, 1, 2, 0],
  "lines": [
    {"start": 0, "end": 5, "text": "Guten Tag, wir beginnen."},
    {"start": 5, "end": 12, "text": "Danke, ich habe zwei Fragen zum Lager."},
    {"start": 12, "end": 20, "text": "Und ich eine zum Versand nach Deutschland."},
    {"start": 20, "end": 30, "text": "Gut, dann der Reihe nach."}
  ]
})";

std::optional<core::Transcript> decodeTranscript(std::string_view json) {
  try {
    return platform::json::decode<core::Transcript>(json);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

void stageJob(FileJobModel& job, const StagedJob& state) {
  job.stage.set(state.stage);
  job.fileName.set(state.fileName);
  job.step.set(state.step);
  job.fraction.set(state.fraction);
  job.stepText.set(state.stepText);
  job.remainingText.set(state.remainingText);
  job.transcript.set(state.transcript);
  if (state.transcript) {
    // Works on a copy, so the transcript keeps its own list. One name and three speakers give
    // three entries, the last two empty; a list longer than the speaker count is not cut.
    std::vector<std::string> names = state.transcript->names;
    const auto count = static_cast<std::size_t>(state.transcript->speakers());
    if (names.size() < count) names.resize(count);
    job.names.set(std::move(names));
  }
  // Unlike the fields set unconditionally above, an absent page leaves the earlier value in place,
  // so staging another state afterwards does not clear it.
  if (state.savedWithNames) job.savedWithNames.set(state.savedWithNames);
}

std::string_view sampleTranscriptJSON() { return kSampleTranscript; }

std::optional<core::Transcript> sampleTranscript() { return decodeTranscript(kSampleTranscript); }

std::optional<core::Transcript> readTranscript(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return decodeTranscript(text.str());
}

// The closures run after this function has returned. They refer to state, job and notifications
// without owning them, so all three must outlive the steps; showTab is copied into each closure
// that uses it.
std::vector<std::function<void()>> windowTestSteps(AppState& state, FileJobModel& job, NotificationBus& notifications,
                                                   std::function<void(int tab)> showTab) {
  using Phase = AppState::Phase;
  AppState* s = &state;
  FileJobModel* j = &job;
  return {
      [s, showTab] {
        showTab(0);
        s->snapshotSet(Phase::idle(), 0, 0, true);
      },
      [s] { s->snapshotSet(Phase::idle(), 0, 0, false); },
      [s] { s->snapshotSet(Phase::recording(), 5.0, 0.3f, true); },
      [s] { s->snapshotSet(Phase::transcribing(), 5.0, 0, true); },
      [s] { s->snapshotSet(Phase::result("Ein kurzer Test."), 0, 0, true); },
      [showTab] { showTab(1); },
      [j] {
        // The values agree with each other: 4 of 10 minutes is the fraction 0.4.
        stageJob(*j, {.stage = FileJobModel::Stage::working(),
                      .fileName = "test.m4a",
                      .step = 1,
                      .fraction = 0.4,
                      .stepText = "4 von 10 Minuten",
                      .remainingText = "noch 3 Minuten"});
      },
      [j] { stageJob(*j, {.stage = FileJobModel::Stage::failed("Test")}); },
      [j] {
        // The failed step before this one reset the file name, the progress and the texts to their
        // defaults, so the file name is given again.
        stageJob(*j,
                 {.stage = FileJobModel::Stage::naming(), .fileName = "test.m4a", .transcript = sampleTranscript()});
      },
      [j] {
        // The path is only a value for the model to show; no file is written here.
        stageJob(*j, {.stage = FileJobModel::Stage::saved(),
                      .fileName = "test.m4a",
                      .transcript = sampleTranscript(),
                      .savedWithNames = std::filesystem::path("/tmp/x.html")});
      },
      [showTab] { showTab(2); },
      [showTab] { showTab(3); },
      [&notifications] { notifications.post(tarnWickPageSaved); },
      [s, showTab] {
        // Repeats the first step, so the run ends on the tab and in the idle state it began with.
        // The file job still holds the saved stage from the tenth step.
        showTab(0);
        s->snapshotSet(Phase::idle(), 0, 0, true);
      },
  };
}

}  // namespace quindle::app
