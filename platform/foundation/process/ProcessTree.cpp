#include "platform/foundation/process/ProcessTree.h"

#include <fstream>
#include <sstream>
#include <string>

namespace quindle::platform::process {

std::optional<int> parentOf(int pid) {
  if (pid <= 0) return std::nullopt;
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return std::nullopt;
  return parentFromStat(stat);
}

std::optional<int> parentFromStat(std::string_view stat) {
  // "pid (comm) state ppid ...": the command name may hold spaces and parentheses of its own.
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest{std::string(stat.substr(close + 1))};
  char state = 0;
  int parent = 0;
  if (!(rest >> state >> parent) || parent <= 0) return std::nullopt;
  return parent;
}

bool descendsFrom(int pid, int ancestor) {
  if (pid <= 0 || ancestor <= 0) return false;
  // Parents always have smaller ages than children, but pids wrap; the step limit keeps a corrupt or
  // racing read from looping.
  for (int step = 0; step < 4096; ++step) {
    if (pid == ancestor) return true;
    const auto parent = parentOf(pid);
    if (!parent || *parent == pid) return false;
    pid = *parent;
  }
  return false;
}

}  // namespace quindle::platform::process
