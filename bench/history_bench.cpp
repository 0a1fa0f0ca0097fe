// Saving the history: adding one entry to a full history (1000 entries) copies the list, encodes it and
// writes the file atomically. The baseline is the atomic write alone of the same bytes, in the same run
// and the same folder, so the figure to read is the ratio of the two (target: at most 2).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "app/model/History.h"
#include "platform/foundation/files/AtomicFile.h"

namespace {

namespace fs = std::filesystem;
using quindle::app::History;

const fs::path& root() {
  static const fs::path path = [] {
    std::string pattern = (fs::temp_directory_path() / "history_bench_XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    ::setenv("TARNWICK_HISTORY_ROOT", pattern.c_str(), 1);
    return fs::path(pattern);
  }();
  return path;
}

History::Entry sample(int i) {
  auto e = History::Entry::make("Das ist der erkannte Text der Aufnahme Nummer " + std::to_string(i) +
                                    ", ungefähr so lang wie ein kurzes Diktat mit zwei oder drei Sätzen. "
                                    "Noch ein Satz, damit es realistisch bleibt.",
                                History::Kind::dictation, "aufnahme_2026-12-10_15-06-42.caf");
  e.status = "eingefügt";
  return e;
}

History& fullHistory() {
  (void)root();
  static History history([](std::string_view) {});
  if (history.entries.get().size() < History::kMaxEntries) {
    std::vector<History::Entry> list;
    for (int i = 0; i < static_cast<int>(History::kMaxEntries); ++i) list.push_back(sample(i));
    history.entries.set(std::move(list));
  }
  return history;
}

void BM_AtomicWriteBaseline(benchmark::State& state) {
  const std::string bytes = quindle::app::encodeHistory(fullHistory().entries.get());
  const fs::path file = root() / "baseline.json";
  for (auto _ : state) quindle::platform::files::writeFileAtomically(file, bytes);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_AtomicWriteBaseline)->Unit(benchmark::kMillisecond);

void BM_SaveHistory1000(benchmark::State& state) {
  History& history = fullHistory();
  int i = 0;
  for (auto _ : state) history.add(sample(i++));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fs::file_size(root() / "history.json")));
}
BENCHMARK(BM_SaveHistory1000)->Unit(benchmark::kMillisecond);

}  // namespace
