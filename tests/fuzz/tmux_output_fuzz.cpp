// Feeds arbitrary bytes, as tmux prints them, to the readers of its list-clients output (the client under
// a terminal, the most recently active of several) and of the panes' ttys and titles (the panes running
// Claude Code). The processes named are looked up in /proc under the first process, which every process
// descends from. Nothing may crash or hang; a client read is one line of the output, and a pane found
// has a tty and a one-line name within the list's length.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/targets/terminal/TerminalOutput.h"
#include "app/targets/terminal/TerminalSessions.h"
#include "platform/foundation/text/Unicode.h"
#include "platform/foundation/text/Utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quindle::app;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto client = TerminalSessions::clientFromList(text, 1)) {
    if (client->name.find('\n') != std::string::npos || client->currentLine.find('\n') != std::string::npos)
      std::abort();
    if (const auto current = Terminals::parseCurrent(client->currentLine)) {
      if (!quindle::platform::utf8::isValid(current->name)) std::abort();
    }
  }
  for (const auto& pane : TerminalSessions::claudePanesFromList(text)) {
    if (pane.id.empty() || pane.name.find('\n') != std::string::npos) std::abort();
    if (!quindle::platform::utf8::isValid(pane.name)) std::abort();
    if (quindle::platform::unicode::graphemeCount(pane.name) > Terminals::kListNameLength) std::abort();
  }
  return 0;
}
