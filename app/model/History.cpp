#include "app/model/History.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <system_error>

#include "app/audio/LastRecording.h"
#include "app/base/Log.h"
#include "app/model/StorageProblem.h"
#include "app/pages/PagesModel.h"
#include "core/L10n.h"
#include "platform/foundation/dates/DateFormat.h"
#include "platform/foundation/files/AtomicFile.h"
#include "platform/foundation/json/Json.h"
#include "platform/foundation/paths/StandardPaths.h"
#include "platform/foundation/paths/UserDirs.h"

namespace quindle::platform::json {

Value Codec<app::History::Kind>::encode(const app::History::Kind& kind) {
  switch (kind) {
    case app::History::Kind::dictation:
      return Value("dictation");
    case app::History::Kind::file:
      return Value("file");
    case app::History::Kind::discarded:
      return Value("discarded");
  }
  return Value("dictation");
}

app::History::Kind Codec<app::History::Kind>::decode(const Node& node) {
  const auto raw = node.as<std::string>();
  if (raw == "dictation") return app::History::Kind::dictation;
  if (raw == "file") return app::History::Kind::file;
  if (raw == "discarded") return app::History::Kind::discarded;
  node.fail(DecodingError::Kind::dataCorrupted, "unknown kind '" + raw + "'");
}

Value Codec<uuid::Uuid>::encode(const uuid::Uuid& id) { return Value(id.text()); }

uuid::Uuid Codec<uuid::Uuid>::decode(const Node& node) {
  const auto text = node.as<std::string>();
  auto id = uuid::Uuid::parse(text);
  if (!id) node.fail(DecodingError::Kind::dataCorrupted, "'" + text + "' is not a UUID");
  return *id;
}

}  // namespace quindle::platform::json

namespace quindle::app {

namespace fs = std::filesystem;
namespace json = platform::json;
using core::LS;
using core::T;

namespace {

// 2001-01-01 00:00:00 UTC in Unix seconds: the epoch of the history file's dates.
constexpr double kReferenceEpoch = 978307200.0;

}  // namespace

json::Value toJson(const History::Entry& e) {
  json::Writer out;
  out.set("id", e.id);
  out.set("date", e.date);
  out.set("text", e.text);
  out.setOptional("kind", e.kind);
  out.setOptional("status", e.status);
  out.setOptional("audio", e.audio);
  out.setOptional("source", e.source);
  return std::move(out).take();
}

void fromJson(const json::Node& node, History::Entry& e) {
  const json::Reader in = node.object();
  e.id = in.required<platform::uuid::Uuid>("id");
  e.date = in.required<double>("date");
  e.text = in.required<std::string>("text");
  e.kind = in.optional<History::Kind>("kind");
  e.status = in.optional<std::string>("status");
  e.audio = in.optional<std::string>("audio");
  e.source = in.optional<std::string>("source");
}

std::vector<History::Entry> decodeHistory(std::string_view text) {
  return json::decode<std::vector<History::Entry>>(text);
}

namespace {

// Where the list element beginning at `from` ends: the index of the comma or closing bracket after it, at
// its own depth; npos when the text ends first. Brackets inside strings do not count.
std::size_t elementEnd(std::string_view text, std::size_t from) {
  int depth = 0;
  bool inString = false;
  for (std::size_t i = from; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      if (depth == 0) return i;
      --depth;
    } else if (c == ',' && depth == 0) {
      return i;
    }
  }
  return std::string_view::npos;
}

std::size_t skipBlank(std::string_view text, std::size_t at) {
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r')) ++at;
  return at;
}

// A list that does not parse whole, most often one cut short (the disk filled, the machine went down before
// the rename, another program truncated it): its elements one by one, up to where it breaks off.
HistoryReading readElementByElement(std::string_view text) {
  HistoryReading reading;
  std::size_t at = skipBlank(text, 0);
  if (at >= text.size() || text[at] != '[') {
    reading.problem = at >= text.size() ? "the file is empty" : "the text does not begin as a JSON list";
    return reading;
  }
  reading.readable = true;
  at = skipBlank(text, at + 1);
  if (at < text.size() && text[at] == ']') {
    reading.cut = true;  // whatever follows the closing bracket spoiled the whole
    return reading;
  }
  for (;;) {
    at = skipBlank(text, at);
    const std::size_t end = elementEnd(text, at);
    if (end == std::string_view::npos) {
      // The text ends in this element or right after it: lost with whatever came after, unless it is whole.
      reading.cut = true;
      if (at == text.size()) return reading;
      try {
        reading.entries.push_back(json::decode<History::Entry>(text.substr(at)));
      } catch (const std::exception&) {
        ++reading.unreadable;
      }
      return reading;
    }
    try {
      reading.entries.push_back(json::decode<History::Entry>(text.substr(at, end - at)));
    } catch (const std::exception&) {
      ++reading.unreadable;
    }
    if (text[end] != ',') {
      // The list's end, or a stray bracket: either way nothing past it is read as entries.
      reading.cut = text[end] != ']' || skipBlank(text, end + 1) < text.size();
      return reading;
    }
    at = end + 1;
  }
}

}  // namespace

HistoryReading readHistory(std::string_view text) {
  HistoryReading reading;
  json::Value root;
  try {
    root = json::parse(text);
  } catch (const std::exception&) {
    return readElementByElement(text);
  }
  if (!root.is_array()) {
    reading.problem = std::string("the text is a JSON ") + root.type_name() + ", not a list";
    return reading;
  }
  reading.readable = true;
  for (const json::Value& item : root) {
    try {
      reading.entries.push_back(json::decodeValue<History::Entry>(item));
    } catch (const std::exception&) {
      ++reading.unreadable;
    }
  }
  return reading;
}

std::string encodeHistory(const std::vector<History::Entry>& entries) { return json::encode(entries); }

History::Date History::dateFrom(std::chrono::system_clock::time_point t) {
  return std::chrono::duration<double>(t.time_since_epoch()).count() - kReferenceEpoch;
}

std::chrono::system_clock::time_point History::timeOf(Date date) {
  return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::duration<double>(date + kReferenceEpoch)));
}

History::Entry History::Entry::make(std::string text, std::optional<Kind> kind, std::optional<std::string> audio,
                                    std::optional<std::string> source) {
  return Entry{platform::uuid::Uuid::random(),
               dateFrom(std::chrono::system_clock::now()),
               std::move(text),
               kind,
               std::nullopt,
               std::move(audio),
               std::move(source)};
}

History::History() : History(LogLine(Log::app)) {}

History::History(LogLine log) : log_(std::move(log)) { load(); }

History::~History() { retryOn(nullptr); }

void History::retryOn(Scheduler* scheduler) {
  if (scheduler_ != nullptr) scheduler_->cancel(retry_);
  retry_ = 0;
  scheduler_ = scheduler;
  retryDelay_ = kRetryFirst;
  if (unsaved_) scheduleRetry();
}

void History::scheduleRetry() {
  if (scheduler_ == nullptr || retry_ != 0) return;
  retry_ = scheduler_->after(retryDelay_, [this] {
    retry_ = 0;
    retryDelay_ = std::min(retryDelay_ * 2, std::chrono::seconds(kRetryAtMost));
    save();
  });
}

History& History::shared() {
  static History history;
  return history;
}

fs::path History::baseFolder() {
  if (const char* root = std::getenv("TARNWICK_HISTORY_ROOT")) return fs::path(root);
  return platform::paths::applicationSupport() / "Tarnwick";
}

fs::path History::fileURL() {
  const fs::path base = baseFolder();
  std::error_code ignored;
  fs::create_directories(base, ignored);
  return base / "history.json";
}

namespace {

// The file's first `limit` bytes, all of it when it is smaller. Throws std::system_error.
std::string readAtMost(const fs::path& file, std::uintmax_t size, std::uintmax_t limit) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::system_error(errno != 0 ? errno : EIO, std::generic_category(), "could not open history.json");
  std::string bytes(static_cast<std::size_t>(std::min(size, limit)), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (in.bad()) throw std::system_error(EIO, std::generic_category(), "could not read history.json");
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

// Why a file could not be opened or read, as the history area says it.
std::string unreadableReason(const std::error_code& error) {
  if (error == std::errc::permission_denied) return T(LS("kein Zugriff auf die Datei"));
  if (error == std::errc::is_a_directory) return T(LS("an ihrer Stelle steht ein Ordner"));
  return T(LS("die Datei ließ sich nicht lesen"));
}

// `base`, or "<base>.2", "<base>.3" … : the first name nothing stands at.
fs::path firstFree(const fs::path& base) {
  std::error_code ec;
  fs::path name = base;
  for (int n = 2; fs::exists(fs::symlink_status(name, ec)); ++n) {
    name = base;
    name += "." + std::to_string(n);
  }
  return name;
}

}  // namespace

void History::load() {
  const fs::path file = fileURL();
  std::error_code ec;
  const bool present = fs::exists(fs::symlink_status(file, ec));
  HistoryReading reading;
  std::string why;     // for the log, when the file could not be read at all
  std::string reason;  // for the history area, when it could not be read whole
  std::uintmax_t size = 0;
  if (present) {
    std::error_code sizeError;
    size = fs::file_size(file, sizeError);
    if (sizeError) {
      why = sizeError.message();
      reason = unreadableReason(sizeError);
    } else {
      try {
        reading = readHistory(readAtMost(file, size, kMaxFileBytes));
        if (!reading.readable) {
          why = reading.problem;
          reason = T(LS("ihr Inhalt ist kein Verlauf"));
        }
      } catch (const std::system_error& e) {
        why = e.code().message();
        reason = unreadableReason(e.code());
      } catch (const std::exception& e) {
        why = e.what();
        reason = T(LS("die Datei ließ sich nicht lesen"));
      }
    }
  }
  // Only the part that was read counts as broken off when the file is larger than what is read: its newest entries
  // are shown, and the whole file stays for the user.
  const bool tooLarge = reading.readable && size > kMaxFileBytes;
  // Whatever stands at the file's place and could not be read whole is kept for the user, not
  // overwritten: the entries that decoded are shown, the file goes aside before the next save.
  keepAsideBeforeSave_ = present && (!reading.readable || reading.unreadable > 0 || reading.cut);
  const std::size_t kept = reading.entries.size();
  if (present && !reading.readable) {
    log_("history: history.json could not be read (" + why +
         "); no entries shown, the file is kept as history.json.corrupt");
  } else if (tooLarge) {
    log_("history: history.json is larger than " + std::to_string(kMaxFileBytes >> 20) + " MiB (" +
         std::to_string(size) + " bytes): the " + std::to_string(kept) + " newest entries in its first " +
         std::to_string(kMaxFileBytes >> 20) + " MiB kept; the file is kept as history.json.corrupt");
    reason =
        T(LS("{0, plural, one {sie ist größer als 32 MB, der neueste Eintrag wird gezeigt} other {sie ist größer "
             "als 32 MB, die # neuesten Einträge werden gezeigt}}",
             kept));
  } else if (reading.cut) {
    log_("history: history.json breaks off after " + std::to_string(kept + reading.unreadable) +
         " entries: " + std::to_string(kept) + " kept, " + std::to_string(reading.unreadable) +
         " lost, and any written after the break; the file is kept as history.json.corrupt");
    reason = T(LS("{0, plural, one {sie bricht nach # Eintrag ab} other {sie bricht nach # Einträgen ab}}",
                  kept + reading.unreadable));
  } else if (reading.unreadable > 0) {
    log_("history: " + std::to_string(reading.unreadable) + " of " + std::to_string(reading.unreadable + kept) +
         " entries could not be read; the file is kept as history.json.corrupt");
    reason = T(LS("{0, plural, one {# Eintrag ließ sich nicht lesen} other {# Einträge ließen sich nicht lesen}}",
                  reading.unreadable));
  }
  if (keepAsideBeforeSave_) {
    fs::path aside = file;
    aside += ".corrupt";
    notice.set(T(LS("Der Verlauf ließ sich nicht ganz lesen: %1. Die Datei bleibt unverändert als „%2“ erhalten.",
                    reason, firstFree(aside).filename().string())));
  }
  entries.set(std::move(reading.entries));
  LastRecording::protectedNames() = protectedAudio();
}

void History::save() {
  LastRecording::protectedNames() = protectedAudio();
  std::string bytes;
  try {
    bytes = encodeHistory(entries.get());
  } catch (const std::exception&) {
    return;
  }
  if (bytes.size() > kMaxFileBytes && !moveOlderOut(bytes)) return;
  const fs::path file = fileURL();
  if (keepAsideBeforeSave_) {
    std::error_code ec;
    fs::path aside = file;
    aside += ".corrupt";
    aside = firstFree(aside);
    fs::rename(file, aside, ec);
    // Unless it is out of the way, the unreadable file is not replaced: the list stays in memory, and is
    // tried again as any save that failed.
    if (const std::error_code renameError = ec; renameError && fs::exists(fs::symlink_status(file, ec))) {
      if (!unsaved_)
        log_("history: NOT saved (" + renameError.message() + "): the damaged file could not be set aside");
      unsaved_ = true;
      saveError_ = renameError;
      scheduleRetry();
      return;
    }
    keepAsideBeforeSave_ = false;
  }
  const std::error_code error = platform::files::tryWriteFileAtomically(file, bytes);
  if (!error) {
    if (unsaved_) log_("history: saved again (" + std::to_string(entries.get().size()) + " entries)");
    unsaved_ = false;
    if (scheduler_ != nullptr) scheduler_->cancel(retry_);
    retry_ = 0;
    retryDelay_ = kRetryFirst;
    return;
  }
  noteSaveFailure(error);
}

void History::noteSaveFailure(const std::error_code& error) {
  // The list stays in memory and every later change writes it whole: nothing is lost while space
  // returns. Said once per spell of failures, not at every change.
  if (!unsaved_) {
    log_(std::string("history: NOT saved (") + error.message() + "): " +
         (noSpace(error) ? "Kein Speicherplatz: der Verlauf konnte nicht gesichert werden"
                         : "der Verlauf konnte nicht gesichert werden") +
         "; kept in memory");
  }
  unsaved_ = true;
  saveError_ = error;
  scheduleRetry();
}

std::optional<std::string> History::problem() const {
  if (!unsaved_) return std::nullopt;
  return noSpace(saveError_) ? T("Kein Speicherplatz: der Verlauf konnte nicht gesichert werden")
                             : T("Der Verlauf konnte nicht gesichert werden");
}

void History::saveBeforeQuit() {
  if (!unsaved_) return;
  save();
  if (unsaved_) {
    log_("history: " + std::to_string(entries.get().size()) +
         " entries could not be written to history.json before quitting; changes since the last save are lost");
  }
}

bool History::contains(const Uuid& id) const {
  const auto& list = entries.get();
  return std::any_of(list.begin(), list.end(), [&](const Entry& e) { return e.id == id; });
}

namespace {

bool keptWithoutText(const History::Entry& e) { return e.kind == History::Kind::discarded && e.audio.has_value(); }

// Past the cap the oldest entries go, but never a recording kept without text: it is the user's only copy
// of what was said, and stays until it is converted or deleted, however many there are. Nor the newest
// entry, the one just added: among kept recordings only, the list grows instead.
void capEntries(std::vector<History::Entry>& list) {
  std::size_t excess = list.size() > History::kMaxEntries ? list.size() - History::kMaxEntries : 0;
  for (std::size_t i = list.size(); excess > 0 && i-- > 1;) {
    if (keptWithoutText(list[i])) continue;
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
    --excess;
  }
}

}  // namespace

bool History::moveOlderOut(std::string& bytes) {
  const std::vector<Entry>& list = entries.get();
  // What stays: a recording's only copy of what was said, a text whose recording is still there (at the next
  // start an entry that names it is what keeps it from coming back as "Aufnahme ohne Text"), and the newest.
  const auto stays = [](const Entry& e) {
    if (keptWithoutText(e)) return true;
    if (!e.audio) return false;
    std::error_code ec;
    return fs::exists(LastRecording::folder() / fs::path(*e.audio).filename(), ec);
  };
  std::vector<bool> moves(list.size(), false);
  std::size_t total = bytes.size();
  std::size_t moved = 0;
  for (std::size_t i = list.size(); total > kMovedDownTo && i-- > 1;) {
    if (stays(list[i])) continue;
    moves[i] = true;
    total -= json::encode(list[i]).size() + 1;  // with its comma
    ++moved;
  }
  if (moved == 0) return true;  // written as it is: nothing may leave it
  std::vector<Entry> kept;
  std::vector<Entry> older;
  kept.reserve(list.size() - moved);
  older.reserve(moved);
  for (std::size_t i = 0; i < list.size(); ++i) (moves[i] ? older : kept).push_back(list[i]);
  fs::path target = baseFolder() / "history.json.older";
  target = firstFree(target);
  if (const std::error_code error = platform::files::tryWriteFileAtomically(target, encodeHistory(older))) {
    noteSaveFailure(error);
    return false;
  }
  const std::string name = target.filename().string();
  log_("history: history.json would pass " + std::to_string(kMaxFileBytes >> 20) + " MiB; the " +
       std::to_string(moved) + " oldest entries moved to " + name + ", " + std::to_string(kept.size()) + " stay");
  notice.set(
      T(LS("{0, plural, one {Der älteste Eintrag passte nicht mehr in den Verlauf (höchstens 32 MB) und liegt} "
           "other {Die # ältesten Einträge passten nicht mehr in den Verlauf (höchstens 32 MB) und liegen}} "
           "jetzt in „{1}“ im Ordner des Verlaufs.",
           moved, name)));
  entries.set(std::move(kept));
  bytes = encodeHistory(entries.get());
  return true;
}

void History::add(Entry entry) {
  std::vector<Entry> list = entries.get();
  list.insert(list.begin(), std::move(entry));
  capEntries(list);
  entries.set(std::move(list));
  save();
}

void History::setStatus(const std::optional<Uuid>& id, std::string status) {
  if (!id) return;
  std::vector<Entry> list = entries.get();
  auto it = std::find_if(list.begin(), list.end(), [&](const Entry& e) { return e.id == *id; });
  if (it == list.end()) return;
  it->status = std::move(status);
  entries.set(std::move(list));
  save();
}

void History::fill(const Uuid& id, std::string text) {
  std::vector<Entry> list = entries.get();
  auto it = std::find_if(list.begin(), list.end(), [&](const Entry& e) { return e.id == id; });
  if (it == list.end()) return;
  it->text = std::move(text);
  it->kind = Kind::dictation;
  it->status = T("nachträglich umgewandelt");
  entries.set(std::move(list));
  save();
}

void History::setAudio(const Uuid& id, std::string audio) {
  std::vector<Entry> list = entries.get();
  auto it = std::find_if(list.begin(), list.end(), [&](const Entry& e) { return e.id == id; });
  if (it == list.end()) return;
  it->audio = std::move(audio);
  entries.set(std::move(list));
  save();
}

void History::deleteEntry(const Uuid& id) {
  std::vector<Entry> list = entries.get();
  auto it = std::find_if(list.begin(), list.end(), [&](const Entry& e) { return e.id == id; });
  if (it == list.end()) return;
  if (it->audio) {
    // Only a plain file name is taken: a name from a damaged file must not reach outside the folder.
    const fs::path name(*it->audio);
    if (!name.empty() && name == name.filename() && name != "." && name != "..") {
      std::error_code ignored;
      fs::remove(LastRecording::folder() / name, ignored);
    }
  }
  list.erase(it);
  entries.set(std::move(list));
  save();
  log_("history: one entry deleted");
}

void History::clearEverything(bool pages) {
  entries.set({});
  save();
  std::vector<fs::path> folders = {LastRecording::folder(), baseFolder() / "Auftraege"};
  if (pages) {
    folders.push_back(PagesModel::root() / "Diktate");
    folders.push_back(PagesModel::root() / "Transkripte");
  }
  std::size_t removed = 0;
  for (const fs::path& folder : folders) {
    std::error_code ec;
    std::vector<fs::path> items;
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
      items.push_back(it->path());
    }
    for (const fs::path& item : items) {
      std::error_code removeError;
      fs::remove_all(item, removeError);
      if (!removeError) ++removed;
    }
  }
  log_("history: everything cleared (" + std::to_string(removed) + " files removed, pages " +
       (pages ? "true" : "false") + ")");
}

std::size_t History::recoverRecordings() {
  const fs::path dir = LastRecording::folder();
  std::set<std::string> named;
  for (const Entry& e : entries.get()) {
    if (e.audio) named.insert(*e.audio);
  }
  std::vector<Entry> found;
  std::error_code ec;
  for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path& path = it->path();
    const std::string name = path.filename().string();
    const std::string extension = path.extension().string();
    if ((extension != ".caf" && extension != ".wav") || !name.starts_with("aufnahme_")) continue;
    if (named.contains(name)) continue;
    std::error_code typeError;
    if (!it->is_regular_file(typeError)) continue;
    const auto samples = LastRecording::load(path);
    if (samples && samples->empty()) {
      std::error_code removeError;
      fs::remove(path, removeError);
      log_("history: recording " + name + " without an entry holds no samples; removed");
      continue;
    }
    Entry entry = Entry::make("", Kind::discarded, name);
    std::error_code timeError;
    const auto written = fs::last_write_time(path, timeError);
    if (!timeError) entry.date = dateFrom(std::chrono::file_clock::to_sys(written));
    found.push_back(std::move(entry));
  }
  const std::size_t recovered = found.size();
  if (recovered == 0) return 0;
  // Each recording goes before the first entry older than it; the list's own order stays as it was, even
  // where its dates are not in order (a clock set back, entries written by another version).
  std::stable_sort(found.begin(), found.end(), [](const Entry& a, const Entry& b) { return a.date > b.date; });
  std::vector<Entry> list;
  list.reserve(entries.get().size() + recovered);
  auto next = found.begin();
  for (const Entry& e : entries.get()) {
    for (; next != found.end() && next->date > e.date; ++next) list.push_back(std::move(*next));
    list.push_back(e);
  }
  for (; next != found.end(); ++next) list.push_back(std::move(*next));
  capEntries(list);
  entries.set(std::move(list));
  save();
  log_("history: " + std::to_string(recovered) + " recordings without an entry (the application ended before " +
       "their text) kept as \"Aufnahme ohne Text\"");
  return recovered;
}

std::set<std::string> History::protectedAudio() const {
  std::set<std::string> names;
  for (const Entry& e : entries.get()) {
    if (keptWithoutText(e)) names.insert(*e.audio);
  }
  return names;
}

std::string History::label(const Entry& entry) {
  switch (entry.kind.value_or(Kind::dictation)) {
    case Kind::file: {
      std::string text = T("Datei");
      if (entry.source) text += " «" + *entry.source + "»";
      return text;
    }
    case Kind::discarded:
      return T("Aufnahme ohne Text");
    case Kind::dictation:
      break;
  }
  return T("Diktat");
}

namespace {

// The export's date form: year, month, day, hour and minute in the interface language's order and
// style, in the local time zone; the pattern is worked out once.
std::string exportDate(std::chrono::system_clock::time_point when) {
  static const std::string pattern = platform::dates::bestPattern("yMdHm", core::L10n::current());
  return platform::dates::formatPattern(when, pattern, core::L10n::current());
}

}  // namespace

std::string History::exportText(const std::vector<Entry>& list) {
  std::string out = T(LS("Quindle · Verlauf · exportiert am {0} · {1, plural, one {# Eintrag} other {# Einträge}}",
                         exportDate(std::chrono::system_clock::now()), list.size()));
  out.push_back('\n');
  for (const Entry& e : list) {
    out.append("\n").append(40, '-').append("\n");
    out.append(exportDate(timeOf(e.date))).append(" · ").append(label(e));
    if (e.status) out.append(" · ").append(*e.status);
    out.append("\n\n");
    out.append(e.text.empty() ? T("(noch kein Text)") : e.text);
    out.append("\n");
  }
  return out;
}

std::optional<fs::path> History::exportEntries(const std::vector<Entry>& list, std::string_view name) {
  fs::path folder;
  std::error_code ec;
  if (std::getenv("TARNWICK_HISTORY_ROOT") != nullptr) {
    folder = baseFolder() / "Downloads-Test";
  } else {
    folder = platform::paths::downloads();
  }
  // A desktop without a downloads folder yet gets one, rather than an export that cannot be saved.
  fs::create_directories(folder, ec);
  const std::string base(name);
  fs::path target = folder / (base + ".txt");
  for (int n = 2; fs::exists(fs::symlink_status(target, ec)); ++n) {
    target = folder / (base + " " + std::to_string(n) + ".txt");
  }
  if (platform::files::tryWriteFileAtomically(target, exportText(list))) return std::nullopt;
  log_("history: exported " + std::to_string(list.size()) + " entries to " + target.filename().string());
  return target;
}

}  // namespace quindle::app
