// The history of everything the application turned into text — dictations, transcribed files and
// recordings kept without text — newest first, persisted as "history.json" in baseFolder().
//
// Every change that must last goes through the operations below, each of which saves the whole list
// atomically; assigning `entries` or `converting` directly only tells observers. A file that cannot be
// read gives an empty list, one with entries that do not decode gives the entries that do, one larger than
// kMaxFileBytes the entries in its first kMaxFileBytes (the newest); each is moved aside as "history.json.corrupt"
// before the next save replaces it, so that nothing the user had is overwritten unseen, and the log and `notice`
// say why. What is written is always read back whole: a list that would pass kMaxFileBytes moves its oldest
// entries into a file of their own (see save()). None of the operations throws.
//
// Not thread-safe: the main thread owns the history.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "app/base/Observable.h"
#include "app/base/Scheduler.h"
#include "platform/foundation/json/JsonFwd.h"
#include "platform/foundation/uuid/Uuid.h"

namespace quindle::app {

class History {
 public:
  using Uuid = platform::uuid::Uuid;

  enum class Kind { dictation, file, discarded };

  // Seconds since 2001-01-01 00:00:00 UTC, the date form of the history file.
  using Date = double;
  [[nodiscard]] static Date dateFrom(std::chrono::system_clock::time_point t);
  [[nodiscard]] static std::chrono::system_clock::time_point timeOf(Date date);

  struct Entry {
    Uuid id;
    Date date = 0;
    std::string text;
    std::optional<Kind> kind;
    std::optional<std::string> status;
    std::optional<std::string> audio;   // file name of the kept recording in LastRecording::folder()
    std::optional<std::string> source;  // the transcribed file's name, for kind file

    // A new entry with a fresh id, made now.
    [[nodiscard]] static Entry make(std::string text, std::optional<Kind> kind,
                                    std::optional<std::string> audio = std::nullopt,
                                    std::optional<std::string> source = std::nullopt);
    friend bool operator==(const Entry&, const Entry&) = default;
  };

  static constexpr std::size_t kMaxEntries = 1000;
  // The most of a history file that is read, and so the most that is written: a list that would pass it moves
  // its oldest entries into "history.json.older" (then ".older.2" …), in the history's format, until it takes
  // kMovedDownTo; never a recording kept without text, one whose recording is still in its folder, nor the
  // newest entry. The margin keeps that a rare event instead of one at every dictation.
  static constexpr std::uintmax_t kMaxFileBytes = 32u << 20;
  static constexpr std::uintmax_t kMovedDownTo = kMaxFileBytes / 4 * 3;

  using LogLine = std::function<void(std::string_view)>;

  // Loads the history file; logs through the application log.
  History();
  explicit History(LogLine log);
  ~History();
  History(const History&) = delete;
  History& operator=(const History&) = delete;

  // The application's history, loaded on first use.
  [[nodiscard]] static History& shared();

  Observable<std::vector<Entry>> entries;
  Observable<std::optional<Uuid>> converting;  // the entry whose recording is being converted; never saved
  // What the history area says of the file, localised: why it was set aside at load and what of it is shown,
  // or where older entries went that no longer fitted in it. Lasts while the application runs.
  Observable<std::optional<std::string>> notice;

  // Whether an entry with this id is in the list.
  [[nodiscard]] bool contains(const Uuid& id) const;
  // Inserts at the front, keeps the newest 1000 (and every recording kept without text, however old), saves.
  void add(Entry entry);
  // Sets the status of the entry with this id and saves; nothing (no save) for nullopt or an unknown id.
  void setStatus(const std::optional<Uuid>& id, std::string status);
  // Puts text recognised later into an entry, which becomes a dictation marked as converted; saves.
  void fill(const Uuid& id, std::string text);
  // Names the kept recording of the entry with this id (one written after the entry was made) and saves;
  // nothing (no save) for an unknown id.
  void setAudio(const Uuid& id, std::string audio);
  // Removes the entry and its kept recording, saves, logs. Unknown ids change nothing.
  void deleteEntry(const Uuid& id);
  // Empties the list and saves; empties the recordings and jobs folders (and with `pages` the page
  // folders), keeping the folders themselves; logs how many items went.
  void clearEverything(bool pages);

  // False while the last save failed (no space left, folder not writable): the list is only in memory
  // until a later save succeeds.
  [[nodiscard]] bool saved() const { return !unsaved_; }
  // While the last save failed, what the user is told of it, localised ("Kein Speicherplatz: der Verlauf
  // konnte nicht gesichert werden" when the disk is full); else nullopt.
  [[nodiscard]] std::optional<std::string> problem() const;
  // At quit: one more save when the last failed, and a log line saying what could not be kept.
  void saveBeforeQuit();
  // While a save has failed, the list is written again on this scheduler's loop, 1 s after the failure and
  // then at doubling intervals up to kRetryAtMost, until it is on disk: space that returns is used without
  // waiting for the next change or a clean quit. nullptr stops the retries (before the scheduler goes).
  void retryOn(Scheduler* scheduler);
  static constexpr std::chrono::seconds kRetryFirst{1};
  static constexpr std::chrono::seconds kRetryAtMost{15};

  // Called once at start, before any recording: every recording in LastRecording::folder() that no
  // entry names (the application ended before its text came) becomes an entry kept without text, in
  // the order of the files' times, so that pruning spares it until it is converted or deleted; one
  // without samples is removed. Saves and logs the count when any was recovered; returns it.
  std::size_t recoverRecordings();

  // The recordings of entries kept without text: pruning spares them.
  [[nodiscard]] std::set<std::string> protectedAudio() const;

  // The display word of an entry's kind, localised.
  [[nodiscard]] static std::string label(const Entry& entry);
  // The plain-text export of these entries, in the given order.
  [[nodiscard]] static std::string exportText(const std::vector<Entry>& entries);
  // Writes the export to "<name>.txt" (or "<name> 2.txt", "<name> 3.txt" … when taken) in the downloads
  // folder and returns its path; nullopt when it could not be written.
  std::optional<std::filesystem::path> exportEntries(const std::vector<Entry>& entries, std::string_view name);

  // $TARNWICK_HISTORY_ROOT when set, else <Application Support>/Tarnwick.
  [[nodiscard]] static std::filesystem::path baseFolder();
  // baseFolder()/history.json; makes the folder.
  [[nodiscard]] static std::filesystem::path fileURL();

 private:
  void load();
  void save();
  // Moves the oldest entries out until the list fits (kMovedDownTo) and gives the list's new text in `bytes`;
  // false when their file could not be written (the save fails as any other, nothing moved).
  bool moveOlderOut(std::string& bytes);
  void noteSaveFailure(const std::error_code& error);
  void scheduleRetry();

  LogLine log_;
  bool keepAsideBeforeSave_ = false;
  bool unsaved_ = false;
  std::error_code saveError_;  // why the last save failed, while unsaved_
  Scheduler* scheduler_ = nullptr;
  Scheduler::TaskId retry_ = 0;
  std::chrono::seconds retryDelay_ = kRetryFirst;
};

// The history file's format: a JSON array of entry objects, newest first. Decoding is strict: any
// object that breaks the format fails the whole list (DecodingError).
[[nodiscard]] std::vector<History::Entry> decodeHistory(std::string_view json);
[[nodiscard]] std::string encodeHistory(const std::vector<History::Entry>& entries);

// The history file read entry by entry: a damaged entry costs only itself, and a list that breaks off (cut
// short, or broken where its elements should follow) keeps every entry before the break. `readable` is false
// when the text does not begin as a JSON array; `cut` is true when it breaks off, and `unreadable` counts the
// entry the break falls in.
struct HistoryReading {
  std::vector<History::Entry> entries;
  std::size_t unreadable = 0;
  bool readable = false;
  bool cut = false;
  std::string problem;  // why it is not readable, for the log
};
[[nodiscard]] HistoryReading readHistory(std::string_view json);

}  // namespace quindle::app

namespace quindle::platform::json {
template <>
struct Codec<app::History::Kind> {
  static Value encode(const app::History::Kind& kind);
  static app::History::Kind decode(const Node& node);
};
template <>
struct Codec<uuid::Uuid> {
  static Value encode(const uuid::Uuid& id);
  static uuid::Uuid decode(const Node& node);
};
}  // namespace quindle::platform::json
