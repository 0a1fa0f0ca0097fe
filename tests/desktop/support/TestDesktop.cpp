/*
 * Finds or starts a test desktop and runs programs on it. fromEnvironment picks a desktop that is
 * already running and takes its lock, while startDesktop has the script start a new one and reads
 * the address from what it prints. Either way the result is a TestDesktop whose environment()
 * directs child processes there, and runOn, the base of swaymsg and ScopedLayout, passes it on
 * under a time limit. swayState and markedProcesses inspect a desktop by its folder.
 */
#include "tests/desktop/support/TestDesktop.h"

#include "platform/foundation/process/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

extern char** environ;

namespace quindle::testsupport {

namespace {

// Waits until this process is the only one holding the desktop of `display`; the lock is released when
// the process ends. A test program's child that its parent, holding the desktop, waits for (a case run again
// in a process of its own) is told so by kDesktopHeldByParent and uses the desktop under the parent's lock.
void holdDesktop(const std::string& display) {
  static std::mutex mutex;
  static std::set<std::string> held;
  const std::lock_guard lock(mutex);
  // flock treats each open of the file separately, so locking the same display a second time in
  // this process would wait for itself forever. The set prevents that, and the mutex guards it
  // between threads.
  if (held.contains(display)) return;
  if (const char* parent = std::getenv(kDesktopHeldByParent); parent != nullptr && display == parent) return;
  const std::string path = "/tmp/quindle-test-desktop" + display + ".lock";
  // The descriptor is deliberately left open, since closing it would release the lock. O_CLOEXEC
  // keeps it out of the programs started later, which could otherwise hold the lock after this
  // process has ended.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return;
  while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
  held.insert(display);
}

// The desktop's index: the one CTest handed this program from the run's desktops (scripts/test lists them as
// the resource "desktops", given as CTEST_RESOURCE_GROUP_0_DESKTOPS=id:N,slots:1), else the one it was
// registered with.
std::string desktopIndex() {
  if (const char* group = std::getenv("CTEST_RESOURCE_GROUP_0"); group != nullptr && std::string(group) == "desktops") {
    if (const char* given = std::getenv("CTEST_RESOURCE_GROUP_0_DESKTOPS"); given != nullptr) {
      const std::string text(given);
      // From "id:3,slots:1" this takes "3": the comma is at 4, so one character from position 3.
      // Without a comma the rest of the text is taken.
      if (text.starts_with("id:")) return text.substr(3, text.find(',') - 3);
    }
  }
  const char* index = std::getenv("QUINDLE_TEST_DESKTOP_INDEX");
  return index != nullptr ? index : "";
}

}  // namespace

std::optional<TestDesktop> TestDesktop::fromEnvironment(std::string& why) {
  const char* display = std::getenv("QUINDLE_TEST_DISPLAY");
  const char* bus = std::getenv("QUINDLE_TEST_DBUS");
  if (const std::string index = desktopIndex(); !index.empty()) {
    const std::string suffix = "_" + index;
    const char* otherDisplay = std::getenv(("QUINDLE_TEST_DISPLAY" + suffix).c_str());
    const char* otherBus = std::getenv(("QUINDLE_TEST_DBUS" + suffix).c_str());
    // The numbered pair replaces the plain one only when both halves are set, so the display of
    // one desktop is never combined with the bus of another.
    if (otherDisplay != nullptr && *otherDisplay != '\0' && otherBus != nullptr && *otherBus != '\0') {
      display = otherDisplay;
      bus = otherBus;
    }
  }
  if (display == nullptr || *display == '\0') {
    why = "QUINDLE_TEST_DISPLAY is not set: no test desktop (scripts/test starts one with scripts/desktop)";
    return std::nullopt;
  }
  if (bus == nullptr || *bus == '\0') {
    why = "QUINDLE_TEST_DBUS is not set: the test desktop has no session bus";
    return std::nullopt;
  }
  holdDesktop(display);
  return TestDesktop{display, bus, {}, {}, {}};
}

std::vector<std::string> TestDesktop::environment() const {
  std::vector<std::string> env;
  // The four variables are removed before this desktop's values are added. Otherwise an entry
  // could appear twice, or a program could reach the session the tests were started from through a
  // variable this desktop leaves empty.
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    if (entry.starts_with("DISPLAY=") || entry.starts_with("DBUS_SESSION_BUS_ADDRESS=") ||
        entry.starts_with("WAYLAND_DISPLAY=") || entry.starts_with("SWAYSOCK=")) {
      continue;
    }
    env.emplace_back(entry);
  }
  if (!display.empty()) env.push_back("DISPLAY=" + display);
  env.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus);
  if (!wayland.empty()) env.push_back("WAYLAND_DISPLAY=" + wayland);
  if (!swaysock.empty()) env.push_back("SWAYSOCK=" + swaysock);
  return env;
}

// Only a reference to the desktop is kept, and the destructor uses it, so the desktop must outlive
// this object.
ScopedLayout::ScopedLayout(const TestDesktop& desktop, const std::string& layout) : desktop_(desktop) {
  ok_ = runOn(desktop, {"setxkbmap", layout}).status == 0;
}

ScopedLayout::~ScopedLayout() { runOn(desktop_, {"setxkbmap", "us"}); }

// A name containing a slash is returned unchecked. An empty PATH entry stands for the current
// directory, as in a shell: "/a::/b" tries /a, then ".", then /b.
std::string findProgram(const std::string& program) {
  if (program.find('/') != std::string::npos) return program;
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    const auto candidate = std::filesystem::path(dir.empty() ? "." : dir) / program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return {};
}

// Works in two phases under one deadline: output is read until the program closes it, then its
// exit is awaited. Reading has to come first, because a program that fills the pipe would block
// and never exit. With a limit of 10 s, one that closes its output after 9 s has 1 s left to end.
ToolResult runOn(const TestDesktop& desktop, const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
  ToolResult result;
  const std::string program = findProgram(argv.at(0));
  // The status stays -1 here, and the reason goes where the caller expects output, so it shows up
  // in failure messages.
  if (program.empty()) {
    result.out = argv[0] + " is not installed";
    return result;
  }
  platform::process::SpawnOptions options;
  options.pipeStdin = false;
  options.environment = desktop.environment();
  auto child = platform::process::ChildProcess::spawn(program, {argv.begin() + 1, argv.end()}, options);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  char buffer[4096];
  while (child.stdoutFd() >= 0) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{child.stdoutFd(), POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    const ssize_t n = ::read(child.stdoutFd(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      child.closeStdout();
      break;
    }
    result.out.append(buffer, static_cast<std::size_t>(n));
  }
  // The end of the output can come slightly before the exit, so the status is polled every 5 ms. A
  // program ended by a signal reports -1.
  while (std::chrono::steady_clock::now() < deadline) {
    if (auto status = child.tryWait()) {
      result.status = status->exited ? status->code : -1;
      return result;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Past the deadline the program is killed and reaped. The status remains -1, and out keeps what
  // was read until then.
  child.signal(SIGKILL);
  child.wait();
  return result;
}

namespace {

#ifndef QUINDLE_DESKTOP_SCRIPT
#error "QUINDLE_DESKTOP_SCRIPT must name scripts/desktop"
#endif

// Runs the desktop script with this process's own environment.
ToolResult runScript(const std::vector<std::string>& args) {
  ToolResult result;
  platform::process::SpawnOptions options;
  options.pipeStdin = false;
  options.discardStderr = false;
  auto child = platform::process::ChildProcess::spawn(QUINDLE_DESKTOP_SCRIPT, args, options);
  char buffer[4096];
  // Unlike runOn, this has no time limit: it reads until the script's output is closed and only
  // then collects the exit status.
  for (;;) {
    const ssize_t n = ::read(child.stdoutFd(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    result.out.append(buffer, static_cast<std::size_t>(n));
  }
  const auto status = child.wait();
  result.status = status.exited ? status.code : -1;
  return result;
}

}  // namespace

std::optional<StartedDesktop> startDesktop(std::string& why, const std::string& kind) {
  const auto started = runScript({"start", kind});
  if (started.status != 0) {
    why = "scripts/desktop start " + kind + " failed with status " + std::to_string(started.status);
    return std::nullopt;
  }
  StartedDesktop d;
  std::stringstream lines(started.out);
  std::string line;
  while (std::getline(lines, line)) {
    const auto eq = line.find('=');
    if (!line.starts_with("export ") || eq == std::string::npos) continue;
    // "export QUINDLE_TEST_DISPLAY=:99" has its "=" at 27, so the name is the 20 characters from
    // position 7 and the value is ":99". Other lines and unknown names are skipped.
    const std::string name = line.substr(7, eq - 7);
    std::string value = line.substr(eq + 1);
    if (value == "''") value.clear();  // printf %q's empty word
    if (name == "QUINDLE_TEST_DISPLAY") d.desktop.display = value;
    if (name == "QUINDLE_TEST_DBUS") d.desktop.bus = value;
    if (name == "QUINDLE_DESKTOP") d.folder = value;
    if (name == "QUINDLE_TEST_WAYLAND") d.desktop.wayland = value;
    if (name == "QUINDLE_TEST_SWAYSOCK") d.desktop.swaysock = value;
    if (name == "QUINDLE_TEST_CURRENT_DESKTOP") d.desktop.currentDesktop = value;
  }
  // A compositor without XWayland has no X display; every other desktop has one.
  const bool noX = kind.ends_with("-nox") && !d.desktop.wayland.empty();
  if ((d.desktop.display.empty() && !noX) || d.desktop.bus.empty() || d.folder.empty()) {
    why = "scripts/desktop start printed no desktop: " + started.out;
    // The script reported success, so a desktop may be running even though its description is
    // incomplete. It is stopped here because the caller gets no folder to stop it with.
    if (!d.folder.empty()) stopDesktop(d.folder);
    return std::nullopt;
  }
  return d;
}

bool stopDesktop(const std::string& folder) { return runScript({"stop", folder}).status == 0; }

ToolResult swaymsg(const TestDesktop& desktop, const std::vector<std::string>& args) {
  std::vector<std::string> argv{"swaymsg", "-s", desktop.swaysock};
  argv.insert(argv.end(), args.begin(), args.end());
  return runOn(desktop, argv);
}

std::string swayState(const TestDesktop& desktop, const std::string& folder) {
  std::string out = swaymsg(desktop, {"-t", "get_version"}).status == 0 ? "sway answers" : "sway does not answer";
  std::ifstream log(folder + "/sway.log");
  std::deque<std::string> last;
  for (std::string line; std::getline(log, line);) {
    last.push_back(std::move(line));
    // Only the last 20 lines are kept while reading, however long the log is. A log that cannot be
    // opened reads as empty.
    if (last.size() > 20) last.pop_front();
  }
  out += last.empty() ? "; its log is empty" : "; the end of its log:";
  for (const auto& line : last) out += "\n  " + line;
  return out;
}

std::vector<int> markedProcesses(const std::string& folder) {
  const std::string mark = "QUINDLE_DESKTOP_MARK=" + folder;
  std::vector<int> pids;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    // Only the all-digit names in /proc are processes.
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream environ(entry.path() / "environ", std::ios::binary);
    const std::string env((std::istreambuf_iterator<char>(environ)), std::istreambuf_iterator<char>());
    bool marked = false;
    // The environment is a run of entries separated by NUL bytes. Each is compared whole, so the
    // mark of folder /tmp/a does not match a process of /tmp/ab. An environment that cannot be
    // read is empty and matches nothing.
    for (std::size_t start = 0; start < env.size();) {
      const std::size_t end = env.find('\0', start);
      if (env.compare(start, (end == std::string::npos ? env.size() : end) - start, mark) == 0) marked = true;
      if (end == std::string::npos) break;
      start = end + 1;
    }
    if (!marked) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string statLine;
    std::getline(stat, statLine);
    // The state letter follows the command name, which stands in parentheses and may itself
    // contain spaces or ")". Searching from the end copes with that: in "12 (a) b) Z 1" the last
    // ")" is the closing one, and two characters on stands Z.
    const auto close = statLine.rfind(')');
    if (close != std::string::npos && close + 2 < statLine.size() && statLine[close + 2] == 'Z') continue;
    pids.push_back(std::stoi(name));
  }
  return pids;
}

}  // namespace quindle::testsupport
