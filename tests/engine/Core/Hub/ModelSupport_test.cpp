/*
 * Pins down the table that says which models a device can run: the built-in one, one read from
 * JSON, and the merge of the two. Reading puts the remote rows first, adds to them from built-in
 * rows that share an identifier, and works out each disabled list as the known models that the row
 * does not support. Lookup takes the first row with an identifier that begins the device name, so
 * the order of rows decides the result. A device that fits no row gets the default support.
 */
#include "engine/Core/Hub/ModelSupport.h"

#include "engine/Core/Common/Constants.h"
#include "engine/Core/Common/Logging.h"
#include "platform/foundation/json/Json.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace json = quindle::platform::json;
using namespace quindle::engine;

namespace {

TEST(ModelSupport, BuiltInTableRowsAndDerivedLists) {
  const auto& config = Constants::fallbackModelSupportConfig();
  EXPECT_EQ(config.repoName, "sonarel-coreml-fallback");
  EXPECT_EQ(config.repoVersion, "0.2");
  // The loop below indexes five rows, so a different count has to stop the test here.
  ASSERT_EQ(config.deviceSupports.size(), 5u);
  // Each row divides the same 22 models: the first disables 18 and so supports 4, the last
  // disables none and supports all 22.
  const std::size_t disabled[] = {18, 16, 8, 8, 0};
  for (std::size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    const auto& models = config.deviceSupports[i].models;
    EXPECT_EQ(models.disabled.size(), disabled[i]);
    EXPECT_EQ(models.supported.size() + models.disabled.size(), 22u);
    for (const auto& name : models.disabled) {
      // The sizes alone would still add up if one name stood in both lists and another in neither.
      EXPECT_EQ(std::count(models.supported.begin(), models.supported.end(), name), 0) << name;
    }
  }
  EXPECT_EQ(config.defaultSupport.models.defaultModel, "openai_whisper-base");
  // The default row supports every known model, so nothing is left to disable. It has no
  // identifiers because it is reached by matching no other row.
  EXPECT_EQ(config.defaultSupport.models.supported, config.knownModels);
  EXPECT_TRUE(config.defaultSupport.identifiers.empty());
  EXPECT_TRUE(config.defaultSupport.models.disabled.empty());
}

TEST(ModelSupport, LookupTakesTheFirstRowWhosePrefixMatches) {
  std::vector<std::string> lines;
  Logging::shared().setLogLevel(Logging::LogLevel::info);
  // The callback writes to a local vector and stays installed until it is cleared at the end of
  // the test.
  Logging::shared().setLoggingCallback([&](const std::string& m) { lines.push_back(m); });
  const auto& config = Constants::fallbackModelSupportConfig();
  const struct {
    const char* device;
    const char* defaultModel;
    std::size_t supported;
    std::size_t disabled;
  } cases[] = {
      {"Mac15,3", "openai_whisper-large-v3-v20240930", 22, 0},
      {"iPhone12,1", "openai_whisper-tiny", 4, 18},
      {"iPhone13,2", "openai_whisper-base", 6, 16},
      {"MacBookPro18,3", "openai_whisper-large-v3-v20240930", 14, 8},
      // Reached through the shorter identifiers of earlier rows.
      {"iPad13,16", "openai_whisper-base", 6, 16},
      {"iPad14,10", "openai_whisper-base", 14, 8},
      {"x86_64", "openai_whisper-base", 22, 0},
      {"mac15,3", "openai_whisper-base", 22, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.device);
    const ModelSupport support = config.modelSupport(c.device);
    EXPECT_EQ(support.defaultModel, c.defaultModel);
    EXPECT_EQ(support.supported.size(), c.supported);
    EXPECT_EQ(support.disabled.size(), c.disabled);
  }
  // Comparing the whole list also shows that the six devices with a row log nothing. The match is
  // case-sensitive, so mac15,3 misses the row that Mac15,3 finds.
  EXPECT_EQ(lines, (std::vector<std::string>{"No device support found for x86_64, using default",
                                             "No device support found for mac15,3, using default"}));
  // Must happen before the test returns, since the callback refers to the local lines.
  Logging::shared().setLoggingCallback({});
  Logging::shared().setLogLevel(Logging::LogLevel::none);
}

TEST(ModelSupport, ReadingMergesARemoteRowWithTheBuiltInRowSharingAnIdentifier) {
  const auto config = json::decode<ModelSupportConfig>(
      R"({"name":"remote","version":"1.0","device_support":[{"identifiers":["Mac15"],
          "models":{"default":"openai_whisper-base","supported":["openai_whisper-base"],"disabled":["x"]}}]})");
  EXPECT_EQ(config.repoName, "remote");
  ASSERT_EQ(config.deviceSupports.size(), 5u);  // the merged row, then built-in rows 1 to 4
  // The remote row keeps its identifiers and its default. Its supported list starts with the
  // remote names and goes on with those of the built-in row that are not there yet: base comes
  // first, then tiny, and base is not repeated, which keeps the total at 22.
  const auto& merged = config.deviceSupports[0];
  EXPECT_EQ(merged.identifiers, std::vector<std::string>{"Mac15"});
  EXPECT_EQ(merged.models.defaultModel, "openai_whisper-base");
  ASSERT_EQ(merged.models.supported.size(), 22u);
  EXPECT_EQ(merged.models.supported[0], "openai_whisper-base");
  EXPECT_EQ(merged.models.supported[1], "openai_whisper-tiny");
  EXPECT_TRUE(merged.models.disabled.empty());  // recomputed, the JSON list ignored
  const auto& builtIn = Constants::fallbackModelSupportConfig().deviceSupports;
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(config.deviceSupports[i + 1].identifiers, builtIn[i].identifiers);
  // Mac14 belonged to built-in row 5, which is dropped: it now falls to the default.
  EXPECT_EQ(config.modelSupport("Mac14,2").defaultModel, "openai_whisper-base");
  // With the built-in table alone this device gets openai_whisper-large-v3-v20240930; the remote
  // default has taken its place.
  EXPECT_EQ(config.modelSupport("Mac15,3").defaultModel, "openai_whisper-base");
}

// Mac99 shares no identifier with a built-in row, so nothing is merged and all five built-in rows
// follow it. The two custom names join the 22 known ones at the front, giving 24. The remote row
// supports 2 and so disables 22, while the last built-in row, which disabled nothing before, now
// disables the two custom models.
TEST(ModelSupport, AnUnknownRemoteRowStaysAsReadAheadOfAllBuiltInRows) {
  const auto config = json::decode<ModelSupportConfig>(
      R"({"name":"r","version":"2","device_support":[{"identifiers":["Mac99"],
          "models":{"default":"custom-b","supported":["custom-a","custom-b"]}}]})");
  ASSERT_EQ(config.deviceSupports.size(), 6u);
  EXPECT_EQ(config.deviceSupports[0].models.supported, (std::vector<std::string>{"custom-a", "custom-b"}));
  EXPECT_EQ(config.knownModels.size(), 24u);
  EXPECT_EQ(config.knownModels[0], "custom-a");
  EXPECT_EQ(config.deviceSupports[0].models.disabled.size(), 22u);
  EXPECT_EQ(config.deviceSupports[5].models.disabled, (std::vector<std::string>{"custom-a", "custom-b"}));

  const json::Value written = json::parse(json::encode(config));
  EXPECT_EQ(written.size(), 3u);
  EXPECT_EQ(written["device_support"].size(), 6u);
  // The disabled list is left out when writing, because reading works it out again from the
  // supported lists.
  EXPECT_FALSE(written["device_support"][0]["models"].contains("disabled"));
}

TEST(ModelSupport, MergeTakesTheFirstBuiltInRowWithAnExactIdentifier) {
  const std::vector<DeviceSupport> fallback{
      {{"A", "B"}, {"a", {"a", "x"}, {}}}, {{"B", "C"}, {"b", {"b"}, {}}}, {{"D"}, {"d", {"d"}, {}}}};
  const std::vector<DeviceSupport> remote{{{"C", "B"}, {"r", {"x", "r"}, {}}}, {{"A1"}, {"s", {"s"}, {}}}};
  // The built-in rows are tried in their own order, so the remote row C, B takes A, B through the
  // shared B, although its first identifier stands in B, C. Both of these built-in rows share an
  // identifier with it and are dropped, so five rows become three.
  const auto merged = ModelSupportConfig::mergeDeviceSupport(remote, fallback);
  ASSERT_EQ(merged.size(), 3u);
  EXPECT_EQ(merged[0].models.supported, (std::vector<std::string>{"x", "r", "a"}));  // row "A","B" matched first
  EXPECT_EQ(merged[1].identifiers, std::vector<std::string>{"A1"});                  // "A1" is not "A"
  EXPECT_EQ(merged[2].identifiers, std::vector<std::string>{"D"});
}

// A missing field, a null and a string in place of a list each raise a decoding error instead of
// being filled in from the built-in table. A missing disabled list is no error, as the Mac99 row
// shows.
TEST(ModelSupport, MalformedTablesFail) {
  for (const char* bad :
       {R"({"name":"r","version":"1"})", R"({"name":"r","version":null,"device_support":[]})",
        R"({"name":"r","version":"1","device_support":[{"identifiers":"Mac","models":{}}]})",
        R"({"name":"r","version":"1","device_support":[{"identifiers":[],"models":{"default":"a"}}]})"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW((void)json::decode<ModelSupportConfig>(bad), json::DecodingError);
  }
}

TEST(ModelSupport, BuiltInTableIsBuiltOnceAcrossThreads) {
  // The vector has its full size before the threads start, so each writes to its own slot without
  // a lock and nothing is moved. The slots are read only after the joins, and equal addresses mean
  // that all threads got the same object.
  std::vector<const ModelSupportConfig*> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&, i] { seen[i] = &Constants::fallbackModelSupportConfig(); });
  }
  for (auto& t : threads) t.join();
  for (const auto* p : seen) EXPECT_EQ(p, seen[0]);
}

}  // namespace
