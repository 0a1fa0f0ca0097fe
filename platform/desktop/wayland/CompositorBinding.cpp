#include "platform/desktop/wayland/CompositorBinding.h"

#include <algorithm>
#include <cctype>

namespace quindle::platform::desktop::wayland {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// The one name of a modifier, or empty when `word` is a key.
std::string modifierName(const std::string& word) {
  if (word == "ctrl" || word == "control") return "ctrl";
  if (word == "alt" || word == "mod1") return "alt";
  if (word == "shift") return "shift";
  if (word == "super" || word == "mod4" || word == "logo" || word == "win") return "super";
  if (word == "mod2") return "mod2";
  if (word == "mod3") return "mod3";
  if (word == "mod5") return "mod5";
  return {};
}

}  // namespace

std::string normalisedKeys(std::string_view keys) {
  std::vector<std::string> modifiers;
  std::vector<std::string> rest;
  std::size_t start = 0;
  while (start <= keys.size()) {
    std::size_t plus = keys.find('+', start);
    // A lone "+" as the key ("Ctrl++") stays a key.
    if (plus == start && plus + 1 == keys.size()) plus = std::string_view::npos;
    const std::string word = lower(keys.substr(start, plus == std::string_view::npos ? keys.npos : plus - start));
    if (!word.empty()) {
      const std::string modifier = modifierName(word);
      (modifier.empty() ? rest : modifiers).push_back(modifier.empty() ? word : modifier);
    }
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  std::sort(modifiers.begin(), modifiers.end());
  modifiers.erase(std::unique(modifiers.begin(), modifiers.end()), modifiers.end());
  std::string out;
  for (const auto& m : modifiers) out += m + "+";
  for (std::size_t i = 0; i < rest.size(); ++i) out += (i > 0 ? "+" : "") + rest[i];
  if (!out.empty() && out.back() == '+') out.pop_back();
  return out;
}

std::string shellQuoted(std::string_view word) {
  std::string out = "'";
  for (const char c : word) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

}  // namespace quindle::platform::desktop::wayland
