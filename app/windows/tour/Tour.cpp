/*
 * Runs the guided tour as a small state machine around the observable `step`: a number while a
 * bubble is due, empty between steps and after the end. Moves go through show(), which empties
 * `step`, sets the new index after a delay and clears `moving_` after a second one. Finishing,
 * skipping and a bubble closed by the user meet in end(), which stores that the tour is done. The
 * bubbles report back through next(), back(), skip() and dismissed().
 */
#include "app/windows/tour/Tour.h"

#include <string_view>

#include "app/base/KeyNames.h"
#include "app/base/Log.h"
#include "app/base/QtScheduler.h"
#include "app/model/Settings.h"
#include "core/L10n.h"
#include "core/LS.h"

namespace quindle::app {

namespace {

// Both key names are handed to each text, including those without a placeholder, so a text can
// start naming keys without a change here.
std::vector<Tour::Step> makeSteps() {
  struct Text {
    const char* title;
    const char* text;
  };
  // The position in this array is the step's index. The first text states the number of steps in
  // words of its own, so adding or removing an entry means changing that 11 as well.
  static constexpr Text kTexts[] = {
      {"Willkommen bei Quindle",
       "Du sprichst, Quindle schreibt. Alles wird auf deinem Computer umgewandelt, nichts geht ins Internet. In 11 "
       "kurzen "
       "Schritten siehst du das Wichtigste."},
      {"Diktieren",
       "%1 halten, sprechen, loslassen: der Text steht an deinem Cursor. Für lange Diktate %2 kurz drücken, "
       "nochmals drücken beendet. Esc bricht ab."},
      {"Einfügen",
       "An: der fertige Text kommt von selbst dorthin, wo du schreibst. Aus: er liegt nur in der Zwischenablage, du "
       "fügst ihn mit Strg+V ein. Während der Aufnahme schaltet %1+V um."},
      {"Enter",
       "An: nach dem Einfügen drückt Quindle Enter, dein Prompt geht in Claude Code gleich ab. %1+Enter schickt eine "
       "einzelne Aufnahme ab, auch wenn der Schalter aus ist."},
      {"Ziel",
       "Wohin der Text kommt: dorthin, wo die Aufnahme begann, wo der Cursor blinkt, oder immer in eine bestimmte "
       "Claude-Sitzung. Quindle springt hin, fügt ein und bringt dich zurück. Sprichst du mehrmals hintereinander in "
       "dieselbe Sitzung, kommt alles zusammen hinein, sobald die letzte Aufnahme fertig ist."},
      {"Nur Claude Code",
       "An: Quindle fügt nur in die Claude-App und ins Terminal ein. In Mail oder Slack wird nur kopiert, damit ein "
       "Prompt nie beim falschen Menschen landet."},
      {"Kleine Leiste",
       "Das schwebende Feld zeigt Aufnahme, Countdown und Ziel. Mit der Maus ziehen, an einer Ecke andocken, mit «–» "
       "zur schmalen Leiste machen."},
      {"Datei umwandeln und Meetings",
       "Eine Audiodatei hineinziehen oder ein Meeting aufnehmen, mit deinem Mikrofon und dem Ton des Computers. "
       "Quindle "
       "trennt die Stimmen, du gibst ihnen Namen und bekommst eine schöne Seite, auf Wunsch auch als Markdown und "
       "PDF."},
      {"Seiten",
       "Alle fertigen Seiten an einem Ort: Transkripte und gespeicherte Diktate, zum Öffnen, Teilen und Drucken."},
      {"Verlauf",
       "Jedes Diktat der letzten Zeit, auch wenn etwas schiefging. Ganz lesen, kopieren oder nochmals umwandeln."},
      {"Einstellungen",
       "Sprachen, Farbthema, Haltetaste und Formate. Hier findest du auch diese Einführung wieder: «Einführung "
       "nochmals zeigen»."},
  };
  // A text that names keys has the hold key as its first value and the hot key as its second.
  const std::string hold = KeyNames::holdKeyName();
  const std::string hot = KeyNames::hotKeyName();
  std::vector<Tour::Step> steps;
  for (const Text& t : kTexts) steps.push_back({core::T(core::LS(t.title)), core::T(core::LS(t.text, hold, hot))});
  return steps;
}

}  // namespace

// Services holds references to the scheduler and the preference, so both must outlive the tour.
Tour::Tour(Services services) : services_(std::move(services)) {}

Tour& Tour::shared() {
  // Never destroyed: its delayed steps may still be queued when the application ends.
  static QtScheduler* scheduler = new QtScheduler();
  static Tour* tour =
      new Tour({*scheduler, Settings::shared().tourDone, [](std::string_view line) { Log::app(line); }});
  return *tour;
}

const std::vector<Tour::Step>& Tour::steps() {
  // Built once, on the first call: the language and key names of that moment stay for the life of
  // the process.
  static const std::vector<Step> kSteps = makeSteps();
  return kSteps;
}

void Tour::start() {
  if (services_.log) services_.log("tour started");
  show(0);
}

void Tour::show(int index) {
  // Set before `step` is emptied, because emptying it closes the open bubble, and dismissed() must
  // already see that the tour itself did it.
  moving_ = true;
  step.set(std::nullopt);
  // Neither delay is cancelled by a later move: a quick second move ends when the first one's last step
  // runs, which only shortens the time in which a closed bubble is taken for the tour's own doing.
  services_.scheduler.after(seconds(kOpenDelay), [this, index] {
    step.set(index);
    // Counted from the opening, not from the call: a move started at 0 opens its bubble at 0.18 s
    // and ends at 0.48 s.
    services_.scheduler.after(seconds(kSettleDelay), [this] { moving_ = false; });
  });
}

void Tour::next() {
  // Between two bubbles `step` is empty, so a second press during the opening delay does nothing.
  if (!step.get()) return;
  const int following = *step.get() + 1;
  // With 11 steps, index 9 leads to 10, and from 10 the following 11 equals count() and finishes
  // the tour.
  if (following < count()) {
    show(following);
  } else {
    end("tour finished");
  }
}

void Tour::back() {
  if (step.get() && *step.get() > 0) show(*step.get() - 1);
}

void Tour::skip() { end("tour skipped"); }

void Tour::dismissed(int index) {
  if (moving_) return;
  // An empty `step` equals no index, and a late report from bubble 3 while step 4 is shown does
  // not match either, so neither ends the tour.
  if (step.get() == index) end("tour skipped");
}

void Tour::end(std::string_view line) {
  // Emptied first, so a bubble that reports its closing after this finds no step matching its
  // index and the tour is not ended a second time.
  step.set(std::nullopt);
  services_.tourDone.set(true);
  if (services_.log) services_.log(line);
}

// Expects an array of "NAME=value" strings closed by a null pointer; a null array counts as empty.
// The prefix is compared at the start of the entry, so it has no effect inside a value, and a
// variable set to nothing still blocks.
bool Tour::blockedByEnvironment(char** environment) {
  for (char** e = environment; e != nullptr && *e != nullptr; ++e) {
    if (std::string_view(*e).starts_with("TARNWICK_")) return true;
  }
  return false;
}

}  // namespace quindle::app
