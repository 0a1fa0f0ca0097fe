# The controller's delivery into a captured place on the test desktop: a Qt application (its menu and its
# loop's timers), the clipboard and the desktop's refocusing.
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets)
if(TARGET test_app_controller_AppDelegateTarget_x11)
  target_link_libraries(test_app_controller_AppDelegateTarget_x11 PRIVATE Qt6::Core Qt6::Gui Qt6::Widgets)
endif()
