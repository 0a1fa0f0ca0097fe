// The file tab's road end to end: the file job model on the real file runner and speaker separation, with
// the tone diarizer set (which tells a low and a high tone apart like two voices) and a transcriber that
// answers a line every two seconds. First a generated recording of alternating tones, then a meeting of a
// few seconds recorded from the sound server scripts/test starts (its sine source as the microphone, the
// monitor of its null sink, where a tone plays, as the system sound).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/audio/MeetingRecorder.h"
#include "app/base/NotificationBus.h"
#include "app/base/VirtualScheduler.h"
#include "app/files/FileJobModel.h"
#include "app/model/History.h"
#include "core/BlockTranscriber.h"
#include "core/FileTranscriber.h"
#include "platform/media/capture/SoundServer.h"
#include "platform/media/read/SoundFileReader.h"
#include "tests/app/DictationFakes.h"
#include "tests/platform/media/MediaFixtures.h"
#include "tests/support/Fixtures.h"
#include "tests/support/TempFolder.h"
#include "tests/support/ToneDiarizerModels.h"
#include "tests/support/hub/ScopedEnv.h"

namespace quindle::app {
namespace {

namespace fs = std::filesystem;
using core::Transcript;
using Stage = FileJobModel::Stage;

// "Satz <n>" from 0.5 s to 1.5 s of every two seconds of a block, numbered across the blocks it is given.
class LineEveryTwoSeconds final : public core::BlockTranscriber {
 public:
  std::vector<core::TimedText> transcribeTimed(std::span<const float> samples, const std::optional<std::string>&, bool,
                                               const Progress& progress, std::stop_token stop) override {
    if (stop.stop_requested()) throw core::TranscriptionCancelled();
    std::vector<core::TimedText> lines;
    const double seconds = static_cast<double>(samples.size()) / 16000;
    for (double at = 0; at + 1.5 <= seconds; at += 2) {
      lines.push_back({at + 0.5, at + 1.5, "Satz " + std::to_string(++said_), std::nullopt});
    }
    if (progress) progress(1, 1);
    return lines;
  }

 private:
  std::atomic<int> said_ = 0;
};

// The meeting as the application records it, from sources named here rather than the server's defaults.
class NamedSourcesMeeting final : public FileJobModel::Meeting {
 public:
  NamedSourcesMeeting(const fs::path& folder, MeetingRecorder::Sources sources)
      : folder_(folder), recorder_(folder, std::move(sources)) {}
  void start() override { recorder_.start(); }
  [[nodiscard]] std::optional<std::string> systemAudioError() const override { return recorder_.systemAudioError(); }
  fs::path stop() override { return recorder_.stop(); }

 private:
  fs::path folder_;
  MeetingRecorder recorder_;
};

const std::string kSine = "quindle_sine";
const std::string kMonitor = "quindle_null.monitor";

bool sharedServerHas(const std::vector<std::string>& sources) {
  try {
    const auto devices = platform::media::SoundServer::connect()->captureDevices();
    for (const auto& name : sources) {
      if (std::none_of(devices.begin(), devices.end(), [&](const auto& d) { return d.name == name; })) return false;
    }
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

std::string contents(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

class FileJobEndToEnd : public ::testing::Test {
 protected:
  FileJobEndToEnd() {
    env.set("XDG_DATA_HOME", (folder / "data").string())
        .set("TARNWICK_HISTORY_ROOT", (folder / "history").string())
        .set("HOME", (folder / "home").string())
        .set("XDG_CONFIG_HOME", (folder / "config").string())
        .set("LANGUAGE", "de")
        .set("TZ", "UTC")
        // The models are in place: nothing may be fetched.
        .set("REGISTRY_URL", "http://127.0.0.1:9")
        .unset("MODEL_REGISTRY_URL");
    testsupport::writeToneDiarizerSet(folder / "data" / "Kelvarra" / "Models");
    fs::create_directories(pages);
    model = std::make_unique<FileJobModel>(FileJobModel::Services{
        .scheduler = scheduler,
        .runner = FileJobModel::Runner::of(runner),
        .history = history,
        .notifications = bus,
        .log = [this](std::string_view line) { logs.add(line); },
        .exportMarkdown = [] { return true; },
        .exportPDF = [] { return false; },
        .savePDF = [](std::string, fs::path) {},
        .pageFolder = [this] { return pages; },
        .newMeeting = [](const fs::path& meeting) -> std::unique_ptr<FileJobModel::Meeting> {
          return std::make_unique<NamedSourcesMeeting>(
              meeting, MeetingRecorder::Sources{.server = {}, .microphone = kSine, .systemSound = kMonitor});
        },
        .meetingsFolder = [this] { return folder / "Meetings"; },
        .now = [] { return std::chrono::sys_days{std::chrono::December / 13 / 2026} + std::chrono::hours(14); },
    });
    saved = bus.observe(tarnWickPageSaved, [this](const Notification& n) { notified.push_back(n.object); });
  }
  ~FileJobEndToEnd() override { model.reset(); }

  // Runs what the model's threads post until `done` holds.
  bool settle(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(120)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      scheduler.runPending();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  bool finished() const {
    const Stage::Kind kind = model->stage.get().kind;
    return kind != Stage::Kind::working && kind != Stage::Kind::idle;
  }

  testing::TempFolder folder{"file_job_end_to_end"};
  quindle::testing::ScopedEnv env;
  fs::path pages = folder / "pages";
  VirtualScheduler scheduler;
  LineEveryTwoSeconds transcriber;
  core::FileTranscriber runner{transcriber};
  History history{[](std::string_view) {}};
  NotificationBus bus;
  fakes::LogLines logs;
  std::vector<std::optional<fs::path>> notified;
  Subscription saved;
  std::unique_ptr<FileJobModel> model;
};

TEST_F(FileJobEndToEnd, ARecordingOfTwoVoicesIsTranscribedSeparatedNamedAndSaved) {
  using testsupport::kHighToneHz;
  using testsupport::kLowToneHz;
  // A minute of turns: low from 0 to 9.5 s, high from 10 to 19.5 s, and so on; a shorter recording holds
  // too few views of each voice to tell them apart.
  std::vector<testsupport::ToneTurn> turns;
  for (int i = 0; i < 6; ++i) {
    turns.push_back({i % 2 == 0 ? kLowToneHz : kHighToneHz, 9.5});
    turns.push_back({0, 0.5});
  }
  const fs::path wav = folder / "Gespräch.wav";
  testing::media::writeWav(wav, testsupport::toneRecording(turns), testing::media::WavHeader{});
  model->start(wav);
  ASSERT_TRUE(settle([&] { return finished(); })) << "stage " << static_cast<int>(model->stage.get().kind);
  ASSERT_EQ(model->stage.get(), Stage::naming()) << model->stage.get().text;

  const Transcript& t = *model->transcript.get();
  EXPECT_EQ(t.speakerCount, 2);
  EXPECT_EQ(model->names.get(), (std::vector<std::string>{"", ""}));
  // A line every two seconds, each inside a turn: it belongs to its turn's voice.
  ASSERT_EQ(t.lines.size(), 30u);
  ASSERT_EQ(t.speakerOfLine.size(), t.lines.size());
  const int low = t.speakerOfLine.front();
  for (std::size_t i = 0; i < t.lines.size(); ++i) {
    const bool lowTurn = static_cast<int>(t.lines[i].start / 10) % 2 == 0;
    EXPECT_EQ(t.speakerOfLine[i] == low, lowTurn) << "line at " << t.lines[i].start << " s";
  }

  const fs::path withoutNames = pages / "2026-12-13_14-00_Gespräch_ohne_namen.html";
  ASSERT_EQ(model->savedWithoutNames.get(), withoutNames);
  EXPECT_TRUE(fs::exists(fs::path(withoutNames).replace_extension(".md")));
  EXPECT_NE(contents(withoutNames).find("Satz 30"), std::string::npos);
  ASSERT_FALSE(history.entries.get().empty());
  EXPECT_EQ(history.entries.get().front().text, core::TimedText::join(t.lines));
  EXPECT_EQ(history.entries.get().front().source, "Gespräch.wav");

  model->names.set({low == 0 ? "Anna" : "Ben", low == 0 ? "Ben" : "Anna"});
  model->saveWithNames();
  const fs::path withNames = pages / "2026-12-13_14-00_Gespräch_mit_namen.html";
  EXPECT_EQ(model->savedWithNames.get(), withNames);
  const std::string page = contents(withNames);
  EXPECT_NE(page.find("Anna"), std::string::npos);
  EXPECT_NE(page.find("Ben"), std::string::npos);
  EXPECT_EQ(notified, (std::vector<std::optional<fs::path>>{withoutNames, withNames}));
}

TEST_F(FileJobEndToEnd, AMeetingIsRecordedMixedAndTranscribedLikeAFile) {
  if (!sharedServerHas({kSine, kMonitor}))
    QUINDLE_FIXTURE_MISSING() << "no " << kSine << " and " << kMonitor << " (scripts/test)";
  model->startMeeting();
  EXPECT_TRUE(logs.contains("meeting STARTED → meeting_2026-12-13_14-00"));
  const fs::path meeting = folder / "Meetings" / "meeting_2026-12-13_14-00";
  // A monitor begins to deliver some time after it is opened; the three seconds count from then.
  ASSERT_TRUE(settle(
      [&] {
        try {
          return platform::media::SoundFileReader::open(meeting / "systemton.caf").length() > 0;
        } catch (const std::exception&) {
          return false;
        }
      },
      std::chrono::seconds(20)));
  std::this_thread::sleep_for(std::chrono::seconds(3));
  scheduler.runPending();
  ASSERT_TRUE(model->meetingActive()) << model->stage.get().text;
  EXPECT_EQ(model->meetingNote.get(), std::nullopt);
  model->stopMeeting();
  EXPECT_EQ(model->stepText.get(), "Meeting wird zusammengefügt …");
  ASSERT_TRUE(settle([&] { return finished(); })) << "stage " << static_cast<int>(model->stage.get().kind);

  EXPECT_EQ(model->stage.get(), Stage::naming()) << model->stage.get().text;
  EXPECT_EQ(model->sourceURL(), meeting / "meeting.caf");
  // A meeting is named by when it was held, not by the file its recording went to.
  EXPECT_TRUE(model->fileName.get().starts_with("Meeting vom ")) << model->fileName.get();
  ASSERT_TRUE(model->transcript.get());
  EXPECT_FALSE(model->transcript.get()->lines.empty());
  ASSERT_TRUE(model->savedWithoutNames.get());
  EXPECT_TRUE(fs::exists(*model->savedWithoutNames.get()));
  ASSERT_FALSE(history.entries.get().empty());
  EXPECT_EQ(history.entries.get().front().source, model->fileName.get());
  EXPECT_EQ(history.entries.get().front().text, core::TimedText::join(model->transcript.get()->lines));
}

}  // namespace
}  // namespace quindle::app
