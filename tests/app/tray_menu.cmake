# The tray's menu of the real executable on the test desktop, read from the bus and grabbed from the screen.
if(TARGET test_app_tray_TrayMenuOnDesktop_x11)
  add_dependencies(test_app_tray_TrayMenuOnDesktop_x11 quindle)
  target_compile_definitions(test_app_tray_TrayMenuOnDesktop_x11 PRIVATE QUINDLE_EXECUTABLE="$<TARGET_FILE:quindle>")
  find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets)
  quindle_test_qt(test_app_tray_TrayMenuOnDesktop_x11)
endif()
