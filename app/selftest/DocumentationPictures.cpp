/*
 * Renders the application's windows and views into PNG files, without showing anything on the
 * screen. documentationPictures sets palette and desktop scheme, then has Pictures stage a state,
 * build a fresh view, let the event loop settle it, grab it and save it. The pictures share one
 * AppState, one FileJobModel and the stored tab setting, so a staged state lasts until the next
 * staging and the order of the calls matters. For pictures of the main view it also prints where
 * the header's controls lie, so that they can be found in the image.
 */
#include <QAbstractButton>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QVBoxLayout>
#include <QWidget>

#include <charconv>
#include <string>

#include "app/field/FieldSelfTest.h"
#include "app/model/AppState.h"
#include "app/picker/PickerSelfTest.h"
#include "app/selftest/SelfTestObjects.h"
#include "app/selftest/SelfTests.h"
#include "app/selftest/StagedStates.h"
#include "app/theme/DesktopScheme.h"
#include "app/theme/Palette.h"
#include "app/theme/Theme.h"
#include "app/windows/common/Appearance.h"
#include "app/windows/main/MainHeader.h"
#include "app/windows/main/MainView.h"
#include "app/windows/main/TargetPicker.h"
#include "app/windows/main/ThemedLabel.h"
#include "app/windows/main/WindowRoom.h"
#include "app/windows/settings/SettingsView.h"
#include "core/L10n.h"
#include "core/TranscriptHTML.h"
#include "platform/foundation/defaults/SettingsStore.h"
#include "platform/foundation/json/Json.h"

namespace quindle::app::SelfTests {

namespace {

namespace fs = std::filesystem;
using Phase = AppState::Phase;

// Seconds the event loop runs before the grab, so that layout and pending updates are done. Whole
// windows and settings pages get the longer time.
constexpr double kWindowSettle = 1.0;
constexpr double kViewSettle = 0.3;
// Used twice: as the height of the drawn strip and as the decoration subtracted in limitHeight.
// The two have to agree.
constexpr int kTitleStripHeight = 30;
// A fixed size gives all settings pictures the same dimensions, whatever the page holds.
constexpr int kSettingsWidth = 540;
constexpr int kSettingsHeight = 640;
// A desktop's panel along the screen's top (GNOME's bar is 32 pixels high).
constexpr int kTopPanelHeight = 32;

constexpr const char* kSampleResult =
    "Gib mir bitte nochmals kurz die aktuelle Version der App heraus. Ich muss sie kurz testen, um zu sehen, was "
    "da alles gut oder schlecht läuft, und dann gebe ich Feedback.";
// As the recorder words it: through the key-name table, which names the desktop's own sound settings.
constexpr const char* kSampleError =
    "Mikrofon stumm: Toneinstellungen des Desktops → Eingang wählen und Stummschaltung aufheben";
// As the file job words them, in the interface's language.
std::string failedMessage() {
  return core::T(core::LS(
      "Diese Datei ist keine Audio- oder Videodatei (%1). Möglich sind m4a, mp3, wav, mp4 und ähnliche.", "pdf"));
}
// 38 of 65 minutes is a share of about 0.585, which agrees with the fraction of 0.58 staged for
// the same picture.
std::string stepText() {
  return core::T(core::LS("%1 von %2 umgewandelt", FileJobModel::minutes(38 * 60), FileJobModel::minutes(65 * 60)));
}
// Where the file job puts the page with names, in a Linux user's home.
fs::path savedPage() {
  // The time in the name is fixed, so the picture does not change from run to run. The path is
  // only displayed.
  return fs::path("/home/jonte/Tarnwick") /
         ("2026-03-12_10-30_" + core::TranscriptHTML::safeFileName("Musterfirma Erstgespraech") + "_mit_namen.html");
}
std::string remainingText() { return core::T(core::LS("noch etwa %1", FileJobModel::minutes(6 * 60))); }

// Resolves the colour for an explicit appearance, since the strip is painted with plain QPainter
// calls.
QColor documentationPicturesColor(const DynamicColor& color, Appearance appearance) {
  const Rgba c = color.resolve(appearance);
  return QColor::fromRgbF(float(c.red), float(c.green), float(c.blue), float(c.alpha));
}

// The window manager's frame is not part of a picture of the window: its title strip is drawn here.
class TitleStrip final : public QWidget {
 public:
  explicit TitleStrip(QWidget* parent) : QWidget(parent) { setFixedHeight(kTitleStripHeight); }

 protected:
  void paintEvent(QPaintEvent* /*event*/) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Read from the widget at paint time, so setWindowAppearance must have been called before the
    // strip is grabbed.
    const Appearance appearance = appearanceOf(*this);
    p.fillRect(rect(), documentationPicturesColor(Theme::card(), appearance));
    p.setPen(documentationPicturesColor(Theme::line(), appearance));
    // The last pixel row, so the line separates the strip from the body pasted below it.
    p.drawLine(0, height() - 1, width(), height() - 1);
    // Three window buttons on the right: minimise, maximise (not offered) and close.
    const int r = 6;
    for (int i = 0; i < 3; ++i) {
      // Counts from the right edge: in a strip 540 wide the centres lie at 522, 500 and 478. With
      // a radius of 6 that leaves 10 pixels between the circles.
      const QPointF centre(width() - 18 - i * 22, height() / 2.0);
      p.setPen(Qt::NoPen);
      p.setBrush(documentationPicturesColor(i == 0 ? Theme::muted() : Theme::line(), appearance));
      p.drawEllipse(centre, r, r);
    }
    // The circles were drawn without a pen, and text drawn without one would be invisible.
    p.setPen(documentationPicturesColor(Theme::ink(), appearance));
    p.setFont(windowFont(13, QFont::DemiBold));
    p.drawText(rect(), Qt::AlignCenter, QStringLiteral("Quindle"));
  }
};

// Writes the picture under its name (".png" added when it has no extension), replacing an older one whole;
// a picture that cannot be written is skipped (false).
bool save(const QImage& image, const fs::path& folder, std::string name) {
  if (image.isNull()) return false;
  // "01_diktat_bereit" becomes "01_diktat_bereit.png", while "12_einstellungen.png" stays as it
  // is. A dot inside a name would count as the start of an extension.
  if (fs::path(name).extension().empty()) name += ".png";
  const fs::path target = folder / name;
  // The temporary file lies in the same folder, so the rename stays within one file system and
  // never has to copy.
  const fs::path temporary = folder / ("." + name + ".part");
  // The format is named because Qt cannot derive it from the ".part" ending.
  if (!image.save(QString::fromStdString(temporary.string()), "PNG")) return false;
  std::error_code error;
  fs::rename(temporary, target, error);
  if (!error) return true;
  fs::remove(temporary, error);
  return false;
}

// Both attributes have to be set before show(). The widget then goes through layout and polishing
// like a visible one, but no window appears and the focus stays where it is.
void showOffscreen(QWidget& window) {
  window.setAttribute(Qt::WA_ShowWithoutActivating);
  window.setAttribute(Qt::WA_DontShowOnScreen);
  window.move(-20000, -20000);
  window.show();
}

// Keeps references to everything but the folder, so the arguments of the constructor must outlive
// it.
class Pictures {
 public:
  Pictures(platform::defaults::SettingsStore& defaults, const SelfTestObjects& objects, const PictureOptions& options,
           const Print& print)
      : defaults_(defaults), objects_(objects), options_(options), print_(print), folder_(options.folder) {}

  void window(const std::string& name, Appearance appearance) {
    // Returns to the idle state, so the picture does not depend on what was staged before.
    objects_.state().snapshotSet(Phase::idle(), 0, 0, true);
    setTab(0);
    // A palette held in one appearance holds the window there, as it does the application's.
    const Appearance shown = Palette::current().appearance(appearance);
    MainView view(objects_.mainModels());
    limitHeight(view);
    setWindowAppearance(view, shown);
    view.resize(view.sizeHint());
    showOffscreen(view);
    runLoop(kWindowSettle);
    // Sized again because the size hint can change once the view is shown and its events have run.
    view.resize(view.sizeHint());
    const QImage body = view.grab().toImage();
    view.hide();
    TitleStrip strip(nullptr);
    // Must come before the grab below, which paints the strip in this appearance.
    setWindowAppearance(strip, shown);
    strip.resize(body.width(), kTitleStripHeight);
    // A body of 400 by 500 gives a picture of 400 by 530, with the body starting at row 30.
    QImage picture(body.width(), kTitleStripHeight + body.height(), QImage::Format_ARGB32);
    picture.fill(Qt::transparent);
    QPainter p(&picture);
    p.drawImage(0, 0, strip.grab().toImage());
    p.drawImage(0, kTitleStripHeight, body);
    // The painter has to let go of the image before it is saved.
    p.end();
    // Where the header's texts lie, for the pictures written only.
    if (save(picture, folder_, name)) printHeader(name, view, kTitleStripHeight);
  }

  void view(const std::string& name, int tab, const std::function<void()>& staging) {
    // Staging and tab come before the view is built, so it starts out in the wanted state. An
    // empty function leaves the models as the previous picture left them.
    if (staging) staging();
    setTab(tab);
    MainView view(objects_.mainModels());
    limitHeight(view);
    setWindowAppearance(view, shown());
    view.resize(view.sizeHint());
    showOffscreen(view);
    runLoop(kViewSettle);
    view.resize(view.sizeHint());
    // The offset is 0 because this picture has no title strip.
    if (save(view.grab().toImage(), folder_, name)) printHeader(name, view, 0);
    view.hide();
  }

  void settings(const std::string& name, int tab) {
    QWidget host;
    host.setFixedSize(kSettingsWidth, kSettingsHeight);
    auto* column = new QVBoxLayout(&host);
    column->setContentsMargins(0, 0, 0, 0);
    // The host owns the settings view through Qt's parent relation and deletes it when this
    // function ends.
    column->addWidget(new SettingsView(objects_.settingsServices(), tab, &host));
    setWindowAppearance(host, shown());
    showOffscreen(host);
    runLoop(kWindowSettle);
    (void)save(host.grab().toImage(), folder_, name);
    host.hide();
  }

 private:
  // Writes to the settings store, so the tab stays set for whatever is built next.
  void setTab(int tab) { (void)defaults_.set("mainTab", platform::json::Value(tab)); }

  // Light unless an appearance was asked for; a palette with a fixed appearance overrides both.
  [[nodiscard]] Appearance shown() const {
    return Palette::current().appearance(options_.appearance.value_or(Appearance::light));
  }

  // On a screen of the given height the view gets what the window would: the screen below its top panel,
  // without the title bar.
  void limitHeight(MainView& view) const {
    if (!options_.screenHeight) return;
    WindowRoom room;
    room.freeTop = kTopPanelHeight;
    // For a screen 768 pixels high this is 736. Without a screen height the view keeps its own
    // limit.
    room.freeHeight = *options_.screenHeight - kTopPanelHeight;
    room.frameTop = kTopPanelHeight;
    room.decoration = kTitleStripHeight;
    const int limit = contentHeightLimit(room, 1);
    // The limit is computed once and captured by value, so the function can outlive `room`.
    view.setHeightLimit([limit] { return limit; });
  }

  // The header's text controls as they lie in the picture, `top` pixels below its top edge.
  void printHeader(const std::string& name, const MainView& view, int top) const {
    const MainHeader& header = view.header();
    // Follows the same rule as save(), so that the printed name is that of the written file.
    const std::string file = fs::path(name).extension().empty() ? name + ".png" : name;
    for (const QAbstractButton* control : header.findChildren<QAbstractButton*>()) {
      // Asks whether the control would be visible if the view were shown. window() has already
      // hidden the view at this point, so plain isVisible() would skip everything.
      if (!control->isVisibleTo(&view)) continue;
      QString text = control->accessibleName().isEmpty() ? control->text() : control->accessibleName();
      // The target chip's visible label replaces its accessible name.
      if (const auto* chip = dynamic_cast<const TargetChip*>(control)) text = chip->labelText();
      if (text.isEmpty()) continue;
      const QPoint at = control->mapTo(&view, QPoint(0, 0)) + QPoint(0, top);
      const QRect inHeader(control->mapTo(&header, QPoint(0, 0)), control->size());
      // A control counts as whole when it has at least its preferred width and lies inside the
      // header. One 90 wide that wants 120 is cut off and prints 0.
      const bool whole = control->width() >= control->sizeHint().width() && header.rect().contains(inHeader);
      // The order is file, x, y, width, height, whole and text. The text comes last because it may
      // contain spaces, and simplified() keeps it on one line.
      print_("[picture] " + file + " header " + std::to_string(at.x()) + " " + std::to_string(at.y()) + " " +
             std::to_string(control->width()) + " " + std::to_string(control->height()) + " " + (whole ? "1" : "0") +
             " " + text.simplified().toStdString());
    }
  }

  platform::defaults::SettingsStore& defaults_;
  const SelfTestObjects& objects_;
  const PictureOptions& options_;
  const Print& print_;
  fs::path folder_;
};

}  // namespace

// Only these two exact lower-case words are accepted.
std::optional<Appearance> parsePictureAppearance(std::string_view text) {
  if (text == "light") return Appearance::light;
  if (text == "dark") return Appearance::dark;
  return std::nullopt;
}

// Takes "1280x800" and returns 800. The width is not used but must still be a valid number, so
// "x800" gives nothing.
std::optional<int> parseScreenHeight(std::string_view text) {
  const std::size_t x = text.find('x');
  if (x == std::string_view::npos) return std::nullopt;
  const auto number = [](std::string_view digits) -> std::optional<int> {
    int value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The whole part must be consumed: "1280x800x2" is split at the first x, and "800x2" then
    // fails. Numbers too large for an int are refused, as are zero and negative ones, which
    // from_chars would accept.
    if (error != std::errc() || end != digits.data() + digits.size() || value <= 0) return std::nullopt;
    return value;
  };
  if (!number(text.substr(0, x))) return std::nullopt;
  return number(text.substr(x + 1));
}

int documentationPictures(platform::defaults::SettingsStore& defaults, Scheduler& scheduler,
                          const PictureOptions& options, const Print& print) {
  std::error_code error;
  // An existing folder is no error. If it cannot be created, the saves fail one by one without an
  // exception.
  fs::create_directories(options.folder, error);
  SelfTestObjects objects(scheduler);
  // Must precede the first picture, since Pictures asks the current palette for the appearance of
  // each one.
  if (options.theme) Palette::setCurrent(Palette::find(*options.theme));
  // The field and the target list paint in the desktop's scheme.
  setDesktopColorScheme(options.appearance == Appearance::dark ? platform::desktop::ColorScheme::dark
                                                               : platform::desktop::ColorScheme::light);
  // Stays empty when no transcript was given; the naming and saved pictures are then staged
  // without one.
  const std::optional<core::Transcript> sample =
      options.transcript ? readTranscript(*options.transcript) : std::optional<core::Transcript>();

  Pictures pictures(defaults, objects, options, print);
  AppState& state = objects.state();
  FileJobModel& job = objects.job();
  // Returns a function instead of setting the state, so that the change happens inside view(),
  // just before that picture's view is built.
  const auto dictation = [&state](Phase phase, double elapsed, float level, bool ready) {
    return [&state, phase, elapsed, level, ready] { state.snapshotSet(phase, elapsed, level, ready); };
  };
  const auto file = [&job](StagedJob staged) { return [&job, staged] { stageJob(job, staged); }; };

  // These two have a set appearance each and ignore the one in the options.
  pictures.window("00_fenster_hell", Appearance::light);
  pictures.window("00_fenster_dunkel", Appearance::dark);
  pictures.view("01_diktat_bereit", 0, dictation(Phase::idle(), 0, 0, true));
  pictures.view("02_diktat_vorbereitung", 0, dictation(Phase::idle(), 0, 0, false));
  pictures.view("03_diktat_aufnahme", 0, dictation(Phase::recording(), 83.0, 0.4f, true));
  // The same elapsed time as in the recording picture, so the two read as one dictation.
  pictures.view("04_diktat_umwandeln", 0, dictation(Phase::transcribing(), 83.0, 0, true));
  pictures.view("05_diktat_ergebnis", 0, dictation(Phase::result(kSampleResult), 0, 0, true));
  pictures.view("06_diktat_fehler", 0, dictation(Phase::error(core::T(kSampleError)), 0, 0, true));
  pictures.view("07_datei_bereit", 1, file({.stage = FileJobModel::Stage::idle()}));
  pictures.view("08_datei_laeuft", 1,
                file({.stage = FileJobModel::Stage::working(),
                      .fileName = "Musterfirma - Jonte & Ilka - Erstgespräch.m4a",
                      .step = 1,
                      .fraction = 0.58,
                      .stepText = stepText(),
                      .remainingText = remainingText()}));
  pictures.view(
      "09_datei_namen", 1,
      file(
          {.stage = FileJobModel::Stage::naming(), .fileName = "Musterfirma Erstgespraech.m4a", .transcript = sample}));
  pictures.view("10_datei_fertig", 1,
                file({.stage = FileJobModel::Stage::saved(),
                      .fileName = "Musterfirma Erstgespraech.m4a",
                      .transcript = sample,
                      .savedWithNames = savedPage()}));
  pictures.view("11_datei_fehler", 1, file({.stage = FileJobModel::Stage::failed(failedMessage())}));
  // Nothing is staged from here on: these tabs are drawn with the models as the failed file job
  // left them.
  pictures.view("13_fertige_seiten", 2, {});
  pictures.view("14_verlauf", 3, {});
  pictures.view("15_einstellungen_im_fenster", 4, {});
  pictures.settings("12_einstellungen.png", 0);
  pictures.settings("12_einstellungen_verlauf.png", 1);
  pictures.settings("12_einstellungen_ueber.png", 2);
  // Both write into the same folder and rely on the desktop scheme set above.
  FieldSelfTest::snapshot(options.folder);
  PickerSelfTest::snapshot(options.folder);
  return 0;
}

}  // namespace quindle::app::SelfTests
