/*
 * Builds the documents a user can keep: a transcript as HTML or Markdown, and a dictation as HTML.
 * Both transcript forms take title, meta line, word shares and the decision whether to show names
 * from the same helpers, so the two agree in content. The HTML is appended piece by piece to what
 * page::start returns, and the closing tags at the end of each renderer must match the elements
 * opened before. Titles, notes, names and spoken text pass through page::escaped on their way into
 * HTML. The remaining functions choose folder and file names and format times.
 */
#include "core/TranscriptHTML.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <system_error>

#include "core/L10n.h"
#include "core/PageText.h"
#include "core/Transcript.h"
#include "core/UnicodeText.h"
#include "platform/foundation/paths/StandardPaths.h"

namespace quindle::core::TranscriptHTML {

// Holds the placeholders __LANG__ and __TITLE__, and leaves body and the "wrap" div open, so a
// page built on it has to close both. The class names are the ones render() and renderDictation()
// write; renaming one here means renaming it there.
const std::string_view head =
    "<!DOCTYPE html><html lang=\"__LANG__\"><head><meta charset=\"utf-8\">"
    "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">\n"
    "<title>__TITLE__</title><style>\n"
    "body{margin:0;background:#FAF7F3;color:#241A2B;"
    "font-family:'New York','Iowan Old Style',Georgia,'Times New Roman',serif}\n"
    ".wrap{max-width:860px;margin:0 auto;padding:40px 24px 70px}\n"
    ".band{background:linear-gradient(135deg,#2A1A36,#4E305C 60%,#221C3B);color:#F4EEF6;"
    "border-radius:16px 16px 0 0;padding:34px 40px;position:relative;overflow:hidden}\n"
    ".band:before{content:\"\";position:absolute;inset:0;background-image:"
    "radial-gradient(1px 1px at 20% 30%,#ffffff88 50%,transparent 51%),"
    "radial-gradient(1px 1px at 70% 60%,#ffffff66 50%,transparent 51%),"
    "radial-gradient(1.5px 1.5px at 85% 20%,#F2C99A 50%,transparent 51%),"
    "radial-gradient(1px 1px at 40% 80%,#ffffff55 50%,transparent 51%)}\n"
    ".kicker{position:relative;font-family:-apple-system,Helvetica,Arial,sans-serif;"
    "font-size:12px;letter-spacing:2.4px;text-transform:uppercase;color:#E2C7A0}\n"
    "h1{position:relative;font-size:31px;font-weight:600;line-height:1.2;margin:10px 0 0}\n"
    ".meta{position:relative;font-family:-apple-system,Helvetica,Arial,sans-serif;font-size:13px;color:#D8C9DF;margin-"
    "top:10px}\n"
    ".sheet{background:#fff;border:1px solid #E7DFD6;border-top:none;border-radius:0 0 16px 16px;"
    "padding:28px 40px 34px}\n"
    ".label{font-family:-apple-system,Helvetica,Arial,sans-serif;font-size:12px;letter-spacing:1.6px;text-transform:"
    "uppercase;color:#76687E;"
    "margin-bottom:6px}\n"
    ".leg{display:flex;align-items:center;gap:10px;margin:7px 0;font-size:14px}\n"
    ".dot{width:10px;height:10px;border-radius:50%;flex:none}\n"
    ".bar{flex:1;height:6px;border-radius:3px;background:#E7DFD6;overflow:hidden}\n"
    ".bar span{display:block;height:100%;border-radius:3px}\n"
    ".pct{width:60px;text-align:right;font-family:-apple-system,Helvetica,Arial,sans-serif;font-size:12px;color:#"
    "76687E}\n"
    ".rule{height:1px;background:#E7DFD6;margin:22px 0 6px}\n"
    ".turn{display:grid;grid-template-columns:70px 1fr;gap:18px;margin:18px 0}\n"
    ".ts{font-family:ui-monospace,Menlo,monospace;font-size:11px;color:#76687E;"
    "text-align:right;padding-top:5px}\n"
    ".who{font-family:-apple-system,Helvetica,Arial,sans-serif;font-size:12px;letter-spacing:2px;text-transform:"
    "uppercase;font-weight:700}\n"
    ".txt{font-size:17px;line-height:1.65;margin-top:3px}\n"
    ".note{font-family:-apple-system,Helvetica,Arial,sans-serif;font-size:13px;background:#FBEFE3;border-radius:10px;"
    "padding:10px 14px;"
    "color:#6B4A22;margin-bottom:16px}\n"
    ".foot{font-family:-apple-system,Helvetica,Arial,sans-serif;font-size:12px;color:#76687E;text-align:center;margin-"
    "top:22px}\n"
    "@media print{body{background:#fff}.wrap{padding:0}"
    ".band{-webkit-print-color-adjust:exact;print-color-adjust:exact}}\n"
    "</style></head><body><div class=\"wrap\">";

// Indexed by speaker through colorOf(), so changing the order recolours the speakers.
const std::array<std::string_view, 8> colors = {"#4E305C", "#7F4B7C", "#A07A52", "#5C5470",
                                                "#8C5A6E", "#6B5B3E", "#3E3552", "#9A7C8E"};

namespace {

// Lines of a text split at "\n", "\r\n" and "\r".
std::vector<std::string_view> linesOf(std::string_view text) {
  // The pieces are views into the given text, which must outlive them. An empty text gives one
  // empty piece, and a text ending in a break gives an empty last one.
  std::vector<std::string_view> lines;
  std::size_t at = 0;
  while (true) {
    const std::size_t cut = text.find_first_of("\r\n", at);
    if (cut == std::string_view::npos) {
      lines.push_back(text.substr(at));
      return lines;
    }
    lines.push_back(text.substr(at, cut - at));
    // A "\r\n" pair is skipped as one break: in "a\r\nb" the cut is at 1 and the next piece starts
    // at 3. Stepping by 1 would add an empty line between the two.
    at = cut + (text[cut] == '\r' && cut + 1 < text.size() && text[cut + 1] == '\n' ? 2 : 1);
  }
}

// Decoded first, so that white space outside ASCII counts too. An empty text is blank.
bool isBlank(std::string_view text) {
  const std::u32string decoded = unicode::decode(text);
  for (char32_t c : decoded) {
    if (!unicode::isWhiteSpaceOrLineBreak(c)) return false;
  }
  return true;
}

// Returns plain text holding the source name as it is; render() escapes it, and renderMarkdown()
// passes it through page::wellFormed.
std::string titleOf(const Transcript& transcript, bool withNames) {
  return withNames ? T(LS("Transkript mit Namen: %1", transcript.sourceName))
                   : T(LS("Transkript: %1", transcript.sourceName));
}

// render() inserts this line into the page without escaping, so text typed by the user, such as
// the source name, must not be added here unescaped.
std::string metaLine(const Transcript& transcript) {
  const int count = transcript.speakers();
  // A meeting was recorded here, at the time it began; "Datei vom" would speak of a file the user brought.
  std::string meta = transcript.meeting ? T(LS("Meeting vom %1", page::longDateAndTime(transcript.recordedAt)))
                                        : T(LS("Datei vom %1", page::longDate(transcript.recordedAt)));
  meta += " · ";
  meta += minutes(transcript.durationSeconds);
  meta += " · ";
  meta += count == 1 ? T("1 Stimme") : T(LS("%1 Stimmen", count));
  meta += " · ";
  meta += page::convertedLocally();
  return meta;
}

// Each speaker's share of all words in whole percent, halves rounded away from zero.
std::vector<long long> sharesOf(const Transcript& transcript) {
  // Each share is rounded on its own, so they need not add up to 100: 1 and 7 words of 8 are 12.5
  // and 87.5 percent and come out as 13 and 88.
  const std::vector<int> words = transcript.wordsPerSpeaker();
  double sum = 0;
  for (int w : words) sum += w;
  // Without a single word the sum would be 0; dividing by 1 instead gives every speaker 0 percent.
  if (sum < 1) sum = 1;
  std::vector<long long> shares;
  shares.reserve(words.size());
  for (int w : words) shares.push_back(std::llround(w * 100.0 / sum));
  return shares;
}

// Whether the turns carry their speaker's name: with two voices and more always; with one voice only
// when the user named it (its "Sprecher 1" would say nothing, a name typed in the naming panel must not be
// lost).
bool namesTurns(const Transcript& transcript, bool withNames) {
  if (transcript.speakers() > 1) return true;
  // displayName() falls back to the numbered label for a missing or blank name, so the two differ
  // only when a real name was given. Without withNames a single voice stays unlabelled.
  return withNames && transcript.displayName(0, true) != transcript.displayName(0, false);
}

// Colours repeat after eight speakers: speaker 8 gets the colour of speaker 0. The index must not
// be negative, which holds for the loop counters and turn speakers passed in.
std::string_view colorOf(int speaker) { return colors[static_cast<std::size_t>(speaker) % colors.size()]; }

std::string footer() { return T("Erstellt mit Quindle · Die Aufnahme hat dieses Gerät nie verlassen."); }

}  // namespace

// Writes the band with title and meta line, then the sheet with note, word shares and turns, then
// the footer. The share list appears only with two or more speakers, since a single voice would
// just read 100 percent or 0.
std::string render(const Transcript& transcript, bool withNames) {
  const std::string title = titleOf(transcript, withNames);
  const int count = transcript.speakers();
  std::string out = page::start(title);
  out += "<div class=\"band\"><div class=\"kicker\">Quindle · ";
  out += T("Transkript");
  out += "</div><h1>";
  out += page::escaped(title);
  out += "</h1><div class=\"meta\">";
  out += metaLine(transcript);
  out += "</div></div><div class=\"sheet\">";
  if (transcript.note) {
    out += "<div class=\"note\">";
    out += page::escaped(*transcript.note);
    out += "</div>";
  }
  if (count > 1) {
    out += "<div class=\"label\">";
    out += T("Wer spricht wie viel (Anteil der Wörter)");
    out += "</div>";
    // Has one entry per speaker, in speaker order, so the loop up to count can index it directly.
    const std::vector<long long> shares = sharesOf(transcript);
    for (int i = 0; i < count; ++i) {
      const std::string_view color = colorOf(i);
      // The same whole number serves as the bar's CSS width and as the printed percentage, so the
      // two cannot disagree.
      const std::string share = std::to_string(shares[static_cast<std::size_t>(i)]);
      out += "<div class=\"leg\"><span class=\"dot\" style=\"background:";
      out += color;
      out += "\"></span><span style=\"width:150px\">";
      out += page::escaped(transcript.displayName(i, withNames));
      out += "</span><span class=\"bar\"><span style=\"width:";
      out += share;
      out += "%;background:";
      out += color;
      out += "\"></span></span><span class=\"pct\">";
      out += share;
      out += " %</span></div>";
    }
    out += "<div class=\"rule\"></div>";
  }
  const bool named = namesTurns(transcript, withNames);
  // No turn has speaker -1, so the first turn shows its name whenever names are shown.
  int previous = -1;
  for (const Transcript::Turn& turn : transcript.turns()) {
    out += "<div class=\"turn\"><div class=\"ts\">";
    out += clock(turn.start);
    out += "</div><div>";
    // A long monologue arrives as several turns of one speaker. Each keeps its time stamp, but the
    // name appears only where the voice changes.
    if (named && turn.speaker != previous) {
      out += "<div class=\"who\" style=\"color:";
      out += colorOf(turn.speaker);
      out += "\">";
      out += page::escaped(transcript.displayName(turn.speaker, withNames));
      out += "</div>";
    }
    out += "<div class=\"txt\">";
    out += page::escaped(turn.text);
    out += "</div></div></div>";
    previous = turn.speaker;
  }
  // The first tag closes the sheet; the two after the footer close the footer and the wrap div.
  out += "</div><div class=\"foot\">";
  out += footer();
  out += "</div></div></body></html>";
  return out;
}

// Follows the order of render(), with colours and bars left out. An empty line is written after
// each block, because Markdown would otherwise run neighbouring lines together into one paragraph.
std::string renderMarkdown(const Transcript& transcript, bool withNames) {
  const int count = transcript.speakers();
  std::string out;
  // Called without a text it writes just the line break, which gives the empty line between
  // blocks.
  auto line = [&out](std::string_view text = {}) {
    out += page::wellFormed(text);
    out.push_back('\n');
  };
  line("# " + titleOf(transcript, withNames));
  line();
  line(metaLine(transcript));
  line();
  if (transcript.note) {
    line("> " + *transcript.note);
    line();
  }
  if (count > 1) {
    line("## " + T("Wer spricht wie viel"));
    line();
    const std::vector<long long> shares = sharesOf(transcript);
    for (int i = 0; i < count; ++i) {
      line("- " + transcript.displayName(i, withNames) + ": " +
           T(LS("%1 % der Wörter", shares[static_cast<std::size_t>(i)])));
    }
    line();
    // This heading separates the conversation from the share list above, so it is written only
    // when that list is.
    line("## " + T("Gespräch"));
    line();
  }
  const bool named = namesTurns(transcript, withNames);
  int previous = -1;
  for (const Transcript::Turn& turn : transcript.turns()) {
    // Without names each paragraph starts with its own time. With names the time stands beside the
    // name, so further paragraphs of the same speaker carry neither.
    if (!named) {
      line("`" + clock(turn.start) + "` " + turn.text);
    } else {
      if (turn.speaker != previous) {
        line("**" + transcript.displayName(turn.speaker, withNames) + "** · " + clock(turn.start));
        line();
      }
      line(turn.text);
    }
    line();
    previous = turn.speaker;
  }
  line("---");
  line();
  line(footer());
  return out;
}

// Shares the page start, style classes and footer with render(), but has no speakers or time
// stamps: each line of the text that is not blank becomes a paragraph.
std::string renderDictation(std::string_view text, std::chrono::system_clock::time_point date, double durationSeconds) {
  const std::string title = T(LS("Diktat vom %1", page::longDateAndTime(date)));
  std::string out = page::start(title);
  out += "<div class=\"band\"><div class=\"kicker\">Quindle · ";
  out += T("Diktat");
  out += "</div><h1>";
  out += page::escaped(title);
  out += "</h1><div class=\"meta\">";
  out += T(LS("%1 gesprochen", minutes(durationSeconds)));
  out += " · ";
  out += page::convertedLocally();
  out += "</div></div><div class=\"sheet\">";
  for (std::string_view line : linesOf(text)) {
    // Blank lines only separate paragraphs in the text; the page gets its spacing from the
    // paragraphs themselves, so no empty ones are written.
    if (isBlank(line)) continue;
    out += "<p class=\"txt\">";
    out += page::escaped(line);
    out += "</p>";
  }
  out += "</div><div class=\"foot\">";
  out += footer();
  out += "</div></div></body></html>";
  return out;
}

// The name must be relative, because joining an absolute path would discard the home folder before
// it.
std::filesystem::path outputFolder(std::string_view name) {
  const std::filesystem::path folder = platform::paths::home() / "Tarnwick" / std::filesystem::path(name);
  std::error_code ignored;
  // Creates missing parents too and does nothing if the folder exists. A failure is not reported
  // here: the path is returned anyway, and the caller meets the error when it writes.
  std::filesystem::create_directories(folder, ignored);
  return folder;
}

// Replaces the characters that path syntax or common file systems reserve, then trims white space
// at both ends: " a/b: c " becomes "a-b- c".
std::string safeFileName(std::string_view text) {
  std::string replaced(text);
  // Going byte by byte is enough, since the replaced characters are ASCII and never occur inside a
  // longer UTF-8 sequence.
  for (char& c : replaced) {
    if (std::string_view("/:\\?%*|\"<>").find(c) != std::string_view::npos) c = '-';
  }
  const std::u32string decoded = unicode::decode(replaced);
  const std::u32string_view kept = unicode::trim(std::u32string_view(decoded), unicode::isWhiteSpace);
  // Equal lengths mean nothing was trimmed, so the bytes are returned without being encoded again.
  if (kept.size() == decoded.size()) return replaced;
  return unicode::encode(kept);
}

// Fractions are cut off, not rounded: 75.9 gives "01:15". From one hour on the hours come first
// and are not padded, so 3725 gives "1:02:05".
std::string clock(double seconds) {
  // A bad time (negative, NaN, beyond any recording) must not turn into a nonsense or undefined stamp.
  constexpr double kLongest = 1e12;
  // Infinity becomes 0 just like NaN and negative values; the cap applies to finite times and
  // keeps the conversion to an integer defined.
  const double kept = std::isfinite(seconds) && seconds > 0 ? std::min(seconds, kLongest) : 0.0;
  const auto s = static_cast<std::int64_t>(kept);
  char buffer[48];
  if (s < 3600) {
    std::snprintf(buffer, sizeof buffer, "%02d:%02d", static_cast<int>(s / 60), static_cast<int>(s % 60));
  } else {
    std::snprintf(buffer, sizeof buffer, "%lld:%02d:%02d", static_cast<long long>(s / 3600),
                  static_cast<int>(s / 60 % 60), static_cast<int>(s % 60));
  }
  return buffer;
}

// Rounds to whole seconds before choosing the unit, so 59.5 counts as 60 and reads as one minute,
// not as "60 Sekunden".
std::string minutes(double seconds) {
  const double s = std::isfinite(seconds) ? std::round(seconds) : 0.0;
  // Below a minute the seconds themselves: rounded to minutes, 38 seconds read "1 Minute". A duration not
  // known or under a second stays "unter 1 Minute" rather than "0 Sekunden".
  if (s < 1) return T("unter 1 Minute");
  if (s < 60) {
    return T(LS("{0, plural, one {# Sekunde} other {# Sekunden}}", static_cast<long long>(std::max(s, 0.0))));
  }
  // Starts again from the unrounded value to avoid rounding twice: 89.5 seconds are 1.49 minutes
  // and give 1, whereas the already rounded 90 would give 2.
  const double m = std::round(seconds / 60.0);
  if (m == 1) return T("1 Minute");
  constexpr double kMost = 1e15;  // keeps the conversion to an integer defined
  return T(LS("%1 Minuten", static_cast<std::int64_t>(std::min(m, kMost))));
}

}  // namespace quindle::core::TranscriptHTML
