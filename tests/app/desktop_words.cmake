# Every window in every shipped language read on the test desktop: the real executable.
if(TARGET test_app_windows_main_DesktopWords_x11)
  add_dependencies(test_app_windows_main_DesktopWords_x11 quindle)
  target_compile_definitions(test_app_windows_main_DesktopWords_x11 PRIVATE QUINDLE_EXECUTABLE="$<TARGET_FILE:quindle>")
endif()
