/*
 * Drives AudioConverter through its three jobs: mixing down to mono, copying mono to more
 * channels, and changing the sample rate. The tests feed planar float channels through convertAll,
 * which ends with a flush, then compare the collected output with values worked out by hand or
 * from the sine formula.
 */
#include "platform/media/convert/AudioConverter.h"

#include "platform/media/MediaError.h"
#include "tests/platform/media/MediaFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace quindle::platform::media {
namespace {

using quindle::testing::media::rmsOf;

// Feeds `in` to the converter `piece` frames at a time and returns all output, one vector per
// channel. Needs at least one channel, channels of equal length and a piece above 0, since the
// loop steps by it.
std::vector<std::vector<float>> convertAll(AudioConverter& converter, const std::vector<std::vector<float>>& in,
                                           std::size_t piece) {
  std::vector<std::vector<float>> out;
  const std::size_t frames = in[0].size();
  for (std::size_t at = 0; at < frames; at += piece) {
    std::vector<const float*> channels;
    for (const auto& ch : in) channels.push_back(ch.data() + at);
    // The last piece may be shorter: 88200 frames in pieces of 1001 end with one of 112.
    converter.convert(channels, std::min(piece, frames - at), out);
  }
  // The resampler holds back frames until later input arrives; without the flush the end of the
  // stream would be missing.
  converter.flush(out);
  return out;
}

// The down-mix is fixed: the plain mean of all channels, whatever their number or layout.
TEST(AudioConverter, DownMixIsThePlainMeanOfAllChannels) {
  struct Case {
    std::vector<std::vector<float>> in;
    std::vector<float> want;
  };
  const Case cases[] = {
      {{{0.5f, 1.0f}, {-0.25f, 1.0f}}, {0.125f, 1.0f}},
      {{{0.3f}, {0.6f}, {0.9f}}, {0.6f}},
      {{{1.0f}, {1.0f}, {1.0f}, {1.0f}, {1.0f}, {-1.0f}}, {(5.0f - 1.0f) / 6.0f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in.size());
    // Equal rates on both sides leave the mix as the only change, so output frames match input
    // frames one to one.
    AudioConverter converter({16000, static_cast<std::uint32_t>(c.in.size())}, {16000, 1});
    const auto out = convertAll(converter, c.in, 1);
    ASSERT_EQ(out.size(), 1u);
    ASSERT_EQ(out[0].size(), c.want.size());
    for (std::size_t i = 0; i < c.want.size(); ++i) EXPECT_FLOAT_EQ(out[0][i], c.want[i]);
  }
}

TEST(AudioConverter, MonoIsCopiedToEveryChannelAndOtherChangesAreRefused) {
  AudioConverter up({16000, 1}, {16000, 2});
  const auto out = convertAll(up, {{0.25f, -0.5f}}, 2);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], (std::vector<float>{0.25f, -0.5f}));
  EXPECT_EQ(out[1], out[0]);
  // Only down to mono or up from mono is defined; two channels to three has no fixed meaning and
  // is refused at construction, as are a zero and a fractional rate.
  EXPECT_THROW(AudioConverter({16000, 2}, {16000, 3}), MediaError);
  EXPECT_THROW(AudioConverter({0, 1}, {16000, 1}), MediaError);
  EXPECT_THROW(AudioConverter({44100.5, 1}, {16000, 1}), MediaError);
}

// A tone keeps its level through the resampler, and feeding it in pieces gives the same stream as
// feeding it at once (the filter state carries over, so pieces join without seams).
TEST(AudioConverter, ResamplingKeepsTheToneAndJoinsPiecesSeamlessly) {
  const int inRate = 44100;
  std::vector<float> tone(inRate * 2);
  for (std::size_t i = 0; i < tone.size(); ++i)
    tone[i] = 0.5f * static_cast<float>(std::sin(2 * M_PI * 1000.0 * i / inRate));
  AudioConverter once({static_cast<double>(inRate), 1}, {16000, 1});
  const auto whole = convertAll(once, {tone}, tone.size());
  AudioConverter pieces({static_cast<double>(inRate), 1}, {16000, 1});
  const auto pieced = convertAll(pieces, {tone}, 1001);
  // 88200 frames at 44100 Hz last 2 s, which is 32000 frames at 16 kHz; the filter's edges may
  // cost or add a frame or two.
  ASSERT_NEAR(static_cast<double>(whole[0].size()), 32000.0, 2.0);
  ASSERT_EQ(pieced[0].size(), whole[0].size());
  for (std::size_t i = 0; i < whole[0].size(); ++i) ASSERT_NEAR(pieced[0][i], whole[0][i], 1e-6f) << i;
  // Away from the edges the output is the tone sampled at 16 kHz.
  double worst = 0;
  // Leaves out 1000 frames (62.5 ms) at each end, where the filter runs into silence instead of
  // tone.
  for (std::size_t i = 1000; i < 31000; ++i) {
    const double want = 0.5 * std::sin(2 * M_PI * 1000.0 * static_cast<double>(i) / 16000.0);
    worst = std::max(worst, std::fabs(want - whole[0][i]));
  }
  EXPECT_LT(worst, 0.01);
  // A sine of peak 0.5 has an RMS of 0.5 / sqrt(2), about 0.354. At 16 frames a period, 30000
  // frames are 1875 whole periods, so no part period skews it.
  EXPECT_NEAR(rmsOf(whole[0].data() + 1000, 30000), 0.5f / std::sqrt(2.0f), 0.005f);
}

}  // namespace
}  // namespace quindle::platform::media
