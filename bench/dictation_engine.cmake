# The engine benchmark makes its checkpoint's tokenizer with the tests' fixture writer, so it exists
# only where the tests are built.
if(TARGET quindle_test_support)
  target_link_libraries(bench_dictation_engine PRIVATE quindle_test_support)
else()
  set_target_properties(bench_dictation_engine PROPERTIES EXCLUDE_FROM_ALL ON)
endif()
