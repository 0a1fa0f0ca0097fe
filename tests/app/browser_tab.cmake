# A dictation into a browser tab with the real executable (and with it the engine helper) on the test desktop.
if(TARGET test_app_targets_browser_BrowserTabDictation_x11)
  add_dependencies(test_app_targets_browser_BrowserTabDictation_x11 quindle)
  target_compile_definitions(test_app_targets_browser_BrowserTabDictation_x11
                             PRIVATE QUINDLE_EXECUTABLE="$<TARGET_FILE:quindle>")
endif()
