/*
 * Checks how the history list survives loading, saving, capping, recovery, export and clearing,
 * using real files under a temporary folder. A typical test puts bytes at history.json or goes
 * through add, then builds a second History with make() and compares what that one reads, as a
 * restart would. Damage is followed in two steps: loading must leave the file's bytes as they are,
 * and the next save moves them to history.json.corrupt. What History logs gathers in one list
 * shared by all instances of a test, so tests clear it before they count lines. Folders come from
 * environment variables, which are therefore set before the first History exists.
 */
#include "app/model/History.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/audio/LastRecording.h"
#include "app/base/VirtualScheduler.h"
#include "platform/foundation/files/AtomicFile.h"
#include "platform/foundation/json/Json.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempFolder.h"

namespace quindle::app {
namespace {

namespace fs = std::filesystem;
using Entry = History::Entry;
using Kind = History::Kind;

// The stream is a temporary, so it is closed and its bytes are written out by the end of the
// statement; a History made on the next line reads the whole file. An existing file is replaced.
// Several tests also use this to put a plain file where a folder is needed, which makes saving or
// exporting fail.
void writeFile(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string readFile(const fs::path& path) { return platform::files::readFile(path); }

// The order of the members matters: folder is declared before env because env's initializer builds
// its paths from folder. LANGUAGE and TZ are pinned because the export test compares German date
// text to the minute, and that would change with the machine's own settings.
class HistoryTest : public ::testing::Test {
 protected:
  HistoryTest()
      : env({{"TARNWICK_HISTORY_ROOT", (folder / "root").string()},
             {"TARNWICK_PAGES_ROOT", (folder / "pages").string()},
             {"HOME", (folder / "home").string()},
             {"XDG_CONFIG_HOME", (folder / "config").string()},
             {"LANGUAGE", "de"},
             {"TZ", "UTC"}}) {}

  // Each call gives a fresh History that knows only what is on disk, which is how the tests stand
  // in for a restart. The callback writes to the fixture's log, so lines of an earlier instance
  // are still there unless the test clears them.
  History make() {
    return History([this](std::string_view line) { log.emplace_back(line); });
  }
  [[nodiscard]] fs::path file() const { return folder / "root" / "history.json"; }

  testing::TempFolder folder{"history_test"};
  testing::ScopedEnvironment env;
  std::vector<std::string> log;
};

// Passing std::nullopt as kind gives an entry as old files hold it, without the "kind" key; the
// default is a dictation without a recording.
Entry entry(std::string text, std::optional<Kind> kind = Kind::dictation, std::optional<std::string> audio = {}) {
  return Entry::make(std::move(text), kind, std::move(audio));
}

// A recording as a killed run leaves it: its file written up to the last save, never finished.
fs::path leftRecording(std::chrono::system_clock::time_point created, std::size_t samples) {
  // With samples at 0 nothing is appended, which gives the kind of file that recoverRecordings is
  // expected to remove instead of listing. Tests that care about placement set the file's write
  // time afterwards, since recovery goes by that time and not by the one passed here.
  LastRecording::Stream stream(created);
  if (samples > 0) stream.append(std::vector<float>(samples, 0.25f));
  stream.drain();
  return stream.url();
}

TEST_F(HistoryTest, EntriesRoundTripThroughTheFileExactly) {
  Entry full = entry("Hallo \"Welt\"\n<&>", Kind::file, "aufnahme_x.caf");
  // Dates count seconds from 2001-01-01 UTC: 818608002 is 9474 whole days, which reach 10 December
  // 2026, plus 54402 s, which is 15:06:42. The fraction is there to prove that milliseconds
  // survive the decimal text in the file.
  full.date = 818608002.137;  // 2026-12-10 15:06:42.137 UTC
  full.status = "verworfen";
  full.source = "Interview.m4a";
  Entry bare = entry("", std::nullopt);
  {
    History h = make();
    h.add(bare);
    h.add(full);
  }
  History again = make();
  // add puts an entry at the front whatever its date, so bare, added first, comes second.
  EXPECT_EQ(again.entries.get(), (std::vector<Entry>{full, bare}));

  const std::string text = readFile(file());
  EXPECT_NE(text.find("818608002.137"), std::string::npos) << text;
  EXPECT_NE(text.find(full.id.text()), std::string::npos) << "ids are written upper-case";
  // Absent fields leave their keys out.
  const auto array = platform::json::parse(text);
  ASSERT_EQ(array.size(), 2u);
  // Index 1 is bare, which has no kind, status, source or audio; the three keys left are id, date
  // and text.
  EXPECT_EQ(array[1].size(), 3u) << array[1].dump();
}

TEST_F(HistoryTest, LegacyFileLoadsWithoutKindsAndLabelsAsDictation) {
  // The first entry has a lower-case id, a whole-number date and a key the program does not know;
  // the second has its keys in another order and an explicit null for kind. All of it must load,
  // and a missing kind stays missing in memory: label() supplies "Diktat" without the entry being
  // changed.
  writeFile(file(),
            R"([{"id":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f","date":700000000,"text":"alt","audio":"a.wav","extra":1},
                        {"text":"null kind","date":1.5,"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E60","kind":null}])");
  History h = make();
  ASSERT_EQ(h.entries.get().size(), 2u);
  const Entry& first = h.entries.get()[0];
  EXPECT_EQ(first.text, "alt");
  EXPECT_EQ(first.kind, std::nullopt);
  EXPECT_EQ(first.status, std::nullopt);
  EXPECT_EQ(first.audio, "a.wav");
  EXPECT_EQ(History::label(first), "Diktat");
  EXPECT_EQ(h.entries.get()[1].kind, std::nullopt);
}

TEST_F(HistoryTest, UnreadableFileGivesAnEmptyListAndIsKeptAsideBeforeTheNextSave) {
  const std::string valid = R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","date":1,"text":"t"})";
  // Thirty characters of valid end inside the id, after "E621E1F8-C36C-495A-93FC", so no entry is
  // complete. The padding brings this text to 50 × 1,048,576 bytes, beyond the 32 MiB limit, so
  // the case covers a file that is both too large and without one readable entry.
  std::string big = "[" + valid.substr(0, 30);
  big.append((50u << 20) - big.size(), 'x');
  const std::map<std::string, std::string> cases = {
      {"truncated", "[" + valid.substr(0, 30)},
      {"bad kind", "[" + valid.substr(0, valid.size() - 1) + R"(,"kind":"memo"})" + "]"},
      {"date as text", R"([{"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","date":"2026","text":"t"}])"},
      {"missing text", R"([{"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","date":1}])"},
      {"bad id", R"([{"id":"not-a-uuid","date":1,"text":"t"}])"},
      {"not an array", "{}"},
      {"not UTF-8", "[{\"id\":\"E621E1F8-C36C-495A-93FC-0C247A3E6E5F\",\"date\":1,\"text\":\"\xC3\x28\"}]"},
      {"cut in its first entry, 50 MB", big},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    // Wiping the root also removes the previous case's history.json.corrupt. If it stayed, this
    // case's file would be set aside as history.json.corrupt.2 and the checks below would look at
    // the wrong one.
    fs::remove_all(folder / "root");
    writeFile(file(), bytes);
    History h = make();
    EXPECT_TRUE(h.entries.get().empty());
    EXPECT_EQ(readFile(file()), bytes) << "loading alone changes nothing";

    h.add(entry("neu"));
    fs::path aside = file();
    aside += ".corrupt";
    ASSERT_TRUE(fs::exists(aside));
    EXPECT_EQ(fs::file_size(aside), bytes.size());
    EXPECT_EQ(make().entries.get().size(), 1u);
  }
}

TEST_F(HistoryTest, EveryEntryThatDecodesIsKeptAndTheDamagedFileGoesAside) {
  const std::string good1 = R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","date":1,"text":"eins"})";
  const std::string good2 =
      R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E60","date":2,"text":"zwei","kind":"discarded","audio":"a.caf"})";
  // Five elements stand between the brackets: eins, an object with a bad id, an object with only a
  // text date, the number 7, and zwei. Three of them fail to decode, hence "3 of 5" in the log,
  // and the two good ones keep their order although the damage lies between them.
  const std::string bytes = "[" + good1 + R"(,{"id":"x","date":1,"text":"t"},{"date":"2026"},7,)" + good2 + "]";
  writeFile(file(), bytes);
  History h = make();
  ASSERT_EQ(h.entries.get().size(), 2u);
  EXPECT_EQ(h.entries.get()[0].text, "eins");
  EXPECT_EQ(h.entries.get()[1].text, "zwei");
  // zwei is a discarded entry with a recording, so its audio must be protected even when it was
  // rescued from a damaged file; otherwise the recording could be cleaned away while its entry
  // still offers it.
  EXPECT_TRUE(h.protectedAudio().contains("a.caf"));
  ASSERT_EQ(log.size(), 1u) << "said once";
  EXPECT_NE(log[0].find("3 of 5 entries could not be read"), std::string::npos) << log[0];
  EXPECT_EQ(readFile(file()), bytes) << "loading alone changes nothing";

  h.add(entry("neu"));
  EXPECT_EQ(readFile(folder / "root" / "history.json.corrupt"), bytes);
  log.clear();
  History again = make();
  EXPECT_EQ(again.entries.get().size(), 3u);
  EXPECT_TRUE(log.empty()) << "a clean file is read silently";
}

// A file cut short (or broken off) keeps every entry that stands whole before the break; brackets, commas and
// quotes inside the texts do not fool the reading.
TEST_F(HistoryTest, ACutFileKeepsEveryEntryBeforeTheCut) {
  std::vector<Entry> written;
  for (int i = 0; i < 10; ++i) {
    written.push_back(entry("Satz " + std::to_string(i) + R"( mit "}], {" und \ darin)",
                            i % 3 == 0 ? Kind::discarded : Kind::dictation, "aufnahme_" + std::to_string(i) + ".caf"));
  }
  const std::string whole = encodeHistory(written);
  // Where entry k (counted from 1) ends in the file: the list of the first k, without its closing bracket.
  std::vector<std::size_t> endOf;
  for (std::size_t k = 1; k <= written.size(); ++k) {
    // Dropping the closing bracket gives the offset just behind entry k, so whole.substr(0,
    // endOf[k - 1]) holds exactly k complete entries. This works because the encoding of the first
    // k entries is a prefix of the encoding of all ten, apart from that bracket.
    endOf.push_back(encodeHistory(std::vector<Entry>(written.begin(), written.begin() + k)).size() - 1);
  }
  // The comparison is <= because a cut exactly at an entry's end still leaves it whole: a cut at
  // endOf[5] counts 6 entries, and one byte later, behind the comma, still 6.
  const auto wholeBefore = [&](std::size_t cut) {
    return static_cast<std::size_t>(std::count_if(endOf.begin(), endOf.end(), [&](std::size_t e) { return e <= cut; }));
  };
  // The cut inside a text falls 12 characters after the start of "Satz 7", which is right behind
  // the backslash of the escaped quote, so the reader meets a half-finished escape. Entries 0 to 6
  // are whole there and 7 are expected.
  const std::map<std::string, std::string> cases = {
      {"cut at 60 %", whole.substr(0, whole.size() * 6 / 10)},
      {"cut right after an entry", whole.substr(0, endOf[5])},
      {"cut right after a comma", whole.substr(0, endOf[5] + 1)},
      {"cut inside a text", whole.substr(0, whole.find("Satz 7") + 12)},
      {"cut before the last bracket", whole.substr(0, whole.size() - 1)},
      {"zeros after 4 entries", whole.substr(0, endOf[3] + 1) + std::string(200, '\0')},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    fs::remove_all(folder / "root");
    writeFile(file(), bytes);
    log.clear();
    History h = make();
    // The zeros add 200 bytes to the length, so counting by length could include entry 5, whose
    // place holds only zeros. The expected number is therefore given directly.
    const std::size_t expected = name == "zeros after 4 entries" ? 4 : wholeBefore(bytes.size());
    ASSERT_GT(expected, 0u);
    EXPECT_EQ(h.entries.get(), std::vector<Entry>(written.begin(), written.begin() + expected));
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("history: history.json breaks off after"), std::string::npos) << log[0];
    EXPECT_NE(log[0].find(std::to_string(expected) + " kept"), std::string::npos) << log[0];
    for (std::size_t i = 0; i < expected; ++i) {
      EXPECT_EQ(h.protectedAudio().contains(*written[i].audio), written[i].kind == Kind::discarded);
    }
    EXPECT_EQ(readFile(file()), bytes) << "loading alone changes nothing";

    h.add(entry("neu"));
    EXPECT_EQ(readFile(folder / "root" / "history.json.corrupt"), bytes) << "the damaged file is set aside";
    EXPECT_EQ(make().entries.get().size(), expected + 1);
  }
}

TEST_F(HistoryTest, AKeptAsideFileNeverReplacesAnEarlierOne) {
  writeFile(file(), "first bad");
  // This add moves the bad file aside and writes a valid history.json. The next writeFile damages
  // that one again, so the second save finds the name history.json.corrupt taken and has to go on
  // to history.json.corrupt.2.
  make().add(entry("a"));
  writeFile(file(), "second bad");
  make().add(entry("b"));
  EXPECT_EQ(readFile(folder / "root" / "history.json.corrupt"), "first bad");
  EXPECT_EQ(readFile(folder / "root" / "history.json.corrupt.2"), "second bad");
}

// What the application writes it reads back. A history just under the file limit (some 550 hour-long
// meetings) plus one dictation passed the limit, and at the next start every entry was hidden and the newest came
// back as a recording without text. Now the oldest entries move to a file of their own and the newest keep their
// texts; nothing is lost and nothing of it is silent, and a recording kept without text stays however old.
TEST_F(HistoryTest, AHistoryAtTheLimitPlusADictationIsReadBackWithItsNewestTexts) {
  const std::string meeting(60'000, 'w');
  // The two oldest: a recording kept without text, and a dictation whose recording is still in its folder.
  const fs::path stillThere = leftRecording(std::chrono::system_clock::now() - std::chrono::hours(900), 1600);
  std::vector<Entry> oldest = {entry("Diktat mit Aufnahme", Kind::dictation, stillThere.filename().string()),
                               entry("", Kind::discarded, "aufnahme_alt.caf")};
  oldest[0].date = 700'000'000.0;
  oldest[1].date = 699'000'000.0;
  std::vector<Entry> full;
  std::size_t bytes = encodeHistory(oldest).size();
  // The loop ends with at most 100,000 bytes free, and the last meeting of some 60,000 bytes was
  // added while more than that was free, so the list itself stays under the limit. The dictation
  // added later carries two meeting texts, over 120,000 bytes, and must pass it. At 60,000 bytes
  // each, fewer than 560 meetings fit in 32 MiB, so the cap of 1000 entries plays no part.
  while (bytes + 100'000 < History::kMaxFileBytes) {
    full.push_back(entry("Meeting " + std::to_string(full.size()) + " " + meeting, Kind::file));
    // Each meeting is an hour older than the one before, so the list runs from newest to oldest.
    // Even 560 hours take off only about 2 million seconds, which keeps every meeting far newer
    // than the two entries dated around 700 million.
    full.back().date = 800'000'000.0 - static_cast<double>(full.size()) * 3600;
    bytes += encodeHistory({full.back()}).size() - 1;  // the entry and its comma
  }
  full.insert(full.end(), oldest.begin(), oldest.end());
  const std::string before = encodeHistory(full);
  ASSERT_LT(before.size(), History::kMaxFileBytes);
  writeFile(file(), before);

  History h = make();
  ASSERT_EQ(h.entries.get().size(), full.size());
  EXPECT_FALSE(h.notice.get().has_value()) << "a history that was read whole says nothing";
  const Entry dictation = entry("Das neue Diktat " + meeting + meeting);  // past the limit with the list
  h.add(dictation);
  ASSERT_TRUE(h.saved());
  EXPECT_LE(fs::file_size(file()), History::kMaxFileBytes);

  History again = make();  // the next start
  const auto& shown = again.entries.get();
  ASSERT_FALSE(shown.empty()) << "the history was written larger than it is read";
  EXPECT_EQ(shown.front(), dictation) << "the newest dictation keeps its text";
  // The move must shrink the list in memory as well as the file; otherwise the window would show
  // entries until the next start that are then gone from it.
  EXPECT_EQ(shown, h.entries.get()) << "what was shown before the restart is shown after it";
  EXPECT_FALSE(again.notice.get().has_value()) << "the file was read whole";

  // Where the rest went: a file in the history's own format, said in the log and in the window.
  const fs::path older = folder / "root" / "history.json.older";
  ASSERT_TRUE(fs::exists(older));
  const std::vector<Entry> moved = decodeHistory(readFile(older));
  ASSERT_FALSE(moved.empty());
  // Both files together must give back the full list. The entries are sorted by id first because
  // the move changes their order, and comparing whole entries shows at once a lost, doubled or
  // altered one.
  std::vector<Entry> all = shown;
  all.insert(all.end(), moved.begin(), moved.end());
  std::vector<Entry> expected = full;
  expected.insert(expected.begin(), dictation);
  const auto byId = [](const Entry& a, const Entry& b) { return a.id.text() < b.id.text(); };
  std::sort(all.begin(), all.end(), byId);
  std::sort(expected.begin(), expected.end(), byId);
  EXPECT_EQ(all, expected) << "every entry is in one of the two files, once";
  for (const Entry& e : moved) EXPECT_NE(e.kind, Kind::discarded) << "a kept recording never leaves the history";
  EXPECT_TRUE(again.protectedAudio().contains("aufnahme_alt.caf"));
  // This dictation is among the oldest but must not move: with its entry gone from history.json,
  // its recording would have no entry, and recoverRecordings would bring it back as one without
  // text.
  EXPECT_TRUE(again.contains(oldest[0].id)) << "its recording names it";
  // The oldest went, and the newest stayed: every moved entry is older than every meeting that stayed.
  const auto oldestShownMeeting = std::min_element(shown.begin(), shown.end(), [](const Entry& a, const Entry& b) {
    return (a.kind == Kind::file ? a.date : 1e12) < (b.kind == Kind::file ? b.date : 1e12);
  });
  for (const Entry& e : moved) EXPECT_LT(e.date, oldestShownMeeting->date);
  const std::string count = std::to_string(moved.size());
  EXPECT_NE(std::find_if(log.begin(), log.end(),
                         [&](const std::string& line) {
                           return line.find("the " + count + " oldest entries moved to history.json.older") !=
                                  std::string::npos;
                         }),
            log.end());
  ASSERT_TRUE(h.notice.get().has_value());
  EXPECT_NE(h.notice.get()->find("Die " + count + " ältesten Einträge"), std::string::npos) << *h.notice.get();
  EXPECT_NE(h.notice.get()->find("„history.json.older“"), std::string::npos) << *h.notice.get();

  // With room to spare after the move, the next dictations do not move more.
  const std::size_t stayed = shown.size();
  again.add(entry("Noch eins " + meeting));
  again.add(entry("Und noch eins " + meeting));
  EXPECT_FALSE(fs::exists(folder / "root" / "history.json.older.2"));
  EXPECT_EQ(make().entries.get().size(), stayed + 2);
}

// A history larger than the limit (written before the limit bound what is written, or by someone else) shows its
// newest entries, those in the part that is read, and says so; the whole file is kept for the user.
TEST_F(HistoryTest, AFileLargerThanTheLimitShowsItsNewestEntriesAndIsKeptWhole) {
  const std::string meeting(500'000, 'm');
  std::vector<Entry> full;
  // The count starts at 2 for the two brackets, and each entry adds its own bytes and one comma.
  // The file ends up at least 4 MiB over the limit, so several of the 500,000-byte meetings at its
  // end lie outside the part that is read.
  for (std::size_t bytes = 2; bytes < History::kMaxFileBytes + (4u << 20);) {
    full.push_back(entry("Meeting " + std::to_string(full.size()) + " " + meeting, Kind::file));
    bytes += encodeHistory({full.back()}).size() - 1;
  }
  const std::string bytes = encodeHistory(full);
  writeFile(file(), bytes);

  History h = make();
  const auto& shown = h.entries.get();
  ASSERT_FALSE(shown.empty());
  EXPECT_LT(shown.size(), full.size());
  EXPECT_EQ(shown, std::vector<Entry>(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(shown.size())))
      << "the newest, each with its text";
  // With 100 bytes allowed for an entry's other fields, 33,554,432 / 500,100 gives 67, so at least
  // 65 meetings must be shown. The slack of 2 covers the entry cut at the limit and rounding.
  EXPECT_GE(shown.size() + 2, History::kMaxFileBytes / (meeting.size() + 100)) << "all that fits in what is read";
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find("history.json is larger than 32 MiB (" + std::to_string(bytes.size()) + " bytes): the " +
                        std::to_string(shown.size()) + " newest entries"),
            std::string::npos)
      << log[0];
  ASSERT_TRUE(h.notice.get().has_value());
  EXPECT_NE(h.notice.get()->find("größer als 32 MB, die " + std::to_string(shown.size()) + " neuesten Einträge"),
            std::string::npos)
      << *h.notice.get();

  const std::size_t read = shown.size();
  h.add(entry("neu"));
  EXPECT_EQ(readFile(folder / "root" / "history.json.corrupt"), bytes) << "kept whole";
  EXPECT_EQ(make().entries.get().size(), read + 1);
}

// A file that cannot be read whole is set aside with its reason in the log and in the history area.
TEST_F(HistoryTest, AFileSetAsideSaysWhyInTheLogAndTheWindow) {
  const std::string good = R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","date":1,"text":"eins"})";
  struct Case {
    const char* name;
    // Called inside the loop, after the root has been wiped. It is a function and not plain bytes
    // because one case needs a folder in the file's place.
    std::function<void()> place;
    std::string logged;  // the reason in the log line
    std::string said;    // the reason in the notice
  };
  const std::vector<Case> cases = {
      {"a folder", [&] { fs::create_directories(file()); }, "(Is a directory)", "an ihrer Stelle steht ein Ordner"},
      {"not a list", [&] { writeFile(file(), R"({"text":"t"})"); }, "(the text is a JSON object, not a list)",
       "ihr Inhalt ist kein Verlauf"},
      {"not JSON", [&] { writeFile(file(), "first bad"); }, "(the text does not begin as a JSON list)",
       "ihr Inhalt ist kein Verlauf"},
      {"empty", [&] { writeFile(file(), ""); }, "(the file is empty)", "ihr Inhalt ist kein Verlauf"},
      {"cut", [&] { writeFile(file(), "[" + good + "," + good.substr(0, 20)); }, "breaks off after 2 entries",
       "sie bricht nach 2 Einträgen ab"},
      {"a damaged entry", [&] { writeFile(file(), "[" + good + R"(,{"date":"2026"}])"); }, "1 of 2 entries",
       "1 Eintrag ließ sich nicht lesen"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder / "root");
    c.place();
    log.clear();
    History h = make();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find(c.logged), std::string::npos) << log[0];
    ASSERT_TRUE(h.notice.get().has_value());
    EXPECT_EQ(*h.notice.get(), "Der Verlauf ließ sich nicht ganz lesen: " + c.said +
                                   ". Die Datei bleibt unverändert als „history.json.corrupt“ erhalten.");
  }
  // The name it is kept under when an earlier one is taken.
  fs::remove_all(folder / "root");
  writeFile(folder / "root" / "history.json.corrupt", "earlier");
  writeFile(file(), "bad");
  History h = make();
  ASSERT_TRUE(h.notice.get().has_value());
  // The notice names the file at loading, before anything is moved, so the free name must be
  // worked out then and the later save must use that same one. The last check confirms it by
  // reading the bytes under the promised name.
  EXPECT_NE(h.notice.get()->find("„history.json.corrupt.2“"), std::string::npos) << *h.notice.get();
  h.add(entry("neu"));
  EXPECT_EQ(readFile(folder / "root" / "history.json.corrupt.2"), "bad");
}

TEST_F(HistoryTest, TheThousandAndFirstEntryDropsTheOldest) {
  {
    // Every add writes the whole list; a thousand of them cost more than the point needs, so the first
    // 999 come from a file and only the last two go through add.
    std::string list = "[";
    // Counting down puts the newest first, as the file keeps it: text "998" leads and "0" is last.
    // Adding "999" fills the list to exactly 1000 and drops nothing; adding "1000" pushes out "0",
    // which leaves "1" at the end.
    for (int i = 998; i >= 0; --i) {
      list += std::string(i == 998 ? "" : ",") + R"({"id":")" + platform::uuid::Uuid::random().text() + R"(","date":)" +
              std::to_string(i + 1) + R"(,"text":")" + std::to_string(i) + R"("})";
    }
    writeFile(file(), list + "]");
  }
  History h = make();
  ASSERT_EQ(h.entries.get().size(), 999u);
  h.add(entry("999"));
  ASSERT_EQ(h.entries.get().size(), 1000u);
  EXPECT_EQ(h.entries.get().back().text, "0");
  h.add(entry("1000"));
  ASSERT_EQ(h.entries.get().size(), 1000u);
  EXPECT_EQ(h.entries.get().front().text, "1000");
  EXPECT_EQ(h.entries.get().back().text, "1");
  EXPECT_EQ(make().entries.get().size(), 1000u);
}

// A recording kept without text is the user's only copy of what was said: the cap never takes it, at an add or
// when recordings come back at start, however old it is; other old entries go in its place.
TEST_F(HistoryTest, TheCapNeverTakesARecordingKeptWithoutText) {
  using std::chrono::hours;
  const auto now = std::chrono::system_clock::now();
  std::vector<Entry> full;
  for (std::size_t i = 0; i < History::kMaxEntries; ++i) {
    Entry e = entry("Diktat " + std::to_string(i));
    e.date = History::dateFrom(now - hours(i + 10));
    full.push_back(e);
  }
  // The three oldest are recordings without text; one empty entry without a recording among them may go.
  for (std::size_t i : {999u, 998u, 996u}) {
    full[i] = entry("", Kind::discarded, "aufnahme_alt_" + std::to_string(i) + ".caf");
    full[i].date = History::dateFrom(now - hours(i + 10));
  }
  full[997] = entry("", Kind::discarded);
  writeFile(History::fileURL(), encodeHistory(full));
  const std::set<std::string> kept = {"aufnahme_alt_999.caf", "aufnahme_alt_998.caf", "aufnahme_alt_996.caf"};

  History h = make();
  // The first add makes 1001 entries, and the one to go is 997, the last that is not a recording
  // without text. The second add takes "Diktat 995", since 996 is such a recording. The end of the
  // list is then 994, 996, 998, 999, which the checks below read from the back.
  h.add(entry("neu 1"));
  h.add(entry("neu 2"));
  const auto& list = h.entries.get();
  ASSERT_EQ(list.size(), History::kMaxEntries);
  EXPECT_EQ(list.front().text, "neu 2");
  EXPECT_EQ(h.protectedAudio(), kept);
  EXPECT_EQ(LastRecording::protectedNames(), kept);
  // The empty entry and the oldest dictation went; the recordings stay last, in their order.
  EXPECT_EQ(list[list.size() - 1].audio, "aufnahme_alt_999.caf");
  EXPECT_EQ(list[list.size() - 2].audio, "aufnahme_alt_998.caf");
  EXPECT_EQ(list[list.size() - 3].audio, "aufnahme_alt_996.caf");
  EXPECT_EQ(list[list.size() - 4].text, "Diktat 994");
  EXPECT_EQ(make().protectedAudio(), kept) << "saved so";

  // Recordings without an entry, older than everything: they come back, and the cap keeps them too.
  const fs::path lost = leftRecording(now - hours(5000), 1600);
  // Recovery places a recording by its file's write time, so the file has to be aged as well; with
  // its fresh time it would come in at the front and not test the oldest place, where the cap
  // takes entries first.
  fs::last_write_time(lost, std::chrono::file_clock::now() - hours(5000));
  History again = make();
  ASSERT_EQ(again.recoverRecordings(), 1u);
  ASSERT_EQ(again.entries.get().size(), History::kMaxEntries);
  EXPECT_EQ(again.entries.get().back().audio, lost.filename().string());
  EXPECT_TRUE(again.protectedAudio().contains(lost.filename().string()));
  again.add(entry("neu 3"));
  EXPECT_EQ(again.protectedAudio().size(), kept.size() + 1);

  // Only recordings kept without text: the list grows past the cap rather than lose one.
  std::vector<Entry> recordings;
  for (std::size_t i = 0; i < History::kMaxEntries; ++i) {
    recordings.push_back(entry("", Kind::discarded, "aufnahme_" + std::to_string(i) + ".caf"));
  }
  writeFile(History::fileURL(), encodeHistory(recordings));
  History onlyRecordings = make();
  // Nothing in the full list may be dropped, and the entry just added is not given up in its place
  // either, so the result is 1001.
  onlyRecordings.add(entry("neu"));
  EXPECT_EQ(onlyRecordings.entries.get().size(), History::kMaxEntries + 1);
}

TEST_F(HistoryTest, StatusOfNoOrAnUnknownEntryWritesNothing) {
  History h = make();
  const Entry e = entry("x");
  h.add(e);
  // With the file deleted, a save shows by bringing it back; its absence after the two calls
  // proves that neither wrote.
  fs::remove(file());
  h.setStatus(std::nullopt, "eingefügt");
  h.setStatus(platform::uuid::Uuid::random(), "eingefügt");
  EXPECT_FALSE(fs::exists(file()));
  h.setStatus(e.id, "eingefügt");
  EXPECT_EQ(make().entries.get().front().status, "eingefügt");
}

TEST_F(HistoryTest, ObserversHearOfRealChangesOnly) {
  History h = make();
  int told = 0;
  auto sub = h.entries.observe([&](const auto&) { ++told; });
  const Entry e = entry("x");
  h.add(e);
  h.setStatus(e.id, "s");
  h.setStatus(e.id, "s");  // same status: saved, nobody told
  // The add and the first status make two calls. The count also fixes that observe does not call
  // back at once with the list as it stands.
  EXPECT_EQ(told, 2);
}

TEST_F(HistoryTest, DiscardedRecordingsAreProtectedUntilFilled) {
  History h = make();
  const Entry kept = entry("", Kind::discarded, "aufnahme_a.caf");
  h.add(kept);
  h.add(entry("t", Kind::dictation, "aufnahme_b.caf"));
  EXPECT_EQ(LastRecording::protectedNames(), (std::set<std::string>{"aufnahme_a.caf"}));
  EXPECT_EQ(make().protectedAudio(), (std::set<std::string>{"aufnahme_a.caf"}));

  // fill turns the discarded entry into a dictation, and that change of kind is what ends the
  // protection; the entry still names its recording. The protected set is not stored by itself but
  // follows from the entries, which is why a fresh History above arrives at the same one.
  h.fill(kept.id, "später erkannt");
  const Entry& filled =
      *std::find_if(h.entries.get().begin(), h.entries.get().end(), [&](const Entry& x) { return x.id == kept.id; });
  EXPECT_EQ(filled.kind, Kind::dictation);
  EXPECT_EQ(filled.status, "nachträglich umgewandelt");
  EXPECT_EQ(filled.audio, "aufnahme_a.caf");
  EXPECT_TRUE(LastRecording::protectedNames().empty());
}

TEST_F(HistoryTest, RecordingsWithoutAnEntryComeBackAsEntriesWithoutText) {
  using std::chrono::hours;
  const auto now = std::chrono::system_clock::now();
  const fs::path named = leftRecording(now - hours(5), 1600);
  const fs::path older = leftRecording(now - hours(4), 3200);
  const fs::path newer = leftRecording(now - hours(2), 800);
  const fs::path empty = leftRecording(now - hours(1), 0);
  writeFile(LastRecording::folder() / "notiz.txt", "not a recording");
  {
    History h = make();
    Entry between = entry("schon da", Kind::dictation, named.filename().string());
    // The expected order rests on the write times set below: newer at 1 hour old, this entry at 2
    // hours, older at 3. The times the recordings were created with, 2 and 4 hours ago, would put
    // newer level with this entry, so the test tells the two sources apart.
    between.date = History::dateFrom(now - hours(2));
    h.add(between);
  }
  const auto olderTime = std::chrono::file_clock::now() - hours(3);
  fs::last_write_time(older, olderTime);
  fs::last_write_time(newer, olderTime + hours(2));

  History h = make();
  log.clear();
  EXPECT_EQ(h.recoverRecordings(), 2u);
  const auto& list = h.entries.get();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].audio, newer.filename().string()) << "placed by the file's time";
  EXPECT_EQ(list[1].text, "schon da");
  EXPECT_EQ(list[2].audio, older.filename().string());
  for (const Entry* e : {&list[0], &list[2]}) {
    EXPECT_EQ(e->kind, Kind::discarded);
    EXPECT_EQ(History::label(*e), "Aufnahme ohne Text");
    EXPECT_TRUE(e->text.empty());
  }
  EXPECT_EQ(LastRecording::protectedNames(),
            (std::set<std::string>{older.filename().string(), newer.filename().string()}));
  EXPECT_FALSE(fs::exists(empty)) << "a recording without samples is not listed";
  EXPECT_TRUE(fs::exists(named));
  EXPECT_TRUE(fs::exists(LastRecording::folder() / "notiz.txt"));
  // One line is for the removed recording without samples and one sums up the two brought back.
  // The recording that has an entry and the text file are passed over silently.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_NE(log[0].find(empty.filename().string()), std::string::npos) << log[0];
  EXPECT_NE(log[1].find("2 recordings without an entry"), std::string::npos) << log[1];

  EXPECT_EQ(make().entries.get(), list) << "saved";
  log.clear();
  EXPECT_EQ(make().recoverRecordings(), 0u) << "recovered once";
  EXPECT_TRUE(log.empty());
}

// The list as the file holds it is the user's order; a recording brought back goes in by its time without
// moving any entry already there, even when their dates are not in order.
TEST_F(HistoryTest, RecoveredRecordingsLeaveTheListsOwnOrderAlone) {
  using std::chrono::hours;
  const auto now = std::chrono::system_clock::now();
  std::vector<Entry> old;
  for (const int age : {3, 5, 9, 7, 8}) {
    Entry e = entry("vor " + std::to_string(age) + " Stunden");
    e.date = History::dateFrom(now - hours(age));
    old.push_back(e);
  }
  writeFile(History::fileURL(), encodeHistory(old));
  const fs::path recording = leftRecording(now, 1600);
  fs::last_write_time(recording, std::chrono::file_clock::now() - hours(6));

  History h = make();
  ASSERT_EQ(h.recoverRecordings(), 1u);
  std::vector<Entry> expected = old;
  // Six hours old: before the first entry older than that, the 9 and 7 hours old ones keep their order.
  ASSERT_EQ(h.entries.get().size(), old.size() + 1);
  // The recovered entry gets an id the test cannot know, so it is copied from the result. The
  // comparison then proves that the five others kept their order, 3, 5, [6], 9, 7, 8 hours, and
  // the next line checks that the copied one is the right recording.
  expected.insert(expected.begin() + 2, h.entries.get()[2]);
  EXPECT_EQ(h.entries.get(), expected);
  EXPECT_EQ(h.entries.get()[2].audio, recording.filename().string());
}

TEST_F(HistoryTest, AnUnsavedHistoryStaysInMemoryAndIsWrittenOnceItCanBe) {
  const fs::path root = folder / "root";
  writeFile(root, "a file where the history's folder belongs");
  History h = make();
  h.add(entry("eins"));
  h.add(entry("zwei"));
  EXPECT_FALSE(h.saved());
  EXPECT_EQ(h.entries.get().size(), 2u);
  // Both adds failed to save, but only the first failure is logged; saveBeforeQuit then adds a
  // line of its own with the number of entries that would be lost.
  ASSERT_EQ(log.size(), 1u) << "said once";
  EXPECT_NE(log[0].find("history: NOT saved"), std::string::npos) << log[0];
  EXPECT_NE(log[0].find("der Verlauf konnte nicht gesichert werden"), std::string::npos) << log[0];
  EXPECT_EQ(h.problem(), std::optional<std::string>("Der Verlauf konnte nicht gesichert werden"));

  h.saveBeforeQuit();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_NE(log[1].find("2 entries could not be written"), std::string::npos) << log[1];

  fs::remove(root);
  h.add(entry("drei"));
  EXPECT_TRUE(h.saved());
  EXPECT_EQ(h.problem(), std::nullopt);
  EXPECT_EQ(make().entries.get().size(), 3u) << "the entries kept in memory were written with the next change";
  log.clear();
  h.saveBeforeQuit();
  EXPECT_TRUE(log.empty());
}

// Space that returns is used without waiting for a change: the list kept in memory is written again after
// 1 s and then at doubling intervals up to 15 s, until it is on disk.
TEST_F(HistoryTest, AnUnsavedHistoryIsTriedAgainUntilItIsWritten) {
  const fs::path root = folder / "root";
  writeFile(root, "a file where the history's folder belongs");
  // Declared before the History that is given its address, so it is destroyed after it.
  VirtualScheduler loop;
  History h = make();
  h.retryOn(&loop);
  h.add(entry("eins"));
  ASSERT_FALSE(h.saved());

  // Still blocked: tried after 1, 2, 4, 8, 15, 15 s, and said once.
  for (const int wait : {1, 2, 4, 8, 15, 15}) {
    SCOPED_TRACE(wait);
    // advance returns how many tasks ran. Stopping 1 ms short and expecting 0, then taking the
    // last millisecond and expecting 1, pins each interval exactly; the failed try in that step is
    // what schedules the next one.
    EXPECT_EQ(loop.advance(std::chrono::seconds(wait) - std::chrono::milliseconds(1)), 0u) << "not before";
    EXPECT_EQ(loop.advance(std::chrono::milliseconds(1)), 1u);
    EXPECT_FALSE(h.saved());
  }
  EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const std::string& l) { return l.starts_with("history: NOT"); }),
            1);

  fs::remove(root);
  loop.advance(std::chrono::seconds(15));
  EXPECT_TRUE(h.saved());
  EXPECT_EQ(h.problem(), std::nullopt);
  EXPECT_EQ(log.back(), "history: saved again (1 entries)");
  EXPECT_EQ(make().entries.get().size(), 1u) << "on disk without a change or a quit";
  EXPECT_EQ(loop.advance(std::chrono::minutes(5)), 0u) << "nothing more to do";

  // A later failure starts again at 1 s; no scheduler at all: nothing is tried behind the user's back.
  fs::remove_all(root);
  writeFile(root, "blocked again");
  h.add(entry("zwei"));
  EXPECT_EQ(loop.advance(std::chrono::seconds(1)), 1u);
  // The failed try a moment ago left another one due in 2 s. Taking the scheduler away must drop
  // it too: five minutes run nothing, and the history stays unsaved although the way is clear
  // again.
  h.retryOn(nullptr);
  fs::remove(root);
  EXPECT_EQ(loop.advance(std::chrono::minutes(5)), 0u);
  EXPECT_FALSE(h.saved());
}

TEST_F(HistoryTest, DeleteRemovesTheRecordingAndLogsEvenWhenItIsGone) {
  History h = make();
  const fs::path recordings = folder / "root" / "Aufnahmen";
  writeFile(recordings / "aufnahme_a.caf", "x");
  writeFile(folder / "root" / "secret.txt", "x");
  const Entry a = entry("a", Kind::dictation, "aufnahme_a.caf");
  const Entry gone = entry("b", Kind::dictation, "aufnahme_gone.caf");
  // Joined to the recordings folder this name leads to root/secret.txt, one level up. The entry
  // itself is deleted and logged like the others, but the file must stay.
  const Entry escaping = entry("c", Kind::dictation, "../secret.txt");
  h.add(a);
  h.add(gone);
  h.add(escaping);
  h.deleteEntry(a.id);
  h.deleteEntry(gone.id);
  h.deleteEntry(escaping.id);
  h.deleteEntry(a.id);  // already gone: nothing, no log
  EXPECT_FALSE(fs::exists(recordings / "aufnahme_a.caf"));
  EXPECT_TRUE(fs::exists(folder / "root" / "secret.txt")) << "a name with a path never leaves the folder";
  EXPECT_TRUE(make().entries.get().empty());
  // Four calls give three lines: a missing recording or a name with a path does not stop an
  // entry's deletion from being logged, while an id no longer in the list does nothing.
  EXPECT_EQ(log, std::vector<std::string>(3, "history: one entry deleted"));
}

TEST_F(HistoryTest, ClearEverythingEmptiesTheFoldersButKeepsThem) {
  const fs::path root = folder / "root";
  writeFile(root / "Aufnahmen" / "aufnahme_a.caf", "x");
  writeFile(root / "Aufnahmen" / ".hidden", "x");
  writeFile(root / "Auftraege" / "job1" / "block0.json", "x");
  writeFile(root / "Auftraege" / "job1" / "block1.json", "x");
  writeFile(folder / "pages" / "Diktate" / "a.html", "x");
  History h = make();
  h.add(entry("x"));

  h.clearEverything(false);
  EXPECT_EQ(readFile(file()), "[]");
  EXPECT_TRUE(fs::is_empty(root / "Aufnahmen"));
  EXPECT_TRUE(fs::is_empty(root / "Auftraege"));
  EXPECT_TRUE(fs::exists(folder / "pages" / "Diktate" / "a.html"));
  ASSERT_EQ(log.size(), 1u);
  // The count is of items directly in the folders: the recording, the hidden file and the folder
  // job1, which counts once although it holds two files. The history file is not among them; it is
  // rewritten as an empty list.
  EXPECT_EQ(log[0], "history: everything cleared (3 files removed, pages false)");

  h.clearEverything(true);
  EXPECT_TRUE(fs::is_empty(folder / "pages" / "Diktate"));
  EXPECT_EQ(log[1], "history: everything cleared (1 files removed, pages true)");
}

TEST_F(HistoryTest, ExportTextLaysOutEachEntry) {
  Entry dictation = entry("Hallo Welt");
  dictation.date = 818608002.137;
  dictation.status = "eingefügt";
  Entry file = entry("", Kind::file);
  file.date = 818608002.137;
  file.source = "Talk.mp3";
  const std::string text = History::exportText({dictation, file});
  const std::string rule(40, '-');
  // The header contains the time of the export, so only its beginning and end are compared;
  // everything behind it is fixed and compared in full.
  const auto header = text.substr(0, text.find('\n'));
  EXPECT_TRUE(header.starts_with("Quindle · Verlauf · exportiert am ")) << header;
  EXPECT_TRUE(header.ends_with(" · 2 Einträge")) << header;
  // German order and style: day, month, year, then the time (TZ is UTC).
  const std::string when = "10.12.2026, 15:06";
  // The second entry shows the two fallbacks: without a status its part of the title line is left
  // out with its separator, and an empty text is replaced by "(noch kein Text)".
  EXPECT_EQ(text.substr(header.size()), "\n\n" + rule + "\n" + when + " · Diktat · eingefügt\n\nHallo Welt\n" + "\n" +
                                            rule + "\n" + when + " · Datei «Talk.mp3»\n\n(noch kein Text)\n");
  EXPECT_TRUE(History::exportText({}).ends_with(" · 0 Einträge\n"));
}

TEST_F(HistoryTest, ExportTakesTheFirstFreeNumberedName) {
  const fs::path downloads = folder / "root" / "Downloads-Test";
  writeFile(downloads / "Verlauf.txt", "old");
  writeFile(downloads / "Verlauf 2.txt", "old");
  History h = make();
  const auto path = h.exportEntries({entry("x")}, "Verlauf");
  ASSERT_TRUE(path);
  // Numbering starts at 2, the plain name being the first, so with "Verlauf.txt" and "Verlauf
  // 2.txt" taken the export becomes number 3 and overwrites neither.
  EXPECT_EQ(*path, downloads / "Verlauf 3.txt");
  EXPECT_NE(readFile(*path).find("\nx\n"), std::string::npos);
  EXPECT_EQ(log.back(), "history: exported 1 entries to Verlauf 3.txt");
}

TEST_F(HistoryTest, ExportThatCannotBeWrittenGivesNothing) {
  writeFile(folder / "root" / "Downloads-Test", "a file where the folder should be");
  History h = make();
  EXPECT_EQ(h.exportEntries({entry("x")}, "Verlauf"), std::nullopt);
  EXPECT_TRUE(log.empty());
}

// Not built on the fixture, because that sets TARNWICK_HISTORY_ROOT for the whole test and the
// second half needs it unset. The blocks keep the settings apart: in the first the root wins over
// XDG_DATA_HOME, so it has to be gone before the second can show the default folder.
TEST(HistoryRoot, MovesEverythingButTheLog) {
  testing::TempFolder folder{"history_root"};
  {
    testing::ScopedEnvironment env(
        {{"TARNWICK_HISTORY_ROOT", (folder / "r").string()}, {"XDG_DATA_HOME", (folder / "data").string()}});
    EXPECT_EQ(History::baseFolder(), folder / "r");
    EXPECT_EQ(History::fileURL(), folder / "r" / "history.json");
    EXPECT_EQ(LastRecording::folder(), folder / "r" / "Aufnahmen");
  }
  {
    testing::ScopedEnvironment env({{"XDG_DATA_HOME", (folder / "data").string()}});
    EXPECT_EQ(History::baseFolder(), folder / "data" / "Tarnwick");
    EXPECT_EQ(LastRecording::folder(), folder / "data" / "Tarnwick" / "Aufnahmen");
  }
}

}  // namespace
}  // namespace quindle::app
