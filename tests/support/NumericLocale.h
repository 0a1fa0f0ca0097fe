// Puts the process's number formatting (LC_NUMERIC) into a locale whose decimal separator is a comma,
// as a German desktop session does once the toolkit has called setlocale(LC_ALL, ""). When the system
// has no such locale installed, one is compiled with localedef into a temporary folder. Tests that need
// it skip when neither works. Not thread-safe: use from the test's own thread.
#pragma once

#include <filesystem>
#include <string>

namespace quindle::testsupport {

class CommaDecimalLocale {
 public:
  CommaDecimalLocale();
  // Puts back the "C" number format.
  ~CommaDecimalLocale();
  CommaDecimalLocale(const CommaDecimalLocale&) = delete;
  CommaDecimalLocale& operator=(const CommaDecimalLocale&) = delete;

  // True when printf now writes 0.5 as "0,5".
  [[nodiscard]] bool active() const { return active_; }
  // Why it is not active, for the skip message.
  [[nodiscard]] const std::string& reason() const { return reason_; }

 private:
  bool active_ = false;
  std::string reason_;
  std::filesystem::path built_;
};

}  // namespace quindle::testsupport
