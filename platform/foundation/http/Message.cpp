/*
 * Keeps header fields in arrival order in a plain vector, searched linearly without regard to
 * case, and reads the body length from them.
 */
#include "platform/foundation/http/Message.h"

#include <strings.h>

#include <algorithm>
#include <charconv>

namespace quindle::platform::http {
namespace {

bool sameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

void HeaderFields::set(std::string name, std::string value) {
  // Removing first also means that a replaced field moves to the end of the list.
  remove(name);
  fields_.emplace_back(std::move(name), std::move(value));
}

void HeaderFields::add(std::string name, std::string value) { fields_.emplace_back(std::move(name), std::move(value)); }

void HeaderFields::remove(std::string_view name) {
  std::erase_if(fields_, [&](const auto& f) { return sameName(f.first, name); });
}

std::optional<std::string> HeaderFields::get(std::string_view name) const {
  for (const auto& [n, v] : fields_) {
    if (sameName(n, name)) return v;
  }
  return std::nullopt;
}

int64_t Response::expectedContentLength() const {
  auto value = header("Content-Length");
  if (!value || value->empty()) return -1;
  int64_t length = -1;
  auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), length);
  // The whole value must be digits: "12a" stops at the "a" and gives -1, as do "-5" and a number
  // too large for 64 bits.
  if (ec != std::errc() || end != value->data() + value->size() || length < 0) return -1;
  return length;
}

}  // namespace quindle::platform::http
