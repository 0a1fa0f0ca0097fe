/*
 * Checks that the data and config folders follow the XDG variables when these are absolute and
 * HOME otherwise. Variables are changed through scoped guards, which put the earlier environment
 * back, so one case cannot leak into the next.
 */
#include "platform/foundation/paths/StandardPaths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace quindle::platform::paths {
namespace {

namespace fs = std::filesystem;

// Sets or clears one environment variable for the length of a scope.
class EnvVar {
 public:
  EnvVar(const char* name, std::optional<std::string> value) : name_(name) {
    // The old value is copied before the change, because setenv and unsetenv may invalidate the
    // pointer from getenv.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  ~EnvVar() {
    // An empty old_ means the variable did not exist, so it is removed again and not set to "".
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  // A copy would restore the variable a second time, perhaps over a newer value.
  EnvVar(const EnvVar&) = delete;
  EnvVar& operator=(const EnvVar&) = delete;

 private:
  // Only the pointer is kept, so the name must outlive the guard; the tests pass literals.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(StandardPaths, XdgFoldersWhenAbsoluteElseUnderHome) {
  struct Case {
    const char* name;
    std::optional<std::string> dataHome;
    std::optional<std::string> configHome;
    fs::path data;
    fs::path config;
  };
  const Case cases[] = {
      {"both set", "/x/data", "/x/config", "/x/data", "/x/config"},
      {"unset", std::nullopt, std::nullopt, "/home/u/.local/share", "/home/u/.config"},
      {"empty", "", "", "/home/u/.local/share", "/home/u/.config"},
      {"relative values are ignored", "data", "./config", "/home/u/.local/share", "/home/u/.config"},
  };
  const EnvVar home("HOME", "/home/u");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const EnvVar data("XDG_DATA_HOME", c.dataHome);
    const EnvVar config("XDG_CONFIG_HOME", c.configHome);
    EXPECT_EQ(applicationSupport(), c.data);
    EXPECT_EQ(userConfig(), c.config);
  }
}

TEST(StandardPaths, AHomeThatIsNoAbsolutePathFallsBackToThePasswordEntry) {
  for (const std::optional<std::string>& value :
       {std::optional<std::string>(), std::optional<std::string>("relative")}) {
    const EnvVar home("HOME", value);
    const fs::path found = paths::home();
    EXPECT_TRUE(found.is_absolute()) << found;
    EXPECT_NE(found, fs::path("relative"));
  }
}

}  // namespace
}  // namespace quindle::platform::paths
