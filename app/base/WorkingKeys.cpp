/*
 * Holds the process's one record of the keys in force and turns the spellings of desktops into a
 * single one. The record lives in a function-local static with a mutex for the values; the
 * observer list beside it has no lock and belongs to the main thread. set() stores under the lock
 * and notifies after it, while current() returns a copy. canonicalChord() is independent of that
 * state: it splits a text into words, sorts these into modifiers and one key, and puts them
 * together in a fixed order.
 */
#include "app/base/WorkingKeys.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <mutex>
#include <utility>
#include <vector>

namespace quindle::app {

namespace {

struct Store {
  std::mutex mutex;
  WorkingKeys keys;                     // guarded by mutex
  ObserverList<WorkingKeys> observers;  // main thread
};

Store& store() {
  static Store s;
  return s;
}

std::string lower(std::string_view text) {
  std::string out(text);
  // The character goes through unsigned char because std::tolower is undefined for negative
  // values.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return out;
}

// A modifier's one name, or empty when `word` names none.
std::string_view modifierName(std::string_view word) {
  const std::string w = lower(word);
  if (w == "ctrl" || w == "control" || w == "primary" || w == "control_l" || w == "control_r") return "Ctrl";
  if (w == "alt" || w == "mod1" || w == "alt_l" || w == "alt_r" || w == "option") return "Alt";
  if (w == "shift" || w == "shift_l" || w == "shift_r") return "Shift";
  if (w == "super" || w == "logo" || w == "meta" || w == "mod4" || w == "win") return "Super";
  return {};
}

// A key's name as the chords spell it: a printing key as its character, others by a capitalised name.
std::string keyName(std::string_view word) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kNames = {{
      {"period", "."},
      {"minus", "-"},
      {"comma", ","},
      {"slash", "/"},
      {"space", "Space"},
      {"return", "Enter"},
      {"enter", "Enter"},
      {"kp_enter", "Enter"},
      {"escape", "Esc"},
      {"esc", "Esc"},
      {"tab", "Tab"},
      {"backspace", "Backspace"},
  }};
  const std::string w = lower(word);
  for (const auto& [name, shown] : kNames) {
    if (w == name) return std::string(shown);
  }
  // A single character is its own name, in upper case: "a" gives "A", "." stays. Longer names
  // missing from the table get a capital first letter, so "f5" gives "F5".
  if (word.size() == 1) return std::string(1, char(std::toupper(static_cast<unsigned char>(word[0]))));
  std::string out(word);
  out[0] = char(std::toupper(static_cast<unsigned char>(out[0])));
  return out;
}

}  // namespace

WorkingKeys WorkingKeys::current() {
  Store& s = store();
  const std::lock_guard lock(s.mutex);
  return s.keys;
}

void WorkingKeys::set(WorkingKeys keys) {
  Store& s = store();
  {
    const std::lock_guard lock(s.mutex);
    // Equal keys end here, so reporting the same state again makes no window redraw its texts.
    if (s.keys == keys) return;
    s.keys = keys;
  }
  // Notified after the lock is released: an observer that calls current() would otherwise wait on
  // a mutex its own thread holds.
  s.observers.notify(keys);
}

Subscription WorkingKeys::observe(std::function<void(const WorkingKeys&)> callback) {
  return store().observers.add(std::move(callback));
}

// Example: "<Control><Alt>space" splits into Control, Alt and space and gives "Ctrl+Alt+Space".
std::string canonicalChord(std::string_view desktop) {
  // Words: "<Control>" brackets, "+" and spaces separate; a "+" alone at the end is the plus key.
  std::vector<std::string> words;
  std::string word;
  auto flush = [&] {
    if (!word.empty()) words.push_back(std::exchange(word, {}));
  };
  for (std::size_t i = 0; i < desktop.size(); ++i) {
    const char c = desktop[i];
    if (c == '<') {
      flush();
      const std::size_t end = desktop.find('>', i);
      if (end == std::string_view::npos) return {};
      words.emplace_back(desktop.substr(i + 1, end - i - 1));
      i = end;
    } else if ((c == '+' && !(i + 1 == desktop.size() && word.empty())) || c == ' ') {
      flush();
    } else {
      // In "Ctrl++" the first "+" ends the word "Ctrl"; the second is last with no word begun, so
      // it lands here as the key.
      word += c;
    }
  }
  flush();
  if (words.empty()) return {};
  std::array<bool, 4> held{};
  constexpr std::array<std::string_view, 4> kOrder = {"Ctrl", "Alt", "Shift", "Super"};
  std::string key;
  for (const std::string& w : words) {
    const std::string_view m = modifierName(w);
    if (!m.empty()) {
      // The search always hits, as modifierName() returns only names listed in kOrder. A modifier
      // named twice counts once, and the order typed is lost: "Shift+Ctrl+a" gives "Ctrl+Shift+A".
      held[std::size_t(std::find(kOrder.begin(), kOrder.end(), m) - kOrder.begin())] = true;
    } else if (key.empty()) {
      key = keyName(w);
    } else {
      return {};  // two keys that are no modifiers: not a chord this reads
    }
  }
  // Modifiers alone, such as "<Control>", are no chord.
  if (key.empty()) return {};
  std::string out;
  for (std::size_t m = 0; m < kOrder.size(); ++m) {
    if (held[m]) out += std::string(kOrder[m]) + "+";
  }
  return out + key;
}

}  // namespace quindle::app
