// The diarizer's models from the gated community-1 repository of a loopback hub: without a token the user
// is told where to accept the conditions and how to log in; with HF_TOKEN or the hub's token file the
// checkpoint is downloaded, imported and trusted on the next start; a token that would break its header
// is refused before anything is sent; a download killed midway resumes.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "models/AppLogger.h"
#include "models/Download/CheckpointImport.h"
#include "models/Download/DownloadError.h"
#include "models/Download/ModelLoading.h"
#include "models/Repo.h"
#include "tests/support/CommunityCheckpoint.h"
#include "tests/support/Fixtures.h"
#include "tests/support/hub/LoopbackHub.h"
#include "tests/support/hub/ScopedEnv.h"
#include "tests/support/hub/TempDir.h"

// POSIX leaves this declaration to the program. posix_spawn is given it below, so the child gets
// the token and registry settings of this process.
extern char** environ;

namespace quindle::models {
namespace {

namespace fs = std::filesystem;
using testing::LoopbackHub;
using testsupport::CommunityCheckpoint;
using namespace std::chrono_literals;

const std::string kToken = "hf_loopbackToken123";

// Binary mode keeps the model bytes unchanged. A file that cannot be opened gives an empty string,
// not an error.
std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class CheckpointImportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    const auto fixture = CommunityCheckpoint::folder(why);
    // The lines below dereference fixture, so they rely on this macro leaving SetUp when the
    // folder is absent.
    if (!fixture) QUINDLE_FIXTURE_MISSING() << why;
    // Both PLDA archives are built from this one set of parameters, so they fit together; config
    // and network weights come from the fixture folder.
    const auto plda = CommunityCheckpoint::randomPlda(5);
    std::vector<LoopbackHub::File> files{
        {.path = "config.yaml", .content = readAll(*fixture / "config.yaml")},
        {.path = "segmentation/pytorch_model.bin", .content = readAll(*fixture / "segmentation/pytorch_model.bin")},
        {.path = "embedding/pytorch_model.bin", .content = readAll(*fixture / "embedding/pytorch_model.bin")},
        {.path = "plda/plda.npz", .content = CommunityCheckpoint::pldaNpz(plda)},
        {.path = "plda/xvec_transform.npz", .content = CommunityCheckpoint::xvecNpz(plda)},
        {.path = "README.md", .content = "# community-1"}};
    hub_.addRepo(Repo::diarizer.remotePath(), Repo::diarizer.revision(), files);
    // From here on the hub hands out this repository only to requests carrying kToken.
    hub_.gate(Repo::diarizer.remotePath(), kToken);
    // Every token source the tests use is cleared, and HF_HOME points into the temporary folder,
    // so a login on the developer's machine cannot change a result. Each test then sets just the
    // source it is about.
    env_.set("REGISTRY_URL", hub_.baseURL())
        .unset("MODEL_REGISTRY_URL")
        .set("HF_HOME", (dir_.path() / "hf").string())
        .unset("HF_TOKEN")
        .unset("HUGGING_FACE_HUB_TOKEN")
        .unset("HUGGINGFACEHUB_API_TOKEN");
    // The sink holds this fixture's address, so it must be replaced before the fixture is
    // destroyed; TearDown does that. The lock covers entries logged from other threads.
    previousSink_ = AppLogger::setSystemLogSink([this](const AppLogger::Entry& e) {
      std::lock_guard lock(logMutex_);
      log_.push_back(e.message);
    });
  }
  void TearDown() override { AppLogger::setSystemLogSink(previousSink_); }

  [[nodiscard]] fs::path models() const { return dir_.path() / "models"; }

  // Each call starts from whatever the models folder holds, so calling it twice in a test imitates
  // a second start of the program.
  ModelHub::LoadedModels load() {
    return ModelHub::loadModels(Repo::diarizer,
                                {ModelNames::OfflineDiarizer::segmentationFile, ModelNames::OfflineDiarizer::fbankFile,
                                 ModelNames::OfflineDiarizer::embeddingFile, ModelNames::OfflineDiarizer::pldaRhoFile},
                                models(), platform::ml::ComputeUnits::cpuOnly, "offline", DownloadConfig::defaults(),
                                {});
  }

  // The first load fills the folder and its requests are checked for the token. The request list
  // is then emptied, so any request found after the second load must come from that load.
  void expectLoadedAndTrusted() {
    const auto loaded = load();
    EXPECT_EQ(loaded.size(), 4u);
    EXPECT_TRUE(fs::is_regular_file(models() / "speaker-diarization" / "plda-parameters.json"));
    // The downloaded checkpoint lives in a hidden folder beside the imported models and is needed
    // only until the import succeeds.
    EXPECT_FALSE(fs::exists(models() / ".speaker-diarization.checkpoint")) << "the checkpoint is removed";
    for (const auto& r : hub_.resolveRequests()) EXPECT_EQ(r.header("Authorization"), "Bearer " + kToken) << r.path;
    hub_.clearRequests();
    EXPECT_EQ(load().size(), 4u);
    EXPECT_TRUE(hub_.requests().empty()) << "the next start neither lists nor downloads";
  }

  bool logged(const std::string& text) {
    std::lock_guard lock(logMutex_);
    for (const auto& line : log_)
      if (line.find(text) != std::string::npos) return true;
    return false;
  }

  // Members are destroyed in reverse order, so the hub goes before the environment helper, and the
  // folder that HF_HOME and the models point into goes last.
  testing::TempDir dir_;
  testing::ScopedEnv env_;
  LoopbackHub hub_;
  std::mutex logMutex_;
  std::vector<std::string> log_;
  AppLogger::Sink previousSink_;
};

TEST_F(CheckpointImportTest, WithoutATokenTheUserIsToldWhereToAcceptTheConditions) {
  try {
    (void)load();
    FAIL() << "a gated repository was loaded without a token";
  } catch (const DownloadError& e) {
    EXPECT_EQ(e.kind(), DownloadError::Case::gatedRepository);
    const std::string what = e.what();
    EXPECT_NE(what.find("https://huggingface.co/pyannote/speaker-diarization-community-1"), std::string::npos) << what;
    EXPECT_NE(what.find("HF_TOKEN"), std::string::npos) << what;
    EXPECT_NE(what.find("hf auth login"), std::string::npos) << what;
    EXPECT_TRUE(logged("https://huggingface.co/pyannote/speaker-diarization-community-1")) << "the log says it too";
  }
  // A refused load must not leave a model behind that a later start could take for a finished
  // import.
  EXPECT_FALSE(fs::exists(models() / "speaker-diarization" / "Segmentation.mlmodelc"));

  // A wrong token gives the same error kind as no token; the status code 403 is what shows that
  // the hub turned it down.
  env_.set("HF_TOKEN", "hf_someoneElse");
  try {
    (void)load();
    FAIL() << "a token without access was taken";
  } catch (const DownloadError& e) {
    EXPECT_EQ(e.kind(), DownloadError::Case::gatedRepository);
    EXPECT_EQ(e.statusCode(), 403);
  }
}

TEST_F(CheckpointImportTest, HfTokenDownloadsImportsAndTrustsTheNextStart) {
  env_.set("HF_TOKEN", kToken);
  expectLoadedAndTrusted();
}

TEST_F(CheckpointImportTest, TheHubsTokenFileServesWhenNoVariableIsSet) {
  fs::create_directories(dir_.path() / "hf");
  // The temporary stream closes at the end of this statement, so the token is on disk before load
  // reads it. The line break must be stripped, as the header is later compared with the bare
  // token.
  std::ofstream(dir_.path() / "hf" / "token") << kToken << "\n";
  expectLoadedAndTrusted();
}

TEST_F(CheckpointImportTest, ATokenThatWouldBreakItsHeaderIsRefusedAndNeverSent) {
  // In a variable even a single trailing line break is refused, unlike in the token file, where it
  // ends the line. The last literal is split because "e" is a hex digit and would otherwise be
  // read as part of the \x7f escape.
  for (const std::string& bad : {kToken + "\r\nX-Injected: 1", kToken + "\n", std::string("hf_\x01token"),
                                 std::string("hf_tok\x7f"
                                             "en")}) {
    env_.set("HF_TOKEN", bad);
    try {
      (void)load();
      // This failure is not fatal, so the remaining tokens are still tried.
      ADD_FAILURE() << "a token with a control character was used";
    } catch (const DownloadError& e) {
      EXPECT_EQ(e.kind(), DownloadError::Case::invalidToken);
      EXPECT_NE(std::string(e.what()).find("HF_TOKEN"), std::string::npos) << e.what();
    }
  }
  env_.unset("HF_TOKEN");
  fs::create_directories(dir_.path() / "hf");
  // Two lines leave it open which one is the token, so the file is refused as a whole.
  std::ofstream(dir_.path() / "hf" / "token") << "hf_first\nhf_second\n";
  try {
    (void)load();
    ADD_FAILURE() << "a two-line token file was used";
  } catch (const DownloadError& e) {
    EXPECT_EQ(e.kind(), DownloadError::Case::invalidToken);
    // The message names the file instead of the variable, so the user can tell which source to
    // correct.
    EXPECT_NE(std::string(e.what()).find((dir_.path() / "hf" / "token").string()), std::string::npos) << e.what();
  }
  // Requests without a token are allowed here; what counts is that none carried one of the bad
  // values, not even in part.
  for (const auto& r : hub_.requests()) EXPECT_FALSE(r.header("Authorization").has_value()) << r.path;
}

TEST_F(CheckpointImportTest, ADownloadKilledMidwayResumes) {
  env_.set("HF_TOKEN", kToken);
  // Slowing this one file gives the loop below time to see it half written. The fault applies
  // once, so the resumed request is not slowed.
  hub_.addFault({.kind = LoopbackHub::Fault::Kind::slowBody,
                 .match = "embedding/pytorch_model.bin",
                 .times = 1,
                 .delay = 5ms,
                 .bytes = 256 * 1024});
  // The program's path comes first because it also serves as argv[0]. The child writes into the
  // same hidden folder that loadModels uses, which lets this process pick up what the child leaves
  // behind.
  std::vector<std::string> args{QUINDLE_HUB_DOWNLOAD_CHILD, hub_.baseURL(),
                                models().string(),          Repo::diarizer.remotePath(),
                                Repo::diarizer.revision(),  ".speaker-diarization.checkpoint"};
  for (const auto& f : ModelHub::checkpointFiles(Repo::diarizer)) args.push_back(f);
  // The pointers refer to the strings in args, so args must not change until the child is spawned.
  // The closing null marks the end of the list.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
  // Killed once the slow file has started: its partial file holds some bytes.
  const fs::path checkpoint = models() / ".speaker-diarization.checkpoint";
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  bool started = false;
  while (!started && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
    std::error_code ec;
    // The child may not have created the folder yet. With the error code the iterator is then
    // simply empty and the loop tries again 20 ms later, for up to 60 s.
    for (const auto& e : fs::recursive_directory_iterator(checkpoint, ec))
      if (e.path().string().find("embedding") != std::string::npos && e.is_regular_file() && e.file_size() > 300000)
        started = true;
  }
  ::kill(pid, SIGKILL);
  // The child is killed and reaped before any assertion can end the test, so it neither outlives a
  // failure nor writes to the folder during the load below.
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(started) << "the child never reached the embedding checkpoint";
  // A child that had exited by itself would have finished the download or failed, leaving nothing
  // to resume.
  ASSERT_TRUE(WIFSIGNALED(status));
  // Removes the child's requests, so a Range header found below can only come from this process.
  hub_.clearRequests();

  EXPECT_EQ(load().size(), 4u);
  bool resumed = false;
  for (const auto& r : hub_.resolveRequests())
    if (r.path.find("embedding/pytorch_model.bin") != std::string::npos && r.header("Range")) resumed = true;
  EXPECT_TRUE(resumed) << "the embedding checkpoint was fetched again from its start";
}

}  // namespace
}  // namespace quindle::models
