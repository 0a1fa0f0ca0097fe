#include <gtest/gtest.h>

// Placeholder so the app test folder exists; replaced by real tests of the application model.
TEST(Build, TestsRun) { SUCCEED(); }
