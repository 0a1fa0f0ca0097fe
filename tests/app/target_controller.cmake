# The controller's delivery into a captured place on the test desktop (X11) and on the headless sway: a Qt
# application (its menu and its loop's timers), the clipboard and the desktop's refocusing; under KDE; and
# with Hyprland's windows (a stand-in of its socket) on the test desktop.
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets)
foreach(t test_app_controller_DictationControllerTarget_x11 test_app_controller_DictationControllerTarget_wayland
                  test_app_controller_DictationControllerTargetKde_wayland test_app_controller_DictationControllerTargetHyprland_x11)
  if(TARGET ${t})
    quindle_test_qt(${t})
  endif()
endforeach()
