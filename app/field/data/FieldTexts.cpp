/*
 * Turns countdown times, labels and icon names into the short strings a field shows. Times are
 * whole seconds by the time they are formatted, and both formatters switch to minutes at 60, so
 * they change over together. The functions keep no state and return strings of their own, so they
 * can be called in any order.
 */
#include "app/field/data/FieldTexts.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "core/L10n.h"

namespace quindle::app {

// Rounding up keeps a started second on show: 59.2 gives 60 and so "1:00", 0.2 still gives 1, and
// -0.5 gives 0.
int remainingSeconds(std::chrono::duration<double> untilEnd) { return static_cast<int>(std::ceil(untilEnd.count())); }

namespace {

// Both callers pass 60 or more, so the remainder is never negative. Minutes do not roll over into
// hours: 3600 gives "60:00".
std::string minutesAndSeconds(int seconds) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%d:%02d", seconds / 60, seconds % 60);
  return buffer;
}

}  // namespace

std::string fieldClock(int seconds) {
  if (seconds < 60) return std::to_string(seconds) + " s";
  return minutesAndSeconds(seconds);
}

CountdownNumber countdownNumber(int remaining) {
  if (remaining >= 60) return {minutesAndSeconds(remaining), "Min.", true};
  return {std::to_string(remaining), "Sek.", false};
}

std::string withoutClaude(std::string_view label) {
  constexpr std::string_view prefix = "Claude · ";
  std::string out;
  out.reserve(label.size());
  std::size_t at = 0;
  while (at < label.size()) {
    const std::size_t found = label.find(prefix, at);
    if (found == std::string_view::npos) {
      out.append(label.substr(at));
      break;
    }
    out.append(label.substr(at, found - at));
    // The search resumes behind the removed prefix, so repeated ones go too, wherever they stand.
    at = found + prefix.size();
  }
  return out;
}

std::string fieldShortTitle(std::string_view icon, std::string_view title, const FieldBand* band) {
  // Being away outranks every icon, a running recording included.
  if (band != nullptr && band->isAway()) return core::T("Du bist woanders");
  if (icon == "media-record" || icon == "fn") {
    if (band != nullptr) {
      if (const auto n = band->number()) return core::T(core::LS("Aufnahme %1", *n));
    }
    return core::T("Aufnahme");
  }
  if (icon == "waveform") {
    // Compared in the current language, so the title must start with the same translation.
    const std::string ready = core::T("Text ist fertig");
    return title.starts_with(ready) ? core::T("Fertig") : core::T("Umwandeln");
  }
  if (icon == "return" || icon == "checkmark" || icon == "emblem-ok") return core::T("Eingefügt");
  if (icon == "edit-paste") return core::T("Kopiert");
  if (icon == "hourglass") return core::T("Vorbereiten");
  if (icon == "dialog-warning") return core::T("Achtung");
  if (icon == "audio-input-microphone") return core::T("Bereit");
  if (icon == "media-playback-pause-circle") return core::T("Nur kopieren");
  if (icon == "window-close") return core::T("Verworfen");
  if (icon == "edit-undo") return core::T("Zum Ziel");
  // Any other icon: the title's first two words, split at single spaces with empty pieces dropped.
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while (at <= title.size() && words.size() < 2) {
    std::size_t end = title.find(' ', at);
    if (end == std::string_view::npos) end = title.size();
    if (end > at) words.push_back(title.substr(at, end - at));
    // Stepping past the end stops the loop for a one-word title: "Hallo" has end 5, so at becomes
    // 6.
    at = end + 1;
  }
  std::string out;
  for (const auto w : words) {
    if (!out.empty()) out += ' ';
    out.append(w);
  }
  return out;
}

}  // namespace quindle::app
