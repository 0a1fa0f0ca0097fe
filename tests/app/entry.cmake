# The tests that start the real executable: the entry, its one instance, and the application on the test
# desktop.
foreach(target test_app_entry_Entry test_app_entry_AppOnDesktop_x11 test_app_entry_DictationApp_x11 test_app_entry_AppWithoutTray_x11
               test_app_tray_AppTray_x11 test_app_picker_PickerSelfTest test_app_selftest_SelfTestRuns
               test_app_selftest_HistoryTestRun_model test_app_selftest_FileTestRun_model
               test_app_windows_tour_TourWhileDictating_x11 test_app_entry_StartWithoutLayerShell_wayland
               test_app_entry_QuitWithoutLoss_x11 test_app_entry_ResumedConversions_x11)
  if(TARGET ${target})
    add_dependencies(${target} quindle)
    target_compile_definitions(${target} PRIVATE QUINDLE_EXECUTABLE="$<TARGET_FILE:quindle>")
  endif()
endforeach()
