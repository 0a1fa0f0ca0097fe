/*
 * Asks the page in a browser's front tab where the keyboard focus is, and can move it to a text
 * area. Each public function picks a JavaScript expression and compares the page's one-word
 * answer. evaluateInFront does the work between: it finds the tab through BrowserTabs, takes port
 * and target id from its reference and runs the expression together with the helpers. Nothing is
 * kept between calls.
 */
#include "app/targets/browser/BrowserFocus.h"

#include <string>
#include <string_view>

#include "app/targets/browser/BrowserTabs.h"
#include "platform/browser/DevToolsClient.h"

namespace quindle::app::BrowserFocus {
namespace {

// What takes typed text, and the focused element, followed into frames of the page's own origin. A page
// whose window does not have the focus (the address bar has it, or another window) has no field in focus.
constexpr std::string_view kHelpers = R"js(
const takesText = (e) => {
  if (!e || e.disabled || e.readOnly) return false;
  if (e.isContentEditable || e.tagName === 'TEXTAREA') return true;
  return e.tagName === 'INPUT' &&
      ['text', 'search', 'email', 'url', 'tel', 'password', 'number'].includes(e.type);
};
const focused = () => {
  let e = document.activeElement;
  while (e && (e.tagName === 'IFRAME' || e.tagName === 'FRAME')) {
    let inner = null;
    try { inner = e.contentDocument; } catch (x) {}
    if (!inner) return 'unknown';
    e = inner.activeElement;
  }
  if (!document.hasFocus()) return 'none';
  return takesText(e) ? 'field' : 'none';
};
const lastTextArea = () => {
  const shown = (e) => e.getClientRects().length > 0 && getComputedStyle(e).visibility !== 'hidden';
  const areas = [...document.querySelectorAll('textarea, [contenteditable]')].filter(
      (e) => takesText(e) && (e.tagName === 'TEXTAREA' || !e.parentElement || !e.parentElement.isContentEditable) &&
          shown(e));
  return areas.length > 0 ? areas[areas.length - 1] : null;
};
)js";

constexpr std::string_view kReadFocus = "focused()";
constexpr std::string_view kHasTextArea = "lastTextArea() ? 'yes' : 'no'";
// Calling focus() does not prove that the focus arrived, so focused() is read afterwards. In a
// page whose window lacks the focus this still answers 'none'.
constexpr std::string_view kFocusTextArea = "lastTextArea() ? (lastTextArea().focus(), focused()) : 'none'";

std::optional<std::string> evaluateInFront(int pid, std::string_view expression) {
  const auto tab = BrowserTabs::current(pid);
  if (!tab) return std::nullopt;
  const auto parts = BrowserTabs::referenceParts(tab->ref);
  if (!parts) return std::nullopt;
  std::string why;
  // The function wrapper keeps the const helpers out of the page's global scope, so asking the
  // same page again does not declare them twice.
  const std::string script = "(() => {" + std::string(kHelpers) + "return " + std::string(expression) + ";})()";
  return platform::browser::DevToolsClient(parts->first, BrowserTabs::kLimit).evaluate(parts->second, script, why);
}

}  // namespace

std::optional<bool> fieldFocused(int pid) {
  const auto answer = evaluateInFront(pid, kReadFocus);
  // An unreadable frame leaves the question as open as a missing answer does, so neither becomes
  // false.
  if (!answer || *answer == "unknown") return std::nullopt;
  return *answer == "field";
}

// A missing answer compares unequal to the text and so reads as false.
bool hasTextArea(int pid) { return evaluateInFront(pid, kHasTextArea) == "yes"; }

bool focusTextArea(int pid) { return evaluateInFront(pid, kFocusTextArea) == "field"; }

}  // namespace quindle::app::BrowserFocus
