# The decoding-loop benchmark builds its tokenizer with the tests' fixture generator.
if(TARGET quindle_test_support)
  target_link_libraries(bench_text_decoder PRIVATE quindle_test_support)
else()
  set_target_properties(bench_text_decoder PROPERTIES EXCLUDE_FROM_ALL ON)
endif()
