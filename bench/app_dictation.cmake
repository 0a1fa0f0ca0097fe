# The dictation model's benchmark drives the application model with the tests' scripted recorder and
# transcriber and makes its checkpoint's tokenizer with the tests' fixture writer.
if(TARGET bench_app_dictation)
  target_link_libraries(bench_app_dictation PRIVATE quindle_app)
  if(TARGET quindle_test_support)
    target_link_libraries(bench_app_dictation PRIVATE quindle_test_support)
  else()
    set_target_properties(bench_app_dictation PROPERTIES EXCLUDE_FROM_ALL ON)
  endif()
endif()
