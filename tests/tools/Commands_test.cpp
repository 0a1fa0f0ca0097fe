// The checkpoint commands run as a developer runs them: their help, their refusals and a generated
// checkpoint imported into model folders that load.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/ml/Model.h"
#include "platform/ml/PackedCopy.h"
#include "platform/ml/whisper/CheckpointImporter.h"
#include "tests/support/CommunityCheckpoint.h"
#include "tests/support/Fixtures.h"
#include "tests/support/WhisperCheckpoints.h"

namespace {

namespace fs = std::filesystem;

struct CommandRun {
  int status = -1;
  std::string output;  // standard output and standard error together
};

CommandRun run(const std::string& arguments) {
  CommandRun r;
  FILE* pipe = ::popen((arguments + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return r;
  char chunk[4096];
  while (const std::size_t n = std::fread(chunk, 1, sizeof chunk, pipe)) r.output.append(chunk, n);
  const int raw = ::pclose(pipe);
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return r;
}

std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

const std::string kGenerate = QUINDLE_GENERATE;
const std::string kImport = QUINDLE_IMPORT;

TEST(Commands, HelpDescribesTheUsageAndSucceeds) {
  for (const auto& [command, usage] :
       {std::pair{kGenerate,
                  "usage: quindle-generate [--preset tiny|base|small|medium|"
                  "large-v3|large-v3-turbo] [--seed N] OUT_DIR"},
        std::pair{kImport, "usage: quindle-import [--weights float16|int8] CHECKPOINT_DIR MODEL_DIR"}}) {
    SCOPED_TRACE(command);
    const CommandRun r = run(command + " --help");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output.rfind(usage, 0), 0u) << r.output;
  }
}

TEST(Commands, BadArgumentsFailWithAMessageAndWriteNothing) {
  quindle::testsupport::TempFolder temp;
  const fs::path out = temp.path() / "out";
  const struct {
    std::string arguments;
    const char* message;
  } cases[] = {
      {kGenerate, "usage: quindle-generate"},
      {kGenerate + " --preset huge " + quoted(out), "unknown preset 'huge'"},
      {kGenerate + " --seed -3 " + quoted(out), "--seed needs a non-negative integer, not '-3'"},
      {kGenerate + " --seed 12x " + quoted(out), "not '12x'"},
      {kGenerate + " --frobnicate " + quoted(out), "unknown option '--frobnicate'"},
      {kGenerate + " " + quoted(out) + " " + quoted(out / "second"), "usage: quindle-generate"},
      {kImport, "usage: quindle-import"},
      {kImport + " " + quoted(temp.path() / "missing"), "usage: quindle-import"},
      {kImport + " " + quoted(temp.path() / "missing") + " " + quoted(out),
       "config.json"},  // the checkpoint file it could not read
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    const CommandRun r = run(c.arguments);
    EXPECT_NE(r.status, 0) << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    EXPECT_FALSE(fs::exists(out / "model.safetensors"));
    EXPECT_FALSE(fs::exists(out / "AudioEncoder.mlmodelc"));
  }
}

TEST(Commands, AGeneratedCheckpointImportsIntoModelFoldersThatLoad) {
  quindle::testsupport::TempFolder temp;
  const fs::path checkpoint = temp.path() / "checkpoint", models = temp.path() / "models";
  CommandRun r = run(kGenerate + " --preset tiny --seed 5 " + quoted(checkpoint));
  ASSERT_EQ(r.status, 0) << r.output;
  for (const char* file :
       {"config.json", "generation_config.json", "model.safetensors", "tokenizer.json", "tokenizer_config.json"}) {
    EXPECT_TRUE(fs::exists(checkpoint / file)) << file;
  }

  r = run(kImport + " " + quoted(checkpoint) + " " + quoted(models));
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(fs::exists(models / "tokenizer.json"));
  std::uintmax_t written = 0;
  for (const auto& entry : fs::recursive_directory_iterator(models)) {
    // The encoder's packed weights are its prepared products, not a copy of the stored ones.
    if (entry.is_regular_file() && entry.path().filename() != quindle::platform::ml::kPackedCopyFileName)
      written += entry.file_size();
  }
  // The folders describe the weights where they lie; a copy of tiny's would be some 75 MB.
  EXPECT_LT(written, fs::file_size(checkpoint / "model.safetensors") / 100);
  // Without --weights, the form the application itself imports a download in: a folder made here is never
  // left in a slower form that the application would not upgrade (it holds no checkpoint of its own).
  EXPECT_EQ(quindle::platform::ml::whisper::importedWeightForm(models),
            quindle::platform::ml::whisper::defaultWeightForm());
  for (const char* name : {"MelSpectrogram", "AudioEncoder", "TextDecoder", "TextDecoderContextPrefill"}) {
    SCOPED_TRACE(name);
    EXPECT_NO_THROW((void)quindle::platform::ml::loadModel(models / (std::string(name) + ".mlmodelc")));
  }
}

TEST(Commands, TheDiarizerSetIsACompleteCacheThatLoads) {
  quindle::testsupport::TempFolder temp;
  const fs::path models = temp.path() / "models";
  CommandRun r = run(kGenerate + " --diarizer --preset tiny --seed 4 " + quoted(models));
  ASSERT_EQ(r.status, 0) << r.output;
  const fs::path folder = models / "speaker-diarization";
  std::ifstream marker(folder / ".kelvarra-revision");
  std::string revision;
  std::getline(marker, revision);
  EXPECT_EQ(revision.size(), 40u) << revision;  // the pinned commit
  EXPECT_TRUE(fs::exists(folder / "plda-parameters.json"));
  for (const char* name : {"Segmentation", "FBank", "Embedding", "PldaRho"}) {
    SCOPED_TRACE(name);
    EXPECT_NO_THROW((void)quindle::platform::ml::loadModel(folder / (std::string(name) + ".mlmodelc")));
  }
  r = run(kGenerate + " --diarizer --preset huge " + quoted(temp.path() / "other"));
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.output.find("unknown diarizer preset 'huge'"), std::string::npos) << r.output;
}

}  // namespace

namespace {

// The diarizer's checkpoint, fetched by hand, imported as a user runs the command: into the models folder
// given, trusted for the pinned revision; a folder that is no checkpoint is refused naming the file.
TEST(Commands, TheDiarizerCheckpointImportsIntoTheModelsFolder) {
  std::string why;
  const auto fixture = quindle::testsupport::CommunityCheckpoint::folder(why);
  if (!fixture) QUINDLE_FIXTURE_MISSING() << why;
  quindle::testsupport::TempFolder temp;
  const fs::path checkpoint = temp.path() / "community-1", models = temp.path() / "models";
  quindle::testsupport::CommunityCheckpoint::install(*fixture, checkpoint,
                                                     quindle::testsupport::CommunityCheckpoint::randomPlda(2));
  CommandRun r = run(kImport + " --diarizer " + quoted(checkpoint) + " " + quoted(models));
  ASSERT_EQ(r.status, 0) << r.output;
  for (const char* model : {"Segmentation.mlmodelc", "FBank.mlmodelc", "Embedding.mlmodelc", "PldaRho.mlmodelc"})
    EXPECT_NO_THROW((void)quindle::platform::ml::loadModel(models / "speaker-diarization" / model)) << model;
  std::ifstream marker(models / "speaker-diarization" / ".kelvarra-revision");
  std::string revision;
  std::getline(marker, revision);
  EXPECT_EQ(revision, "3533c8cf8e369892e6b79ff1bf80f7b0286a54ee");

  fs::remove(checkpoint / "config.yaml");
  r = run(kImport + " --diarizer " + quoted(checkpoint) + " " + quoted(temp.path() / "other"));
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.output.find("config.yaml"), std::string::npos) << r.output;
  EXPECT_FALSE(fs::exists(temp.path() / "other" / "speaker-diarization"));
}

}  // namespace
