# The settings window's tests make Qt widgets.
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets)
foreach(target test_app_windows_settings_SettingsWindow test_app_windows_settings_GeneralTab
        test_app_windows_settings_ThemeGrid test_app_windows_settings_LanguageSections
        test_app_windows_settings_SettingsPictures test_app_windows_settings_HoldKeyChoice_x11
        test_app_windows_settings_SettingsWindowHeard_x11 test_app_windows_settings_SettingsWindowTabWalk_x11
        test_app_windows_settings_SettingsContrast)
  if(TARGET ${target})
    quindle_test_qt(${target})
  endif()
endforeach()
# The settings changed in the real application on the test desktop.
if(TARGET test_app_windows_settings_SettingsInTheApp_x11)
  quindle_test_qt(test_app_windows_settings_SettingsInTheApp_x11)
  add_dependencies(test_app_windows_settings_SettingsInTheApp_x11 quindle)
  target_compile_definitions(test_app_windows_settings_SettingsInTheApp_x11
                             PRIVATE QUINDLE_EXECUTABLE="$<TARGET_FILE:quindle>")
endif()
