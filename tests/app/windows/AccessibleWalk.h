// What the accessibility tests look for in a walk over the application (walkApplication): elements by role
// and name, the radio buttons of a group, the elements a screen reader could not tell about, and a print of
// the tree for a failing test's message.
#pragma once

#include <chrono>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/desktop/support/Accessibility.h"
#include "tests/desktop/support/Effect.h"

namespace quindle::testsupport {

// The showing elements of `role` named `name` (any name when empty), in walk order.
inline std::vector<const WalkedElement*> findAll(const std::vector<WalkedElement>& all, const std::string& role,
                                                 const std::string& name) {
  std::vector<const WalkedElement*> out;
  for (const WalkedElement& e : all) {
    if (e.showing && e.role == role && (name.empty() || e.name == name)) out.push_back(&e);
  }
  return out;
}

inline const WalkedElement* find(const std::vector<WalkedElement>& all, const std::string& role,
                                 const std::string& name) {
  const auto found = findAll(all, role, name);
  return found.empty() ? nullptr : found.front();
}

inline const WalkedElement* findPrefix(const std::vector<WalkedElement>& all, const std::string& role,
                                       const std::string& prefix) {
  for (const WalkedElement& e : all) {
    if (e.showing && e.role == role && e.name.rfind(prefix, 0) == 0) return &e;
  }
  return nullptr;
}

// The walked elements of the first showing element of `role` (named `name`, any name when empty): itself and
// everything below it; empty when there is none.
inline std::vector<WalkedElement> subtree(const std::vector<WalkedElement>& all, const std::string& role,
                                          const std::string& name = {}) {
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (!all[i].showing || all[i].role != role || !(name.empty() || all[i].name == name)) continue;
    std::vector<WalkedElement> out{all[i]};
    for (std::size_t j = i + 1; j < all.size() && all[j].depth > all[i].depth; ++j) out.push_back(all[j]);
    return out;
  }
  return {};
}

// The radio buttons directly below the showing element named `name`.
inline std::vector<const WalkedElement*> radioGroup(const std::vector<WalkedElement>& all, const std::string& name) {
  std::vector<const WalkedElement*> out;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (!all[i].showing || all[i].name != name || all[i].role == "radio button") continue;
    for (std::size_t j = i + 1; j < all.size() && all[j].depth > all[i].depth; ++j) {
      if (all[j].depth == all[i].depth + 1 && all[j].role == "radio button") out.push_back(&all[j]);
    }
    if (!out.empty()) return out;
  }
  return out;
}

// The showing elements a screen reader could not tell about, each as its path and what is wrong: a text or
// control without a name (an empty label among them: it is heard as a pause with nothing in it), a painted
// widget heard as a nameless container of nothing. (A switch's state is its role's: the bus of Qt 6.4 has
// no "checkable" state, and a check box or radio button is heard as checked or not checked.)
inline std::vector<std::string> silentElements(const std::vector<WalkedElement>& all) {
  static const std::set<std::string> named = {
      "push button", "check box",   "radio button", "toggle button", "page tab", "list item",  "progress bar",
      "combo box",   "text",        "entry",        "notification",  "dialog",   "menu item",  "image",
      "menu",        "spin button", "slider",       "link",          "heading",  "status bar", "label"};
  static const std::set<std::string> containers = {"filler", "panel", "unknown", "redundant object"};
  std::vector<std::string> out;
  for (const WalkedElement& e : all) {
    if (!e.showing || e.width <= 0 || e.height <= 0) continue;
    if (named.contains(e.role) && e.name.empty()) out.push_back(e.path + ": no name");
    if (containers.contains(e.role) && e.children == 0 && e.name.empty()) out.push_back(e.path + ": says nothing");
  }
  return out;
}

// The tree as indented lines of role, name and states, showing elements only.
inline std::string describe(const std::vector<WalkedElement>& all) {
  std::ostringstream out;
  for (const WalkedElement& e : all) {
    if (!e.showing) continue;
    out << std::string(static_cast<std::size_t>(e.depth) * 2, ' ') << e.role << " \"" << e.name << "\"";
    if (e.role == "check box" || e.role == "radio button") out << (e.checked ? " [checked]" : " [unchecked]");
    if (e.selected) out << " [selected]";
    if (e.focused) out << " [focused]";
    if (e.busy) out << " [busy]";
    if (e.value) out << " value " << *e.value;
    if (!e.description.empty()) out << " (" << e.description << ")";
    out << "\n";
  }
  return out.str();
}

// Walks the application every 100 ms (a walk that takes long, longer: pauseAfterLook) until `done` says yes of
// a walk (kept in `last` when given); false after the effects' deadline.
inline bool waitForWalk(const TestDesktop& desktop, int pid,
                        const std::function<bool(const std::vector<WalkedElement>&)>& done,
                        std::vector<WalkedElement>* last = nullptr) {
  const auto until = std::chrono::steady_clock::now() + kEffectDeadline;
  for (;;) {
    const auto started = std::chrono::steady_clock::now();
    std::vector<WalkedElement> all = walkApplication(desktop, pid);
    const auto took = std::chrono::steady_clock::now() - started;
    const bool yes = done(all);
    if (last != nullptr) *last = std::move(all);
    if (yes) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(pauseAfterLook(took, std::chrono::milliseconds(100)));
  }
}

}  // namespace quindle::testsupport
