// Exporting a PDF: a transcript-like page of about 20 A4 sheets, timed next to an empty page exported
// the same way in the same run (the fixed cost of a page load and a print). The "sheets" counter is the
// page count of the PDF written.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QEventLoop>
#include <QGuiApplication>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "app/pages/PDFExport.h"

namespace {

namespace fs = std::filesystem;

QGuiApplication& app() {
  static int argc = 1;
  static char name[] = "bench_pdf_export";
  static char* argv[] = {name, nullptr};
  static QGuiApplication* made = [] {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    return new QGuiApplication(argc, argv);
  }();
  return *made;
}

const fs::path& folder() {
  static const fs::path path = [] {
    std::string pattern = (fs::temp_directory_path() / "pdf_bench_XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return fs::path(pattern);
  }();
  return path;
}

std::string twentySheets() {
  std::string page = "<!doctype html><html><head><meta charset=\"utf-8\"><title>Bench</title></head><body>";
  for (int turn = 0; turn < 540; ++turn) {
    page += "<div class=\"txt\"><b>Sprecher " + std::to_string(turn % 3 + 1) +
            "</b> Das ist ein Beitrag mit einigen Sätzen über das Projekt, die Termine und das Budget, "
            "lang genug für zwei oder drei Zeilen auf einem Blatt.</div>\n";
  }
  return page + "</body></html>";
}

void exportOnce(benchmark::State& state, const std::string& html) {
  (void)app();
  bool ended = false;
  bool ok = false;
  quindle::app::PDFExport::Options options;
  options.log = [](std::string_view) {};
  quindle::app::PDFExport::save(
      html, folder() / "bench.pdf", [&](bool result) { ended = true, ok = result; }, options);
  QEventLoop loop;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (ended) loop.quit();
  });
  poll.start(1);
  loop.exec();
  if (!ok) state.SkipWithError("the export failed");
}

// The page objects of a PDF: "/Type /Page" not followed by "s" (which would be the page tree).
int sheetsOf(const fs::path& pdf) {
  std::ifstream in(pdf, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  constexpr std::string_view kPage = "/Type /Page";
  int sheets = 0;
  for (std::size_t at = bytes.find(kPage); at != std::string::npos; at = bytes.find(kPage, at + 1)) {
    if (at + kPage.size() >= bytes.size() || bytes[at + kPage.size()] != 's') ++sheets;
  }
  return sheets;
}

void BM_PdfEmptyPageBaseline(benchmark::State& state) {
  for (auto _ : state) exportOnce(state, "<!doctype html><html><body></body></html>");
}
BENCHMARK(BM_PdfEmptyPageBaseline)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_Pdf20Pages(benchmark::State& state) {
  const std::string html = twentySheets();
  for (auto _ : state) exportOnce(state, html);
  state.counters["sheets"] = sheetsOf(folder() / "bench.pdf");
}
BENCHMARK(BM_Pdf20Pages)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
