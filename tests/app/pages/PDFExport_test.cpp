/*
 * Exports HTML to PDF through the real web engine and inspects the files with pdfinfo and
 * pdftotext. PDFExport::save returns before the work is done; the outcome comes later through the
 * done callback and a log line, so the export tests run the event loop until their Result was
 * called or running() is back to 0. Result and the fixture's log are captured by reference, so an
 * export has to end before its test does. exactA4 is tested apart, on plain strings.
 */
#include "app/pages/PDFExport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/QtTestApp.h"
#include "tests/support/TempFolder.h"

// The web engine library frees some of its own objects with a size that differs from the one they were
// made with (its allocator allows it); the check is about our code, not the library's.
// Nor are what it and the font library keep until the process ends.
extern "C" const char* __asan_default_options() { return "new_delete_type_mismatch=0"; }
extern "C" const char* __lsan_default_suppressions() { return "leak:libQt6WebEngineCore.so\nleak:libfontconfig.so\n"; }

namespace quindle::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs command through the shell and returns its standard output. The exit status is dropped, so
// callers that want a tool's error text in the failure message add 2>&1. Paths must be quoted by
// the caller.
std::string run(const std::string& command) {
  std::string out;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  if (!pipe) return out;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe.get())) out.append(buffer, n);
  return out;
}

// The number after `key` in `text` (such as "Pages:" in pdfinfo's report); -1 when there is none.
double numberAfter(const std::string& text, const std::string& key) {
  const auto at = text.find(key);
  if (at == std::string::npos) return -1;
  // Skips what stands between key and number in both reports: the blanks after Pages: and the
  // equals sign and quote after xMax.
  std::size_t i = at + key.size();
  while (i < text.size() && (text[i] == ' ' || text[i] == '"' || text[i] == '=')) ++i;
  try {
    return std::stod(text.substr(i, 32));
  } catch (const std::exception&) {
    return -1;
  }
}

// A page three sheets tall with an element wider than the sheet's printable width, ending in a marker.
std::string tallWidePage() {
  // The printable width is 595.28 - 2 * 30 = 535.28 pt, about 714 px at 96 px per inch. The 700 px
  // gap after Anfang, with wrapping off, puts Randmarke beyond that, so it lies inside the margin
  // only if the page was scaled down.
  return R"(<!doctype html><html><head><meta charset="utf-8"><title>Test</title></head>
<body style="margin:0">
<div style="width:820px;white-space:nowrap;font:16px sans-serif"><span>Anfang</span>
<span style="display:inline-block;width:700px"></span><span>Randmarke</span></div>
<div style="height:3400px;background:#eee">Mitte</div>
<p>Schluss</p></body></html>)";
}

struct Result {
  int calls = 0;
  bool ok = false;
};

class PDFExportTest : public ::testing::Test {
 protected:
  // The web engine needs a Qt application before the first page is made; one serves the whole
  // suite.
  static void SetUpTestSuite() { (void)testing::qtTestApp(); }

  PDFExport::Options options() {
    PDFExport::Options o;
    o.log = [this](std::string_view line) { log.emplace_back(line); };
    return o;
  }
  void exportPage(const std::string& html, const fs::path& to, Result& result, PDFExport::Options o) {
    PDFExport::save(
        html, to, [&result](bool ok) { ++result.calls, result.ok = ok; }, std::move(o));
  }

  testing::TempFolder folder{"pdf_test"};
  std::vector<std::string> log;
};

TEST_F(PDFExportTest, TallWidePageFillsA4SheetsScaledNotCut) {
  Result result;
  const fs::path pdf = folder / "tall.pdf";
  exportPage(tallWidePage(), pdf, result, options());
  ASSERT_TRUE(testing::runLoopUntil([&] { return result.calls > 0; }));
  ASSERT_TRUE(result.ok) << (log.empty() ? "" : log.back());
  EXPECT_EQ(log, (std::vector<std::string>{"pdf tall.pdf: saved"}));

  const std::string info = run("pdfinfo '" + pdf.string() + "' 2>&1");
  EXPECT_NE(info.find("595.28 x 841.89 pts"), std::string::npos) << info;
  EXPECT_GE(numberAfter(info, "Pages:"), 3) << info;

  // The marker is on the first sheet, its right edge inside the 30 pt side margin.
  const std::string boxes = run("pdftotext -f 1 -l 1 -bbox '" + pdf.string() + "' - 2>&1");
  const auto word = boxes.find(">Randmarke<");
  ASSERT_NE(word, std::string::npos) << boxes;
  // Steps back from the marker's text to the start of its own word element, so that xMax is not
  // read from a neighbouring word.
  const auto line = boxes.rfind("<word", word);
  ASSERT_NE(line, std::string::npos);
  const double right = numberAfter(boxes.substr(line, word - line), "xMax");
  EXPECT_GT(right, 0) << boxes.substr(line, word - line);
  EXPECT_LE(right, 595.28 - 30 + 1);
}

TEST_F(PDFExportTest, TwoExportsBackToBackEachEndOnce) {
  Result first, second;
  exportPage("<p>eins</p>", folder / "eins.pdf", first, options());
  exportPage("<p>zwei</p>", folder / "zwei.pdf", second, options());
  EXPECT_EQ(PDFExport::running(), 2u);
  ASSERT_TRUE(testing::runLoopUntil([&] { return first.calls > 0 && second.calls > 0; }));
  // Nothing more arrives later.
  testing::runLoopUntil([] { return false; }, 600ms);
  // A callback that fired twice would show as 2 here, after 600 ms more of the event loop.
  EXPECT_EQ(first.calls, 1);
  EXPECT_EQ(second.calls, 1);
  EXPECT_TRUE(first.ok && second.ok);
  EXPECT_EQ(PDFExport::running(), 0u);
  EXPECT_NE(run("pdftotext '" + (folder / "zwei.pdf").string() + "' -").find("zwei"), std::string::npos);
}

TEST_F(PDFExportTest, WithoutDoneOnlyTheLogTells) {
  PDFExport::save("<p>x</p>", folder / "quiet.pdf", {}, options());
  // With no callback to wait for, the test waits on running(); the log line must be written by the
  // time it drops to 0.
  ASSERT_TRUE(testing::runLoopUntil([&] { return PDFExport::running() == 0; }));
  EXPECT_EQ(log, (std::vector<std::string>{"pdf quiet.pdf: saved"}));
}

// The page loads but cannot be written, so the log says print failed, not load failed as after a
// timeout. The missing parent folder is not created.
TEST_F(PDFExportTest, UnwritableTargetIsAPrintFailure) {
  Result result;
  exportPage("<p>x</p>", folder / "missing" / "x.pdf", result, options());
  ASSERT_TRUE(testing::runLoopUntil([&] { return result.calls > 0; }));
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(log, (std::vector<std::string>{"pdf x.pdf: print failed"}));
  EXPECT_FALSE(fs::exists(folder / "missing"));
}

TEST_F(PDFExportTest, PageFetchesNothingFromTheNetwork) {
  // The kernel completes and queues a connection without accept() being called, so a fetch made
  // during the export is still found afterwards. The socket is non-blocking, so accept() returns
  // -1 at once when the queue is empty.
  const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  ASSERT_GE(server, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // sin_port is still 0, so the kernel picks a free port, which getsockname() then reports.
  ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(server, 8), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(::getsockname(server, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string base = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));

  Result result;
  exportPage("<html><head><link rel=stylesheet href='" + base + "/s.css'></head><body><img src='" + base +
                 "/i.png'><iframe src='" + base + "/f.html'></iframe><script src='" + base +
                 "/j.js'></script><p>offline</p></body></html>",
             folder / "offline.pdf", result, options());
  ASSERT_TRUE(testing::runLoopUntil([&] { return result.calls > 0; }));
  EXPECT_TRUE(result.ok);
  EXPECT_LT(::accept(server, nullptr, nullptr), 0) << "the page connected to the network";
  ::close(server);
}

// Last in this file: the hung page's renderer may stay busy until the process ends.
TEST_F(PDFExportTest, ARenderThatNeverEndsTimesOut) {
  Result result;
  auto o = options();
  o.timeout = 1500ms;
  // The endless script keeps the load from finishing, so the timeout has to end this export; done
  // is still called, with false.
  exportPage("<p>vorher</p><script>for (;;) {}</script><p>nachher</p>", folder / "hang.pdf", result, o);
  ASSERT_TRUE(testing::runLoopUntil([&] { return result.calls > 0; }));
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(log, (std::vector<std::string>{"pdf hang.pdf: load failed: timed out"}));
  EXPECT_EQ(PDFExport::running(), 0u);
  EXPECT_FALSE(fs::exists(folder / "hang.pdf"));
}

// The numbers are replaced in place and padded with blanks: "594.95996 841.91998" has 19
// characters and "595.28 841.89" has 13, so six blanks follow. A PDF finds its objects by byte
// offset, so a changed length would break those offsets. Other sizes, such as 612 by 792, are left
// alone.
TEST(PDFExportBoxes, GridA4BecomesExactInTheSameBytes) {
  std::string pdf = "1 0 obj <</Type /Page /MediaBox [0 0 594.95996 841.91998] /CropBox [0 0 594.96 841.92]>>";
  const std::size_t size = pdf.size();
  PDFExport::exactA4(pdf);
  EXPECT_EQ(pdf.size(), size);
  EXPECT_EQ(pdf, "1 0 obj <</Type /Page /MediaBox [0 0 595.28 841.89      ] /CropBox [0 0 595.28 841.89]>>");
  std::string letter = "/MediaBox [0 0 612 792]";
  PDFExport::exactA4(letter);
  EXPECT_EQ(letter, "/MediaBox [0 0 612 792]");
}

}  // namespace
}  // namespace quindle::app
