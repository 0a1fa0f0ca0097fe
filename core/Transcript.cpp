/*
 * Derives the views of a transcript and converts it to and from JSON. speakerOf() maps a line to
 * an index below speakers(); turns() groups lines by it, sampleQuote() picks from those turns, and
 * wordsPerSpeaker() sums over the lines. Because the per-speaker lists are sized by speakers(),
 * these indexes need no further check. Nothing is cached, so a view reflects the fields as they
 * stand at the call.
 */
#include "core/Transcript.h"

#include <cmath>
#include <cstdint>
#include <span>

#include "core/L10n.h"
#include "core/UnicodeText.h"
#include "platform/foundation/json/Json.h"

namespace quindle::core {
namespace {

// Paragraphs of one speaker are cut at sentence ends only once they hold this many lines.
constexpr std::size_t kParagraphLines = 90;
constexpr std::size_t kQuoteWords = 22;

// Looks at the last byte alone, so a closing quote or a space after the full stop hides the
// sentence end.
bool endsSentence(std::string_view text) {
  return !text.empty() && (text.back() == '.' || text.back() == '?' || text.back() == '!');
}

// Words are the pieces between single spaces; empty pieces are not words.
template <class Visit>
void forEachWord(std::string_view text, Visit visit) {
  std::size_t at = 0;
  // After the last piece `at` becomes size() + 1, which ends the loop. For "a  b" the cuts fall at
  // 1, 2 and 4, and the empty piece at 2 is passed over.
  while (at <= text.size()) {
    std::size_t cut = text.find(' ', at);
    if (cut == std::string_view::npos) cut = text.size();
    if (cut > at) visit(text.substr(at, cut - at));
    at = cut + 1;
  }
}

std::size_t wordCount(std::string_view text) {
  std::size_t n = 0;
  forEachWord(text, [&](std::string_view) { ++n; });
  return n;
}

// A short text comes back with its spacing intact; a cut one is rebuilt with single spaces.
std::string quoteOf(const std::string& text) {
  std::vector<std::string_view> words;
  forEachWord(text, [&](std::string_view w) { words.push_back(w); });
  if (words.size() <= kQuoteWords) return text;
  std::string out;
  for (std::size_t i = 0; i < kQuoteWords; ++i) {
    if (i > 0) out.push_back(' ');
    out.append(words[i]);
  }
  out += " \u2026";
  return out;
}

}  // namespace

int Transcript::speakerOf(std::size_t line) const {
  if (line >= speakerOfLine.size()) return 0;
  const int s = speakerOfLine[line];
  return s >= 0 && s < speakers() ? s : 0;
}

std::vector<Transcript::Turn> Transcript::turns() const {
  std::vector<Turn> out;
  if (lines.empty()) return out;
  std::size_t first = 0;
  int speaker = speakerOf(0);
  // Reads speaker and first, so it must run before both move on to the next turn.
  auto close = [&](std::size_t end) {
    out.push_back(
        {speaker, lines[first].start, TimedText::join(std::span<const TimedText>(lines).subspan(first, end - first))});
  };
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const int s = speakerOf(i);
    bool joins = s == speaker;
    if (joins && i - first >= kParagraphLines) {
      joins = !(endsSentence(lines[i - 1].text) && lines[i].glue != true);
    }
    if (!joins) {
      close(i);
      first = i;
      speaker = s;
    }
  }
  close(lines.size());
  return out;
}

std::string Transcript::displayName(int speaker, bool withNames) const {
  if (withNames && speaker >= 0 && static_cast<std::size_t>(speaker) < names.size()) {
    const std::u32string name = unicode::decode(names[static_cast<std::size_t>(speaker)]);
    const std::u32string_view trimmed = unicode::trim(std::u32string_view(name), unicode::isWhiteSpace);
    if (!trimmed.empty()) return unicode::encode(trimmed);
  }
  // Shown numbers start at 1; widening before the addition keeps the largest int from overflowing.
  return T(LS("Sprecher %1", static_cast<std::int64_t>(speaker) + 1));
}

std::vector<int> Transcript::wordsPerSpeaker() const {
  std::vector<int> words(static_cast<std::size_t>(speakers()), 0);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    words[static_cast<std::size_t>(speakerOf(i))] += static_cast<int>(wordCount(lines[i].text));
  }
  return words;
}

std::vector<std::string> Transcript::sampleQuote() const {
  const auto count = static_cast<std::size_t>(speakers());
  std::vector<const Turn*> firstTurn(count, nullptr);
  std::vector<const Turn*> firstLongTurn(count, nullptr);
  // The pointers above are set into this vector, so it must stay unchanged until the quotes are
  // built.
  const std::vector<Turn> all = turns();
  for (const Turn& turn : all) {
    const auto s = static_cast<std::size_t>(turn.speaker);
    if (firstTurn[s] == nullptr) firstTurn[s] = &turn;
    if (firstLongTurn[s] == nullptr && wordCount(turn.text) > 5) firstLongTurn[s] = &turn;
  }
  std::vector<std::string> quotes(count);
  for (std::size_t s = 0; s < count; ++s) {
    const Turn* pick = firstLongTurn[s] != nullptr ? firstLongTurn[s] : firstTurn[s];
    if (pick != nullptr) quotes[s] = quoteOf(pick->text);
  }
  return quotes;
}

// ---- JSON ----------------------------------------------------------------------------------------

namespace {

using namespace std::chrono;

// Dates are stored as the seconds since 2001-01-01 00:00 UTC.
constexpr sys_seconds kReferenceDate = sys_days{year{2001} / 1 / 1};
// Within this distance a double holds the microseconds exactly, so what is read writes back the same.
constexpr double kFarthestDate = 8e9;
// The views allocate one entry per speaker, so this bound also limits what a count read from JSON
// can make them allocate.
constexpr int kMostSpeakers = 10000;

// Flooring keeps the fraction non-negative before 2001 as well: -0.25 s splits into -1 and 0.75,
// which add up to -0.25 again.
double secondsSinceReference(system_clock::time_point when) {
  const auto since = duration_cast<nanoseconds>(when - kReferenceDate);
  const auto whole = floor<seconds>(since);
  return static_cast<double>(whole.count()) + static_cast<double>((since - whole).count()) / 1e9;
}

system_clock::time_point dateFrom(const platform::json::Node& node) {
  const double s = node.as<double>();
  // The negated comparison also refuses NaN, and the bound keeps the microsecond count within 64
  // bits.
  if (!(std::fabs(s) <= kFarthestDate)) {
    node.fail(platform::json::DecodingError::Kind::dataCorrupted,
              "date " + describe(s) + " is not within 8e9 seconds of 2001-01-01");
  }
  const double whole = std::floor(s);
  // Only the fraction is rounded: -0.25 gives -1000000 + 750000 = -250000 microseconds.
  const auto micros = static_cast<std::int64_t>(whole) * 1000000 + std::llround((s - whole) * 1e6);
  return time_point_cast<system_clock::duration>(kReferenceDate + microseconds(micros));
}

}  // namespace

platform::json::Value toJson(const Transcript& transcript) {
  platform::json::Writer out;
  out.set("sourceName", transcript.sourceName);
  // Only for meetings: a transcript of a file reads back the same in a build that knows no meetings.
  if (transcript.meeting) out.set("meeting", true);
  out.set("recordedAt", secondsSinceReference(transcript.recordedAt));
  out.set("durationSeconds", transcript.durationSeconds);
  out.set("lines", transcript.lines);
  out.set("speakerOfLine", transcript.speakerOfLine);
  out.set("speakerCount", transcript.speakerCount);
  out.setOptional("note", transcript.note);
  out.set("names", transcript.names);
  return std::move(out).take();
}

void fromJson(const platform::json::Node& node, Transcript& transcript) {
  const platform::json::Reader in = node.object();
  transcript.sourceName = in.required<std::string>("sourceName");
  transcript.meeting = in.optional<bool>("meeting").value_or(false);
  transcript.recordedAt = dateFrom(in.member("recordedAt"));
  transcript.durationSeconds = in.required<double>("durationSeconds");
  transcript.lines = in.required<std::vector<TimedText>>("lines");
  // Its length is not compared with that of the lines; speakerOf() gives lines without an entry to
  // speaker 0.
  transcript.speakerOfLine = in.required<std::vector<int>>("speakerOfLine");
  const platform::json::Node count = in.member("speakerCount");
  transcript.speakerCount = count.as<int>();
  if (transcript.speakerCount < 1 || transcript.speakerCount > kMostSpeakers) {
    count.fail(platform::json::DecodingError::Kind::dataCorrupted,
               "speaker count " + std::to_string(transcript.speakerCount) + " is not between 1 and " +
                   std::to_string(kMostSpeakers));
  }
  transcript.note = in.optional<std::string>("note");
  transcript.names = in.required<std::vector<std::string>>("names");
}

}  // namespace quindle::core
