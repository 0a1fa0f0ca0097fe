# Release to paste on GNOME runs the real executable with the tests' rig (the trained model imported, a pipe source, the
# fixture application), so it is built only beside them.
if(TARGET quindle_desktop_test_support AND TARGET quindle_test_support)
  target_link_libraries(bench_gnome_release PRIVATE quindle_app quindle_test_support quindle_desktop_test_support
                                                        GTest::gtest)
  target_compile_definitions(bench_gnome_release PRIVATE QUINDLE_EXECUTABLE="$<TARGET_FILE:quindle>")
  add_dependencies(bench_gnome_release quindle)
else()
  set_target_properties(bench_gnome_release PROPERTIES EXCLUDE_FROM_ALL ON)
endif()
