// Reloading the saved pages: 500 pages of 200 KiB (half dictations, half transcripts), listed, dated and
// summarised from their first 64 KiB. The baseline opens each of the same files and reads 64 KiB of it,
// in the same run; the figure to read is the ratio of the two (target: at most 1.5).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "app/base/VirtualScheduler.h"
#include "app/pages/PagesModel.h"

namespace {

namespace fs = std::filesystem;

constexpr int kPages = 500;
// 204800 bytes, so the 500 pages come to 102,400,000 bytes on disk.
constexpr std::size_t kPageBytes = 200 * 1024;

std::string transcriptPage(int n) {
  std::string page = "<!doctype html><html><head><meta charset=\"utf-8\"><title>Gespräch " + std::to_string(n) +
                     " &amp; Notizen</title><style>body{font:16px sans-serif}</style></head><body>";
  // The size is tested before a turn is added, so a page ends past kPageBytes by at most one turn
  // plus the closing tags, never short of it. Speakers cycle through 1, 2 and 3: turn 4 gives 4 %
  // 3 + 1 = 2.
  for (int turn = 0; page.size() < kPageBytes; ++turn) {
    page += "<div class=\"turn\"><span class=\"who\">Sprecher " + std::to_string(turn % 3 + 1) +
            "</span><div class=\"txt\">Das ist der Beitrag Nummer " + std::to_string(turn) +
            " mit ein paar Wörtern über das Projekt, die Termine und das Budget.</div></div>\n";
  }
  return page + "</body></html>";
}

std::string dictationPage(int n) {
  std::string page = "<!doctype html><html><head><meta charset=\"utf-8\"><title>Diktat " + std::to_string(n) +
                     "</title></head><body><div class=\"sheet\">";
  while (page.size() < kPageBytes)
    page += "<p class=\"txt\">Ein Absatz des Diktats mit &lt;Zeichen&gt; &amp; Text.</p>\n";
  return page + "</div></body></html>";
}

// Writes the pages on the first call and returns the same list afterwards. That first call also
// sets the pages root in the environment, which is why BM_Reload500Pages calls it before building
// its model.
const std::vector<fs::path>& pages() {
  static const std::vector<fs::path> list = [] {
    std::string pattern = (fs::temp_directory_path() / "pages_bench_XXXXXX").string();
    // mkdtemp replaces the X's in place, so from here on pattern holds the name of the real
    // folder.
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    ::setenv("TARNWICK_PAGES_ROOT", pattern.c_str(), 1);
    // 100 MB of pages: gone again when the benchmark ends.
    static const std::string folder = pattern;
    // atexit takes a plain function pointer, so the lambda can't capture and the folder's name has
    // to be static. Being constructed before this registration, it is destroyed only after the
    // handler has run.
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(folder, ignored);
    });
    std::vector<fs::path> out;
    for (int i = 0; i < kPages; ++i) {
      // Even numbers are dictations and odd ones transcripts, 250 of each: seite_0.html goes to
      // Diktate, seite_1.html to Transkripte.
      const bool dictation = i % 2 == 0;
      const fs::path dir = fs::path(pattern) / (dictation ? "Diktate" : "Transkripte");
      fs::create_directories(dir);
      const fs::path file = dir / ("seite_" + std::to_string(i) + ".html");
      // The stream is a temporary, so the file is closed at the end of this statement.
      std::ofstream(file, std::ios::binary) << (dictation ? dictationPage(i) : transcriptPage(i));
      out.push_back(file);
    }
    return out;
  }();
  return list;
}

class NoDesktop : public quindle::app::PageDesktop {
 public:
  std::optional<std::string> moveToTrash(const fs::path&) override { return std::nullopt; }
  void openFolder(const fs::path&) override {}
  void openFile(const fs::path&) override {}
  void reveal(const fs::path&) override {}
};

void BM_Read64KiBOfEachBaseline(benchmark::State& state) {
  // Sized by the model's own constant, so the baseline keeps reading as much as a summary if that
  // changes.
  std::vector<char> buffer(quindle::app::PagesModel::kSummaryBytes);
  (void)pages();  // written before the clock starts
  for (auto _ : state) {
    for (const fs::path& file : pages()) {
      const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
      std::size_t got = 0;
      // read may return fewer bytes than asked for, so it repeats until the buffer is full; end of
      // file (0) or an error (negative) ends it early.
      while (got < buffer.size()) {
        const ssize_t n = ::read(fd, buffer.data() + got, buffer.size() - got);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
      }
      ::close(fd);
      benchmark::DoNotOptimize(got);
    }
  }
  state.SetItemsProcessed(state.iterations() * kPages);
}
BENCHMARK(BM_Read64KiBOfEachBaseline)->Unit(benchmark::kMillisecond);

void BM_Reload500Pages(benchmark::State& state) {
  (void)pages();
  quindle::app::VirtualScheduler scheduler;
  // Declared before the model, as the scheduler is, so both outlive it.
  NoDesktop desktop;
  quindle::app::PagesModel model(scheduler, desktop, [](std::string_view) {});
  for (auto _ : state) {
    // Emptied first, so the count below can only come from this reload and not from the previous
    // iteration.
    model.pages.set({});
    model.reload();
    if (model.pages.get().size() != kPages) state.SkipWithError("not every page was listed");
  }
  state.SetItemsProcessed(state.iterations() * kPages);
}
BENCHMARK(BM_Reload500Pages)->Unit(benchmark::kMillisecond);

}  // namespace
