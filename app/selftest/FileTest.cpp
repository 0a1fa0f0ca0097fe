/*
 * Takes a real audio file through the whole file job and prints the state after each step. The job
 * converts the file, separates the speakers again for three people, renames one and saves the page
 * with names. Each step needs the result of the one before, hence the waits. It reports without
 * judging: the return value is always 0.
 */
#include <chrono>
#include <string>

#include "app/files/FileJobModel.h"
#include "app/selftest/SelfTestObjects.h"
#include "app/selftest/SelfTests.h"

namespace quindle::app::SelfTests {

namespace {

// The longest wait for one step of the job: an hour of audio on a slow machine.
constexpr double kWaitLimitSeconds = 3600;
constexpr double kPollSeconds = 0.5;

std::string stageText(const FileJobModel::Stage& stage) {
  using Kind = FileJobModel::Stage::Kind;
  switch (stage.kind) {
    case Kind::idle:
      return "idle";
    case Kind::working:
      return "working";
    case Kind::naming:
      return "naming";
    case Kind::saved:
      return "saved";
    case Kind::failed:
      return "failed(\"" + stage.text + "\")";
  }
  return "?";
}

std::string pathOrNo(const std::optional<std::filesystem::path>& path) { return path ? path->string() : "NEIN"; }

// Runs the event loop between checks, since the job needs it to make progress. The state is
// printed after a timeout too, so the stage in the line shows whether the step ended.
void wait(const FileJobModel& job, const std::string& label, const std::function<bool()>& done, const Print& print) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(kWaitLimitSeconds);
  while (!done() && std::chrono::steady_clock::now() < until) runLoop(kPollSeconds);
  std::string names;
  for (const std::string& name : job.names.get()) names += (names.empty() ? "\"" : ", \"") + name + "\"";
  const auto& transcript = job.transcript.get();
  // A speaker count of -1 means there is no transcript.
  print("[filetest] " + label + ": stage=" + stageText(job.stage.get()) + " " + job.stepText.get() +
        " speakers=" + std::to_string(transcript ? transcript->speakerCount : -1) + " names=[" + names + "]");
}

}  // namespace

int fileTest(Scheduler& scheduler, const std::filesystem::path& file, const Print& print) {
  SelfTestObjects objects(scheduler);
  FileJobModel& job = objects.job();
  job.start(file);
  wait(
      job, "nach Umwandlung", [&job] { return job.stage.get().kind != FileJobModel::Stage::Kind::working; }, print);
  print("[filetest] ohne Namen gespeichert: " + pathOrNo(job.savedWithoutNames.get()));
  job.peopleCount.set(3);
  job.reseparate();
  wait(
      job, "nach Neu trennen (3 Personen)", [&job] { return !job.reseparating.get(); }, print);
  // Index 1 exists only with two or more names; with fewer, the names are saved unchanged.
  if (job.names.get().size() >= 2) {
    std::vector<std::string> names = job.names.get();
    names[1] = "Testname";
    job.names.set(std::move(names));
  }
  job.saveWithNames();
  print("[filetest] mit Namen gespeichert: " + pathOrNo(job.savedWithNames.get()) +
        " stage=" + stageText(job.stage.get()));
  return 0;
}

}  // namespace quindle::app::SelfTests
