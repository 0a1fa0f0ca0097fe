#include "models/ModelRegistry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/hub/LogCapture.h"
#include "tests/support/hub/ScopedEnv.h"

namespace quindle::models {
namespace {

using quindle::testing::ScopedEnv;

class ModelRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.unset("REGISTRY_URL").unset("MODEL_REGISTRY_URL").unset("https_proxy").unset("http_proxy");
  }
  void TearDown() override {
    ModelRegistry::setBaseURL(std::nullopt);
    ModelRegistry::setRepoOverrides({});
    ModelRegistry::setRevisionOverrides({});
  }
  ScopedEnv env_;
};

TEST_F(ModelRegistryTest, BaseAddressPrecedence) {
  EXPECT_EQ(ModelRegistry::baseURL(), "https://huggingface.co");
  env_.set("MODEL_REGISTRY_URL", "http://model-registry");
  EXPECT_EQ(ModelRegistry::baseURL(), "http://model-registry");
  env_.set("REGISTRY_URL", "http://registry");
  EXPECT_EQ(ModelRegistry::baseURL(), "http://registry");
  env_.set("REGISTRY_URL", "");
  EXPECT_EQ(ModelRegistry::baseURL(), "") << "an empty value counts as set";
  ModelRegistry::setBaseURL("http://stored");
  EXPECT_EQ(ModelRegistry::baseURL(), "http://stored");
}

TEST_F(ModelRegistryTest, AddressBuilders) {
  const std::string repo = "Pemberlyn/speaker-diarization-coreml";
  EXPECT_EQ(ModelRegistry::apiModels(repo, "tree/main"),
            "https://huggingface.co/api/models/Pemberlyn/speaker-diarization-coreml/tree/main");
  EXPECT_EQ(ModelRegistry::resolveModel(repo, "a/b.bin", "rev"),
            "https://huggingface.co/Pemberlyn/speaker-diarization-coreml/resolve/rev/a/b.bin");
  EXPECT_EQ(ModelRegistry::apiDatasets("o/d", "x"), "https://huggingface.co/api/datasets/o/d/x");
  EXPECT_EQ(ModelRegistry::resolveDataset("o/d", "x"), "https://huggingface.co/datasets/o/d/resolve/main/x");

  ModelRegistry::setBaseURL("http://mirror/");
  EXPECT_EQ(ModelRegistry::apiModels("o/r", "p"), "http://mirror//api/models/o/r/p") << "joined as it is";

  ModelRegistry::setBaseURL("not a url");
  try {
    (void)ModelRegistry::apiModels("o/r", "p");
    FAIL() << "expected invalidURL";
  } catch (const ModelRegistry::Error& e) {
    EXPECT_EQ(e.text(), "not a url/api/models/o/r/p");
    EXPECT_STREQ(e.what(), "Invalid URL construction: not a url/api/models/o/r/p");
  }
  EXPECT_EQ(ModelRegistry::resolveDatasetBase("o/d"), "not a url/datasets/o/d/resolve/main");
}

TEST_F(ModelRegistryTest, RepositoryOverridesMatchWholeComponentsLongestFirst) {
  ModelRegistry::setRepoOverrides({{"org/repo", "mirror/repo"}});
  EXPECT_EQ(ModelRegistry::mapRepoPath("org/repo"), "mirror/repo");
  EXPECT_EQ(ModelRegistry::mapRepoPath("org/repo/sub"), "mirror/repo/sub");
  EXPECT_EQ(ModelRegistry::mapRepoPath("org/repository"), "org/repository");
  ModelRegistry::setRepoOverrides({{"org", "x"}, {"org/repo", "y"}});
  EXPECT_EQ(ModelRegistry::mapRepoPath("org/repo/sub"), "y/sub");
  EXPECT_EQ(ModelRegistry::apiModels("org/repo", "p"), "https://huggingface.co/api/models/y/p");
  EXPECT_EQ(ModelRegistry::apiDatasets("org/repo", "p"), "https://huggingface.co/api/datasets/org/repo/p");

  ModelRegistry::setRevisionOverrides({{"org/repo", "pinned"}});
  EXPECT_EQ(ModelRegistry::mapRevision("org/repo", "main"), "pinned");
  EXPECT_EQ(ModelRegistry::mapRevision("org/repo/sub", "main"), "pinned");
  EXPECT_EQ(ModelRegistry::mapRevision("org/repository", "main"), "main");
  EXPECT_EQ(ModelRegistry::mapRevision("other/x", "dflt"), "dflt");
}

TEST_F(ModelRegistryTest, ProxySettingsFromTheEnvironment) {
  testing::LogCapture log;
  EXPECT_FALSE(ModelRegistry::configureProxySettings()) << "neither variable: the system's proxies";

  env_.set("https_proxy", "http://proxy.example:3128");
  env_.set("http_proxy", "http://plain.example");
  ::testing::internal::CaptureStderr();
  auto settings = ModelRegistry::configureProxySettings();
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->https, (platform::http::ProxyEndpoint{"proxy.example", 3128}));
  EXPECT_FALSE(settings->http);
  EXPECT_THAT(err,
              ::testing::HasSubstr("[WARN] [Kelvarra.ModelRegistry] Invalid HTTP proxy URL: http://plain.example"));
  EXPECT_THAT(log.messages(AppLogger::Level::info, "ModelRegistry"),
              ::testing::ElementsAre("Configured HTTPS proxy: proxy.example:3128"));

  env_.set("http_proxy", "http://user:pw@plain.example:8080");
  settings = ModelRegistry::configureProxySettings();
  ASSERT_TRUE(settings);
  EXPECT_TRUE(settings->https);
  EXPECT_EQ(settings->http, (platform::http::ProxyEndpoint{"plain.example", 8080}));

  for (const char* bad : {"proxy:8080", "", "http://:8080"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ModelRegistry::parseProxyURL(bad, "HTTPS"));
  }
  EXPECT_FALSE(ModelRegistry::parseProxyURL("http://h:1", "SOCKS"));
}

}  // namespace
}  // namespace quindle::models
