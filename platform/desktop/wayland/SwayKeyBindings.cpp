/*
 * Adds key bindings to sway that do nothing but carry a tagged action name, and takes them away
 * again. add reads the user's configuration with its includes, refuses key combinations already
 * bound there, and binds the rest over IPC. A binding is in added_ while wanted, and in waiting_
 * when its removal is put off because the hold key is down; sway still has it in both cases.
 * releaseHeld(false) carries out the removals put off. When a keeper is set, it is told of each
 * binding made and each one removed, by the text of its unbind command.
 */
#include "platform/desktop/wayland/SwayKeyBindings.h"

#include <algorithm>
#include <map>
#include <sstream>

#include "platform/desktop/wayland/SwayConfigFiles.h"

namespace quindle::platform::desktop::wayland {

namespace {

std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  std::string w;
  while (in >> w) out.push_back(w);
  return out;
}

std::string substitute(std::string text, const std::map<std::string, std::string>& variables) {
  // Longest names first, so that $mod does not eat into $modifier.
  std::vector<std::pair<std::string, std::string>> byLength(variables.begin(), variables.end());
  std::sort(byLength.begin(), byLength.end(),
            [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
  for (const auto& [name, value] : byLength) {
    for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + value.size())) {
      text.replace(at, name.size(), value);
    }
  }
  return text;
}

}  // namespace

// While the hold key is down, this leaves release bindings in waiting_ and so in sway. They are
// still on the keeper's list, if there is one, and it removes them after this process.
SwayKeyBindings::~SwayKeyBindings() { removeAll(); }

namespace {
// The trailing blank separates the tag from the action, and commandFor and actionOf both depend on
// it: the action toggle becomes "nop quindle-key toggle" and is cut back to toggle.
constexpr std::string_view kNopTag = "nop quindle-key ";
}  // namespace

std::string SwayKeyBindings::commandFor(const std::string& action) { return std::string(kNopTag) + action; }

// A command without the tag belongs to someone else's binding and gives an empty string.
std::string SwayKeyBindings::actionOf(const std::string& command) {
  return command.starts_with(kNopTag) ? command.substr(kNopTag.size()) : std::string();
}

// For the keys Mod4+space and the action toggle, a press binding reads "bindsym --no-repeat
// Mod4+space nop quindle-key toggle". The flag keeps a key held down from running it again and
// again.
std::string SwayKeyBindings::bindCommand(const CompositorBinding& b) {
  return std::string(b.byCode ? "bindcode " : "bindsym ") + (b.release ? "--release " : "--no-repeat ") + b.keys + " " +
         commandFor(b.action);
}

// The text also serves as the binding's name in the keeper, which looks for an exact match and
// recognises release bindings by the start "unbindsym --release " or "unbindcode --release ". A
// change here must be made there too.
std::string SwayKeyBindings::unbindCommand(const CompositorBinding& b) {
  return std::string(b.byCode ? "unbindcode " : "unbindsym ") + (b.release ? "--release " : "--no-repeat ") + b.keys;
}

std::vector<std::string> SwayKeyBindings::userBindings(const std::string& config) {
  std::vector<std::string> out;
  std::map<std::string, std::string> variables;
  std::istringstream lines(config);
  std::string line;
  int otherModeDepth = 0;  // inside a `mode "name" { ... }` block: those keys bind in that mode only
  while (std::getline(lines, line)) {
    const auto w = words(line);
    if (w.empty() || w[0].starts_with("#")) continue;
    if (otherModeDepth > 0) {
      // Braces are counted so that a nested block does not end the mode early: one opened inside
      // takes the depth from 1 to 2, its end back to 1, and the mode's own brace to 0.
      otherModeDepth += static_cast<int>(std::count(line.begin(), line.end(), '{')) -
                        static_cast<int>(std::count(line.begin(), line.end(), '}'));
      continue;
    }
    if (w[0] == "mode" && line.find('{') != std::string::npos) {
      otherModeDepth = 1;
      continue;
    }
    if (w[0] == "set" && w.size() >= 3 && w[1].starts_with("$")) {
      variables[w[1]] = substitute(w[2], variables);
      continue;
    }
    if (w[0] != "bindsym") continue;
    for (std::size_t i = 1; i < w.size(); ++i) {
      // Options stand before the keys, so the first word without dashes is the combination. With
      // $mod set to Mod4, "bindsym --locked $mod+d exec menu" gives Mod4+d, then normalised for
      // comparison.
      if (w[i].starts_with("--")) continue;
      out.push_back(normalisedKeys(substitute(w[i], variables)));
      break;
    }
  }
  return out;
}

std::vector<BindingRefusal> SwayKeyBindings::add(const std::vector<CompositorBinding>& bindings) {
  std::vector<BindingRefusal> refused;
  std::string why;
  const auto config = ipc_.config(why);
  if (!config) {
    // Without the configuration a clash with the user's bindings could not be seen, so nothing is
    // bound.
    for (const auto& b : bindings) refused.push_back({b.keys, why});
    return refused;
  }
  // sway answers with its main file only; the user's bindings may stand in the files it includes.
  const auto taken = userBindings(withIncludes(*config, swayConfigPath(ipc_.peerPid())));
  for (const auto& b : bindings) {
    if (std::find(added_.begin(), added_.end(), b) != added_.end()) continue;
    // Its removal was put off, so sway and the keeper still have it: taking it back into added_ is
    // enough, and binding again would list it twice with the keeper.
    if (const auto waiting = std::find(waiting_.begin(), waiting_.end(), b); waiting != waiting_.end()) {
      waiting_.erase(waiting);
      added_.push_back(b);
      continue;
    }
    // Only bindings by symbol are compared, since userBindings collects bindsym lines alone.
    if (!b.byCode && std::find(taken.begin(), taken.end(), normalisedKeys(b.keys)) != taken.end()) {
      refused.push_back({b.keys, "your sway configuration binds " + b.keys + " already; it keeps your binding"});
      continue;
    }
    const auto results = ipc_.run(bindCommand(b), why);
    if (!results) {
      refused.push_back({b.keys, why});
      continue;
    }
    // One command was sent, so the first result is its outcome.
    if (results->empty() || !results->front().success) {
      refused.push_back(
          {b.keys, "sway refused to bind " + b.keys + (results->empty() ? "" : ": " + results->front().error)});
      continue;
    }
    added_.push_back(b);
    if (keeper_ != nullptr) keeper_->added(unbindCommand(b));
  }
  return refused;
}

bool SwayKeyBindings::remove(const std::vector<CompositorBinding>& bindings) {
  bool answered = true;
  for (const auto& b : bindings) {
    const auto found = std::find(added_.begin(), added_.end(), b);
    if (found == added_.end()) continue;
    added_.erase(found);
    // Removing a release binding while sway holds it for the pressed key can bring sway down, so
    // it waits for releaseHeld(false). The keeper is not told yet and would still remove it if
    // this process ended first.
    if (b.release && releaseHeld_) {
      waiting_.push_back(b);
      continue;
    }
    // unbind stands first so that it runs even after an earlier one went unanswered.
    answered = unbind(b) && answered;
  }
  return answered;
}

bool SwayKeyBindings::unbind(const CompositorBinding& b) {
  if (keeper_ != nullptr) keeper_->removed(unbindCommand(b));
  std::string why;
  // A binding sway no longer knows is gone all the same; only silence is a failure.
  return ipc_.run(unbindCommand(b), why).has_value();
}

void SwayKeyBindings::releaseHeld(bool held) {
  releaseHeld_ = held;
  if (held) return;
  // The list is taken over and emptied before the first unbind; clear is needed because a
  // moved-from vector has no guaranteed content.
  const auto waiting = std::move(waiting_);
  waiting_.clear();
  for (const auto& b : waiting) (void)unbind(b);
}

bool SwayKeyBindings::removeAll() {
  // A copy, because remove erases from added_ while it walks the list it was given.
  const auto all = added_;
  return remove(all);
}

}  // namespace quindle::platform::desktop::wayland
