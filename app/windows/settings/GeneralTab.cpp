/*
 * Builds one long form of controls bound to the settings and keeps it in step with them. Toggles
 * and pickers are given a reader and a writer on the settings object, and observers registered in
 * build() call refresh() or recolor() when a value changes. refresh() works out what is visible,
 * enabled or labelled how from the settings, the services and the cached trusted_ flag, and writes
 * no setting itself, so a change cannot loop back through the observers. A timer asks PasteAccess
 * again and refreshes only when the answer flips. build() has to run before the first refresh(),
 * which dereferences the controls made there.
 */
#include "app/windows/settings/GeneralTab.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <string>
#include <string_view>
#include <utility>

#include "app/base/KeyHints.h"
#include "app/base/KeyNames.h"
#include "app/base/NotificationBus.h"
#include "app/base/WorkingKeys.h"
#include "app/delivery/PasteAccess.h"
#include "app/model/HoldKey.h"
#include "app/model/Settings.h"
#include "app/theme/AccessibleParts.h"
#include "app/theme/DesktopFonts.h"
#include "app/theme/SharedControls.h"
#include "app/theme/Symbols.h"
#include "app/theme/Theme.h"
#include "app/windows/settings/LanguageSections.h"
#include "app/windows/settings/SettingsForm.h"
#include "app/windows/settings/ThemeGrid.h"
#include "core/L10n.h"
#include "platform/foundation/paths/StandardPaths.h"

namespace quindle::app {
namespace {

// The German text goes through core::T before it becomes a QString, so every wording passed in
// here is shown in the interface language.
QString generalText(const core::LS& text) { return QString::fromStdString(core::T(text)); }
QString chord(std::string_view keys) { return QString::fromStdString(KeyNames::chordWords(keys)); }

// Where the pages, transcripts and meetings are written, as the file manager shows the path. The folders'
// names are the same in every language (pages already written lie in them), so the text names them by
// their whole path: a German word standing alone in an English sentence read as a text left untranslated.
std::string pagesFolder(std::string_view name) { return (platform::paths::home() / "Tarnwick" / name).string(); }

// A label with one of the shared symbols before it, both in one colour.
class SymbolLabel final : public QWidget {
 public:
  SymbolLabel(std::string symbol, const QString& text, QColor color)
      : symbol_(std::move(symbol)), text_(text), color_(color) {
    // The font is set on the widget, not just on the painter, because sizeHint() measures with
    // fontMetrics() and paintEvent() draws with font(); both have to use the same one or the text
    // is cut off.
    setFont(desktopFont(13, QFont::Normal));
    // The text is drawn with a painter and no QLabel holds it, so the widget has to be told its
    // text separately; Qt would otherwise know of none.
    markPaintedText(this, text);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  }
  [[nodiscard]] QSize sizeHint() const override {
    // The text starts at x = 20, and 2 pixels are spare at the right: a text 100 pixels wide asks
    // for 122 and is drawn in a rectangle 102 wide. The minimum height of 16 leaves room for the
    // 14 pixel symbol when the font is small.
    return {fontMetrics().horizontalAdvance(text_) + 22, std::max(16, fontMetrics().height())};
  }
  [[nodiscard]] const QString& text() const { return text_; }

 protected:
  void paintEvent(QPaintEvent* /*event*/) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Centres the 14 pixel symbol vertically: a widget 20 pixels high puts it at y = 3. It ends at
    // x = 14, which leaves a gap of 6 before the text.
    const double y = (height() - 14) / 2.0;
    drawSymbol(p, symbol_, QRectF(0, y, 14, 14), color_, PaintedFontWeight::semibold);
    p.setPen(color_);
    p.setFont(font());
    p.drawText(QRectF(20, 0, width() - 20, height()), Qt::AlignLeft | Qt::AlignVCenter, text_);
  }

 private:
  std::string symbol_;
  QString text_;
  QColor color_;
};

// Lays out one row: the left widgets share the spare width (stretch 1), the right ones keep their
// own width and sit at the right edge. The layout makes the row the parent of all of them. The row
// itself comes back without a parent, so the caller has to place it in a form or layout that takes
// it over.
QWidget* hbox(std::initializer_list<QWidget*> left, std::initializer_list<QWidget*> right) {
  auto* row = new QWidget;
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, 0, 0, 0);
  for (QWidget* w : left) line->addWidget(w, 1);
  for (QWidget* w : right) line->addWidget(w, 0, Qt::AlignRight | Qt::AlignVCenter);
  return row;
}

}  // namespace

GeneralTab::GeneralTab(const SettingsServices& services, bool backgroundVisible, QWidget* parent)
    : QWidget(parent), services_(services), backgroundVisible_(backgroundVisible) {
  build();
  // Asked once before refresh(), which picks the permission text by trusted_. Left at its initial
  // false, the flag would show the warning until the first timer tick, 1.5 s later, even where
  // pasting works.
  trusted_ = services_.pasteAccess.canPaste();
  refresh();
  timer_.setInterval(kTrustRefreshMs);
  QObject::connect(&timer_, &QTimer::timeout, this, [this] { refreshTrust(); });
  timer_.start();
}

void GeneralTab::refreshTrust() {
  const bool now = services_.pasteAccess.canPaste();
  // The timer calls this about 40 times a minute, while refresh() walks over every child widget of
  // the tab. Leaving early keeps the idle tab from repainting all of them at each tick.
  if (now == trusted_) return;
  trusted_ = now;
  refresh();
}

void GeneralTab::build() {
  // The callbacks below capture s by reference, which means the settings object itself and not
  // this local name. That object therefore has to live as long as the controls and observers that
  // use it.
  Settings& s = services_.settings;
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(0, 0, 0, 0);
  c_.page = new FormPage(backgroundVisible_, this);
  box->addWidget(c_.page);

  // 1. Colour theme.
  auto* theme = new FormSection(generalText("Farbthema"), QString());
  c_.themes = new ThemeGrid(s);
  theme->addRow(c_.themes);
  c_.page->addSection(theme);

  // 2. Floating field.
  auto* field = new FormSection(
      generalText("Schwebendes Feld"),
      generalText(
          "Feld mit der Maus ziehen und loslassen: es dockt an der nächsten Ecke oder Kante an. Rechtsklick aufs Feld "
          "wechselt die Form, der Knopf «–» macht es zur schmalen Leiste, ein Klick auf die Leiste klappt es wieder "
          "auf."));
  // The first string of each pair is the value written to hudLayout, the second only its
  // translated label. Renaming a label is harmless; changing a first string would leave values
  // already stored without a matching segment.
  c_.shape = new SegmentedPicker(
      generalText("Form"),
      {{"wide", generalText("Gross")}, {"square", generalText("Mini (Quadrat)")}, {"tall", generalText("Hochkant")}},
      [&s] { return s.hudLayout.get(); }, [&s](const std::string& v) { s.hudLayout.set(v); });
  c_.minimized = new ToggleRow(
      generalText("Minimiert als schmale Leiste am oberen oder unteren Rand"), [&s] { return s.hudMinimized.get(); },
      [&s](bool v) { s.hudMinimized.set(v); });
  field->addRow(c_.shape);
  field->addRow(c_.minimized);
  c_.page->addSection(field);

  // 3 and 4. Languages.
  c_.appLanguage = new AppLanguageSection(services_);
  c_.languages = new LanguagesSection(services_);
  c_.page->addSection(c_.appLanguage);
  c_.page->addSection(c_.languages);

  // 5. After the dictation.
  auto* after = new FormSection(
      generalText("Nach dem Diktat"),
      generalText(core::LS(
          "Ausgeschaltet heisst: Der Text wird nur kopiert, du fügst ihn mit Strg+V selbst ein. Im schwebenden Feld "
          "stehen "
          "dieselben Schalter «Einfügen» und «Enter», dazu «Abbrechen»: wirft die Aufnahme oder den Text weg. Nochmals "
          "%1 während Umwandlung oder Countdown startet sofort eine neue Aufnahme; der Text davor wird trotzdem "
          "fertig "
          "umgewandelt. Gehen beide ans selbe Ziel, kommen sie zusammen hinein, in der Reihenfolge, in der du "
          "gesprochen hast, sobald die letzte Aufnahme fertig ist; Enter wird nur einmal gedrückt. Das automatische "
          "Einfügen greift nur im Tastatur-Ablauf (%1 / Strg+Alt+– / Strg+Alt+,), wenn dein Zielfenster den Fokus "
          "hat, nie, wenn das Quindle-Fenster offen ist.",
          KeyNames::hotKeyName())));
  // The master switch of this group: writing it reaches refresh() through its observer, which then
  // disables keepTarget and onlyClaudeCode and hides the permission row while it is off.
  // pressEnter stays enabled either way.
  c_.autoPaste = new ToggleRow(
      generalText("Fertigen Text automatisch einfügen (Strg+V an der Cursor-Position)"),
      [&s] { return s.autoPaste.get(); }, [&s](bool v) { s.autoPaste.set(v); });
  c_.pressEnter = new ToggleRow(
      generalText("Danach Enter drücken (schickt den Text z. B. in Claude Code ab)"),
      [&s] { return s.pressEnter.get(); }, [&s](bool v) { s.pressEnter.set(v); });
  // This row goes through a pair of functions rather than an observable value, so it has no entry
  // of its own in the observer list below; targetMode is watched there instead.
  c_.keepTarget = new ToggleRow(
      generalText("Text kommt dorthin, wo die Aufnahme begann (auch wenn du inzwischen in einer anderen Sitzung bist)"),
      [&s] { return s.keepTarget(); }, [&s](bool v) { s.setKeepTarget(v); });
  c_.onlyClaudeCode = new ToggleRow(
      generalText(
          "🔒 Nur in Claude Code einfügen (Claude-App und Terminal); in Mail, Gmail, Slack usw. wird nur kopiert"),
      [&s] { return s.onlyClaudeCode.get(); }, [&s](bool v) { s.onlyClaudeCode.set(v); });
  for (ToggleRow* row : {c_.autoPaste, c_.pressEnter, c_.keepTarget, c_.onlyClaudeCode}) after->addRow(row);
  // Where a text can go back to depends on what the desktop and the browser let the application see.
  c_.browserTabsHelp = mutedText(
      generalText(
          "Browser-Tabs als Ziel: Chromium, Chrome, Brave, Edge oder Vivaldi mit --remote-debugging-port=0 starten "
          "(z. B. chromium --remote-debugging-port=0). Dann stehen seine Tabs in der Zielliste, und der Text kommt in "
          "den Tab, in dem die Aufnahme begann. Ohne diesen Schalter ist der Browser ein Fenster wie jedes andere. "
          "Achtung: Jedes Programm auf diesem Computer kann einen so gestarteten Browser steuern."),
      true);
  c_.shellExtensionHelp = mutedText(
      generalText(
          "Unter GNOME (Wayland) listet Quindle die Fenster und holt sie zurück mit seiner Shell-Erweiterung: "
          "gnome-extensions enable quindle-windows@tarnwick.com, dann ab- und wieder anmelden (GNOME lädt eine neue "
          "Erweiterung erst nach der nächsten Anmeldung). Ohne sie nennt Quindle nur die App im Vordergrund, und ein "
          "Text für ein anderes Fenster wird nur kopiert."),
      true);
  after->addRow(c_.browserTabsHelp);
  after->addRow(c_.shellExtensionHelp);
  // Decided once, as refresh() does not touch this line of help. It comes after addRow() because
  // Qt opens a widget that is made visible while it has no parent as a window of its own.
  c_.shellExtensionHelp->setVisible(services_.gnomeShellWindows);

  // Both answers on pasting are built here, one under the other, and stay alive. refresh() hides
  // the outer widget while automatic pasting is off and shows exactly one of the two inner ones by
  // trusted_, so a change of the answer needs no rebuilding.
  c_.permission = new QWidget;
  auto* permissionBox = new QVBoxLayout(c_.permission);
  permissionBox->setContentsMargins(0, 0, 0, 0);
  c_.permissionGranted = new SymbolLabel("emblem-ok", generalText("Einfügen ist möglich – Auto-Einfügen ist aktiv."),
                                         QColor(0x28, 0xA7, 0x45));
  permissionBox->addWidget(c_.permissionGranted);
  c_.permissionMissing = new QWidget;
  auto* missing = new QVBoxLayout(c_.permissionMissing);
  missing->setContentsMargins(0, 0, 0, 0);
  missing->setSpacing(8);
  missing->addWidget(
      new SymbolLabel("dialog-warning", generalText("Einfügen geht hier noch nicht"), QColor(0xF0, 0x8C, 0x00)));
  // What stands in for the accessibility grant here: keys sent through the X server's XTEST extension.
  missing->addWidget(mutedText(
      generalText(
          "Quindle fügt den Text ein, indem es dem Fenster mit dem Fokus die Tasten Strg+V schickt. Das geht nur in "
          "einer "
          "X11-Sitzung (oder mit XWayland), deren Server Tastendrücke von Programmen annimmt (Erweiterung XTEST). Bis "
          "dahin gilt: Text ist kopiert, du drückst Strg+V selbst.\n\nIn einer Wayland-Sitzung: Quindle mit XWayland "
          "starten oder die Tastatur-Einstellungen deiner Arbeitsumgebung prüfen."),
      true));
  c_.keyboardSettings = new QPushButton(generalText("Tastatur-Einstellungen öffnen …"));
  missing->addWidget(c_.keyboardSettings, 0, Qt::AlignLeft);
  QObject::connect(c_.keyboardSettings, &QPushButton::clicked, this, [this] {
    // The command is asked for at the click and not remembered from the last refresh(), so it may
    // be empty even though the button was visible.
    std::vector<std::string> command = services_.pasteAccess.keyboardSettingsCommand();
    // The emptiness test has to come before front(), which is undefined on an empty vector. An
    // unset launch callback makes the click do nothing.
    if (command.empty() || !services_.launch) return;
    // Splits the command into program and arguments: {"tool", "a", "b"} becomes "tool" with {"a",
    // "b"}. The program is copied because erasing the first element would leave a reference to it
    // pointing at another string.
    const std::string program = command.front();
    command.erase(command.begin());
    (void)services_.launch(program, command);
  });
  permissionBox->addWidget(c_.permissionMissing);
  after->addRow(c_.permission);

  // Made without a text: refresh() sets both its label and whether it can be clicked.
  c_.tips = new QPushButton;
  // Writes 0, the one value refresh() reads as "the tips are being shown". The holdTipShown
  // observer then relabels the button and disables it until the value moves away from 0.
  QObject::connect(c_.tips, &QPushButton::clicked, this, [&s] { s.holdTipShown.set(0); });
  after->addRow(
      hbox({plainText(generalText("Tipp zum Bedienband bei den nächsten 2 Diktaten wieder zeigen"))}, {c_.tips}));
  c_.page->addSection(after);

  // 6. Pages and formats.
  auto* pages = new FormSection(
      generalText("Seiten und Formate"),
      generalText(core::LS("Die Seiten landen im Ordner «%1». Transkripte von Dateien und Meetings liegen in «%2», "
                           "Markdown und PDF mit demselben Namen daneben. Die Tonaufnahme jedes Meetings bleibt im "
                           "Ordner «%3».",
                           pagesFolder("Diktate"), pagesFolder("Transkripte"), pagesFolder("Meetings"))));
  c_.saveHTML = new ToggleRow(
      generalText("Jedes Diktat zusätzlich als HTML-Seite speichern"), [&s] { return s.saveDictationHTML.get(); },
      [&s](bool v) { s.saveDictationHTML.set(v); });
  pages->addRow(c_.saveHTML);
  // A row without a control: it states a fixed behaviour, so nothing in it is bound to a setting
  // or needs refreshing.
  pages->addRow(labelledRow(generalText("Transkripte von Dateien und Meetings"),
                            mutedText(generalText("immer als HTML-Seite"), false)));
  c_.markdown = new ToggleRow(
      generalText("Zusätzlich als Markdown-Datei (.md)"), [&s] { return s.exportMarkdown.get(); },
      [&s](bool v) { s.exportMarkdown.set(v); });
  c_.pdf = new ToggleRow(
      generalText("Zusätzlich als PDF (A4, zum Drucken und Verschicken)"), [&s] { return s.exportPDF.get(); },
      [&s](bool v) { s.exportPDF.set(v); });
  pages->addRow(c_.markdown);
  pages->addRow(c_.pdf);
  c_.page->addSection(pages);

  // 7. Starting a dictation.
  auto* start = new FormSection(
      generalText("Diktat starten"),
      generalText(core::LS(
          "Taste halten, sprechen, loslassen: der Text kommt ohne Countdown an deinen Cursor. Kurz %1 drücken "
          "funktioniert weiter wie bisher, für lange Diktate. Esc bricht ab, solange eine Aufnahme oder ein Countdown "
          "läuft. Wichtig: Halten geht nur, wo der Desktop Quindle die Taste lässt; was auf diesem Desktop gilt, steht "
          "unter der Haltetaste.",
          KeyNames::hotKeyName())));
  // The key cap names the hot key as this keyboard has it: Ctrl and Alt with the key at the place of ".".
  QString cap = QString::fromStdString(KeyNames::hotKeyName());
  // The key cap shows the keys separated by spaces: a name such as "Ctrl+Alt+." becomes "Ctrl Alt
  // .". The observer below repeats this step, and the two have to stay alike or the cap changes
  // its look when the keys change.
  cap.replace(QLatin1Char('+'), QLatin1Char(' '));
  // Kept as a Keycap pointer as well, because c_.hotKeyCap is a plain QWidget pointer and the
  // observer below needs setText().
  auto* hotKeyCap = new Keycap(cap);
  c_.hotKeyCap = hotKeyCap;
  start->addRow(labelledRow(generalText("Freie Aufnahme (kurz drücken)"), c_.hotKeyCap));
  // The choices name the keys themselves; the line under them says what holds on this desktop now.
  c_.holdKey = new SegmentedPicker(
      generalText("Haltetaste (halten = aufnehmen)"),
      {{"fn", generalText("Strg rechts")}, {"rightOption", generalText("Alt rechts")}, {"off", generalText("Aus")}},
      [&s] { return std::string(rawValue(s.holdKey.get())); },
      [&s](const std::string& v) { s.holdKey.set(holdKeyFromRaw(v).value_or(HoldKey::fn)); });
  start->addRow(c_.holdKey);
  auto* hintText =
      mutedText(generalText(core::LS(
                    "Damit %1 frei ist: in den Desktop-Einstellungen › Tastatur der Taste keine eigene Aktion geben.",
                    KeyNames::holdKeyName())),
                true);
  c_.fnHint = hbox({hintText}, {});
  start->addRow(c_.fnHint);
  c_.keysLine = mutedText(QString::fromStdString(KeyHints::settingsLine()), true);
  start->addRow(c_.keysLine);
  // The key cap and the keys line hold finished texts, unlike the toggles with their readers, so
  // repainting would not renew them: both are composed again whenever the working keys change. The
  // argument goes unused, as the names are asked from KeyNames and KeyHints. refresh() follows for
  // everything that depends on the settings.
  observations_.push_back(WorkingKeys::observe([this, hotKeyCap](const WorkingKeys&) {
    QString shown = QString::fromStdString(KeyNames::hotKeyName());
    shown.replace(QLatin1Char('+'), QLatin1Char(' '));
    hotKeyCap->setText(shown);
    c_.keysLine->setText(QString::fromStdString(KeyHints::settingsLine()));
    refresh();
  }));
  c_.page->addSection(start);

  // 8. Guided tour.
  auto* tour = new FormSection(generalText("Einführung"), QString());
  c_.tour = new QPushButton(generalText("Einführung nochmals zeigen"));
  // The tab runs no tour itself; it only posts the notification, which keeps it independent of the
  // window that shows the speech bubbles.
  QObject::connect(c_.tour, &QPushButton::clicked, this, [this] { services_.notifications.post(tarnWickStartTour); });
  tour->addRow(hbox({plainText(generalText("Die Einführung mit den Sprechblasen erklärt die wichtigsten Funktionen"))},
                    {c_.tour}));
  c_.page->addSection(tour);

  // 9. Shortcuts.
  auto* keys = new FormSection(generalText("Kurzbefehle"), QString());
  // The other two hot keys lie where Ctrl+Alt+. lies, on the keys beside it; each value keeps to one line.
  const std::pair<const char*, QString> shortcuts[] = {
      {"Diktat starten/stoppen",
       generalText(core::LS("%1  oder  %2  oder  %3", KeyNames::hotKeyName(), KeyNames::chordWords("Ctrl+Alt+-"),
                            KeyNames::chordWords("Ctrl+Alt+,")))},
      {"Abbrechen", QString::fromStdString(KeyNames::escapeCap())},
      {"Einstellungen", chord("Ctrl+,")},
      {"Verlauf", chord("Ctrl+Y")},
  };
  // The labels are still untranslated here and go through generalText(), whereas the values above
  // are already finished texts and must not be translated a second time.
  for (const auto& [label, value] : shortcuts) {
    QLabel* shown = mutedText(value, false);
    shown->setWordWrap(false);
    keys->addRow(labelledRow(generalText(label), shown));
  }
  c_.page->addSection(keys);

  // The list can hold only pointers of one type, so settings of other types get their own lines
  // below. The observers ignore the value delivered and refresh() reads everything again, which
  // makes it irrelevant which setting changed or whether one of the tab's own controls changed it.
  for (auto* pref : {&s.autoPaste, &s.pressEnter, &s.onlyClaudeCode, &s.hudMinimized, &s.saveDictationHTML,
                     &s.exportMarkdown, &s.exportPDF}) {
    observations_.push_back(pref->observe([this](bool) { refresh(); }));
  }
  observations_.push_back(s.targetMode.observe([this](const std::string&) { refresh(); }));
  observations_.push_back(s.hudLayout.observe([this](const std::string&) { refresh(); }));
  observations_.push_back(s.holdKey.observe([this](HoldKey) { refresh(); }));
  observations_.push_back(s.holdTipShown.observe([this](int) { refresh(); }));
  // A new theme changes colours only, so this observer repaints without working out visibility and
  // labels again.
  observations_.push_back(s.colorTheme.observe([this](const std::string&) { recolor(); }));
  recolor();
}

// Brings the whole form in line with the current state. It can be called at any time after build()
// and any number of times, since it reads everything afresh and depends on no earlier call.
void GeneralTab::refresh() {
  Settings& s = services_.settings;
  const bool paste = s.autoPaste.get();
  c_.keepTarget->setEnabled(paste);
  c_.onlyClaudeCode->setEnabled(paste);
  c_.permission->setVisible(paste);
  // Set even while the outer permission widget is hidden: Qt remembers the state of each child, so
  // the right one appears as soon as automatic pasting is switched on.
  c_.permissionGranted->setVisible(trusted_);
  c_.permissionMissing->setVisible(!trusted_);
  c_.keyboardSettings->setVisible(!services_.pasteAccess.keyboardSettingsCommand().empty());
  // With holdTipShown at 0 the button reads "Wird gezeigt" and is disabled; with 1 or 2 it reads
  // "Tipps wieder zeigen" and can be clicked.
  const bool tipsShowing = s.holdTipShown.get() == 0;
  c_.tips->setText(tipsShowing ? generalText("Wird gezeigt") : generalText("Tipps wieder zeigen"));
  c_.tips->setEnabled(!tipsShowing);
  // The order of the tests matters: the callback is called only when the hold key is fn and the
  // callback is set. Where it is unset, the hint stays hidden.
  c_.fnHint->setVisible(s.holdKey.get() == HoldKey::fn && services_.fnHasSystemAction && services_.fnHasSystemAction());
  // No values are pushed into the controls; they are only asked to paint again. findChildren()
  // goes down through all levels, so the controls inside sections and rows are reached too.
  // update() merely schedules the painting, and Qt merges repeated requests into one.
  for (QWidget* w : findChildren<QWidget*>()) w->update();
}

void GeneralTab::recolor() {
  // The tab needs its own call because findChildren() returns descendants only, not the widget it
  // is called on.
  update();
  for (QWidget* w : findChildren<QWidget*>()) w->update();
}

}  // namespace quindle::app
