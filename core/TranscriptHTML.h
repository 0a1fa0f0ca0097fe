// The pages a user keeps: a transcript as a self-contained HTML page or as Markdown, a single dictation
// as an HTML page in the same look, the folders these pages go to, and safe file names. Every fixed text
// passes through T() in the interface language; dates are written in that language's long style.
//
// Page format that readers of saved pages rely on: every page is one HTML document starting with `head`,
// its <title> holding the page title escaped; a transcript page holds each turn's text in a
// <div class="txt">…</div>, a dictation page each non-blank line in a <p class="txt">…</p> inside one
// <div class="sheet">. Text that is not valid UTF-8, and NUL characters, are written as U+FFFD.
//
// All functions are pure apart from outputFolder() and may be called from any thread.
#pragma once

#include <array>
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

namespace quindle::core {
struct Transcript;
}

namespace quindle::core::TranscriptHTML {

// The start of every HTML page, up to the opening of the "wrap" div, with "__LANG__" standing for the
// html element's language and "__TITLE__" for the title element's text.
extern const std::string_view head;

// The speaker colours, taken by speaker index modulo 8.
extern const std::array<std::string_view, 8> colors;

// A transcript as a page: a band with title, date (a meeting's with the time it began), length, voices; the note; with
// two speakers or more a legend of each speaker's share of the words; then each turn with its time, and the speaker's
// label where the speaker changes. `withNames` labels speakers by the names given, else by number.
[[nodiscard]] std::string render(const Transcript& transcript, bool withNames);

// The same transcript as Markdown. Nothing in it is escaped.
[[nodiscard]] std::string renderMarkdown(const Transcript& transcript, bool withNames);

// One dictation as a page: the title "Diktat vom …" with the date and time, its length and the text,
// one paragraph per line that is not blank.
[[nodiscard]] std::string renderDictation(std::string_view text, std::chrono::system_clock::time_point date,
                                          double durationSeconds);

// $HOME/Tarnwick/<name>, created with its parents when missing. A failure to create is not reported: the
// path comes back all the same and the write into it fails instead.
std::filesystem::path outputFolder(std::string_view name);

// The text with each of / : \ ? % * | " < > replaced by "-", then spaces and tabs trimmed at both ends.
[[nodiscard]] std::string safeFileName(std::string_view text);

// "07:05" below an hour, "1:02:03" from an hour on; seconds are truncated. Negative and non-finite
// values show as 00:00.
[[nodiscard]] std::string clock(double seconds);

// Below a minute the duration in whole seconds, rounded half away from zero ("0 Sekunden", "1 Sekunde",
// "38 Sekunden"), else in whole minutes, rounded likewise, as "1 Minute" or "%1 Minuten" (localised).
// Negative and non-finite values count as 0.
[[nodiscard]] std::string minutes(double seconds);

}  // namespace quindle::core::TranscriptHTML
