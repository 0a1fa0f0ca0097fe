// The main of every test program. CTest runs a program whole (or one shard of it) as one test, so the
// exit status has to carry what its cases did: any failure fails the program, and a case that skipped
// makes the program exit with kSkipped, which CTest reports as a skip, so a skipped case is never counted
// as a pass. The skipped cases are named in the program's own summary.
#include <gtest/gtest.h>

namespace {

// CTest's SKIP_RETURN_CODE for every test program (tests/CMakeLists.txt).
constexpr int kSkipped = 77;

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
  // A global environment that skipped skipped every case, which then counts as neither run nor skipped.
  if (result == 0 && (unit.skipped_test_count() > 0 || unit.ad_hoc_test_result().Skipped())) return kSkipped;
  return result;
}
