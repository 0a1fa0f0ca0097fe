/*
 * Tests the list of saved pages: what is read out of each file, how the list is ordered, and what
 * download, delete and open do. summarizePage is checked on fixed cases and then, with random
 * markup, against a slow step-by-step twin in namespace plain. The model tests write real files
 * below a temporary root, call reload() and read model.pages; actions show up in the notice, the
 * log and FakeDesktop. Time comes from a VirtualScheduler, so a notice ages only when a test
 * advances it.
 */
#include "app/pages/PagesModel.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "app/base/VirtualScheduler.h"
#include "core/TranscriptHTML.h"
#include "core/UnicodeText.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempFolder.h"

namespace quindle::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Stands in for the file manager. moveToTrash really removes the file, so the disk looks as it
// would after a true move; with failure set it returns that text, leaves the file alone and
// records nothing. openFolder, openFile and reveal share one list, so opened does not tell which
// of them was called.
class FakeDesktop : public PageDesktop {
 public:
  std::optional<std::string> failure;
  std::vector<fs::path> trashed;
  std::vector<fs::path> opened;
  std::optional<std::string> moveToTrash(const fs::path& file) override {
    if (failure) return failure;
    trashed.push_back(file);
    fs::remove(file);
    return std::nullopt;
  }
  void openFolder(const fs::path& folder) override { opened.push_back(folder); }
  void openFile(const fs::path& file) override { opened.push_back(file); }
  void reveal(const fs::path& file) override { opened.push_back(file); }
};

// Decoding puts U+FFFD in place of broken bytes, so a string with broken UTF-8 does not come back
// from the round trip unchanged.
bool isUtf8(const std::string& s) { return core::unicode::encode(core::unicode::decode(s)) == s; }

TEST(PageSummary, TitleAndSnippetComeOutOfTheRawText) {
  struct Case {
    std::string name;
    std::string page;
    // nullopt means that no complete title element was found; an empty string is a title that is
    // there but empty. The snippet makes no such difference.
    std::optional<std::string> title;
    std::string snippet;
  };
  const std::string big(70000, 'x');
  // Entities are decoded before tags are removed, so an escaped tag vanishes like a real one. In
  // "1 < 2 <> 3" the first bracket opens a tag that runs to the next closing bracket, the one in
  // "<>", and "1 3" is left.
  const std::vector<Case> cases = {
      {"transcript turn",
       R"(<title>Interview &amp; mehr</title><div class="txt">Erste   Rede</div><div class="txt">Zweite</div>)",
       "Interview & mehr", "Erste Rede"},
      {"entities decoded once", "<title>&amp;lt;</title>", "&lt;", ""},
      {"all five entities", "<title>&lt;&gt;&quot;&#39;&amp;</title>", "<>\"'&", ""},
      {"empty title", "<title></title>", "", ""},
      {"title not trimmed", "<title>  A </title>", "  A ", ""},
      {"no closing title", "<title>offen", std::nullopt, ""},
      {"escaped tag removed", R"(<div class="txt">Hallo &lt;b&gt; Welt</div>)", std::nullopt, "Hallo Welt"},
      {"dictation paragraphs joined",
       "<div class=\"sheet\"><p class=\"txt\">Eins</p>\n<p class=\"txt\">Zwei &amp; drei</p>\n</div>", std::nullopt,
       "Eins Zwei & drei"},
      {"unicode spaces collapse", "<div class=\"txt\">\t a\xC2\xA0\xE2\x80\x83 b\r\n</div>", std::nullopt, "a b"},
      {"empty brackets stay", R"(<div class="txt">a <> b</div>)", std::nullopt, "a <> b"},
      {"tag runs to the next bracket", R"(<div class="txt">1 < 2 <> 3</div>)", std::nullopt, "1 3"},
      {"unclosed bracket stays", R"(<div class="txt">x < y</div>)", std::nullopt, "x < y"},
      {"no marker", "<div>text</div>", std::nullopt, ""},
      {"no end of tag", R"(<div class="txt")", std::nullopt, ""},
      {"div before the tag ends", R"(<div class="txt"</div> danach>)", std::nullopt, ""},
      {"div closes past 64 KiB", R"(<div class="txt">)" + big + "</div>", std::nullopt, ""},
      {"broken UTF-8 replaced", "<title>a\xC3(b</title>", "a\xEF\xBF\xBD(b", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PageSummary s = summarizePage(c.page);
    EXPECT_EQ(s.title, c.title);
    EXPECT_EQ(s.snippet, c.snippet);
  }
}

TEST(PageSummary, BinaryAndCutTextGiveValidText) {
  std::mt19937 random(7);
  std::string binary(PagesModel::kSummaryBytes + 100, '\0');
  for (char& c : binary) c = static_cast<char>(random());
  // The markers overwrite as many bytes as they have, so the size stays the same and the title is
  // the random bytes from 1007 to 2999.
  binary.replace(1000, 7, "<title>");
  binary.replace(3000, 8, "</title>");
  const PageSummary s = summarizePage(binary);
  ASSERT_TRUE(s.title);
  EXPECT_TRUE(isUtf8(*s.title));

  // An "ä" cut in half by the 64 KiB limit.
  std::string cut = "<title>T</title><div class=\"txt\">";
  // Fills up to one byte short of the limit, so \xC3 is the last byte inside it and \xA4 the first
  // outside. The closing div falls outside too, which is why the snippet is empty.
  cut += std::string(PagesModel::kSummaryBytes - cut.size() - 1, 'a');
  cut += "\xC3\xA4</div>";
  const PageSummary c = summarizePage(cut);
  EXPECT_EQ(c.title, "T");
  EXPECT_EQ(c.snippet, "");
}

// The summary's steps done plainly, one after the other, on code points: the fast single pass must agree.
namespace plain {

// Goes through the text once and never looks again at what it has put in. from must not be empty:
// find() would then return the same place for ever.
void replaceAll(std::string& text, const std::string& from, const std::string& to) {
  std::string out;
  std::size_t at = 0;
  for (std::size_t hit = text.find(from); hit != std::string::npos; hit = text.find(from, at)) {
    out += text.substr(at, hit - at) + to;
    at = hit + from.size();
  }
  text = out + text.substr(at);
}

std::string decoded(std::string_view raw) {
  std::string text = core::unicode::encode(core::unicode::decode(raw));
  // The ampersand entity must come last. "&amp;lt;" then ends as "&lt;"; decoded first, it would
  // become "&lt;" early and then "<", which is decoding twice.
  for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
           {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&amp;", "&"}})
    replaceAll(text, from, to);
  return text;
}

// Removes tags, then joins runs of spaces. Each tag leaves a space behind, so words on either side
// of it do not grow together. The first loop may work on bytes because the brackets are ASCII and
// never occur inside a longer UTF-8 sequence.
std::string shown(const std::string& text) {
  std::string untagged;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::size_t close =
        text[i] == '<' && i + 1 < text.size() && text[i + 1] != '>' ? text.find('>', i + 1) : std::string::npos;
    if (close == std::string::npos) {
      untagged += text[i];
    } else {
      untagged += ' ';
      // The loop's own ++i then steps past the closing bracket.
      i = close;
    }
  }
  // The vertical tab, U+0085 and U+200B are not in this set and stay in the snippet as characters;
  // the random test feeds all three.
  const std::u32string spaces =
      U"\t\n\f\r \u00A0\u1680\u2000\u2001\u2002\u2003\u2004\u2005\u2006\u2007\u2008\u2009"
      U"\u200A\u2028\u2029\u202F\u205F\u3000";
  std::u32string out;
  for (char32_t c : core::unicode::decode(untagged)) {
    const bool space = spaces.find(c) != std::u32string::npos;
    // Drops leading spaces and all but the first of a run, so at most one is left at the end for
    // the pop_back() below.
    if (space && (out.empty() || out.back() == U' ')) continue;
    out += space ? U' ' : c;
  }
  if (!out.empty() && out.back() == U' ') out.pop_back();
  return core::unicode::encode(out);
}

// The cut to kSummaryBytes comes first, so a marker or closing tag beyond it counts as missing.
// The 7 and 11 are the lengths of the title tag and of the class marker.
PageSummary summary(std::string_view page) {
  page = page.substr(0, PagesModel::kSummaryBytes);
  PageSummary s;
  const std::size_t open = page.find("<title>");
  const std::size_t close = open == std::string::npos ? open : page.find("</title>", open + 7);
  if (close != std::string::npos) s.title = decoded(page.substr(open + 7, close - open - 7));
  const std::size_t marker = page.find("class=\"txt\"");
  if (marker == std::string::npos) return s;
  const std::size_t tagEnd = page.find('>', marker + 11);
  const std::size_t end = page.find("</div>", marker + 11);
  // The closing div must lie behind the end of the opening tag; otherwise the length below would
  // wrap around.
  if (tagEnd != std::string::npos && end != std::string::npos && end > tagEnd)
    s.snippet = shown(decoded(page.substr(tagEnd + 1, end - tagEnd - 1)));
  return s;
}

}  // namespace plain

// The pieces are chosen to meet in awkward ways: "&amp;" before "lt;" tests single decoding, \xC3
// before \xA4 makes a whole letter while either alone is broken, and lone brackets open tags that
// swallow what follows. The seed is fixed, so a failing round comes back on the next run.
TEST(PageSummary, AgreesWithThePlainStepsOnRandomMarkup) {
  const std::vector<std::string> pieces = {"<title>",
                                           "</title>",
                                           "<div class=\"txt\">",
                                           "</div>",
                                           "<p class=\"txt\">",
                                           "</p>",
                                           "<",
                                           ">",
                                           "<>",
                                           "&",
                                           "&amp;",
                                           "&lt;",
                                           "&gt;",
                                           "&quot;",
                                           "&#39;",
                                           "amp;",
                                           "lt;",
                                           "#39;",
                                           " ",
                                           "  ",
                                           "\t",
                                           "\r\n",
                                           "\f",
                                           "\v",
                                           "\xC2\xA0",
                                           "\xE1\x9A\x80",
                                           "\xE2\x80\x83",
                                           "\xE2\x80\x8A",
                                           "\xE2\x80\x8B",
                                           "\xE2\x80\xAF",
                                           "\xE2\x81\x9F",
                                           "\xE3\x80\x80",
                                           "\xC2\x85",
                                           "\xC3",
                                           "\xA4",
                                           "\xE2\x80",
                                           "\xF0\x9F\x98\x80",
                                           "\xED\xA0\x80",
                                           "a",
                                           "Wort",
                                           "\xC3\xA4"};
  std::mt19937 random(11);
  for (int round = 0; round < 3000; ++round) {
    std::string page;
    // 0 to 39 pieces, so the empty page is covered too.
    const int count = static_cast<int>(random() % 40);
    for (int i = 0; i < count; ++i) page += pieces[random() % pieces.size()];
    SCOPED_TRACE(::testing::PrintToString(page));
    const PageSummary want = plain::summary(page);
    const PageSummary got = summarizePage(page);
    ASSERT_EQ(got.title, want.title);
    ASSERT_EQ(got.snippet, want.snippet);
  }
}

// The order of the members matters: env needs the folder's path and must be set before the model
// is built, and the model uses scheduler, desktop and log, so it comes last and is destroyed
// first. LANGUAGE is fixed to German because the tests compare the notices word for word.
class PagesModelTest : public ::testing::Test {
 protected:
  PagesModelTest()
      : env({{"TARNWICK_PAGES_ROOT", (folder / "pages").string()},
             {"LANGUAGE", "de"},
             {"XDG_CONFIG_HOME", (folder / "config").string()}}) {}

  fs::path write(const std::string& sub, const std::string& name, const std::string& bytes,
                 std::optional<fs::file_time_type> when = std::nullopt) {
    const fs::path path = folder / "pages" / sub / name;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
    // The stream above is a temporary and already closed, so no late write can change the time set
    // here.
    if (when) fs::last_write_time(path, *when);
    return path;
  }
  std::vector<std::string> titles() const {
    std::vector<std::string> out;
    for (const auto& p : model.pages.get()) out.push_back(p.title);
    return out;
  }

  testing::TempFolder folder{"pages_test"};
  testing::ScopedEnvironment env;
  VirtualScheduler scheduler;
  FakeDesktop desktop;
  std::vector<std::string> log;
  PagesModel model{scheduler, desktop, [this](std::string_view line) { log.emplace_back(line); }};
};

TEST_F(PagesModelTest, ListsHtmlFilesOfBothFoldersNewestFirst) {
  model.reload();
  EXPECT_TRUE(model.pages.get().empty()) << "no folders, no pages";

  // All dates derive from one t0, so the order does not hang on how fast the files are written.
  // Notes.HTML counts despite its capitals; the .htm, the .html.txt, the hidden file and the
  // folder named like a page do not. At equal dates Notes from Diktate is expected before
  // Transcript, and a page without a title goes by its file name.
  const auto t0 = fs::file_time_type::clock::now() - 1h;
  write("Diktate", "Notes.HTML", "<title>Notes</title>", t0);
  write("Diktate", "notes.htm", "<title>htm</title>", t0);
  write("Diktate", "notes.html.txt", "<title>txt</title>", t0);
  write("Diktate", ".hidden.html", "<title>hidden</title>", t0);
  write("Transkripte", "same-date.html", "<title>Transcript</title>", t0);
  write("Transkripte", "newest.html", R"(<div class="txt">Rede</div>)", t0 + 10min);
  write("Diktate", "older.html", "<title>Old</title>", t0 - 10min);
  fs::create_directories(folder / "pages" / "Diktate" / "folder.html");

  model.reload();
  EXPECT_EQ(titles(), (std::vector<std::string>{"newest", "Notes", "Transcript", "Old"}));
  const auto& pages = model.pages.get();
  EXPECT_FALSE(pages[0].isDictation);
  EXPECT_EQ(pages[0].snippet, "Rede");
  EXPECT_TRUE(pages[1].isDictation);
  EXPECT_EQ(pages[1].url, folder / "pages" / "Diktate" / "Notes.HTML");
}

TEST_F(PagesModelTest, DictationPageReadsBackItsTitleAndText) {
  const auto when = std::chrono::sys_days(std::chrono::year(2026) / 12 / 10) + 15h + 6min;
  const std::string html =
      core::TranscriptHTML::renderDictation("Tom & Jerry <3\n\n  zwei   Zeilen & mehr\n", when, 12.0);
  write("Diktate", "diktat.html", html);
  model.reload();
  ASSERT_EQ(model.pages.get().size(), 1u);
  const auto& page = model.pages.get()[0];
  EXPECT_TRUE(page.title.starts_with("Diktat vom ")) << page.title;
  EXPECT_EQ(page.title.find("&amp;"), std::string::npos);
  // The lines joined by single spaces. The text's own "<" was escaped on the page and is decoded before
  // tags go, so from there to the next ">" (the end of its paragraph) it goes like a tag.
  EXPECT_EQ(page.snippet, "Tom & Jerry zwei Zeilen & mehr");
}

TEST_F(PagesModelTest, UnreadablePageIsListedByItsName) {
  const fs::path page = write("Transkripte", "locked.html", "<title>Hidden title</title>");
  fs::remove(page);
  // The link points nowhere, so neither content nor date can be read: the title falls back to the
  // file name and the date to distantPast().
  fs::create_symlink(folder / "nowhere", page);  // a page that cannot be opened
  model.reload();
  ASSERT_EQ(model.pages.get().size(), 1u);
  EXPECT_EQ(model.pages.get()[0].title, "locked");
  EXPECT_EQ(model.pages.get()[0].snippet, "");
  EXPECT_EQ(model.pages.get()[0].date, PagesModel::distantPast());
}

// The list reads a page's first bytes in two steps; the summary is that of its first 64 KiB wherever the
// markers fall: a piece that starts early and ends late, pieces beyond the first step, a title too late.
TEST_F(PagesModelTest, SummaryIsThatOfTheFirst64KiBWhereverTheMarkersFall) {
  // In spans.html the text runs past 30 KiB and its blanks shrink to one. In late.html the title
  // starts at 20 KiB and the text after 40 KiB, both within the limit. In beyond.html the title
  // starts at 70 KiB, so the file name is shown.
  const std::string filler(20 * 1024, ' ');
  write("Transkripte", "spans.html",
        "<title>Early</title><div class=\"txt\">" + std::string(10 * 1024, 'a') + filler + "z</div>");
  write("Transkripte", "late.html", filler + "<title>Late</title>" + filler + R"(<div class="txt">spät</div>)");
  write("Transkripte", "beyond.html", std::string(70 * 1024, 'x') + "<title>Beyond</title>");
  model.reload();
  std::map<std::string, PagesModel::Page> byName;
  for (const auto& page : model.pages.get()) byName[page.url.filename().string()] = page;
  // Must hold before the lookups below, since operator[] would quietly add an empty page for a
  // missing name.
  ASSERT_EQ(byName.size(), 3u);
  EXPECT_EQ(byName["spans.html"].title, "Early");
  EXPECT_EQ(byName["spans.html"].snippet, std::string(10 * 1024, 'a') + " z");
  EXPECT_EQ(byName["late.html"].title, "Late");
  EXPECT_EQ(byName["late.html"].snippet, "spät");
  EXPECT_EQ(byName["beyond.html"].title, "beyond");
  EXPECT_EQ(byName["beyond.html"].snippet, "");
}

// A page is read no further than its size, and a dictation page at once: whatever its size, in either
// folder, the list shows the summary of its first 64 KiB. Each page closes its text with its last bytes.
TEST_F(PagesModelTest, EverySizeGivesTheSummaryOfTheFirst64KiB) {
  const std::string head = "<title>T</title><div class=\"txt\">";
  // The smallest size leaves room for one letter and the six bytes of the closing div. Anything
  // below head.size() + 6 would wrap around in the subtraction that builds the page. The others
  // lie on and beside 16 KiB and 64 KiB.
  const std::size_t sizes[] = {head.size() + 7, 16 * 1024 - 1, 16 * 1024,     16 * 1024 + 1,
                               64 * 1024 - 1,   64 * 1024,     64 * 1024 + 1, 70 * 1024};
  std::map<std::string, std::string> bytesByName;
  for (const char* sub : {"Diktate", "Transkripte"}) {
    for (std::size_t size : sizes) {
      const std::string page = head + std::string(size - head.size() - 6, 'a') + "</div>";
      const std::string name = std::string(sub) + "-" + std::to_string(size) + ".html";
      write(sub, name, page);
      bytesByName[name] = page;
    }
  }
  model.reload();
  ASSERT_EQ(model.pages.get().size(), bytesByName.size());
  for (const auto& page : model.pages.get()) {
    const std::string name = page.url.filename().string();
    SCOPED_TRACE(name);
    const std::string& bytes = bytesByName.at(name);
    const PageSummary want = summarizePage(bytes);
    EXPECT_EQ(page.title, want.title);
    EXPECT_EQ(page.snippet, want.snippet);
    // At exactly 64 KiB the closing div just fits. One byte more cuts off its last bracket, so it
    // is not found and the snippet is empty.
    EXPECT_EQ(page.snippet.empty(), bytes.size() > PagesModel::kSummaryBytes);
    EXPECT_EQ(PagesModel::summary(page.url), want);
  }
}

// A named pipe among the pages is listed by its name without being read: nobody writes into it.
TEST_F(PagesModelTest, PipeAmongThePagesDoesNotHoldTheList) {
  write("Diktate", "real.html", "<title>Echt</title>");
  const fs::path pipe = folder / "pages" / "Diktate" / "pipe.html";
  // Opening a pipe to read normally blocks until a writer comes, so a reload() that tried it would
  // hang here.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  model.reload();
  EXPECT_EQ(model.pages.get().size(), 2u);
  std::vector<std::string> names = titles();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Echt", "pipe"}));
  EXPECT_EQ(PagesModel::summary(pipe), PageSummary{});
}

TEST_F(PagesModelTest, DownloadTakesTheFirstFreeNumberAndSaysSo) {
  const fs::path page = write("Diktate", "a.html", "<title>Mein Diktat</title>");
  // With the root variable set, downloads go to Downloads-Test below the root. a.html and a 2.html
  // are taken, so the copy becomes a 3.html. That folder is not part of the list, so at(0) below
  // is the page from Diktate.
  write("Downloads-Test", "a.html", "old");
  write("Downloads-Test", "a 2.html", "old");
  model.reload();
  model.download(model.pages.get().at(0));
  const fs::path copy = folder / "pages" / "Downloads-Test" / "a 3.html";
  ASSERT_TRUE(fs::exists(copy));
  EXPECT_EQ(fs::file_size(copy), fs::file_size(page));
  EXPECT_EQ(model.notice.get(), "«Mein Diktat» liegt jetzt in deinem Ordner Downloads.");
  EXPECT_EQ(log, (std::vector<std::string>{"pages: downloaded a 3.html"}));
}

TEST_F(PagesModelTest, FailedDownloadSaysWhyAndLogsNothing) {
  write("Diktate", "a.html", "<title>T</title>");
  model.reload();
  // A copy taken before the file goes, like a list that is out of date. Only the start of the
  // notice is compared, as the rest is the reason for the failure.
  PagesModel::Page gone = model.pages.get().at(0);
  fs::remove(gone.url);
  model.download(gone);
  ASSERT_TRUE(model.notice.get());
  EXPECT_TRUE(model.notice.get()->starts_with("Herunterladen hat nicht geklappt: ")) << *model.notice.get();
  EXPECT_TRUE(log.empty());
}

TEST_F(PagesModelTest, DeleteMovesToTrashAndDropsThePage) {
  write("Diktate", "a.html", "<title>A</title>");
  write("Diktate", "b.html", "<title>B</title>");
  model.reload();
  int told = 0;
  auto sub = model.pages.observe([&](const auto&) { ++told; });
  // Copies the page out of the list, so a stays valid when deletePage() changes that list.
  const auto a =
      *std::find_if(model.pages.get().begin(), model.pages.get().end(), [](const auto& p) { return p.title == "A"; });

  desktop.failure = "Keine Berechtigung";
  model.deletePage(a);
  EXPECT_EQ(model.notice.get(), "Löschen hat nicht geklappt: Keine Berechtigung");
  EXPECT_EQ(model.pages.get().size(), 2u);
  EXPECT_TRUE(log.empty());

  desktop.failure.reset();
  model.deletePage(a);
  EXPECT_EQ(titles(), (std::vector<std::string>{"B"}));
  // Neither observing nor the failed delete published the list; only the successful one did.
  EXPECT_EQ(told, 1);
  EXPECT_EQ(desktop.trashed, (std::vector<fs::path>{a.url}));
  EXPECT_EQ(model.notice.get(), "«A» liegt im Papierkorb und lässt sich von dort zurückholen.");
  EXPECT_EQ(log, (std::vector<std::string>{"pages: moved to trash a.html"}));
}

// The second notice comes at 4 s and is due to go at 10 s. At 9.9 s it must still stand, although
// the first one's clearing was due at 6 s, and at 10 s it goes and leaves nothing scheduled.
TEST_F(PagesModelTest, ANewNoticeStaysSixSecondsFromItsOwnArrival) {
  write("Diktate", "a.html", "<title>A</title>");
  model.reload();
  const auto page = model.pages.get().at(0);
  model.download(page);
  scheduler.advance(4s);
  model.download(page);
  const auto second = model.notice.get();
  scheduler.advance(seconds(5.9));
  EXPECT_EQ(model.notice.get(), second) << "the first notice's clearing was cancelled";
  scheduler.advance(seconds(0.1));
  EXPECT_EQ(model.notice.get(), std::nullopt);
  EXPECT_EQ(scheduler.pendingCount(), 0u);
}

TEST_F(PagesModelTest, OpenFolderShowsTheRootAndLogs) {
  model.openFolder();
  EXPECT_EQ(desktop.opened, (std::vector<fs::path>{folder / "pages"}));
  EXPECT_EQ(log, (std::vector<std::string>{"pages: folder opened in file manager"}));
}

// Without the variable the root is Tarnwick in the home folder. With it the given path is taken as
// it stands, and HOME no longer matters.
TEST(PagesRoot, FollowsTheVariableElseTheHome) {
  testing::TempFolder folder{"pages_root"};
  {
    testing::ScopedEnvironment env({{"HOME", folder.path().string()}});
    EXPECT_EQ(PagesModel::root(), folder / "Tarnwick");
  }
  {
    testing::ScopedEnvironment env({{"HOME", folder.path().string()}, {"TARNWICK_PAGES_ROOT", "/srv/pages"}});
    EXPECT_EQ(PagesModel::root(), fs::path("/srv/pages"));
  }
}

}  // namespace
}  // namespace quindle::app
