# Release to text on sway against X11 runs the real executable with the tests' rig (the trained model imported, a
# pipe source, the fixture application, the test desktops), so it is built only beside them.
if(TARGET quindle_desktop_test_support AND TARGET quindle_test_support)
  target_link_libraries(bench_wayland_release PRIVATE quindle_app quindle_test_support quindle_desktop_test_support
                                                      GTest::gtest)
  target_compile_definitions(bench_wayland_release PRIVATE QUINDLE_EXECUTABLE="$<TARGET_FILE:quindle>")
  add_dependencies(bench_wayland_release quindle)
else()
  set_target_properties(bench_wayland_release PROPERTIES EXCLUDE_FROM_ALL ON)
endif()
