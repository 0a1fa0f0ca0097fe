// A window walked with Tab alone, as a user without a pointer walks it: keys go to the window through XTest,
// and after each one the accessibility bus says which control has the focus. What the walk must show: every
// control the window shows is reached, in the order they are seen (top to bottom, left to right within a
// line).
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/AppDesktop.h"
#include "tests/app/windows/AccessibleWalk.h"
#include "tests/desktop/support/Accessibility.h"
#include "tests/desktop/support/Effect.h"
#include "tests/desktop/support/TestDesktop.h"

namespace quindle::testsupport {

// The roles of the controls Tab stops at; a focusable group (a segmented picker) is one stop too.
inline const std::set<std::string> kTabControls = {"push button", "check box", "radio button", "page tab",
                                                   "combo box",   "text",      "entry",        "toggle button"};

struct TabStop {
  std::string role;
  std::string name;
  int x = 0, y = 0, width = 0, height = 0;
  [[nodiscard]] std::string key() const { return role + " \"" + name + "\""; }
};

// The Tab stops a walk shows inside the frame named `frameName`, in the order they are seen: sorted by
// their tops, a stop joins a line when its middle lies within the height of each stop of the line and theirs
// within its own, and each line reads from left to right. With `inView` false, also those scrolled out of
// the frame's view.
inline std::vector<TabStop> stopsSeen(const std::vector<WalkedElement>& all, const std::string& frameName,
                                      bool inView = true) {
  const WalkedElement* frame = nullptr;
  for (const WalkedElement& e : all) {
    if (e.showing && e.role == "frame" && e.name == frameName) {
      frame = &e;
      break;
    }
  }
  std::vector<TabStop> stops;
  if (frame == nullptr) return stops;
  const std::size_t from = static_cast<std::size_t>(frame - all.data());
  for (std::size_t i = from + 1; i < all.size() && all[i].depth > frame->depth; ++i) {
    const WalkedElement& e = all[i];
    if (!e.showing || !e.focusable || !e.enabled || e.width <= 0 || e.height <= 0) continue;
    if (!kTabControls.contains(e.role) && e.role != "panel") continue;
    // Within the window's frame: a part scrolled out of the view is reached by Tab too, but not seen.
    if (inView && (e.y < frame->y || e.y + e.height > frame->y + frame->height)) continue;
    stops.push_back({e.role, e.name, e.x, e.y, e.width, e.height});
  }
  std::stable_sort(stops.begin(), stops.end(), [](const TabStop& a, const TabStop& b) { return a.y < b.y; });
  const auto within = [](const TabStop& s, const TabStop& in) {
    const int middle = s.y + s.height / 2;
    return middle >= in.y && middle < in.y + in.height;
  };
  std::vector<std::vector<TabStop>> lines;
  for (const TabStop& s : stops) {
    const bool joins = !lines.empty() && std::all_of(lines.back().begin(), lines.back().end(),
                                                     [&](const TabStop& m) { return within(s, m) && within(m, s); });
    if (!joins) lines.emplace_back();
    lines.back().push_back(s);
  }
  std::vector<TabStop> out;
  for (auto& line : lines) {
    std::stable_sort(line.begin(), line.end(), [](const TabStop& a, const TabStop& b) { return a.x < b.x; });
    out.insert(out.end(), line.begin(), line.end());
  }
  return out;
}

inline bool pressKey(const TestDesktop& desktop, const std::string& window, const std::string& key) {
  return xdotool(desktop, {"key", "--window", window, key});
}

// The focused control after a key, once the bus says it moved from `before` (or after two seconds, the
// same one).
inline std::optional<WalkedElement> focusAfter(const TestDesktop& desktop, int pid,
                                               const std::optional<WalkedElement>& before) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  std::optional<WalkedElement> now;
  do {
    const auto lookedAt = std::chrono::steady_clock::now();
    now = focusedElement(desktop, pid);
    if (now && (!before || now->role != before->role || now->name != before->name || now->x != before->x ||
                now->y != before->y)) {
      return now;
    }
    // Each look is answered element by element by the application that is to move the focus: paced by its
    // cost, it leaves the application the time to do so.
    std::this_thread::sleep_for(
        pauseAfterLook(std::chrono::steady_clock::now() - lookedAt, std::chrono::milliseconds(30)));
  } while (std::chrono::steady_clock::now() < until);
  return now;
}

inline std::string listed(const std::vector<TabStop>& stops) {
  std::string out;
  for (const TabStop& s : stops) {
    out += "  " + s.key() + " at " + std::to_string(s.x) + "," + std::to_string(s.y) + "\n";
  }
  return out;
}

// The stops Tab goes to (each press of it `pressTab`), from wherever the focus is until the first one comes
// round again, at most `limit` keys. Empty `failed` when the walk went; else what went wrong.
struct TabRound {
  std::vector<TabStop> walked;
  std::string failed;
};
inline TabRound tabRound(const TestDesktop& desktop, int pid, const std::function<bool()>& pressTab,
                         std::size_t limit) {
  TabRound round;
  std::optional<WalkedElement> focus = focusedElement(desktop, pid);
  for (std::size_t i = 0; i < limit; ++i) {
    if (!pressTab()) {
      round.failed = "the key did not go to the window";
      return round;
    }
    focus = focusAfter(desktop, pid, focus);
    if (!focus) {
      round.failed = "nothing has the focus after Tab " + std::to_string(i + 1);
      return round;
    }
    const TabStop stop{focus->role, focus->name, focus->x, focus->y, focus->width, focus->height};
    // Round again (a scrolled area shows the stop elsewhere than it was).
    if (!round.walked.empty() && stop.key() == round.walked.front().key()) break;
    round.walked.push_back(stop);
  }
  return round;
}
// The same through XTest, to the X window `window`.
inline TabRound tabRound(const TestDesktop& desktop, int pid, const std::string& window, std::size_t limit) {
  return tabRound(
      desktop, pid, [&] { return pressKey(desktop, window, "Tab"); }, limit);
}

// What is wrong with a round of Tab against the stops seen: a stop never reached, or the walk out of the
// order they are seen (the walk, turned to begin where the seen order begins, must list the seen stops in
// their order; stops out of the view, reached on the way, may lie in between). Empty when nothing is.
inline std::vector<std::string> tabWalkFaults(const std::vector<TabStop>& seen, const std::vector<TabStop>& walked) {
  std::vector<std::string> faults;
  std::set<std::string> reached;
  for (const TabStop& s : walked) reached.insert(s.key());
  for (const TabStop& s : seen) {
    if (!reached.contains(s.key())) faults.push_back(s.key() + " never had the focus");
  }
  std::vector<std::string> order;
  for (const TabStop& s : walked) order.push_back(s.key());
  if (seen.empty()) return faults;
  const auto begin = std::find(order.begin(), order.end(), seen.front().key());
  if (begin == order.end()) return faults;
  std::rotate(order.begin(), begin, order.end());
  std::size_t next = 0;
  for (const std::string& key : order) {
    if (next < seen.size() && key == seen[next].key()) ++next;
  }
  if (next < seen.size()) faults.push_back("Tab went out of the seen order at " + seen[next].key());
  return faults;
}

}  // namespace quindle::testsupport
