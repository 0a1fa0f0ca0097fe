/*
 * Asks tmux for its clients and panes in formats defined here and reads the answers back by the
 * same field order. The blocking Now methods do the work, and the callback methods run them
 * through the command runner on a copy of this object. Reading or switching the current pane first
 * looks for the tmux client whose process descends from the terminal's, since that client is what
 * the terminal window shows. Commands that belong to one operation share one deadline.
 */
#include "app/targets/terminal/TerminalSessions.h"

#include <charconv>
#include <utility>

#include "app/targets/claude/ClaudeTitles.h"
#include "app/targets/common/TargetText.h"
#include "platform/desktop/PasteChords.h"
#include "platform/foundation/process/ProcessTree.h"

namespace quindle::app {
namespace {

using Clock = std::chrono::steady_clock;

// The pane's tty first: it never holds the separator, so a name holding one cannot shift the fields.
constexpr std::string_view kPaneName = "#{window_name} \xC2\xB7 Tab #{window_index}";

// A hex escape swallows every hex digit after it. The '#' ends "\x1F" here, but text starting with
// a digit or a to f would need a string of its own.
std::string listFormat() { return "#{pane_tty}\x1F" + std::string(kPaneName); }

// Names the variable fields last for the same reason.
std::string clientFormat() {
  // Four fields, as clientFromList() expects. The fourth is itself "<tty>|<name>", the form
  // Terminals::parseCurrent() reads.
  return "#{client_pid}\x1F#{client_activity}\x1F#{client_name}\x1F#{pane_tty}|" + std::string(kPaneName);
}

// Gives at most `count` parts, the last one keeping any further separators: with a count of 2,
// "a", "b" and "c" joined by separators give "a" and the rest. Too few separators give fewer
// parts, so callers check the size. The parts are views into the caller's text.
std::vector<std::string_view> fields(std::string_view line, std::size_t count) {
  std::vector<std::string_view> parts;
  while (parts.size() + 1 < count) {
    const auto at = line.find(Terminals::kSeparator);
    if (at == std::string_view::npos) break;
    parts.push_back(line.substr(0, at));
    line.remove_prefix(at + 1);
  }
  parts.push_back(line);
  return parts;
}

template <class Number>
std::optional<Number> number(std::string_view text) {
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text has to be the number: "12x" and an empty text give nothing.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Empty lines are left out, and the views are valid only as long as `text` is.
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const auto end = text.find('\n');
    if (end != 0) out.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

}  // namespace

TerminalSessions::TerminalSessions(CommandRunner& runner) : runner_(&runner) {}

const std::set<std::string, std::less<>>& TerminalSessions::supported() {
  // Built on the first call and shared afterwards; the language makes this initialization happen
  // once even with several threads.
  static const std::set<std::string, std::less<>> classes = [] {
    std::set<std::string, std::less<>> names;
    for (const auto& terminal : platform::desktop::terminalClasses()) names.emplace(terminal.windowClass);
    return names;
  }();
  return classes;
}

bool TerminalSessions::isTerminal(std::string_view instance, std::string_view className) {
  const auto& known = supported();
  return known.contains(className) || known.contains(instance);
}

// Takes a deadline instead of a duration, so that several commands together keep to one limit: if
// the first of 2000 ms uses 1500, the next gets 500. With less than a whole millisecond left,
// nothing is run.
std::optional<std::string> TerminalSessions::tmux(std::vector<std::string> args, Clock::time_point deadline) const {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  if (left <= std::chrono::milliseconds::zero()) return std::nullopt;
  return runner_->runNow({"tmux", std::move(args)}, left);
}

std::optional<TerminalSessions::Client> TerminalSessions::clientUnder(int terminalPid,
                                                                      Clock::time_point deadline) const {
  const auto output = tmux({"list-clients", "-F", clientFormat()}, deadline);
  if (!output) return std::nullopt;
  return clientFromList(*output, terminalPid);
}

std::optional<TerminalSessions::Client> TerminalSessions::clientFromList(std::string_view output, int terminalPid) {
  if (terminalPid <= 0) return std::nullopt;
  std::optional<Client> best;
  for (const std::string_view line : lines(output)) {
    const auto parts = fields(line, 4);
    if (parts.size() != 4) continue;
    const auto pid = number<int>(parts[0]);
    // Any depth of descent counts, because a tmux client is usually started from a shell inside
    // the terminal and is not its direct child.
    if (!pid || !platform::process::descendsFrom(*pid, terminalPid)) continue;
    // An unreadable activity counts as 0, so the client stays a candidate but loses to one with a
    // real time.
    const long long activity = number<long long>(parts[1]).value_or(0);
    // The first of equals stays: tmux lists its clients in a fixed order.
    if (!best || activity > best->activity) best = Client{std::string(parts[2]), std::string(parts[3]), activity};
  }
  return best;
}

std::vector<Terminals::Found> TerminalSessions::listNow() const {
  const auto output = tmux({"list-panes", "-a", "-F", listFormat()}, Clock::now() + kListLimit);
  if (!output) return {};
  return Terminals::parseList(*output);
}

std::optional<Terminals::Found> TerminalSessions::currentNow(int terminalPid) const {
  const auto client = clientUnder(terminalPid, Clock::now() + kCurrentLimit);
  if (!client) return std::nullopt;
  return Terminals::parseCurrent(client->currentLine);
}

bool TerminalSessions::selectNow(int terminalPid, const std::string& tty) const {
  // One deadline covers all three commands: finding the client, finding the pane and switching.
  const auto deadline = Clock::now() + kSelectLimit;
  if (tty.empty()) return false;
  const auto client = clientUnder(terminalPid, deadline);
  if (!client) return false;
  // The pane id takes the place of the name, so parseList() returns it in `name`: tty "/dev/pts/4"
  // with pane "%3" becomes that id and that name.
  const auto panes = tmux({"list-panes", "-a", "-F", "#{pane_tty}\x1F#{pane_id}"}, deadline);
  if (!panes) return false;
  for (const auto& pane : Terminals::parseList(*panes)) {
    if (pane.id != tty) continue;
    // The pane id ("%3") targets the session, window and pane at once.
    return tmux({"switch-client", "-c", client->name, "-t", pane.name}, deadline).has_value();
  }
  // Reached when no pane has this tty any more, for instance because it was closed after the
  // picker listed it.
  return false;
}

std::vector<Terminals::Found> TerminalSessions::claudePanesNow() const {
  const auto output = tmux({"list-panes", "-a", "-F", "#{pane_tty}\x1F#{pane_title}"}, Clock::now() + kListLimit);
  if (!output) return {};
  return claudePanesFromList(*output);
}

// Does not go through parseList(), which would cut the title to its length limit before the suffix
// could be seen.
std::vector<Terminals::Found> TerminalSessions::claudePanesFromList(std::string_view output) {
  std::vector<Terminals::Found> found;
  for (const std::string_view line : lines(output)) {
    const auto parts = fields(line, 2);
    if (parts.size() != 2 || parts[0].empty()) continue;
    // The suffix is looked for in the whole title, before the name is cut.
    auto title = ClaudeTitles::withoutSuffix(TargetText::oneLine(parts[1]));
    if (title) found.push_back({std::string(parts[0]), TargetText::prefix(*title, Terminals::kListNameLength)});
  }
  return found;
}

// The task holds a copy of this object, so it does not depend on the original still existing. The
// copy shares the runner pointer, so the runner itself must live on.
void TerminalSessions::list(std::function<void(std::vector<Terminals::Found>)> done) {
  runner_->perform<std::vector<Terminals::Found>>([sessions = *this] { return sessions.listNow(); }, std::move(done));
}

void TerminalSessions::current(int terminalPid, std::function<void(std::optional<Terminals::Found>)> done) {
  runner_->perform<std::optional<Terminals::Found>>(
      [sessions = *this, terminalPid] { return sessions.currentNow(terminalPid); }, std::move(done));
}

// The tty is moved into the task, which then owns its text while it runs on the other thread.
void TerminalSessions::select(int terminalPid, std::string tty, std::function<void(bool)> done) {
  runner_->perform<bool>(
      [sessions = *this, terminalPid, tty = std::move(tty)] { return sessions.selectNow(terminalPid, tty); },
      std::move(done));
}

void TerminalSessions::claudePanes(std::function<void(std::vector<Terminals::Found>)> done) {
  runner_->perform<std::vector<Terminals::Found>>([sessions = *this] { return sessions.claudePanesNow(); },
                                                  std::move(done));
}

}  // namespace quindle::app
