/*
 * Tests the shared history from reading an old file to clearing everything, in one run whose steps
 * build on each other. It expects a prepared data folder with two old entries and a recording
 * named kept.caf. Three entries are added, exported, converted and deleted, and finally list,
 * recordings and file on disk must be empty. A failed check is printed and counted but does not
 * stop the run; any failure makes the return value 1.
 */
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/audio/LastRecording.h"
#include "app/model/AppState.h"
#include "app/model/History.h"
#include "app/selftest/SelfTestObjects.h"
#include "app/selftest/SelfTests.h"

namespace quindle::app::SelfTests {

namespace {

namespace fs = std::filesystem;
using HistoryEntry = History::Entry;
using Kind = History::Kind;

// How long the conversion of the kept recording may take, polled every half second.
constexpr double kConversionLimitSeconds = 180;
constexpr double kHistoryPollSeconds = 0.5;

class Checks {
 public:
  explicit Checks(const Print& print) : print_(print) {}
  void check(bool verdict, const std::string& label) {
    print_("[historytest] " + std::string(verdict ? "ok" : "FEHLER") + ": " + label);
    if (!verdict) failures_.push_back(label);
  }
  [[nodiscard]] std::size_t failures() const { return failures_.size(); }

 private:
  const Print& print_;
  std::vector<std::string> failures_;
};

// Points into the live list, so the result is good only until the entries change. Look the entry
// up again after each change.
const HistoryEntry* find(const History& history, const History::Uuid& id) {
  for (const HistoryEntry& e : history.entries.get()) {
    if (e.id == id) return &e;
  }
  return nullptr;
}

// A missing or unreadable file gives an empty text, which makes the checks on its content fail.
std::string readText(const std::optional<fs::path>& file) {
  if (!file) return {};
  std::ifstream in(*file, std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

// The first `count` characters (not bytes) of a UTF-8 text.
std::string firstCharacters(const std::string& text, std::size_t count) {
  // Continuation bytes in UTF-8 have the form 10xxxxxx and are taken along with their lead byte.
  // For "für" and a count of 2, the result is the three bytes of "fü", not half a letter.
  std::size_t at = 0;
  for (std::size_t n = 0; at < text.size() && n < count; ++n) {
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
  }
  return text.substr(0, at);
}

}  // namespace

int historyTest(Scheduler& scheduler, const Print& print) {
  History& history = History::shared();
  Checks checks(print);

  // A reference to the live list, so it has to be checked before the first entry is added.
  const std::vector<HistoryEntry>& old = history.entries.get();
  checks.check(
      old.size() == 2 && std::all_of(old.begin(), old.end(),
                                     [](const HistoryEntry& e) { return !e.kind || *e.kind == Kind::dictation; }),
      "alte Verlaufsdatei (ohne Art/Status) gelesen, 2 Einträge");

  const HistoryEntry dictation = HistoryEntry::make("Erstes Diktat für den Test.", Kind::dictation, "a.caf");
  history.add(dictation);
  // Goes through the history because the entry is already stored; changing the local copy would
  // have no effect on it.
  history.setStatus(dictation.id, "eingefügt");
  const HistoryEntry file = HistoryEntry::make("Ganzer Text einer Datei.", Kind::file, std::nullopt, "gespraech.m4a");
  history.add(file);
  // No text, only a recording: this is the entry converted later on.
  HistoryEntry discarded = HistoryEntry::make("", Kind::discarded, "kept.caf");
  discarded.status = "verworfen";
  history.add(discarded);

  const HistoryEntry* stored = find(history, dictation.id);
  // Two old entries and three new ones make five.
  checks.check(history.entries.get().size() == 5 && stored != nullptr && stored->status == "eingefügt",
               "3 neue Einträge, Status gesetzt");
  checks.check(LastRecording::protectedNames().contains("kept.caf"),
               "Aufnahme des verworfenen Eintrags ist vor dem Aufräumen geschützt");

  // The export of one entry must also leave out the others, which is why the file entry's text is
  // searched for.
  const std::string single = readText(history.exportEntries({*find(history, dictation.id)}, "einzeln"));
  const std::string all = readText(history.exportEntries(history.entries.get(), "alle"));
  checks.check(contains(single, "Erstes Diktat") && contains(single, "1 Eintrag") && !contains(single, "Ganzer Text"),
               "einzelner Export enthält genau diesen Eintrag");
  checks.check(contains(all, "5 Einträge") && contains(all, "gespraech.m4a") && contains(all, "Aufnahme ohne Text"),
               "Export aller Einträge vollständig");

  {
    // The objects live only in this block, so they are gone before the entries and recordings are
    // deleted.
    SelfTestObjects objects(scheduler);
    objects.state().convertKept(discarded.id);
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(kConversionLimitSeconds);
    // The conversion has ended once nothing is being converted (convertKept sets it before it returns):
    // a recording in which nothing was recognised stays a discarded entry, and waiting for it to change
    // would only hold the verdict back for the whole limit.
    const auto settled = [&] { return !history.converting.get(); };
    while (!settled() && std::chrono::steady_clock::now() < until) runLoop(kHistoryPollSeconds);
  }
  // Looked up again, since the conversion may have changed the list.
  const HistoryEntry* converted = find(history, discarded.id);
  const std::string convertedText = converted != nullptr ? converted->text : std::string();
  // An entry without a kind counts as a dictation. The length is in bytes and only rules out an
  // empty or nearly empty result.
  checks.check(
      converted != nullptr && (!converted->kind || *converted->kind == Kind::dictation) && convertedText.size() > 20,
      "verworfene Aufnahme nachträglich umgewandelt: «" + firstCharacters(convertedText, 60) + "…»");

  history.deleteEntry(dictation.id);
  checks.check(find(history, dictation.id) == nullptr, "einzelner Eintrag gelöscht");

  history.clearEverything(false);
  std::error_code error;
  bool recordingsLeft = false;
  // With the error code, a missing folder gives an empty loop instead of an exception and so
  // counts as no recordings left.
  for (const auto& e : fs::directory_iterator(LastRecording::folder(), error)) {
    if (e.is_regular_file()) recordingsLeft = true;
  }
  checks.check(history.entries.get().empty() && !recordingsLeft, "Liste geleert, keine Aufnahme mehr übrig");

  bool fileEmpty = false;
  {
    std::ifstream in(History::baseFolder() / "history.json", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (in) {
      try {
        // The bracket is required so that an empty list passes but a blank file does not. A file
        // that cannot be opened or decoded fails the check as well.
        fileEmpty = decodeHistory(text.str()).empty() && text.str().find('[') != std::string::npos;
      } catch (const std::exception&) {
        fileEmpty = false;
      }
    }
  }
  checks.check(fileEmpty, "auch die Datei auf der Platte ist leer");

  if (checks.failures() > 0) {
    print("[historytest] FEHLER: " + std::to_string(checks.failures()));
    return 1;
  }
  print("[historytest] ALLES OK");
  return 0;
}

}  // namespace quindle::app::SelfTests
