// Feeds arbitrary bytes, as our GNOME Shell extension's List and FrontWindow answers, to their readers.
// Nothing may crash; every window read has an id and a process.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/desktop/shell/ShellWindowList.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quindle::platform::desktop::shell;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto list = shellWindowList(text)) {
    if (list->windows.size() > kMostShellWindows) std::abort();
    for (const auto& w : list->windows) {
      if (w.id == 0 || w.pid <= 0) std::abort();
    }
  }
  if (const auto front = shellFrontWindow(text); front && (front->id == 0 || front->pid <= 0)) std::abort();
  return 0;
}
