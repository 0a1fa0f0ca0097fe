# The refocus benchmark drives the desktop adapters with the fixture application of the desktop tests, so
# it is built only beside them.
if(TARGET quindle_desktop_test_support)
  target_link_libraries(bench_refocus PRIVATE quindle_app quindle_desktop_test_support)
else()
  set_target_properties(bench_refocus PROPERTIES EXCLUDE_FROM_ALL ON)
endif()
