// The one list of the words that must never reach the user: another operating system's keys, places and
// names (each as a whole word where it is one). The table check and the bus sweep of every window both
// search what the user reads for them; nothing else in the tree spells them.
#pragma once

#include <regex>

namespace quindle::testsupport {

inline const std::regex& otherSystemsWords() {
  static const std::regex words(
      R"((^|[^A-Za-z])(Macs?|MAC|macOS|Finder|Dock|fn|esc)([^A-Za-z]|$)|⌘|⌥|⌃|🌐|Menüleiste|menu bar|)"
      R"(Systemeinstellungen|System Settings)");
  return words;
}

}  // namespace quindle::testsupport
