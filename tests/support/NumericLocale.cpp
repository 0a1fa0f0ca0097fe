/*
 * Switches LC_NUMERIC to a comma locale, first trying an installed one and then one built in a
 * temporary folder.
 */
#include "tests/support/NumericLocale.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>

namespace quindle::testsupport {
namespace {

constexpr const char* kLocale = "de_DE.UTF-8";

// Asks the formatter itself, so a locale that loads but writes a point does not count.
bool writesComma() {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%.1f", 0.5);
  return std::string(buffer) == "0,5";
}

}  // namespace

CommaDecimalLocale::CommaDecimalLocale() {
  if (std::setlocale(LC_NUMERIC, kLocale) != nullptr && writesComma()) {
    active_ = true;
    return;
  }
  char tmpl[] = "/tmp/numeric_locale_XXXXXX";
  if (mkdtemp(tmpl) == nullptr) {
    reason_ = "no temporary folder for the locale";
    return;
  }
  // Set before the build, so the destructor removes the folder even if localedef fails.
  built_ = tmpl;
  const std::string command = "localedef -i de_DE -f UTF-8 '" + (built_ / kLocale).string() + "' >/dev/null 2>&1";
  (void)std::system(command.c_str());  // warnings give a non-zero status with a usable locale
  // The C library consults LOCPATH during setlocale, so it is needed only around that call.
  setenv("LOCPATH", built_.c_str(), 1);
  if (std::setlocale(LC_NUMERIC, kLocale) != nullptr && writesComma()) {
    active_ = true;
  } else {
    reason_ = std::string(kLocale) + " is not installed and localedef could not build it";
  }
  unsetenv("LOCPATH");
}

CommaDecimalLocale::~CommaDecimalLocale() {
  // The process leaves the locale before its files are deleted.
  std::setlocale(LC_NUMERIC, "C");
  if (!built_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(built_, ec);
  }
}

}  // namespace quindle::testsupport
