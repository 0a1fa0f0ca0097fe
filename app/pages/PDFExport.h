// Turns an HTML page into an A4 PDF file without showing anything: the page is laid out by a web
// engine page that is never shown and printed into the file (margins 36 pt top and bottom, 30 pt left
// and right; content wider than the sheet is scaled to fit, taller content goes on to further sheets).
//
// The page may load nothing from the network or the disk: every request other than the page itself is
// refused. An export ends when the page failed to load, the print finished, or the time-out passed.
// Each export lives on its own until it ends; `done` is told once, on the main thread.
//
// Main thread only; needs a QGuiApplication (QT_QPA_PLATFORM=offscreen without a display). Running as
// root, the web engine's sandbox is turned off, as the engine refuses to start otherwise.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace quindle::app {

class PDFExport {
 public:
  using Done = std::function<void(bool ok)>;
  using LogLine = std::function<void(std::string_view)>;

  struct Options {
    // A page that neither loads nor fails, or a print that never ends, is given up after this long.
    std::chrono::milliseconds timeout{std::chrono::seconds(60)};
    LogLine log;  // the application log when empty
  };

  // Starts an export of `html` into `to` and returns at once. The result reaches `done` later; the log
  // says "pdf <file name>: saved", ": print failed" or ": load failed: <why>".
  static void save(std::string html, std::filesystem::path to, Done done = {});
  static void save(std::string html, std::filesystem::path to, Done done, Options options);

  // Exports started and not yet ended.
  [[nodiscard]] static std::size_t running();

  // Where a PDF's page boxes say the sheet is A4 laid out on a print grid (594.96 × 841.92 pt),
  // rewrites them to the exact A4 size (595.28 × 841.89 pt) in place, keeping every byte offset.
  static void exactA4(std::string& pdf);
};

}  // namespace quindle::app
