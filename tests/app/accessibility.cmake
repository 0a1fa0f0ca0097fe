# The windows read through the accessibility bus in the real application on the test desktop.
foreach(target test_app_windows_AccessibleWindows_x11 test_app_windows_AccessiblePaths_x11 test_app_windows_TabWalk_x11
        test_app_windows_settings_SettingsWindowFromPasteSetup_wayland)
  if(TARGET ${target})
    add_dependencies(${target} quindle)
    target_compile_definitions(${target} PRIVATE QUINDLE_EXECUTABLE="$<TARGET_FILE:quindle>")
  endif()
endforeach()
