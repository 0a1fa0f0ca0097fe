/*
 * Finds processes by group or by parent from a fresh pass over /proc at each call. The answer is a
 * snapshot: processes may start or end while it is being taken.
 */
#include "tests/support/ProcessGroups.h"

#include <fstream>
#include <sstream>
#include <string>

namespace quindle::testing {

namespace {

struct ProcStat {
  int pid = 0;
  char state = 0;
  int parent = 0;
  int group = 0;
};

// Every process's "pid (comm) state ppid pgrp ..." line, read as it stands now.
std::vector<ProcStat> processes() {
  std::vector<ProcStat> all;
  std::error_code ignored;
  // If /proc cannot be opened, the loop has no entries and the list stays empty.
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ignored)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    // A process may end between the listing and this read; it is then left out.
    if (!std::getline(in, stat)) continue;
    // The command name may hold spaces and parentheses: the last ')' ends it.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    // For "12 (a) b) S 1 12" the rest is " S 1 12": state S, parent 1, group 12.
    std::istringstream rest(stat.substr(close + 1));
    ProcStat p{.pid = std::stoi(name)};
    if (!(rest >> p.state >> p.parent >> p.group)) continue;
    all.push_back(p);
  }
  return all;
}

// A zombie has ended but stays listed until its parent collects it.
bool live(const ProcStat& p) { return p.state != 'Z' && p.state != 'X'; }

}  // namespace

std::vector<int> liveMembersOfGroup(int group) {
  std::vector<int> members;
  for (const ProcStat& p : processes()) {
    if (p.group == group && live(p)) members.push_back(p.pid);
  }
  return members;
}

std::vector<int> liveChildrenOf(int pid) {
  std::vector<int> children;
  for (const ProcStat& p : processes()) {
    if (p.parent == pid && live(p)) children.push_back(p.pid);
  }
  return children;
}

std::optional<int> pidFromFile(const std::filesystem::path& file) {
  std::ifstream in(file);
  int pid = 0;
  // Zero and negative numbers are refused, since kill() takes them to mean groups of processes.
  if (in >> pid && pid > 0) return pid;
  return std::nullopt;
}

}  // namespace quindle::testing
