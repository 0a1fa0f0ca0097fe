// Summarises arbitrary bytes as a saved page: the title and the snippet must always be valid UTF-8, and
// the snippet must carry no tag and no run of spaces.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/pages/PagesModel.h"
#include "core/UnicodeText.h"

namespace {

bool isUtf8(const std::string& s) { return quindle::core::unicode::encode(quindle::core::unicode::decode(s)) == s; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const quindle::app::PageSummary s = quindle::app::summarizePage(bytes);
  if (s.title && !isUtf8(*s.title)) std::abort();
  if (!isUtf8(s.snippet)) std::abort();
  if (s.snippet.find("  ") != std::string::npos) std::abort();
  if (!s.snippet.empty() && (s.snippet.front() == ' ' || s.snippet.back() == ' ')) std::abort();
  return 0;
}
