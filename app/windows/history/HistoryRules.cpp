#include "app/windows/history/HistoryRules.h"

#include <ctime>

#include "core/L10n.h"
#include "platform/foundation/text/Unicode.h"
#include "platform/foundation/text/Utf8.h"

namespace quindle::app::history {
namespace {

namespace unicode = platform::unicode;

std::u32string lowered(std::string_view text) {
  std::u32string out = platform::utf8::decodeLossy(text);
  for (char32_t& c : out) c = unicode::toLower(c);
  return out;
}

bool isBlank(char32_t c) { return c == U'\t' || unicode::category(c) == unicode::Category::Zs; }

}  // namespace

SearchIndex searchIndex(const std::vector<History::Entry>& entries) {
  SearchIndex index;
  index.texts.reserve(entries.size());
  index.sources.reserve(entries.size());
  for (const History::Entry& entry : entries) {
    index.texts.push_back(lowered(entry.text));
    index.sources.push_back(entry.source ? lowered(*entry.source) : std::u32string());
  }
  return index;
}

std::vector<std::size_t> matching(const SearchIndex& index, std::string_view search) {
  std::u32string query = lowered(search);
  std::size_t begin = 0;
  std::size_t end = query.size();
  while (begin < end && isBlank(query[begin])) ++begin;
  while (end > begin && isBlank(query[end - 1])) --end;
  query = query.substr(begin, end - begin);
  std::vector<std::size_t> out;
  out.reserve(index.texts.size());
  for (std::size_t i = 0; i < index.texts.size(); ++i) {
    if (query.empty() || index.texts[i].find(query) != std::u32string::npos ||
        index.sources[i].find(query) != std::u32string::npos)
      out.push_back(i);
  }
  return out;
}

std::vector<History::Entry> shownEntries(const std::vector<History::Entry>& entries, std::string_view search) {
  std::vector<History::Entry> out;
  for (const std::size_t i : matching(searchIndex(entries), search)) out.push_back(entries[i]);
  return out;
}

int listHeight(std::size_t shown, bool anyExpanded) {
  if (anyExpanded) return 580;
  return static_cast<int>(std::min<std::size_t>(120 * std::max<std::size_t>(shown, 1), 420));
}

bool isLongText(std::string_view text) {
  if (text.find('\n') != std::string_view::npos) return true;
  if (text.size() <= 160) return false;
  // Counting the characters of a long text stops early: a prefix already holding more than 161 of them
  // decides it, whatever the cut did to its last one.
  std::size_t cut = std::min<std::size_t>(text.size(), 4096);
  while (cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  const std::size_t prefixCount = unicode::graphemeCount(text.substr(0, cut));
  if (cut == text.size()) return prefixCount > 160;
  if (prefixCount > 161) return true;
  return unicode::graphemeCount(text) > 160;
}

StatusTone statusTone(std::string_view status) {
  using core::LS;
  const auto startsWith = [status](const char* key) { return status.starts_with(core::T(LS(key))); };
  if (startsWith("eingefügt") || startsWith("nachträglich")) return StatusTone::ok;
  if (startsWith("verworfen") || startsWith("nichts")) return StatusTone::rec;
  return StatusTone::bronze;
}

std::string fileStamp(std::chrono::system_clock::time_point when) {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  localtime_r(&t, &local);
  char buffer[32];
  const std::size_t n = std::strftime(buffer, sizeof buffer, "%Y-%m-%d_%H-%M", &local);
  return std::string(buffer, n);
}

std::string countLine(std::size_t entries) {
  return core::T(core::LS(
      "{0, plural, one {# Eintrag} other {# Einträge}} · neueste zuoberst · nur auf diesem Computer", entries));
}

}  // namespace quindle::app::history
