/*
 * Checks how ClaudeSessions turns JSON files into sessions: the parsing of one text, the search
 * through the folder tree, the memory of files already parsed, and the order and look-up of the
 * results. The fixture points the environment at a temporary root, so a ClaudeSessions made
 * without a path reads the test's own folder. Tests write files there, list them, and compare the
 * ids; parses() shows whether a listing really read a file again.
 */
#include "app/targets/claude/ClaudeSessions.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempFolder.h"

namespace fs = std::filesystem;
using quindle::app::ClaudeSessions;
using Session = ClaudeSessions::Session;

namespace {

// Creates missing parent folders, so a test can name a nested path directly. The stream is a
// temporary that closes at the end of its statement, so the text is in the file when the function
// returns.
void write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

// A rewrite that the listing must notice: the modification time moves on by a second.
void rewrite(const fs::path& file, const std::string& text) {
  // The old time is read before the write and the new one set after it. Otherwise two writes in
  // quick succession could leave the same modification time on a file system with coarse
  // timestamps, and the change could go unnoticed.
  const auto before = fs::last_write_time(file);
  write(file, text);
  fs::last_write_time(file, before + std::chrono::seconds(1));
}

std::vector<std::string> ids(const std::vector<Session>& sessions) {
  std::vector<std::string> out;
  for (const auto& s : sessions) out.push_back(s.id);
  return out;
}

class ClaudeSessionsTest : public ::testing::Test {
 protected:
  // root_ has to come first: env_ and folder_ are initialised from its path.
  quindle::testing::TempFolder root_;
  // "Sitzung" is the German text itself: no translation table is looked up for it.
  quindle::testing::ScopedEnvironment env_{
      {"XDG_CONFIG_HOME", root_.path().string()}, {"LANGUAGE", "de"}, {"HOME", root_.path().string()}};
  // Written out by hand rather than taken from defaultFolder(), so that the first test compares
  // two independent values.
  fs::path folder_ = root_ / "Claude" / "claude-code-sessions";
};

}  // namespace

TEST_F(ClaudeSessionsTest, TheFolderIsUnderTheConfigHome) { EXPECT_EQ(ClaudeSessions::defaultFolder(), folder_); }

TEST_F(ClaudeSessionsTest, ParsingFollowsTheTitleRulesAndReadsOnlyTheKnownKeys) {
  struct Case {
    const char* name;
    std::string text;
    // nullopt means that the text gives no session at all; a wrong type in an optional key only
    // costs that key its value.
    std::optional<Session> want;
  };
  const Case cases[] = {
      {"all keys", R"({"sessionId":"local_a","title":"Projekt X","lastFocusedAt":5,"lastActivityAt":9.5,"x":[1]})",
       Session{"local_a", "Projekt X", 5, 9.5}},
      {"empty title takes the folder of cwd", R"({"sessionId":"s","title":"","cwd":"/home/u/code/quindle/"})",
       Session{"s", "quindle", 0, 0}},
      {"title of the wrong type", R"({"sessionId":"s","title":7,"cwd":"/srv/app"})", Session{"s", "app", 0, 0}},
      {"neither title nor cwd", R"({"sessionId":"s"})", Session{"s", "Sitzung", 0, 0}},
      {"cwd of the wrong type", R"({"sessionId":"s","cwd":["/srv"]})", Session{"s", "Sitzung", 0, 0}},
      {"times of the wrong type", R"({"sessionId":"s","title":"t","lastFocusedAt":"5","lastActivityAt":null})",
       Session{"s", "t", 0, 0}},
      {"control characters in the title", "{\"sessionId\":\"s\",\"title\":\"a\\nb\\u001bc\"}",
       Session{"s", "a b c", 0, 0}},
      {"isArchived false", R"({"sessionId":"s","title":"t","isArchived":false})", Session{"s", "t", 0, 0}},
      {"isArchived not a boolean", R"({"sessionId":"s","title":"t","isArchived":"true"})", Session{"s", "t", 0, 0}},
      {"archived", R"({"sessionId":"s","title":"t","isArchived":true})", std::nullopt},
      {"no id", R"({"title":"t"})", std::nullopt},
      {"id not a string", R"({"sessionId":12,"title":"t"})", std::nullopt},
      {"an array", R"([{"sessionId":"s"}])", std::nullopt},
      {"a string", R"("sessionId")", std::nullopt},
      {"not JSON", "sessionId: s", std::nullopt},
      {"truncated", R"({"sessionId":"s","title":"t")", std::nullopt},
      {"empty", "", std::nullopt},
      {"invalid UTF-8", "{\"sessionId\":\"s\",\"title\":\"\xff\"}", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ClaudeSessions::parseText(c.text), c.want);
  }
}

TEST_F(ClaudeSessionsTest, ListingFindsNestedSessionFilesOnlyAndSurvivesBadOnes) {
  write(folder_ / "local_a.json", R"({"sessionId":"a","title":"A"})");
  // Two levels down, to show that subfolders are searched.
  write(folder_ / "x" / "y" / "local_b.json", R"({"sessionId":"b","title":"B"})");
  write(folder_ / "local_c.txt", R"({"sessionId":"c"})");
  // This file lacks the "local_" prefix and the one before it the ".json" ending; both hold valid
  // JSON, so only the name can rule them out.
  write(folder_ / "c.json", R"({"sessionId":"c"})");
  // Hidden entries are left out, whether the file itself or, as in the next line, a folder above
  // it starts with a dot.
  write(folder_ / ".local_d.json", R"({"sessionId":"d"})");
  write(folder_ / ".hidden" / "local_e.json", R"({"sessionId":"e"})");
  write(folder_ / "local_f.json", "not json");
  // The padding alone is kMaxFileBytes long, so the JSON around it takes the file over the limit.
  // The text is valid and has an id: only its size keeps "g" out.
  write(folder_ / "local_g.json",
        "{\"sessionId\":\"g\",\"pad\":\"" + std::string(ClaudeSessions::kMaxFileBytes, 'x') + "\"}");
  write(folder_ / "local_h.json", R"({"sessionId":"h"})");
  fs::permissions(folder_ / "local_h.json", fs::perms::none);
  // Opening a FIFO for reading normally blocks until a writer comes, so a listing that opened this
  // one would hang the test.
  ASSERT_EQ(::mkfifo((folder_ / "local_i.json").c_str(), 0600), 0);  // never waited on
  // Following this link would lead back into the same folder and find "a" and "b" again.
  fs::create_directory_symlink(folder_, folder_ / "x" / "loop");
  // A link to itself cannot be resolved; the error must not end the listing.
  fs::create_symlink(folder_ / "local_self.json", folder_ / "local_self.json");
  // A folder whose name fits the pattern is still no session file.
  fs::create_directory(folder_ / "local_j.json");

  ClaudeSessions sessions;
  auto found = ids(sessions.all());
  // Root reads every file whatever its permissions; others do not see "h".
  std::erase(found, "h");
  EXPECT_EQ(found, (std::vector<std::string>{"a", "b"}));
}

TEST_F(ClaudeSessionsTest, AMissingFolderListsNothing) {
  ClaudeSessions sessions;
  EXPECT_TRUE(sessions.all().empty());
  EXPECT_EQ(sessions.focusedByFiles(), std::nullopt);
  EXPECT_EQ(sessions.session("a"), std::nullopt);
}

TEST_F(ClaudeSessionsTest, UnchangedFilesAreNotParsedAgainAndChangesAreSeen) {
  write(folder_ / "local_a.json", R"({"sessionId":"a","title":"A"})");
  write(folder_ / "local_b.json", R"({"sessionId":"b","title":"B","isArchived":true})");
  write(folder_ / "local_c.json", "broken");
  ClaudeSessions sessions;
  EXPECT_EQ(ids(sessions.all()), (std::vector<std::string>{"a"}));
  // One parse for each of the three files, though only "a" gives a session.
  EXPECT_EQ(sessions.parses(), 3u);
  EXPECT_EQ(ids(sessions.all()), (std::vector<std::string>{"a"}));
  EXPECT_EQ(sessions.parses(), 3u) << "archived and broken files are remembered too";

  rewrite(folder_ / "local_b.json", R"({"sessionId":"b","title":"B","isArchived":false})");
  EXPECT_EQ(ids(sessions.all()), (std::vector<std::string>{"a", "b"}));
  // Only the rewritten file is parsed again: 3 + 1 = 4.
  EXPECT_EQ(sessions.parses(), 4u);
  rewrite(folder_ / "local_b.json", R"({"sessionId":"b","title":"B","isArchived":true})");
  EXPECT_EQ(ids(sessions.all()), (std::vector<std::string>{"a"}));

  fs::remove(folder_ / "local_a.json");
  // This listing in between matters: it is the one that sees the file gone, before the name is
  // used again.
  EXPECT_TRUE(sessions.all().empty());
  // A file that comes back under the same name is read again, even with its old time.
  write(folder_ / "local_a.json", R"({"sessionId":"a2","title":"A"})");
  const auto parsesBefore = sessions.parses();
  EXPECT_EQ(ids(sessions.all()), (std::vector<std::string>{"a2"}));
  EXPECT_EQ(sessions.parses(), parsesBefore + 1);
}

TEST_F(ClaudeSessionsTest, RecencyOrderFocusAndLookUp) {
  write(folder_ / "local_1.json", R"({"sessionId":"older","title":"T","lastFocusedAt":8,"lastActivityAt":0})");
  write(folder_ / "local_2.json", R"({"sessionId":"newer","title":"T","lastFocusedAt":5,"lastActivityAt":9})");
  write(folder_ / "local_3.json", R"({"sessionId":"tieA","title":"U","lastFocusedAt":1,"lastActivityAt":2})");
  write(folder_ / "local_4.json", R"({"sessionId":"tieB","title":"V","lastFocusedAt":2,"lastActivityAt":1})");
  ClaudeSessions sessions;
  // The larger of the two times of each session gives 9, 8, 2 and 2, which fits this order; by
  // activity alone "older", with 0, would come last. The two that tie at 2 stay in the order of
  // their file names.
  EXPECT_EQ(ids(sessions.byRecency()), (std::vector<std::string>{"newer", "older", "tieA", "tieB"}));
  // Here only the focus counts: 8 for "older" beats 5 for "newer", the reverse of the order by
  // recency.
  EXPECT_EQ(sessions.focusedByFiles()->id, "older");
  EXPECT_EQ(sessions.session("tieB")->title, "V");
  EXPECT_EQ(sessions.session("none"), std::nullopt);
}
