/*
 * Runs file jobs from the audio file to the finished transcript, with a scripted transcriber and
 * mostly scripted speaker separation. A job cuts the recording into blocks, has each one
 * transcribed or taken from its cache file, shifts the lines to their place in the recording,
 * separates the speakers and removes its folder. The tests check the cuts, the folder's key,
 * resuming after a stop, damaged cache files, failed separation and bad input. The fixture points
 * XDG_DATA_HOME at a temporary folder, so the cache a test plants is the one the runner finds.
 */
#include "core/FileTranscriber.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <mutex>

#include "core/SeparationFailure.h"
#include "models/Download/DownloadError.h"
#include "platform/foundation/files/FileAttributes.h"
#include "platform/foundation/http/UrlError.h"
#include "tests/platform/media/MediaFixtures.h"
#include "tests/support/ToneDiarizerModels.h"
#include "tests/support/hub/ScopedEnv.h"
#include "tests/support/hub/TempDir.h"

namespace quindle::core {
namespace {

namespace fs = std::filesystem;
namespace media = testing::media;
using Phase = FileTranscriber::Phase;

// Samples in one second at 16 kHz. The block limits below follow from it: 570 s are 9,120,000
// samples, 600 s are 9,600,000 and 660 s are 10,560,000.
constexpr std::int64_t kSecond = 16000;

// Records every block it is given and answers one word a second into it, "b<call>"; can ask the runner to
// stop once a number of blocks is done.
class FakeTranscriber final : public BlockTranscriber {
 public:
  struct Call {
    std::size_t samples;
    std::optional<std::string> language;
    bool wordLevel;
  };
  std::vector<Call> calls;
  // Counts blocks given to this object; blocks the runner takes from the cache do not count.
  std::optional<std::size_t> stopAfter;  // stop the job after this many blocks
  // Takes effect only if the test passes this source's token to run.
  std::stop_source stopper;
  bool reportNoPieces = false;
  std::vector<TimedText> answer;  // when set, given for every block instead of "b<call>"

  std::vector<TimedText> transcribeTimed(std::span<const float> samples, const std::optional<std::string>& language,
                                         bool wordLevel, const Progress& progress, std::stop_token stop) override {
    // Checked before the call is recorded, so calls holds only blocks that were really answered.
    if (stop.stop_requested()) throw TranscriptionCancelled();
    calls.push_back({samples.size(), language, wordLevel});
    if (progress) {
      if (reportNoPieces) {
        progress(0, 0);
      } else {
        // Three reports for two pieces: the start, the middle and the end of the block.
        progress(0, 2);
        progress(1, 2);
        progress(2, 2);
      }
    }
    // Only asks for the stop and still returns this block's lines, so the runner can cache a block
    // that was finished.
    if (stopAfter && calls.size() >= *stopAfter) stopper.request_stop();
    if (!answer.empty()) return answer;
    // The number counts this object's own calls, not the job's blocks. In a resumed job the first
    // block left to do is therefore "b0", whatever its place in the recording.
    return {{1.0, 1.5, "b" + std::to_string(calls.size() - 1), {}}};
  }
};

// One segment over the whole recording, so each line falls to the same speaker.
std::vector<SpeakerSeparator::Segment> oneSpeaker(std::span<const float> samples, std::optional<int>) {
  return {{"S1", 0, static_cast<double>(samples.size()) / kSecond}};
}

class FileTranscriberTest : public ::testing::Test {
 protected:
  void SetUp() override { env_.set("XDG_DATA_HOME", (dir_ / "data").string()); }

  // Builds the key as the runner does, from the name, the size and the modification time cut to
  // whole seconds. It reads the file's present attributes, so the result changes once the file is
  // touched.
  [[nodiscard]] fs::path jobFolder(const fs::path& file) const {
    const auto a = platform::files::fileAttributes(file);
    return FileTranscriber::jobsFolder() /
           FileTranscriber::jobKey(file.filename().string(), *a->size,
                                   static_cast<std::int64_t>(std::trunc(*a->modificationTime)));
  }
  // 16-bit samples are integers and cannot hold a NaN; the test that needs one asks for 32 bits.
  fs::path wav(const std::string& name, const std::vector<float>& samples, std::uint16_t bits = 16) {
    const auto path = dir_ / name;
    media::WavHeader header;
    header.bitsPerSample = bits;
    media::writeWav(path, samples, header);
    return path;
  }
  // A long recording of digital silence, cheap to store and decode.
  fs::path silentFlac(const std::string& name, int seconds) {
    const auto path = dir_ / name;
    EXPECT_TRUE(media::ffmpeg("-f lavfi -i anullsrc=r=16000:cl=mono -t " + std::to_string(seconds) + " -c:a flac \"" +
                              path.string() + "\""));
    return path;
  }
  Transcript run(const FileTranscriber& runner, const fs::path& file, std::stop_token stop = {}) {
    // Phases belong to the latest run only. The lock below keeps the list whole should a phase be
    // reported from another thread.
    phases_.clear();
    return runner.run(
        file, "de", std::nullopt,
        [this](const Phase& p) {
          std::lock_guard lock(mutex_);
          phases_.push_back(p);
        },
        stop);
  }

  testing::TempDir dir_;
  testing::ScopedEnv env_;
  std::mutex mutex_;
  std::vector<Phase> phases_;
};

// A cut is the start of a 20 ms window between 570 and 600 s after the block's start, and a rest
// of up to 660 s stays in one piece.
TEST(FileTranscriberBlocks, LongRecordingsAreCutAtTheQuietestWindowBeforeEachNominalCut) {
  struct Case {
    const char* name;
    std::int64_t samples;
    std::vector<std::int64_t> dips;  // quiet 20 ms windows planted in loud noise
    std::vector<std::int64_t> want;  // the boundaries; 0 stands for "somewhere in the search stretch"
  };
  // The third case traced: the first stretch starts at 9,120,000 and its dip lies 563 windows of
  // 320 samples later, at 9,300,160. The next stretch is counted from that cut, so it starts at
  // 18,420,160, and 18,600,000 is its window 562. The 5,400,000 samples left are under the 660 s
  // limit and form the last block.
  const Case cases[] = {
      {"660 s is one block", 10'560'000, {}, {0, 10'560'000}},
      {"one sample more is two", 10'560'001, {9'400'000}, {0, 9'400'000, 10'560'001}},
      {"planted dips are the cuts", 24'000'000, {9'300'160, 18'600'000}, {0, 9'300'160, 18'600'000, 24'000'000}},
      {"a dip before the search stretch is not looked at; among equal dips the first wins",
       24'000'000,
       {9'000'000, 9'120'000, 9'500'000},
       {0, 9'120'000, 0, 24'000'000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto samples = media::noise(static_cast<std::size_t>(c.samples), 0.5f, 3);
    // 320 zeros are 20 ms, as long as one window.
    for (auto at : c.dips) std::fill_n(samples.begin() + at, 320, 0.0f);
    const auto cuts = FileTranscriber::blockBoundaries(samples);
    ASSERT_EQ(cuts.size(), c.want.size());
    for (std::size_t i = 0; i < cuts.size(); ++i) {
      // The first boundary is a real zero, so it is compared even though 0 means "not fixed"
      // elsewhere in the list.
      if (c.want[i] != 0 || i == 0) {
        EXPECT_EQ(cuts[i], c.want[i]) << "boundary " << i;
      } else {
        // Measured from the cut actually made, not from a fixed grid. The last window starts 320
        // samples before the stretch's end: 480,000 - 320 = 479,680.
        const std::int64_t from = cuts[i - 1] + 9'120'000;
        EXPECT_GE(cuts[i], from) << "boundary " << i;
        EXPECT_LE(cuts[i], from + 479'680) << "boundary " << i;
      }
    }
  }
}

TEST(FileTranscriberBlocks, CutsFallOnWindowsOfTheSearchStretch) {
  const auto noisy = media::noise(24'000'000, 0.3f, 9);
  const auto cuts = FileTranscriber::blockBoundaries(noisy);
  // The count holds whichever windows win. After the first cut at least 900 of the 1500 s remain,
  // which is over the 660 s limit; after the second at most 360 s remain.
  ASSERT_EQ(cuts.size(), 4u);
  EXPECT_GE(cuts[1], 9'120'000);
  EXPECT_LE(cuts[1], 9'599'680);
  EXPECT_EQ((cuts[1] - 9'120'000) % 320, 0);

  // Digital silence: the first window, 570 s after each block's start.
  const std::vector<float> silence(24'000'000, 0.0f);
  // All windows are equally quiet, and the first one wins such a tie.
  EXPECT_EQ(FileTranscriber::blockBoundaries(silence),
            (std::vector<std::int64_t>{0, 9'120'000, 18'240'000, 24'000'000}));

  // Windows that are not numbers never win.
  auto withNaN = silence;
  // Fills the first two windows, 640 samples, so the third is the first that can win.
  std::fill(withNaN.begin() + 9'120'000, withNaN.begin() + 9'120'640, std::numeric_limits<float>::quiet_NaN());
  EXPECT_EQ(FileTranscriber::blockBoundaries(withNaN)[1], 9'120'640);
  // An empty recording still has a start and an end, which makes one block of length zero.
  EXPECT_EQ(FileTranscriber::blockBoundaries({}), (std::vector<std::int64_t>{0, 0}));
}

// A slash in the name becomes an underscore, since the key has to be a single folder name.
TEST(FileTranscriberKeys, TheKeyNamesTheFileItsSizeAndTimeAndFitsAFolderName) {
  EXPECT_EQ(FileTranscriber::jobKey("talk.m4a", 1234, 1700000000), "talk.m4a-1234-1700000000");
  EXPECT_EQ(FileTranscriber::jobKey("a/b.wav", 0, 0), "a_b.wav-0-0");
  // The ä takes two bytes in UTF-8, so the name has 246. With the 17 bytes for size and time the
  // key would reach 263, over the 255 a folder name may have on common file systems, and has to be
  // shortened.
  const std::string longName = std::string(240, 'x') + "ä.wav";
  const auto key = FileTranscriber::jobKey(longName, 98765, 1700000000);
  EXPECT_LE(key.size(), 255u);
  EXPECT_EQ(key.substr(0, 200), longName.substr(0, 200));
  // Even a shortened key must keep two states of the same file apart, here by one second.
  EXPECT_NE(key, FileTranscriber::jobKey(longName, 98765, 1700000001));
}

TEST_F(FileTranscriberTest, ACancelledJobResumesWithItsCachedBlocksAndCleansUp) {
  // Silence is cut at the first window each time: 570, 1140, 1710 and 2280 s. The remaining 620 s
  // are under the limit and form the fifth block.
  const auto file = silentFlac("talk.flac", 2900);  // five blocks
  FakeTranscriber transcriber;
  transcriber.stopAfter = 2;
  const FileTranscriber runner(transcriber, oneSpeaker);
  // The stop is asked for during the second block. That block still counts as done and reaches the
  // cache, and the third is not transcribed.
  EXPECT_THROW((void)run(runner, file, transcriber.stopper.get_token()), TranscriptionCancelled);
  ASSERT_EQ(transcriber.calls.size(), 2u);
  const auto folder = jobFolder(file);
  EXPECT_TRUE(fs::exists(folder / "block_000.json"));
  EXPECT_TRUE(fs::exists(folder / "block_001.json"));
  EXPECT_FALSE(fs::exists(folder / "block_002.json"));

  FakeTranscriber resumed;
  const FileTranscriber again(resumed, oneSpeaker);
  ::testing::internal::CaptureStderr();
  const auto transcript = run(again, file);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("file: block 0 taken from earlier run"), std::string::npos) << log;
  EXPECT_NE(log.find("file: block 1 taken from earlier run"), std::string::npos) << log;
  EXPECT_EQ(log.find("file: block 2 taken"), std::string::npos) << log;
  // Two of the five blocks come from the cache, so only three reach the new transcriber.
  ASSERT_EQ(resumed.calls.size(), 3u);
  EXPECT_EQ(resumed.calls[0].samples, 9'120'000u);
  EXPECT_EQ(resumed.calls[0].language, "de");
  EXPECT_TRUE(resumed.calls[0].wordLevel);
  EXPECT_FALSE(fs::exists(folder));

  ASSERT_EQ(transcript.lines.size(), 5u);
  // Each line lies one second into its block, so its time is the block's start plus 1, for cached
  // and new blocks alike.
  const double starts[] = {1, 571, 1141, 1711, 2281};
  for (std::size_t i = 0; i < 5; ++i) EXPECT_DOUBLE_EQ(transcript.lines[i].start, starts[i]) << i;
  EXPECT_EQ(transcript.lines[2].text, "b0");  // the resumed run's first own block
  EXPECT_EQ(transcript.sourceName, "talk");
  EXPECT_DOUBLE_EQ(transcript.durationSeconds, 2900);

  // Cached blocks are done at once; a transcribed block moves from its start through its length.
  ASSERT_GE(phases_.size(), 4u);
  EXPECT_EQ(phases_[0], Phase::loading());
  // A cached block is reported once, by its end: 570 s for the first and 1140 s for the second.
  EXPECT_EQ(phases_[1], Phase::transcribing(570, 2900));
  EXPECT_EQ(phases_[2], Phase::transcribing(1140, 2900));
  EXPECT_EQ(phases_[3], Phase::transcribing(1140, 2900));
  // One of two pieces of the third block is done: 1140 + 570 / 2 = 1425.
  EXPECT_EQ(phases_[4], Phase::transcribing(1425, 2900));
  EXPECT_EQ(phases_[phases_.size() - 2], Phase::speakers());
  EXPECT_EQ(phases_.back(), Phase::finished());
}

// The cases share one file and so one job folder. That works because a finished run removes the
// folder, and the next case then plants its own cache file.
TEST_F(FileTranscriberTest, CacheFilesAreTakenWhenTheyHoldLinesAndReplacedWhenCorrupt) {
  const auto file = wav("short.wav", media::tone(3, 16000, 1));
  struct Case {
    const char* name;
    std::string cache;
    std::size_t calls;
    std::size_t lines;
  };
  // An empty list is a valid answer for a block without speech, so it must not cause a new
  // transcription. Broken JSON and entries of another shape both count as no cache, and the single
  // line then comes from the transcriber.
  const Case cases[] = {
      {"an empty array is an empty block", "[]", 0, 0},
      {"cached lines are taken as they are", R"([{"start": 0.5, "end": 0.9, "text": "cached"}])", 0, 1},
      {"a corrupt file is transcribed again", "[{\"start\": 0.5", 1, 1},
      {"a list of something else is transcribed again", R"([{"begin": 1}])", 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::writeFile(jobFolder(file) / "block_000.json", c.cache);
    FakeTranscriber transcriber;
    const auto transcript = run(FileTranscriber(transcriber, oneSpeaker), file);
    EXPECT_EQ(transcriber.calls.size(), c.calls);
    EXPECT_EQ(transcript.lines.size(), c.lines);
  }
}

TEST_F(FileTranscriberTest, ATouchedFileGetsANewKeyAndTheOldFolderStaysAsItWas) {
  const auto file = wav("memo.wav", media::tone(2, 16000, 1));
  const auto oldFolder = jobFolder(file);
  testing::writeFile(oldFolder / "block_000.json", R"([{"start": 0, "end": 1, "text": "old"}])");
  // The key holds whole seconds, so the change has to be at least one second to show for certain.
  fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(30));
  ASSERT_NE(jobFolder(file), oldFolder);
  FakeTranscriber transcriber;
  const auto transcript = run(FileTranscriber(transcriber, oneSpeaker), file);
  EXPECT_EQ(transcriber.calls.size(), 1u);
  EXPECT_EQ(transcript.lines.at(0).text, "b0");
  // Finishing a job removes only the folder of its own key, so the one left under the old key is
  // not touched.
  EXPECT_EQ(testing::readFile(oldFolder / "block_000.json"), R"([{"start": 0, "end": 1, "text": "old"}])");
}

// Losing the speaker separation must not cost the transcription. The job ends as finished with one
// speaker and a note, and reseparate later works from the lines already there.
TEST_F(FileTranscriberTest, AFailedSeparationGivesOneSpeakerAndANoteWhichReseparatingDrops) {
  const auto file = wav("meeting.wav", media::tone(2, 16000, 1));
  FakeTranscriber transcriber;
  // Together the words say "ich bin Tom.", from which the runner takes the name of the only
  // speaker.
  transcriber.answer = {{0, 0.3, "ich", {}}, {0.3, 0.6, "bin", {}}, {0.6, 0.9, "Tom.", {}}};
  const FileTranscriber failing(
      transcriber, [](std::span<const float>, std::optional<int>) -> std::vector<SpeakerSeparator::Segment> {
        // Nested as a failed model download would be: the network error is the cause inside the
        // download error. The note has to be found from it without quoting its text.
        throw models::DownloadError::downloadFailed(
            "segmentation/pytorch_model.bin",
            std::make_exception_ptr(platform::http::UrlError(
                platform::http::kCannotFindHost, "A server with the specified hostname could not be found.")));
      });
  ::testing::internal::CaptureStderr();
  const auto transcript = run(failing, file);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("file: speaker separation FAILED: "), std::string::npos) << log;
  EXPECT_EQ(transcript.speakerCount, 1);
  EXPECT_EQ(transcript.speakerOfLine, (std::vector<int>{0, 0, 0}));
  ASSERT_TRUE(transcript.note.has_value());
  // Said plainly in the interface language, with what to do; the network's English words stay in the log.
  EXPECT_EQ(*transcript.note,
            separationFailureNote(std::make_exception_ptr(models::DownloadError::networkDisabled(""))));
  EXPECT_EQ(transcript.note->find("specified hostname"), std::string::npos) << *transcript.note;
  EXPECT_EQ(transcript.names, (std::vector<std::string>{"Tom"}));
  EXPECT_EQ(phases_.back(), Phase::finished());
  // The failed separation does not keep the cache alive; the transcript is complete, so the folder
  // goes.
  EXPECT_FALSE(fs::exists(jobFolder(file)));

  std::optional<int> asked;
  const FileTranscriber working(transcriber, [&](std::span<const float> samples, std::optional<int> count) {
    asked = count;
    return std::vector<SpeakerSeparator::Segment>{{"S2", 0, 0.5}, {"S1", 0.5, static_cast<double>(samples.size())}};
  });
  // Takes the earlier transcript and a speaker count, and hands that count on to the separator.
  // The text stays as it was; speakers, names and note are made anew.
  const auto again = working.reseparate(file, transcript, 2);
  EXPECT_EQ(asked, 2);
  EXPECT_FALSE(again.note.has_value());
  EXPECT_EQ(again.lines, transcript.lines);
  EXPECT_EQ(again.speakerOfLine.size(), 3u);
  // Names run parallel to the speakers, one entry for each, whether or not a name was found.
  EXPECT_EQ(again.names.size(), static_cast<std::size_t>(again.speakerCount));
}

TEST_F(FileTranscriberTest, EncodedFilesRunThroughTheRunner) {
  for (const char* kind : {"mp4", "flac"}) {
    SCOPED_TRACE(kind);
    const auto file = dir_ / (std::string("tone.") + kind);
    media::encodeTone(file, 3, 44100, 2, std::string(kind) == "mp4" ? "-c:a aac" : "-c:a flac");
    FakeTranscriber transcriber;
    const auto transcript = run(FileTranscriber(transcriber, oneSpeaker), file);
    ASSERT_EQ(transcriber.calls.size(), 1u);
    // Three seconds at 44.1 kHz become 48,000 samples at 16 kHz. The tolerance of 2000, an eighth
    // of a second, leaves room for the padding a lossy encoder adds.
    EXPECT_NEAR(static_cast<double>(transcriber.calls[0].samples), 48000, 2000);
    EXPECT_EQ(transcript.sourceName, "tone");
    EXPECT_NEAR(transcript.durationSeconds, 3, 0.15);
  }
}

// With zero pieces there is no share to compute, and dividing by the total would give no usable
// position. The phase has to stay at the block's start, 0 of 1 second.
TEST_F(FileTranscriberTest, ABlockThatReportsNoPiecesIsAtItsStart) {
  const auto file = wav("a.wav", media::tone(1, 16000, 1));
  FakeTranscriber transcriber;
  transcriber.reportNoPieces = true;
  (void)run(FileTranscriber(transcriber, oneSpeaker), file);
  EXPECT_EQ(phases_.at(1), Phase::transcribing(0, 1));
}

TEST_F(FileTranscriberTest, BadInputEndsInAnErrorOrANoteButNeverLosesTheJob) {
  // Not audio: the loader's error, and nothing written.
  testing::writeFile(dir_ / "notes.wav", "these are not samples");
  FakeTranscriber transcriber;
  const FileTranscriber runner(transcriber, oneSpeaker);
  EXPECT_ANY_THROW((void)run(runner, dir_ / "notes.wav"));
  EXPECT_ANY_THROW((void)run(runner, dir_ / "missing.wav"));
  // The audio is loaded before the job folder is made, so an unreadable file leaves no trace.
  EXPECT_FALSE(fs::exists(FileTranscriber::jobsFolder()));
  EXPECT_TRUE(transcriber.calls.empty());

  // The real separator from here on, over the tone models in the standard place.
  testsupport::writeToneDiarizerSet(dir_ / "data" / "Kelvarra" / "Models");
  // Without a second argument the runner uses its own separator, which is why the models had to be
  // written first.
  const FileTranscriber real(transcriber);

  // No samples means no lines, yet the job ends normally, with a note about the separation.
  const auto empty = run(real, wav("empty.wav", {}));
  EXPECT_TRUE(empty.lines.empty());
  EXPECT_TRUE(empty.note.has_value());
  EXPECT_EQ(empty.durationSeconds, 0);

  auto broken = media::tone(4, 16000, 1);
  // The NaN samples reach from 0.5 to 1.5 s of the four seconds, so there is ordinary sound on
  // both sides of them.
  std::fill(broken.begin() + 8000, broken.begin() + 24000, std::numeric_limits<float>::quiet_NaN());
  const auto nan = run(real, wav("nan.wav", broken, 32));
  // Whatever the separation makes of such input, each line must keep exactly one speaker.
  EXPECT_EQ(nan.speakerOfLine.size(), nan.lines.size());
  EXPECT_GE(nan.speakerCount, 1);

  const std::string longName = std::string(247, 'l') + ".wav";  // 251 bytes: the key is longer than 255
  const auto longFile = wav(longName, media::tone(2, 16000, 1));
  EXPECT_EQ(run(FileTranscriber(transcriber, oneSpeaker), longFile).lines.size(), 1u);

  // A jobs folder that cannot be made: every block is transcribed and nothing is cached.
  fs::remove_all(FileTranscriber::jobsFolder());
  // A plain file at the folder's path makes creating any job folder below it fail.
  testing::writeFile(FileTranscriber::jobsFolder(), "in the way");
  // A fresh object, since the earlier one has already counted calls in this test.
  FakeTranscriber uncached;
  EXPECT_EQ(run(FileTranscriber(uncached, oneSpeaker), wav("b.wav", media::tone(2, 16000, 1))).lines.size(), 1u);
  EXPECT_EQ(uncached.calls.size(), 1u);
}

}  // namespace
}  // namespace quindle::core
