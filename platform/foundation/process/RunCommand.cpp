#include "platform/foundation/process/RunCommand.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <thread>

#include "platform/foundation/process/ChildProcess.h"
#include "platform/foundation/process/Pipe.h"
#include "platform/foundation/text/Utf8.h"

namespace quindle::platform::process {
namespace {

using Clock = std::chrono::steady_clock;

// One step of waiting: short, so that the end of the child and a cancellation are seen soon.
constexpr std::chrono::milliseconds kStep{20};

bool isTrimmed(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string trimmed(std::string_view s) {
  while (!s.empty() && isTrimmed(s.front())) s.remove_prefix(1);
  while (!s.empty() && isTrimmed(s.back())) s.remove_suffix(1);
  return std::string(s);
}

bool executable(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

// Ends the child's whole group: politely first, then for good. Reaps the child.
void endGroup(ChildProcess& child, std::chrono::milliseconds grace) {
  child.signalGroup(SIGTERM);
  const auto until = Clock::now() + grace;
  while (child.isRunning() && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Members of the group other than the child may ignore SIGTERM as well; they go too.
  child.signalGroup(SIGKILL);
  child.wait();
}

enum class Read { more, end, failed };

// Reads what is waiting on `fd` (after poll said so) into `out`.
Read readAvailable(int fd, std::string& out, std::size_t cap) {
  char buffer[4096];
  std::size_t n = 0;
  try {
    n = readSome(fd, buffer, sizeof buffer);
  } catch (const std::system_error&) {
    return Read::failed;
  }
  if (n == 0) return Read::end;
  if (out.size() + n > cap) return Read::failed;
  out.append(buffer, n);
  return Read::more;
}

}  // namespace

std::optional<std::string> findExecutable(const std::string& name) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string::npos) {
    if (executable(name)) return name;
    return std::nullopt;
  }
  const char* path = std::getenv("PATH");
  std::string_view rest = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    const auto colon = rest.find(':');
    const std::string_view folder = rest.substr(0, colon);
    const std::string candidate = (std::filesystem::path(folder.empty() ? "." : folder) / name).string();
    if (executable(candidate)) return candidate;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

std::optional<std::string> runCommand(const Command& command, const RunLimits& limits,
                                      const std::atomic<bool>* cancel) {
  const auto program = findExecutable(command.program);
  if (!program) return std::nullopt;
  const auto deadline = Clock::now() + limits.time;

  std::optional<ChildProcess> child;
  try {
    SpawnOptions options;
    options.newProcessGroup = true;
    child.emplace(ChildProcess::spawn(*program, command.args, options));
  } catch (const std::system_error&) {
    return std::nullopt;
  }
  child->closeStdin();

  std::string output;
  bool outputOpen = true;
  auto cancelled = [&] { return cancel != nullptr && cancel->load(); };
  // Wait for the child to end and its output to close: a child that ends while something it started
  // still holds the pipe has not finished answering.
  while (outputOpen || child->isRunning()) {
    const auto now = Clock::now();
    if (now >= deadline || cancelled()) {
      endGroup(*child, limits.grace);
      return std::nullopt;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    const int wait = static_cast<int>(std::min(left, kStep).count()) + 1;
    if (!outputOpen) {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min(wait, 5)));
      continue;
    }
    pollfd fd{child->stdoutFd(), POLLIN, 0};
    const int ready = ::poll(&fd, 1, wait);
    if (ready < 0 && errno != EINTR) {
      endGroup(*child, limits.grace);
      return std::nullopt;
    }
    if (ready <= 0) continue;
    switch (readAvailable(child->stdoutFd(), output, limits.outputBytes)) {
      case Read::more:
        break;
      case Read::end:
        outputOpen = false;
        child->closeStdout();
        break;
      case Read::failed:
        endGroup(*child, limits.grace);
        return std::nullopt;
    }
  }
  const auto status = child->tryWait();
  if (!status || !status->success()) return std::nullopt;
  if (!utf8::isValid(output)) return std::nullopt;
  return trimmed(output);
}

}  // namespace quindle::platform::process
