// The hidden modes as CI runs them: the real executable started with the modes' variables in a home of
// its own, off screen, its standard output and exit status checked together.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/app/AppProcess.h"
#include "tests/support/TempFolder.h"

namespace quindle::app {
namespace {

namespace fs = std::filesystem;

// Starts the built executable once or twice per test with chosen environment variables, then
// checks its exit status, its printed lines and the files it leaves. The fixture's run() drains
// the child's output, waits for its exit and hands both back as a ModeRun, whose helpers search
// the lines or join them for failure messages. Each test first lays out its input below a
// temporary folder, which also holds the home the child uses. The free functions write input
// files, list folders and read back the pictures.
struct ModeRun {
  // Stays -1 when the process did not exit normally or not in time, so a crash or a hang matches
  // neither expected status, 0 or 1.
  int status = -1;
  std::vector<std::string> lines;

  [[nodiscard]] bool has(const std::string& line) const {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  [[nodiscard]] std::size_t countContaining(const std::string& part) const {
    // Counts lines, not occurrences: a line that holds the part twice counts once.
    return static_cast<std::size_t>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != l.npos; }));
  }
  // The lines besides the pictures' reports of where the header's texts lie ("[picture] …").
  [[nodiscard]] std::vector<std::string> besidesPictureReports() const {
    std::vector<std::string> rest;
    for (const std::string& l : lines)
      if (!l.starts_with("[picture] ")) rest.push_back(l);
    return rest;
  }
  [[nodiscard]] std::string text() const {
    std::string all;
    for (const std::string& l : lines) all += l + "\n";
    return all;
  }
};

class SelfTestRuns : public ::testing::Test {
 protected:
  // Must stay above home, whose path is built from it: members are initialised in the order of
  // their declaration.
  quindle::testing::TempFolder folder{"selftest_runs"};
  testsupport::AppHome home{folder / "home"};

  // Takes the map by value because it adds LSAN_OPTIONS to it, replacing any value the caller set
  // under that name.
  ModeRun run(std::map<std::string, std::string> variables) {
    // Fontconfig keeps what it parsed of its configuration until the process ends, unreachable: not ours.
    const fs::path suppressions = folder / "lsan.supp";
    // The temporary stream is closed at the end of this statement, so the suppressions are on disk
    // before the child starts.
    std::ofstream(suppressions) << "leak:libfontconfig.so\n";
    variables["LSAN_OPTIONS"] = "suppressions=" + suppressions.string();
    platform::process::SpawnOptions options;
    options.pipeStdin = false;
    options.environment = home.environment(variables);
    auto child = platform::process::ChildProcess::spawn(QUINDLE_EXECUTABLE, {}, options);
    std::string out;
    char buffer[4096];
    // Reads until the pipe ends or fails, and does so before waiting for the exit: a child that
    // filled the pipe with nobody reading would block and never end.
    for (;;) {
      const ssize_t n = ::read(child.stdoutFd(), buffer, sizeof buffer);
      if (n <= 0) break;
      out.append(buffer, static_cast<std::size_t>(n));
    }
    ModeRun result;
    // The output ends when the process does; the status follows at once.
    const auto status = testsupport::waitForExit(child, std::chrono::seconds(60));
    // An exit code counts only after a normal exit; a timeout or a death by signal leaves the -1.
    if (status && status->exited) result.status = status->code;
    std::string line;
    for (char c : out) {
      if (c == '\n') {
        result.lines.push_back(line);
        line.clear();
      } else {
        line += c;
      }
    }
    // Keeps a last line that has no newline; output ending in a newline adds no empty line here.
    if (!line.empty()) result.lines.push_back(line);
    return result;
  }
};

void writeFile(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

std::vector<fs::path> filesIn(const fs::path& folder) {
  std::vector<fs::path> files;
  // With an error code, a folder that cannot be opened yields an empty list instead of an
  // exception, so the comparison in the test reports it.
  std::error_code error;
  for (const auto& e : fs::directory_iterator(folder, error)) files.push_back(e.path().filename());
  // Directory iteration has no defined order, so the names are sorted before they are compared
  // with a literal list.
  std::sort(files.begin(), files.end());
  return files;
}

// Of two pages the older must be the one copied to Downloads-Test and then moved to the trash of
// the test's own home. The broken page's length is given explicitly because its first byte is a
// NUL, which would otherwise end the string.
TEST_F(SelfTestRuns, PagesTestListsCopiesAndTrashesTheOldestPage) {
  const fs::path root = folder / "pages";
  writeFile(root / "Diktate" / "neu.html", "<html><head><title>Neueste Seite</title></head><body><p>Hallo</p>");
  // The oldest page is a broken one: bytes that are no HTML at all.
  writeFile(root / "Transkripte" / "kaputt.html", std::string("\x00\xff<titl", 7));
  // Two hours back makes this page the oldest whatever the order or the speed in which the two
  // files were written.
  fs::last_write_time(root / "Transkripte" / "kaputt.html", fs::file_time_type::clock::now() - std::chrono::hours(2));
  const ModeRun r = run({{"TARNWICK_PAGESTEST", "1"}, {"TARNWICK_PAGES_ROOT", root.string()}});
  EXPECT_EQ(r.status, 0) << r.text();
  ASSERT_EQ(r.lines.size(), 4u) << r.text();
  EXPECT_EQ(r.lines[0], "[pagestest] 2 pages, newest: Neueste Seite");
  EXPECT_TRUE(r.lines[1].starts_with("[pagestest] download: ")) << r.lines[1];
  // A bare dash would pass the prefix check above, so it is excluded separately.
  EXPECT_NE(r.lines[1], "[pagestest] download: -");
  EXPECT_TRUE(r.lines[2].starts_with("[pagestest] delete: ")) << r.lines[2];
  EXPECT_EQ(r.lines[3], "[pagestest] after delete 1 pages");
  EXPECT_FALSE(fs::exists(root / "Transkripte" / "kaputt.html"));
  EXPECT_EQ(filesIn(root / "Downloads-Test"), std::vector<fs::path>{"kaputt.html"});
  EXPECT_EQ(filesIn(folder / "home" / "data" / "Trash" / "files"), std::vector<fs::path>{"kaputt.html"});
}

TEST_F(SelfTestRuns, PagesTestOnAnEmptyFolderSaysSoAndFails) {
  const fs::path root = folder / "empty";
  fs::create_directories(root);
  const ModeRun r = run({{"TARNWICK_PAGESTEST", "1"}, {"TARNWICK_PAGES_ROOT", root.string()}});
  EXPECT_EQ(r.status, 1);
  // Comparing the whole list also proves that no download or delete line follows for an empty
  // folder.
  EXPECT_EQ(r.lines, std::vector<std::string>{"[pagestest] 0 pages, newest: -"});
}

// A refused file is a reported result, not a failed run: the status is 0 and the lines for
// conversion, both savings and the new separation are still printed, each of the stage reports
// showing failed.
TEST_F(SelfTestRuns, FileTestOfATextFileReportsTheRefusalAndNoPages) {
  const fs::path file = folder / "notiz.txt";
  writeFile(file, "kein Ton\n");
  // The history test lacks its folder: the file test is the first complete mode.
  const ModeRun r = run({{"TARNWICK_FILETEST", file.string()}, {"TARNWICK_HISTORYTEST", "1"}});
  EXPECT_EQ(r.status, 0) << r.text();
  ASSERT_EQ(r.lines.size(), 4u) << r.text();
  EXPECT_TRUE(r.lines[0].starts_with("[filetest] nach Umwandlung: stage=failed(\"")) << r.lines[0];
  EXPECT_NE(r.lines[0].find("txt"), std::string::npos) << r.lines[0];
  EXPECT_EQ(r.lines[1], "[filetest] ohne Namen gespeichert: NEIN");
  EXPECT_TRUE(r.lines[2].starts_with("[filetest] nach Neu trennen (3 Personen): stage=failed(")) << r.lines[2];
  EXPECT_TRUE(r.lines[3].starts_with("[filetest] mit Namen gespeichert: NEIN stage=failed(\"")) << r.lines[3];
  EXPECT_NE(r.lines[3].find("txt"), std::string::npos) << r.lines[3];
  EXPECT_EQ(r.countContaining("speakers=-1 names=[]"), 2u) << r.text();
}

TEST_F(SelfTestRuns, FileTestOfAMissingFileEndsWithTheFailedStage) {
  const ModeRun r = run({{"TARNWICK_FILETEST", (folder / "gibt-es-nicht.wav").string()}});
  EXPECT_EQ(r.status, 0) << r.text();
  ASSERT_EQ(r.lines.size(), 4u) << r.text();
  EXPECT_EQ(r.countContaining("gespeichert: NEIN"), 2u) << r.text();
  EXPECT_TRUE(r.lines[3].find("stage=failed(\"") != std::string::npos) << r.lines[3];
}

// A history root that holds no history: the test starts from an empty history, says which checks that
// fails, and ends with status 1 once the conversion of the missing kept recording has ended (no model is
// installed in this home either).
TEST_F(SelfTestRuns, HistoryTestOnARootWithoutAHistoryFileNamesTheFailedChecksAndEnds) {
  const fs::path root = folder / "leerer-verlauf";
  fs::create_directories(root);
  const ModeRun r = run({{"TARNWICK_HISTORYTEST", "1"}, {"TARNWICK_HISTORY_ROOT", root.string()}});
  EXPECT_EQ(r.status, 1) << r.text();
  ASSERT_EQ(r.lines.size(), 10u) << r.text();
  EXPECT_EQ(r.lines[0], "[historytest] FEHLER: alte Verlaufsdatei (ohne Art/Status) gelesen, 2 Einträge");
  EXPECT_EQ(r.lines[1], "[historytest] FEHLER: 3 neue Einträge, Status gesetzt");
  // The line goes on after this text, so only its beginning is compared.
  EXPECT_TRUE(r.lines[5].starts_with("[historytest] FEHLER: verworfene Aufnahme nachträglich umgewandelt")) << r.text();
  // What does not depend on the old file still works on the empty one.
  EXPECT_EQ(r.lines[6], "[historytest] ok: einzelner Eintrag gelöscht");
  EXPECT_EQ(r.lines[8], "[historytest] ok: auch die Datei auf der Platte ist leer");
  EXPECT_TRUE(r.lines[9].starts_with("[historytest] FEHLER: ")) << r.text();
  EXPECT_FALSE(r.has("[historytest] ALLES OK"));
}

// The list of steps is checked by its first and last line and by samples between them, and the
// countdown folder must hold exactly the three expected pictures.
TEST_F(SelfTestRuns, WindowTestWalksItsStepsAndWritesTheCountdownPictures) {
  const fs::path countdown = folder / "countdown";
  // The file test's variable too: only the window test runs.
  const ModeRun r = run({{"TARNWICK_WINDOWTEST", "1"},
                         {"TARNWICK_COUNTDOWN_DIR", countdown.string()},
                         {"TARNWICK_FILETEST", (folder / "x.wav").string()}});
  EXPECT_EQ(r.status, 0) << r.text();
  ASSERT_FALSE(r.lines.empty());
  EXPECT_EQ(r.lines.front(), "[windowtest] test transcript ok");
  EXPECT_EQ(r.lines.back(), "[windowtest] all ok");
  EXPECT_TRUE(r.has("[windowtest] step 13")) << r.text();
  // The text stops after the width, so the frame's height is left open.
  EXPECT_EQ(r.countContaining("[windowtest] ok, frame (640.0,"), 1u) << r.text();
  EXPECT_TRUE(r.has("[windowtest] tip rules ok (7 of 7)")) << r.text();
  EXPECT_EQ(r.countContaining("[windowtest] settings tab "), 3u) << r.text();
  EXPECT_TRUE(r.has("[windowtest] countdown pictures in " + countdown.string())) << r.text();
  EXPECT_EQ(r.countContaining("[filetest]"), 0u);
  EXPECT_EQ(filesIn(countdown),
            (std::vector<fs::path>{"countdown_0_0.5s.png", "countdown_1_2.5s.png", "countdown_2_4.8s.png"}));
}

// Listed in the order of writing, which is not the order of the names: the 12_ pictures come after
// 15_. The snapshot test relies on the positions, both for the rising file times and for the range
// 2 to 15.
const std::vector<std::string> kPictures = {"00_fenster_hell.png",
                                            "00_fenster_dunkel.png",
                                            "01_diktat_bereit.png",
                                            "02_diktat_vorbereitung.png",
                                            "03_diktat_aufnahme.png",
                                            "04_diktat_umwandeln.png",
                                            "05_diktat_ergebnis.png",
                                            "06_diktat_fehler.png",
                                            "07_datei_bereit.png",
                                            "08_datei_laeuft.png",
                                            "09_datei_namen.png",
                                            "10_datei_fertig.png",
                                            "11_datei_fehler.png",
                                            "13_fertige_seiten.png",
                                            "14_verlauf.png",
                                            "15_einstellungen_im_fenster.png",
                                            "12_einstellungen.png",
                                            "12_einstellungen_verlauf.png",
                                            "12_einstellungen_ueber.png",
                                            "12_einblendungen.png",
                                            "16_zielliste.png"};

// The width of a PNG from its header.
int pngWidth(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  unsigned char header[24] = {};
  in.read(reinterpret_cast<char*>(header), sizeof header);
  // A PNG has 8 signature bytes, then 4 of length and 4 of chunk type, so the width is the
  // big-endian number in bytes 16 to 19. For 640 they are 00 00 02 80, and 2 shifted by 8 plus 128
  // gives 640. A missing file leaves the zeroed header and gives 0.
  return (header[16] << 24) | (header[17] << 16) | (header[18] << 8) | header[19];
}

std::string bytesOf(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_F(SelfTestRuns, SnapshotWritesEveryPictureInOrderAndASecondRunReplacesThem) {
  const fs::path out = folder / "bilder" / "neu";
  // No transcript file, and a palette nobody has: the first palette.
  const ModeRun first = run({{"TARNWICK_SNAPSHOT", out.string()}, {"TARNWICK_THEME", "gibt-es-nicht"}});
  EXPECT_EQ(first.status, 0) << first.text();
  EXPECT_TRUE(first.besidesPictureReports().empty()) << first.text();
  EXPECT_GT(first.countContaining("[picture] 00_fenster_hell.png header "), 0u) << first.text();
  std::vector<fs::file_time_type> times;
  for (const std::string& name : kPictures) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(fs::exists(out / name));
    EXPECT_GT(fs::file_size(out / name), 0u);
    // Collected in list order, so times.back() is the time of the last picture of the first run.
    times.push_back(fs::last_write_time(out / name));
  }
  // Equal neighbouring times pass, so two pictures written within one clock step do not fail the
  // test.
  EXPECT_TRUE(std::is_sorted(times.begin(), times.end()));
  EXPECT_EQ(filesIn(out).size(), kPictures.size()) << "nothing else is left in the folder";
  // Positions 2 to 15 run from 01_diktat_bereit.png to 15_einstellungen_im_fenster.png; the later
  // pictures have no width checked.
  for (std::size_t i = 2; i <= 15; ++i) EXPECT_EQ(pngWidth(out / kPictures[i]), 640) << kPictures[i];
  EXPECT_EQ(pngWidth(out / "00_fenster_hell.png"), 640);
  // Read now because the second run writes to the same path.
  const std::string light = bytesOf(out / "01_diktat_bereit.png");

  const ModeRun second = run({{"TARNWICK_SNAPSHOT", out.string()}, {"TARNWICK_THEME", "glasviolett"}});
  EXPECT_EQ(second.status, 0);
  for (std::size_t i = 0; i < kPictures.size(); ++i) {
    // Each picture must be newer than the last one of the first run, which shows that it was
    // written again and not just left there.
    EXPECT_GT(fs::last_write_time(out / kPictures[i]), times.back()) << kPictures[i];
  }
  EXPECT_EQ(bytesOf(out / "01_diktat_bereit.png"), light) << "the unknown palette drew as the first one";
}

// A regular file stands where a parent folder is needed, so creating the folder fails even for
// root, whom missing permissions would not stop.
TEST_F(SelfTestRuns, SnapshotIntoAFolderThatCannotBeMadeWritesNothingAndEndsWell) {
  writeFile(folder / "datei", "eine Datei, kein Ordner");
  const ModeRun r = run({{"TARNWICK_SNAPSHOT", (folder / "datei" / "bilder").string()}});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.lines.empty()) << r.text() << "(no picture written, none reported)";
  EXPECT_TRUE(fs::is_regular_file(folder / "datei"));
}

}  // namespace
}  // namespace quindle::app
