// A listing page body and its Link header, as a hostile hub could send them.
#include <cstddef>
#include <cstdint>
#include <string>

#include "models/Download/HFTreeLister.h"
#include "models/ModelRegistry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quindle::models;
  static const bool configured = [] {
    ModelRegistry::setBaseURL("http://hub.invalid");
    return true;
  }();
  (void)configured;
  const std::string input(reinterpret_cast<const char*>(data), size);
  // The first line is the Link header of every page; the rest is the body.
  const auto newline = input.find('\n');
  const std::string link = newline == std::string::npos ? "" : input.substr(0, newline);
  const std::string body = newline == std::string::npos ? input : input.substr(newline + 1);
  int pages = 0;
  HFTreeLister::Fetch fetch = [&](const std::string&) {
    if (++pages > 50) throw std::runtime_error("too many pages");
    quindle::platform::http::DataResponse page;
    page.body = body;
    page.response.statusCode = 200;
    if (!link.empty()) page.response.headers.add("Link", link);
    return page;
  };
  try {
    (void)HFTreeLister::listTree(
        "o/r", "main", "", [](const std::string&, bool dir) { return !dir; }, fetch);
  } catch (const std::exception&) {
  }
  return 0;
}
