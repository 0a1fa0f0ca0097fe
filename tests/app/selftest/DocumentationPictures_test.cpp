// The documentation pictures in docs/ are what the windows show now: this build renders them with
// scripts/snapshots (its --program, so nothing is built), and every picture must match its copy in docs/
// within a small tolerance per pixel, so that a change to a window comes with its pictures rendered again
// in the same commit. What the pictures show is checked on the rendered ones too: the dark window is dark,
// the light window and the areas light, and the header's texts are whole where the picture shows them (the
// picture mode says where each of the header's controls lies and whether it is as wide as its text; the
// picture must show ink there). Where a picture differs, the rendered one and a map of the pixels that
// differ are kept in build/test/pictures/docs/.
#include <gtest/gtest.h>
#include <QColor>
#include <QImage>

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
#include "tests/support/TempFolder.h"

namespace quindle {
namespace {

namespace fs = std::filesystem;

// A channel may differ by this much (of 255) before its pixel counts as different, and a picture may hold
// this share of different pixels: the text's edges as another build's rasteriser smooths them.
constexpr int kChannelTolerance = 24;
constexpr double kDifferentShare = 0.001;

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
    QImage map(got.size(), QImage::Format_ARGB32);
    map.fill(Qt::white);
    long different = 0;
    for (int y = 0; y < got.height(); ++y) {
      for (int x = 0; x < got.width(); ++x) {
        const QColor a = got.pixelColor(x, y);
        const QColor b = want.pixelColor(x, y);
        const int worst = std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()),
                                    std::abs(a.blue() - b.blue()), std::abs(a.alpha() - b.alpha())});
        if (worst > kChannelTolerance) {
          ++different;
          map.setPixelColor(x, y, Qt::red);
        }
      }
    }
    const double share = static_cast<double>(different) / (static_cast<double>(got.width()) * got.height());
    EXPECT_LE(share, kDifferentShare) << different << " pixels differ from docs/" << name
                                      << ": render the pictures again with scripts/snapshots (kept in " << kept << ")";
    if (share > kDifferentShare) {
      fs::create_directories(kept);
      got.save(QString::fromStdString((kept / name).string()));
      map.save(QString::fromStdString((kept / ("diff_" + name)).string()));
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
