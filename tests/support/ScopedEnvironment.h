// Replaces the whole process environment for the life of the object and puts the old one back after.
// Tests that read the environment set every variable they depend on, and nothing else leaks in.
#pragma once

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace quindle::testing {

class ScopedEnvironment {
 public:
  explicit ScopedEnvironment(std::initializer_list<std::pair<std::string, std::string>> variables);
  ~ScopedEnvironment();
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  std::vector<std::string> saved_;  // "NAME=value" of the environment before
};

}  // namespace quindle::testing
