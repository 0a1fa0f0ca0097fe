// The documentation pictures in docs/ are what the windows show now: this build renders them with
// scripts/snapshots (its --program, so nothing is built), and every picture must match its copy in docs/
// region by region, forgiving only the edges another rasteriser smooths otherwise, so that a change to a
// window, down to one word, comes with its pictures rendered again in the same commit. What the pictures show is
// checked on the rendered ones too: the dark window is dark, the light window and the areas light, and the header's
// texts are whole where the picture shows them (the picture mode says where each of the header's controls lies and
// whether it is as wide as its text; the picture must show ink there). Where a picture differs, the rendered one and a
// map of the pixels that differ are kept in build/test/pictures/docs/.
#include <gtest/gtest.h>
#include <QColor>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/foundation/bundle/Bundle.h"
#include "tests/support/QtTestApp.h"
#include "tests/support/TempFolder.h"

// fontconfig keeps a match pattern for good the first time Qt looks a font family up (the picture
// comparison's own QFont), which the leak checker would report at exit.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace quindle {
namespace {

namespace fs = std::filesystem;

// A channel may differ by this much (of 255) before its pixel counts as different.
constexpr int kChannelTolerance = 24;
// Pictures are compared in squares of this many pixels a side, and a square may hold this many different
// pixels: a stray edge pixel, never a letter (a changed letter of the windows' smallest text differs in
// more than twice as many).
constexpr int kRegionSide = 16;
constexpr int kRegionPixels = 6;

bool near(QRgb a, QRgb b) {
  return std::abs(qRed(a) - qRed(b)) <= kChannelTolerance && std::abs(qGreen(a) - qGreen(b)) <= kChannelTolerance &&
         std::abs(qBlue(a) - qBlue(b)) <= kChannelTolerance && std::abs(qAlpha(a) - qAlpha(b)) <= kChannelTolerance;
}

// Whether `a`'s pixel at (x, y) is matched by `b` there or by one of `b`'s pixels around it: an edge that
// another rasteriser smooths differently, or lays a pixel over, still matches.
bool matchedNearby(const QImage& a, const QImage& b, int x, int y) {
  const QRgb want = reinterpret_cast<const QRgb*>(a.constScanLine(y))[x];
  for (int dy = -1; dy <= 1; ++dy) {
    const int yy = y + dy;
    if (yy < 0 || yy >= b.height()) continue;
    const auto* line = reinterpret_cast<const QRgb*>(b.constScanLine(yy));
    for (int dx = -1; dx <= 1; ++dx) {
      const int xx = x + dx;
      if (xx >= 0 && xx < b.width() && near(want, line[xx])) return true;
    }
  }
  return false;
}

// Two pictures of one size compared: the pixels matched by neither picture around them (in red on `map`),
// and the squares holding more of them than smoothing explains.
struct Comparison {
  QImage map;
  long different = 0;
  std::vector<QRect> regions;
};

Comparison compare(const QImage& got, const QImage& want) {
  Comparison c;
  c.map = QImage(got.size(), QImage::Format_ARGB32);
  c.map.fill(Qt::white);
  const int columns = (got.width() + kRegionSide - 1) / kRegionSide;
  std::vector<int> counts(static_cast<std::size_t>(columns * ((got.height() + kRegionSide - 1) / kRegionSide)));
  for (int y = 0; y < got.height(); ++y) {
    const auto* a = reinterpret_cast<const QRgb*>(got.constScanLine(y));
    const auto* b = reinterpret_cast<const QRgb*>(want.constScanLine(y));
    for (int x = 0; x < got.width(); ++x) {
      if (near(a[x], b[x]) || (matchedNearby(got, want, x, y) && matchedNearby(want, got, x, y))) continue;
      ++c.different;
      c.map.setPixelColor(x, y, Qt::red);
      ++counts[static_cast<std::size_t>((y / kRegionSide) * columns + x / kRegionSide)];
    }
  }
  for (std::size_t i = 0; i < counts.size(); ++i) {
    if (counts[i] <= kRegionPixels) continue;
    const int column = static_cast<int>(i) % columns, row = static_cast<int>(i) / columns;
    c.regions.emplace_back(column * kRegionSide, row * kRegionSide, kRegionSide, kRegionSide);
  }
  return c;
}

std::string listed(const std::vector<QRect>& regions) {
  std::ostringstream out;
  for (std::size_t i = 0; i < regions.size() && i < 8; ++i) {
    out << (i == 0 ? "" : ", ") << regions[i].width() << "×" << regions[i].height() << " at " << regions[i].x() << ","
        << regions[i].y();
  }
  if (regions.size() > 8) out << " and " << regions.size() - 8 << " more";
  return out.str();
}

fs::path sourceRoot() {
  unsetenv("QUINDLE_RESOURCES");
  const auto resources = platform::bundle::resourcesDir();
  return resources ? resources->parent_path() : fs::path();
}

fs::path buildFolder() { return fs::read_symlink("/proc/self/exe").parent_path().parent_path(); }

std::set<std::string> picturesIn(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().extension() == ".png") names.insert(entry.path().filename().string());
  }
  return names;
}

// A line of the windows' smallest text, as a picture of its own: the comparison forgives the text moved by a
// pixel (a glyph another rasteriser places one pixel over), and finds one changed letter or word.
QImage lineOfText(const QString& text, QPoint at) {
  QImage image(360, 40, QImage::Format_ARGB32);
  image.fill(QColor(0xf6, 0xf4, 0xef));
  QPainter p(&image);
  QFont font = QGuiApplication::font();
  font.setPixelSize(12);
  p.setFont(font);
  p.setPen(QColor(0x55, 0x55, 0x55));
  p.drawText(at, text);
  return image;
}

TEST(PictureComparison, ForgivesAnEdgeMovedByAPixelAndFindsAChangedLetter) {
  testing::qtTestApp();
  const QImage want = lineOfText("Kleine Leiste zeigen · Einfügen · Enter", {10, 24});
  struct Case {
    const char* name;
    QImage got;
    bool differs;
  };
  const Case cases[] = {
      {"the same", lineOfText("Kleine Leiste zeigen · Einfügen · Enter", {10, 24}), false},
      {"a pixel to the right", lineOfText("Kleine Leiste zeigen · Einfügen · Enter", {11, 24}), false},
      {"a pixel lower", lineOfText("Kleine Leiste zeigen · Einfügen · Enter", {10, 25}), false},
      {"one letter changed", lineOfText("Kleine Leiste zeigen · Einfügen · Entar", {10, 24}), true},
      {"one word changed", lineOfText("Kleine Leiste zeigen · Einfügen · Fertig", {10, 24}), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Comparison got = compare(c.got, want);
    EXPECT_EQ(!got.regions.empty(), c.differs) << got.different << " pixels differ, in " << listed(got.regions);
  }
}

// Renders the pictures once for the program.
class DocumentationPictures : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new testing::TempFolder("documentation_pictures");
    const fs::path out = *folder_ / "pictures";
    const fs::path log = *folder_ / "snapshots.log";
    const std::string command = "ASAN_OPTIONS=detect_leaks=0 bash '" + (sourceRoot() / "scripts/snapshots").string() +
                                "' --program '" + (buildFolder() / "app/quindle").string() + "' '" + out.string() +
                                "' >'" + log.string() + "' 2>&1";
    status_ = std::system(command.c_str());
    std::ifstream in(log);
    std::ostringstream text;
    text << in.rdbuf();
    log_ = new std::string(text.str());
  }
  static void TearDownTestSuite() {
    delete folder_;
    delete log_;
  }

  static fs::path rendered() { return *folder_ / "pictures"; }
  static testing::TempFolder* folder_;
  static std::string* log_;
  static int status_;
};

testing::TempFolder* DocumentationPictures::folder_ = nullptr;
std::string* DocumentationPictures::log_ = nullptr;
int DocumentationPictures::status_ = -1;

TEST_F(DocumentationPictures, EveryPictureInDocsIsWhatTheWindowsShowNow) {
  ASSERT_EQ(status_, 0) << *log_;
  const fs::path docs = sourceRoot() / "docs";
  ASSERT_TRUE(fs::is_directory(docs)) << docs;
  const std::set<std::string> expected = picturesIn(docs);
  const std::set<std::string> made = picturesIn(rendered());
  EXPECT_EQ(made, expected) << "the pictures the application renders and those in docs/ (scripts/snapshots)";
  const fs::path kept = buildFolder() / "pictures" / "docs";
  for (const std::string& name : expected) {
    if (!made.contains(name)) continue;
    SCOPED_TRACE(name);
    const QImage want = QImage(QString::fromStdString((docs / name).string())).convertToFormat(QImage::Format_ARGB32);
    const QImage got =
        QImage(QString::fromStdString((rendered() / name).string())).convertToFormat(QImage::Format_ARGB32);
    ASSERT_FALSE(want.isNull());
    ASSERT_FALSE(got.isNull());
    if (got.size() != want.size()) {
      ADD_FAILURE() << "rendered " << got.width() << "×" << got.height() << ", docs/ " << want.width() << "×"
                    << want.height() << ": render the pictures again with scripts/snapshots";
      fs::create_directories(kept);
      got.save(QString::fromStdString((kept / name).string()));
      continue;
    }
    const Comparison c = compare(got, want);
    EXPECT_TRUE(c.regions.empty()) << c.different << " pixels differ from docs/" << name << ", in " << listed(c.regions)
                                   << ": render the pictures again with scripts/snapshots (kept in " << kept << ")";
    if (!c.regions.empty()) {
      fs::create_directories(kept);
      got.save(QString::fromStdString((kept / name).string()));
      c.map.save(QString::fromStdString((kept / ("diff_" + name)).string()));
    }
  }
}

// The mean relative luminance of a picture's pixels, 0 black to 1 white.
double meanLuminance(const QImage& image) {
  double sum = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      sum += 0.2126 * c.redF() + 0.7152 * c.greenF() + 0.0722 * c.blueF();
    }
  }
  return sum / (static_cast<double>(image.width()) * image.height());
}

TEST_F(DocumentationPictures, TheDarkWindowIsDarkAndTheLightOnesLight) {
  ASSERT_EQ(status_, 0) << *log_;
  struct Case {
    const char* name;
    bool dark;
  };
  const Case cases[] = {
      {"00_fenster_dunkel.png", true}, {"00_fenster_hell.png", false},   {"01_diktat_bereit.png", false},
      {"07_datei_bereit.png", false},  {"13_fertige_seiten.png", false}, {"14_verlauf.png", false},
      {"12_einstellungen.png", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QImage picture(QString::fromStdString((rendered() / c.name).string()));
    ASSERT_FALSE(picture.isNull());
    const double mean = meanLuminance(picture);
    if (c.dark) {
      EXPECT_LT(mean, 0.25) << mean;
    } else {
      EXPECT_GT(mean, 0.7) << mean;
    }
  }
}

// One control of the header as the picture mode reports it.
struct HeaderText {
  QRect rect;
  bool whole = false;
  std::string text;
};

// The "[picture] <file> header <x> <y> <w> <h> <whole> <text>" lines of the log, by picture.
std::map<std::string, std::vector<HeaderText>> headerTexts(const std::string& log) {
  std::map<std::string, std::vector<HeaderText>> found;
  std::istringstream lines(log);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream in(line);
    std::string tag;
    std::string file;
    std::string kind;
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;
    int whole = 0;
    if (!(in >> tag >> file >> kind >> x >> y >> w >> h >> whole) || tag != "[picture]" || kind != "header") continue;
    std::string text;
    std::getline(in >> std::ws, text);
    found[file].push_back({QRect(x, y, w, h), whole == 1, text});
  }
  return found;
}

// Whether the picture shows something in the rectangle: text and symbols on their capsule, not one flat
// colour.
bool inked(const QImage& picture, const QRect& rect) {
  double darkest = 1;
  double lightest = 0;
  for (int y = rect.top(); y <= rect.bottom(); ++y) {
    for (int x = rect.left(); x <= rect.right(); ++x) {
      const QColor c = picture.pixelColor(x, y);
      const double l = 0.2126 * c.redF() + 0.7152 * c.greenF() + 0.0722 * c.blueF();
      darkest = std::min(darkest, l);
      lightest = std::max(lightest, l);
    }
  }
  return lightest - darkest > 0.25;
}

TEST_F(DocumentationPictures, TheHeadersTextsAreWholeInEveryPictureOfTheWindow) {
  ASSERT_EQ(status_, 0) << *log_;
  const auto reported = headerTexts(*log_);
  // The header's texts in German, the pictures' language: each must be reported in each picture.
  const std::vector<std::string> known = {
      "Einfügen", "Enter",         "Diktieren",       "Datei umwandeln",      "Seiten",
      "Verlauf",  "Einstellungen", "Nur Claude Code", "Kleine Leiste zeigen", "Wo die Aufnahme beginnt"};
  const char* withHeader[] = {
      "00_fenster_hell.png",    "00_fenster_dunkel.png",   "01_diktat_bereit.png",   "02_diktat_vorbereitung.png",
      "03_diktat_aufnahme.png", "04_diktat_umwandeln.png", "05_diktat_ergebnis.png", "06_diktat_fehler.png",
      "07_datei_bereit.png",    "08_datei_laeuft.png",     "09_datei_namen.png",     "10_datei_fertig.png",
      "11_datei_fehler.png",    "13_fertige_seiten.png",   "14_verlauf.png",         "15_einstellungen_im_fenster.png",
  };
  for (const char* name : withHeader) {
    SCOPED_TRACE(name);
    const QImage picture(QString::fromStdString((rendered() / name).string()));
    ASSERT_FALSE(picture.isNull());
    const auto it = reported.find(name);
    ASSERT_NE(it, reported.end()) << "no header reported";
    std::set<std::string> texts;
    for (const HeaderText& t : it->second) {
      SCOPED_TRACE(t.text);
      texts.insert(t.text);
      EXPECT_TRUE(t.whole) << "narrower than its text";
      ASSERT_TRUE(picture.rect().contains(t.rect)) << "outside the picture";
      EXPECT_TRUE(inked(picture, t.rect)) << "nothing shown where it lies";
    }
    for (const std::string& text : known) EXPECT_TRUE(texts.contains(text)) << text << " not in the header";
  }
}

}  // namespace
}  // namespace quindle
