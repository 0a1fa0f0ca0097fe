#include "platform/media/write/FloatAudioStream.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "platform/media/MediaError.h"
#include "platform/media/read/SoundFileReader.h"
#include "tests/platform/media/MediaFixtures.h"

namespace quindle::platform::media {
namespace {

using quindle::testing::media::TempFolder;

PcmBuffer ramp(PcmFormat format, std::uint32_t frames, float start) {
  auto buffer = PcmBuffer::make(format, frames);
  for (std::uint32_t c = 0; c < format.channelCount; ++c) {
    for (std::uint32_t f = 0; f < frames; ++f) buffer->channel(c)[f] = start + 0.001f * f - 0.5f * c;
  }
  buffer->setFrameLength(frames);
  return *buffer;
}

std::vector<std::vector<float>> readAll(const std::filesystem::path& path) {
  auto reader = SoundFileReader::open(path);
  auto buffer = PcmBuffer::make(reader.format(), std::max<std::int64_t>(reader.length(), 1));
  reader.read(*buffer, static_cast<std::uint32_t>(reader.length()));
  std::vector<std::vector<float>> channels;
  for (std::uint32_t c = 0; c < reader.format().channelCount; ++c) {
    const auto samples = buffer->frames(c);
    channels.emplace_back(samples.begin(), samples.end());
  }
  return channels;
}

TEST(FloatAudioStream, PiecesReadBackExactlyInBothContainers) {
  TempFolder dir;
  for (const std::string name : {"a.caf", "b.WAV"}) {
    SCOPED_TRACE(name);
    const PcmFormat format{48000, 2};
    auto stream = FloatAudioStream::create(dir / name, format);
    const PcmBuffer first = ramp(format, 1000, 0.1f);
    const PcmBuffer second = ramp(format, 37, -0.2f);
    stream->append(first);
    stream->append(second);
    EXPECT_EQ(stream->frames(), 1037);
    // Readable whole before it is finished: the header follows every piece.
    EXPECT_EQ(SoundFileReader::open(dir / name).length(), 1037);
    stream->finish();

    const auto channels = readAll(dir / name);
    ASSERT_EQ(channels.size(), 2u);
    for (std::uint32_t c = 0; c < 2; ++c) {
      ASSERT_EQ(channels[c].size(), 1037u);
      EXPECT_EQ(channels[c][999], first.frames(c)[999]);
      EXPECT_EQ(channels[c][1036], second.frames(c)[36]);
    }
  }
}

TEST(FloatAudioStream, RefusesWhatItCannotWrite) {
  TempFolder dir;
  const PcmFormat mono{16000, 1};
  struct Case {
    const char* what;
    std::filesystem::path path;
    PcmFormat format;
  };
  { std::ofstream(dir / "taken.caf") << "x"; }
  for (const auto& c : {Case{"unknown extension", dir / "x.mp3", mono}, Case{"existing file", dir / "taken.caf", mono},
                        Case{"missing folder", dir / "no" / "x.caf", mono},
                        Case{"fractional rate", dir / "f.caf", PcmFormat{44100.5, 1}},
                        Case{"no channels", dir / "n.caf", PcmFormat{16000, 0}}}) {
    SCOPED_TRACE(c.what);
    try {
      (void)FloatAudioStream::create(c.path, c.format);
      ADD_FAILURE() << "created";
    } catch (const MediaError& error) {
      EXPECT_NE(std::string(error.what()).find(c.path.string()), std::string::npos) << error.what();
    }
  }
  std::ifstream taken(dir / "taken.caf");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(taken), {}), "x") << "an existing file is never replaced";

  auto stream = FloatAudioStream::create(dir / "mono.caf", mono);
  EXPECT_THROW(stream->append(ramp(PcmFormat{16000, 2}, 10, 0)), MediaError);
  stream->finish();
  EXPECT_THROW(stream->append(ramp(mono, 10, 0)), MediaError) << "a finished stream takes nothing";
}

// The child's side: 0 when the file held every accepted frame.
int fillTheDisk(const std::filesystem::path& path) {
  ::signal(SIGXFSZ, SIG_IGN);
  rlimit limit{};
  ::getrlimit(RLIMIT_FSIZE, &limit);
  const rlim_t saved = limit.rlim_cur;
  limit.rlim_cur = 64 * 1024;
  ::setrlimit(RLIMIT_FSIZE, &limit);
  const PcmFormat mono{16000, 1};
  auto stream = FloatAudioStream::create(path, mono);
  int refused = 0;
  for (int i = 0; i < 40 && refused == 0; ++i) {
    try {
      stream->append(ramp(mono, 1000, 0.01f * i));
    } catch (const MediaError&) {
      refused = i;
    }
  }
  const std::int64_t accepted = stream->frames();
  stream.reset();
  limit.rlim_cur = saved;
  ::setrlimit(RLIMIT_FSIZE, &limit);
  const auto channels = readAll(path);
  const bool whole = static_cast<std::int64_t>(channels[0].size()) == accepted && accepted > 0;
  // Every accepted frame holds the sample of its piece: frame k is frame k % 1000 of piece k / 1000.
  bool same = whole;
  for (std::int64_t k = 0; same && k < accepted; k += 499) {
    same = channels[0][k] == ramp(mono, 1000, 0.01f * (k / 1000)).frames(0)[k % 1000];
  }
  return refused > 0 && whole && same ? 0 : 1;
}

// A disk that fills up: the piece that does not fit is refused with an error, and the file still reads
// back as every frame that was accepted before it. The size limit stands in for the full disk; it is set
// in a child process so that nothing else of the test program meets it.
TEST(FloatAudioStream, AFullDiskKeepsEveryFrameWrittenBefore) {
  TempFolder dir;
  const auto path = dir / "full.caf";
  EXPECT_EXIT(std::exit(fillTheDisk(path)), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quindle::platform::media
