/*
 * Puts array, disk-backed and borrowed sample sources through the same reads and expects the same
 * answers from them. Samples are raw floats, written to a temporary file or decoded from an
 * encoded tone. Reads go into buffers preset to a marker value, so places that copySamples leaves
 * alone stay visible. The factory tests compare its decoded samples with the engine loader's and
 * check that its temporary file disappears, on cleanup or after a failed decode.
 */
#include "models/AudioSampleSource.h"

#include <gtest/gtest.h>

#include "engine/Core/Audio/AudioProcessor.h"
#include "platform/media/MediaError.h"
#include "tests/platform/media/MediaFixtures.h"
#include "tests/support/hub/TempDir.h"

namespace quindle::models {
namespace {

std::vector<float> ten() {
  std::vector<float> s(10);
  for (int i = 0; i < 10; ++i) s[static_cast<std::size_t>(i)] = static_cast<float>(i + 1);
  return s;
}

// All sources over the same ten samples answer every case alike.
TEST(AudioSampleSource, CopiesTheRunInsideTheSourceAndLeavesTheRestAlone) {
  testing::TempDir dir;
  const auto samples = ten();
  // Ten floats of four bytes each make the 40 bytes, written exactly as they lie in memory.
  testing::writeFile(dir / "ten.f32", std::string(reinterpret_cast<const char*>(samples.data()), 40));
  const ArrayAudioSampleSource array(samples);
  const DiskBackedAudioSampleSource disk(dir / "ten.f32");
  // This source reads the vector in place, so samples has to outlive it and must not be
  // reallocated meanwhile.
  const SpanAudioSampleSource borrowed(samples);
  struct Case {
    const char* name;
    std::int64_t offset, count;
    std::vector<float> expected;  // the first five places of a buffer of −1
  };
  // Offset 8 with count 5 reaches only the samples 9 and 10, so three places keep −1. A negative
  // offset is moved to 0 with the count unchanged: −3 with 4 gives 1 to 4, not just the single
  // sample that positions −3 to 0 would cover.
  const Case cases[] = {
      {"past the end", 8, 5, {9, 10, -1, -1, -1}},        {"negative offset", -3, 4, {1, 2, 3, 4, -1}},
      {"offset at the end", 10, 4, {-1, -1, -1, -1, -1}}, {"count 0", 2, 0, {-1, -1, -1, -1, -1}},
      {"negative count", 2, -4, {-1, -1, -1, -1, -1}},    {"inside", 3, 2, {4, 5, -1, -1, -1}},
  };
  for (const AudioSampleSource* source :
       {static_cast<const AudioSampleSource*>(&array), static_cast<const AudioSampleSource*>(&disk),
        static_cast<const AudioSampleSource*>(&borrowed)}) {
    EXPECT_EQ(source->sampleCount(), 10);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      std::vector<float> buffer(5, -1.0f);
      source->copySamples(buffer.data(), c.offset, c.count);
      EXPECT_EQ(buffer, c.expected);
    }
  }
  const ArrayAudioSampleSource empty({});
  std::vector<float> buffer(2, -1.0f);
  empty.copySamples(buffer.data(), 0, 2);
  EXPECT_EQ(buffer, (std::vector<float>{-1, -1}));
  EXPECT_EQ(borrowed.samples().data(), samples.data());  // read in place, never copied
}

TEST(AudioSampleSource, ADiskBackedSourceCountsWholeSamplesAndCleansUpOnce) {
  testing::TempDir dir;
  testing::writeFile(dir / "odd.f32", std::string(18, '\0'));  // 4 samples and 2 stray bytes
  const DiskBackedAudioSampleSource source(dir / "odd.f32");
  // 18 / 4 is 4 with 2 left over; the incomplete fifth sample is not counted.
  EXPECT_EQ(source.sampleCount(), 4);
  source.cleanup();
  EXPECT_FALSE(std::filesystem::exists(dir / "odd.f32"));
  source.cleanup();  // already gone: nothing happens
  // Starting from −1 shows that the zeros below were really copied from the file's content.
  std::vector<float> buffer(4, -1.0f);
  source.copySamples(buffer.data(), 0, 4);  // still mapped
  EXPECT_EQ(buffer, (std::vector<float>(4, 0.0f)));
}

TEST(AudioSampleSource, ADecodedFileGivesTheEngineLoadersSamples) {
  testing::TempDir dir;
  const auto mp3 = dir / "tone.mp3";
  testing::media::encodeTone(mp3, 3, 44100, 2, "-c:a libmp3lame -b:a 128k");
  const std::vector<float> loaded = engine::AudioProcessor::loadAudioAsFloatArray(mp3.string());
  const auto result = AudioSourceFactory::makeDiskBackedSource(mp3, 16000);
  // The buffer below is sized from loaded, so differing lengths have to end the test here.
  ASSERT_EQ(result.source->sampleCount(), static_cast<std::int64_t>(loaded.size()));
  EXPECT_GE(result.conversionSeconds, 0.0);
  std::vector<float> disk(loaded.size());
  result.source->copySamples(disk.data(), 0, static_cast<std::int64_t>(disk.size()));
  EXPECT_EQ(disk, loaded);
  const ArrayAudioSampleSource array(loaded);
  std::vector<float> window(1000, 0.0f), fromArray(1000, 0.0f);
  // Reading samples 20000 to 20999 checks that a large offset is counted in samples, not bytes.
  result.source->copySamples(window.data(), 20000, 1000);
  array.copySamples(fromArray.data(), 20000, 1000);
  EXPECT_EQ(window, fromArray);
  const auto file = result.source->fileURL();
  EXPECT_TRUE(std::filesystem::exists(file));
  result.source->cleanup();
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST(AudioSampleSource, AnUnreadableFileFailsAndLeavesNoTemporaryFile) {
  testing::TempDir dir;
  testing::writeFile(dir / "noise.mp3", "this is not audio at all");
  // Counts by name prefix in the shared temporary folder. Comparing with the count taken before
  // tolerates files left there earlier.
  auto temporaries = [] {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(std::filesystem::temp_directory_path()))
      if (e.path().filename().string().rfind("quindle-samples-", 0) == 0) ++n;
    return n;
  };
  const int before = temporaries();
  EXPECT_THROW((void)AudioSourceFactory::makeDiskBackedSource(dir / "noise.mp3", 16000), platform::media::MediaError);
  // A missing file raises the same error type as one that cannot be decoded.
  EXPECT_THROW((void)AudioSourceFactory::makeDiskBackedSource(dir / "missing.wav", 16000), platform::media::MediaError);
  EXPECT_EQ(temporaries(), before);
}

}  // namespace
}  // namespace quindle::models
