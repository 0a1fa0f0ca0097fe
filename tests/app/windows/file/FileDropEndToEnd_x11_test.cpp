// A file converted end to end from a real drag and drop: the fixture application drags the file:// URLs of
// WAV files over XDND, pressed, moved and released through XTest as a user's pointer would, onto the drop
// zone of the real application's file area; the application and its engine helper convert the first file
// with the trained test checkpoint as the speech model, write its page and keep it in the history. The user
// then names the voice in the naming panel when the transcript has lines (the tiny checkpoint's timed
// transcription may give none), saves with the name and shows the page in the file manager (a fake
// org.freedesktop.FileManager1 on the desktop's bus). Buttons and fields are found on the accessibility bus
// and clicked and typed into through XTest.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/Core/Audio/AudioProcessor.h"
#include "platform/media/PcmBuffer.h"
#include "platform/media/write/AudioFileWriter.h"
#include "tests/app/AppDesktop.h"
#include "tests/app/DictatingApp.h"
#include "tests/app/windows/file/FileAreaOnDesktop.h"
#include "tests/desktop/support/Accessibility.h"
#include "tests/desktop/support/FileManagerFake.h"
#include "tests/desktop/support/FixtureProcess.h"
#include "tests/support/Fixtures.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TrainedModel.h"

namespace quindle::app {
namespace {

namespace fs = std::filesystem;
using testsupport::clickElement;
using testsupport::mainWindowOf;
using testsupport::movePointer;
using testsupport::pagesIn;
using testsupport::readAll;
using testsupport::waitForElement;

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
};

// Where a window's inside lies on the screen (xdotool's view), or nullopt when xdotool did not say.
std::optional<Geometry> geometryOf(const testsupport::TestDesktop& desktop, const std::string& window) {
  std::istringstream lines(runOn(desktop, {"xdotool", "getwindowgeometry", "--shell", window}).out);
  std::map<std::string, int> values;
  for (std::string line; std::getline(lines, line);) {
    const auto equals = line.find('=');
    if (equals == std::string::npos) continue;
    try {
      values[line.substr(0, equals)] = std::stoi(line.substr(equals + 1));
    } catch (const std::exception&) {
    }
  }
  if (!values.contains("X") || !values.contains("Y") || !values.contains("WIDTH") || !values.contains("HEIGHT")) {
    return std::nullopt;
  }
  return Geometry{values["X"], values["Y"], values["WIDTH"], values["HEIGHT"]};
}

bool placeWindow(const testsupport::TestDesktop& desktop, const std::string& window, int x, int y) {
  return testsupport::xdotool(desktop, {"windowmove", "--sync", window, std::to_string(x), std::to_string(y)});
}

// A file:// URL as a file manager receives it: every byte outside the unreserved characters and "/"
// percent-encoded (UTF-8 letters byte by byte).
std::string fileUrl(const fs::path& file) {
  static const char* const hex = "0123456789ABCDEF";
  std::string url = "file://";
  for (const unsigned char c : file.string()) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      url += static_cast<char>(c);
    } else {
      url += '%';
      url += hex[c >> 4];
      url += hex[c & 15];
    }
  }
  return url;
}

// A talk of some twenty seconds: held-out recordings the reference decoder found words in, one after the
// other with a second of quiet between, so that the conversion has lines to name (a single short recording
// may come out empty).
void writeTalk(const testsupport::TrainedModel& model, const fs::path& file) {
  constexpr int kRate = 16000;
  std::vector<float> talk;
  for (const testsupport::HeldOut& item : model.heldOut()) {
    if (item.referenceHypothesis.find_first_not_of(' ') == std::string::npos) continue;
    const std::vector<float> samples = model.audio(item);
    talk.insert(talk.end(), samples.begin(), samples.end());
    talk.insert(talk.end(), kRate, 0.0f);
    if (talk.size() >= 20u * kRate) break;
  }
  auto buffer = platform::media::PcmBuffer::fromChannels({kRate, 1}, {std::move(talk)});
  ASSERT_TRUE(buffer);
  platform::media::writeAudioFile(file, *buffer);
}

TEST(FileDropEndToEnd, TheFirstOfTheDraggedFilesDroppedOnTheZoneIsConvertedIntoAPage) {
  QUINDLE_TEST_DESKTOP_OR_SKIP(desktop);
  testing::TempFolder folder{"file_drop_e2e"};
  testsupport::DictatingApp rig(desktop, folder.path());
  if (!rig.missing().empty()) QUINDLE_FIXTURE_MISSING() << rig.missing();
  std::string why;
  const auto model = testsupport::TrainedModel::fromEnvironment(why);
  ASSERT_TRUE(model) << why;
  // What a user drags: a recording whose name has a space and non-Latin letters (percent-encoded in the
  // URL), followed by another one that must be left alone.
  const fs::path first = folder.path() / "Gespräch über Köln.wav";
  const fs::path second = folder.path() / "zweite.wav";
  writeTalk(*model, first);
  fs::copy_file(first, second);

  std::string fakeWhy;
  auto fileManager = testsupport::FileManagerFake::start(desktop, fakeWhy);
  if (!fileManager) QUINDLE_FIXTURE_MISSING() << fakeWhy;

  // The window opens on its file area ("Datei umwandeln"); its widgets are on the accessibility bus.
  rig.writeDefaults(R"({"mainTab": 1})");
  rig.environment["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1";
  testsupport::FixtureProcess::Options options{"Drag source", "quindle-fixture"};
  options.dragFiles = {first.string(), second.string()};
  auto fixture = testsupport::FixtureProcess::start(desktop, options);
  const std::string started = rig.start({});
  ASSERT_TRUE(started.empty()) << started;
  const testsupport::AppHome& home = rig.home;

  const std::string window = mainWindowOf(desktop, rig.app->pid());
  ASSERT_FALSE(window.empty()) << "no main window on the desktop";
  // Side by side on the 1440 × 900 screen, so that the drag crosses from one to the other.
  ASSERT_TRUE(placeWindow(desktop, fixture->window(), 40, 80));
  ASSERT_TRUE(placeWindow(desktop, window, 700, 80));
  const auto source = geometryOf(desktop, fixture->window());
  const auto target = geometryOf(desktop, window);
  ASSERT_TRUE(source && target);

  // The drag label is the fixture window's top 80 pixels; the drop zone fills the file area under the
  // window's header, the application's mark at its top.
  const int fromX = source->x + source->width / 2, fromY = source->y + 40;
  const int toX = target->x + target->width / 2, toY = target->y + 230;
  ASSERT_TRUE(movePointer(desktop, fromX, fromY));
  ASSERT_TRUE(testsupport::xdotool(desktop, {"mousedown", "1"}));
  ASSERT_TRUE(movePointer(desktop, fromX + 20, fromY + 10));
  ASSERT_TRUE(fixture->waitForLine("drag started")) << "the pressed and moved pointer started no drag";
  ASSERT_TRUE(movePointer(desktop, toX, toY));
  // XDND: the target answers each position; the drop counts once it has said it takes a copy.
  ASSERT_TRUE(movePointer(desktop, toX + 4, toY + 4));
  EXPECT_TRUE(fixture->waitForLine("drag action copy")) << "the drop zone did not take the drag";
  ASSERT_TRUE(testsupport::xdotool(desktop, {"mouseup", "1"}));
  EXPECT_TRUE(fixture->waitForLine("drag ended copy"));

  ASSERT_TRUE(home.waitForPrefix("file job STARTED: ")) << home.tail(40);
  EXPECT_EQ(home.count("file job STARTED: Gespräch über Köln.wav"), 1u) << home.tail(40);
  ASSERT_TRUE(home.waitForPrefix("file job DONE: ", 1, testsupport::kFileJobDeadline)) << home.tail(40);
  EXPECT_EQ(home.countPrefix("file job STARTED: "), 1u) << home.tail(40);

  const fs::path pagesFolder = folder.path() / "home" / "Tarnwick" / "Transkripte";
  const auto pages = pagesIn(pagesFolder);
  ASSERT_EQ(pages.size(), 1u) << home.tail(40);
  EXPECT_NE(pages.front().filename().string().find("Gespräch über Köln"), std::string::npos) << pages.front();
  EXPECT_GT(fs::file_size(pages.front()), 0u);
  const auto entries = rig.history();
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.front().kind, History::Kind::file);
  EXPECT_EQ(entries.front().source.value_or(""), "Gespräch über Köln.wav");

  // A transcript with lines asks for the voices' names: the first voice's field takes a name typed on the
  // keyboard, and the page is saved again with it. Without lines the saved panel follows at once.
  const int pid = rig.app->pid();
  const bool hasLines = home.countPrefix("file job DONE: 0 lines") == 0;
  fs::path shown = pages.front();
  // The test's hub has no diarizer models, so the voices are not separated: a failure, titled as one, the
  // reason a warning rather than the hint under "Wer hat gesprochen?", and the saved panel says so too.
  const bool unseparated = home.countPrefix("file: speaker separation FAILED") > 0;
  if (hasLines && unseparated) {
    EXPECT_TRUE(waitForElement(desktop, pid, "Die Stimmen ließen sich nicht trennen", std::chrono::seconds(10)))
        << ::testing::PrintToString(testsupport::shownTexts(desktop, pid));
    EXPECT_FALSE(testsupport::elementNamed(desktop, pid, "Wer hat gesprochen? Ein Klick pro Stimme genügt."));
  }
  if (hasLines) {
    ASSERT_TRUE(clickElement(desktop, pid, "Sprecher 1", "text")) << home.tail(40);
    ASSERT_TRUE(testsupport::xdotool(desktop, {"key", "ctrl+a"}));
    ASSERT_TRUE(testsupport::xdotool(desktop, {"type", "--delay", "20", "Anna Weiß"}));
    ASSERT_TRUE(clickElement(desktop, pid, "Mit Namen speichern", "push button"));
    ASSERT_TRUE(home.waitForPrefix("file page saved: ", 2)) << home.tail(40);
    const auto named = pagesIn(pagesFolder, "_mit_namen.html");
    ASSERT_EQ(named.size(), 1u) << home.tail(40);
    // The test's hub has no diarizer models, so the voices are not separated: the page then says so and
    // names nobody, however the one voice was named.
    const std::string page = readAll(named.front());
    if (home.countPrefix("file: speaker separation FAILED") == 0) {
      EXPECT_NE(page.find("Anna Weiß"), std::string::npos) << "the page lacks the typed name";
    } else {
      EXPECT_NE(page.find("ohne Sprecher"), std::string::npos) << "the page does not say the voices were not separated";
    }
    shown = named.front();
  }
  if (hasLines && unseparated) {
    EXPECT_TRUE(testsupport::waitForText(
        desktop, pid,
        [](const std::string& text) { return text.starts_with("Die Stimmen wurden nicht auseinandergehalten"); },
        std::chrono::seconds(10)))
        << "the saved panel does not say the voices were not told apart\n"
        << ::testing::PrintToString(testsupport::shownTexts(desktop, pid));
  }

  // The saved panel shows the page (the named one, when there is one) selected in the file manager.
  ASSERT_TRUE(clickElement(desktop, pid, "Im Dateimanager zeigen", "push button")) << home.tail(40);
  EXPECT_TRUE(fileManager->waitForCall(fileUrl(shown))) << fileManager->calls() << "\n≠ " << fileUrl(shown);
  EXPECT_NE(fileManager->calls().find("ShowItems"), std::string::npos) << fileManager->calls();
  EXPECT_TRUE(rig.app->isRunning());
}

// A playback device of the shared sound server under a name of this process, unloaded at the end: what
// plays into it is what its monitor carries.
class PrivateSink {
 public:
  PrivateSink() : name_("quindle_meeting_e2e_" + std::to_string(::getpid())) {
    const std::string command =
        "pactl load-module module-null-sink sink_name=" + name_ + " rate=16000 channels=1 format=s16le 2>/dev/null";
    if (FILE* out = ::popen(command.c_str(), "r")) {
      char line[64] = {};
      if (std::fgets(line, sizeof line, out) != nullptr) module_ = std::atoi(line);
      ::pclose(out);
    }
  }
  ~PrivateSink() {
    if (module_ > 0) (void)std::system(("pactl unload-module " + std::to_string(module_) + " >/dev/null 2>&1").c_str());
  }
  PrivateSink(const PrivateSink&) = delete;
  PrivateSink& operator=(const PrivateSink&) = delete;

  [[nodiscard]] bool loaded() const { return module_ > 0; }
  [[nodiscard]] const std::string& name() const { return name_; }

  // Plays 16 kHz samples after a second and a half of quiet, which keeps them a piece of their own in the
  // conversion; returns once they have played.
  bool play(const std::vector<float>& samples, const fs::path& folder) const {
    std::vector<std::int16_t> pcm(24000, 0);
    for (const float x : samples) pcm.push_back(static_cast<std::int16_t>(std::lround(x * 32767.0f)));
    pcm.resize(pcm.size() + 8000, 0);
    const fs::path raw = folder / "system_sound.raw";
    std::ofstream(raw, std::ios::binary)
        .write(reinterpret_cast<const char*>(pcm.data()), static_cast<std::streamsize>(pcm.size() * 2));
    return std::system(("pacat --playback --raw --format=s16le --rate=16000 --channels=1 --device=" + name_ + " '" +
                        raw.string() + "'")
                           .c_str()) == 0;
  }

 private:
  std::string name_;
  int module_ = 0;
};

// The loudness of every 20 ms of 16 kHz samples.
std::vector<double> loudness(const std::vector<float>& samples) {
  std::vector<double> out;
  for (std::size_t at = 0; at + 320 <= samples.size(); at += 320) {
    double sum = 0;
    for (std::size_t i = at; i < at + 320; ++i) sum += static_cast<double>(samples[i]) * samples[i];
    out.push_back(std::sqrt(sum / 320));
  }
  return out;
}

// How closely `signal` shows somewhere in `recording`: the best correlation of their loudness over every
// place it could begin (1 for the same shape at any level, about 0 for an unrelated one).
double bestMatch(const std::vector<float>& recording, const std::vector<float>& signal) {
  const std::vector<double> r = loudness(recording), s = loudness(signal);
  if (s.size() < 2 || r.size() < s.size()) return 0;
  const double n = static_cast<double>(s.size());
  double sMean = 0;
  for (const double v : s) sMean += v / n;
  double sVar = 0;
  for (const double v : s) sVar += (v - sMean) * (v - sMean);
  double best = 0;
  for (std::size_t lag = 0; lag + s.size() <= r.size(); ++lag) {
    double rMean = 0;
    for (std::size_t i = 0; i < s.size(); ++i) rMean += r[lag + i] / n;
    double cov = 0, rVar = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
      cov += (r[lag + i] - rMean) * (s[i] - sMean);
      rVar += (r[lag + i] - rMean) * (r[lag + i] - rMean);
    }
    if (rVar > 0 && sVar > 0) best = std::max(best, cov / std::sqrt(rVar * sVar));
  }
  return best;
}

// Waits up to `timeout` for the application to show a clock reading ("H:MM:SS") of at least `seconds`.
bool waitForClockPast(const testsupport::TestDesktop& desktop, int pid, int seconds,
                      std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    for (const std::string& text : testsupport::shownTexts(desktop, pid)) {
      int h = 0, m = 0, s = 0;
      char tail = 0;
      if (std::sscanf(text.c_str(), "%d:%2d:%2d%c", &h, &m, &s, &tail) == 3 && h * 3600 + m * 60 + s >= seconds) {
        return true;
      }
    }
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// A meeting recorded from the file area: "Meeting aufnehmen" starts it, the clock runs while a held-out
// recording plays into the microphone and then another into the playback device the application plays to,
// whose monitor is the meeting's system sound; "Meeting beenden und umwandeln" stops it. The microphone's
// file holds the first, the system sound's file the second, the meeting's mix both; the conversion of that
// mix is written as a page and kept in the history.
TEST(FileDropEndToEnd, AMeetingRecordedFromTheWindowIsConvertedIntoAPage) {
  QUINDLE_TEST_DESKTOP_OR_SKIP(desktop);
  testing::TempFolder folder{"meeting_e2e"};
  testsupport::DictatingApp rig(desktop, folder.path());
  if (!rig.missing().empty()) QUINDLE_FIXTURE_MISSING() << rig.missing();
  std::string why;
  const auto model = testsupport::TrainedModel::fromEnvironment(why);
  ASSERT_TRUE(model) << why;
  // The system sound: the held-out recording with the most words in the microphone's language after it.
  std::optional<testsupport::HeldOut> other;
  for (const testsupport::HeldOut& item : model->heldOut()) {
    if (item.file == rig.heldOut.file || item.language != rig.heldOut.language) continue;
    if (item.referenceHypothesis.find_first_not_of(' ') == std::string::npos) continue;
    if (!other || item.words > other->words) other = item;
  }
  ASSERT_TRUE(other) << "a second held-out recording in " << rig.heldOut.language;
  const std::vector<float> systemSound = model->audio(*other);
  PrivateSink sink;
  if (!sink.loaded()) QUINDLE_FIXTURE_MISSING() << "the sound server refused a null sink";
  rig.environment["PULSE_SINK"] = sink.name();
  rig.writeDefaults(R"({"mainTab": 1})");
  rig.environment["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1";
  const std::string started = rig.start({});
  ASSERT_TRUE(started.empty()) << started;
  const testsupport::AppHome& home = rig.home;
  const int pid = rig.app->pid();

  ASSERT_TRUE(clickElement(desktop, pid, "Meeting aufnehmen", "push button")) << home.tail(40);
  ASSERT_TRUE(home.waitForPrefix("meeting STARTED → ")) << home.tail(40);
  const auto startedAt = std::chrono::system_clock::now();
  // The clock counts the seconds; a reading of two seconds or more shows it runs. Any such reading, not
  // "0:00:02" itself: each reading shows for one second, and on a loaded machine one walk of the
  // accessibility tree can take longer than that.
  EXPECT_TRUE(waitForClockPast(desktop, pid, 2, std::chrono::seconds(20))) << "the meeting clock does not run";
  // The computer's meter moves while the other recording plays.
  struct Heard {
    const char* meter;
    std::function<bool()> play;
  };
  // The microphone's levels are checked by the meeting recorder's own test and its meter by the panel's:
  // through the test's pipe source the walks of the bus did not see it move reliably, so here it is only
  // played.
  ASSERT_TRUE(rig.play());
  for (const Heard& source : {Heard{"Ton des Computers", [&] { return sink.play(systemSound, folder.path()); }}}) {
    SCOPED_TRACE(source.meter);
    // Looked at while it plays and for a moment after (a sound server hands the last blocks over late); a
    // walk of the bus takes a second on a busy machine and may fall between two words each time, and a
    // starved sound server hands whole stretches over late, so the recording is played again until a walk
    // has seen the meter up, within the effects' deadline.
    double loudest = 0;
    std::string seen;
    for (const auto until = std::chrono::steady_clock::now() + testsupport::kEffectDeadline;
         loudest < 5 && std::chrono::steady_clock::now() < until;) {
      auto playing = std::async(std::launch::async, source.play);
      std::optional<std::chrono::steady_clock::time_point> played;
      while (loudest < 5 && (!played || std::chrono::steady_clock::now() < *played + std::chrono::seconds(2))) {
        if (!played && playing.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready) {
          played = std::chrono::steady_clock::now();
        }
        for (const auto& element : testsupport::walkApplication(desktop, pid)) {
          if (element.role == "progress bar" && element.name == source.meter) {
            seen += (element.value ? std::to_string(*element.value) : std::string("none")) + " ";
            if (element.value) loudest = std::max(loudest, *element.value);
          }
        }
      }
      ASSERT_TRUE(playing.get());
    }
    EXPECT_GE(loudest, 5) << "the meter did not move while its source was heard; seen: " << seen;
  }
  EXPECT_EQ(home.countPrefix("meeting FAILED"), 0u) << home.tail(40);
  ASSERT_TRUE(clickElement(desktop, pid, "Meeting beenden und umwandeln", "push button")) << home.tail(40);
  ASSERT_TRUE(home.waitForPrefix("meeting STOPPED after 0 min")) << home.tail(40);
  const double lasted = std::chrono::duration<double>(std::chrono::system_clock::now() - startedAt).count();
  ASSERT_TRUE(home.waitForPrefix("file job STARTED: ")) << home.tail(40);
  ASSERT_TRUE(home.waitForPrefix("file job DONE: ", 1, testsupport::kFileJobDeadline)) << home.tail(40);
  EXPECT_EQ(home.countPrefix("file job FAILED"), 0u) << home.tail(40);

  // Each signal where it was played, and both in the mix.
  fs::path meeting;
  for (const auto& entry : fs::directory_iterator(folder.path() / "home" / "Tarnwick" / "Meetings")) {
    meeting = entry.path();
  }
  ASSERT_FALSE(meeting.empty()) << home.tail(40);
  const auto samplesOf = [&](const char* name) {
    return engine::AudioProcessor::loadAudioAsFloatArray((meeting / name).string());
  };
  const std::vector<float> microphone = samplesOf("mikrofon.caf"), system = samplesOf("systemton.caf"),
                           mix = samplesOf("meeting.caf");
  EXPECT_GT(bestMatch(microphone, rig.recording), 0.8) << "the microphone's file lacks what was said into it";
  EXPECT_GT(bestMatch(system, systemSound), 0.8) << "the system sound's file lacks what played";
  EXPECT_GT(bestMatch(mix, rig.recording), 0.8) << "the meeting lacks the microphone";
  EXPECT_GT(bestMatch(mix, systemSound), 0.8) << "the meeting lacks the system sound";

  // The page is the meeting's: headed as a meeting of its day and time, never as the file "meeting", and a
  // meeting shorter than a minute lasted seconds, not "1 Minute".
  const auto pages = pagesIn(folder.path() / "home" / "Tarnwick" / "Transkripte");
  ASSERT_EQ(pages.size(), 1u) << home.tail(40);
  EXPECT_NE(pages.front().filename().string().find("_Meeting_"), std::string::npos) << pages.front();
  const std::string page = readAll(pages.front());
  EXPECT_NE(page.find("<h1>Transkript: Meeting</h1>"), std::string::npos) << page.substr(0, 3000);
  EXPECT_NE(page.find("Meeting vom "), std::string::npos);
  EXPECT_EQ(page.find("Datei vom"), std::string::npos);
  EXPECT_EQ(page.find("Transkript: meeting"), std::string::npos);
  if (lasted < 55) {
    EXPECT_NE(page.find(" Sekunden · "), std::string::npos) << "a meeting of " << lasted << " s";
    EXPECT_EQ(page.find("1 Minute"), std::string::npos) << "a meeting of " << lasted << " s";
  }
  const auto entries = rig.history();
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.front().kind, History::Kind::file);
  // What was converted is the mix that holds both, and its text is kept. (The tiny checkpoint hears the
  // same few words in every German recording, so the words cannot tell the two apart.) The job is titled
  // by the meeting, not by its mix.
  EXPECT_EQ(home.count("file job STARTED: meeting.caf"), 1u) << home.tail(40);
  EXPECT_TRUE(entries.front().source.value_or("").starts_with("Meeting vom ")) << entries.front().source.value_or("");
  if (clickElement(desktop, pid, "Ohne Namen lassen", "push button")) {
    EXPECT_TRUE(testsupport::waitForText(
        desktop, pid, [](const std::string& text) { return text.starts_with("Meeting vom "); },
        std::chrono::seconds(10)))
        << ::testing::PrintToString(testsupport::shownTexts(desktop, pid));
    for (const std::string& text : testsupport::shownTexts(desktop, pid)) {
      EXPECT_EQ(text.find("meeting.caf"), std::string::npos) << text;
    }
  }
  EXPECT_FALSE(entries.front().text.empty());
  EXPECT_TRUE(rig.app->isRunning());
}

}  // namespace
}  // namespace quindle::app
