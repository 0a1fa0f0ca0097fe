/*
 * Records sample blocks into 16-bit files in a temporary folder and loads them back, with the
 * history root and time zone set by environment variables. A Stream is appended to, finished and
 * drained, in that order, before its file is read; the tests compare what it counted, what reached
 * the disk and what load returns. Two tests fork a child, so that a kill or a file size limit
 * strikes only there. The rest cover writing a whole recording at once and pruning old ones, which
 * spares the names in a shared protected set.
 */
#include "app/audio/LastRecording.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "platform/media/PcmBuffer.h"
#include "platform/media/write/AudioFileWriter.h"
#include "platform/media/write/Pcm16Stream.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempFolder.h"

namespace quindle::app::LastRecording {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class LastRecordingTest : public ::testing::Test {
 protected:
  // The zone is pinned to UTC because the expected file names spell out the clock time of kWhen.
  // The protected names outlive a single fixture, so they are cleared here and again in the
  // destructor; a name left over would change what the next test prunes.
  LastRecordingTest() : env({{"TARNWICK_HISTORY_ROOT", (folder / "root").string()}, {"TZ", "UTC"}}) {
    protectedNames().clear();
  }
  ~LastRecordingTest() override { protectedNames().clear(); }

  [[nodiscard]] fs::path dir() const { return folder / "root" / "Aufnahmen"; }
  void touch(const std::string& name) {
    fs::create_directories(dir());
    std::ofstream(dir() / name) << "x";
  }
  // Directory iteration has no defined order, hence the sort. The folder must exist, or the
  // iterator throws.
  [[nodiscard]] std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir())) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  // Has to stay above env: members are built in declaration order, and the initialiser of env
  // already uses this path.
  testing::TempFolder folder{"last_recording_test"};
  testing::ScopedEnvironment env;
};

// Neighbouring samples differ irregularly, so a lost, repeated or shifted block shows up in a
// comparison by index. The peak of 0.9 stays clear of clipping. For i = 400 the square 160000
// wraps to 60000, giving 0.9 * sin(60).
std::vector<float> sweep(std::size_t n) {
  std::vector<float> s(n);
  for (std::size_t i = 0; i < n; ++i) s[i] = 0.9f * std::sin(0.001f * static_cast<float>(i * i % 100000));
  return s;
}

const auto kWhen = std::chrono::sys_days(std::chrono::year(2026) / 12 / 10) + 15h + 6min + 42s;

TEST_F(LastRecordingTest, StreamedSamplesLoadBackWithin16BitSteps) {
  Stream stream(kWhen);
  EXPECT_EQ(stream.url(), dir() / "aufnahme_2026-12-10_15-06-42.caf");
  const std::vector<float> samples = sweep(50000);
  stream.append(std::span(samples).first(16000));
  // An empty block between two real ones must alter neither the count nor the file.
  stream.append({});
  stream.append(std::span(samples).subspan(16000));
  EXPECT_EQ(stream.written(), samples.size());
  stream.finish();
  stream.append(samples);  // after finish: counted, not written
  // The count is now 100000 while the file still holds 50000, which the size check after load
  // confirms.
  EXPECT_EQ(stream.written(), 2 * samples.size());
  stream.drain();

  const auto loaded = load(stream.url());
  ASSERT_TRUE(loaded);
  ASSERT_EQ(loaded->size(), samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) {
    ASSERT_LE(std::abs((*loaded)[i] - samples[i]), 1.0f / 32768) << i;
  }
}

TEST_F(LastRecordingTest, OutOfRangeSamplesClipAndNaNIsSilence) {
  Stream stream(kWhen);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<float> samples = {1.5f, -3.0f, nan, inf, -inf, 1.0f, -1.0f};
  stream.append(samples);
  stream.finish();
  stream.drain();
  const auto loaded = load(stream.url());
  ASSERT_TRUE(loaded);
  // 16-bit samples run from -32768 to 32767. Full scale upwards would need 32768 and so comes back
  // as 32767 / 32768, while -1.0 is met exactly.
  const std::vector<float> want = {32767 / 32768.0f, -1.0f, 0.0f, 32767 / 32768.0f, -1.0f, 32767 / 32768.0f, -1.0f};
  EXPECT_EQ(*loaded, want);
}

TEST_F(LastRecordingTest, StreamsInOneSecondGetNamesThatSortAsNewer) {
  Stream first(kWhen);
  Stream second(kWhen);
  Stream third(kWhen);
  Stream next(kWhen + 1s);
  EXPECT_EQ(first.url().filename(), "aufnahme_2026-12-10_15-06-42.caf");
  EXPECT_EQ(second.url().filename(), "aufnahme_2026-12-10_15-06-42_02.caf");
  EXPECT_EQ(third.url().filename(), "aufnahme_2026-12-10_15-06-42_03.caf");
  EXPECT_TRUE(second.hasFile());
  // The plain name sorts before "_02" because '.' precedes '_' in ASCII, and the next second wins
  // over both suffixes at its last digit, 43 against 42.
  const std::vector<std::string> byAge = {first.url().filename(), second.url().filename(), third.url().filename(),
                                          next.url().filename()};
  EXPECT_TRUE(std::is_sorted(byAge.begin(), byAge.end()));
}

TEST_F(LastRecordingTest, AKilledWriterLeavesALoadableFile) {
  const std::vector<float> samples = sweep(48000);
  fs::create_directories(dir());
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    Stream stream(kWhen);
    stream.append(samples);
    // Without this the kill could strike before the samples reach the file, and the size expected
    // below would depend on timing.
    stream.drain();
    ::kill(::getpid(), SIGKILL);  // no finish, no destructor: the header is as the last append left it
    ::_exit(1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Proves the child died by a signal; reaching _exit(1) would fail here.
  ASSERT_TRUE(WIFSIGNALED(status));
  const auto loaded = load(dir() / "aufnahme_2026-12-10_15-06-42.caf");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->size(), samples.size());
}

// A disk that fills mid-recording and then frees space again, played by the file size limit in a child
// (the writes fail as on a full disk). The limit is odd, so a short write ends inside a sample.
TEST_F(LastRecordingTest, ADiskThatFillsKeepsTheBeginningAndTakesTheRestWithoutAGapOnceSpaceReturns) {
  const std::vector<float> samples = sweep(48000);
  constexpr std::size_t kPiece = 8000;  // half a second, as a recording saves
  fs::create_directories(dir());
  int pipe[2];
  ASSERT_EQ(::pipe(pipe), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipe[0]);
    // By default this signal ends the process. Ignored, it lets the write past the limit fail with
    // EFBIG, which the stream can then report.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    // Only the soft limit is lowered, so the child may raise it again without privileges.
    const rlim_t unlimited = limit.rlim_cur;
    // 40003 bytes, room for at most 20001 samples of two bytes. The first half needs 48000 bytes,
    // so the limit is hit within its third piece.
    limit.rlim_cur = 2 * 20001 + 1;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    Stream stream(kWhen);
    std::uint64_t report[3] = {};
    std::size_t at = 0;
    // Leaves the index at 24000, where the second loop picks up once the limit is lifted.
    for (; at < samples.size() / 2; at += kPiece) stream.append(std::span(samples).subspan(at, kPiece));
    stream.drain();
    report[0] = stream.onDisk();
    report[1] = static_cast<std::uint64_t>(stream.error().value());
    limit.rlim_cur = unlimited;  // space returns
    ::setrlimit(RLIMIT_FSIZE, &limit);
    for (; at < samples.size(); at += kPiece) stream.append(std::span(samples).subspan(at, kPiece));
    stream.finish();
    stream.drain();
    report[2] = stream.onDisk();
    // Failed expectations in a forked child would not reach the parent's results, so the numbers
    // travel through the pipe and are judged there.
    const bool sent = ::write(pipe[1], report, sizeof report) == static_cast<ssize_t>(sizeof report);
    ::_exit(sent ? 0 : 1);
  }
  ::close(pipe[1]);
  std::uint64_t report[3] = {};
  // The parent has closed its own writing end, so a child that dies without reporting yields end
  // of file here instead of a read that waits for ever.
  const bool got = ::read(pipe[0], report, sizeof report) == static_cast<ssize_t>(sizeof report);
  ::close(pipe[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_TRUE(got);
  // Full: the beginning is on disk, not all of the first half, and the reason is the disk's.
  EXPECT_GT(report[0], 0u);
  EXPECT_LT(report[0], samples.size() / 2);
  EXPECT_EQ(report[1], static_cast<std::uint64_t>(EFBIG));
  // Space again: the samples held back went first, so the file is the whole recording in order.
  EXPECT_EQ(report[2], samples.size());
  const auto loaded = load(dir() / "aufnahme_2026-12-10_15-06-42.caf");
  ASSERT_TRUE(loaded);
  ASSERT_EQ(loaded->size(), samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) ASSERT_LE(std::abs((*loaded)[i] - samples[i]), 1.0f / 32768) << i;
}

TEST_F(LastRecordingTest, UnwritableFolderStillCountsWritten) {
  fs::create_directories(folder / "root");
  std::ofstream(dir()) << "a file where the folder should be";
  Stream stream(kWhen);
  EXPECT_FALSE(stream.hasFile());
  stream.append(sweep(100));
  stream.append(sweep(50));
  stream.finish();
  stream.drain();
  EXPECT_EQ(stream.written(), 150u);
  EXPECT_EQ(stream.error(), std::errc::not_a_directory);
  EXPECT_EQ(stream.onDisk(), 0u);
}

// A recording held in memory written once space returns: in the Stream's format, under the name a Stream
// would have taken, or over its own file the disk cut short; never over another recording.
TEST_F(LastRecordingTest, AWholeRecordingIsWrittenUnderAStreamsNameOrOverItsCutFile) {
  const std::vector<float> samples = sweep(20000);
  const auto readsBackAsStreamed = [&](const fs::path& file) {
    const auto loaded = load(file);
    ASSERT_TRUE(loaded);
    ASSERT_EQ(loaded->size(), samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
      // Exact equality, not a tolerance: both ways of writing must round each sample alike.
      ASSERT_EQ((*loaded)[i], static_cast<float>(platform::media::pcm16FromFloat(samples[i])) / 32768.0f) << i;
    }
  };
  {
    SCOPED_TRACE("no folder yet: made");
    const WrittenWhole first = writeWhole(samples, kWhen, std::nullopt);
    ASSERT_FALSE(first.error) << first.error.message();
    EXPECT_EQ(first.name, "aufnahme_2026-12-10_15-06-42.caf");
    readsBackAsStreamed(dir() / first.name);
  }
  {
    SCOPED_TRACE("the second's first name taken");
    // The file from the block above still holds the plain name, so this stream gets "_02" and the
    // whole recording after it "_03".
    Stream other(kWhen);  // a later recording of the same second holds "_02" now
    const WrittenWhole next = writeWhole(samples, kWhen, std::nullopt);
    ASSERT_FALSE(next.error);
    EXPECT_EQ(next.name, "aufnahme_2026-12-10_15-06-42_03.caf");
    EXPECT_EQ(other.url().filename(), "aufnahme_2026-12-10_15-06-42_02.caf");
    other.finish();
    other.drain();
    EXPECT_EQ(load(other.url()), std::vector<float>{}) << "the other recording's file untouched";
  }
  {
    SCOPED_TRACE("its own cut file completed");
    // These bytes are no audio, so the load below succeeds only if the old content was replaced,
    // not added to.
    std::ofstream(dir() / "aufnahme_cut.caf") << "the beginning only";
    const WrittenWhole whole = writeWhole(samples, kWhen, "aufnahme_cut.caf");
    ASSERT_FALSE(whole.error);
    EXPECT_EQ(whole.name, "aufnahme_cut.caf");
    readsBackAsStreamed(dir() / "aufnahme_cut.caf");
  }
  {
    SCOPED_TRACE("a file where the folder belongs");
    fs::remove_all(dir());
    std::ofstream(dir()) << "not a folder";
    const WrittenWhole refused = writeWhole(samples, kWhen, std::nullopt);
    EXPECT_TRUE(refused.error);
    EXPECT_EQ(refused.name, "");
    EXPECT_TRUE(fs::is_regular_file(dir()));
  }
}

TEST_F(LastRecordingTest, PruningKeepsTheTenNewestAndTheProtected) {
  std::vector<std::string> recordings;
  for (int i = 0; i < 12; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "aufnahme_2026-01-%02d_10-00-00.%s", i + 1, i == 5 ? "wav" : "caf");
    recordings.push_back(name);
    touch(name);
  }
  touch("aufnahme_2000-01-01_00-00-00.WAV");
  touch("notes.txt");
  // Of twelve recordings these two fall outside the ten newest, so they alone are at stake in each
  // pruning.
  const std::string oldest = recordings[0], secondOldest = recordings[1];

  protectedNames() = {oldest, secondOldest};
  prune();
  // Twelve recordings and two other files: nothing went.
  EXPECT_EQ(names().size(), 14u) << "protected recordings stay";

  protectedNames() = {secondOldest};
  prune();
  const auto left = names();
  EXPECT_EQ(std::count(left.begin(), left.end(), oldest), 0);
  EXPECT_EQ(std::count(left.begin(), left.end(), secondOldest), 1);
  // The upper-case extension keeps this file out of the pruning, although its date is the oldest
  // of all.
  EXPECT_EQ(std::count(left.begin(), left.end(), "aufnahme_2000-01-01_00-00-00.WAV"), 1);
  EXPECT_EQ(std::count(left.begin(), left.end(), "notes.txt"), 1);

  protectedNames().clear();
  prune();
  EXPECT_EQ(names().size(), 12u);  // ten recordings and the two other files
}

TEST_F(LastRecordingTest, MakingAStreamPrunesAndRemovesTheLegacyFile) {
  // Ten recordings fill the quota, so the new stream makes eleven and day 00 has to go.
  for (int i = 0; i < 10; ++i) touch("aufnahme_2026-01-0" + std::to_string(i) + "_10-00-00.caf");
  std::ofstream(folder / "root" / "letzte_aufnahme.wav") << "x";
  Stream stream(kWhen);
  EXPECT_FALSE(fs::exists(folder / "root" / "letzte_aufnahme.wav"));
  const auto left = names();
  EXPECT_EQ(left.size(), 10u);
  EXPECT_EQ(std::count(left.begin(), left.end(), "aufnahme_2026-01-00_10-00-00.caf"), 0) << "the oldest went";
  EXPECT_EQ(std::count(left.begin(), left.end(), stream.url().filename().string()), 1);
}

TEST_F(LastRecordingTest, LoadTakesTheFirstChannelAndRefusesWhatIsNotAudio) {
  fs::create_directories(dir());
  // Three frames at 44100 Hz come back as three samples, so load does not resample. Quarters are
  // exact in binary, which allows comparing with equality.
  auto stereo = platform::media::PcmBuffer::fromChannels({44100, 2}, {{0.25f, 0.5f, 0.75f}, {-0.5f, -0.5f, -0.5f}});
  ASSERT_TRUE(stereo);
  platform::media::writeAudioFile(dir() / "stereo.wav", *stereo);
  EXPECT_EQ(load(dir() / "stereo.wav"), (std::vector<float>{0.25f, 0.5f, 0.75f}));

  std::ofstream(dir() / "text.caf") << "not audio at all";
  EXPECT_EQ(load(dir() / "text.caf"), std::nullopt);
  EXPECT_EQ(load(dir() / "missing.caf"), std::nullopt);

  Stream empty(kWhen);
  empty.finish();
  empty.drain();
  // A recording without samples loads as an empty vector; nullopt is kept for files that are
  // missing or unreadable as audio.
  EXPECT_EQ(load(empty.url()), std::vector<float>{});
}

}  // namespace
}  // namespace quindle::app::LastRecording
