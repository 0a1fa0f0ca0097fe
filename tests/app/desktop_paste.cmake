# The paste adapters' desktop test serves the clipboard from a Qt application of its own.
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui)
if(TARGET test_app_delivery_DesktopPaste_x11)
  target_link_libraries(test_app_delivery_DesktopPaste_x11 PRIVATE Qt6::Core Qt6::Gui)
endif()
