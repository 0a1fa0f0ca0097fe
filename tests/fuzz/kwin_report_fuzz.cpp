// Feeds arbitrary bytes, as our KWin script's reports and activation answers, to their readers. Nothing
// may crash; every window read has an id of kwin's form and a process.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/desktop/kwin/KWinReport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quindle::platform::desktop::kwin;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto report = kwinReport(text)) {
    if (report->windows.size() > kMostKWinWindows) std::abort();
    if (!report->active.empty() && !isKWinWindowId(report->active)) std::abort();
    for (const auto& w : report->windows) {
      if (!isKWinWindowId(w.id) || w.pid <= 0) std::abort();
    }
  }
  (void)kwinActivation(text);
  return 0;
}
