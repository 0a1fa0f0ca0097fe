// Feeds arbitrary bytes, as a session file may hold them, to the session parser. Nothing may crash or
// hang, and a session that comes out has a one-line title.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/targets/claude/ClaudeSessions.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto session = quindle::app::ClaudeSessions::parseText(text)) {
    if (session->title.find('\n') != std::string::npos) std::abort();
  }
  return 0;
}
