#include "tests/support/ProcessGroups.h"

#include <fstream>
#include <sstream>
#include <string>

namespace quindle::testing {

std::vector<int> liveMembersOfGroup(int group) {
  std::vector<int> members;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ignored)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    if (!std::getline(in, stat)) continue;
    // "pid (comm) state ppid pgrp ...": the command name may hold spaces and parentheses.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    char state = 0;
    int parent = 0;
    int pgrp = 0;
    if (!(rest >> state >> parent >> pgrp)) continue;
    if (pgrp == group && state != 'Z' && state != 'X') members.push_back(std::stoi(name));
  }
  return members;
}

std::optional<int> pidFromFile(const std::filesystem::path& file) {
  std::ifstream in(file);
  int pid = 0;
  if (in >> pid && pid > 0) return pid;
  return std::nullopt;
}

}  // namespace quindle::testing
