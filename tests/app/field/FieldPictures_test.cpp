// Pictures for a person to look at, written into build/test/pictures/: the documentation picture, the
// countdown trio, every shape in every state of the sample table, the wide field in every palette light
// and dark, and the sheet of shared controls. Each picture must be whole, and in the shapes and the
// palettes every line of text the layout gives must show: the field drawn without that line differs inside
// the line's box. The developer compares the rest with the layout by eye.
#include <gtest/gtest.h>
#include <unistd.h>
#include <QHBoxLayout>
#include <QImage>
#include <QPainter>
#include <QRectF>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "app/field/FieldSelfTest.h"
#include "app/field/FieldSnapshot.h"
#include "app/field/data/FieldDescription.h"
#include "app/field/data/FieldTexts.h"
#include "app/field/qt/FieldPainter.h"
#include "app/field/qt/QtPaintedFont.h"
#include "app/model/Settings.h"
#include "app/theme/Palette.h"
#include "app/theme/SharedControls.h"
#include "app/theme/Theme.h"
#include "platform/foundation/defaults/SettingsStore.h"
#include "tests/app/field/GermanInterface.h"
#include "tests/app/field/QtFieldEvents.h"
#include "tests/support/TempFolder.h"

namespace quindle::app {
namespace {

namespace fs = std::filesystem;

// build/test/pictures, beside the folder that holds the test programs.
fs::path picturesFolder() {
  const fs::path folder = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "pictures";
  fs::create_directories(folder);
  return folder;
}

void save(const QImage& image, const std::string& name) {
  const fs::path path = picturesFolder() / name;
  ASSERT_TRUE(image.save(QString::fromStdString(path.string()), "PNG")) << path;
  QImage back;
  ASSERT_TRUE(back.load(QString::fromStdString(path.string()))) << path;
  EXPECT_EQ(back.size(), image.size()) << path;
}

// Whether any pixel inside `box` (in points, from the top left) differs between two pictures of the same size.
bool differIn(const QImage& a, const QImage& b, const QRectF& box, double scale) {
  const int left = std::max(0, static_cast<int>(box.left() * scale));
  const int top = std::max(0, static_cast<int>(box.top() * scale));
  const int right = std::min(a.width(), static_cast<int>(std::ceil(box.right() * scale)));
  const int bottom = std::min(a.height(), static_cast<int>(std::ceil(box.bottom() * scale)));
  for (int y = top; y < bottom; ++y) {
    for (int x = left; x < right; ++x) {
      if (a.pixel(x, y) != b.pixel(x, y)) return true;
    }
  }
  return false;
}

// The lines of text in the description that its picture does not show, each as "id, line n: text": a line
// shows when the picture drawn with that line left out differs inside the line's box. A line lost in
// drawing, drawn in the colour beneath it or outside its frame is named.
std::string linesNotShown(const FieldDescription& d, const FieldPaintState& s, const FieldTextMeasurer& measurer) {
  constexpr double kScale = 2;
  const QImage whole = renderField(d, s, kScale);
  std::ostringstream missing;
  for (std::size_t e = 0; e < d.elements.size(); ++e) {
    const FieldElement& element = d.elements[e];
    if (element.kind != FieldElementKind::text || element.opacity < 0.05) continue;
    const double lineHeight = measurer.lineHeight(element.font);
    const Rect frame = flipRect(element.frame, d.size.height);
    for (std::size_t i = 0; i < element.lines.size(); ++i) {
      std::string text;
      for (const FieldTextRun& run : element.lines[i]) text += run.text;
      if (text.find_first_not_of(' ') == std::string::npos) continue;
      FieldDescription without = d;
      without.elements[e].lines[i].clear();
      const QRectF box(frame.origin.x, frame.origin.y + lineHeight * static_cast<double>(i), frame.size.width,
                       lineHeight);
      if (!differIn(whole, renderField(without, s, kScale), box, kScale)) {
        missing << element.id << ", line " << i + 1 << ": " << text << "\n";
      }
    }
  }
  return missing.str();
}

// Pictures laid out in a grid on a neutral ground. Each cell is rendered when added, so its colours are
// those of the palette current at that moment.
class Sheet {
 public:
  explicit Sheet(double gap) : gap_(gap) {}
  void add(int row, int column, QImage image) { cells_.push_back({row, column, std::move(image)}); }
  [[nodiscard]] QImage render(double scale, QColor ground) const {
    std::vector<double> widths, heights;
    for (const auto& c : cells_) {
      if (widths.size() <= static_cast<std::size_t>(c.column)) widths.resize(c.column + 1);
      if (heights.size() <= static_cast<std::size_t>(c.row)) heights.resize(c.row + 1);
      widths[c.column] = std::max(widths[c.column], c.image.width() / scale);
      heights[c.row] = std::max(heights[c.row], c.image.height() / scale);
    }
    double w = gap_, h = gap_;
    for (double x : widths) w += x + gap_;
    for (double y : heights) h += y + gap_;
    QImage image(static_cast<int>(w * scale), static_cast<int>(h * scale), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    image.fill(ground);
    QPainter p(&image);
    for (const auto& c : cells_) {
      double x = gap_, y = gap_;
      for (int i = 0; i < c.column; ++i) x += widths[i] + gap_;
      for (int i = 0; i < c.row; ++i) y += heights[i] + gap_;
      p.drawImage(QPointF(x, y), c.image);
    }
    return image;
  }

 private:
  struct Cell {
    int row;
    int column;
    QImage image;
  };
  double gap_;
  std::vector<Cell> cells_;
};

class Pictures : public ::testing::Test {
 protected:
  Pictures() { testing_field::qtApp(); }
  ~Pictures() override { Palette::setCurrent(Palette::all().front()); }

  FieldDescription describe(const FieldContent& v) {
    std::optional<int> remaining;
    if (v.countdownEnd) remaining = remainingSeconds(*v.countdownEnd - FieldContent::TimePoint::clock::now());
    return describeField(v, {[] { return true; }, [] { return false; }}, remaining, measurer_);
  }
  static FieldPaintState state(const FieldContent& v, Appearance a = Appearance::light) {
    FieldPaintState s;
    s.appearance = a;
    s.tint = v.tint;
    return s;
  }

  QtTextMeasurer measurer_;
};

TEST_F(Pictures, TheDocumentationPictureAndTheCountdownTrio) {
  QImage doc;
  ASSERT_TRUE(doc.loadFromData(QByteArray::fromStdString(FieldSelfTest::snapshotPNG()), "PNG"));
  save(doc, "12_einblendungen.png");

  platform::defaults::SettingsStore defaults(quindle::testing::TempFolder("field-pictures") / "defaults.json");
  Settings settings(defaults);
  std::vector<std::string> lines;
  FieldContent::TimePoint now{};
  const fs::path trio = picturesFolder() / "countdown";
  fs::create_directories(trio);
  FieldSelfTest::countdownTest(
      {settings, defaults, [&](std::string_view l) { lines.emplace_back(l); }, nullptr}, trio,
      {[&] { return now; },
       [&](double s) {
         now += std::chrono::duration_cast<FieldContent::TimePoint::duration>(std::chrono::duration<double>(s));
       }});
  EXPECT_EQ(std::distance(fs::directory_iterator(trio), fs::directory_iterator()), 3);
}

TEST_F(Pictures, EveryShapeInEveryStateOfTheSampleTable) {
  const auto table = fieldSampleTable();
  const FieldMode modes[] = {FieldMode::wide, FieldMode::square, FieldMode::tall, FieldMode::pill};
  const FieldSampleBand bands[] = {FieldSampleBand::none, FieldSampleBand::demo, FieldSampleBand::target,
                                   FieldSampleBand::away, FieldSampleBand::queue};
  const char* modeNames[] = {"wide", "square", "tall", "pill"};
  for (int m = 0; m < 4; ++m) {
    Sheet sheet(12);
    for (std::size_t row = 0; row < table.size(); ++row) {
      for (int b = 0; b < 5; ++b) {
        // The counting converting states show their clock; the others stand still.
        const std::optional<double> countdown =
            table[row].icon == "hourglass" ? std::optional<double>(74.5) : std::nullopt;
        const FieldContent v = sampleFieldContent(table[row], modes[m], bands[b], countdown);
        const FieldDescription d = describe(v);
        EXPECT_EQ(linesNotShown(d, state(v), measurer_), "")
            << modeNames[m] << ", row " << row << " of the sample table, band " << b;
        sheet.add(static_cast<int>(row), b, renderField(d, state(v), 2));
      }
    }
    save(sheet.render(2, QColor(96, 104, 130)), std::string("shapes_") + modeNames[m] + ".png");
  }
}

TEST_F(Pictures, TheWideFieldInEveryPaletteLightAndDark) {
  Sheet sheet(12);
  const auto& all = Palette::all();
  for (std::size_t i = 0; i < all.size(); ++i) {
    Palette::setCurrent(all[i]);
    const FieldContent v = sampleFieldContent(fieldSampleTable()[0], FieldMode::wide, FieldSampleBand::target, 42.5);
    for (int dark = 0; dark < 2; ++dark) {
      const Appearance a = all[i].appearance(dark != 0 ? Appearance::dark : Appearance::light);
      const FieldDescription d = describe(v);
      EXPECT_EQ(linesNotShown(d, state(v, a), measurer_), "") << all[i].id << (dark != 0 ? " dark" : " light");
      sheet.add(static_cast<int>(i), dark, renderField(d, state(v, a), 2));
    }
  }
  save(sheet.render(2, QColor(128, 128, 136)), "palettes.png");
}

// The glass, as a view of its own for the sheet.
class GlassSample final : public QWidget {
 public:
  GlassSample() { setFixedSize(220, 60); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    paintTarnwickGlass(p, QRectF(0, 0, 220, 60), 18, controlAppearance());
  }
};

TEST_F(Pictures, ASheetOfTheSharedControls) {
  QWidget sheet;
  sheet.setAutoFillBackground(true);
  QPalette ground;
  ground.setColor(QPalette::Window, QColor(232, 228, 238));
  sheet.setPalette(ground);
  auto* column = new QVBoxLayout(&sheet);
  column->setContentsMargins(24, 24, 24, 24);
  column->setSpacing(12);
  auto* cardContent = new QWidget;
  auto* cardColumn = new QVBoxLayout(cardContent);
  cardColumn->setContentsMargins(0, 0, 0, 0);
  cardColumn->addWidget(new Kicker("Verlauf", Theme::muted()));
  auto* bar = new DorvBar(0.6);
  bar->setFixedWidth(300);
  cardColumn->addWidget(bar);
  auto* empty = new DorvBar(0);
  empty->setFixedWidth(300);
  cardColumn->addWidget(empty);
  column->addWidget(new CardBox(cardContent));
  column->addWidget(new DorvButton("Jetzt einrichten", Theme::dorv()));
  auto* pressed = new DorvButton("Gedrückt", Theme::dorv());
  pressed->setDown(true);
  column->addWidget(pressed);
  column->addWidget(new PaperButton("Abbrechen"));
  auto* narrow = new DorvButton("Ein sehr langer Knopftext, der nicht passt", Theme::rec());
  narrow->setFixedWidth(220);
  column->addWidget(narrow);
  auto* switches = new QHBoxLayout;
  static bool on = true;
  static bool off = false;
  switches->addWidget(new BandSwitch("Einfügen", "insert-text", {[] { return on; }, [](bool v) { on = v; }}, true, ""));
  switches->addWidget(new BandSwitch("Enter", "return", {[] { return off; }, [](bool v) { off = v; }}, true, ""));
  switches->addWidget(new BandSwitch("Enter", "return", {[] { return on; }, [](bool) {}}, false, ""));
  switches->addStretch();
  column->addLayout(switches);
  auto* small = new QHBoxLayout;
  small->addWidget(new MiniToggle(true));
  small->addWidget(new MiniToggle(false));
  small->addWidget(new Keycap("esc"));
  small->addWidget(new Keycap("Strg R V"));
  small->addWidget(new GlassSample);
  small->addStretch();
  column->addLayout(small);
  sheet.resize(sheet.sizeHint().expandedTo(QSize(420, 0)));
  QImage image(sheet.size() * 2, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(2);
  image.fill(Qt::transparent);
  QPainter p(&image);
  sheet.render(&p);
  p.end();
  save(image, "controls.png");
}

}  // namespace
}  // namespace quindle::app
