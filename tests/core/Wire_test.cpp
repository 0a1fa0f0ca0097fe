/*
 * Exercises the frame format both ways: bytes to frames with readFrame, values to bytes with
 * encode and write. A frame is a four-byte little-endian JSON length, the JSON, a four-byte
 * little-endian audio length in bytes, then the samples as 32-bit floats. Most tests build bytes
 * from hex, feed them through an in-memory source that keeps its position, and read one or more
 * frames from it; the last one uses kernel pipes. Input that ends early must surface as the closed
 * error, which expectClosed checks.
 */
#include "core/Wire.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include "core/EngineHelperError.h"

using quindle::core::ByteSource;
using quindle::core::EngineHelperError;
namespace Wire = quindle::core::Wire;

namespace {

// User-visible texts are compared in German, the source language; fixed before the first T().
[[maybe_unused]] const bool kGerman = [] { return ::setenv("LANGUAGE", "de", 1) == 0; }();

}  // namespace

namespace {

// Two digits make one byte, high digit first: "1e" keeps 1 in pending, then pushes 1 * 16 + 14 =
// 30. Spaces are skipped wherever they stand, and uppercase digits are rejected.
std::string fromHex(std::string_view hex) {
  std::string out;
  int pending = -1;
  for (const char c : hex) {
    if (c == ' ') continue;
    const int v = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
    if (v < 0) throw std::invalid_argument("bad hex");
    if (pending < 0) {
      pending = v;
    } else {
      out.push_back(static_cast<char>(pending * 16 + v));
      pending = -1;
    }
  }
  return out;
}

// Serves a byte string in pieces of at most `chunk` bytes per read.
class ChunkedSource final : public ByteSource {
 public:
  explicit ChunkedSource(std::string bytes, std::size_t chunk = SIZE_MAX) : bytes_(std::move(bytes)), chunk_(chunk) {}
  // Returns 0 once the bytes are used up, which is how a reader recognises the end of input. That
  // last empty read is counted in reads_ too.
  std::size_t read(void* data, std::size_t size) override {
    const std::size_t n = std::min({size, chunk_, bytes_.size() - pos_});
    std::memcpy(data, bytes_.data() + pos_, n);
    pos_ += n;
    ++reads_;
    return n;
  }
  [[nodiscard]] std::size_t reads() const { return reads_; }

 private:
  std::string bytes_;
  std::size_t chunk_;
  std::size_t pos_ = 0;
  std::size_t reads_ = 0;
};

// Exceptions of other types are not caught here, so they fail the calling test. FAIL() returns
// from this helper only; the caller goes on.
void expectClosed(ByteSource& source) {
  try {
    (void)Wire::readFrame(source);
    FAIL() << "expected the closed error";
  } catch (const EngineHelperError& e) {
    EXPECT_EQ(e.kind(), EngineHelperError::Kind::closed);
    EXPECT_STREQ(e.what(), "Die Umwandlung wurde unterbrochen (Hilfsprozess beendet).");
  }
}

// {"op":"load","fallback":false} with no audio, and a reply-sized frame with two samples 1.0 and -2.0.
constexpr std::string_view kLoadJson = R"({"op":"load","fallback":false})";
// 1e000000 is 30, the length of kLoadJson; the closing zero is the audio length, present even
// without audio.
constexpr std::string_view kLoadHex = "1e000000 7b226f70223a226c6f6164222c2266616c6c6261636b223a66616c73657d 00000000";
constexpr std::string_view kRunHex = "02000000 7b7d 08000000 0000803f 000000c0";

}  // namespace

TEST(Wire, HexFixturesEncodeAndDecodeExactly) {
  EXPECT_EQ(Wire::encode(kLoadJson, {}), fromHex(kLoadHex));
  const float samples[] = {1.0f, -2.0f};
  EXPECT_EQ(Wire::encode("{}", samples), fromHex(kRunHex));

  // Both frames lie in one source that hands out as much as is asked for. A reader that asked for
  // more than its own frame would swallow the start of the second.
  ChunkedSource both(fromHex(kLoadHex) + fromHex(kRunHex));
  const auto load = Wire::readFrame(both);
  EXPECT_EQ(load.json, kLoadJson);
  EXPECT_TRUE(load.samples.empty());
  const auto run = Wire::readFrame(both);
  EXPECT_EQ(run.json, "{}");
  EXPECT_THAT(run.samples, ::testing::ElementsAre(1.0f, -2.0f));
  expectClosed(both);  // input ending right after a complete frame: the next read is closed
}

TEST(Wire, FrameDeliveredOneByteAtATimeIsReadWhole) {
  std::vector<float> samples(3000);
  // Multiples of 0.25 from -7 to 742.75 are exact in a float, so the samples can be compared for
  // equality.
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i) * 0.25f - 7.0f;
  const std::string json = R"({"op":"run","fallback":true,"options":{"language":"de"}})";
  ChunkedSource trickle(Wire::encode(json, samples), 1);
  const auto frame = Wire::readFrame(trickle);
  EXPECT_EQ(frame.json, json);
  EXPECT_EQ(frame.samples, samples);
  // 3000 samples are 12000 audio bytes at one byte per read; the two lengths and the JSON push the
  // count above that.
  EXPECT_GT(trickle.reads(), 12000u);
}

TEST(Wire, AudioByteCountsThatAreNotWholeSamples) {
  struct Case {
    const char* name;
    std::string hex;
    std::size_t samples;
  };
  const Case cases[] = {
      {"A = 0", "00000000 00000000", 0},
      {"A = 10: two samples, two bytes dropped", "00000000 0a000000 0000803f 0000803f aabb", 2},
      {"A = 3: no sample", "00000000 03000000 010203", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A complete frame follows each odd one. If the two spare bytes of A = 10 were left unread,
    // they would be taken for the start of the next JSON length.
    ChunkedSource source(fromHex(c.hex) + fromHex(kLoadHex));
    const auto frame = Wire::readFrame(source);
    EXPECT_TRUE(frame.json.empty());
    EXPECT_EQ(frame.samples.size(), c.samples);
    EXPECT_EQ(Wire::readFrame(source).json, kLoadJson) << "the stream stays in step";
  }
}

TEST(Wire, InputEndingInsideAFrameIsClosed) {
  // 4 + 2 + 4 + 8 = 18 bytes, so the cuts run from 1 to 17; the empty input is tried separately
  // below.
  const std::string whole = fromHex(kRunHex);
  // Every proper prefix (inside J, the JSON, A or the audio) ends in `closed`.
  for (std::size_t cut = 1; cut < whole.size(); ++cut) {
    SCOPED_TRACE(cut);
    ChunkedSource source(whole.substr(0, cut));
    expectClosed(source);
  }
  ChunkedSource empty("");
  expectClosed(empty);
}

TEST(Wire, HugeLengthsOnAShortStreamEndWithoutHugeAllocation) {
  // The claimed lengths are 4294967295 and 2147483648 bytes of JSON, then 4294967295 bytes of
  // audio after valid JSON. An allocation failure would not be an EngineHelperError and so would
  // fail the test.
  const char* cases[] = {"ffffffff 7b7d", "00000080 7b7d", "02000000 7b7d ffffffff 0000"};
  for (const char* hex : cases) {
    SCOPED_TRACE(hex);
    ChunkedSource source(fromHex(hex));
    expectClosed(source);
  }
}

TEST(Wire, ReadErrorPassesThroughUnchanged) {
  class Failing final : public ByteSource {
   public:
    std::size_t read(void*, std::size_t) override { throw std::system_error(EIO, std::generic_category(), "read"); }
  } failing;
  try {
    (void)Wire::readFrame(failing);
    FAIL();
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code().value(), EIO);
  }
}

TEST(Wire, ReadExactlyOfNothingReadsNothing) {
  ChunkedSource source("abc");
  EXPECT_EQ(Wire::readExactly(source, 0), "");
  // A read of zero bytes returns 0, just like ended input, so a request for nothing must not reach
  // the source.
  EXPECT_EQ(source.reads(), 0u);
  EXPECT_EQ(Wire::readExactly(source, 3), "abc");
}

TEST(Wire, MessagesTooLongForTheLengthFieldAreRefusedBeforeWriting) {
  const float one = 0;
  // A span claiming 2^30 samples (2^32 bytes): the length check must come before any access.
  const std::span<const float> tooMany(&one, std::size_t{1} << 30);
  // 2^30 samples of 4 bytes are 4294967296, one more than a four-byte length can hold.
  EXPECT_THROW((void)Wire::encode("{}", tooMany), std::length_error);
}

TEST(Wire, FramesCrossARealPipe) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  std::vector<float> samples(40000, 0.5f);  // more than a pipe holds: the reader runs concurrently
  std::thread writer([&] {
    Wire::write(fds[1], kLoadJson, samples);
    ::close(fds[1]);
  });
  const auto frame = Wire::readFrame(fds[0]);
  // The thread refers to fds itself, so it must have finished before the array is filled again by
  // the second pipe2.
  writer.join();
  EXPECT_EQ(frame.json, kLoadJson);
  EXPECT_EQ(frame.samples, samples);
  quindle::core::FdSource rest(fds[0]);
  expectClosed(rest);
  ::close(fds[0]);

  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  ::close(fds[0]);
  // EPIPE can be observed only while SIGPIPE does not end the process, as its default action
  // would.
  try {
    Wire::write(fds[1], kLoadJson, {});
    FAIL() << "writing to a pipe without reader succeeded";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code().value(), EPIPE);
  }
  ::close(fds[1]);
}
