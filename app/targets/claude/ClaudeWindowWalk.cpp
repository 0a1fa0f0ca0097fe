/*
 * Takes the first window the application offers, then decides in stages, each reached only when
 * the one before gave nothing: the window's own title, a known title near its top edge, a single
 * known title in or just below a selected element. The walk itself only gathers evidence; the
 * choice between header and marked titles is made after the queue runs empty or a bound stops it.
 * Each outcome carries a note, including the undecided ones.
 */
#include "app/targets/claude/ClaudeWindowWalk.h"

#include <algorithm>
#include <deque>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "app/targets/claude/ClaudeTitles.h"
#include "app/targets/common/TargetText.h"
#include "platform/foundation/text/Unicode.h"

namespace quindle::app::ClaudeWindowWalk {
namespace {

namespace atspi = platform::desktop::atspi;
using ElementPtr = std::unique_ptr<atspi::Element>;

ElementPtr window(atspi::WindowOrError found) {
  if (auto* element = std::get_if<ElementPtr>(&found)) return std::move(*element);
  return nullptr;
}

std::string joined(const std::vector<std::string>& parts, std::string_view between) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += between;
    out += parts[i];
  }
  return out;
}

// `depth` is the parent's distance from the nearest selected element, not this element's own; the
// walk adds the step when it takes the item out.
struct Queued {
  ElementPtr element;
  int depth;
};

}  // namespace

Result titleInFront(atspi::Application& app, const std::set<std::string, std::less<>>& knownTitles,
                    const Timing& timing) {
  const auto sleep = timing.sleep ? timing.sleep : [](Clock::duration d) { std::this_thread::sleep_for(d); };

  ElementPtr front = window(app.focusedWindow());
  if (!front) front = window(app.mainWindow());
  if (!front) {
    auto all = app.windows();
    if (!all.empty()) front = std::move(all.front());
  }
  if (!front) {
    // A window that is just being made may show up a moment later.
    sleep(kSecondLookPause);
    front = window(app.focusedWindow());
    if (!front) front = window(app.mainWindow());
  }
  if (!front) {
    // Asked once more only to get an error code for the note; a window that turns up now is not
    // used, and the code is then 0.
    const auto last = app.focusedWindow();
    const int code = std::holds_alternative<int>(last) ? std::get<int>(last) : 0;
    return {std::nullopt, "kein Fenster (AX " + std::to_string(code) + ")"};
  }

  // The budget starts here, so the search for a window and its pause do not count against it, but
  // the read of the window's title does.
  const auto start = timing.now();
  const auto known = [&](const std::string& title) { return knownTitles.contains(title); };
  const auto windowAttributes = front->read(kWindowLimit);
  if (windowAttributes && windowAttributes->title) {
    if (auto title = ClaudeTitles::knownTitle(*windowAttributes->title, known)) {
      return {std::move(*title), "Fenstertitel: " + *windowAttributes->title + " \xE2\x86\x92 aus dem Fenstertitel"};
    }
  }
  const atspi::Point origin =
      windowAttributes && windowAttributes->position ? *windowAttributes->position : atspi::Point{};

  std::vector<std::string> headerTexts;
  std::vector<std::pair<std::string, double>> headerCandidates;
  std::set<std::string, std::less<>> marked;
  std::set<std::string, std::less<>> foundNames;
  std::size_t taken = 0;
  std::deque<Queued> queue;
  queue.push_back({std::move(front), kDepthCap});
  while (!queue.empty() && taken < kMaxElements) {
    // Checked between elements only, so a slow read can still carry the walk past the budget.
    if (timing.now() - start >= kBudget) break;
    Queued item = std::move(queue.front());
    queue.pop_front();
    ++taken;
    const auto attributes = item.element->read(kElementLimit);
    // An element that cannot be read takes its whole subtree out of the walk, though it still
    // counts as taken.
    if (!attributes) continue;
    const bool current =
        attributes->ariaCurrent && !attributes->ariaCurrent->empty() && *attributes->ariaCurrent != "false";
    const bool selected = attributes->selected.value_or(false) || current;
    // A selected row has 0, its children 1, and a text five levels down 5, which still counts as
    // marked; the sixth level does not. With nothing selected above, the value stays at 99, since
    // the cap stops 99 + 1.
    const int depth = selected ? 0 : std::min(item.depth + 1, kDepthCap);
    bool inHeader = false;
    double dx = 0;
    if (attributes->position) {
      const double dy = attributes->position->y - origin.y;
      dx = attributes->position->x - origin.x;
      inHeader = dy >= 0 && dy < kHeaderBand;
    }
    for (const auto* text : {&attributes->title, &attributes->value, &attributes->description}) {
      if (!*text) continue;
      const std::string trimmed = TargetText::trimmed(**text);
      if (trimmed.empty()) continue;
      // These texts serve the note only; the decision rests on the known titles below.
      if (inHeader && headerTexts.size() < kHeaderTexts &&
          platform::unicode::graphemeCount(trimmed) <= kHeaderTextLength &&
          std::find(headerTexts.begin(), headerTexts.end(), trimmed) == headerTexts.end()) {
        headerTexts.push_back(trimmed);
      }
      if (!knownTitles.contains(trimmed)) continue;
      foundNames.insert(trimmed);
      if (inHeader) headerCandidates.emplace_back(trimmed, dx);
      if (depth <= kMarkedDepth) marked.insert(trimmed);
    }
    for (auto& child : item.element->children(kElementLimit)) {
      if (child) queue.push_back({std::move(child), depth});
    }
  }

  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(timing.now() - start).count();
  std::vector<std::string> firstMarked;
  for (const auto& name : marked) {
    if (firstMarked.size() == 3) break;
    firstMarked.push_back(name);
  }
  std::string note = std::to_string(taken) + " Elemente, " + std::to_string(elapsed) +
                     " ms, Kopf: " + joined(headerTexts, " / ") + ", markiert: " + joined(firstMarked, " / ") +
                     ", Namen im Fenster: " + std::to_string(foundNames.size());
  if (!headerCandidates.empty()) {
    // The smallest distance from the window's left edge wins; among equals, the one the walk met
    // first.
    const auto leftmost = std::min_element(headerCandidates.begin(), headerCandidates.end(),
                                           [](const auto& a, const auto& b) { return a.second < b.second; });
    return {leftmost->first, note + " \xE2\x86\x92 aus dem Kopf"};
  }
  // A set, so one title found in several marked places still decides, while two different titles
  // leave the result open.
  if (marked.size() == 1) return {*marked.begin(), note + " \xE2\x86\x92 markierte Zeile"};
  return {std::nullopt, note};
}

}  // namespace quindle::app::ClaudeWindowWalk
