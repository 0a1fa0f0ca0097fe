# The real executable's first start while the model downloads, fresh and resumed.
if(TARGET test_app_windows_main_FirstStartDownload_x11)
  add_dependencies(test_app_windows_main_FirstStartDownload_x11 quindle)
  target_compile_definitions(test_app_windows_main_FirstStartDownload_x11
                             PRIVATE QUINDLE_EXECUTABLE="$<TARGET_FILE:quindle>")
endif()
