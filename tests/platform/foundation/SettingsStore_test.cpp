/*
 * Runs the settings store against real files in a fresh temporary folder and checks what a second
 * store over the same path reads back. The fixture makes the root folder but not the store's own
 * folder, so a test either lets the first save make it or creates it by hand to plant a bad file.
 * Unreadable content is expected to be moved aside under a free name, while a failed save must
 * return false and leave the earlier file alone. The last test uses no fixture and checks how the
 * standard folders follow HOME and the XDG variables.
 */
#include "platform/foundation/defaults/SettingsStore.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/foundation/json/Json.h"
#include "platform/foundation/paths/StandardPaths.h"

namespace {

namespace fs = std::filesystem;
using quindle::platform::defaults::SettingsStore;
using quindle::platform::json::Value;

std::string readFile(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class SettingsStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/defaults_test_XXXXXX";
    // A fatal failure in SetUp keeps the test body from running, so no test works with an empty
    // root_.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    file_ = root_ / "Tarnwick" / "defaults.json";
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
  fs::path file_;
};

TEST_F(SettingsStoreTest, ChangesAreSavedAndReadBackByTheNextStart) {
  {
    // The inner scope destroys this store before the next one opens, so the values below have to
    // come from the file.
    SettingsStore store(file_);
    EXPECT_EQ(store.object("autoPaste"), std::nullopt);
    ASSERT_TRUE(store.set("autoPaste", Value(false)));  // the folder is made on the first save
    ASSERT_TRUE(store.set("AppleLanguages", Value::array({"fr"})));
    ASSERT_TRUE(store.set("targetMode", Value("cursor")));
    ASSERT_TRUE(store.remove("targetMode"));
    // Removing a key that was never stored counts as success.
    ASSERT_TRUE(store.remove("neverStored"));
  }
  SettingsStore again(file_);
  EXPECT_EQ(again.boolValue("autoPaste"), false);
  EXPECT_EQ(again.stringArray("AppleLanguages"), (std::vector<std::string>{"fr"}));
  EXPECT_EQ(again.object("targetMode"), std::nullopt);
  // No temporary file is left beside the store.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(file_.parent_path())) ++entries;
  EXPECT_EQ(entries, 1u);
}

TEST_F(SettingsStoreTest, TypedReadsGiveNothingForAnotherType) {
  SettingsStore store(file_);
  ASSERT_TRUE(store.set("flag", Value("yes")));
  ASSERT_TRUE(store.set("name", Value(3)));
  // A list reads as strings only if each element is one: {"a", 1} gives nothing, not a shortened
  // {"a"}.
  ASSERT_TRUE(store.set("list", Value::array({"a", 1})));
  EXPECT_EQ(store.boolValue("flag"), std::nullopt);
  EXPECT_EQ(store.string("name"), std::nullopt);
  EXPECT_EQ(store.stringArray("list"), std::nullopt);
  EXPECT_EQ(store.stringArray("flag"), std::nullopt);
}

TEST_F(SettingsStoreTest, ACorruptFileIsMovedAsideAndTheStoreStartsEmpty) {
  // The first text breaks off inside a literal; the other two are valid JSON whose top level is
  // not an object. All three count as corrupt.
  for (const char* text : {"{\"autoPaste\": tru", "[1, 2]", "\"text\""}) {
    SCOPED_TRACE(text);
    // Clearing the folder also removes the last round's .corrupt file, so each round expects the
    // plain name and not .corrupt.2.
    fs::remove_all(file_.parent_path());
    fs::create_directories(file_.parent_path());
    // The unnamed stream closes at the end of this statement, so the text is on disk before the
    // store looks for it.
    std::ofstream(file_) << text;
    SettingsStore store(file_);
    ::testing::internal::CaptureStderr();
    // The capture starts after the constructor has run and must still catch the message, so the
    // file is loaded by this first read.
    EXPECT_EQ(store.object("autoPaste"), std::nullopt);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("moved to"), std::string::npos);
    EXPECT_EQ(readFile(fs::path(file_.string() + ".corrupt")), text);
    EXPECT_EQ(store.setAside(), fs::path(file_.string() + ".corrupt"));
    ASSERT_TRUE(store.set("autoPaste", Value(true)));
    SettingsStore again(file_);
    EXPECT_EQ(again.boolValue("autoPaste"), true);
    EXPECT_EQ(again.setAside(), std::nullopt);
  }
}

TEST_F(SettingsStoreTest, ASecondCorruptFileIsNumberedAndKeepsTheFirst) {
  fs::create_directories(file_.parent_path());
  // The folder is kept between rounds here, so the names count up. Each move frees the original
  // path for the next bad text.
  for (const char* text : {"first bad", "second bad", "third bad"}) {
    std::ofstream(file_) << text;
    ::testing::internal::CaptureStderr();
    (void)SettingsStore(file_).object("autoPaste");
    (void)::testing::internal::GetCapturedStderr();
  }
  EXPECT_EQ(readFile(fs::path(file_.string() + ".corrupt")), "first bad");
  EXPECT_EQ(readFile(fs::path(file_.string() + ".corrupt.2")), "second bad");
  EXPECT_EQ(readFile(fs::path(file_.string() + ".corrupt.3")), "third bad");
}

TEST_F(SettingsStoreTest, AFailedSaveIsReportedAndTheOldFileStays) {
  SettingsStore store(file_);
  // This save also creates the Tarnwick folder, which the blocked store below is given as its file
  // path.
  ASSERT_TRUE(store.set("autoPaste", Value(true)));
  const std::string before = readFile(file_);
  // A folder in the way of the temporary file's rename: the store is a folder now.
  SettingsStore blocked(root_ / "Tarnwick");
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(blocked.set("autoPaste", Value(false)));
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("cannot save"), std::string::npos);
  EXPECT_EQ(readFile(file_), before);
}

TEST(StandardPaths, XdgFoldersWhenAbsoluteElseUnderHome) {
  struct Case {
    const char* name;
    const char* home;
    const char* dataHome;
    const char* configHome;
    const char* wantData;
    const char* wantConfig;
  };
  const Case cases[] = {
      {"XDG set", "/home/u", "/data", "/conf", "/data", "/conf"},
      {"XDG unset", "/home/u", nullptr, nullptr, "/home/u/.local/share", "/home/u/.config"},
      {"XDG empty", "/home/u", "", "", "/home/u/.local/share", "/home/u/.config"},
      {"XDG relative is ignored", "/home/u", "rel/data", "./conf", "/home/u/.local/share", "/home/u/.config"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    setenv("HOME", c.home, 1);
    // A null value unsets the variable, since setenv needs a string, while "" sets it to empty.
    // Both must lead to the folders under HOME.
    auto put = [](const char* name, const char* value) { value ? setenv(name, value, 1) : unsetenv(name); };
    put("XDG_DATA_HOME", c.dataHome);
    put("XDG_CONFIG_HOME", c.configHome);
    EXPECT_EQ(quindle::platform::paths::applicationSupport(), fs::path(c.wantData));
    EXPECT_EQ(quindle::platform::paths::userConfig(), fs::path(c.wantConfig));
  }
  // A relative HOME falls back to the password database, which always names an absolute folder.
  setenv("HOME", "relative", 1);
  EXPECT_TRUE(quindle::platform::paths::home().is_absolute());
}

}  // namespace
