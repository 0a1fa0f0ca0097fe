// What the accessibility bus of the test desktop says about an application: the element that has the
// keyboard focus, when it is editable text. Talks AT-SPI over D-Bus; the first call points this process
// at the desktop's buses for good.
#pragma once

#include "tests/desktop/support/Effect.h"
#include "tests/desktop/support/TestDesktop.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quindle::testsupport {

struct FocusedText {
  std::string role;  // e.g. "entry", "text"
  std::string name;  // the accessible name
  std::string text;  // its whole text
};

// The focused editable-text element of the application with process id `pid`, or nullopt.
[[nodiscard]] std::optional<FocusedText> focusedEditableText(const TestDesktop& desktop, int pid);

// An element as a screen reader hears it.
struct AccessibleElement {
  std::string role;  // e.g. "check box"
  std::string name;
  bool enabled = false;  // neither insensitive nor disabled
  bool checked = false;
  // Where it lies on the screen; all 0 when it has no extents.
  int x = 0, y = 0, width = 0, height = 0;
};

// The first element named `name` in the application with process id `pid` (of that role, when `role` is not
// empty), or nullopt.
[[nodiscard]] std::optional<AccessibleElement> elementNamed(const TestDesktop& desktop, int pid,
                                                            const std::string& name, const std::string& role = {});

// The first element named `name` (of that role, when `role` is not empty) that shows in the application with
// process id `pid`, or nullopt. Hidden branches are not entered: a look that costs the application a fraction
// of elementNamed's on a window with pages, and that a page not chosen never answers.
[[nodiscard]] std::optional<AccessibleElement> shownElementNamed(const TestDesktop& desktop, int pid,
                                                                 const std::string& name, const std::string& role = {});

// Every text the application with process id `pid` shows on the screen, as a screen reader reads it: the
// names, descriptions and text contents of its elements that are showing, each once, in tree order.
[[nodiscard]] std::vector<std::string> shownTexts(const TestDesktop& desktop, int pid);

// shownTexts of the application's windows whose names begin with `windowPrefix` only: one window read
// while it is up, where a read of the whole application may take longer than a short-lived window stays.
[[nodiscard]] std::vector<std::string> shownTextsIn(const TestDesktop& desktop, int pid,
                                                    const std::string& windowPrefix);

// The first element whose name begins with `namePrefix` (of `role`, when not empty) that shows in the
// application's windows whose names begin with `windowPrefix`, the window itself included, with where it lies;
// nullopt when none shows. Hidden branches are not entered and little is read of each element: a look short
// enough for a notice that stays a few seconds, where a walk of the whole application may outlast it.
[[nodiscard]] std::optional<AccessibleElement> shownElementIn(const TestDesktop& desktop, int pid,
                                                              const std::string& windowPrefix,
                                                              const std::string& namePrefix,
                                                              const std::string& role = {});

// shownTexts once they stop changing (two reads 300 ms apart agree), up to 30 s; the last read when they
// never settled.
[[nodiscard]] std::vector<std::string> settledTexts(const TestDesktop& desktop, int pid);

// An element as a walk over the whole application meets it.
struct WalkedElement {
  std::string path;  // the roles and names from the application down to it, for messages
  std::string role;
  std::string name;
  std::string description;
  bool showing = false;  // showing and visible
  bool enabled = false;
  bool checkable = false;
  bool checked = false;
  bool selected = false;
  bool focusable = false;
  bool focused = false;
  bool busy = false;  // at work (a step that runs)
  int children = 0;
  int depth = 0;
  int x = 0, y = 0, width = 0, height = 0;
  std::vector<std::string> actions;  // the names of its actions, in order
  std::optional<double> value;       // its current value, when it has one
};

// Every element of the application with process id `pid`, depth first from its windows, down to the first
// element that does not show on each branch (itself listed, what lies below it not: none of it can show);
// empty when it is not on the bus.
[[nodiscard]] std::vector<WalkedElement> walkApplication(const TestDesktop& desktop, int pid);

// Does the first action of the first element named `name` (of `role`, when not empty) that shows, searched
// below the first showing element named `within` when that is not empty, and waits for its effect: a page
// tab selected, a radio button checked, a check box or toggle button changed (called once only: done twice
// it would undo itself); for other roles the application's taking the action, whose outcome the caller
// awaits. An element not there yet is looked for again, and an action that shows no effect is done again,
// until a generous deadline; the failure names what was awaited and what was seen.
Awaited doAccessibleAction(const TestDesktop& desktop, int pid, const std::string& name, const std::string& role = {},
                           const std::string& within = {});

// The element that holds the keyboard focus in the application: the first focused element met going down
// the showing ones (the widget with the focus, not a part of it); nullopt when none is focused.
[[nodiscard]] std::optional<WalkedElement> focusedElement(const TestDesktop& desktop, int pid);

// Replaces the text of the first showing editable element of `role` whose name begins with `namePrefix`,
// below the first showing element named `within`, through its editable-text interface, and waits until the
// element holds it (looked for, and set, again until a generous deadline).
Awaited setAccessibleText(const TestDesktop& desktop, int pid, const std::string& within, const std::string& role,
                          const std::string& namePrefix, const std::string& text);

// A text said aloud for an element ("object:announcement"), as a screen reader hears it.
struct HeardAnnouncement {
  std::string text;
  int pid = 0;       // the process of the element it came from
  std::string role;  // the element's role and name, read when it arrived
  std::string name;
};

// Hears every announcement on the desktop's accessibility bus from its making to its end. The bus hands
// them over only while this process takes its events in: waitFor() does. Without `readSources` the element
// an announcement came from is not asked its role and name (this process's own elements cannot answer while
// it waits).
class AnnouncementListener {
 public:
  explicit AnnouncementListener(const TestDesktop& desktop, bool readSources = true);
  ~AnnouncementListener();
  AnnouncementListener(const AnnouncementListener&) = delete;
  AnnouncementListener& operator=(const AnnouncementListener&) = delete;

  // False when the bus refused the listener.
  [[nodiscard]] bool listening() const;
  // Takes in the bus's events until `done` holds for what was heard, at most for `timeout`.
  bool waitFor(const std::function<bool(const std::vector<HeardAnnouncement>&)>& done,
               std::chrono::milliseconds timeout);
  [[nodiscard]] const std::vector<HeardAnnouncement>& heard() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Hears the elements that take the keyboard focus on the desktop's accessibility bus from its making to its
// end: the way a screen reader meets a menu that pops up, which is no child of its application on the bus.
// The bus hands the events over only while this process takes them in: walkFocusedParent() does.
class FocusListener {
 public:
  explicit FocusListener(const TestDesktop& desktop);
  ~FocusListener();
  FocusListener(const FocusListener&) = delete;
  FocusListener& operator=(const FocusListener&) = delete;

  // False when the bus refused the listener.
  [[nodiscard]] bool listening() const;
  // Takes in the bus's events until an element of process `pid` whose role names `role` ("menu item" finds
  // "check menu item" too) takes the focus, at most for `timeout`, then walks that element's parent (an open
  // menu, for an entry of it) as walkApplication() walks: the parent first. Empty when none took the focus
  // in time.
  [[nodiscard]] std::vector<WalkedElement> walkFocusedParent(int pid, const std::string& role,
                                                             std::chrono::milliseconds timeout);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace quindle::testsupport
