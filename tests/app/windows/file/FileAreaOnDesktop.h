// What the file area's desktop tests do as a user would: find the application's main window, move the
// pointer, click the application's buttons and fields where the accessibility bus shows them, wait for an
// element, and read the pages it writes.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/AppDesktop.h"
#include "tests/desktop/support/Accessibility.h"

namespace quindle::testsupport {

// How long a file job (or a separation of its voices again) may take before the test calls it stuck. Under
// the sanitizers, on two processors at load 45 (three CI runs at once), the separation of the 58 s talk
// alone took 224 s; ten minutes leaves that more than twice over. A job that ends returns the wait at once.
inline constexpr std::chrono::seconds kFileJobDeadline{600};

// The application's main window ("Quindle", the only window of that title it shows).
inline std::string mainWindowOf(const TestDesktop& desktop, int pid) {
  std::string out =
      runOn(desktop, {"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid), "--name", "^Quindle$"}).out;
  std::istringstream ids(out);
  std::string id;
  ids >> id;
  return id;
}

// Without --sync, which waits for the pointer to move and so hangs when it is already there; the server
// takes XTest's events in their order either way.
inline bool movePointer(const TestDesktop& desktop, int x, int y) {
  return xdotool(desktop, {"mousemove", std::to_string(x), std::to_string(y)});
}

// Clicks the middle of the application's element `name` of `role` once the accessibility bus shows it
// enabled on the screen; false when it does not within ten seconds.
inline bool clickElement(const TestDesktop& desktop, int pid, const std::string& name, const std::string& role) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    const auto element = elementNamed(desktop, pid, name, role);
    if (element && element->enabled && element->width > 0 && element->height > 0) {
      return movePointer(desktop, element->x + element->width / 2, element->y + element->height / 2) &&
             xdotool(desktop, {"click", "1"});
    }
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// Waits up to `timeout` for the application to show an element named `name` (of `role`, when given).
inline bool waitForElement(const TestDesktop& desktop, int pid, const std::string& name,
                           std::chrono::milliseconds timeout, const std::string& role = {}) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (elementNamed(desktop, pid, name, role)) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// Waits up to `timeout` for the application to show a text (a name, a description or a text's content)
// that `wanted` accepts, and gives it; nullopt when none came.
inline std::optional<std::string> waitForText(const TestDesktop& desktop, int pid,
                                              const std::function<bool(const std::string&)>& wanted,
                                              std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    for (const std::string& text : shownTexts(desktop, pid)) {
      if (wanted(text)) return text;
    }
    if (std::chrono::steady_clock::now() >= until) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// The first visible window whose title holds `title`, once there is one; empty after ten seconds.
inline std::string windowNamed(const TestDesktop& desktop, const std::string& title) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    const std::string out = runOn(desktop, {"xdotool", "search", "--onlyvisible", "--name", title}).out;
    if (!out.empty()) return out.substr(0, out.find('\n'));
    if (std::chrono::steady_clock::now() >= until) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// Chooses `file` as a user does: "Datei wählen …", the path typed into the dialog's file name field (which
// has the focus) and Return. Empty when done, else what went wrong.
inline std::string chooseInDialog(const TestDesktop& desktop, int pid, const std::filesystem::path& file) {
  if (!clickElement(desktop, pid, "Datei wählen …", "push button")) return "no button \"Datei wählen …\"";
  const std::string dialog = windowNamed(desktop, "Audiodatei");
  if (dialog.empty()) return "no file dialog";
  if (!xdotool(desktop, {"windowactivate", "--sync", dialog}) ||
      !xdotool(desktop, {"key", "--window", dialog, "ctrl+a"}) ||
      !xdotool(desktop, {"type", "--delay", "10", file.string()}) || !xdotool(desktop, {"key", "Return"})) {
    return "the path could not be typed into the dialog";
  }
  return {};
}

// The files in `folder` whose names end in `ending`.
inline std::vector<std::filesystem::path> pagesIn(const std::filesystem::path& folder,
                                                  const std::string& ending = ".html") {
  std::vector<std::filesystem::path> pages;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (entry.path().filename().string().ends_with(ending)) pages.push_back(entry.path());
  }
  return pages;
}

inline std::string readAll(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace quindle::testsupport
