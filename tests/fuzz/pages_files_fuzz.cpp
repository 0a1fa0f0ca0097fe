// Feeds arbitrary bytes, as a page file may hold them, to the pages model's own reading of the file: the
// first 16 KiB, and on to 64 KiB only when the summary is not settled by then; the first bytes are also a
// file name for the list's page-name check. Nothing may crash; the summary read in steps is the summary of
// the file's first 64 KiB read at once, and a page name ends in ".html" after at least one character.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "app/pages/PagesModel.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace fs = std::filesystem;
  static const fs::path folder = [] {
    const auto p = fs::temp_directory_path() / ("quindle-fuzz-pages-" + std::to_string(::getpid()));
    fs::create_directories(p);
    return p;
  }();
  // Replayed in every test run: the folder goes with the process.
  static const int removed = std::atexit(+[] {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  });
  (void)removed;
  const fs::path file = folder / "Seite.html";
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  static std::string buffer;  // reused, as the model reuses it for every page of a list
  const quindle::app::PageSummary read = quindle::app::PagesModel::summary(file, buffer);
  if (!(read == quindle::app::summarizePage(bytes))) std::abort();

  const std::string_view name = bytes.substr(0, 255);  // a file name's longest
  if (quindle::app::PagesModel::isPageName(name)) {
    std::string tail(name.substr(name.size() - std::min<std::size_t>(5, name.size())));
    for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name.size() < 6 || tail != ".html") std::abort();
  }
  return 0;
}
