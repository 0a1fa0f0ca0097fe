/*
 * Composes the documentation picture as a tree of blocks: the leaves hold a field or tip already
 * laid out, the inner nodes arrange their children in rows and columns. Samples and bands are
 * turned into a FieldContent, which is described with fixed preferences and no controller or
 * window. renderSnapshot() first builds the whole tree, then measures it, creates a backdrop of
 * that size and paints the tree onto it. Measuring and painting walk the tree by the same rules,
 * so a change to one needs the same change in the other.
 */
#include "app/field/FieldSnapshot.h"

#include <QLinearGradient>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <utility>

#include "app/base/KeyNames.h"
#include "app/base/Scheduler.h"
#include "app/field/FieldSelfTest.h"
#include "app/field/data/FieldTexts.h"
#include "app/field/qt/FieldPainter.h"
#include "app/field/qt/FieldWidget.h"
#include "app/field/qt/QtPaintedFont.h"
#include "app/theme/Palette.h"
#include "app/theme/Theme.h"
#include "core/L10n.h"

namespace quindle::app {
namespace {

// Two places a dictation goes to on a Linux desktop: a Claude session and the mail client.
const std::string kLabel = "Claude · website-relaunch";
// The second place is where the running dictation of the queue band goes, and the window the user
// returns to in the delivery sample.
const std::string kSecondLabel = "Thunderbird";

// A piece of the picture: one field (or the tip), or a row or column of pieces.
struct Block {
  enum class Kind { field, row, column };
  Kind kind = Kind::field;
  // The description and state count only for a field, the children and spacing only for a row or
  // column.
  FieldDescription description;
  FieldPaintState state;
  std::vector<Block> children;
  double spacing = 0;

  // Adds up the sizes along the group's direction and takes the largest across it. A row of 100 ×
  // 68 and 60 × 90 with a spacing of 14 measures 174 × 90.
  [[nodiscard]] Size size() const {
    if (kind == Kind::field) return description.size;
    Size s;
    for (const Block& b : children) {
      const Size c = b.size();
      if (kind == Kind::row) {
        s.width += c.width;
        s.height = std::max(s.height, c.height);
      } else {
        s.width = std::max(s.width, c.width);
        s.height += c.height;
      }
    }
    // There is one gap fewer than there are children. An empty group is handled apart, because its
    // unsigned size() - 1 would wrap round to a huge number.
    const double gaps = children.empty() ? 0 : spacing * static_cast<double>(children.size() - 1);
    (kind == Kind::row ? s.width : s.height) += gaps;
    return s;
  }

  // Rows align their pieces at the top, columns at the leading edge.
  void paint(QPainter& p, QPointF topLeft) const {
    if (kind == Kind::field) {
      // paintField() gets no position, so the origin is moved to the block's corner; restoring it
      // keeps the shift from adding to the next block's.
      p.save();
      p.translate(topLeft);
      paintField(p, description, state);
      p.restore();
      return;
    }
    // Moves on by each child's size plus the spacing. The step after the last child is not used,
    // which agrees with the gaps counted in size().
    QPointF at = topLeft;
    for (const Block& b : children) {
      b.paint(p, at);
      const Size c = b.size();
      if (kind == Kind::row) {
        at.rx() += c.width + spacing;
      } else {
        at.ry() += c.height + spacing;
      }
    }
  }
};

Block group(Block::Kind kind, double spacing, std::vector<Block> children) {
  Block b;
  b.kind = kind;
  b.spacing = spacing;
  b.children = std::move(children);
  return b;
}

// Asked anew for each block, so the picture follows the palette and system appearance in force
// while it is rendered.
Appearance pictureAppearance() { return Palette::current().appearance(systemAppearance()); }

Block field(const FieldContent& view) {
  // Built at the first call rather than at program start, when no Qt application exists yet, and
  // then shared by later calls.
  static const QtTextMeasurer measurer;
  // Fixed answers instead of the user's settings, so the picture does not depend on who renders
  // it.
  const FieldPrefs prefs{[] { return false; }, [] { return false; }};
  std::optional<int> remaining;
  // A moment has passed since sampleFieldContent() set the end, so 42.5 s arrives here as slightly
  // less. The half second in the sample countdowns keeps that delay from crossing a whole second
  // and changing the number shown.
  if (view.countdownEnd) remaining = remainingSeconds(*view.countdownEnd - FieldContent::TimePoint::clock::now());
  Block b;
  b.description = describeField(view, prefs, remaining, measurer);
  b.state.appearance = pictureAppearance();
  b.state.tint = view.tint;
  return b;
}

Block tip(const std::string& text) {
  static const QtTextMeasurer measurer;
  Block b;
  b.description = describeTip(text, measurer);
  b.state.appearance = pictureAppearance();
  // A field keeps the default here; the tip is the one block drawn with glass turned off, and it
  // has no tint of its own either.
  b.state.glass = false;
  return b;
}

// A null subtitle becomes an empty string, which sampleFieldContent() in turn leaves out of the
// field altogether.
FieldSample sample(std::string icon, DynamicColor tint, const char* title, const char* subtitle) {
  return {std::move(icon), std::move(tint), core::T(title), subtitle != nullptr ? core::T(subtitle) : std::string()};
}

// A sample whose subtitle names keys.
FieldSample sample(std::string icon, DynamicColor tint, const char* title, const core::LS& subtitle) {
  return {std::move(icon), std::move(tint), core::T(title), core::T(subtitle)};
}

// Keeps the key name apart from the text; sample() puts the two together when it localises the
// line.
core::LS stopAgain() { return {"Zum Beenden nochmals %1 · Esc bricht ab", KeyNames::hotKeyName()}; }
// The samples show the common paste keys; the field names those of the application in front.
std::string ctrlV() { return KeyNames::pasteKeysName(platform::desktop::PasteChord::ctrlV); }

}  // namespace

std::vector<FieldSample> fieldSampleTable() {
  // The order matters at the top: renderSnapshot() gives the demo band to whichever row comes
  // first and no band to the others.
  return {
      sample("media-record", Theme::rec(), "Aufnahme läuft", stopAgain()),
      sample("fn", Theme::rec(), "Aufnahme läuft, solange du hältst", "Loslassen beendet · Esc bricht ab"),
      sample("return", Theme::ok(), "Eingefügt und abgeschickt", "Text eingefügt, danach Enter gedrückt"),
      sample("edit-paste", Theme::bronze(), "In der Zwischenablage",
             core::LS("Kein Textfeld mit Cursor gefunden · %1, wo du willst", ctrlV())),
      sample("hourglass", Theme::dorv(), "Wird vorbereitet …", "Sprachmodell lädt nach dem Start, rund 20 Sekunden"),
      sample("emblem-ok", Theme::ok(), "Eingefügt", "Der Text steht an deinem Cursor"),
      sample("edit-paste", Theme::ok(), "Kopiert",
             core::LS("Einfügen mit %1 · Auto-Einfügen noch nicht erlaubt", ctrlV())),
      sample("dialog-warning", Theme::bronze(), "Das hat nicht geklappt",
             "Mikrofon stumm: Toneinstellungen des Desktops → Eingang wählen und Stummschaltung aufheben"),
  };
}

std::optional<FieldBand> fieldSampleBand(FieldSampleBand which) {
  // Starts from the demo band, which sets the four closures a band must have. The label is copied
  // into the closure, because the field calls it long after this function has returned. The empty
  // pickTarget still counts as present, while an unset one would mean absent.
  auto targeted = [](const std::string& label) {
    FieldBand b = FieldBand::demo();
    b.targetLabel = [label] { return std::optional<std::string>(label); };
    b.pickTarget = [] {};
    return b;
  };
  switch (which) {
    case FieldSampleBand::none:
      return std::nullopt;
    case FieldSampleBand::demo:
      return FieldBand::demo();
    case FieldSampleBand::demoOff:
      return FieldBand::demoOff();
    case FieldSampleBand::target:
      return targeted(kLabel);
    // The target and the place the user has left are the same window here. A paused closure that
    // gives false reads like an absent one through isPaused(), but it is set so that the band
    // carries the pair.
    case FieldSampleBand::away: {
      FieldBand b = targeted(kLabel);
      b.awayFrom = [] { return std::optional<std::string>(kLabel); };
      b.goBack = [] {};
      b.takeHere = [] {};
      b.paused = [] { return false; };
      b.setPaused = [](bool) {};
      return b;
    }
    // Dictation 1 waits for the first place while dictation 2 records for the second. The sample
    // drawn with this band says "Aufnahme 2 läuft" in its title, so the number there and
    // currentNumber must change together.
    case FieldSampleBand::queue: {
      FieldBand b = targeted(kSecondLabel);
      b.keysActive = [] { return true; };
      b.queue = [] { return std::vector<FieldQueueItem>{{1, core::T("wird umgewandelt"), kLabel, [] {}}}; };
      b.currentNumber = [] { return std::optional<int>(2); };
      return b;
    }
  }
  // Reached only by a value outside the enumerators, since each case above returns.
  return std::nullopt;
}

FieldContent sampleFieldContent(const FieldSample& s, FieldMode mode, FieldSampleBand band,
                                std::optional<double> countdown, std::optional<std::string> action) {
  FieldContent v;
  v.icon = s.icon;
  v.tint = s.tint;
  v.title = s.title;
  // Left unset rather than set to an empty text, so the field sees no subtitle at all.
  if (!s.subtitle.empty()) v.subtitle = s.subtitle;
  // Stored as a point in time, like a real countdown; field() turns it back into the seconds left.
  if (countdown) v.countdownEnd = FieldContent::TimePoint::clock::now() + seconds(*countdown);
  v.band = fieldSampleBand(band);
  v.action = std::move(action);
  v.onClose = [] {};
  v.onMinimize = [] {};
  v.mode = mode;
  return v;
}

QImage snapshotBackdrop(double width, double height, double scale) {
  // Rounded up to whole pixels so that a fraction is not cut off: 301 points at 1.5 pixels a point
  // are 451.5, which makes 452.
  QImage image(static_cast<int>(std::ceil(width * scale)), static_cast<int>(std::ceil(height * scale)),
               QImage::Format_ARGB32_Premultiplied);
  // Set before the painter starts, so that it and the caller's later painter work in points, not
  // pixels.
  image.setDevicePixelRatio(scale);
  QPainter p(&image);
  QLinearGradient background(0, 0, 0, height);
  background.setColorAt(0, QColor(106, 115, 144));
  background.setColorAt(1, QColor(46, 51, 70));
  p.fillRect(QRectF(0, 0, width, height), background);
  return image;
}

QImage renderSnapshot(double scale) {
  const FieldSample converting = sample("waveform", Theme::dorv(), "Wird umgewandelt …", nullptr);
  FieldSample convertingX = converting;
  // Makes a subtitle present without wording one, since an empty text would be dropped. These
  // variants appear only in the square, tall and pill shapes; the wide samples have real
  // subtitles.
  convertingX.subtitle = "x";
  const FieldSample recording = sample("media-record", Theme::rec(), "Aufnahme läuft", nullptr);
  FieldSample recordingX = recording;
  recordingX.subtitle = "x";
  FieldSample delivered = sample("return", Theme::ok(), "Eingefügt und abgeschickt", nullptr);
  delivered.subtitle = "x";
  using K = Block::Kind;
  using B = FieldSampleBand;

  std::vector<Block> column;
  // The compact shapes side by side, the pills stacked as a column inside the row. The countdowns
  // lie on both sides of a minute, such as 134.5 s (2 min 14.5 s) and 42.5 s, so both lengths of
  // time can be seen.
  column.push_back(group(K::row, 14,
                         {field(sampleFieldContent(convertingX, FieldMode::square, B::target, 134.5)),
                          field(sampleFieldContent(recording, FieldMode::square, B::target, {})),
                          field(sampleFieldContent(convertingX, FieldMode::tall, B::target, 42.5)),
                          group(K::column, 10,
                                {field(sampleFieldContent(convertingX, FieldMode::pill, B::target, 74.5)),
                                 field(sampleFieldContent(delivered, FieldMode::pill, B::none, {})),
                                 field(sampleFieldContent(recordingX, FieldMode::pill, B::target, {}))})}));
  // The same sample, band and countdown in three shapes, so that only the shape differs along the
  // row.
  column.push_back(group(K::row, 14,
                         {field(sampleFieldContent(convertingX, FieldMode::square, B::away, 42.5)),
                          field(sampleFieldContent(convertingX, FieldMode::tall, B::away, 42.5)),
                          field(sampleFieldContent(convertingX, FieldMode::pill, B::away, 42.5))}));

  column.push_back(field(sampleFieldContent(sample("media-record", Theme::rec(), "Aufnahme 2 läuft", stopAgain()),
                                            FieldMode::wide, B::queue, {})));
  column.push_back(field(sampleFieldContent(sample("media-record", Theme::rec(), "Aufnahme läuft", stopAgain()),
                                            FieldMode::wide, B::target, {})));
  column.push_back(field(sampleFieldContent(
      sample("waveform", Theme::dorv(), "Wird umgewandelt …", "Du kannst weiterarbeiten · der Text kommt ans Ziel"),
      FieldMode::wide, B::away, 134.5)));
  // The band with inserting switched off, to agree with a title that says the text is only copied.
  column.push_back(field(sampleFieldContent(sample("media-playback-pause-circle", Theme::warn(), "Wird nur kopiert",
                                                   core::LS("Danach selbst mit %1 einfügen", ctrlV())),
                                            FieldMode::wide, B::demoOff, 11.5)));
  column.push_back(field(sampleFieldContent(sample("edit-paste", Theme::bronze(), "Kopiert, nicht eingefügt",
                                                   core::LS("Einfügen mit %1, wo du willst", ctrlV())),
                                            FieldMode::wide, B::none, {})));
  // The one sample with an action; the empty braces before it stand for no countdown.
  column.push_back(field(sampleFieldContent(sample("dialog-warning", Theme::bronze(), "Nicht eingefügt",
                                                   "Einfügen braucht einen X11-Bildschirm · Text ist kopiert"),
                                            FieldMode::wide, B::none, {}, core::T("Jetzt einrichten"))));
  // A dictation pasted into the window it was started for, and the user brought back, as the delivery
  // words it.
  column.push_back(field(sampleFieldContent({"checkmark", Theme::ok(), core::T(core::LS("In «%1» eingefügt", kLabel)),
                                             core::T(core::LS("Zurück in «%1»", kSecondLabel))},
                                            FieldMode::wide, B::none, {})));
  // Only 2 points apart instead of the 12 between samples, so the tip hangs directly under its
  // field. The click test accepts a gap of up to 4 for the real one.
  column.push_back(group(K::column, 2,
                         {field(sampleFieldContent(sample("waveform", Theme::dorv(), "Wird umgewandelt …",
                                                          "Setz den Cursor ans Ziel · danach Enter"),
                                                   FieldMode::wide, B::demo, 8.5)),
                          tip(FieldSelfTest::holdTipText())}));
  const auto table = fieldSampleTable();
  for (std::size_t i = 0; i < table.size(); ++i) {
    // The other rows show states without a band.
    column.push_back(field(sampleFieldContent(table[i], FieldMode::wide, i == 0 ? B::demo : B::none, {})));
  }
  const Block picture = group(K::column, 12, std::move(column));

  const Size inner = picture.size();
  // A margin of 24 points on each side, matching the (24, 24) the tree is painted at. A tree of
  // 900 × 2000 gives 948 × 2048 points, or 1896 × 4096 pixels at scale 2.
  const double width = inner.width + 48;
  const double height = inner.height + 48;
  QImage image = snapshotBackdrop(width, height, scale);
  QPainter p(&image);
  picture.paint(p, QPointF(24, 24));
  p.end();
  return image;
}

}  // namespace quindle::app
