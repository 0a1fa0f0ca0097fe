// Fixes what page texts depend on for a whole test program: the interface language (German unless given),
// the UTC time zone, and home and configuration folders of its own (so no stored language override of the
// machine leaks in). The interface language is fixed at first use, so register the environment before any
// text is made:
//
//   [[maybe_unused]] auto* const kPages = ::testing::AddGlobalTestEnvironment(new quindle::testing::PageEnvironment);
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace quindle::testing {

class PageEnvironment : public ::testing::Environment {
 public:
  explicit PageEnvironment(const char* language = "de") : language_(language) {}

  void SetUp() override {
    char tmpl[] = "/tmp/page_env_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    std::filesystem::create_directories(root_ / "home");
    std::filesystem::create_directories(root_ / "config");
    setenv("HOME", (root_ / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    setenv("LANGUAGE", language_, 1);
    setenv("TZ", "UTC", 1);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  static std::filesystem::path home() { return root_ / "home"; }

 private:
  const char* language_;
  static inline std::filesystem::path root_;
};

}  // namespace quindle::testing
