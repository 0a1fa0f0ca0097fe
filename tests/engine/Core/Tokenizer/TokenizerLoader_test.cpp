// Which tokenizer belongs to which model, and the order in which loading tries the local copy and the hub.
#include "engine/Core/Tokenizer/TokenizerLoader.h"

#include <fstream>
#include <mutex>

#include <gtest/gtest.h>

#include "engine/Core/Common/Logging.h"
#include "tests/support/TokenizerFixtures.h"
#include "tests/support/hub/LoopbackHub.h"
#include "tests/support/hub/ScopedEnv.h"
#include "tests/support/hub/TempDir.h"

namespace quindle::engine {
namespace {

namespace fs = std::filesystem;

// The loader's own lines, in order (the "Loading"/"Tokenizer"/"Error" lines; others are ignored).
class LoaderLog {
 public:
  // The old level is read in the initialiser list, before debug is set, so the destructor can put
  // it back. The callback captures this, so the object must stay alive for as long as the callback
  // is installed.
  LoaderLog() : previous_(Logging::shared().logLevel()) {
    Logging::shared().setLogLevel(Logging::LogLevel::debug);
    Logging::shared().setLoggingCallback([this](const std::string& line) {
      for (const char* key : {"Loading tokenizer", "Tokenizer configuration", "Error loading local tokenizer"}) {
        const auto at = line.find(key);
        if (at == std::string::npos) continue;
        std::lock_guard lock(mutex_);
        // Cuts off whatever the logger put before the message, so tests can compare whole lines
        // exactly.
        lines_.push_back(line.substr(at));
      }
    });
  }
  // The callback is removed first because it uses mutex_ and lines_, which cease to exist once
  // this destructor ends.
  ~LoaderLog() {
    Logging::shared().setLoggingCallback({});
    Logging::shared().setLogLevel(previous_);
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  // Guards lines_ between the callback and lines(), which returns a copy made under the lock;
  // mutable because lines() is const.
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  Logging::LogLevel previous_;
};

// A hub that keeps repositories in a temporary folder and "downloads" a good tokenizer when asked.
struct FakeHub final : TokenizerHub {
  testing::TempDir base;
  // Mutable because downloadTokenizer is const. A name is recorded before the failure check, so
  // failed attempts count too.
  mutable std::vector<std::string> downloads;
  bool failDownloads = false;
  fs::path localRepoFolder(const std::string& name) const override { return base.path() / name; }
  void downloadTokenizer(const std::string& name) const override {
    downloads.push_back(name);
    if (failDownloads) throw std::runtime_error("hub unreachable");
    // Written where localRepoFolder points, so a loader that reads that folder after the download
    // finds a complete copy.
    testsupport::writeTokenizerFolder(localRepoFolder(name), {}, true);
  }
};

TEST(TokenizerLoader, NamesTheHubTokenizerOfEveryVariant) {
  // A variant added to ModelVariant is checked here only once it has its own row.
  const std::pair<ModelVariant, const char*> table[] = {
      {ModelVariant::tiny, "openai/whisper-tiny"},        {ModelVariant::tinyEn, "openai/whisper-tiny.en"},
      {ModelVariant::base, "openai/whisper-base"},        {ModelVariant::baseEn, "openai/whisper-base.en"},
      {ModelVariant::small, "openai/whisper-small"},      {ModelVariant::smallEn, "openai/whisper-small.en"},
      {ModelVariant::medium, "openai/whisper-medium"},    {ModelVariant::mediumEn, "openai/whisper-medium.en"},
      {ModelVariant::large, "openai/whisper-large"},      {ModelVariant::largev2, "openai/whisper-large-v2"},
      {ModelVariant::largev3, "openai/whisper-large-v3"},
  };
  for (const auto& [variant, name] : table) EXPECT_EQ(tokenizerNameForVariant(variant), name);
}

TEST(TokenizerLoader, TriesTheLocalCopyFirstAndTheHubOtherwise) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> prepare;  // the local repository folder before loading
    // The recorded lines in order: a folder without configuration must give both the note about
    // the missing file and the move to the hub.
    std::vector<std::string> log;
    bool downloads;
  };
  const Case cases[] = {
      {"complete local copy",
       [](const fs::path& f) { testsupport::writeTokenizerFolder(f, {}, true); },
       {"Loading tokenizer from local folder"},
       false},
      {"no configuration beside tokenizer.json",
       [](const fs::path& f) { testsupport::writeTokenizerFolder(f, {}, false); },
       {"Tokenizer configuration not found in local config", "Loading tokenizer from Hub"},
       true},
      {"nothing local", [](const fs::path&) {}, {"Loading tokenizer from Hub"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new hub for each case brings its own temporary folder; with a shared one, a download in
    // one case would look like a local copy in the next.
    FakeHub hub;
    c.prepare(hub.localRepoFolder("openai/whisper-large-v3"));
    LoaderLog log;
    const auto tokenizer = loadTokenizer(ModelVariant::largev3, hub);
    ASSERT_TRUE(tokenizer);
    EXPECT_EQ(tokenizer->specialTokens().startOfTranscriptToken, 50258);
    EXPECT_EQ(log.lines(), c.log);
    EXPECT_EQ(hub.downloads.size(), c.downloads ? 1u : 0u);
    if (c.downloads) {
      EXPECT_EQ(hub.downloads[0], "openai/whisper-large-v3");
    }
  }
}

TEST(TokenizerLoader, UnreadableLocalCopyCostsALogLineAndLoadsFromTheHub) {
  struct Case {
    const char* name;
    std::string tokenizerJson;
    const char* named;  // what the error line must name
  };
  const Case cases[] = {
      {"not JSON", "{ this is not json", "tokenizer.json"},
      {"another model type", R"({"model": {"type": "WordPiece", "vocab": {}}, "added_tokens": []})", "WordPiece"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHub hub;
    const fs::path local = hub.localRepoFolder("openai/whisper-tiny");
    // A complete folder comes first, configuration included, so the load fails on the contents of
    // tokenizer.json and not on a missing file.
    testsupport::writeTokenizerFolder(local, {}, true);
    // The temporary stream closes at the end of this statement, so the text is written out before
    // loading starts.
    std::ofstream(local / "tokenizer.json", std::ios::trunc) << c.tokenizerJson;
    LoaderLog log;
    const auto tokenizer = loadTokenizer(ModelVariant::tiny, hub);
    ASSERT_TRUE(tokenizer);
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    // rfind with position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(lines[0].rfind("Error loading local tokenizer: ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(c.named), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1], "Loading tokenizer from Hub");
    EXPECT_EQ(hub.downloads.size(), 1u);
  }
}

TEST(TokenizerLoader, HubFailureReachesTheCaller) {
  FakeHub hub;
  // No local folder is prepared, so the hub is the last resort and its exception must reach the
  // caller. The text is searched for rather than compared, which leaves room for wrapping.
  hub.failDownloads = true;
  try {
    (void)loadTokenizer(ModelVariant::base, hub);
    ADD_FAILURE() << "loaded without a tokenizer";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("hub unreachable"), std::string::npos) << e.what();
  }
}

TEST(TokenizerLoader, DownloadsFromTheHubOnceAndThenReadsTheLocalCopy) {
  testing::LoopbackHub server;
  testing::TempDir files, base;
  testsupport::writeTokenizerFolder(files.path(), {}, true);
  server.addRepoFromFolder("openai/whisper-small", "main", files.path().string());
  testing::ScopedEnv env;
  // Points hub access at the loopback server, so it has to be set before the first load.
  env.set("REGISTRY_URL", server.baseURL());

  LoaderLog first;
  const auto downloaded = loadTokenizer(ModelVariant::small, base.path(), false);
  EXPECT_EQ(first.lines(), std::vector<std::string>{"Loading tokenizer from Hub"});
  EXPECT_TRUE(fs::exists(base.path() / "models" / "openai" / "whisper-small" / "tokenizer.json"));
  EXPECT_EQ(downloaded->decode(downloaded->encode("hello world")), "hello world");
  // Kept so that the second load can be shown to add no requests. At least one is required,
  // because an unchanged count of zero would prove nothing.
  const auto requests = server.resolveRequests().size();
  EXPECT_GE(requests, 1u);

  // The first log is still alive here. Destruction runs in reverse, so this object puts back the
  // debug level it found, and the first one then restores the original level.
  LoaderLog second;
  const auto local = loadTokenizer(ModelVariant::small, base.path(), false);
  EXPECT_EQ(second.lines(), std::vector<std::string>{"Loading tokenizer from local folder"});
  EXPECT_EQ(server.resolveRequests().size(), requests);
  EXPECT_EQ(local->specialTokens().endToken, downloaded->specialTokens().endToken);

  // A repository the hub does not have fails the load with the file that could not be fetched.
  try {
    (void)loadTokenizer(ModelVariant::medium, base.path(), false);
    // whisper-medium was never added to the server and base holds no copy of it, so neither source
    // can supply the file.
    ADD_FAILURE() << "loaded a tokenizer the hub does not have";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("tokenizer.json"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace quindle::engine
