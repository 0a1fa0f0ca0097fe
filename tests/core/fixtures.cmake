# Tests that compare against pinned files under tests/core/fixtures find them through this definition
# (__FILE__ is relative to the build folder when the compiler cache rewrites paths).
target_compile_definitions(test_core_TranscriptHTML PRIVATE
  QUINDLE_CORE_FIXTURES="${CMAKE_CURRENT_LIST_DIR}/fixtures")
