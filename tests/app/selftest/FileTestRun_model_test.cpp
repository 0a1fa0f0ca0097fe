// The file self-test as CI runs it: the real executable converts a talk of two voices taking turns (held-out
// German recordings of the trained test model, its speech model) with the diarizer's models of the real
// architectures imported where the application looks for them (the community-1 checkpoint fixture, random
// weights, its segmentation balanced on the talk so that it hears two local speakers), saves the page without
// names, separates again asking for three people, which must find a speaker 2, names that speaker
// "Testname" and saves the page with names, which carries the name.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/Constants.h"
#include "core/ModelPaths.h"
#include "platform/media/PcmBuffer.h"
#include "platform/media/write/AudioFileWriter.h"
#include "tests/app/AppProcess.h"
#include "tests/support/DiarizerModelSet.h"
#include "tests/support/Fixtures.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TrainedModel.h"
#include "tests/support/TwoVoiceTalk.h"

namespace quindle::app {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(FileTestRun, APageWithoutNamesThenAfterASeparationIntoThreeAPageWithTheName) {
  std::string why;
  const auto model = testsupport::TrainedModel::fromEnvironment(why);
  if (!model) QUINDLE_FIXTURE_MISSING() << why;
  // Four turns of three recordings, as the two-voice end-to-end test has them: each voice has enough words
  // to count as a speaker of its own.
  const auto talk = testsupport::twoVoiceTalk(*model, 4, 3, why);
  ASSERT_TRUE(talk) << why;

  quindle::testing::TempFolder folder{"filetest_run"};
  testsupport::AppHome home(folder / "home");
  const fs::path data = folder / "home" / "data";
  {
    quindle::testing::ScopedEnvironment env({{"XDG_DATA_HOME", data.string()}});
    model->importInto(core::ModelPaths::modelFolder(std::string(core::Constants::modelName)));
  }
  if (!testsupport::installBalancedCommunitySet(data / "Kelvarra" / "Models", talk->samples, why)) {
    QUINDLE_FIXTURE_MISSING() << why;
  }

  auto buffer = platform::media::PcmBuffer::fromChannels({16000, 1}, {talk->samples});
  ASSERT_TRUE(buffer);
  const fs::path wav = folder / "gespraech.wav";
  platform::media::writeAudioFile(wav, *buffer);

  const fs::path suppressions = folder / "lsan.supp";
  std::ofstream(suppressions) << "leak:libfontconfig.so\n";
  platform::process::SpawnOptions options;
  options.pipeStdin = false;
  options.environment = home.environment({{"TARNWICK_FILETEST", wav.string()},
                                          {"TARNWICK_PAGES_ROOT", (folder / "pages").string()},
                                          {"LSAN_OPTIONS", "suppressions=" + suppressions.string()}});
  auto child = platform::process::ChildProcess::spawn(QUINDLE_EXECUTABLE, {}, options);
  std::string out;
  char chunk[4096];
  for (ssize_t n; (n = ::read(child.stdoutFd(), chunk, sizeof chunk)) > 0;)
    out.append(chunk, static_cast<std::size_t>(n));
  // A guard against a hang: the talk is a minute long, and the real networks' sizes are slow under the
  // sanitizers on a busy machine.
  const auto status = testsupport::waitForExit(child, std::chrono::seconds(600));
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_TRUE(status && status->exited) << out;
  EXPECT_EQ(status->code, 0) << out;
  ASSERT_EQ(lines.size(), 4u) << out << home.tail();

  EXPECT_TRUE(lines[0].starts_with("[filetest] nach Umwandlung: stage=naming ")) << lines[0];
  const std::string withoutPrefix = "[filetest] ohne Namen gespeichert: ";
  ASSERT_TRUE(lines[1].starts_with(withoutPrefix)) << lines[1];
  const fs::path plain = lines[1].substr(withoutPrefix.size());
  ASSERT_TRUE(fs::is_regular_file(plain)) << plain;
  EXPECT_EQ(slurp(plain).find("Testname"), std::string::npos);

  EXPECT_TRUE(lines[2].starts_with("[filetest] nach Neu trennen (3 Personen): stage=naming ")) << lines[2];
  // Asked for three people, the balanced segmentation hears at least the talk's two voices.
  const auto at = lines[2].find(" speakers=");
  ASSERT_NE(at, std::string::npos) << lines[2];
  const int speakers = std::stoi(lines[2].substr(at + 10));
  // The log tells a separation that failed (its note) from one that heard a single voice.
  EXPECT_GE(speakers, 2) << lines[2] << "\n" << home.tail(40);
  EXPECT_LE(speakers, 3) << lines[2] << "\n" << home.tail(40);

  const std::string withPrefix = "[filetest] mit Namen gespeichert: ";
  ASSERT_TRUE(lines[3].starts_with(withPrefix)) << lines[3];
  ASSERT_TRUE(lines[3].ends_with(" stage=saved")) << lines[3];
  const fs::path named = lines[3].substr(withPrefix.size(), lines[3].size() - withPrefix.size() - 12);
  ASSERT_TRUE(fs::is_regular_file(named)) << named;
  EXPECT_NE(named, plain);
  EXPECT_NE(slurp(named).find("Testname"), std::string::npos) << "the page with names lacks speaker 2's name";
}

}  // namespace
}  // namespace quindle::app
